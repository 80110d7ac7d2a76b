// The catalogue assembled from its groups, the category lookup and the check of configured names.
#include "catalog/catalog.hpp"

#include <algorithm>
#include <iterator>

#include "catalog/groups.hpp"

namespace tavrel::catalog {

namespace {

void take_all(std::vector<BaseToolDefinition>& pool, std::vector<BaseToolDefinition> group) {
    std::move(group.begin(), group.end(), std::back_inserter(pool));
}

} // namespace

std::vector<BaseToolDefinition> base_tool_definitions() {
    std::vector<BaseToolDefinition> pool;
    pool.reserve(k_catalog_size);
    take_all(pool, issue_tools());
    take_all(pool, merge_request_tools());
    take_all(pool, epic_tools());
    take_all(pool, meeting_notes_tools());
    take_all(pool, messenger_tools());
    take_all(pool, asset_tools());
    take_all(pool, structure_tools());

    // The groups give their tools in their own order; the catalogue interleaves them.
    std::vector<BaseToolDefinition> tools;
    tools.reserve(k_catalog_size);
    for (std::string_view name : k_catalog_order) {
        auto found = std::find_if(pool.begin(), pool.end(),
                                  [&](const BaseToolDefinition& t) { return t.name == name; });
        if (found != pool.end())
            tools.push_back(std::move(*found));
    }
    return tools;
}

std::optional<ToolCategory> tool_category(std::string_view name) {
    for (const auto& tool : base_tool_definitions()) {
        if (tool.name == name)
            return tool.category;
    }
    return std::nullopt;
}

std::vector<std::string> unknown_builtin_tool_names(const std::vector<std::string>& enabled,
                                                    const std::vector<std::string>& disabled) {
    std::vector<std::string> unknown;
    for (const auto* list : {&enabled, &disabled}) {
        for (const auto& name : *list) {
            if (!is_builtin_tool_name(name))
                unknown.push_back(name);
        }
    }
    return unknown;
}

} // namespace tavrel::catalog
