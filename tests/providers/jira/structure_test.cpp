// The Structure add-on's operations against a stub with the add-on's reply shapes: each request
// recorded (method, path, body), the replies read into the shared records.
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "core/structure.hpp"
#include "jira_stub.hpp"
#include "providers/jira/structure.hpp"

namespace tavrel::providers::jira::test {
namespace structure_test {
namespace {

using core::CoreError;
namespace json = codec::json;

// The largest 64-bit unsigned value. Ids of this size fit neither a signed 64-bit integer nor a
// double exactly, so the tests that use it show that ids are read and written in full.
constexpr std::uint64_t k_max = 18446744073709551615ULL;
// The path before the expected targets; each test adds the rest to it, so a change of the API base
// is made in this one place.
const std::string k_root = "/rest/structure/2.0";

// One operation against a stub that answers every request with `reply`.
struct OneExchange {
    // Holds both the client under test and the requests it sent. Tests build a fresh object for
    // each call they check, because `seen()` goes through `only_request()` and expects a single
    // exchange.
    StubbedJira jira;
    // The reply is moved into the handler, which then returns a copy of it for each request, so
    // the answer does not depend on what was asked. The request checks therefore have to be made
    // separately, through `seen()`.
    explicit OneExchange(CannedReply reply)
        : jira([reply = std::move(reply)](const SeenRequest&) { return reply; }) {}
    explicit OneExchange(std::string body) : OneExchange(json_reply(std::move(body))) {}
    // The operation runs to its end inside this call. Braced inputs such as `{3, c.id}` are
    // temporaries that live until the end of the full expression, so they outlast the operation
    // even if it holds references to them.
    template <class T> T run(boost::asio::awaitable<T> task) { return jira.run(std::move(task)); }
    [[nodiscard]] SeenRequest seen() const { return jira.only_request(); }
};

// Builds the node expected for a row whose item is named after it: `node(2)` has item id "I-2" and
// type "issue". `RowsNestByTheirDepths` writes its reply rows by the same rule, so the two must
// change together.
core::ForestNode node(std::uint64_t row, std::vector<core::ForestNode> children = {}) {
    return core::ForestNode{row, "I-" + std::to_string(row), "issue", std::move(children)};
}

TEST(Structures, ListingReadsTheStructuresInOrder) {
    // Unknown members such as `extra` are ignored, a null description and an absent one both read
    // as no value, and id 0 and an empty name are accepted.
    OneExchange ex(R"({"structures":[{"id":1,"name":"Roadmap","description":"Q1","extra":[1]},
        {"id":18446744073709551615,"name":"Big","description":null},{"id":0,"name":""}]})");
    auto listed = ex.run(ex.jira.client.get_structures());
    ASSERT_TRUE(listed) << listed.error().to_string();
    EXPECT_EQ(listed->items,
              (std::vector<core::Structure>{
                  {1, "Roadmap", "Q1"}, {k_max, "Big", std::nullopt}, {0, "", std::nullopt}}));
    EXPECT_EQ(ex.seen().method, "GET");
    EXPECT_EQ(ex.seen().target, k_root + "/structure");
}

// An array may stand for a record, its elements taken as the fields in order. So `[[]]` is a
// listing with no structures and `[1,"a"]` a structure without a description, while `[1]` is too
// short. `[{"id":1,"name":"a"}]` fails because its first element should be the list of structures,
// not an object.
TEST(Structures, ListingRefusesAnswersOfOtherShapes) {
    struct Case {
        std::string body;
        // Part of the expected error text; empty means that the body must be read without an
        // error.
        std::string reason;
    };
    const Case cases[] = {
        {R"({"structures":[]})", ""},
        {R"([[]])", ""},
        {R"({})", "missing field `structures`"},
        {R"({"structures":null})", "invalid type"},
        {R"([{"id":1,"name":"a"}])", "invalid type"},
        {R"({"structures":[{"id":"1","name":"a"}]})", "invalid type"},
        {R"({"structures":[{"id":-1,"name":"a"}]})", "invalid"},
        {R"({"structures":[{}]})", "missing field `id`"},
        {R"({"structures":[{"id":1,"name":"a","name":"b"}]})", "duplicate field `name`"},
        {R"({"structures":[[1,"a"]]})", ""},
        {R"({"structures":[[1]]})", "invalid length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        OneExchange ex(c.body);
        auto listed = ex.run(ex.jira.client.get_structures());
        // An empty reason has to be handled here: searching for an empty text finds a match in any
        // error, so the check below would prove nothing for it.
        if (c.reason.empty()) {
            EXPECT_TRUE(listed) << listed.error().to_string();
            continue;
        }
        ASSERT_FALSE(listed);
        EXPECT_NE(listed.error().to_string().find(c.reason), std::string::npos)
            << listed.error().to_string();
    }
}

// No description and an empty one are different inputs: the first leaves the member out of the
// body, the second sends `"description":""`. The quote in the last case shows that the text is
// escaped.
TEST(Structures, CreationSendsTheNameAndAGivenDescription) {
    struct Case {
        std::optional<std::string> description;
        std::string body;
    };
    const Case cases[] = {
        {std::nullopt, R"({"name":"Plan"})"},
        {"", R"({"name":"Plan","description":""})"},
        {"Q\"1", R"({"name":"Plan","description":"Q\"1"})"},
    };
    for (const auto& c : cases) {
        OneExchange ex(R"({"id":7,"name":"Plan as stored"})");
        auto created = ex.run(ex.jira.client.create_structure({"Plan", c.description}));
        ASSERT_TRUE(created) << created.error().to_string();
        // The result is built from the reply, not from the input: "Plan" was sent, but the name
        // that comes back is "Plan as stored", and the description is empty even where one was
        // given.
        EXPECT_EQ(*created, (core::Structure{7, "Plan as stored", std::nullopt}));
        EXPECT_EQ(ex.seen().method, "POST");
        EXPECT_EQ(ex.seen().target, k_root + "/structure");
        EXPECT_EQ(ex.seen().body, c.body);
        EXPECT_EQ(ex.seen().header("Content-Type"), "application/json");
    }
}

// The two ends of the id range are both used as they are: 0 is not taken for a missing id, and the
// largest id is written with all its digits. The reply is a 204 without a body, which must count
// as success.
TEST(Structures, DeletionAddressesTheStructureInDecimal) {
    for (const std::uint64_t id : {std::uint64_t{0}, k_max}) {
        OneExchange ex(CannedReply{204, {}, ""});
        ASSERT_TRUE(ex.run(ex.jira.client.delete_structure(id)));
        EXPECT_EQ(ex.seen().method, "DELETE");
        EXPECT_EQ(ex.seen().target, k_root + "/structure/" + std::to_string(id));
    }
}

// The rows come as a flat list with one depth each. A row is placed at the smaller of its depth
// and the length of the current chain of ancestors, and the chain is cut to that place before the
// row joins it. For depths 0, 3, 1, row 2 goes to place 1 under row 1; row 3 cuts the chain back
// to row 1 and becomes row 2's sibling. With 2, 0 the chain is empty at first, so row 1 is a root
// despite its depth.
TEST(ForestReading, RowsNestByTheirDepths) {
    using Nodes = std::vector<core::ForestNode>;
    struct Case {
        std::vector<int> depths;
        Nodes tree;
    };
    const Case cases[] = {
        {{}, {}},
        {{0, 1, 1, 0}, {node(1, {node(2), node(3)}), node(4)}},
        {{0, 1, 2, 1}, {node(1, {node(2, {node(3)}), node(4)})}},
        {{1, 2}, {node(1, {node(2)})}},
        {{0, 3, 1}, {node(1, {node(2), node(3)})}},
        {{2, 0}, {node(1), node(2)}},
        // Depths past the chain's length all hang under its last row.
        {{0, 3, 3}, {node(1, {node(2, {node(3)})})}},
        {{2, 2, 0}, {node(1, {node(2)}), node(3)}},
    };
    for (const auto& c : cases) {
        std::string rows;
        std::string depths;
        // Row ids start at 1, so `depths[i]` belongs to row i + 1. Depths 0, 1 give rows 1 and 2
        // and the list `0,1`; no depths give two empty arrays, which must read as an empty tree.
        for (std::size_t i = 0; i < c.depths.size(); ++i) {
            const std::string row = std::to_string(i + 1);
            rows += std::string(i ? "," : "") + R"({"id":)" + row + R"(,"itemId":"I-)" + row +
                    R"(","itemType":"issue"})";
            depths += std::string(i ? "," : "") + std::to_string(c.depths[i]);
        }
        SCOPED_TRACE(depths);
        OneExchange ex(R"({"version":5,"rows":[)" + rows + R"(],"depths":[)" + depths +
                       R"(],"totalCount":40})");
        // The reply does not name its structure, so the 12 checked below can come only from this
        // argument. The total of 40 is likewise taken from the reply and not counted from the
        // rows.
        auto forest = ex.run(ex.jira.client.get_structure_forest(12, {std::nullopt, 200}));
        ASSERT_TRUE(forest) << forest.error().to_string();
        EXPECT_EQ(forest->tree, c.tree);
        EXPECT_EQ(forest->version, 5U);
        EXPECT_EQ(forest->structure_id, 12U);
        EXPECT_EQ(forest->total_count, 40U);
    }
}

