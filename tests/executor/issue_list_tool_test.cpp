// get_issues: which arguments read and what filter the provider receives, and the list coming back.
#include "executor/issue_list_tool.hpp"

#include <gtest/gtest.h>

#include "support/fake_providers.hpp"
#include "support/files.hpp"

namespace issue_list_tool_test {
namespace {

using namespace tavrel::executor;
using tavrel::core::CoreError;
using tavrel::core::Issue;
using tavrel::core::IssueFilter;
using tavrel::core::ProviderResult;
using tavrel::testing::FakeProvider;
using tavrel::testing::run_sync;
namespace json = tavrel::codec::json;

json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

// Most expected filters differ from an empty one in the limit alone. The callers pass 20 where the
// arguments name no limit, as that is the default the tool fills in.
IssueFilter filter_with_limit(std::uint32_t limit) {
    IssueFilter f;
    f.limit = limit;
    return f;
}

// The filter the provider received for these arguments.
IssueFilter filter_for(const char* args) {
    FakeProvider provider;
    provider.script.answer("get_issues", ProviderResult<Issue>{});
    // The tool's handler is called directly, without the dispatcher that the other tests of this
    // folder use, so the result holds what the tool itself made.
    auto r = run_sync(handle_get_issues(provider, parse(args)));
    // An EXPECT is used because ASSERT can't stand in a function that returns a value. The error
    // is read just when there is one.
    EXPECT_TRUE(r) << args << ": " << (r ? "" : r.error().to_string());
    // If the provider wasn't called exactly once, there is no single filter to report, so an empty
    // one is returned and no arguments are fetched.
    if (provider.script.count("get_issues") != 1)
        return {};
    return provider.script.arg<IssueFilter>("get_issues");
}

TEST(GetIssuesTool, FilterFromArguments) {
    // Every argument that becomes part of the filter is set here, so the long object and the
    // thirteen-value array below must both produce this same filter.
    IssueFilter full;
    full.state = "open";
    full.state_category = "done";
    full.search = "crash";
    full.labels = std::vector<std::string>{"bug", "ui"};
    full.labels_operator = "and";
    full.assignee = "ann";
    full.limit = 5;
    full.offset = 10;
    full.sort_by = "created_at";
    full.sort_order = "asc";
    full.project_key = "PROJ";
    full.native_query = "project = X";
    // Expected from the row that mixes spellings: "sort_by" and "projectKey" count, while
    // "sortBy", "project_key" and "label" are passed over. The values are therefore "updated_at"
    // and "P", not "x" and "Y".
    IssueFilter with_sort = filter_with_limit(20);
    with_sort.sort_by = "updated_at";
    with_sort.project_key = "P";
    IssueFilter empty_labels = filter_with_limit(20);
    // An empty list of labels is kept as a list that was given, whereas null labels leave the
    // field unset.
    empty_labels.labels = std::vector<std::string>{};
    IssueFilter in_review = filter_with_limit(20);
    in_review.state = "In Review";

    struct Case {
        const char* args;
        IssueFilter filter;
    };
    // A budget or a chunk is accepted but leaves no mark on the filter. In the array form the last
    // place is the budget, and null there is the same as leaving it out of an object.
    const Case cases[] = {
        {"null", filter_with_limit(20)},
        {"{}", filter_with_limit(20)},
        {R"({"limit":5})", filter_with_limit(5)},
        // The bounds the schema states, both taken.
        {R"({"limit":1})", filter_with_limit(1)},
        {R"({"limit":100})", filter_with_limit(100)},
        {R"({"state":"open","stateCategory":"done","search":"crash","labels":["bug","ui"],
             "labelsOperator":"and","assignee":"ann","limit":5,"offset":10,
             "sort_by":"created_at","sort_order":"asc","projectKey":"PROJ",
             "nativeQuery":"project = X","budget":500})",
         full},
        // Other spellings are unknown members.
        {R"({"sortBy":"x","project_key":"Y","label":"z","sort_by":"updated_at","projectKey":"P"})",
         with_sort},
        {R"({"labels":null,"offset":null})", filter_with_limit(20)},
        {R"({"labels":[]})", empty_labels},
        // A status of the tracker's own is the provider's to take or refuse.
        {R"({"state":"In Review"})", in_review},
        {R"({"budget":500})", filter_with_limit(20)},
        {R"({"chunk":2})", filter_with_limit(20)},
        {R"(["open","done","crash",["bug","ui"],"and","ann",5,10,"created_at","asc","PROJ",
             "project = X",null])",
         full},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filter_for(c.args), c.filter) << c.args;
}

