// Prefetches on the upstream server that routing chooses.
#include "mcp/prefetch_dispatch.hpp"

#include <memory>
#include <utility>

#include "mcp/registry.hpp"
#include "mcp/routing.hpp"
#include "mcp/upstream.hpp"

namespace tavrel::mcp {

boost::asio::awaitable<DispatchResult>
UpstreamToolDispatcher::dispatch(std::string tool, codec::json::Value arguments) {
    // Copied before the first wait: from here on the call needs nothing of the registry.
    const UpstreamClients clients = m_registry->upstream_clients;
    // Holding a share of the engine keeps it alive for this call even if the registry's pointer is
    // replaced meanwhile.
    const std::shared_ptr<const RoutingEngine> engine = m_registry->routing_engine;
    // The filter covers built-in names only, so a name carrying a connected upstream's prefix
    // passes even when the filter refuses it.
    if (!m_registry->tool_passes_filter(tool) && !has_upstream_prefix(clients, tool))
        co_return tl::unexpected(DispatcherError::rejected(
            "tool '" + tool + "' is disabled by builtin_tools configuration"));

    RoutingDecision decision;
    if (engine) {
        decision = decide_route(engine->tools, engine->routing(), tool).primary;
    } else {
        // Without an engine the prefix alone decides, and the first matching client wins. With
        // prefix "git", "git__search" becomes tool "search" on "git"; including "__" in the
        // comparison keeps "github__search" from matching.
        for (const auto& client : clients) {
            const std::string prefix = client->tool_prefix() + "__";
            if (tool.starts_with(prefix)) {
                decision =
                    RoutingDecision::remote(client->tool_prefix(), tool.substr(prefix.size()));
                break;
            }
        }
    }
    // Also reached when no prefix matched, so this relies on a default-constructed decision not
    // being remote.
    if (!decision.is_remote())
        co_return tl::unexpected(
            DispatcherError::rejected("'" + tool + "' does not run on an upstream server"));
    const std::shared_ptr<UpstreamClient> client = find_upstream(clients, decision.prefix);
    if (!client)
        co_return tl::unexpected(DispatcherError::rejected(
            "no upstream MCP server connected with prefix '" + decision.prefix + "'"));

    auto answered = co_await client->call_tool(decision.original_name, std::move(arguments));
    if (!answered)
        co_return tl::unexpected(DispatcherError::io(answered.error().to_string()));
    // Joined before the error check so that a failure quotes all its items. The separator depends
    // on text gathered so far: "", "a", "b" gives "a\nb".
    std::string text;
    for (const auto& item : answered->content) {
        if (!text.empty())
            text += '\n';
        text += item.text();
    }
    // An absent isError counts as success. Checking it before the item count lets an error of
    // several items be reported as the tool's error.
    if (answered->is_error.value_or(false))
        co_return tl::unexpected(DispatcherError::io("the tool reported an error: " + text));
    // The agent's own call is answered with this text alone, so it must be the whole result.
    if (answered->content.size() != 1)
        co_return tl::unexpected(
            DispatcherError::rejected("the result has " + std::to_string(answered->content.size()) +
                                      " content items, not one text"));
    // With exactly one item the loop added no separator, so this is that item's text unchanged.
    co_return std::move(text);
}

} // namespace tavrel::mcp