TEST(ForestReading, ThePageGoesInTheBodyAndTheRepliesAreChecked) {
    struct Case {
        core::ForestOptions page;
        std::string body;
    };
    // A bound that is not set is left out of the body instead of being sent as null. With neither
    // set, the body is still an object, `{}`.
    const Case pages[] = {
        {{std::nullopt, std::nullopt}, "{}"},
        {{std::nullopt, 200}, R"({"limit":200})"},
        {{40, 20}, R"({"offset":40,"limit":20})"},
    };
    for (const auto& c : pages) {
        // A version alone is enough for a forest: absent rows and depths read as empty lists,
        // which agree in length and give an empty tree.
        OneExchange ex(R"({"version":1})");
        auto forest = ex.run(ex.jira.client.get_structure_forest(3, c.page));
        ASSERT_TRUE(forest) << forest.error().to_string();
        EXPECT_TRUE(forest->tree.empty());
        EXPECT_EQ(ex.seen().method, "POST");
        EXPECT_EQ(ex.seen().target, k_root + "/forest/3/spec");
        EXPECT_EQ(ex.seen().body, c.body);
    }

    struct Fault {
        std::string body;
        std::string text;
    };
    // Rows and depths are paired by position, so lists of different lengths are refused and not
    // cut to the shorter one. Absent depths count as 0, which agrees only with an absent or empty
    // row list. A null row list is an error, although an absent one is not.
    const Fault faults[] = {
        {R"({"version":1,"rows":[{"id":1},{"id":2},{"id":3}],"depths":[0,1]})",
         "Invalid data: Structure forest response has 3 rows but 2 depths"},
        {R"({"version":1,"rows":[{"id":1}]})",
         "Invalid data: Structure forest response has 1 rows but 0 depths"},
        {R"({"rows":[]})", "missing field `version`"},
        {R"({"version":1,"rows":[{"itemId":"A"}],"depths":[0]})", "missing field `id`"},
        {R"({"version":1,"rows":[{"id":1}],"depths":[-1]})", "Failed to parse"},
        {R"({"version":1,"rows":null})", "Failed to parse"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.body);
        OneExchange ex(f.body);
        auto forest = ex.run(ex.jira.client.get_structure_forest(3, {}));
        ASSERT_FALSE(forest);
        EXPECT_TRUE(forest.error().is(CoreError::Kind::InvalidData));
        EXPECT_NE(forest.error().to_string().find(f.text), std::string::npos)
            << forest.error().to_string();
    }

    // Absent item members stay empty, and an absent total count is no count.
    OneExchange bare(R"({"version":2,"rows":[{"id":9,"itemId":null}],"depths":[0],
        "totalCount":null})");
    auto forest = bare.run(bare.jira.client.get_structure_forest(3, {}));
    ASSERT_TRUE(forest) << forest.error().to_string();
    EXPECT_EQ(forest->tree, (std::vector<core::ForestNode>{{9, "", "", {}}}));
    EXPECT_EQ(forest->total_count, 0U);
}