TEST(GetIssuesTool, RefusedArguments) {
    // The message is compared in full, because its wording is what tells the caller which member
    // to correct and how.
    struct Case {
        const char* args;
        const char* message;
    };
    // A wrong kind of JSON value is an "invalid type" and a right kind outside its range an
    // "invalid value": "5" is the first, -1 the second. 4294967296 is one more than 32 bits hold,
    // and it is reported as written instead of wrapping to 0. An array must have exactly 13
    // places, so both 12 and 14 are refused.
    const Case cases[] = {
        {R"({"limit":"5"})", "invalid get_issues params: 'limit': invalid type: string \"5\", "
                             "expected a whole number from 1 to 100"},
        {R"({"limit":-1})", "invalid get_issues params: 'limit': invalid value: integer `-1`, "
                            "expected a whole number from 1 to 100"},
        {R"({"limit":4294967296})", "invalid get_issues params: 'limit': invalid value: integer "
                                    "`4294967296`, expected a whole number from 1 to 100"},
        {R"({"limit":2.5})", "invalid get_issues params: 'limit': invalid type: floating point "
                             "`2.5`, expected a whole number from 1 to 100"},
        {R"({"state":1})", "invalid get_issues params: 'state': invalid type: integer `1`, "
                           "expected one of `open`, `closed`, `all`"},
        {R"({"sort_order":"up"})", "invalid get_issues params: 'sort_order': invalid value: "
                                   "string \"up\", expected `asc` or `desc`"},
        {R"({"labels":"bug"})", "invalid get_issues params: 'labels': invalid type: string "
                                "\"bug\", expected a list of strings"},
        {R"({"budget":"500"})", "invalid get_issues params: 'budget': invalid type: string "
                                "\"500\", expected a whole number of at least 0"},
        {R"({"chunk":"2"})", "invalid get_issues params: 'chunk': invalid type: string \"2\", "
                             "expected a whole number of at least 1"},
        // The first bad member in object order ends the reading.
        {R"({"offset":true,"limit":"x"})",
         "invalid get_issues params: 'offset': invalid type: boolean `true`, expected a whole "
         "number from 0 to 4294967295"},
        {R"(["open","done","crash",["bug"],"and","ann",5,10,"created_at","asc","PROJ",null])",
         "invalid get_issues params: invalid length 12, expected 13 elements: `state`, "
         "`stateCategory`, `search`, `labels`, `labelsOperator`, `assignee`, `limit`, `offset`, "
         "`sort_by`, `sort_order`, `projectKey`, `nativeQuery`, `budget`"},
        {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
         "invalid get_issues params: invalid length 14, expected at most 13 elements: `state`, "
         "`stateCategory`, `search`, `labels`, `labelsOperator`, `assignee`, `limit`, `offset`, "
         "`sort_by`, `sort_order`, `projectKey`, `nativeQuery`, `budget`"},
        {"true", "invalid get_issues params: invalid type: boolean `true`, expected an object of "
                 "arguments"},
    };
    // The provider has nothing scripted, and its list of calls must stay empty: arguments that
    // can't be read end the work before any request.
    for (const auto& c : cases) {
        FakeProvider provider;
        auto r = run_sync(handle_get_issues(provider, parse(c.args)));
        ASSERT_FALSE(r) << c.args;
        EXPECT_TRUE(r.error().is(CoreError::Kind::InvalidData));
        // This is the message without the words for the kind of error. to_string() puts "Invalid
        // data: " before it, as the next test shows.
        EXPECT_EQ(r.error().message(), c.message) << c.args;
        EXPECT_TRUE(provider.script.calls().empty()) << c.args;
    }
}

