// Carrying out a tools/call's routing decision (here, upstream or nowhere), with its fallback.
#include "mcp/remote_call.hpp"

#include <string_view>
#include <utility>

#include "catalog/catalog.hpp"
#include "codec/similar.hpp"
#include "codec/utf8.hpp"
#include "core/call_scope.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "mcp/upstream.hpp"

namespace tavrel::mcp {

namespace {

// A name neither side knows is most often a slip: the answer names the tool the agent most likely
// meant, among the built-in tools and the upstream tools by the names it is offered them. Each
// upstream name is weighed in place, by its prefix and its own name, and the stop is read between
// them: one server may list a hundred thousand. The name is quoted by its start and size, as the
// log quotes it, and one too long for a slip is weighed against none (codec::NearestName).
std::string unknown_tool_text(const UpstreamClients& clients, std::string_view tool) {
    std::string text = "Tool '" + codec::utf8::excerpt(tool) +
                       "' is not available (unknown to both local and remote catalogues)";
    codec::NearestName nearest(tool);
    if (!nearest.looking())
        return text;
    catalog::offer_builtin_tools(nearest);
    if (!offer_upstream_tools(clients, nearest))
        return text;
    return text + nearest.did_you_mean();
}

// On the blocking pool, as the weighing grows with the upstreams' lists: the loop's thread goes
// on answering meanwhile. The clients are held by the task, whatever replaces the server's list;
// their tools are replaced only by a tools/list, which waits for this call to end.
boost::asio::awaitable<std::string> unknown_tool_text_off_loop(UpstreamClients clients,
                                                               std::string_view tool) {
    co_return unknown_tool_text(clients, tool);
}

} // namespace

boost::asio::awaitable<CallOutcome>
call_remote_tool(const UpstreamClients& clients, const RoutingDecision& decision, std::string tool,
                 const CallArguments& arguments, const LocalToolRunner& run_local) {
    switch (decision.kind) {
    case RoutingDecision::Kind::Local:
        co_return co_await run_local(std::move(tool), arguments);
    case RoutingDecision::Kind::Reject: {
        // Awaited apart from the outcome it goes into: an await inside an aggregate's braces is
        // one a compiler may destroy twice.
        std::string text = co_await core::run_on_pool(unknown_tool_text_off_loop(clients, tool));
        co_return CallOutcome{ToolCallResult::error(std::move(text)), FailureKind::Rejected};
    }
    case RoutingDecision::Kind::Remote:
        break;
    }
    std::shared_ptr<UpstreamClient> client = find_upstream(clients, decision.prefix);
    if (!client)
        co_return CallOutcome{
            ToolCallResult::error("No upstream MCP server connected with prefix '" +
                                  decision.prefix + "'"),
            FailureKind::NotConnected};
    auto answered = co_await client->call_tool(decision.original_name, arguments);
    if (!answered) {
        // A client without a connection sent nothing; any other failure on the way may come
        // after the server ran the call.
        const FailureKind kind = answered.error().is_refusal(core::CoreError::Refusal::NotConnected)
                                     ? FailureKind::NotConnected
                                     : FailureKind::TransportFailed;
        co_return CallOutcome{ToolCallResult::error("Proxy error: " + answered.error().to_string()),
                              kind};
    }
    std::optional<FailureKind> failure;
    if (answered->is_error.value_or(false))
        failure = FailureKind::ToolFailed;
    co_return CallOutcome{std::move(*answered), failure};
}

boost::asio::awaitable<RoutedOutcome>
execute_routed_call(const UpstreamClients& clients, const RoutedCall& call, std::string called,
                    const CallArguments& arguments, const LocalToolRunner& run_local) {
    const auto upstream_of = [](const RoutingDecision& decision) -> std::optional<std::string> {
        if (decision.is_remote())
            return decision.prefix;
        return std::nullopt;
    };
    CallOutcome primary =
        co_await call_remote_tool(clients, call.primary, call.tool, arguments, run_local);
    // An error result without a kind is taken as a tool that ran: the careful reading.
    bool failed = primary.result.is_error.value_or(false);
    FailureKind failure = primary.failure.value_or(FailureKind::ToolFailed);
    if (!failed || !may_fall_back(call, failure))
        co_return RoutedOutcome{std::move(primary.result), upstream_of(call.primary), false};
    log::warn(log::targets::mcp_server, "primary executor errored; retrying via fallback",
              {{"tool", log::peer_value(called)}, {"primary_target", call.primary.debug()}});
    CallOutcome second =
        co_await call_remote_tool(clients, *call.fallback, call.tool, arguments, run_local);
    co_return RoutedOutcome{std::move(second.result), upstream_of(*call.fallback), true};
}

} // namespace tavrel::mcp
