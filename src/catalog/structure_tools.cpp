// The Jira Structure tools: structures, their forests of rows, column values and views.
#include "catalog/groups.hpp"

namespace tavrel::catalog {

// Rows to add and columns to read arrive as strings: each is either a plain value or the text of
// a JSON object, which the tool's handler reads; the schema nests no objects.
std::vector<BaseToolDefinition> structure_tools() {
    // Each tool is one ToolBuilder chain: name, description and category, then a call per
    // parameter, then the required names, and build() yields the definition. A parameter left out
    // of required(...) is optional. The required names repeat the parameter names as plain
    // strings, so renaming a parameter means changing both places. The order of the push_back
    // calls is the order of the returned list.
    std::vector<BaseToolDefinition> tools;
    // Matches the nine push_back calls below. It only saves reallocations, so the list stays
    // correct if the number of tools changes first.
    tools.reserve(9);
    // Takes no parameters, hence neither parameter calls nor required(...). The structure IDs it
    // returns are what the other tools take as structureId.
    tools.push_back(ToolBuilder("get_structures",
                                "List all available Jira Structures. Returns structure ID, name, "
                                "and description. Requires Jira with Structure plugin.",
                                ToolCategory::JiraStructure)
                        .build());
    // The numbers after a description are bounds: offset starts at 0, limit runs from 1 to 10000.
    // The defaults, 0 and 200, are passed only as words in the descriptions, so a changed default
    // has to be changed in that text too. The row IDs and the forest version that the editing
    // tools ask for come from this tool.
    tools.push_back(
        ToolBuilder("get_structure_forest",
                    "Get the hierarchy tree of a Jira Structure. Returns nested tree with rowId, "
                    "itemId (Jira issue key), itemType, and children. Supports pagination for "
                    "large structures.",
                    ToolCategory::JiraStructure)
            .integer("structureId", "Structure ID. Use get_structures to find it.")
            .integer("offset", "Offset for pagination (default: 0)", 0.0)
            .integer("limit", "Max rows to return (default: 200)", 1.0, 10000.0)
            .required({"structureId"})
            .build());
    // An item is a string in either of two forms, the bare key PROJ-123 or the text
    // {"itemId":"PROJ-123","itemType":"issue"}; the second can also name the item's type. Position
    // and version are optional, so structureId with one item is already a complete call.
    tools.push_back(
        ToolBuilder(
            "add_structure_rows",
            "Add items (Jira issues or folders) to a Structure. Specify position with under "
            "(parent row) and/or after (sibling row). Use forestVersion for optimistic "
            "concurrency.",
            ToolCategory::JiraStructure)
            .integer("structureId", "Structure ID")
            .array("items",
                   schema_plain_property("string",
                                         "Item: Jira issue key (e.g. 'PROJ-123') or JSON "
                                         "{\"itemId\":\"PROJ-123\",\"itemType\":\"issue\"}"),
                   "Items to add")
            .integer("under", "Parent row ID — items become children of this row")
            .integer("after", "Sibling row ID — items placed after this row")
            .integer("forestVersion",
                     "Forest version for optimistic locking (from get_structure_forest)")
            .required({"structureId", "items"})
            .build());
    // Rows to move already exist, so they are given as integer row IDs and not as the item strings
    // of add_structure_rows. The schema requires neither under nor after, so it also accepts a
    // call that names no position.
    tools.push_back(
        ToolBuilder("move_structure_rows",
                    "Move rows within a Jira Structure hierarchy. Specify new position with under "
                    "(new parent) and/or after (sibling).",
                    ToolCategory::JiraStructure)
            .integer("structureId", "Structure ID")
            .array("rowIds", schema_plain_property("integer", "Row ID"),
                   "Row IDs to move (from get_structure_forest)")
            .integer("under", "New parent row ID")
            .integer("after", "Sibling row ID to place after")
            .integer("forestVersion", "Forest version for optimistic locking")
            .required({"structureId", "rowIds"})
            .build());
    // Takes a single rowId where move_structure_rows takes an array, so removing three rows needs
    // three calls. It has no forestVersion parameter, unlike the tools that add and move rows.
    tools.push_back(ToolBuilder("remove_structure_row",
                                "Remove a row from a Jira Structure. Only removes from the "
                                "structure hierarchy — the underlying Jira issue is NOT deleted.",
                                ToolCategory::JiraStructure)
                        .integer("structureId", "Structure ID")
                        .integer("rowId", "Row ID to remove (from get_structure_forest)")
                        .required({"structureId", "rowId"})
                        .build());
    // The formula examples escape their inner quotes so that the example is valid JSON.
    tools.push_back(
        ToolBuilder("get_structure_values",
                    "Read column values (including Expr formulas like SUM, PROGRESS, COUNT) for "
                    "specific rows in a Jira Structure. Values are computed server-side.",
                    ToolCategory::JiraStructure)
            .integer("structureId", "Structure ID")
            .array("rows", schema_plain_property("integer", "Row ID"), "Row IDs to read values for")
            .array("columns",
                   schema_plain_property("string",
                                         "Column spec: field name (e.g. 'summary'), or JSON "
                                         "{\"field\":\"status\"} or "
                                         "{\"formula\":\"SUM(\\\"Story Points\\\")\"}"),
                   "Columns to read")
            .required({"structureId", "rows", "columns"})
            .build());
    // viewId must stay out of the required list, because leaving it out is a request of its own:
    // the list of views. A view ID found that way is what save_structure_view takes as id.
    tools.push_back(
        ToolBuilder("get_structure_views",
                    "Get views for a Jira Structure. Without viewId: lists all views. With viewId: "
                    "returns full view configuration (columns, grouping, sorting, filter).",
                    ToolCategory::JiraStructure)
            .integer("structureId", "Structure ID")
            .integer("viewId", "View ID for full config (optional — omit to list all views)")
            .required({"structureId"})
            .build());
    // One tool both creates and updates, and the presence of id decides which. structureId and
    // name are required in both cases, so an update has to send the name again even when it stays
    // the same. In the column example three backslashes and a quote in the source become a
    // backslash and a quote in the text, so a reader sees {"formula":"SUM(\"Story
    // Points\")","width":100}, which is valid JSON.
    tools.push_back(
        ToolBuilder(
            "save_structure_view",
            "Create or update a Jira Structure view. Views define column layout (fields and "
            "formulas), grouping, sorting, and filters. Omit id to create new.",
            ToolCategory::JiraStructure)
            .integer("id", "View ID to update (omit to create new)")
            .integer("structureId", "Structure ID this view belongs to")
            .string("name", "View name")
            .array("columns",
                   schema_plain_property(
                       "string", "Column spec: JSON {\"field\":\"summary\"} or "
                                 "{\"formula\":\"SUM(\\\"Story Points\\\")\",\"width\":100}"),
                   "Column definitions")
            .string("groupBy", "Field name to group by")
            .string("sortBy", "Field name to sort by")
            .string("filter", "JQL filter expression")
            .required({"structureId", "name"})
            .build());
    // Accepts only a name and a description, so rows and columns need separate calls afterwards;
    // those calls take the new structure's ID as structureId.
    tools.push_back(ToolBuilder("create_structure",
                                "Create a new Jira Structure. After creation, use "
                                "add_structure_rows to populate and save_structure_view to "
                                "configure columns.",
                                ToolCategory::JiraStructure)
                        .string("name", "Structure name")
                        .string("description", "Structure description")
                        .required({"name"})
                        .build());
    return tools;
}

} // namespace tavrel::catalog
