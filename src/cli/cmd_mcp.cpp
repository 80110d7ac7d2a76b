// The `mcp` command: the server assembled with this program's runtime and executor.
#include "cli/cmd_mcp.hpp"

#include <cstdio>
#include <utility>

#include "mcp/server.hpp"
#include "platform/terminal.hpp"

namespace tavrel::cli {

boost::asio::awaitable<core::Result<void>> run_mcp(const Commands::Mcp& command) {
    // Typed at a terminal, the command would wait in silence for a client that never comes: a
    // person is told what it is waiting for, an agent's pipe sees nothing.
    if (platform::is_terminal(platform::StdStream::Input)) {
        std::fputs("tavrel mcp is waiting for an MCP client on standard input (agents start it "
                   "themselves; Ctrl-D ends it)\n",
                   stderr);
        std::fflush(stderr);
    }
    mcp::ServerOptions options;
    options.no_config = command.no_config;
    // Everything runs on the main thread: the loop waits for its input without holding it, so
    // the background set-up goes on beside it, and no thread starts before work that blocks (a
    // lock wait of a call, the set-up's read of its servers' credentials, the loads ahead of the
    // first call once initialize is answered) needs one.
    co_return co_await mcp::run_mcp_server(std::move(options));
}

} // namespace tavrel::cli
