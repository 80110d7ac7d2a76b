// The catalogue built from the tool table, the lookups by name and the check of configured names.
#include "catalog/catalog.hpp"

#include "codec/similar.hpp"

namespace tavrel::catalog {

void for_each_base_tool_definition(const std::function<void(BaseToolDefinition)>& take) {
    const auto annotated = [](BaseToolDefinition tool) {
        tool.annotations = *tool_annotations(tool.name);
        return tool;
    };
#define TAVREL_TOOL(name, category, kind, access, trim, handler, description, ...)                 \
    take(annotated(ToolBuilder(#name, description, ToolCategory::category) __VA_ARGS__.build()));
#include "core/tool_table.inc"
#undef TAVREL_TOOL
}

std::vector<BaseToolDefinition> base_tool_definitions() {
    std::vector<BaseToolDefinition> tools;
    tools.reserve(k_catalog_size);
    for_each_base_tool_definition(
        [&tools](BaseToolDefinition tool) { tools.push_back(std::move(tool)); });
    return tools;
}

std::optional<ToolAnnotations> tool_annotations(std::string_view name) {
    if (const ToolFacts* facts = find_tool_facts(name))
        return ToolAnnotations{tool_title(name), facts->read_only, facts->destructive, true,
                               facts->idempotent};
    // The context tools and the cache's compaction work on the server's own state only. Switching
    // the context replaces the active one, and compacting drops the record of answers sent: both
    // change what exists, and neither changes more when repeated.
    if (name == k_list_contexts || name == k_get_current_context)
        return ToolAnnotations{tool_title(name), true, false, false, true};
    if (name == k_use_context || name == k_compact_pipeline_cache)
        return ToolAnnotations{tool_title(name), false, true, false, true};
    return std::nullopt;
}

const ToolFacts* find_tool_facts(std::string_view name) {
    for (const auto& facts : k_tool_facts) {
        if (facts.name == name)
            return &facts;
    }
    return nullptr;
}

std::optional<ToolCategory> tool_category(std::string_view name) {
    if (const ToolFacts* facts = find_tool_facts(name))
        return facts->category;
    return std::nullopt;
}

bool is_builtin_tool_name(std::string_view name) {
    return std::ranges::find(k_builtin_tool_names, name) != k_builtin_tool_names.end();
}

void offer_builtin_tools(codec::NearestName& nearest) {
    for (const std::string_view name : k_builtin_tool_names)
        nearest.offer(name);
}

std::string nearest_tool(std::string_view typed, std::span<const std::string> others) {
    codec::NearestName nearest(typed);
    offer_builtin_tools(nearest);
    for (const std::string& name : others)
        nearest.offer(name);
    return nearest.did_you_mean();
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
