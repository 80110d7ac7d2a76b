// The text a tool's typed result becomes for the agent: budgeted lists, markdown and JSON.
#pragma once

#include <string>

#include "answer/budgeted_output.hpp"
#include "answer/format_options.hpp"
#include "core/call_bounds.hpp"
#include "core/result.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::executor {

// Renders the output. `options` null means the defaults (the server always passes none); the
// output kind of the budgeted lists is always the TOON table, whatever `options.kind` says.
// `call`, when given, is the call the answer is for: once its time for pages is over, a long list
// is cut in haste (cut_in_haste) before it is weighed, so the answer is made by the deadline.
// Fails only with a renderer's error (TOON encoding), which the caller reports as
// "Format error: {}".
[[nodiscard]] core::Result<std::string>
format_tool_output(ToolOutput output, const answer::FormatOptions* options = nullptr,
                   const core::CallBounds* call = nullptr);

// The same answer, with `output` left as it was (a reading kept for its later chunks): get_issue's
// document and the lists a fitting only reads (issues, comments, discussions, a pipeline,
// relations, a forest) are fitted where they are, any other output from a copy, and so is a
// list cut in haste. `output` is the caller's alone while it is rendered.
[[nodiscard]] core::Result<std::string>
format_kept_output(ToolOutput& output, const answer::FormatOptions* options = nullptr,
                   const core::CallBounds* call = nullptr);
// The same for an output others may read at the same time (a kept reading's later chunk): only
// read, never changed, get_issue's document fitted from a copy too.
[[nodiscard]] core::Result<std::string>
format_shared_output(const ToolOutput& output, const answer::FormatOptions* options = nullptr,
                     const core::CallBounds* call = nullptr);

// The page-index block, the body and the notice, each when present, joined by blank lines.
[[nodiscard]] std::string assemble_budgeted(const answer::BudgetedOutput& budgeted);

} // namespace tavrel::executor
