// The Jira Structure tools: their arguments, the provider operation each reaches and its output.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "core/structure.hpp"
#include "executor/arms.hpp"
#include "executor/executor.hpp"
#include "support/fake_providers.hpp"
#include "support/files.hpp"

namespace structure_arms_test {
namespace {

using namespace tavrel::executor;
using tavrel::core::CoreError;
using tavrel::core::ProviderResult;
using tavrel::testing::FakeProvider;
using tavrel::testing::run_sync;
namespace core = tavrel::core;
namespace json = tavrel::codec::json;

using Arm = ArmResult (*)(JsonArguments, const core::Provider&);
using Ids = std::vector<std::uint64_t>;
using Items = std::vector<core::StructureRowItem>;
using Columns = std::vector<core::StructureViewColumn>;
using OptId = std::optional<std::uint64_t>;

// Going through real JSON text matters for numbers: 42.0 and 1e3 arrive as floating point values,
// not as whole numbers, and the refusal table relies on that difference.
json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

// The arm returns an asynchronous result; run_sync drives it to its end and hands back a plain
// core::Result that ordinary assertions can inspect.
core::Result<ToolOutput> run(Arm arm, const json::Value& args, const FakeProvider& provider) {
    return run_sync(arm(args, provider));
}

// Runs the arm and checks that the arguments came through unchanged.
core::Result<ToolOutput> run_text(Arm arm, const std::string& args, const FakeProvider& provider) {
    json::Value value = parse(args);
    // The copy has to be taken before the arm runs, since it is the only record of what the
    // arguments looked like at the start.
    const json::Value before = value;
    auto out = run(arm, value, provider);
    // This must stay an EXPECT: the fatal ASSERT macros contain a bare return and do not compile
    // in a function that returns a value. It also lets the caller go on to check the result.
    EXPECT_EQ(value, before) << args;
    return out;
}

// Builds the column that a plain text such as "summary" is expected to become: the text lands in
// field and the other members keep their defaults.
core::StructureViewColumn field_column(std::string field) {
    core::StructureViewColumn c;
    c.field = std::move(field);
    return c;
}

// The structure id is fixed at 1, the id that the view tests pass in their arguments. Columns,
// grouping and the like stay at their defaults, so two views built with the same id and name
// compare equal.
core::StructureView view(std::uint64_t id, std::string name) {
    core::StructureView v;
    v.id = id;
    v.name = std::move(name);
    v.structure_id = 1;
    return v;
}

// One row of the refusal table. The arm pointer decides what runs, while tool only labels a
// failing check, so the two have to be kept in step by hand. The message is compared in full, not
// searched for a fragment.
struct Refusal {
    const char* tool;
    Arm arm;
    std::string args;
    std::string message;
};

// Unreadable arguments end the tool with InvalidData before any provider operation.
TEST(StructureArms, RefusedArgumentsCallNoProvider) {
    // Two stages can refuse. Reading the arguments gives "invalid <tool> params" or, for some
    // tools, "missing '<name>'". Converting list entries comes later: a bad entry gives "invalid
    // structure row item", and the word JSON is added when the entry was a text holding an object.
    // Positional arguments are read in order, so [42,"x"] fails on the type of offset before its
    // short length is noticed, whereas [42] fails on length 1. An omitted position must be written
    // as null.
    const std::vector<Refusal> cases = {
        // Every reading failure of the structure id carries the same lead text; a failure of
        // another argument names that one.
        {"get_structure_forest", arm_get_structure_forest, R"({"structure_id":42})",
         "missing 'structureId': missing field `structureId` (a whole number of at least 0)"},
        {"get_structure_forest", arm_get_structure_forest, R"({"structureId":"42"})",
         "missing 'structureId': invalid type: string \"42\", expected a whole number of at least "
         "0"},
        {"get_structure_forest", arm_get_structure_forest, R"({"structureId":42,"limit":-1})",
         "invalid get_structure_forest params: 'limit': invalid value: integer `-1`, expected a "
         "whole number from 1 to 10000"},
        {"get_structure_forest", arm_get_structure_forest, R"({"structureId":42,"offset":1.5})",
         "invalid get_structure_forest params: 'offset': invalid type: floating point `1.5`, "
         "expected a whole number of at least 0"},
        {"get_structure_forest", arm_get_structure_forest, R"([42,"x"])",
         "invalid get_structure_forest params: 'offset': invalid type: string \"x\", expected a "
         "whole number of at least 0"},
        {"get_structure_forest", arm_get_structure_forest, R"({"structureId":42.0})",
         "missing 'structureId': invalid type: floating point `42.0`, expected a whole number of "
         "at least 0"},
        {"get_structure_forest", arm_get_structure_forest, R"({"structureId":1e3})",
         "missing 'structureId': invalid type: floating point `1000.0`, expected a whole number of "
         "at least 0"},
        {"get_structure_forest", arm_get_structure_forest,
         R"({"structureId":18446744073709551616})",
         "missing 'structureId': invalid type: floating point `1.8446744073709552e19`, expected a "
         "whole number of at least 0"},
        {"get_structure_forest", arm_get_structure_forest, "[42]",
         "missing 'structureId': invalid length 1, expected 3 elements: `structureId`, `offset`, "
         "`limit`"},
        {"get_structure_forest", arm_get_structure_forest, "[42,null,50,1]",
         "missing 'structureId': invalid length 4, expected at most 3 elements: `structureId`, "
         "`offset`, `limit`"},
        {"get_structure_forest", arm_get_structure_forest, "null",
         "missing 'structureId': invalid type: null, expected an object of arguments"},

        {"add_structure_rows", arm_add_structure_rows, R"({"structureId":7})",
         "invalid add_structure_rows params: missing field `items` (a list of strings)"},
        {"add_structure_rows", arm_add_structure_rows, R"({"structureId":7,"items":null})",
         "invalid add_structure_rows params: 'items': invalid type: null, expected a list of "
         "strings"},
        {"add_structure_rows", arm_add_structure_rows, R"({"structureId":7,"items":"PROJ-1"})",
         "invalid add_structure_rows params: 'items': invalid type: string \"PROJ-1\", expected a "
         "list of strings"},
        {"add_structure_rows", arm_add_structure_rows,
         R"({"structureId":7,"items":[],"under":"1"})",
         "invalid add_structure_rows params: 'under': invalid type: string \"1\", expected a whole "
         "number of at least 0"},
        {"add_structure_rows", arm_add_structure_rows, R"([7,[]])",
         "invalid add_structure_rows params: invalid length 2, expected 5 elements: `structureId`, "
         "`items`, `under`, `after`, `forestVersion`"},
        {"add_structure_rows", arm_add_structure_rows, R"({"structureId":7,"items":[123]})",
         "invalid structure row item: invalid type: integer `123`, expected struct "
         "StructureRowItem"},
        {"add_structure_rows", arm_add_structure_rows,
         R"({"structureId":7,"items":[{"item_type":"issue"}]})",
         "invalid structure row item: missing field `item_id`"},
        // The first failing item is reported; the ones after it are never read.
        {"add_structure_rows", arm_add_structure_rows,
         R"({"structureId":7,"items":["PROJ-1","{\"item_type\":\"issue\"}",5]})",
         "invalid structure row item JSON: missing field `item_id`"},

