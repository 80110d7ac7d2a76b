// The whole command tree: the root command `tavrel` with its eighteen commands.
#pragma once

#include <span>
#include <string>

#include "cli/grammar.hpp"

namespace tavrel::cli {

// A fresh tree on every call; nothing is kept between calls.
[[nodiscard]] Command build_cli();

// The tree that parses `args` (argv[0] first) as build_cli() does: when the first argument names
// a command, the root with that command alone, which reads the rest and words its errors and help
// the same (a start of the server builds one command's grammar, not eighteen); for the version
// alone, the root alone.
[[nodiscard]] Command build_cli_for(std::span<const std::string> args);

// `command` with the eighteen top-level commands appended in their listing order.
[[nodiscard]] Command build_cli_subcommands(Command command);

} // namespace tavrel::cli
