// The always-on tools: they work on the server's contexts and its record of answers sent, not on
// a provider.
#include "catalog/context_tools.hpp"

#include "catalog/catalog.hpp"

#include <algorithm>

namespace tavrel::catalog {

// Assembles the definitions of the tools that need no provider, in two passes: name, description
// and input schema first, then annotations looked up by name. The push order matches
// k_server_answered_tools, the same array is_server_answered_tool searches.
std::vector<McpOnlyTool> always_on_tool_definitions() {
    std::vector<McpOnlyTool> tools;
    tools.reserve(k_server_answered_tools.size());

    tools.push_back({std::string(k_list_contexts),
                     "List configured contexts and indicate the active context.",
                     ToolInputSchema{}});

    ToolInputSchema use_context;
    schema_add_property(use_context, "name",
                        schema_plain_property("string", "Context name to activate"));
    schema_add_required(use_context, "name");
    // The schema is moved away here, so its property and required name must be added before this
    // point.
    tools.push_back(
        {std::string(k_use_context), "Switch active context at runtime.", std::move(use_context)});

    tools.push_back({std::string(k_get_current_context), "Get current active context name.",
                     ToolInputSchema{}});

    tools.push_back({std::string(k_compact_pipeline_cache),
                     "Forget which answers this session was sent, so that a call whose answer "
                     "came back as a reference to an earlier one is answered in full when "
                     "repeated, and calls refused as fruitless repeats run again.",
                     ToolInputSchema{}});
    // tool_annotations returns nothing for a name it does not know, and dereferencing an empty
    // optional is undefined. All four names have a branch there; a new tool needs one before it is
    // added here.
    for (auto& tool : tools)
        tool.annotations = *tool_annotations(tool.name);
    return tools;
}

bool is_server_answered_tool(std::string_view name) {
    return std::ranges::find(k_server_answered_tools, name) != k_server_answered_tools.end();
}

} // namespace tavrel::catalog