// A provider's refusal of an argument, before it sent anything, is told as the tool's own
// refusals are; any other failure of the provider comes back as it was.
TEST(GetIssuesTool, AProvidersRefusalIsToldInTheToolsWords) {
    struct Case {
        CoreError error;
        const char* text;
        bool refused;
    };
    // The first two errors both read as "Invalid data", but only the one made by invalid_arguments
    // gets the tool's prefix. The array isn't const because each error is moved into the script.
    Case cases[] = {
        {CoreError::invalid_arguments(
             "'state': invalid value: string \"purple\", expected one of `open`, `closed`, `all`"),
         "Invalid data: invalid get_issues params: 'state': invalid value: string \"purple\", "
         "expected one of `open`, `closed`, `all`",
         true},
        {CoreError::invalid_data("bad JQL"), "Invalid data: bad JQL", false},
        {CoreError::unauthorized("bad token"), "Unauthorized: bad token", false},
    };
    for (auto& c : cases) {
        FakeProvider provider;
        provider.script.fail("get_issues", std::move(c.error));
        // "purple" passes the tool's own reading, since any text is accepted as a state. The
        // decision is left to the provider, and that is why its refusal needs the tool's wording.
        auto r = run_sync(handle_get_issues(provider, parse(R"({"state":"purple"})")));
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.text);
        // The mark of a refused argument must survive the rewording, and it must not be added to
        // the errors that passed through.
        EXPECT_EQ(r.error().is_refusal(CoreError::Refusal::Arguments), c.refused) << c.text;
    }
}

TEST(GetIssuesTool, ChunkIsReadButNotAFilter) {
    // The reader is called by itself here, because the chunk is kept in the parameters and can't
    // be seen in the filter the provider gets.
    auto params = read_get_issues_params(parse(R"({"chunk":3,"limit":7})"));
    ASSERT_TRUE(params);
    EXPECT_EQ(params->chunk, 3u);
    EXPECT_EQ(params->limit, 7u);
    auto none = read_get_issues_params(json::Value());
    ASSERT_TRUE(none);
    // A null value counts as no arguments at all and gives the default parameters, not an error.
    EXPECT_EQ(*none, GetIssuesParams{});
}

TEST(GetIssuesTool, ProviderAnswerComesBackUnchanged) {
    ProviderResult<Issue> list;
    // The keys are deliberately not in alphabetical order, so any sorting done by the tool would
    // show.
    for (const char* key : {"B-2", "A-1"}) {
        Issue issue;
        issue.key = key;
        issue.title = std::string("title of ") + key;
        list.items.push_back(std::move(issue));
    }
    // The sort information and the pagination are filled in as well, since the comparison below
    // covers the whole result and not just its issues.
    list.sort_info = tavrel::core::SortInfo{"updated_at", tavrel::core::SortOrder::Desc, {"x"}};
    list.pagination = tavrel::core::Pagination{10, 2, 40, true, std::nullopt};

    FakeProvider provider;
    provider.script.answer("get_issues", list);
    auto r = run_sync(handle_get_issues(provider, json::Value()));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, ToolOutput(ToolOutput::Issues(list)));

    // An empty list is a success that holds zero issues; it must not turn into an error or into
    // another kind of output.
    FakeProvider empty;
    empty.script.answer("get_issues", ProviderResult<Issue>{});
    auto e = run_sync(handle_get_issues(empty, parse("{}")));
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->holds<ToolOutput::Issues>());
    EXPECT_TRUE(e->get_if<ToolOutput::Issues>()->items.empty());
}

TEST(GetIssuesTool, ProviderErrorComesBackUnchanged) {
    FakeProvider provider;
    // An error that has nothing to do with the arguments keeps its kind and its text, without the
    // "invalid get_issues params" prefix.
    provider.script.fail("get_issues", CoreError::not_found("project X"));
    auto r = run_sync(handle_get_issues(provider, parse("{}")));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CoreError::Kind::NotFound));
    EXPECT_EQ(r.error().to_string(), "Not found: project X");
    // Exactly one call shows that the tool doesn't try again after the provider has failed.
    EXPECT_EQ(provider.script.count("get_issues"), 1u);
}

} // namespace
} // namespace issue_list_tool_test
