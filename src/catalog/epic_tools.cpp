// The epic tools: list, create and update the high-level tasks of the issue tracker.
#include "catalog/groups.hpp"

namespace tavrel::catalog {

std::vector<BaseToolDefinition> epic_tools() {
    std::vector<BaseToolDefinition> tools;
    tools.reserve(3);
    tools.push_back(ToolBuilder("get_epics", "Get epics (high-level tasks) from the issue tracker.",
                                ToolCategory::Epics)
                        .string("search", "Search in epic title")
                        .integer("limit", "Max results (default: 50)", 1.0, 100.0)
                        .integer("offset", "Skip N results (default: 0)", 0.0)
                        .build());
    tools.push_back(ToolBuilder("create_epic", "Create a new epic.", ToolCategory::Epics)
                        .string("title", "Epic title")
                        .string("description", "Epic description")
                        .required({"title"})
                        .build());
    // `state`, `goalId` and `priority` name their usual values in the description only; the
    // schema leaves them free strings, as each tracker spells them its own way.
    tools.push_back(
        ToolBuilder("update_epic", "Update an existing epic.", ToolCategory::Epics)
            .string("epicKey", "Epic key (e.g., 'CU-abc', 'DEV-123')")
            .string("title", "New title")
            .string("description", "New description")
            .string("state", "New epic state")
            .string("goalId", "Goal ID (G1-G9) to associate with the epic")
            .string("priority", "New priority (urgent/high/normal/low)")
            .array("labels", schema_plain_property("string", "label"), "Labels to set")
            .array("assignees", schema_plain_property("string", "assignee"), "Assignees to set")
            .required({"epicKey"})
            .build());
    return tools;
}

} // namespace tavrel::catalog
