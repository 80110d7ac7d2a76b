// The catalogue's tools by kind, in catalogue order, for tests that look at one kind at a time.
#pragma once

#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"

namespace tavrel::catalog::tool_groups {

// Cuts the full catalogue into groups by running a predicate over every definition and collecting
// the matches in their original order. Each group function passes its own captureless lambda,
// which converts to the plain function pointer taken here. Most groups go by category, while asset
// tools go by name.
inline std::vector<BaseToolDefinition> tools_where(bool (*keep)(const BaseToolDefinition&)) {
    std::vector<BaseToolDefinition> out;
    for (auto& tool : base_tool_definitions()) {
        // Must run before the move, since the predicate reads fields that the move may empty.
        if (keep(tool))
            out.push_back(std::move(tool));
    }
    return out;
}

// Matches the substring anywhere in the name, so both `get_assets` and `upload_asset` qualify. A
// new tool whose name contains it joins the group whatever its category.
inline bool is_asset_tool(const BaseToolDefinition& tool) {
    return std::string_view(tool.name).find("asset") != std::string_view::npos;
}

// Asset tools share the IssueTracker category, so they are excluded here to keep the two groups
// apart.
inline std::vector<BaseToolDefinition> issue_tools() {
    return tools_where([](const BaseToolDefinition& t) {
        return t.category == ToolCategory::IssueTracker && !is_asset_tool(t);
    });
}
inline std::vector<BaseToolDefinition> asset_tools() {
    return tools_where([](const BaseToolDefinition& t) { return is_asset_tool(t); });
}
inline std::vector<BaseToolDefinition> merge_request_tools() {
    return tools_where(
        [](const BaseToolDefinition& t) { return t.category == ToolCategory::GitRepository; });
}
inline std::vector<BaseToolDefinition> epic_tools() {
    return tools_where(
        [](const BaseToolDefinition& t) { return t.category == ToolCategory::Epics; });
}
inline std::vector<BaseToolDefinition> meeting_notes_tools() {
    return tools_where(
        [](const BaseToolDefinition& t) { return t.category == ToolCategory::MeetingNotes; });
}
inline std::vector<BaseToolDefinition> messenger_tools() {
    return tools_where(
        [](const BaseToolDefinition& t) { return t.category == ToolCategory::Messenger; });
}
inline std::vector<BaseToolDefinition> structure_tools() {
    return tools_where(
        [](const BaseToolDefinition& t) { return t.category == ToolCategory::JiraStructure; });
}

} // namespace tavrel::catalog::tool_groups
