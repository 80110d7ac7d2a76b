// The pretty JSON documents of relations, attachment results and Structure results: members
// present or left out, nulls, and empty lists.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "executor/json_render.hpp"

namespace tavrel::executor {
namespace json_render_test {
namespace {

namespace json = codec::json;

// Renders small hand-made records and checks the JSON text that comes out. Where layout matters,
// the text is compared character by character, with its two-space indent; elsewhere it is parsed
// again and either written compactly or reduced to its member names by this helper, so that only
// content and order count. The helper keeps the members in document order, and for text that is
// not an object it records a failure and returns an empty list.
std::vector<std::string> keys(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value && value->is_object()) << text;
    std::vector<std::string> out;
    if (value && value->is_object())
        for (const json::Member& member : value->as_object())
            out.push_back(member.key);
    return out;
}

// Only the key is set; the other fields keep their defaults, which is enough for tests that look
// at which lists appear.
core::Issue issue(std::string key) {
    core::Issue i;
    i.key = std::move(key);
    return i;
}

// A relation that is empty or unset leaves no member behind, so a record with no relations at all
// is a bare `{}`.
TEST(RelationsJson, OnlyThePresentLists) {
    auto none = render_issue_relations_json({});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, "{}");

    core::IssueRelations blocked;
    blocked.blocked_by = {{issue("P-1"), "is blocked by"}, {issue("P-2"), "is blocked by"}};
    auto text = render_issue_relations_json(blocked);
    ASSERT_TRUE(text);
    EXPECT_EQ(keys(*text), (std::vector<std::string>{"blocked_by"}));
    // Both links land in one array under the single member.
    EXPECT_EQ(json::parse(*text)->find("blocked_by")->as_array().size(), 2u);

    // Written in the document's order, not the record's.
    core::IssueRelations all;
    all.duplicates = {{issue("P-6"), "duplicates"}};
    all.related_to = {{issue("P-5"), "relates to"}};
    all.blocks = {{issue("P-4"), "blocks"}};
    all.blocked_by = {{issue("P-3"), "is blocked by"}};
    all.subtasks = {issue("P-2")};
    all.parent = issue("P-1");
    auto full = render_issue_relations_json(all);
    ASSERT_TRUE(full);
    EXPECT_EQ(keys(*full), (std::vector<std::string>{"parent", "subtasks", "blocked_by", "blocks",
                                                     "related_to", "duplicates"}));
}

// An absent path or absent data is written as null, so the six members are there in either case,
// unlike the relations above, where absent means left out.
TEST(AssetJson, DownloadFromTheCacheWithoutLocalPath) {
    EXPECT_EQ(render_asset_download_json({"a1", 5, std::nullopt, "aGVsbG8=", true}),
              "{\n  \"success\": true,\n  \"asset_id\": \"a1\",\n  \"size\": 5,\n"
              "  \"local_path\": null,\n  \"data\": \"aGVsbG8=\",\n  \"cached\": true\n}");
    EXPECT_EQ(
        keys(render_asset_download_json({"a1", 5, "/tmp/a", std::nullopt, false})),
        (std::vector<std::string>{"success", "asset_id", "size", "local_path", "data", "cached"}));
    EXPECT_EQ(json::parse(render_asset_download_json({"a1", 5, "/tmp/a", std::nullopt, false}))
                  ->find("data")
                  ->is_null(),
              true);
}

// With nothing inside, the list and the object close on the same line, without an inner line
// break.
TEST(AssetJson, EmptyAttachmentList) {
    EXPECT_EQ(render_assets_json({{}, 0, json::Object{}}),
              "{\n  \"attachments\": [],\n  \"count\": 0,\n  \"capabilities\": {}\n}");
}

TEST(StructureJson, EmptyListsAreEmptyArrays) {
    auto structures = render_structures_json({});
    auto views = render_structure_views_json({});
    ASSERT_TRUE(structures && views);
    EXPECT_EQ(*structures, "[]");
    EXPECT_EQ(*views, "[]");
}

// A missing description drops the member altogether instead of writing null.
TEST(StructureJson, StructureWithoutDescription) {
    auto text = render_structures_json({{7, "Plan", std::nullopt}});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "[\n  {\n    \"id\": 7,\n    \"name\": \"Plan\"\n  }\n]");
}

TEST(StructureJson, ViewColumnsKeepOnlyTheirParts) {
    core::StructureView view;
    view.id = 1;
    view.name = "V";
    view.structure_id = 2;
    // The second column has no part set and still yields `{}`, so the columns keep their number
    // and positions.
    view.columns = {{std::nullopt, "summary", std::nullopt, std::nullopt}, {}};
    view.filter = "status = Open";
    auto text = render_structure_views_json({view});
    ASSERT_TRUE(text);
    // Parsing and writing again removes the indentation, which leaves names, values and order to
    // compare.
    EXPECT_EQ(json::write(*json::parse(*text)),
              R"([{"id":1,"name":"V","structure_id":2,"columns":[{"field":"summary"},{}],)"
              R"("filter":"status = Open"}])");
}

// Empty or null content has to stay visible: the forest without rows still writes `tree` and a
// `total_count` of 0.
TEST(StructureJson, ForestValuesAndModification) {
    core::StructureForest forest;
    forest.version = 3;
    forest.structure_id = 2;
    auto forest_text = render_structure_forest_json(forest);
    ASSERT_TRUE(forest_text);
    EXPECT_EQ(json::write(*json::parse(*forest_text)),
              R"({"version":3,"structure_id":2,"tree":[],"total_count":0})");

    core::StructureValues values;
    values.structure_id = 2;
    // Row 10 becomes an object with `row_id` and a list of column and value pairs. The null under
    // "sum" is kept as a value, and the array under "tags" passes through as JSON.
    values.values = {{10, {{"sum", json::Value(nullptr)}, {"tags", json::Array{"a"}}}}};
    auto values_text = render_structure_values_json(values);
    ASSERT_TRUE(values_text);
    EXPECT_EQ(
        json::write(*json::parse(*values_text)),
        R"({"structure_id":2,"values":[{"row_id":10,"columns":[{"column":"sum","value":null},)"
        R"({"column":"tags","value":["a"]}]}]})");

    // A count of zero is written out, not treated as absent.
    auto change = render_forest_modification_json({8, 0});
    ASSERT_TRUE(change);
    EXPECT_EQ(*change, "{\n  \"version\": 8,\n  \"affected_count\": 0\n}");
}

} // namespace
} // namespace json_render_test
} // namespace tavrel::executor
