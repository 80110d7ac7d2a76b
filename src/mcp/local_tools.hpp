// This process's own tools as the routing table sees them: the catalogue and the context tools.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "mcp/protocol.hpp"

namespace tavrel::mcp {

// The catalogue's tools in catalogue order, each with its category and its JSON input schema
// ("properties", "required" when there are required names, then "type": "object"), followed by
// list_contexts, use_context and get_current_context without a category.
// compact_pipeline_cache is answered by the server but is not a tool to route. Built afresh on
// every call.
[[nodiscard]] std::vector<ToolDefinition> context_tool_definitions();

// The same tools, in the same order, for a routing table, which compares a tool's schema only
// with an upstream tool of the same name: when `offered_upstream` holds for none of their names,
// each is its name and category alone. (Every schema built was most of the server's memory at
// start-up, where no upstream has answered yet.)
[[nodiscard]] std::vector<ToolDefinition>
routing_tool_definitions(const std::function<bool(std::string_view)>& offered_upstream);

} // namespace tavrel::mcp
