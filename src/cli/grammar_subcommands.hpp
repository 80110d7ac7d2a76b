// The subtrees of the grouped commands `proxy`, `tools`, `skills` and `trace`, built onto a
// command by its name, so that tests can check a subtree apart from its top-level command.
#pragma once

#include "cli/grammar.hpp"

namespace tavrel::cli {

// `command` with add, remove, tools, call and status appended, in that order.
[[nodiscard]] Command build_proxy_subcommands(Command command);

// `command` with list, disable, enable, reset, call and docs appended, in that order.
[[nodiscard]] Command build_tools_subcommands(Command command);

// `command` with list, show, install, upgrade and remove appended, in that order.
[[nodiscard]] Command build_skills_subcommands(Command command);

// `command` with begin, event and end appended, in that order.
[[nodiscard]] Command build_trace_subcommands(Command command);

} // namespace tavrel::cli