TEST(ForestChanges, AddingSendsTheItemsAndThePlace) {
    struct Case {
        core::AddStructureRowsInput input;
        std::string body;
    };
    // An empty item type leaves out `itemType`, and each unset place or version is left out as
    // well. An empty item list is still sent, as `"rows":[]`.
    const Case cases[] = {
        {{{{"PROJ-1", "issue"}, {"PROJ-2", ""}}, std::nullopt, std::nullopt, std::nullopt},
         R"({"rows":[{"itemId":"PROJ-1","itemType":"issue"},{"itemId":"PROJ-2"}]})"},
        {{{{"PROJ-1", ""}}, 4, 5, 6},
         R"({"rows":[{"itemId":"PROJ-1"}],"under":4,"after":5,"forestVersion":6})"},
        {{{}, std::nullopt, 5, std::nullopt}, R"({"rows":[],"after":5})"},
    };
    for (const auto& c : cases) {
        OneExchange ex(R"({"version":12,"rows":[{"id":77}]})");
        // The reported count is the number of items sent, not the rows in the reply. The stub
        // always lists one row, yet the first case must report 2 and the last 0.
        const std::uint64_t sent = c.input.items.size();
        auto added = ex.run(ex.jira.client.add_structure_rows(8, c.input));
        ASSERT_TRUE(added) << added.error().to_string();
        EXPECT_EQ(*added, (core::ForestChange{12, sent}));
        EXPECT_EQ(ex.seen().method, "PUT");
        EXPECT_EQ(ex.seen().target, k_root + "/forest/8/item");
        EXPECT_EQ(ex.seen().body, c.body);
    }
}