        {"move_structure_rows", arm_move_structure_rows, R"({"structureId":7,"rowIds":["3"]})",
         "invalid move_structure_rows params: 'rowIds': item 1: invalid type: string \"3\", "
         "expected a whole number of at least 0"},
        {"move_structure_rows", arm_move_structure_rows, R"({"structureId":7})",
         "invalid move_structure_rows params: missing field `rowIds` (a list of whole numbers)"},
        {"move_structure_rows", arm_move_structure_rows, R"({"structure_id":7,"row_ids":[3]})",
         "invalid move_structure_rows params: missing field `structureId` (a whole number of at "
         "least 0)"},
        {"move_structure_rows", arm_move_structure_rows, R"({"structureId":7,"rowIds":3})",
         "invalid move_structure_rows params: 'rowIds': invalid type: integer `3`, expected a list "
         "of whole numbers"},

        {"remove_structure_row", arm_remove_structure_row, "[7]",
         "invalid remove_structure_row params: invalid length 1, expected 2 elements: "
         "`structureId`, `rowId`"},
        {"remove_structure_row", arm_remove_structure_row, R"({"structureId":7})",
         "invalid remove_structure_row params: missing field `rowId` (a whole number of at least "
         "0)"},
        {"remove_structure_row", arm_remove_structure_row, R"({"structureId":7,"rowId":-3})",
         "invalid remove_structure_row params: 'rowId': invalid value: integer `-3`, expected a "
         "whole number of at least 0"},

