// This process's own tools as the routing table sees them: the catalogue and the context tools.
#pragma once

#include <vector>

#include "mcp/protocol.hpp"

namespace tavrel::mcp {

// The catalogue's tools in catalogue order, each with its category and its JSON input schema
// ("properties", "required" when there are required names, then "type": "object"), followed by
// list_contexts, use_context and get_current_context without a category.
// compact_pipeline_cache is answered by the server but is not a tool to route. Built afresh on
// every call.
[[nodiscard]] std::vector<ToolDefinition> context_tool_definitions();

} // namespace tavrel::mcp