// Rows 5 and 3 must be sent in the order given, without sorting. The reply lists three rows, but
// the change counts the two that were asked to move; only the version, 3, comes from the reply.
TEST(ForestChanges, MovingSendsTheRowsInOrderAndCountsThem) {
    OneExchange ex(R"({"version":3,"rows":[{"id":1},{"id":2},{"id":3}]})");
    auto moved = ex.run(ex.jira.client.move_structure_rows(8, {{5, 3}, 1, std::nullopt, 2}));
    ASSERT_TRUE(moved) << moved.error().to_string();
    EXPECT_EQ(*moved, (core::ForestChange{3, 2}));
    EXPECT_EQ(ex.seen().method, "POST");
    EXPECT_EQ(ex.seen().target, k_root + "/forest/8/move");
    EXPECT_EQ(ex.seen().body, R"({"rowIds":[5,3],"under":1,"forestVersion":2})");
}

// For adds and moves a 409 becomes a fixed message that tells the caller to retry, and the two
// operations word it differently. Other failures read the same for both. An empty success is an
// error here, since the new forest version has to be read from the body.
TEST(ForestChanges, AStaleVersionIsAConflictOfAddsAndMovesOnly) {
    struct Case {
        std::string name;
        CannedReply reply;
        CoreError::Kind kind;
        std::string add_text;
        std::string move_text;
    };
    const Case cases[] = {
        {"conflict", json_reply(R"({"error":"version 4 is stale"})", 409), CoreError::Kind::Api,
         "API error (409): Forest version conflict. The structure was modified concurrently. "
         "Retry with the latest version.",
         "API error (409): Forest version conflict. Retry with the latest version."},
        {"not found", json_reply("no such structure", 404), CoreError::Kind::NotFound,
         "Not found: no such structure", "Not found: no such structure"},
        {"empty success", json_reply(""), CoreError::Kind::InvalidData,
         "Invalid data: Failed to parse Jira Structure response: ",
         "Invalid data: Failed to parse Jira Structure response: "},
        {"no version", json_reply(R"({"rows":[{"id":1}]})"), CoreError::Kind::InvalidData,
         "missing field `version`", "missing field `version`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Add and move each get their own stub with the same reply, so one call cannot affect what
        // is recorded for the other.
        OneExchange add(c.reply);
        auto added = add.run(add.jira.client.add_structure_rows(1, {{{"A-1", ""}}, {}, {}, 4}));
        ASSERT_FALSE(added);
        EXPECT_TRUE(added.error().is(c.kind));
        EXPECT_NE(added.error().to_string().find(c.add_text), std::string::npos)
            << added.error().to_string();
        OneExchange move(c.reply);
        auto moved = move.run(move.jira.client.move_structure_rows(1, {{2}, {}, {}, 4}));
        ASSERT_FALSE(moved);
        EXPECT_TRUE(moved.error().is(c.kind));
        EXPECT_NE(moved.error().to_string().find(c.move_text), std::string::npos)
            << moved.error().to_string();
    }
    // Removing a row has no special text for a 409: the reply's own body, "stale", is passed on in
    // the error.
    OneExchange remove(json_reply("stale", 409));
    auto removed = remove.run(remove.jira.client.remove_structure_row(1, 2));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().to_string(), "API error (409): stale");
}

