// `tavrel proxy tools`, `proxy call TOOL` and `proxy status`: the configured upstream servers
// connected from the shell.
#include <iostream>
#include <utility>

#include "cli/cmd_common.hpp"
#include "cli/cmd_proxy.hpp"
#include "codec/json.hpp"
#include "codec/similar.hpp"
#include "config/load.hpp"
#include "config/values.hpp"
#include "http/credential_gate.hpp"
#include "mcp/local_tools.hpp"
#include "mcp/routing.hpp"
#include "mcp/routing_report.hpp"
#include "mcp/upstream.hpp"
#include "storage/credential_chain.hpp"

namespace tavrel::cli {

namespace json = codec::json;

namespace {

// The proxy commands here share one start: load the configuration, connect its servers, and hand
// both back in this struct, whose clients live as long as the command's own copy of it. Each
// command then stops early on a load error, while listing and calling tools also stop when nothing
// is configured or connected. Those two stops count as success, with a message instead of an
// error. The status command goes on without any server and reports the local tools alone. A
// dispatcher picks the command from the parsed variant and supplies the standard streams.
struct Connected {
    config::Config config;
    mcp::UpstreamClients clients;
    // Nothing configured: the hint is printed and the command is done.
    bool nothing_configured = false;
};

// The common steps: the configuration, then every configured server connected in order.
boost::asio::awaitable<core::Result<Connected>> connect_configured(std::ostream& out,
                                                                   bool hint_when_empty) {
    auto loaded = config::load_config();
    if (!loaded)
        co_return core::fail(std::move(loaded).error());
    // The trust found while loading must reach the process-wide gate before the credentials are
    // selected and the servers connected further down.
    http::process_credential_gate().trust(loaded->trust);
    Connected connected;
    connected.config = std::move(loaded->config);
    // The caller chooses whether an empty list ends the command. Status passes false, so it falls
    // through with no servers and still gets a report.
    if (hint_when_empty && connected.config.proxy_mcp_servers.empty()) {
        out << "No proxy MCP servers configured.\n"
            << "Add using: tavrel proxy add <name> --url <url>\n"
            << "\n"
            << "Or add to .tavrel.toml:\n"
            << "\n"
            << "  [[proxy_mcp_servers]]\n"
            << "  name = \"my-server\"\n"
            << "  url = \"https://mcp.example.com/api/mcp\"\n"
            << "  transport = \"streamable-http\"\n";
        connected.nothing_configured = true;
        co_return connected;
    }
    // The chain is a local of the coroutine, so it stays alive while the connecting below is
    // suspended.
    const storage::CredentialChain store = config::select_credential_chain();
    connected.clients = co_await mcp::connect_upstream(connected.config, store);
    co_return connected;
}

void no_connection(std::ostream& err) {
    err << "Could not connect to any upstream MCP server.\n";
}

// The text before the first line feed, without a carriage return at its end.
std::string_view first_line(std::string_view text) {
    // Without a line feed, find gives npos and substr keeps the whole text. "Search\r\nMore" is
    // cut to "Search\r" here and to "Search" below. The result is a view into the caller's text
    // and must not outlive it.
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

} // namespace

// The command and both streams are references, which a coroutine does not copy, so the caller must
// keep them alive until the awaitable has finished. The same holds for the other commands here.
boost::asio::awaitable<core::Result<void>> run_proxy_tools(const ProxyCommand::Tools& tools,
                                                           std::ostream& out, std::ostream& err) {
    auto connected = co_await connect_configured(out, true);
    if (!connected)
        co_return core::fail(std::move(connected).error());
    if (connected->nothing_configured)
        co_return core::Result<void>{};
    // Servers are configured at this point, but none of them gave a client.
    if (connected->clients.empty()) {
        no_connection(err);
        co_return core::Result<void>{};
    }
    // Only the error of the listing is looked at. The definitions below are built from the same
    // clients, so the listing has to come first.
    if (auto listed = co_await mcp::list_upstream_tools(connected->clients); !listed)
        co_return core::fail(
            with_context("Failed to fetch tools from upstream servers", listed.error()));
    const auto definitions = mcp::proxied_tool_definitions(connected->clients);
    if (definitions.empty()) {
        out << "No tools available from upstream servers.\n";
        co_return core::Result<void>{};
    }
    out << "Available proxy tools (" << definitions.size() << "):\n\n";
    for (const auto& tool : definitions) {
        if (tools.descriptions)
            out << "  " << tool.name << " - " << first_line(tool.description) << "\n";
        else
            out << "  " << tool.name << "\n";
    }
    out.flush();
    co_return core::Result<void>{};
}

boost::asio::awaitable<core::Result<void>> run_proxy_call(const ProxyCommand::Call& call,
                                                          std::ostream& out, std::ostream& err) {
    auto connected = co_await connect_configured(out, true);
    if (!connected)
        co_return core::fail(std::move(connected).error());
    if (connected->nothing_configured)
        co_return core::Result<void>{};
    if (connected->clients.empty()) {
        no_connection(err);
        co_return core::Result<void>{};
    }
    // The arguments are parsed only after connecting, so bad JSON is reported when at least one
    // server answered; with none connected the user sees the connection message instead.
    auto arguments = json::parse(call.args);
    if (!arguments) {
        err << "Invalid JSON arguments: " << arguments.error().to_string() << "\n";
        co_return core::Result<void>{};
    }
    // The full prefixed name is passed on together with all clients, and the callee finds the
    // server it belongs to. The parsed arguments are moved and must not be used afterwards.
    auto result =
        co_await mcp::call_prefixed_tool(connected->clients, call.tool, std::move(*arguments));
    if (!result) {
        // The nearest among the tools the servers offered when they connected, if any did.
        codec::NearestName offered(call.tool);
        (void)mcp::offer_upstream_tools(connected->clients, offered);
        // The suggestion is empty when no offered name is close enough, and the message then ends
        // with a plain full stop.
        const std::string nearest = offered.did_you_mean();
        err << "Tool '" << call.tool << "' not found in any upstream server"
            << (nearest.empty() ? "." : nearest) << "\n"
            << "Run 'tavrel proxy tools' to see available tools.\n";
        co_return core::Result<void>{};
    }
    out << json::write_pretty(mcp::to_json(*result)) << "\n";
    out.flush();
    co_return core::Result<void>{};
}

boost::asio::awaitable<core::Result<void>> run_proxy_status(const ProxyCommand::Status& status,
                                                            std::ostream& out, std::ostream&) {
    auto connected = co_await connect_configured(out, false);
    if (!connected)
        co_return core::fail(std::move(connected).error());
    const mcp::UpstreamClients& clients = connected->clients;
    // With no client there is nothing to list, and the engine below is built from the local tools
    // only.
    if (!clients.empty()) {
        if (auto listed = co_await mcp::list_upstream_tools(clients); !listed)
            co_return core::fail(
                with_context("Failed to fetch tools from upstream servers", listed.error()));
    }
    // Three inputs decide the routes: the upstream clients, the local tool definitions, and the
    // routing section of the configuration that was loaded for connecting.
    auto engine = mcp::build_routing_engine(clients, mcp::context_tool_definitions(),
                                            connected->config.proxy.routing);
    const mcp::RoutingStatus report = mcp::routing_status(*engine);
    if (status.json) {
        out << json::write_pretty(mcp::routing_status_json(report)) << "\n";
    } else {
        // The note is printed in text mode only, since an extra line before the JSON would break a
        // program that parses the output.
        if (clients.empty())
            out << "(No upstream MCP servers connected \xE2\x80\x94 showing local-only status)\n\n";
        out << mcp::print_routing_status(report);
    }
    out.flush();
    co_return core::Result<void>{};
}

// The pointers taken below lead into the given command, so it must outlive the whole run, not just
// the call. An alternative that is none of the three does nothing and ends with success.
boost::asio::awaitable<core::Result<void>> run_proxy_connected(const ProxyCommand& proxy) {
    if (const auto* tools = std::get_if<ProxyCommand::Tools>(&proxy.command))
        co_return co_await run_proxy_tools(*tools, std::cout, std::cerr);
    if (const auto* call = std::get_if<ProxyCommand::Call>(&proxy.command))
        co_return co_await run_proxy_call(*call, std::cout, std::cerr);
    if (const auto* status = std::get_if<ProxyCommand::Status>(&proxy.command))
        co_return co_await run_proxy_status(*status, std::cout, std::cerr);
    co_return core::Result<void>{};
}

} // namespace tavrel::cli
