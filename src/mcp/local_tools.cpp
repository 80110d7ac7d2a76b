// This process's own tools as the routing table sees them: the catalogue and the context tools.
#include "mcp/local_tools.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "catalog/catalog.hpp"
#include "catalog/context_tools.hpp"
#include "catalog/schema_json.hpp"

namespace tavrel::mcp {

namespace {

using codec::json::Array;
using codec::json::Object;
using codec::json::Value;

// The routing table compares only names, so the context tools carry their bare shape: the
// `name` of use_context with its type alone.
ToolDefinition context_tool(std::string_view name, std::string description, Object schema) {
    // The name is copied into an owned string because it arrives as a view, while the description
    // and schema are moved in. The empty last member is the category, which context tools do not
    // have.
    return ToolDefinition{std::string(name), std::move(description), Value(std::move(schema)),
                          std::nullopt};
}

} // namespace

std::vector<ToolDefinition> context_tool_definitions() {
    std::vector<ToolDefinition> tools;
    auto catalogue = catalog::base_tool_definitions();
    // Three extra slots for the context tools appended after the loop, so the vector does not
    // reallocate.
    tools.reserve(catalogue.size() + 3);
    for (auto& definition : catalogue) {
        // The catalogue is a local, so names and descriptions can be moved out of it; the schema
        // is converted to its listed JSON form instead.
        tools.push_back(ToolDefinition{
            std::move(definition.name), std::move(definition.description),
            catalog::listed_input_schema(definition.input_schema), definition.category});
    }
    tools.push_back(context_tool(catalog::k_list_contexts,
                                 "List configured contexts and indicate the active context.",
                                 Object{{"type", "object"}, {"properties", Object{}}}));
    tools.push_back(
        context_tool(catalog::k_use_context, "Switch active context at runtime.",
                     Object{{"type", "object"},
                            {"required", Array{Value("name")}},
                            {"properties", Object{{"name", Object{{"type", "string"}}}}}}));
    tools.push_back(context_tool(catalog::k_get_current_context, "Get current active context name.",
                                 Object{{"type", "object"}, {"properties", Object{}}}));
    return tools;
}

std::vector<ToolDefinition>
routing_tool_definitions(const std::function<bool(std::string_view)>& offered_upstream) {
    constexpr std::array<std::string_view, 3> k_context_tools = {
        catalog::k_list_contexts, catalog::k_use_context, catalog::k_get_current_context};
    // One shared name is enough to build every schema, not just the matching one: an upstream
    // offering only use_context gets the full list. The predicate must hold a callable, since
    // calling an empty std::function throws.
    if (std::ranges::any_of(catalog::k_catalog_order, offered_upstream) ||
        std::ranges::any_of(k_context_tools, offered_upstream))
        return context_tool_definitions();
    std::vector<ToolDefinition> tools;
    tools.reserve(catalog::k_catalog_size + k_context_tools.size());
    // The null schema and empty description are placeholders, so this list serves name comparison
    // and must not be sent to a client. Its order follows k_tool_facts, which therefore has to
    // agree with the order of base_tool_definitions.
    for (const auto& facts : catalog::k_tool_facts)
        tools.push_back(ToolDefinition{std::string(facts.name), {}, Value(), facts.category});
    for (const std::string_view name : k_context_tools)
        tools.push_back(ToolDefinition{std::string(name), {}, Value(), std::nullopt});
    return tools;
}

} // namespace tavrel::mcp