// The path `/view/7` does not carry the structure, so the server cannot tell that structure 13 was
// meant. The client has to compare the `structureId` in the reply with the one asked for, and
// refuses the view if they differ.
TEST(StructureViews, OneViewMustBelongToTheStructureAskedFor) {
    OneExchange ex(R"({"id":7,"name":"Plan","structureId":12})");
    auto views = ex.run(ex.jira.client.get_structure_views(13, 7));
    ASSERT_FALSE(views);
    EXPECT_EQ(views.error().to_string(),
              "Invalid data: view 7 belongs to structure 12 but 13 was requested");
    EXPECT_EQ(ex.seen().target, k_root + "/view/7");

    // 4294967295 is the largest width that fits in 32 unsigned bits. Null and absent members both
    // read as unset, and a single view comes back as a list of one.
    OneExchange own(R"({"id":7,"name":"Plan","structureId":13,"groupBy":null,"sortBy":"rank",
        "columns":[{"id":"c1","field":"summary","width":4294967295},{"formula":"x*2"}]})");
    auto read = own.run(own.jira.client.get_structure_views(13, 7));
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->size(), 1U);
    const core::StructureView expected{
        7,
        "Plan",
        13,
        {{"c1", "summary", std::nullopt, 4294967295U}, {std::nullopt, std::nullopt, "x*2", {}}},
        std::nullopt,
        "rank",
        std::nullopt};
    EXPECT_EQ((*read)[0], expected);
}

// Unlike the reading of one view, a listing does not compare structures: the query asks for
// structure 5, and the view that names 99 is kept.
TEST(StructureViews, ListingTakesEveryViewAsSent) {
    OneExchange ex(R"({"views":[{"id":1,"name":"A","structureId":99},
        {"id":2,"name":"B","structureId":5}]})");
    auto views = ex.run(ex.jira.client.get_structure_views(5, std::nullopt));
    ASSERT_TRUE(views) << views.error().to_string();
    ASSERT_EQ(views->size(), 2U);
    EXPECT_EQ((*views)[0].structure_id, 99U);
    EXPECT_TRUE((*views)[1].columns.empty());
    EXPECT_EQ(ex.seen().method, "GET");
    EXPECT_EQ(ex.seen().target, k_root + "/view?structureId=5");

    // A column member of an unexpected type is left out; the column stays.
    for (const char* column :
         {R"({"width":100.5})", R"({"width":-1})", R"({"width":4294967296})", R"({"id":3})"}) {
        // 4294967296 is one past the largest accepted width. It is dropped like the fraction and
        // the negative number, not wrapped to 0. A numeric column id is dropped too, although
        // generator ids may be numbers.
        SCOPED_TRACE(column);
        OneExchange odd(std::string(R"({"views":[{"id":1,"name":"A","structureId":5,"columns":[)") +
                        column + "]}]}");
        auto listed = odd.run(odd.jira.client.get_structure_views(5, std::nullopt));
        ASSERT_TRUE(listed) << listed.error().to_string();
        ASSERT_EQ((*listed)[0].columns.size(), 1U);
        EXPECT_EQ((*listed)[0].columns[0], core::StructureViewColumn{});
    }
    // The tolerance ends at the column's members. A missing list of views, a view without its
    // structure, null columns and a column that is no object each fail the whole listing.
    const std::string unreadable[] = {
        R"({})",
        R"({"views":null})",
        R"({"views":[{"id":1,"name":"A"}]})",
        R"({"views":[{"id":1,"name":"A","structureId":5,"columns":null}]})",
        R"({"views":[{"id":1,"name":"A","structureId":5,"columns":[7]}]})",
    };
    for (const auto& body : unreadable) {
        SCOPED_TRACE(body);
        OneExchange bad(body);
        auto listed = bad.run(bad.jira.client.get_structure_views(5, std::nullopt));
        ASSERT_FALSE(listed);
        EXPECT_TRUE(listed.error().is(CoreError::Kind::InvalidData));
    }
}