        {"get_structure_values", arm_get_structure_values, R"({"structureId":1,"rows":[]})",
         "invalid get_structure_values params: missing field `columns` (a list of strings)"},
        {"get_structure_values", arm_get_structure_values, R"({"structureId":1,"columns":[]})",
         "invalid get_structure_values params: missing field `rows` (a list of whole numbers)"},
        {"get_structure_values", arm_get_structure_values, R"({"rows":[],"columns":[]})",
         "invalid get_structure_values params: missing field `structureId` (a whole number of at "
         "least 0)"},
        {"get_structure_values", arm_get_structure_values,
         R"({"structureId":1,"structureId":2,"rows":[],"columns":[]})",
         "invalid get_structure_values params: duplicate field `structureId`"},
        {"get_structure_values", arm_get_structure_values,
         R"({"structureId":1,"rows":[],"columns":[5,null]})",
         "invalid structure column spec: invalid type: integer `5`, expected struct "
         "StructureViewColumn"},
        {"get_structure_values", arm_get_structure_values,
         R"({"structureId":1,"rows":[],"columns":["summary","{\"width\":-1}"]})",
         "invalid structure column spec JSON: invalid value: integer `-1`, expected u32"},

        {"get_structure_views", arm_get_structure_views, "[1]",
         "invalid get_structure_views params: invalid length 1, expected 2 elements: "
         "`structureId`, `viewId`"},
        {"get_structure_views", arm_get_structure_views, "[1,2,3]",
         "invalid get_structure_views params: invalid length 3, expected at most 2 elements: "
         "`structureId`, `viewId`"},
        {"get_structure_views", arm_get_structure_views, R"({"structure_id":1,"view_id":2})",
         "invalid get_structure_views params: missing field `structureId` (a whole number of at "
         "least 0)"},
        {"get_structure_views", arm_get_structure_views, "null",
         "invalid get_structure_views params: invalid type: null, expected an object of arguments"},

        {"save_structure_view", arm_save_structure_view, R"({"id":3,"structureId":1})",
         "invalid save_structure_view params: missing field `name` (a string)"},
        {"save_structure_view", arm_save_structure_view,
         R"({"structure_id":1,"name":"V","group_by":"x"})",
         "invalid save_structure_view params: missing field `structureId` (a whole number of at "
         "least 0)"},
        {"save_structure_view", arm_save_structure_view,
         R"({"structureId":1,"name":"V","columns":[true]})",
         "invalid structure column spec: invalid type: boolean `true`, expected struct "
         "StructureViewColumn"},
        {"save_structure_view", arm_save_structure_view,
         R"({"structureId":1,"name":"V","columns":"summary"})",
         "invalid save_structure_view params: 'columns': invalid type: string \"summary\", "
         "expected a list of strings"},

        // Every reading failure of the name carries the same lead text; a failure of another
        // argument names that one.
        {"create_structure", arm_create_structure, "{}",
         "missing 'name': missing field `name` (a string)"},
        {"create_structure", arm_create_structure, R"({"name":"S","description":5})",
         "invalid create_structure params: 'description': invalid type: integer `5`, expected a "
         "string"},
        {"create_structure", arm_create_structure, R"(["S"])",
         "missing 'name': invalid length 1, expected 2 elements: `name`, `description`"},
        {"create_structure", arm_create_structure, R"(["S",null,1])",
         "missing 'name': invalid length 3, expected at most 2 elements: `name`, `description`"},
        {"create_structure", arm_create_structure, R"({"name":"S","name":"T"})",
         "missing 'name': duplicate field `name`"},
    };
    // A new provider for each row keeps the recorded calls of one row out of the check for the
    // next.
    for (const auto& c : cases) {
        FakeProvider provider;
        auto out = run_text(c.arm, c.args, provider);
        // An ASSERT leaves the whole test, so out.error() below is read only when there is an
        // error. The price is that later rows are skipped after a failure here, which is why the
        // tool and arguments are printed.
        ASSERT_FALSE(out) << c.tool << " " << c.args;
        EXPECT_TRUE(out.error().is(CoreError::Kind::InvalidData)) << c.args;
        EXPECT_EQ(out.error().message(), c.message) << c.tool << " " << c.args;
        // No answer was scripted either, so this check is what separates a refusal by the arm from
        // an error that came out of the provider.
        EXPECT_TRUE(provider.script.calls().empty()) << c.tool << " " << c.args;
    }
}

// The arm takes no arguments, so it must accept whatever JSON it is given: an object whose
// structureId has the wrong type, an array, null, even a bare string. The other arms refuse null
// as "expected an object of arguments".
TEST(StructureArms, GetStructuresIgnoresItsArguments) {
    ProviderResult<core::Structure> listed;
    // The second structure leaves its description empty, so the comparison below covers an item
    // with that member and one without it. Only items is filled in here, and only items is
    // compared.
    listed.items = {core::Structure{1, "Roadmap", "Q3"}, core::Structure{2, "Bugs", {}}};
    for (const char* args : {"{}", R"({"structureId":"x","other":[1]})", "[]", "null", "\"s\""}) {
        FakeProvider provider;
        // The answer has to be scripted before the arm runs, because the provider is asked during
        // the run.
        provider.script.answer("get_structures", listed);
        auto out = run_text(arm_get_structures, args, provider);
        ASSERT_TRUE(out) << args;
        // Comparing the whole list proves that the operation was called exactly once and that no
        // other operation was called beside it.
        EXPECT_EQ(provider.script.ops(), std::vector<std::string>{"get_structures"}) << args;
        // The output holds one of several alternatives, and get_if gives a null pointer when it
        // holds another one. The pointer therefore has to be checked with ASSERT before it is
        // used.
        const auto* structures = out->get_if<ToolOutput::Structures>();
        ASSERT_NE(structures, nullptr) << args;
        EXPECT_EQ(structures->items, listed.items) << args;
    }
}

