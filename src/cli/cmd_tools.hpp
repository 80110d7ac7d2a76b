// `tavrel tools`: list the built-in tools with their status, disable, enable, reset, the
// interactive selection when no sub-command is given, and the tools reference file (`tools docs`).
// (`tools call` lives elsewhere.)
#pragma once

#include <iosfwd>
#include <string>

#include "catalog/catalog.hpp"
#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::cli {

// Every tool name the server answers itself, in the order `tools list` shows them.
using catalog::k_builtin_tool_names;

// "Unknown tool: {name}", the nearest built-in tool, and where they are all listed.
[[nodiscard]] core::CoreError unknown_tool(std::string_view name);

// Each works on the `builtin_tools` section of the file load_config chooses, its output to `out`
// (standard output by default). `disable` and `enable` refuse a name that is no built-in tool
// (`enable` takes one the file disables), naming the nearest, and then write nothing.
[[nodiscard]] core::Result<void> run_tools_list(std::ostream& out);
[[nodiscard]] core::Result<void> run_tools_disable(const ToolsCommand::Disable& disable,
                                                   std::ostream& out);
[[nodiscard]] core::Result<void> run_tools_enable(const ToolsCommand::Enable& enable,
                                                  std::ostream& out);
[[nodiscard]] core::Result<void> run_tools_reset(std::ostream& out);
// Needs a terminal on standard input and standard error for the list itself.
[[nodiscard]] core::Result<void> run_tools_interactive(std::ostream& out);

// `tools docs`: prints the tools reference, writes it to `output`, or with `check` compares the
// file (CR LF read as LF) and fails when it differs or cannot be read. No configuration is read.
// The one-line messages and the printed document are appended to `out`.
[[nodiscard]] core::Result<void> run_tools_docs(const ToolsCommand::Docs& docs, std::string& out);

// The branches above for `tools` with no sub-command or with list, disable, enable, reset or docs,
// on the standard streams. `call` is not handled here: it answers an error saying so.
[[nodiscard]] core::Result<void> run_tools(const std::optional<ToolsCommand>& command);

} // namespace tavrel::cli