// The view id alone chooses the request: without one the view is created by POST to `/view`, with
// 42 it is replaced by PUT to `/view/42`. The id goes into the path and is not repeated in the
// body.
TEST(StructureViews, SavingCreatesOrReplacesWithTheBodyInOrder) {
    using Columns = std::vector<core::StructureViewColumn>;
    struct Case {
        core::SaveStructureViewInput input;
        std::string method;
        std::string path;
        std::string body;
    };
    // Unset columns leave the member out, while an empty list is sent as `[]`. Column ids are not
    // sent, so a column that has only an id becomes `{}`; it still keeps its place in the list.
    const Case cases[] = {
        {{std::nullopt, 5, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         "POST",
         "/view",
         R"({"structureId":5,"name":""})"},
        {{42, 5, "Plan", Columns{}, "status", "rank", "open"},
         "PUT",
         "/view/42",
         R"({"structureId":5,"name":"Plan","columns":[],"groupBy":"status","sortBy":"rank",)"
         R"("filter":"open"})"},
        {{std::nullopt, 5, "Plan",
          Columns{{std::nullopt, std::nullopt, "x*2", 30},
                  {"only-id", {}, {}, {}},
                  {"c", "summary", {}, {}}},
          std::nullopt, std::nullopt, std::nullopt},
         "POST",
         "/view",
         R"({"structureId":5,"name":"Plan","columns":[{"formula":"x*2","width":30},{},)"
         R"({"field":"summary"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The reply names structure 6 although 5 was sent. Saving returns the view as the server
        // reports it and does not apply the check made when one view is read.
        OneExchange ex(R"({"id":42,"name":"Saved","structureId":6})");
        auto saved = ex.run(ex.jira.client.save_structure_view(c.input));
        ASSERT_TRUE(saved) << saved.error().to_string();
        EXPECT_EQ(saved->name, "Saved");
        EXPECT_EQ(saved->structure_id, 6U);
        EXPECT_EQ(ex.seen().method, c.method);
        EXPECT_EQ(ex.seen().target, k_root + c.path);
        EXPECT_EQ(ex.seen().body, c.body);
    }
}

// Cells arrive in the order 30, 10, 30, 10 and are gathered into row 10, then row 30. Within a row
// they keep the order of the reply, and a repeated column is kept twice, not overwritten. A cell
// without `value` holds null.
TEST(StructureValues, CellsAreGroupedByRowInAscendingOrder) {
    OneExchange ex(R"({"values":[{"rowId":30,"columnId":"a","value":1},
        {"rowId":10,"columnId":"a","value":{"z":1,"b":2}},
        {"rowId":30,"columnId":"a","value":"again","extra":true},
        {"rowId":10,"columnId":"b"}]})");
    // Widths are not part of a value request: the first column goes out without its 30, and the
    // last, which has only a width, becomes `{}`.
    core::StructureValuesInput input{
        4,
        {0, k_max},
        {{"c1", "summary", "x*2", 30}, {std::nullopt, "status", {}, {}}, {{}, {}, {}, 9}}};
    auto values = ex.run(ex.jira.client.get_structure_values(input));
    ASSERT_TRUE(values) << values.error().to_string();
    json::Object ordered;
    ordered.set("z", 1);
    ordered.set("b", 2);
    // The structure id is the one from the request, since the reply does not carry it.
    const core::StructureValues expected{
        4,
        {{10, {{"a", json::Value(ordered)}, {"b", json::Value()}}},
         {30, {{"a", json::Value(1)}, {"a", json::Value("again")}}}}};
    EXPECT_EQ(*values, expected);
    EXPECT_EQ(ex.seen().method, "POST");
    EXPECT_EQ(ex.seen().target, k_root + "/value");
    EXPECT_EQ(ex.seen().body,
              R"({"structureId":4,"rows":[0,18446744073709551615],"columns":[)"
              R"({"id":"c1","field":"summary","formula":"x*2"},{"field":"status"},{}]})");
}