// The arm fills in a limit of 200 when the argument is absent or null but leaves a missing offset
// unset, so the provider can tell "no offset" from an offset of 0.
TEST(StructureArms, GetStructureForestPassesPageOptions) {
    struct Case {
        std::string args;
        std::uint64_t structure_id;
        OptId offset;
        OptId limit;
    };
    // The rows cover both ends of the accepted limit, 1 and 10000, and both ends of the structure
    // id, 0 and 18446744073709551615, the largest unsigned 64-bit value. One more than that is
    // read as floating point and appears in the refusal table. The array [42,null,50] shows null
    // holding the place of offset so that 50 lands in limit. Unknown names such as "unrelated" are
    // ignored.
    const std::vector<Case> cases = {
        {R"({"structureId":42})", 42, {}, 200},
        {R"({"structureId":42,"offset":null,"limit":null})", 42, {}, 200},
        {R"({"structureId":42,"offset":0,"limit":1})", 42, 0, 1},
        {R"({"structureId":42,"offset":10,"limit":10000,"unrelated":"x"})", 42, 10, 10000},
        {R"([42,null,50])", 42, {}, 50},
        {R"({"structureId":0})", 0, {}, 200},
        {R"({"structureId":18446744073709551615})", 18446744073709551615ULL, {}, 200},
    };
    // The same forest answers every row, including those that ask for structure 0 or the largest
    // id. The arm has to hand it on as it came and not match its structure_id against the request.
    core::StructureForest forest;
    forest.version = 9;
    forest.structure_id = 42;
    forest.tree = {
        core::ForestNode{1, "PROJ-1", "issue", {core::ForestNode{2, "PROJ-2", "issue", {}}}}};
    // The count covers the nested node as well: PROJ-1 at the top and PROJ-2 beneath it make 2.
    forest.total_count = 2;
    for (const auto& c : cases) {
        FakeProvider provider;
        provider.script.answer("get_structure_forest", forest);
        auto out = run_text(arm_get_structure_forest, c.args, provider);
        ASSERT_TRUE(out) << c.args;
        // The template arguments give the types of the recorded parameters in the order the
        // operation takes them: the structure id first, then the page options.
        const auto& [id, options] =
            provider.script.args<std::uint64_t, core::ForestOptions>("get_structure_forest");
        EXPECT_EQ(id, c.structure_id) << c.args;
        EXPECT_EQ(options.offset, c.offset) << c.args;
        EXPECT_EQ(options.limit, c.limit) << c.args;
        const auto* got = out->get_if<ToolOutput::StructureForest>();
        ASSERT_NE(got, nullptr) << c.args;
        // Comparing the whole forest also checks the nested children, the version and the total,
        // so a member dropped on the way to the output would show.
        EXPECT_EQ(got->forest, forest);
    }
}

