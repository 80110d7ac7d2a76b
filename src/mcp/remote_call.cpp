// Carrying out a tools/call's routing decision (here, upstream or nowhere), with its fallback.
#include "mcp/remote_call.hpp"

#include <utility>

#include "catalog/catalog.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "mcp/upstream.hpp"

namespace tavrel::mcp {

namespace {

// A name neither side knows is most often a slip: the answer names the tool the agent most likely
// meant, among the built-in tools and the upstream tools by the names it is offered them.
std::string unknown_tool_text(const UpstreamClients& clients, const std::string& tool) {
    std::vector<std::string> offered;
    for (const auto& client : clients)
        for (const auto& upstream_tool : client->tools())
            offered.push_back(client->tool_prefix() + "__" + upstream_tool.name);
    return "Tool '" + tool + "' is not available (unknown to both local and remote catalogues)" +
           catalog::nearest_tool(tool, offered);
}

} // namespace

boost::asio::awaitable<CallOutcome>
call_remote_tool(const UpstreamClients& clients, const RoutingDecision& decision, std::string tool,
                 const CallArguments& arguments, const LocalToolRunner& run_local) {
    switch (decision.kind) {
    case RoutingDecision::Kind::Local:
        co_return co_await run_local(std::move(tool), arguments);
    case RoutingDecision::Kind::Reject:
        co_return CallOutcome{ToolCallResult::error(unknown_tool_text(clients, tool)),
                              FailureKind::Rejected};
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
