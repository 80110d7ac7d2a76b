// The `mcp` command: the server assembled with this program's runtime and executor.
#include "cli/cmd_mcp.hpp"

#include <utility>

#include "mcp/server.hpp"

namespace tavrel::cli {

boost::asio::awaitable<core::Result<void>> run_mcp(const Commands::Mcp& command) {
    mcp::ServerOptions options;
    options.no_config = command.no_config;
    // Everything runs on the main thread: the loop waits for its input without holding it, so
    // the background set-up goes on beside it, and no thread starts before a call needs one.
    co_return co_await mcp::run_mcp_server(std::move(options));
}

} // namespace tavrel::cli
