// The whole command tree: the root command `tavrel` with its eighteen commands.
#pragma once

#include "cli/grammar.hpp"

namespace tavrel::cli {

// A fresh tree on every call; nothing is kept between calls.
[[nodiscard]] Command build_cli();

// `command` with the eighteen top-level commands appended in their listing order.
[[nodiscard]] Command build_cli_subcommands(Command command);

} // namespace tavrel::cli
