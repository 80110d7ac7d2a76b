// `tavrel proxy`: the upstream MCP servers of the configuration file, their tools, calls and the
// routing status.
#pragma once

#include <iosfwd>

#include <boost/asio/awaitable.hpp>

#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::cli {

// Both work on the file load_config chooses and never contact the server. `add` stores a given
// token in the credential store under its token key; a token of "-" is read from standard input.
// They print to `out` (standard output by default).
[[nodiscard]] core::Result<void> run_proxy_add(const ProxyCommand::Add& add);
[[nodiscard]] core::Result<void> run_proxy_add(const ProxyCommand::Add& add, std::ostream& out);
[[nodiscard]] core::Result<void> run_proxy_remove(const ProxyCommand::Remove& remove);
[[nodiscard]] core::Result<void> run_proxy_remove(const ProxyCommand::Remove& remove,
                                                  std::ostream& out);

// tools, call and status connect every configured server (servers named only by environment
// variables are not), print to `out` and `err`, and drop the connections when they end. With no
// server configured (tools, call) they print a hint; with none connected (tools, call) "Could not
// connect to any upstream MCP server."; both end with success. A server that cannot list its
// tools fails the command ("Failed to fetch tools from upstream servers").
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
run_proxy_tools(const ProxyCommand::Tools& tools, std::ostream& out, std::ostream& err);
// The result of the prefixed tool as pretty JSON, whatever its isError says; arguments that are
// not JSON, or a name no server's prefix begins, are reported on `err` and end with success.
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
run_proxy_call(const ProxyCommand::Call& call, std::ostream& out, std::ostream& err);
// How the server would route each tool between its own catalogue and the upstream servers, as
// text or (with --json) as JSON.
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
run_proxy_status(const ProxyCommand::Status& status, std::ostream& out, std::ostream& err);
// The three on standard output and standard error.
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
run_proxy_connected(const ProxyCommand& proxy);

} // namespace tavrel::cli