TEST(StructureArms, AddStructureRowsConvertsItems) {
    // The items are what the provider should receive after conversion, not what the arguments
    // spell. The three optional members are unset both for an absent argument and for null.
    struct Case {
        std::string args;
        Items items;
        OptId under;
        OptId after;
        OptId version;
    };
    // The shared expected value for the rows that spell one item in different ways: as an object
    // or as a text holding that object, each with snake_case or camelCase names.
    const core::StructureRowItem typed{"PROJ-1", "issue"};
    // An entry may be a text, an object or an array of id and type. A missing or null type becomes
    // the empty string, so "PROJ-1" and ["PROJ-2",null] both end up with item_type "". An empty
    // items list is accepted and still reaches the provider. In [7,["A"],1,null,3] the values fall
    // to structureId, items, under, after and forestVersion, which leaves after unset.
    const std::vector<Case> cases = {
        {R"({"structureId":7,"items":["PROJ-1"]})", {{"PROJ-1", ""}}, {}, {}, {}},
        {R"({"structureId":7,"items":["{\"item_id\":\"PROJ-1\",\"item_type\":\"issue\"}"]})",
         {typed},
         {},
         {},
         {}},
        {R"({"structureId":7,"items":[{"item_id":"PROJ-1","item_type":"issue"}]})",
         {typed},
         {},
         {},
         {}},
        // The spelling the tool's schema shows for an item.
        {R"({"structureId":7,"items":[{"itemId":"PROJ-1","itemType":"issue"}]})",
         {typed},
         {},
         {},
         {}},
        {R"({"structureId":7,"items":["{\"itemId\":\"PROJ-1\",\"itemType\":\"issue\"}"]})",
         {typed},
         {},
         {},
         {}},
        {R"({"structureId":7,"items":[["PROJ-2",null],["PROJ-3","folder"]]})",
         {{"PROJ-2", ""}, {"PROJ-3", "folder"}},
         {},
         {},
         {}},
        // Texts that are not the JSON of an object are item ids, exactly as written.
        {R"({"structureId":7,"items":["123"," PROJ-1 ","","\"x\"","null","{"]})",
         {{"123", ""}, {" PROJ-1 ", ""}, {"", ""}, {"\"x\"", ""}, {"null", ""}, {"{", ""}},
         {},
         {},
         {}},
        {R"({"structureId":7,"items":[],"under":1,"after":2,"forestVersion":12})", {}, 1, 2, 12},
        {R"({"structureId":7,"items":["A"],"under":null,"after":null,"forestVersion":null})",
         {{"A", ""}},
         {},
         {},
         {}},
        {R"([7,["A"],1,null,3])", {{"A", ""}}, 1, {}, 3},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        // The numbers differ from those in the arguments, so a change made up from the request
        // could not pass for the provider's answer.
        provider.script.answer("add_structure_rows", core::ForestChange{13, 2});
        auto out = run_text(arm_add_structure_rows, c.args, provider);
        // The text after << is evaluated only when the assertion fails, so out.error() is not
        // touched on a successful result.
        ASSERT_TRUE(out) << c.args << ": " << out.error().to_string();
        const auto& [id, input] =
            provider.script.args<std::uint64_t, core::AddStructureRowsInput>("add_structure_rows");
        // All rows use structure 7, so the id is checked against a constant and has no member in
        // Case.
        EXPECT_EQ(id, 7U) << c.args;
        EXPECT_EQ(input.items, c.items) << c.args;
        EXPECT_EQ(input.under, c.under) << c.args;
        EXPECT_EQ(input.after, c.after) << c.args;
        EXPECT_EQ(input.forest_version, c.version) << c.args;
        const auto* change = out->get_if<ToolOutput::ForestModification>();
        ASSERT_NE(change, nullptr) << c.args;
        // The extra parentheses are needed because the preprocessor does not treat braces as
        // grouping; without them the comma between 13 and 2 would split the macro argument.
        EXPECT_EQ(change->change, (core::ForestChange{13, 2}));
    }
}

// Row ids must reach the provider as the list was written, neither sorted nor stripped of
// duplicates.
TEST(StructureArms, MoveStructureRowsKeepsRowOrder) {
    struct Case {
        std::string args;
        Ids rows;
        OptId under;
        OptId after;
        OptId version;
    };
    // The first row lists 4 before 3, so sorting would show, and the last repeats 3, so removing
    // duplicates would show. In that last row, [7,[3,3],null,5,null], under is unset, after is 5
    // and the version is unset. An empty rowIds list is passed on and not refused.
    const std::vector<Case> cases = {
        {R"({"structureId":7,"rowIds":[4,3],"under":1,"forestVersion":12})", {4, 3}, 1, {}, 12},
        {R"({"structureId":7,"rowIds":[]})", {}, {}, {}, {}},
        {R"([7,[3,3],null,5,null])", {3, 3}, {}, 5, {}},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        provider.script.answer("move_structure_rows", core::ForestChange{4, 1});
        auto out = run_text(arm_move_structure_rows, c.args, provider);
        ASSERT_TRUE(out) << c.args;
        const auto& [id, input] = provider.script.args<std::uint64_t, core::MoveStructureRowsInput>(
            "move_structure_rows");
        EXPECT_EQ(id, 7U) << c.args;
        // Vector equality compares order and length as well as the values, which is what the two
        // points about order and repeats rest on.
        EXPECT_EQ(input.row_ids, c.rows) << c.args;
        EXPECT_EQ(input.under, c.under) << c.args;
        EXPECT_EQ(input.after, c.after) << c.args;
        // The version is handed to the provider as given; the arm itself neither demands one nor
        // fills one in.
        EXPECT_EQ(input.forest_version, c.version) << c.args;
        const auto* change = out->get_if<ToolOutput::ForestModification>();
        ASSERT_NE(change, nullptr) << c.args;
        EXPECT_EQ(change->change, (core::ForestChange{4, 1}));
    }
}

// The named and the positional form of the arguments must lead to the same call and the same
// confirmation.
TEST(StructureArms, RemoveStructureRowConfirms) {
    for (const char* args : {R"({"structureId":7,"rowId":3})", "[7,3]"}) {
        FakeProvider provider;
        // The scripted success carries no value, so the sentence checked at the end can only have
        // been put together by the arm from its own arguments.
        provider.script.answer_ok("remove_structure_row");
        auto out = run_text(arm_remove_structure_row, args, provider);
        ASSERT_TRUE(out) << args;
        // Structure and row have the same type, so swapping them would still compile; using 7 and
        // 3 makes such a swap visible. Both sides are wrapped in parentheses because of the commas
        // in their template arguments.
        EXPECT_EQ((provider.script.args<std::uint64_t, std::uint64_t>("remove_structure_row")),
                  (std::tuple<std::uint64_t, std::uint64_t>{7, 3}));
        const auto* text = out->get_if<ToolOutput::Text>();
        ASSERT_NE(text, nullptr) << args;
        // The sentence names the row first and the structure second, the reverse of the order in
        // which the operation takes them.
        EXPECT_EQ(text->text, "Row 3 removed from structure 7");
    }
}

