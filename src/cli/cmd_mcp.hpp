// `tavrel mcp`: the MCP server on standard input and output, with this program's providers.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::cli {

// Logs go to standard error (the entry chose so); standard output carries only responses.
[[nodiscard]] boost::asio::awaitable<core::Result<void>> run_mcp(const Commands::Mcp& command);

} // namespace tavrel::cli
