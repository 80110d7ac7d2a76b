// The tools the server answers from its own state: the context tools, compact_pipeline_cache.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/model.hpp"

namespace tavrel::catalog {

inline constexpr std::string_view k_list_contexts = "list_contexts";
inline constexpr std::string_view k_use_context = "use_context";
inline constexpr std::string_view k_get_current_context = "get_current_context";
// Answered by the server, never routed. Listed, because a repeated answer's reference tells the
// agent to call it, and agents that call only listed tools could not follow that otherwise.
inline constexpr std::string_view k_compact_pipeline_cache = "compact_pipeline_cache";

// The four names above, in the order `tools list` shows them after the catalogue's tools.
inline constexpr std::array<std::string_view, 4> k_server_answered_tools = {
    k_list_contexts, k_use_context, k_get_current_context, k_compact_pipeline_cache};

// A tool without a provider behind it, so without a category.
struct McpOnlyTool {
    std::string name;
    std::string description;
    ToolInputSchema input_schema;
    ToolAnnotations annotations;
};

// list_contexts, use_context, get_current_context and compact_pipeline_cache, the tools every
// tools/list offers whatever the providers, built afresh on every call.
[[nodiscard]] std::vector<McpOnlyTool> always_on_tool_definitions();

// True for the four names above: the server answers them without a provider.
[[nodiscard]] bool is_server_answered_tool(std::string_view name);

} // namespace tavrel::catalog
