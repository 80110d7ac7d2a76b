// The text a tool's typed result becomes for the agent: budgeted lists, markdown and JSON.
#pragma once

#include <string>

#include "core/result.hpp"
#include "executor/tool_output.hpp"
#include "pipeline/format_options.hpp"
#include "pipeline/page_index.hpp"

namespace tavrel::executor {

// Renders the output. `options` null means the defaults (the server always passes none); the
// output kind of the budgeted lists is always the TOON table, whatever `options.kind` says.
// Fails only with a renderer's error (TOON encoding), which the caller reports as
// "Format error: {}".
[[nodiscard]] core::Result<std::string>
format_tool_output(ToolOutput output, const pipeline::FormatOptions* options = nullptr);

// The page-index block, the body and the notice, each when present, joined by blank lines.
[[nodiscard]] std::string assemble_budgeted(const pipeline::BudgetedOutput& budgeted);

} // namespace tavrel::executor