// Column specs accept the same kinds of spelling as row items, except that a plain text becomes
// the field of a column and not an id.
TEST(StructureArms, GetStructureValuesConvertsColumns) {
    // Expected result of the text {"formula":"SUM(x)","width":100}: the text holds an object, so
    // it is read as a whole column and field stays unset.
    core::StructureViewColumn formula;
    formula.formula = "SUM(x)";
    formula.width = 100;
    // Expected result of both the object {"id":"c","field":"status"} and the array ["c","status"],
    // whose positions are id first and then field.
    core::StructureViewColumn status;
    status.id = "c";
    status.field = "status";
    struct Case {
        std::string args;
        Ids rows;
        Columns columns;
    };
    // The middle row mixes all three spellings in one list, so it also checks that the converted
    // columns keep their order, as the rows 5 and 4 do. The array ["c","status"] may stop after
    // two members, unlike the positional arguments of a tool, which must be complete.
    const std::vector<Case> cases = {
        {R"({"structureId":1,"rows":[],"columns":[]})", {}, {}},
        {R"({"structureId":1,"rows":[5,4],"columns":["summary","{\"formula\":\"SUM(x)\",\"width\":100}",{"id":"c","field":"status"}]})",
         {5, 4},
         {field_column("summary"), formula, status}},
        {R"([1,[2],[["c","status"]]])", {2}, {status}},
    };
    core::StructureValues values;
    values.structure_id = 1;
    // The answer holds row 5 and column "c" whatever a case asked for, even when it asked for
    // nothing, so the arm has to return the values without filtering them by the request.
    values.values = {
        core::StructureRowValues{5, {core::StructureColumnValue{"c", json::Value(3)}}}};
    for (const auto& c : cases) {
        FakeProvider provider;
        provider.script.answer("get_structure_values", values);
        auto out = run_text(arm_get_structure_values, c.args, provider);
        ASSERT_TRUE(out) << c.args << ": " << out.error().to_string();
        // This operation takes a single input struct that contains the structure id, so arg is
        // used here and not args with a list of types.
        const auto& input = provider.script.arg<core::StructureValuesInput>("get_structure_values");
        EXPECT_EQ(input.structure_id, 1U) << c.args;
        EXPECT_EQ(input.rows, c.rows) << c.args;
        EXPECT_EQ(input.columns, c.columns) << c.args;
        const auto* got = out->get_if<ToolOutput::StructureValues>();
        ASSERT_NE(got, nullptr) << c.args;
        EXPECT_EQ(got->values, values);
    }
}

// With or without a view id the tool answers with a list, so a request for one view yields a list
// of one and not a different kind of output.
TEST(StructureArms, GetStructureViewsPassesTheOptionalView) {
    struct Case {
        std::string args;
        OptId view_id;
        std::vector<core::StructureView> answer;
    };
    // The second row scripts an empty answer: finding no views is a success with an empty list,
    // not an error.
    const std::vector<Case> cases = {
        {R"({"structureId":1})", {}, {view(1, "All"), view(2, "Mine")}},
        {R"({"structureId":1,"viewId":null})", {}, {}},
        {R"({"structureId":1,"viewId":2})", 2, {view(2, "Mine")}},
        {R"([1,null])", {}, {view(1, "All")}},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        provider.script.answer("get_structure_views", c.answer);
        auto out = run_text(arm_get_structure_views, c.args, provider);
        ASSERT_TRUE(out) << c.args;
        // The view id is recorded as an optional, which lets the check tell "all views" from a
        // request for a particular one.
        const auto& [id, view_id] =
            provider.script.args<std::uint64_t, OptId>("get_structure_views");
        EXPECT_EQ(id, 1U) << c.args;
        EXPECT_EQ(view_id, c.view_id) << c.args;
        const auto* got = out->get_if<ToolOutput::StructureViews>();
        ASSERT_NE(got, nullptr) << c.args;
        EXPECT_EQ(got->items, c.answer) << c.args;
    }
}

