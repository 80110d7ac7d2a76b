// Carrying out a tools/call's routing decision (here, upstream or nowhere), with its fallback.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "codec/json.hpp"
#include "mcp/protocol.hpp"
#include "mcp/routing.hpp"

namespace tavrel::mcp {

// A call's result and, for a failure, how far the call got (see FailureKind).
struct CallOutcome {
    ToolCallResult result;
    std::optional<FailureKind> failure;
};

// Runs a built-in tool in this process (the server passes its local execution). The arguments
// are lent for as long as the awaited call runs.
using LocalToolRunner = std::function<boost::asio::awaitable<CallOutcome>(
    std::string tool, const CallArguments& arguments)>;

// Local: what `run_local` answers, unchanged. Reject: "Tool '{}' is not available (unknown to
// both local and remote catalogues)", the name quoted by codec::utf8::excerpt, then ". Did you
// mean {}?" when a tool is alike (what catalog::nearest_tool finds among the upstream tools by
// their prefixed names), worked out on the blocking pool. Remote: tools/call of the unprefixed name
// on the first client, in connection order, whose tool prefix is the decision's; none: "No upstream
// MCP server connected with prefix '{}'"; a failed call: "Proxy error: {}"; the upstream result
// itself as it came, isError included. Failures are results with isError true, never errors.
// `clients`, `arguments` and `run_local` must outlive the coroutine.
[[nodiscard]] boost::asio::awaitable<CallOutcome>
call_remote_tool(const UpstreamClients& clients, const RoutingDecision& decision, std::string tool,
                 const CallArguments& arguments, const LocalToolRunner& run_local);

struct RoutedOutcome {
    ToolCallResult result;
    // The prefix of the decision that gave the result, when that decision is Remote.
    std::optional<std::string> upstream;
    // The fallback route gave the result.
    bool was_fallback = false;
};

// The primary route, then, when it failed and may_fall_back allows it, the fallback route after
// WARN "primary executor errored; retrying via fallback" (target tavrel_mcp::server, fields tool
// and primary_target). The fallback's result is final whatever it is. `called` is the name as
// the client called it; both routes run under the call's resolved name, lent the same arguments,
// which must outlive the coroutine.
[[nodiscard]] boost::asio::awaitable<RoutedOutcome>
execute_routed_call(const UpstreamClients& clients, const RoutedCall& call, std::string called,
                    const CallArguments& arguments, const LocalToolRunner& run_local);

} // namespace tavrel::mcp
