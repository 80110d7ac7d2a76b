// The assembled catalogue: order, categories, names, totals, hand-checked definitions of the issue
// and merge-request tools, and one golden JSON snapshot of each tool as the tools list offers it.
//
// tests/fixtures/catalog/tools/<name>.json is the tool's entry of the tools list with every
// category offered; after a deliberate change, or for a new tool, write them and review the diff:
//     TAVREL_UPDATE_GOLDEN=1 build/tests/catalog/tavrel_catalog_tests --gtest_filter='Golden*'
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.hpp"
#include "catalog/context_tools.hpp"
#include "catalog/schema_json.hpp"
#include "codec/json.hpp"
#include "support/golden.hpp"
#include "tool_groups.hpp"

namespace tavrel::catalog {
namespace catalog_test {
namespace {

using namespace tool_groups;

namespace json = codec::json;

// Searches from the front, so if a name stood twice the first row would win. The pointer leads
// into the vector the caller passed and lasts only as long as that vector, which is why the tests
// hold the definitions in a local `tools` while they use the result.
const BaseToolDefinition* find_tool(const std::vector<BaseToolDefinition>& tools,
                                    std::string_view name) {
    for (const auto& t : tools) {
        if (t.name == name)
            return &t;
    }
    // Null stands for a name with no row. The tests stop on it with ASSERT_NE before they read the
    // tool, so a missing row ends as a named failure and not as a crash.
    return nullptr;
}

// The tools list as tools/list answers it when every category is offered.
json::Value tools_list_json() {
    // An array and not an object keyed by name, because the order of the tools is part of what is
    // tested: ToolsListKeepsTheKnownOrder reads it back from here.
    json::Array tools;
    auto add = [&](const std::string& name, const std::string& description,
                   const ToolInputSchema& schema) {
        // One entry as an agent sees it. The golden test writes this same object out for each
        // tool, so a key added or renamed here changes every snapshot. The category is not part of
        // the entry.
        tools.emplace_back(json::Object{{"name", name},
                                        {"description", description},
                                        {"inputSchema", listed_input_schema(schema)}});
    };
    // The rows go first and the tools the server answers itself after them; swapping the two loops
    // would put `list_contexts` ahead of `get_issues` and break the known order.
    for (const auto& t : base_tool_definitions())
        add(t.name, t.description, t.input_schema);
    for (const auto& t : always_on_tool_definitions())
        add(t.name, t.description, t.input_schema);
    return json::Object{{"tools", std::move(tools)}};
}

// --- order and categories ----------------------------------------------------------------------

TEST(Catalog, EveryRowInCatalogueOrder) {
    const auto tools = base_tool_definitions();
    // ASSERT and not EXPECT: the loop below indexes `k_catalog_order` by positions of `tools`, so
    // with more rows than names it would read past the end of the order.
    ASSERT_EQ(tools.size(), k_catalog_order.size());
    for (std::size_t i = 0; i < tools.size(); ++i) {
        // The message counts from 1, so a mismatch at index 0 is reported as position 1, the same
        // way of counting as the ranges in CategoriesByPosition.
        EXPECT_EQ(tools[i].name, k_catalog_order[i]) << "position " << i + 1;
    }
}

// The order tools/list has offered the tools in, which agents have long seen: the rows, then the
// tools the server answers itself. A new tool takes its place after its kin and leaves these in
// their order.
const std::vector<std::string> k_known_order = {
    "get_issues",
    "get_issue",
    "get_issue_comments",
    "get_issue_relations",
    "create_issue",
    "update_issue",
    "add_issue_comment",
    "get_merge_requests",
    "get_merge_request",
    "get_merge_request_discussions",
    "get_merge_request_diffs",
    "create_merge_request",
    "create_merge_request_comment",
    "get_pipeline",
    "get_job_logs",
    "get_available_statuses",
    "get_users",
    "link_issues",
    "unlink_issues",
    "get_epics",
    "create_epic",
    "update_epic",
    "get_meeting_notes",
    "get_meeting_transcript",
    "search_meeting_notes",
    "update_merge_request",
    "get_assets",
    "upload_asset",
    "download_asset",
    "get_messenger_chats",
    "get_chat_messages",
    "search_chat_messages",
    "send_message",
    "delete_asset",
    "get_structures",
    "get_structure_forest",
    "add_structure_rows",
    "move_structure_rows",
    "remove_structure_row",
    "get_structure_values",
    "get_structure_views",
    "save_structure_view",
    "create_structure",
    "list_contexts",
    "use_context",
    "get_current_context",
    "compact_pipeline_cache",
};

// Drops the names that are not in the known order and compares what is left, in sequence. A list
// of `get_issues`, a new tool, `get_issue` is reduced to the two known names and passes wherever
// the new tool stands, while a known tool that is removed, renamed, moved past another or listed
// twice makes the sequences differ.
TEST(Catalog, ToolsListKeepsTheKnownOrder) {
    const std::set<std::string> known(k_known_order.begin(), k_known_order.end());
    // Held in a local because the loop below walks an array inside it. `find` hands back a pointer
    // into this value, so it has to stay alive until the loop has ended.
    const json::Value list = tools_list_json();
    std::vector<std::string> listed_known;
    for (const auto& tool : list.find("tools")->as_array()) {
        const std::string& name = tool.find("name")->as_string();
        if (known.contains(name))
            listed_known.push_back(name);
    }
    EXPECT_EQ(listed_known, k_known_order);
}

// Positions in the known order.
TEST(Catalog, CategoriesByPosition) {
    // Both ends are inclusive and count from 1, and the ranges join without gaps from 1 to 43.
    // Positions 44 to 47, `list_contexts` to `compact_pipeline_cache`, are left out because those
    // tools are not rows and have no category. A name put into the middle of the known order
    // shifts every range behind it.
    const struct {
        std::size_t first, last;
        ToolCategory category;
    } ranges[] = {
        {1, 7, ToolCategory::IssueTracker},   {8, 15, ToolCategory::GitRepository},
        {16, 19, ToolCategory::IssueTracker}, {20, 22, ToolCategory::Epics},
        {23, 25, ToolCategory::MeetingNotes}, {26, 26, ToolCategory::GitRepository},
        {27, 29, ToolCategory::IssueTracker}, {30, 33, ToolCategory::Messenger},
        {34, 34, ToolCategory::IssueTracker}, {35, 43, ToolCategory::JiraStructure},
    };
    const auto tools = base_tool_definitions();
    for (const auto& r : ranges) {
        for (std::size_t p = r.first; p <= r.last; ++p) {
            // The position counts from 1 and the vector from 0: position 26 reads index 25,
            // `update_merge_request`, the one repository tool that stands apart from the range 8
            // to 15. The lookup goes by name, so new rows between the known ones do not disturb
            // it.
            const BaseToolDefinition* tool = find_tool(tools, k_known_order[p - 1]);
            ASSERT_NE(tool, nullptr) << k_known_order[p - 1];
            EXPECT_EQ(tool->category, r.category) << tool->name;
        }
    }
}

// Compares the tools as their groups define them with the order they are assembled in. A tool
// added to a group but not to `k_catalog_order` makes the sizes differ, and a name in the order
// that no group defines has a count of 0. A new group has to be added to this list as well, or its
// tools are missing from the count.
TEST(Catalog, EveryGroupToolHasOnePlaceInTheOrder) {
    const std::vector<std::vector<BaseToolDefinition>> groups = {
        issue_tools(),     merge_request_tools(), epic_tools(),      meeting_notes_tools(),
        messenger_tools(), asset_tools(),         structure_tools(),
    };
    // A multiset, because a set would hide a tool that two groups define: here such a name is
    // counted twice and fails the check for exactly one.
    std::multiset<std::string> names;
    for (const auto& g : groups) {
        for (const auto& t : g)
            names.insert(t.name);
    }
    EXPECT_EQ(names.size(), k_catalog_order.size());
    for (std::string_view name : k_catalog_order) {
        // The multiset is keyed by std::string and its plain comparison takes no string_view,
        // hence the explicit conversion.
        EXPECT_EQ(names.count(std::string(name)), 1u) << name;
    }
}

// Covers each category that has rows, then the names that must have none: tools the server answers
// itself, a name with a `gh__` prefix, and a name in capitals. The lookup therefore neither strips
// prefixes nor folds case, and it answers an unknown name with an empty optional.
TEST(Catalog, CategoryLookup) {
    const std::pair<const char*, std::optional<ToolCategory>> cases[] = {
        {"get_issues", ToolCategory::IssueTracker},
        {"update_merge_request", ToolCategory::GitRepository},
        {"get_job_logs", ToolCategory::GitRepository},
        {"get_epics", ToolCategory::Epics},
        {"search_meeting_notes", ToolCategory::MeetingNotes},
        {"send_message", ToolCategory::Messenger},
        {"delete_asset", ToolCategory::IssueTracker},
        {"create_structure", ToolCategory::JiraStructure},
        {"list_contexts", std::nullopt},
        {"compact_pipeline_cache", std::nullopt},
        {"gh__get_issues", std::nullopt},
        {"GET_ISSUES", std::nullopt},
    };
    for (const auto& [name, category] : cases)
        EXPECT_EQ(tool_category(name), category) << name;
    // `Releases` is a value of the enumeration that no row uses. The first tool given that
    // category fails here, and this line then has to change along with the lookup cases above.
    for (const auto& t : base_tool_definitions())
        EXPECT_NE(t.category, ToolCategory::Releases);
}

// --- names -------------------------------------------------------------------------------------

TEST(Catalog, NamesAreUniqueAndAllKnown) {
    const auto tools = base_tool_definitions();
    // One set serves both loops, so a name is also caught when a row and a tool the server answers
    // itself share it, not only when it is repeated within one list.
    std::set<std::string> names;
    for (const auto& t : tools) {
        EXPECT_TRUE(names.insert(t.name).second) << "twice: " << t.name;
        EXPECT_TRUE(is_builtin_tool_name(t.name)) << t.name;
    }
    for (const auto& t : always_on_tool_definitions()) {
        EXPECT_TRUE(names.insert(t.name).second) << "twice: " << t.name;
        EXPECT_TRUE(is_builtin_tool_name(t.name)) << t.name;
    }
    // The known names are exactly the listed tools, each once.
    EXPECT_EQ(names,
              std::set<std::string>(k_builtin_tool_names.begin(), k_builtin_tool_names.end()));
    // Building a set from the table of names folds repeated entries together, so the comparison
    // above cannot see them. A table of a, b, b equals the set of a and b, but its size is 3
    // against 2 and fails here.
    EXPECT_EQ(k_builtin_tool_names.size(), names.size());
}

// The name must match as a whole, byte for byte. Each refused case is a near miss: other capitals,
// a space before or after, the empty text, a prefix, and `get_issue_comment`, which is
// `get_issue_comments` without its last letter and would pass a comparison by prefix.
TEST(BuiltinToolNames, MembershipIsExact) {
    const std::pair<const char*, bool> cases[] = {
        {"get_issues", true},  {"compact_pipeline_cache", true}, {"use_context", true},
        {"Get_Issues", false}, {" get_issues", false},           {"get_issues ", false},
        {"", false},           {"gh__get_issues", false},        {"get_issue_comment", false},
    };
    for (const auto& [name, known] : cases) {
        // The quotes in the message make a leading or trailing space, or an empty name, visible in
        // the failure.
        EXPECT_EQ(is_builtin_tool_name(name), known) << '"' << name << '"';
    }
}

// The answer holds the unknown names of the first list and then those of the second, each list in
// its own order and with repeats kept.
TEST(Catalog, UnknownConfiguredNamesInListOrder) {
    EXPECT_EQ(unknown_builtin_tool_names({"get_issues", "nope", "nope"}, {}),
              (std::vector<std::string>{"nope", "nope"}));
    // Traced: `x` is unknown and comes first; of the second list `Get_issues` is unknown because
    // of its capital, `use_context` is known and dropped, and `y` is unknown. What remains is `x`,
    // `Get_issues`, `y`.
    EXPECT_EQ(unknown_builtin_tool_names({"x"}, {"Get_issues", "use_context", "y"}),
              (std::vector<std::string>{"x", "Get_issues", "y"}));
    // A tool the server answers itself counts as known although it is no row of the catalogue, and
    // an empty list adds nothing.
    EXPECT_TRUE(unknown_builtin_tool_names({}, {"compact_pipeline_cache"}).empty());
}

// --- schemas -----------------------------------------------------------------------------------

// What an agent's client checks of each row's inputSchema before it offers the tool: JSON text that
// reads back as written, an object schema whose properties are named once and typed, and whose
// required names are among them.
TEST(Catalog, EveryRowsSchemaIsAnObjectSchemaThatReadsBack) {
    // The types the catalogue uses at the top level of a property. A property of another type,
    // such as a nested object, fails until its type is added here.
    const std::set<std::string> types = {"string", "integer", "boolean", "array"};
    for (const auto& t : base_tool_definitions()) {
        // The schema goes through text on purpose: it is written, parsed and written again, and
        // the two texts must be equal. The checks below then read the parsed copy, so they see
        // what a client would see and not the definition's own structures.
        const json::Value listed = listed_input_schema(t.input_schema);
        const std::string text = json::write(listed);
        auto reread = json::parse(text);
        // Stops the test when the text does not parse, since the next lines read through `reread`.
        // The same holds for the other ASSERTs in this loop: the first one to fail also ends the
        // checks of the tools that follow.
        ASSERT_TRUE(reread) << t.name;
        EXPECT_EQ(json::write(*reread), text) << t.name;

        // A reference into `reread`, which lives until the end of this pass of the loop;
        // `properties` below points into the same value.
        const json::Object& schema = reread->as_object();
        ASSERT_NE(schema.find("type"), nullptr) << t.name;
        EXPECT_EQ(schema.find("type")->as_string(), "object") << t.name;
        ASSERT_NE(schema.find("properties"), nullptr) << t.name;
        const json::Object& properties = schema.find("properties")->as_object();
        // Compared with the definition and not with a fixed number, so that a property lost or
        // merged between the definition and the parsed text shows up.
        EXPECT_EQ(properties.size(), t.input_schema.properties.size()) << t.name;
        std::set<std::string> names;
        for (const auto& [name, property] : properties) {
            // A client's JSON reader keeps one of two equal keys; the other would be lost.
            EXPECT_TRUE(names.insert(name).second) << t.name << "." << name << " twice";
            const json::Object& p = property.as_object();
            ASSERT_NE(p.find("type"), nullptr) << t.name << "." << name;
            const std::string type = p.find("type")->as_string();
            EXPECT_TRUE(types.contains(type)) << t.name << "." << name << ": " << type;
            // Holds in both directions: an array has to say what its items are, and no other type
            // may carry `items`.
            EXPECT_EQ(p.find("items") != nullptr, type == "array") << t.name << "." << name;
            // An enumeration is optional, but where there is one it lists strings and has at least
            // one value; an empty list would leave an argument that no value satisfies.
            if (p.find("enum") != nullptr) {
                EXPECT_EQ(type, "string") << t.name << "." << name;
                EXPECT_FALSE(p.find("enum")->as_array().empty()) << t.name << "." << name;
            }
            // Either bound alone is enough to require an integer: `offset` of `get_issues` has
            // only a minimum, while `limit` has both.
            if (p.find("minimum") != nullptr || p.find("maximum") != nullptr) {
                EXPECT_EQ(type, "integer") << t.name << "." << name;
            }
        }
        // The key may be absent: `get_available_statuses` requires nothing, and its schema is
        // written without `required`. Where the key is present, each name in it has to be found
        // among the properties.
        if (const json::Value* required = schema.find("required")) {
            for (const auto& name : required->as_array())
                EXPECT_NE(properties.find(name.as_string()), nullptr) << t.name;
        }
    }
}

// The same rule on the definitions themselves, before any JSON is made of them, and with a check
// for repeats: a name that stands twice among a tool's required names or among its properties
// fails here. Both sets start empty for each tool, since different tools may share argument names.
TEST(Catalog, EveryRequiredNameIsAProperty) {
    for (const auto& t : base_tool_definitions()) {
        std::set<std::string> seen;
        for (const auto& r : t.input_schema.required) {
            EXPECT_NE(t.input_schema.find_property(r), nullptr) << t.name << ": " << r;
            EXPECT_TRUE(seen.insert(r).second) << t.name << ": " << r << " twice";
        }
        std::set<std::string> props;
        for (const auto& [name, _] : t.input_schema.properties) {
            EXPECT_TRUE(props.insert(name).second) << t.name << ": " << name << " twice";
        }
    }
}

// What holds of every property; the schemas themselves are each tool's snapshot.
TEST(Catalog, EveryPropertysMarks) {
    for (const auto& t : base_tool_definitions()) {
        for (const auto& [name, p] : t.input_schema.properties) {
            // A listed set of values is what the enrichment marks, and only that.
            EXPECT_EQ(p.x_enriched.has_value(), p.enum_values.has_value()) << t.name << "." << name;
            // Only arrays have an item schema. It may carry neither the enrichment mark nor items
            // of its own, so lists go one level deep and a list of lists fails here.
            if (p.items) {
                EXPECT_FALSE(p.items->x_enriched) << t.name << "." << name;
                EXPECT_FALSE(p.items->items) << t.name << "." << name;
            }
            // No property states a default as a schema value. Where there is one, the description
            // says it in words, as `limit` of `get_issues` does with "(default: 20)".
            EXPECT_FALSE(p.default_value) << t.name << "." << name;
        }
    }
}

// Every tool whose answer is a list the budget pages (issues, comments, merge requests and their
// discussions and diffs, one or many; statuses, users, meeting notes and transcripts, chats and
// messages, attachments and a downloaded file's data, structures, forests, values and views) can
// end with the notice that names `chunk`.
TEST(Catalog, ChunkOnEveryBudgetedAnswerAndAlwaysLast) {
    // Compared as a whole set at the end, so it fails both ways: when a tool gains `chunk` without
    // being listed here, and when a listed tool loses it. `get_job_logs` is not in it; that tool
    // has `offset` and `limit` of its own.
    const std::set<std::string> expected = {"get_issues",
                                            "get_issue",
                                            "get_issue_comments",
                                            "create_issue",
                                            "update_issue",
                                            "create_epic",
                                            "update_epic",
                                            "get_merge_requests",
                                            "get_merge_request",
                                            "create_merge_request",
                                            "update_merge_request",
                                            "get_merge_request_discussions",
                                            "get_merge_request_diffs",
                                            "get_available_statuses",
                                            "get_users",
                                            "get_meeting_notes",
                                            "get_meeting_transcript",
                                            "search_meeting_notes",
                                            "get_assets",
                                            "download_asset",
                                            "get_messenger_chats",
                                            "get_chat_messages",
                                            "search_chat_messages",
                                            "get_structures",
                                            "get_structure_forest",
                                            "get_structure_values",
                                            "get_structure_views"};
    std::set<std::string> with_chunk;
    for (const auto& t : base_tool_definitions()) {
        // Null means the tool takes no `chunk`. Such a tool is passed over here and would only be
        // missed by the comparison after the loop.
        const PropertySchema* chunk = t.input_schema.find_property("chunk");
        if (chunk == nullptr)
            continue;
        with_chunk.insert(t.name);
        // Reading the last property is sound here because a property was just found, so the list
        // is not empty. A new argument of such a tool has to be placed before `chunk`, not
        // appended after it.
        EXPECT_EQ(t.input_schema.properties.back().first, "chunk") << t.name;
        EXPECT_FALSE(t.input_schema.is_required("chunk")) << t.name;
        EXPECT_EQ(chunk->type, "integer");
        // The bound is optional, and an empty optional is not equal to 1.0, so a missing minimum
        // fails as well as a wrong one. Chunks count from 1, so 0 is outside the schema.
        EXPECT_EQ(chunk->minimum, 1.0);
        EXPECT_FALSE(chunk->maximum);
    }
    EXPECT_EQ(with_chunk, expected);
}

// Whole schemas written out from the definitions' tables.
TEST(Catalog, HandCheckedSchemas) {
    // The comparison is of exact text, so key order counts: `properties`, `required`, `type`, with
    // the properties in the order of their definition, and bounds written as `1.0`. The raw
    // strings end at `)~"` because the texts contain `)"` themselves, as in `(default: true)"`,
    // which would close a plain raw string early. The dash in `get_issue` is spelled as UTF-8
    // bytes, and a raw string does not read escapes, so those pieces are ordinary literals.
    const std::pair<const char*, const char*> cases[] = {
        {"get_issue",
         R"~({"properties":{"key":{"type":"string","description":"Issue key (e.g., 'gh#123', 'gitlab#456', 'CU-abc', 'DEV-42', 'jira#PROJ-123')"},)~"
         R"~("includeComments":{"type":"boolean","description":"Include issue comments (default: true)"},)~"
         "\"includeRelations\":{\"type\":\"boolean\",\"description\":\"Include issue relations "
         "\xE2\x80\x94 parent, subtasks, dependencies (default: true)\"},"
         R"~("chunk":{"type":"integer","description":"1-based chunk of a trimmed list, as the page index of an earlier answer names it","minimum":1.0}},)~"
         R"~("required":["key"],"type":"object"})~"},
        {"get_available_statuses",
         R"~({"properties":{"chunk":{"type":"integer","description":"1-based chunk of a trimmed list, as the page index of an earlier answer names it","minimum":1.0}},"type":"object"})~"},
        {"get_users",
         R"~({"properties":{"userId":{"type":"string","description":"Get specific user by ID"},)~"
         R"~("projectKey":{"type":"string","description":"Get assignable users for project"},)~"
         R"~("search":{"type":"string","description":"Search by name or email"},)~"
         R"~("maxResults":{"type":"integer","description":"Max results (default: 50)","minimum":1.0,"maximum":1000.0},)~"
         R"~("chunk":{"type":"integer","description":"1-based chunk of a trimmed list, as the page index of an earlier answer names it","minimum":1.0}},)~"
         R"~("type":"object"})~"},
        {"add_issue_comment",
         R"~({"properties":{"key":{"type":"string","description":"Issue key"},)~"
         R"~("body":{"type":"string","description":"Comment text"},)~"
         R"~("attachments":{"type":"array","description":"File attachments (ClickUp only, max 10MB per file). Each: {fileData: base64, filename: string}",)~"
         R"~("items":{"type":"string","description":"Attachment object with fileData (base64) and filename"}}},)~"
         R"~("required":["key","body"],"type":"object"})~"},
        {"unlink_issues",
         R"~({"properties":{"sourceIssueKey":{"type":"string","description":"Source issue key"},)~"
         R"~("targetIssueKey":{"type":"string","description":"Target issue key"},)~"
         R"~("linkType":{"type":"string","description":"Link type to remove (e.g., blocks, relates_to, subtask)"}},)~"
         R"~("required":["sourceIssueKey","targetIssueKey","linkType"],"type":"object"})~"},
        {"get_merge_request_diffs",
         R"~({"properties":{"key":{"type":"string","description":"MR/PR key"},)~"
         R"~("chunk":{"type":"integer","description":"1-based chunk of a trimmed list, as the page index of an earlier answer names it","minimum":1.0}},)~"
         R"~("required":["key"],"type":"object"})~"},
        {"get_job_logs",
         R"~({"properties":{"jobId":{"type":"string","description":"Job ID from get_pipeline"},)~"
         R"~("pattern":{"type":"string","description":"Regex/keyword search pattern"},)~"
         R"~("context":{"type":"integer","description":"Context lines around match (default: 5)"},)~"
         R"~("maxMatches":{"type":"integer","description":"Max search results (default: 20)"},)~"
         R"~("offset":{"type":"integer","description":"Start line for paginated mode"},)~"
         R"~("limit":{"type":"integer","description":"Lines to return (default: 200, max: 1000)","minimum":1.0,"maximum":1000.0},)~"
         R"~("full":{"type":"boolean","description":"Return entire log"}},)~"
         R"~("required":["jobId"],"type":"object"})~"},
        {"update_merge_request",
         R"~({"properties":{"key":{"type":"string","description":"MR key (e.g. 'mr#1', 'pr#42')"},)~"
         R"~("title":{"type":"string","description":"New title"},)~"
         R"~("description":{"type":"string","description":"New description / body (supports markdown)"},)~"
         R"~("state":{"type":"string","description":"Change MR state (`closed`, and `open` or `opened` for reopen, are taken too)","enum":["close","reopen"],"x-enriched":true},)~"
         R"~("labels":{"type":"array","description":"New labels (replaces existing)","items":{"type":"string","description":"label"}},)~"
         R"~("chunk":{"type":"integer","description":"1-based chunk of a trimmed list, as the page index of an earlier answer names it","minimum":1.0}},)~"
         R"~("required":["key"],"type":"object"})~"},
    };
    // Kept for the whole loop, since `t` points into it.
    const auto tools = base_tool_definitions();
    for (const auto& [name, expected] : cases) {
        const BaseToolDefinition* t = find_tool(tools, name);
        ASSERT_NE(t, nullptr) << name;
        // Goes through `listed_input_schema`, the same call that builds the tools list, so these
        // texts and the golden snapshots check one and the same output.
        EXPECT_EQ(json::write(listed_input_schema(t->input_schema)), expected) << name;
    }
}

TEST(Catalog, HandCheckedDescriptionsAndParts) {
    // One copy of the definitions serves all three tables below. Descriptions are compared whole,
    // single properties as JSON text, and required names as a list.
    const auto tools = base_tool_definitions();
    const struct {
        const char* tool;
        const char* description;
    } descriptions[] = {
        {"get_issues", "Get issues from configured provider. Returns a list with filters."},
        {"get_merge_requests", "Get merge requests / pull requests from configured provider."},
        {"get_job_logs",
         "Get CI/CD job logs. Modes: smart (auto errors), search (pattern), paginated, full."},
        {"update_merge_request",
         "Update a merge request / pull request (title, description, state, labels, draft)."},
        {"link_issues", "Link two issues together (blocks, relates_to, etc.)."},
    };
    for (const auto& d : descriptions) {
        const BaseToolDefinition* t = find_tool(tools, d.tool);
        // Guards the read of the description on the next line and names the tool, since a null
        // pointer alone would not tell which row of the table failed.
        ASSERT_NE(t, nullptr) << d.tool;
        EXPECT_EQ(t->description, d.description);
    }

    // Same names, different schemas from tool to tool.
    const struct {
        // The first two fields pick one property of one tool, and `json` is the full text expected
        // for it. The tool is needed because a property name alone is not enough: `state` lists
        // `open`, `closed`, `all` for `get_issues`, only `open` and `closed` for `update_issue`,
        // and adds `merged` for `get_merge_requests`.
        const char* tool;
        const char* property;
        const char* json;
    } parts[] = {
        {"get_issues", "state",
         R"~({"type":"string","description":"Filter by issue state (default: open)","enum":["open","closed","all"],"x-enriched":true})~"},
        {"update_issue", "state",
         R"~({"type":"string","description":"New state (an empty text leaves it unchanged)","enum":["open","closed"],"x-enriched":true})~"},
        {"get_merge_requests", "state",
         R"~({"type":"string","description":"Filter by state (default: open; `opened` is taken for open)","enum":["open","closed","merged","all"],"x-enriched":true})~"},
        {"get_issues", "limit",
         R"~({"type":"integer","description":"Maximum number of results (default: 20)","minimum":1.0,"maximum":100.0})~"},
        {"get_issues", "offset",
         R"~({"type":"integer","description":"Number of results to skip (default: 0)","minimum":0.0})~"},
        {"get_merge_request_discussions", "offset",
         R"~({"type":"integer","description":"Skip N discussions (default: 0)","minimum":0.0})~"},
        {"create_merge_request_comment", "line",
         R"~({"type":"integer","description":"Line number for inline comment"})~"},
        {"create_merge_request_comment", "line_type",
         R"~({"type":"string","description":"Line type (default: new)","enum":["old","new"],"x-enriched":true})~"},
        {"get_issues", "projectKey",
         R"~({"type":"string","description":"Project key to filter issues (e.g., \"PROJ\"). Overrides default project. Removed by providers that don't support it."})~"},
        {"create_issue", "issueType",
         R"~({"type":"string","description":"Issue type (e.g., \"Task\", \"Bug\", \"Story\"). Default: \"Task\". Removed by providers that don't support it."})~"},
        {"create_issue", "projectId",
         "{\"type\":\"string\",\"description\":\"Jira project key (not numeric ID) for issue "
         "creation (e.g., \\\"PROJ\\\"). Optional \xE2\x80\x94 overrides the default project.\"}"},
        {"update_issue", "components",
         R"~({"type":"array","description":"Replace components with these Jira component names. Omit the field to leave existing components untouched; pass an empty array to clear.","items":{"type":"string","description":"component name"}})~"},
    };
    for (const auto& p : parts) {
        const BaseToolDefinition* t = find_tool(tools, p.tool);
        ASSERT_NE(t, nullptr) << p.tool;
        const PropertySchema* property = t->input_schema.find_property(p.property);
        // A second stop besides the one for the tool, so that a renamed property is reported as
        // tool and property before the pointer is read.
        ASSERT_NE(property, nullptr) << p.tool << "." << p.property;
        // Writes the one property without the schema around it, so whether it is required does not
        // show in this text; the table below covers that for some of the tools.
        EXPECT_EQ(json::write(json::Value(property_schema_to_json(*property))), p.json)
            << p.tool << "." << p.property;
    }

    // An empty list is a statement too: `get_issues`, `get_pipeline` and `get_merge_requests` can
    // be called with no arguments at all, and a required name added to one of them fails here.
    const struct {
        const char* tool;
        std::vector<std::string> required;
    } required[] = {
        {"get_issues", {}},
        {"create_issue", {"title"}},
        {"link_issues", {"sourceIssueKey", "targetIssueKey", "linkType"}},
        {"create_merge_request", {"title", "source_branch", "target_branch"}},
        {"create_merge_request_comment", {"key", "body"}},
        {"get_pipeline", {}},
        {"get_merge_requests", {}},
    };
    for (const auto& r : required) {
        const BaseToolDefinition* t = find_tool(tools, r.tool);
        ASSERT_NE(t, nullptr) << r.tool;
        // Compares vectors, so the order of the names counts: `create_merge_request` has to give
        // `title`, `source_branch`, `target_branch` in just that sequence.
        EXPECT_EQ(t->input_schema.required, r.required) << r.tool;
    }
}

// Builds the list twice from the start and compares the texts, so a difference in order counts as
// well as one in content. It would catch a builder that changes shared state, for instance one
// that appends its rows again on a second call.
TEST(Catalog, TwoCallsGiveEqualLists) {
    EXPECT_EQ(json::write(tools_list_json()), json::write(tools_list_json()));
}

// --- golden ------------------------------------------------------------------------------------

const char* const k_regenerate =
    "TAVREL_UPDATE_GOLDEN=1 build/tests/catalog/tavrel_catalog_tests --gtest_filter='Golden*' "
    "(your own build folder in place of build), then review the diff";

// Each listed tool against its own snapshot, so that a new tool's diff is a new file; a snapshot
// of a tool no longer listed is stale, and the update removes it.
TEST(Golden, OneSnapshotPerTool) {
    namespace fs = std::filesystem;
    // The path is kept in two forms: `relative` is what `expect_golden` is given, and `folder` is
    // the same place under the fixtures folder, for the checks this test makes on the files
    // itself.
    const fs::path relative = fs::path("catalog") / "tools";
    const fs::path folder = tavrel::testing::fixtures_dir() / relative;
    const json::Value list = tools_list_json();
    // Filled while the snapshots are compared and read again by the second loop, which can only
    // tell a stale file once all the listed names are in. The loops therefore cannot change
    // places.
    std::set<std::string> listed;
    for (const auto& tool : list.find("tools")->as_array()) {
        const std::string name = tool.find("name")->as_string();
        // Adds the tool's name to any failure reported during this pass, including those raised
        // inside `expect_golden`.
        SCOPED_TRACE(name);
        listed.insert(name);
        const fs::path file = name + ".json";
        // A missing file is an error only in a normal run; during an update it is the expected
        // state of a new tool, and control goes on to `expect_golden`.
        if (!tavrel::testing::updating_golden_files() && !fs::exists(folder / file)) {
            ADD_FAILURE() << "no snapshot of the tool " << name << " at " << folder / file
                          << "; write it with " << k_regenerate;
            // Goes on to the next tool instead of ending the test, so one run reports every
            // missing snapshot.
            continue;
        }
        // The line break is part of the text handed over, so an editor that strips the last
        // newline of a snapshot changes it.
        tavrel::testing::expect_golden(relative / file, json::write_pretty(tool) + "\n");
    }
    // Has to hold before the loop, because the iterator throws on a folder that does not exist.
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path& path = entry.path();
        // Both parts must match. `get_issue.json` is kept; `get_issue.txt` has a listed stem but
        // the wrong extension, and `get_issue.json.bak` has the stem `get_issue.json`, which is no
        // tool, so both count as stale.
        if (listed.contains(path.stem().string()) && path.extension() == ".json")
            continue;
        // Files are deleted only when an update was asked for. A normal run leaves the folder as
        // it is and reports each stale entry, going on to the rest.
        if (tavrel::testing::updating_golden_files())
            fs::remove(path);
        else
            ADD_FAILURE() << "snapshot of no listed tool: " << path << "; remove it, or run "
                          << k_regenerate;
    }
}

} // namespace
} // namespace catalog_test
} // namespace tavrel::catalog
