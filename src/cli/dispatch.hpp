// The dispatcher: the one place where the parsed command turns into work.
#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::cli {

// The banner when no command was given, else the command's routine; its outcome is returned
// unchanged, with no context text of the dispatcher's own.
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
run_command(std::optional<Commands> command, bool verbose);

// "Tavrel - AI-powered development tools" and "Run with --help for usage information", each
// with its line break, as two writes to standard output.
void print_banner();

} // namespace tavrel::cli
