// The epic, meeting-notes, messenger, attachment and Structure tools: names, categories and
// order of each group, and whole schemas of a few tools written out by hand from their tables.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/schema_json.hpp"
#include "codec/json.hpp"
#include "tool_groups.hpp"

namespace tavrel::catalog {
namespace groups_b_test {
namespace {

using namespace tool_groups;

namespace json = codec::json;

// Checks five slices of the tool catalogue in two ways: broadly, by names, order and counts over
// whole groups, and exactly, by comparing the description and serialised input schema of chosen
// tools with text written out in the test. The group functions are held as function pointers, so a
// table row names the slice and the loop builds it. The exact cases look a tool up with `find`,
// which returns a reference into the caller's vector, so that vector must stay alive while the
// reference is used. Adding a property to a tool of these groups changes the totals, and the
// handwritten text too if the tool is among the exact cases.
struct GroupCase {
    // Used only to label a failed comparison; it selects nothing.
    const char* group;
    // A plain function pointer, which the loop calls once per row to get a fresh vector.
    std::vector<BaseToolDefinition> (*build)();
    // One value for the whole row. The asset row expects IssueTracker because asset tools have no
    // category of their own and are picked by name.
    ToolCategory category;
    // The complete list in catalogue order, so a tool added to the group has to be entered at its
    // place here.
    std::vector<std::string> names;
};

// Four of the five group functions select by category, so a tool moved to another category shows
// up here as a name missing from its row. The category check itself matters for the asset row,
// whose function looks only at the name.
TEST(GroupsB, NamesCategoriesAndOrder) {
    const std::vector<GroupCase> cases = {
        {"epics", epic_tools, ToolCategory::Epics, {"get_epics", "create_epic", "update_epic"}},
        {"meeting notes",
         meeting_notes_tools,
         ToolCategory::MeetingNotes,
         {"get_meeting_notes", "get_meeting_transcript", "search_meeting_notes"}},
        {"messenger",
         messenger_tools,
         ToolCategory::Messenger,
         {"get_messenger_chats", "get_chat_messages", "search_chat_messages", "send_message"}},
        {"assets",
         asset_tools,
         ToolCategory::IssueTracker,
         {"get_assets", "upload_asset", "download_asset", "delete_asset"}},
        {"structures",
         structure_tools,
         ToolCategory::JiraStructure,
         {"get_structures", "get_structure_forest", "add_structure_rows", "move_structure_rows",
          "remove_structure_row", "get_structure_values", "get_structure_views",
          "save_structure_view", "create_structure"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        // The vector returned by `build` is a temporary that the range-for keeps alive until the
        // loop ends, so the references to its tools stay valid in the body.
        for (const auto& tool : c.build()) {
            names.push_back(tool.name);
            EXPECT_EQ(tool.category, c.category) << tool.name;
            // A required name without a property of that name would ask callers for an argument
            // the schema does not describe. The check goes one way: a property missing from
            // `required` is simply optional.
            for (const auto& name : tool.input_schema.required)
                EXPECT_NE(tool.input_schema.find_property(name), nullptr)
                    << tool.name << " " << name;
        }
        // Comparing whole vectors after the loop catches a missing, extra, repeated or reordered
        // tool in a single failure that prints both lists.
        EXPECT_EQ(names, c.names) << c.group;
    }
}

// Properties, types, enums and bounds summed over the five groups (counted from the tables).
TEST(GroupsB, Totals) {
    // The counters run across all five groups, so a wrong total tells that something changed but
    // not in which tool; the other tests narrow that down.
    std::size_t properties = 0, enums = 0, required = 0, strings = 0, integers = 0, arrays = 0,
                booleans = 0;
    // The braced list works with `auto` because the five functions have the same signature, which
    // lets the compiler deduce one pointer type for them.
    for (auto build :
         {epic_tools, meeting_notes_tools, messenger_tools, asset_tools, structure_tools}) {
        for (const auto& tool : build()) {
            required += tool.input_schema.required.size();
            // Visits top-level properties only. The item schema of an array is not entered, so
            // `labels` on update_epic adds one to the arrays and nothing to the strings. A name
            // used by several tools, such as `chunk`, counts once for each of them.
            for (const auto& [name, property] : tool.input_schema.properties) {
                ++properties;
                // Counts properties that have an enum, not the values in it: `chat_type` with its
                // three values adds one.
                enums += property.enum_values ? 1 : 0;
                // The mark and the enum must come together or not at all. Only presence is
                // compared here; the exact texts below show the mark written as true.
                EXPECT_EQ(property.x_enriched.has_value(), property.enum_values.has_value())
                    << tool.name << " " << name;
                strings += property.type == "string" ? 1 : 0;
                integers += property.type == "integer" ? 1 : 0;
                arrays += property.type == "array" ? 1 : 0;
                booleans += property.type == "boolean" ? 1 : 0;
            }
        }
    }
    // `chunk` on create_epic and update_epic, whose answer is budgeted, and on the twelve tools of
    // these groups whose answers are paged lists.
    EXPECT_EQ(properties, 102u);
    // The four type counts add up to the property total, 51 + 41 + 9 + 1 = 102, so no property has
    // a fifth type. A new property must raise both the total and one of these four.
    EXPECT_EQ(strings, 51u);
    // Giving `chunk` to one more tool raises this count and the property total by one each.
    EXPECT_EQ(integers, 41u);
    EXPECT_EQ(arrays, 9u);
    EXPECT_EQ(booleans, 1u);
    // Two of the four are visible in the exact cases below: `chat_type` of get_messenger_chats and
    // `context_type` of upload_asset.
    EXPECT_EQ(enums, 4u);
    // The sum of the lengths of the `required` lists, so a name required by several tools, such as
    // `structureId`, is counted each time.
    EXPECT_EQ(required, 33u);
}

// Returns a reference into `tools`, not a copy. Callers keep the vector in a local variable;
// passing a temporary and holding on to the result would leave the reference dangling.
const BaseToolDefinition& find(const std::vector<BaseToolDefinition>& tools,
                               const std::string& name) {
    for (const auto& tool : tools)
        if (tool.name == name)
            return tool;
    // Records a failure without leaving the function, so the test goes on and a reference still
    // has to be returned.
    ADD_FAILURE() << "no tool " << name;
    // Static, so that the reference stays valid after the return. The caller then compares against
    // an empty definition and reports further mismatches.
    static const BaseToolDefinition none;
    return none;
}

// One tool whose wording is fixed to the letter. The name is searched for within the group, so the
// rows need not follow catalogue order.
struct SchemaCase {
    std::vector<BaseToolDefinition> (*build)();
    std::string name;
    std::string description;
    // Compared as text, which makes key order and number format part of the expectation. A
    // description that itself quotes JSON is escaped twice: `\\\"Story Points\\\"` here decodes to
    // `\"Story Points\"` in the description, which is in turn an escaped quote inside the
    // formula's JSON.
    std::string schema;
};

// The inputSchema as tools/list sends it, compact, with the property order of the tables.
TEST(GroupsB, ExactDefinitions) {
    // The `j` delimiter is needed because the schemas contain a closing parenthesis followed by a
    // quote, as in `(default: 0)","minimum"`, which would end an undelimited raw string. Adjacent
    // pieces are joined with nothing between them, so they may break in the middle of a sentence
    // or key, but a space lost at a break is a space lost from the expected text. Tools without
    // required arguments, such as get_epics, have no `required` key at all, and bounds appear with
    // a decimal point, as in 1.0.
    const std::vector<SchemaCase> cases = {
        {epic_tools, "get_epics", "Get epics (high-level tasks) from the issue tracker.",
         R"j({"properties":{"search":{"type":"string","description":"Search in epic title"},)j"
         R"j("limit":{"type":"integer","description":"Max results (default: 50)","minimum":1.0,)j"
         R"j("maximum":100.0},"offset":{"type":"integer","description":"Skip N results )j"
         R"j((default: 0)","minimum":0.0}},"type":"object"})j"},
        {epic_tools, "update_epic", "Update an existing epic.",
         R"j({"properties":{"epicKey":{"type":"string","description":"Epic key (e.g., 'CU-abc', )j"
         R"j('DEV-123')"},"title":{"type":"string","description":"New title"},"description":)j"
         R"j({"type":"string","description":"New description"},"state":{"type":"string",)j"
         R"j("description":"New epic state"},"goalId":{"type":"string","description":"Goal ID )j"
         R"j((G1-G9) to associate with the epic"},"priority":{"type":"string","description":)j"
         R"j("New priority (urgent/high/normal/low)"},"labels":{"type":"array","description":)j"
         R"j("Labels to set","items":{"type":"string","description":"label"}},"assignees":)j"
         R"j({"type":"array","description":"Assignees to set","items":{"type":"string",)j"
         R"j("description":"assignee"}},"chunk":{"type":"integer","description":"1-based chunk of a trimmed list, as the page index of an earlier answer names it","minimum":1.0}},"required":["epicKey"],"type":"object"})j"},
        {meeting_notes_tools, "get_meeting_transcript",
         "Get the full transcript for a meeting. Returns speaker-attributed sentences with "
         "timestamps.",
         R"j({"properties":{"meeting_id":{"type":"string","description":"Meeting ID from )j"
         R"j(get_meeting_notes"},)j"
         R"j("chunk":{"type":"integer","description":"1-based chunk of a trimmed list, as the page index of an earlier answer names it","minimum":1.0}},)j"
         R"j("required":["meeting_id"],"type":"object"})j"},
        {messenger_tools, "get_messenger_chats",
         "List available messenger chats, channels, groups, or direct messages.",
         R"j({"properties":{"search":{"type":"string","description":"Optional chat name )j"
         R"j(search"},"chat_type":{"type":"string","description":"Optional chat type filter",)j"
         R"j("enum":["direct","group","channel"],"x-enriched":true},"limit":{"type":"integer",)j"
         R"j("description":"Maximum number of chats to return","minimum":1.0,"maximum":1000.0},)j"
         R"j("cursor":{"type":"string","description":"Provider pagination cursor"},)j"
         R"j("include_inactive":{"type":"boolean","description":"Include archived or inactive )j"
         R"j(chats"},)j"
         R"j("chunk":{"type":"integer","description":"1-based chunk of a trimmed list, as the page index of an earlier answer names it","minimum":1.0}},)j"
         R"j("type":"object"})j"},
        {messenger_tools, "send_message", "Send a message to a chat or as a threaded reply.",
         R"j({"properties":{"chat_id":{"type":"string","description":"Messenger chat ID"},)j"
         R"j("text":{"type":"string","description":"Message body"},"thread_id":{"type":)j"
         R"j("string","description":"Thread identifier to post as a threaded reply"},)j"
         R"j("reply_to_id":{"type":"string","description":"Direct parent message ID when )j"
         R"j(supported"}},"required":["chat_id","text"],"type":"object"})j"},
        {asset_tools, "upload_asset",
         "Upload a file attachment to an issue. Returns the download URL.",
         R"j({"properties":{"context_type":{"type":"string","description":"Context type )j"
         R"j((currently only 'issue' is supported for uploads)","enum":["issue"],)j"
         R"j("x-enriched":true},"key":{"type":"string","description":"Issue key (e.g. )j"
         R"j('DEV-123')"},"filename":{"type":"string","description":"Original filename (e.g. )j"
         R"j('screenshot.png')"},"fileData":{"type":"string","description":"Base64-encoded )j"
         R"j(file content"}},"required":["context_type","key","filename","fileData"],)j"
         R"j("type":"object"})j"},
        {asset_tools, "delete_asset",
         "Delete a file attachment from an issue. Not all providers support this — check "
         "asset_capabilities first.",
         R"j({"properties":{"key":{"type":"string","description":"Issue key (e.g. )j"
         R"j('PROJ-123')"},"asset_id":{"type":"string","description":"Asset identifier to )j"
         R"j(delete"}},"required":["key","asset_id"],"type":"object"})j"},
        {structure_tools, "get_structures",
         "List all available Jira Structures. Returns structure ID, name, and description. "
         "Requires Jira with Structure plugin.",
         R"j({"properties":{"chunk":{"type":"integer","description":"1-based chunk of a trimmed list, as the page index of an earlier answer names it","minimum":1.0}},"type":"object"})j"},
        {structure_tools, "add_structure_rows",
         "Add items (Jira issues or folders) to a Structure. Specify position with under (parent "
         "row) and/or after (sibling row). Use forestVersion for optimistic concurrency.",
         R"j({"properties":{"structureId":{"type":"integer","description":"Structure ID"},)j"
         R"j("items":{"type":"array","description":"Items to add","items":{"type":"string",)j"
         R"j("description":"Item: Jira issue key (e.g. 'PROJ-123') or JSON )j"
         R"j({\"itemId\":\"PROJ-123\",\"itemType\":\"issue\"}"}},"under":{"type":"integer",)j"
         R"j("description":"Parent row ID — items become children of this row"},"after":)j"
         R"j({"type":"integer","description":"Sibling row ID — items placed after this row"},)j"
         R"j("forestVersion":{"type":"integer","description":"Forest version for optimistic )j"
         R"j(locking (from get_structure_forest)"}},"required":["structureId","items"],)j"
         R"j("type":"object"})j"},
        {structure_tools, "get_structure_values",
         "Read column values (including Expr formulas like SUM, PROGRESS, COUNT) for specific "
         "rows in a Jira Structure. Values are computed server-side.",
         R"j({"properties":{"structureId":{"type":"integer","description":"Structure ID"},)j"
         R"j("rows":{"type":"array","description":"Row IDs to read values for","items":)j"
         R"j({"type":"integer","description":"Row ID"}},"columns":{"type":"array",)j"
         R"j("description":"Columns to read","items":{"type":"string","description":"Column )j"
         R"j(spec: field name (e.g. 'summary'), or JSON {\"field\":\"status\"} or )j"
         R"j({\"formula\":\"SUM(\\\"Story Points\\\")\"}"}},)j"
         R"j("chunk":{"type":"integer","description":"1-based chunk of a trimmed list, as the page index of an earlier answer names it","minimum":1.0}},)j"
         R"j("required":["structureId","rows","columns"],"type":"object"})j"},
        {structure_tools, "save_structure_view",
         "Create or update a Jira Structure view. Views define column layout (fields and "
         "formulas), grouping, sorting, and filters. Omit id to create new.",
         R"j({"properties":{"id":{"type":"integer","description":"View ID to update (omit to )j"
         R"j(create new)"},"structureId":{"type":"integer","description":"Structure ID this )j"
         R"j(view belongs to"},"name":{"type":"string","description":"View name"},"columns":)j"
         R"j({"type":"array","description":"Column definitions","items":{"type":"string",)j"
         R"j("description":"Column spec: JSON {\"field\":\"summary\"} or )j"
         R"j({\"formula\":\"SUM(\\\"Story Points\\\")\",\"width\":100}"}},"groupBy":)j"
         R"j({"type":"string","description":"Field name to group by"},"sortBy":{"type":)j"
         R"j("string","description":"Field name to sort by"},"filter":{"type":"string",)j"
         R"j("description":"JQL filter expression"}},"required":["structureId","name"],)j"
         R"j("type":"object"})j"},
        {structure_tools, "get_structure_forest",
         "Get the hierarchy tree of a Jira Structure. Returns nested tree with rowId, itemId "
         "(Jira issue key), itemType, and children. Supports pagination for large structures.",
         R"j({"properties":{"structureId":{"type":"integer","description":"Structure ID. Use )j"
         R"j(get_structures to find it."},"offset":{"type":"integer","description":"Offset for )j"
         R"j(pagination (default: 0)","minimum":0.0},"limit":{"type":"integer","description":)j"
         R"j("Max rows to return (default: 200)","minimum":1.0,"maximum":10000.0},)j"
         R"j("chunk":{"type":"integer","description":"1-based chunk of a trimmed list, as the page index of an earlier answer names it","minimum":1.0}},)j"
         R"j("required":["structureId"],"type":"object"})j"},
    };
    for (const auto& c : cases) {
        // Held in a local so that the reference from `find` on the next line has something to
        // refer to.
        const auto tools = c.build();
        const BaseToolDefinition& tool = find(tools, c.name);
        EXPECT_EQ(tool.description, c.description) << c.name;
        // Goes through `listed_input_schema`, the form that ends with `"type":"object"`, rather
        // than the bare schema conversion, which leaves that key out.
        EXPECT_EQ(json::write(listed_input_schema(tool.input_schema)), c.schema) << c.name;
    }
}

// Only get_meeting_notes carries the example date in its from_date description.
TEST(GroupsB, FromDateDescriptionsDiffer) {
    // Both lookups below return pointers into this vector, so it is kept for the whole test.
    const auto tools = meeting_notes_tools();
    EXPECT_EQ(
        *find(tools, "get_meeting_notes").input_schema.find_property("from_date")->description,
        "Filter from date (ISO 8601, e.g., '2025-01-01T00:00:00Z')");
    // The same property name has a different wording on this tool, so sharing one `from_date`
    // definition between the two tools would break one of the expectations.
    EXPECT_EQ(
        *find(tools, "search_meeting_notes").input_schema.find_property("from_date")->description,
        "Filter from date (ISO 8601)");
}

} // namespace
} // namespace groups_b_test
} // namespace tavrel::catalog
