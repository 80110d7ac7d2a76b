// Structure records: forest nesting from row depths and the JSON the formatter shows.
#include "core/structure.hpp"

#include <gtest/gtest.h>

namespace structure_test {
namespace {

using namespace tavrel::core;
namespace json = tavrel::codec::json;

// Renders a tree as "id(children...)" so shapes compare at a glance.
std::string shape(const std::vector<ForestNode>& nodes) {
    std::string s;
    for (const auto& n : nodes) {
        // The string is local to one level, so the space separates siblings and a nested list
        // starts without one.
        if (!s.empty())
            s += " ";
        s += std::to_string(n.row_id);
        // Calls itself once per level, which suits the shallow trees of the table but not the deep
        // chain tested below.
        if (!n.children.empty())
            s += "(" + shape(n.children) + ")";
    }
    return s;
}

TEST(ForestTree, NestsRowsByDepth) {
    struct Case {
        std::vector<std::uint64_t> depths;
        const char* expected;
    };
    // In the fourth case the depths 0, 1, 2, 1, 0, 1 put row 2 under 1 and row 3 under 2; row 4
    // goes back to depth 1 and so under row 1, row 5 starts a new top-level tree, and row 6 hangs
    // under it.
    const Case cases[] = {
        {{0, 1, 1, 0}, "1(2 3) 4"},
        {{}, ""},
        {{0, 0, 0}, "1 2 3"},
        {{0, 1, 2, 1, 0, 1}, "1(2(3) 4) 5(6)"},
        {{0, 1, 2, 3, 0}, "1(2(3(4))) 5"},
        // A jump of more than one level still hangs under the row before.
        {{0, 3, 1}, "1(2 3)"},
        // Rows that start below the top level are top-level rows.
        {{2, 2, 0}, "1 2 3"},
    };
    for (const auto& c : cases) {
        std::vector<ForestRow> rows;
        for (std::size_t i = 0; i < c.depths.size(); ++i) {
            // Ids count from 1 in row order, so the numbers in the expected shapes are row
            // positions.
            rows.push_back(ForestRow{i + 1, "K-" + std::to_string(i + 1), "issue", c.depths[i]});
        }
        EXPECT_EQ(shape(build_forest_tree(rows)), c.expected);
    }
    // The shape shows nothing but ids, so the item id and type are checked here on a parent and
    // its child.
    auto tree = build_forest_tree({{10, "K-1", "issue", 0}, {11, "K-2", "issue", 1}});
    EXPECT_EQ(tree[0].item_id, "K-1");
    EXPECT_EQ(tree[0].children[0].item_type, "issue");
}

// A forest as deep as its rows is copied, compared and taken apart without a stack frame per
// level: a chain of a million rows would otherwise run out of stack.
TEST(ForestTree, DeepChainIsCopiedComparedAndDestroyedWithoutRecursion) {
    std::vector<ForestRow> rows;
    rows.reserve(1'000'000);
    // Each row lies one level below the row before it, which makes a single chain; the id is the
    // depth plus one, so the deepest node has id 1,000,000.
    for (std::uint64_t depth = 0; depth < 1'000'000; ++depth)
        rows.push_back(ForestRow{depth + 1, "", "", depth});
    {
        std::vector<ForestNode> tree = build_forest_tree(std::move(rows));
        ASSERT_EQ(tree.size(), 1u);
        // Copied and compared as deep as it goes, then taken apart.
        const ForestNode copy = tree.front();
        EXPECT_TRUE(copy == tree.front());
        // Only the last node of this copy is altered below. The comparison must go down the whole
        // chain to find the difference, and it would miss it if the two copies shared their
        // children.
        ForestNode changed = copy;
        ForestNode* deepest = &changed;
        while (!deepest->children.empty())
            deepest = &deepest->children.front();
        EXPECT_EQ(deepest->row_id, 1'000'000u);
        deepest->item_id = "other";
        EXPECT_FALSE(changed == copy);
        // The child's id 2 shows that the chain came along with the move; tree.front() is not read
        // after this.
        ForestNode moved = std::move(tree.front());
        EXPECT_EQ(moved.children.front().row_id, 2u);
    }
    // Reached once the block's trees have been destroyed, so running out of stack in a destructor
    // would end the test before this line.
    SUCCEED();
}

TEST(StructureJson, MembersInOrder) {
    StructureForest forest{5, 9,
                           build_forest_tree({{1, "K-1", "issue", 0}, {2, "K-2", "issue", 1}}), 2};
    // The leaf still has its "children" member, as an empty array.
    EXPECT_EQ(tavrel::codec::to_json_pretty(forest), R"({
  "version": 5,
  "structure_id": 9,
  "tree": [
    {
      "row_id": 1,
      "item_id": "K-1",
      "item_type": "issue",
      "children": [
        {
          "row_id": 2,
          "item_id": "K-2",
          "item_type": "issue",
          "children": []
        }
      ]
    }
  ],
  "total_count": 2
})");
    EXPECT_EQ(json::write(tavrel::codec::to_json(ForestChange{12, 3})),
              R"({"version":12,"affected_count":3})");
    // An unset description is written as null, not left out.
    EXPECT_EQ(json::write(tavrel::codec::to_json(Structure{1, "S", std::nullopt})),
              R"({"id":1,"name":"S","description":null})");

    // The three nullopts are the column's formula, the grouping and the filter, and each is
    // expected as null.
    StructureView view{4,
                       "Plan",
                       9,
                       {StructureViewColumn{"c1", "summary", std::nullopt, 200}},
                       std::nullopt,
                       "rank",
                       std::nullopt};
    EXPECT_EQ(json::write(tavrel::codec::to_json(view)),
              R"({"id":4,"name":"Plan","structure_id":9,"columns":[{"id":"c1","field":"summary",)"
              R"("formula":null,"width":200}],"group_by":null,"sort_by":"rank","filter":null})");

    // A cell holds a JSON value, so it is written in place with its own type, here a string.
    StructureValues values{
        9, {StructureRowValues{1, {StructureColumnValue{"c1", json::Value("Open")}}}}};
    EXPECT_EQ(
        json::write(tavrel::codec::to_json(values)),
        R"({"structure_id":9,"values":[{"row_id":1,"columns":[{"column":"c1","value":"Open"}]}]})");
}

TEST(StructureRead, ArgumentRecords) {
    // The parse result is dereferenced without a check, which holds because the text is a valid
    // literal.
    auto column =
        tavrel::codec::from_json<StructureViewColumn>(*json::parse(R"({"field":"status"})"));
    ASSERT_TRUE(column);
    EXPECT_EQ(column->field, "status");
    // An empty array reads as a default column, while the row item below refuses an array that
    // lacks an element.
    EXPECT_EQ(tavrel::codec::from_json<StructureViewColumn>(*json::parse("[]")),
              StructureViewColumn{});
    EXPECT_EQ(tavrel::codec::from_json<StructureViewColumn>(*json::parse("5")).error().message,
              "invalid type: integer `5`, expected struct StructureViewColumn");
    // An array is read by position and needs both elements; the object form further down names the
    // missing field instead.
    EXPECT_EQ(
        tavrel::codec::from_json<StructureRowItem>(*json::parse(R"(["K-1"])")).error().message,
        "invalid length 1, expected struct StructureRowItem with 2 elements");
    EXPECT_EQ(tavrel::codec::from_json<StructureRowItem>(*json::parse(R"({"item_id":"K-1"})"))
                  .error()
                  .message,
              "missing field `item_type`");
}

} // namespace
} // namespace structure_test