// An unset columns member and an empty list are different requests, and the arm must not fold one
// into the other. Absent and null both count as unset.
TEST(StructureArms, SaveStructureViewTellsAbsentColumnsFromEmpty) {
    struct Case {
        std::string args;
        std::optional<Columns> columns;
    };
    // The entry {} in the last row is valid and becomes a column with only default members. It
    // must stay in the list, giving two columns and not one.
    const std::vector<Case> cases = {
        {R"({"structureId":1,"name":"V"})", std::nullopt},
        {R"({"structureId":1,"name":"V","columns":null})", std::nullopt},
        {R"({"structureId":1,"name":"V","columns":[]})", Columns{}},
        {R"({"structureId":1,"name":"V","columns":["summary",{}]})",
         Columns{field_column("summary"), core::StructureViewColumn{}}},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        // The provider answers with a single view, while the output type carries a list; the check
        // at the end expects the arm to wrap it.
        provider.script.answer("save_structure_view", view(5, "V"));
        auto out = run_text(arm_save_structure_view, c.args, provider);
        ASSERT_TRUE(out) << c.args;
        const auto& input =
            provider.script.arg<core::SaveStructureViewInput>("save_structure_view");
        EXPECT_EQ(input.columns, c.columns) << c.args;
        // None of the rows gives an id, so it must arrive unset and not as 0, which would be a
        // value of its own.
        EXPECT_EQ(input.id, std::nullopt) << c.args;
        EXPECT_EQ(input.name, "V") << c.args;
        const auto* got = out->get_if<ToolOutput::StructureViews>();
        ASSERT_NE(got, nullptr) << c.args;
        EXPECT_EQ(got->items, std::vector<core::StructureView>{view(5, "V")}) << c.args;
    }
}

TEST(StructureArms, SaveStructureViewCopiesEveryMember) {
    FakeProvider provider;
    provider.script.answer("save_structure_view", view(3, "Board"));
    // The two raw literals are joined into one JSON text by the compiler. The tool's own arguments
    // are read in camelCase only, so "group_by" counts as an unknown name and is ignored. It
    // stands after "groupBy", so if both were read the later value would replace "status" or raise
    // a duplicate error. Nested items and columns are looser about names.
    auto out = run_text(arm_save_structure_view,
                        R"({"id":3,"structureId":1,"name":"Board","groupBy":"status",)"
                        R"("sortBy":"rank","filter":"project = P","group_by":"ignored"})",
                        provider);
    ASSERT_TRUE(out);
    const auto& input = provider.script.arg<core::SaveStructureViewInput>("save_structure_view");
    // The id is given here, unlike in the test before, so the optional has to hold 3.
    EXPECT_EQ(input.id, OptId(3));
    EXPECT_EQ(input.structure_id, 1U);
    EXPECT_EQ(input.name, "Board");
    EXPECT_EQ(input.group_by, "status");
    EXPECT_EQ(input.sort_by, "rank");
    EXPECT_EQ(input.filter, "project = P");
    // The arguments do not mention columns, so giving many other members must not turn the unset
    // list into an empty one.
    EXPECT_EQ(input.columns, std::nullopt);
}

// The output must come from the provider's answer, not from the name and description that were
// sent.
TEST(StructureArms, CreateStructureAnswersTheOneCreated) {
    struct Case {
        std::string args;
        std::string name;
        std::optional<std::string> description;
    };
    // An empty description is kept as "" and stays distinct from an absent or null one. An empty
    // name is accepted too: the arm requires the argument to be present as a string but does not
    // judge its content. The stray structureId in the last row is ignored.
    const std::vector<Case> cases = {
        {R"({"name":"S"})", "S", std::nullopt},
        {R"({"name":"S","description":null})", "S", std::nullopt},
        {R"({"name":"S","description":""})", "S", ""},
        {R"(["S","D"])", "S", "D"},
        {R"({"name":"","structureId":3})", "", std::nullopt},
    };
    // The id 77 appears in no arguments, and the description "D" is returned even for rows that
    // sent none, so an echo of the input would fail the comparison.
    const core::Structure created{77, "S", "D"};
    for (const auto& c : cases) {
        FakeProvider provider;
        provider.script.answer("create_structure", created);
        auto out = run_text(arm_create_structure, c.args, provider);
        ASSERT_TRUE(out) << c.args;
        const auto& input = provider.script.arg<core::CreateStructureInput>("create_structure");
        EXPECT_EQ(input.name, c.name) << c.args;
        EXPECT_EQ(input.description, c.description) << c.args;
        const auto* got = out->get_if<ToolOutput::Structures>();
        ASSERT_NE(got, nullptr) << c.args;
        // As with a saved view, the single result is wrapped in a list, so creating and listing
        // structures share one output type.
        EXPECT_EQ(got->items, std::vector<core::Structure>{created}) << c.args;
    }
}

