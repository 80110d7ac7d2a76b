// The `mcp` command: the server assembled with this program's runtime and executor.
#include "cli/cmd_mcp.hpp"

#include <utility>

#include "cli/entry.hpp"
#include "mcp/server.hpp"

namespace tavrel::cli {

boost::asio::awaitable<core::Result<void>> run_mcp(const Commands::Mcp& command) {
    mcp::ServerOptions options;
    options.no_config = command.no_config;
    // The background set-up runs beside the loop, whose reads of standard input block the
    // main thread.
    if (Runtime* runtime = current_runtime())
        options.background = runtime->worker_executor();
    co_return co_await mcp::run_mcp_server(std::move(options));
}

} // namespace tavrel::cli
