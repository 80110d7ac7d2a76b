// The subtrees of the grouped commands `proxy` and `tools`, built onto a command by its name.
#pragma once

#include "cli/grammar.hpp"

namespace tavrel::cli {

// `command` with add, remove, tools, call and status appended, in that order.
[[nodiscard]] Command build_proxy_subcommands(Command command);

// `command` with list, disable, enable, reset, call and docs appended, in that order.
[[nodiscard]] Command build_tools_subcommands(Command command);

} // namespace tavrel::cli
