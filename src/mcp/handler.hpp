// The request handlers of the MCP server: initialize, ping, tools/list and tools/call.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "codec/json.hpp"
#include "core/pending.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/protocol.hpp"

namespace tavrel::mcp {

class ContextRegistry;
class ServerState;

// The newest protocol version this server speaks, answered to a client that asks for one we do
// not know.
inline constexpr std::string_view k_protocol_version = "2025-11-25";
// Every version we speak, oldest first.
inline constexpr std::string_view k_protocol_versions[] = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                           "2025-11-25"};
inline constexpr std::string_view k_server_name = "tavrel-mcp";

// A request's answer and what the request changes once the answer has reached the client: a
// tool call's de-duplication entries, fail-fast count and telemetry event. The code that writes
// the response commits the effects after the line is written; an answer that is never written
// (the call was cancelled, the output is gone) drops them.
struct HandledRequest {
    JsonRpcResponse response;
    core::PendingEffects effects;
};

// Exactly one response with the request's id. tools/list and tools/call first wait for the
// deferred initialisation; initialize and ping never do. Unknown methods get -32601.
[[nodiscard]] boost::asio::awaitable<HandledRequest>
handle_request(ContextRegistry& registry, ServerState& server, JsonRpcRequest request,
               const codec::json::ReadShape* built_with = nullptr);
// What of a request's params text the loop builds for its handler (the `built_with` of
// handle_request): a tools/call's arguments are kept as their text (tool_call_params_shape);
// null, everything, for every other method.
[[nodiscard]] const codec::json::ReadShape* params_shape(std::string_view method);

// Whether the handler of `method` reads the request's params (initialize, tools/call): the
// others are answered without them, so a reader need not build them.
[[nodiscard]] bool reads_params(std::string_view method);

// Logs "initialized" and "notifications/cancelled" (which the loop acts on itself), advances the
// pipeline's partition for "notifications/tavrel/compact", ignores the rest; reads the method
// alone.
void handle_notification(ServerState& server, const JsonRpcNotification& notification);

// The version to answer an initialize with: the client's own when we speak it, else our latest
// (clients close the connection on a version they did not ask for and cannot speak).
[[nodiscard]] std::string_view negotiate_protocol_version(std::string_view requested);

// {"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},
//  "serverInfo":{"name":"tavrel-mcp","version":"0.23.0"}}, then "instructions" when given.
// "listChanged" is true when the server will send notifications/tools/list_changed as its tools
// change (tools_may_change).
[[nodiscard]] codec::json::Value
initialize_result(std::string_view protocol_version = k_protocol_version,
                  std::optional<std::string> instructions = std::nullopt,
                  bool tools_list_changes = false);

// What the agent is told at every initialize, in a few sentences: the services the active
// context's tools reach and the other contexts, how a long answer's chunks are asked for, and the
// providers configured without their tokens, each with the variable or command that provides it
// (the texts of the start-up warning). Some agents show their model nothing else of the server
// before it calls a tool.
[[nodiscard]] std::string initialize_instructions(const ContextRegistry& registry);

// The tools the server offers now: the catalogue tools whose category the registry's active
// context can serve, the context tools, both through the built-in tool filter, then the upstream
// tools of the server's state.
[[nodiscard]] std::vector<ToolDefinition> list_tools(const ContextRegistry& registry,
                                                     const ServerState& server);
// The rows of the catalogue (catalog::k_tool_facts) among them, in catalogue order: the part of
// a list the active context decides.
[[nodiscard]] std::vector<std::size_t> offered_catalogue_rows(const ContextRegistry& registry);

// Whether the tools a client lists may change while the session lasts, so that it is told with
// notifications/tools/list_changed: upstream servers may still join, or use_context may switch
// to another context, whose providers may serve other tools.
[[nodiscard]] bool tools_may_change(const ContextRegistry& registry, const ServerState& server);
// The same tools, in the same order, handed over one at a time.
void for_each_listed_tool(const ContextRegistry& registry, const ServerState& server,
                          const std::function<void(ToolDefinition)>& take);

// tools/call after the wait. Protocol errors only for unreadable params (-32602) and a tool the
// filter switches off (-32601); every tool failure is a result with isError set.
[[nodiscard]] boost::asio::awaitable<HandledRequest>
handle_tools_call(ContextRegistry& registry, ServerState& server, RequestId id,
                  std::optional<codec::json::Value> params,
                  const codec::json::ReadShape* built_with = nullptr);

// list_contexts, use_context, get_current_context and compact_pipeline_cache; none for any other
// name.
[[nodiscard]] std::optional<ToolCallResult>
handle_mcp_only_tool(ContextRegistry& registry, ServerState& server, const ToolCallParams& params);

// The first of file_path, path, notebook_path that is a string.
[[nodiscard]] std::optional<std::string>
extract_file_path(const std::optional<codec::json::Value>& arguments);

} // namespace tavrel::mcp