// A tracker without the Structure side: only what every provider must supply.
class TrackerWithoutStructures final : public core::Provider {
  public:
    // This name ends up in the unsupported message checked in the test below, and it differs from
    // the fake's "github" so that the two answers cannot be confused.
    std::string_view provider_name() const override { return "gitlab"; }
    // This body and those after it return empty successes just to make the class complete. The
    // Structure operations are deliberately not overridden, so calls to them fall through to what
    // core::Provider itself does.
    core::AsyncResult<ProviderResult<core::Issue>> get_issues(core::IssueFilter) const override {
        co_return ProviderResult<core::Issue>{};
    }
    core::AsyncResult<core::Issue> get_issue(std::string) const override {
        co_return core::Issue{};
    }
    core::AsyncResult<core::Issue> create_issue(core::CreateIssueInput) const override {
        co_return core::Issue{};
    }
    core::AsyncResult<core::Issue> update_issue(std::string,
                                                core::UpdateIssueInput) const override {
        co_return core::Issue{};
    }
    core::AsyncResult<ProviderResult<core::Comment>> get_comments(std::string) const override {
        co_return ProviderResult<core::Comment>{};
    }
    core::AsyncResult<core::Comment> add_comment(std::string, std::string) const override {
        co_return core::Comment{};
    }
    core::AsyncResult<std::vector<core::AssetMeta>>
    get_issue_attachments(std::string) const override {
        co_return std::vector<core::AssetMeta>{};
    }
    core::AsyncResult<core::Bytes> download_attachment(std::string, std::string) const override {
        co_return core::Bytes{};
    }
    core::AssetCapabilities asset_capabilities() const override { return {}; }
    core::AsyncResult<core::User> get_current_user() const override { co_return core::User{}; }
};

// Each tool name reaches its arm, and the operation of the same name. A provider without the
// Structure operations answers ProviderUnsupported, which comes back unchanged so that the caller
// can offer the tool to the next provider; any other provider error comes back unchanged too.
TEST(StructureArms, ProviderErrorsComeBackUnchanged) {
    // The tool member does triple duty: the name given to execute_tool, the operation expected in
    // the provider's record and the end of the error message.
    struct Case {
        std::string tool;
        std::string args;
    };
    // The arguments are the least each tool accepts. They have to be valid, since refused
    // arguments would end the run with InvalidData and the provider would not be reached.
    const std::vector<Case> cases = {
        {"get_structures", "{}"},
        {"get_structure_forest", R"({"structureId":1})"},
        {"add_structure_rows", R"({"structureId":1,"items":["A"]})"},
        {"move_structure_rows", R"({"structureId":1,"rowIds":[2]})"},
        {"remove_structure_row", R"({"structureId":1,"rowId":2})"},
        {"get_structure_values", R"({"structureId":1,"rows":[],"columns":[]})"},
        {"get_structure_views", R"({"structureId":1})"},
        {"save_structure_view", R"({"structureId":1,"name":"V"})"},
        {"create_structure", R"({"name":"S"})"},
    };
    for (const auto& c : cases) {
        const json::Value args = parse(c.args);
        // Nothing is scripted for this provider, and that is what makes it answer as one without
        // support.
        FakeProvider provider("github");
        // Unlike the tests above, this goes through execute_tool by name and not straight to an
        // arm, so a tool name wired to the wrong arm shows up here.
        auto out = run_sync(execute_tool(c.tool, args, provider));
        ASSERT_FALSE(out) << c.tool;
        EXPECT_TRUE(out.error().is(CoreError::Kind::ProviderUnsupported)) << c.tool;
        EXPECT_EQ(out.error().to_string(), "Provider 'github' does not support: " + c.tool);
        // The call is recorded although it failed, which proves that the error came from the
        // provider and that the arm tried the operation just once.
        EXPECT_EQ(provider.script.ops(), std::vector<std::string>{c.tool});

        // The same answer from a provider that has no Structure side at all.
        const TrackerWithoutStructures tracker;
        // The same parsed arguments are used for all three providers, so the differences in
        // outcome come from the provider alone.
        auto without = run_sync(execute_tool(c.tool, args, tracker));
        ASSERT_FALSE(without) << c.tool;
        EXPECT_TRUE(without.error().is(CoreError::Kind::ProviderUnsupported)) << c.tool;
        EXPECT_EQ(without.error().to_string(), "Provider 'gitlab' does not support: " + c.tool);

        FakeProvider jira("jira");
        // The failure is registered under the operation's name, which is the tool's name. Status
        // 409 yields an error of kind Api that keeps both the number and the text.
        jira.script.fail(c.tool, core::from_http_status(409, "forest version changed"));
        auto conflict = run_sync(execute_tool(c.tool, args, jira));
        ASSERT_FALSE(conflict) << c.tool;
        EXPECT_TRUE(conflict.error().is(CoreError::Kind::Api)) << c.tool;
        EXPECT_EQ(conflict.error().status(), 409) << c.tool;
        // The message must equal the provider's text exactly; a lead text such as those put before
        // argument errors would break this.
        EXPECT_EQ(conflict.error().message(), "forest version changed") << c.tool;
    }
}

} // namespace
} // namespace structure_arms_test