// One cell without a column fails the answer even when the cells around it can be read, and the
// error names its row. A null `columnId` counts as missing. Row ids must be unsigned numbers, so
// -1 and "1" are refused.
TEST(StructureValues, FaultyCellsFailTheWholeAnswer) {
    struct Case {
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {R"({"values":[{"rowId":1,"columnId":"a"},{"rowId":2},{"rowId":3,"columnId":"c"}]})",
         "Invalid data: Structure value for row 2 is missing `columnId`"},
        {R"({"values":[{"rowId":5,"columnId":null}]})",
         "Invalid data: Structure value for row 5 is missing `columnId`"},
        {R"({})", "missing field `values`"},
        {R"({"values":null})", "Failed to parse Jira Structure response"},
        {R"({"values":[{"rowId":-1,"columnId":"a"}]})", "Failed to parse Jira Structure response"},
        {R"({"values":[{"rowId":"1","columnId":"a"}]})", "Failed to parse Jira Structure response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        OneExchange ex(c.body);
        auto values = ex.run(ex.jira.client.get_structure_values({1, {}, {}}));
        ASSERT_FALSE(values);
        EXPECT_NE(values.error().to_string().find(c.text), std::string::npos)
            << values.error().to_string();
    }
    // No values is a valid answer. The empty row and column lists are still sent, as `[]`.
    OneExchange empty(R"({"values":[]})");
    auto values = empty.run(empty.jira.client.get_structure_values({9, {}, {}}));
    ASSERT_TRUE(values);
    EXPECT_EQ(*values, (core::StructureValues{9, {}}));
    EXPECT_EQ(empty.seen().body, R"({"structureId":9,"rows":[],"columns":[]})");
}

// An absent `generators` member reads as an empty list, unlike the structure listing, where `{}`
// is an error. Null is still refused, and so is a bare array of generators, because its first
// element is read as the list itself.
TEST(StructureGenerators, ListingAndAddingReadTheGenerators) {
    struct Case {
        std::string body;
        std::size_t count;
        bool reads;
    };
    const Case lists[] = {
        {R"({})", 0, true},
        {R"({"generators":[]})", 0, true},
        {R"([])", 0, true},
        {R"({"generators":[{"id":"g1","type":"jql","spec":{"q":1},"x":2},{"id":"7","type":"t"}]})",
         2, true},
        {R"({"generators":null})", 0, false},
        {R"([{"id":"g1","type":"jql"}])", 0, false},
        // An id is text whether it comes as a string or as a number.
        {R"({"generators":[{"id":1,"type":"jql"}]})", 1, true},
        {R"({"generators":[{"id":1.5,"type":"jql"}]})", 0, false},
        {R"({"generators":[{}]})", 0, false},
    };
    for (const auto& c : lists) {
        SCOPED_TRACE(c.body);
        OneExchange ex(c.body);
        auto listed = ex.run(ex.jira.client.get_structure_generators(k_max));
        // This has to stop the test on a mismatch, and the count is compared only after a
        // successful read; the 0 in the failing cases is a filler.
        ASSERT_EQ(static_cast<bool>(listed), c.reads);
        EXPECT_EQ(ex.seen().target, k_root + "/structure/18446744073709551615/generator");
        if (listed) {
            EXPECT_EQ(listed->items.size(), c.count);
        }
    }
    OneExchange full(
        R"({"generators":[{"id":"g1","type":"jql","spec":{"q":1}},{"id":"7","type":"t"}]})");
    auto listed = full.run(full.jira.client.get_structure_generators(1));
    ASSERT_TRUE(listed);
    json::Object spec;
    spec.set("q", 1);
    EXPECT_EQ(listed->items, (std::vector<core::StructureGenerator>{
                                 {"g1", "jql", json::Value(spec)}, {"7", "t", json::Value()}}));

    // The spec is passed on as given. A string that happens to hold JSON stays a string and is
    // escaped, not parsed into an object, and a null spec is sent as `null`, not left out.
    for (const auto& [spec_value, body] : std::vector<std::pair<json::Value, std::string>>{
             {json::Value(R"({"q":1})"), R"({"type":"jql","spec":"{\"q\":1}"})"},
             {json::Value(), R"({"type":"jql","spec":null})"}}) {
        OneExchange ex(R"({"id":"g9","type":"jql"})");
        auto added = ex.run(ex.jira.client.add_structure_generator({0, "jql", spec_value}));
        ASSERT_TRUE(added) << added.error().to_string();
        // The spec in the result is null even when one was sent, because the generator is built
        // from the reply, which has none.
        EXPECT_EQ(*added, (core::StructureGenerator{"g9", "jql", json::Value()}));
        EXPECT_EQ(ex.seen().method, "POST");
        EXPECT_EQ(ex.seen().target, k_root + "/structure/0/generator");
        EXPECT_EQ(ex.seen().body, body);
    }
}

// Ids from the agent stay one path segment, whatever they hold.
TEST(StructureCommands, TextIdsArePercentEncodedSegments) {
    struct Case {
        std::string id;
        std::string segment;
    };
    // A slash, space, question mark, hash or percent sign would otherwise split the path or change
    // its meaning. The dots of `..` are encoded as well, so the id does not appear as a plain
    // parent segment.
    const Case cases[] = {
        {"g1", "g1"},     {"a/b", "a%2Fb"}, {"a b?c#d%e", "a%20b%3Fc%23d%25e"},
        {"..", "%2E%2E"}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        OneExchange sync(json_reply("{}"));
        ASSERT_TRUE(sync.run(sync.jira.client.sync_structure_generator({3, c.id})));
        EXPECT_EQ(sync.seen().method, "POST");
        EXPECT_EQ(sync.seen().target, k_root + "/structure/3/generator/" + c.segment + "/sync");
        EXPECT_EQ(sync.seen().body, "{}");

        OneExchange update(json_reply("{}"));
        ASSERT_TRUE(
            update.run(update.jira.client.update_structure_automation({3, c.id, json::Value()})));
        EXPECT_EQ(update.seen().method, "PUT");
        EXPECT_EQ(update.seen().target, k_root + "/structure/3/automation/" + c.segment);
    }
}

// The add-on answers its commands with a JSON value or with no content (204); both are done.
TEST(StructureCommands, AnySuccessWithOneValueOrNoBodyIsDone) {
    struct Case {
        CannedReply reply;
        bool succeeds;
    };
    // An empty body passes with or without status 204, and the value itself does not matter. Two
    // values in a row or text that is not JSON fail despite the success status, and a 404 fails
    // whatever its body holds.
    const Case cases[] = {
        {CannedReply{204, {}, ""}, true},
        {json_reply(""), true},
        {json_reply("null"), true},
        {json_reply("true"), true},
        {json_reply(R"({"queued":1})", 202), true},
        {json_reply("{} {}"), false},
        {json_reply("not json"), false},
        {CannedReply{404, {{"Content-Type", "text/html"}}, "<html>"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body + " " + std::to_string(c.reply.status));
        // Sync, update and run must agree on each reply, so all three are tried, each against its
        // own stub.
        OneExchange sync(c.reply);
        EXPECT_EQ(static_cast<bool>(sync.run(sync.jira.client.sync_structure_generator({1, "g"}))),
                  c.succeeds);
        OneExchange update(c.reply);
        EXPECT_EQ(static_cast<bool>(update.run(update.jira.client.update_structure_automation(
                      {1, std::nullopt, json::Value()}))),
                  c.succeeds);
        OneExchange run(c.reply);
        EXPECT_EQ(static_cast<bool>(run.run(run.jira.client.trigger_structure_automation(1))),
                  c.succeeds);
    }
}

// Members go out in the order they were set, "zeta" before "alpha". A null payload is sent as the
// body `null`, and a string holding JSON is sent as a quoted string, not unpacked.
TEST(StructureCommands, AutomationSendsThePayloadUnchanged) {
    json::Object payload;
    payload.set("zeta", 1);
    payload.set("alpha", json::Array{json::Value("x")});
    struct Case {
        std::uint64_t structure_id;
        json::Value payload;
        std::string body;
    };
    const Case cases[] = {
        {42, json::Value(), "null"},
        {0, json::Value(payload), R"({"zeta":1,"alpha":["x"]})"},
        {k_max, json::Value(R"({"a":1})"), R"("{\"a\":1}")"},
    };
    for (const auto& c : cases) {
        OneExchange ex(CannedReply{204, {}, ""});
        // Without an automation id the path ends at `/automation`, with no segment after it.
        ASSERT_TRUE(ex.run(
            ex.jira.client.update_structure_automation({c.structure_id, std::nullopt, c.payload})));
        EXPECT_EQ(ex.seen().target,
                  k_root + "/structure/" + std::to_string(c.structure_id) + "/automation");
        EXPECT_EQ(ex.seen().body, c.body);
    }
    // The run command has no input, yet it posts an empty object, not an empty body.
    OneExchange run(json_reply("{}"));
    ASSERT_TRUE(run.run(run.jira.client.trigger_structure_automation(7)));
    EXPECT_EQ(run.seen().method, "POST");
    EXPECT_EQ(run.seen().target, k_root + "/structure/7/automation/run");
    EXPECT_EQ(run.seen().body, "{}");
}

} // namespace
} // namespace structure_test
} // namespace tavrel::providers::jira::test
