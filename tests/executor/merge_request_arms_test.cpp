// The merge-request tool arms: which arguments they take and refuse (with the exact texts), what
// reaches the provider, which output comes back, and the position of a comment.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/arguments.hpp"
#include "codec/json.hpp"
#include "core/comment.hpp"
#include "core/listing.hpp"
#include "core/merge_request.hpp"
#include "core/merge_request_inputs.hpp"
#include "executor/arms.hpp"
#include "executor/dispatch_support.hpp"
#include "log/log.hpp"
#include "support/fake_providers.hpp"

namespace tavrel::executor {
namespace merge_request_arms_test {
namespace {

namespace json = codec::json;
using testing::FakeProvider;
using testing::run_sync;

json::Value args_of(std::string_view text) {
    return tavrel::testing::json_of(text);
}

// The title is fixed and the key varies, so comparing whole records shows which merge request came
// back. Tests use it both for the scripted answer and for the expected value.
core::MergeRequest merge_request(std::string key) {
    core::MergeRequest mr;
    mr.key = std::move(key);
    mr.title = "Fix the parser";
    return mr;
}

// The list tests call this with 20, the limit the arm fills in when the caller gives none.
core::MergeRequestFilter filter_with_limit(std::uint32_t limit) {
    core::MergeRequestFilter f;
    f.limit = limit;
    return f;
}

struct FilterCase {
    std::string_view args;
    core::MergeRequestFilter expected;
};

TEST(MergeRequestArms, ListArgumentsReachTheProviderFilter) {
    // Starts from the default filter with limit 20 and applies one change, so a case names just
    // what its arguments alter. A case that sets `offset` alone still expects the limit of 20.
    auto with = [](auto change) {
        core::MergeRequestFilter f = filter_with_limit(20);
        change(f);
        return f;
    };
    // `budget` and `chunk` are accepted but leave no trace in the filter, and a null `state`
    // counts as not given. An empty `target_branch` is passed on as an empty string. In the array
    // form position decides the member: with ten elements, the sixth (5) is the limit and the
    // seventh (0) the offset.
    const FilterCase cases[] = {
        {"null", filter_with_limit(20)},
        {"{}", filter_with_limit(20)},
        {R"({"limit":1})", filter_with_limit(1)},
        {R"({"limit":5,"offset":10})", with([](auto& f) {
             f.limit = 5;
             f.offset = 10;
         })},
        {R"({"offset":10})", with([](auto& f) { f.offset = 10; })},
        {R"({"limit":100})", filter_with_limit(100U)},
        {R"({"state":"merged","sort_by":"created_at","sort_order":"asc"})", with([](auto& f) {
             f.state = "merged";
             f.sort_by = "created_at";
             f.sort_order = "asc";
         })},
        {R"({"labels":[]})", with([](auto& f) { f.labels = std::vector<std::string>{}; })},
        {R"({"labels":["bug","ui"],"author":"ann"})", with([](auto& f) {
             f.labels = std::vector<std::string>{"bug", "ui"};
             f.author = "ann";
         })},
        {R"({"source_branch":"main","target_branch":""})", with([](auto& f) {
             f.source_branch = "main";
             f.target_branch = "";
         })},
        // camelCase keys are not this record's keys.
        {R"({"sourceBranch":"main","targetBranch":"dev"})", filter_with_limit(20)},
        {R"({"budget":500,"chunk":2,"state":null})", filter_with_limit(20)},
        // GitLab's own word, which the GitLab and GitHub providers translate.
        {R"({"state":"opened"})", with([](auto& f) { f.state = "opened"; })},
        {R"(["open",null,null,null,null,5,0,null,null,null])", with([](auto& f) {
             f.state = "open";
             f.limit = 5;
             f.offset = 0;
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        FakeProvider provider;
        core::ProviderResult<core::MergeRequest> answer;
        answer.items = {merge_request("mr#1"), merge_request("mr#2")};
        // The answer carries page information beside its items, and the expected output at the end
        // of the loop is built from this same answer.
        answer.pagination = core::Pagination{0, 20, 2, false, std::nullopt};
        provider.script.answer("get_merge_requests", answer);

        auto out = run_sync(arm_get_merge_requests(args_of(c.args), provider));
        ASSERT_TRUE(out) << out.error().to_string();
        // The whole filter is compared, so an argument that lands in the wrong field fails as
        // surely as one that is lost.
        EXPECT_EQ(provider.script.arg<core::MergeRequestFilter>("get_merge_requests"), c.expected);
        ASSERT_TRUE(out->holds<ToolOutput::MergeRequests>());
        EXPECT_EQ(*out->get_if<ToolOutput::MergeRequests>(), ToolOutput::MergeRequests(answer));
    }
}

struct RefusalCase {
    std::string_view args;
    std::string_view message;
};

TEST(MergeRequestArms, ListArgumentsRefusedBeforeTheProvider) {
    // Matching is by type before value: `2.0` is refused as a floating point number although it is
    // whole, and `"5"` is not converted. The offset 4294967296 is one above the largest 32-bit
    // unsigned value. `budget` and `chunk` are checked here even though they never reach the
    // filter. An array must have exactly ten elements, so nine and eleven both fail, each with its
    // own wording; `chunk` is not among the ten and can be given by name only.
    const RefusalCase cases[] = {
        // A state is one of those listed, as listed, or a word the providers translate.
        {R"({"state":"Opened"})", "invalid get_merge_requests params: 'state': invalid value: "
                                  "string \"Opened\", expected one of `open`, `closed`, "
                                  "`merged`, `all`"},
        {R"({"limit":"5"})", "invalid get_merge_requests params: 'limit': invalid type: string "
                             "\"5\", expected a whole number from 1 to 100"},
        {R"({"limit":2.0})", "invalid get_merge_requests params: 'limit': invalid type: floating "
                             "point `2.0`, expected a whole number from 1 to 100"},
        {R"({"limit":-1})", "invalid get_merge_requests params: 'limit': invalid value: integer "
                            "`-1`, expected a whole number from 1 to 100"},
        {R"({"offset":4294967296})",
         "invalid get_merge_requests params: 'offset': invalid value: integer `4294967296`, "
         "expected a whole number from 0 to 4294967295"},
        {R"({"labels":"bug"})", "invalid get_merge_requests params: 'labels': invalid type: string "
                                "\"bug\", expected a list of strings"},
        {R"({"budget":-1})", "invalid get_merge_requests params: 'budget': invalid value: integer "
                             "`-1`, expected a whole number of at least 0"},
        {R"({"state":3})", "invalid get_merge_requests params: 'state': invalid type: integer `3`, "
                           "expected one of `open`, `closed`, `merged`, `all`"},
        {R"({"chunk":"2"})", "invalid get_merge_requests params: 'chunk': invalid type: string "
                             "\"2\", expected a whole number of at least 1"},
        {R"(["opened",null,null,null,null,5,0,null,null])",
         "invalid get_merge_requests params: invalid length 9, expected 10 elements: `state`, "
         "`author`, `labels`, `source_branch`, `target_branch`, `limit`, `offset`, `sort_by`, "
         "`sort_order`, `budget`"},
        {R"([null,null,null,null,null,null,null,null,null,null,null])",
         "invalid get_merge_requests params: invalid length 11, expected at most 10 elements: "
         "`state`, `author`, `labels`, `source_branch`, `target_branch`, `limit`, `offset`, "
         "`sort_by`, `sort_order`, `budget`"},
        {R"("open")", "invalid get_merge_requests params: invalid type: string \"open\", expected "
                      "an object of arguments"},
    };
    tavrel::testing::expect_refused(arm_get_merge_requests, cases);
}

TEST(MergeRequestArms, ProviderErrorsComeBackUnchanged) {
    // Nothing is scripted for the list call, and the fake answers such a call with its "does not
    // support" error. The name given here appears in that text.
    FakeProvider provider("github");
    auto list = run_sync(arm_get_merge_requests(args_of("{}"), provider));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().to_string(), "Provider 'github' does not support: get_merge_requests");

    // The scripted text says `MR !9` while the key asked for is `mr#9`, so the check below can
    // pass only if the provider's own message is returned, not one rebuilt from the key.
    provider.script.fail("get_merge_request", core::CoreError::not_found("MR !9"));
    auto one = run_sync(arm_get_merge_request(args_of(R"({"key":"mr#9"})"), provider));
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().kind(), core::CoreError::Kind::NotFound);
    EXPECT_EQ(one.error().message(), "MR !9");
}

TEST(MergeRequestArms, KeyToolsPassTheKeyAsWritten) {
    FakeProvider provider;
    provider.script.answer("get_merge_request", merge_request("pr#123"));
    core::ProviderResult<core::FileDiff> diffs;
    // Two entries with different paths, so that the comparison at the end is not between identical
    // items.
    diffs.items.resize(2);
    diffs.items[0].file_path = "src/a.cpp";
    diffs.items[1].file_path = "src/b.cpp";
    provider.script.answer("get_diffs", diffs);

    // `budget` is valid beside the key but is no part of the request: the provider receives the
    // key string alone. The `pr#` prefix here and the `mr#` prefix below both arrive unaltered.
    auto one = run_sync(arm_get_merge_request(args_of(R"({"key":"pr#123","budget":9})"), provider));
    ASSERT_TRUE(one) << one.error().to_string();
    EXPECT_EQ(provider.script.arg<std::string>("get_merge_request"), "pr#123");
    ASSERT_TRUE(one->holds<ToolOutput::MergeRequest>());
    EXPECT_EQ(one->get_if<ToolOutput::MergeRequest>()->merge_request, merge_request("pr#123"));

    // One element is enough in the array form, because `budget`, the second member, may be left
    // off.
    auto changed = run_sync(arm_get_merge_request_diffs(args_of(R"(["mr#456"])"), provider));
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_EQ(provider.script.arg<std::string>("get_diffs"), "mr#456");
    ASSERT_TRUE(changed->holds<ToolOutput::Diffs>());
    EXPECT_EQ(*changed->get_if<ToolOutput::Diffs>(), ToolOutput::Diffs(diffs));
}

// With these three tools a fault of the key itself, whether it is absent, of the wrong type or the
// arguments are no object at all, is reported under "missing 'key' parameter". A fault of another
// argument gets the usual prefix with the tool's name.
TEST(MergeRequestArms, KeyToolsRefuseArgumentsWithoutAUsableKey) {
    using Arm = ArmResult (*)(JsonArguments, const core::Provider&);
    // The arms share one signature, so plain function pointers let the same cases run against all
    // three. Each is paired with its tool name because the `budget` message contains it.
    const std::pair<Arm, std::string> arms[] = {
        {arm_get_merge_request, "get_merge_request"},
        {arm_get_merge_request_discussions, "get_merge_request_discussions"},
        {arm_get_merge_request_diffs, "get_merge_request_diffs"}};
    // "{tool}" stands for the arm's tool.
    const RefusalCase cases[] = {
        {"{}", "missing 'key' parameter: missing field `key` (a string)"},
        {"null", "missing 'key' parameter: invalid type: null, expected an object of arguments"},
        {R"({"key":5})", "missing 'key' parameter: invalid type: integer `5`, expected a string"},
        {"[]",
         "missing 'key' parameter: invalid length 0, expected 1 to 2 elements: `key`, `budget`"},
        // A fault of another argument is not laid on the key.
        {R"({"key":"mr#1","budget":-1})",
         "invalid {tool} params: 'budget': invalid value: integer `-1`, expected a whole number "
         "of at least 0"},
    };
    for (const auto& [arm, tool] : arms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.args) + " for " + tool);
            FakeProvider provider;
            auto out = run_sync(arm(args_of(c.args), provider));
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().kind(), core::CoreError::Kind::InvalidData);
            // A copy is needed because the case holds a view of a literal that is shared by the
            // three arms, and the tool name is written into the text below.
            std::string message(c.message);
            // The marker `{tool}` is six characters long, hence the 6 in the replacement. A
            // message without it is compared as it stands.
            if (const auto at = message.find("{tool}"); at != std::string::npos)
                message.replace(at, 6, tool);
            EXPECT_EQ(out.error().message(), message);
            EXPECT_TRUE(provider.script.calls().empty());
        }
    }
}

// Builds `n` discussions with the ids `d0` to `d(n-1)`, so a window can be checked by its ids
// alone. No pagination is set on the result, which means that any pagination seen in an output was
// added by the arm.
core::ProviderResult<core::Discussion> discussions(std::size_t n) {
    core::ProviderResult<core::Discussion> out;
    for (std::size_t i = 0; i < n; ++i) {
        core::Discussion d;
        d.id = "d" + std::to_string(i);
        out.items.push_back(d);
    }
    return out;
}

// The output must already be known to hold discussions, since the pointer from `get_if` is used
// unchecked. The caller asserts `holds` first.
std::vector<std::string> ids(const ToolOutput& out) {
    std::vector<std::string> got;
    for (const auto& d : out.get_if<ToolOutput::Discussions>()->items)
        got.push_back(d.id);
    return got;
}

// `pagination` is empty for a case that asks for no window: the full list then comes back without
// page information.
struct WindowCase {
    std::string_view args;
    std::vector<std::string> ids;
    std::optional<core::Pagination> pagination;
};

// The schema offers limit and offset, so they cut the provider's full list; without them every
// discussion comes, as the schema says (the budget then pages them into chunks).
TEST(MergeRequestArms, DiscussionsHonourTheAdvertisedWindow) {
    // Ties the test to the text callers read in the catalogue. The first two cases below rely on
    // its "default: all", so a change of that default has to be made in both places.
    const auto* limit = tavrel::catalog::find_argument("get_merge_request_discussions", "limit");
    // Both the argument and its description are tested before the description is read on the next
    // line.
    ASSERT_TRUE(limit && limit->description);
    EXPECT_EQ(*limit->description, "Max discussions (default: all)");
    // For offset 3 and limit 2 over seven discussions the window is `d3` and `d4`. The pagination
    // then gives offset 3, limit 2, total 7, more to come, and 5 (3 + 2) as the next offset. With
    // offset 5 and no limit, the limit reported is the 2 that remain, while a given limit of 100
    // is reported as 100. An offset of 9 lies past the end and gives an empty list with limit 0,
    // not an error.
    const WindowCase cases[] = {
        {R"({"key":"mr#1"})", {"d0", "d1", "d2", "d3", "d4", "d5", "d6"}, std::nullopt},
        {R"(["mr#1"])", {"d0", "d1", "d2", "d3", "d4", "d5", "d6"}, std::nullopt},
        {R"({"key":"mr#1","limit":2,"offset":3})",
         {"d3", "d4"},
         core::Pagination{3, 2, 7, true, std::nullopt, 5u}},
        {R"({"key":"mr#1","limit":5})",
         {"d0", "d1", "d2", "d3", "d4"},
         core::Pagination{0, 5, 7, true, std::nullopt, 5u}},
        {R"({"key":"mr#1","offset":5})",
         {"d5", "d6"},
         core::Pagination{5, 2, 7, false, std::nullopt}},
        {R"({"key":"mr#1","offset":5,"limit":100})",
         {"d5", "d6"},
         core::Pagination{5, 100, 7, false, std::nullopt}},
        {R"({"key":"mr#1","offset":9})", {}, core::Pagination{9, 0, 7, false, std::nullopt}},
        {R"({"key":"mr#1","limit":1})", {"d0"}, core::Pagination{0, 1, 7, true, std::nullopt, 1u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        FakeProvider provider;
        // The provider hands over all seven discussions whatever the window is, and it is asked
        // with the key alone. The cutting is thus the work of the arm.
        provider.script.answer("get_discussions", discussions(7));
        auto out = run_sync(arm_get_merge_request_discussions(args_of(c.args), provider));
        ASSERT_TRUE(out) << out.error().to_string();
        EXPECT_EQ(provider.script.arg<std::string>("get_discussions"), "mr#1");
        ASSERT_TRUE(out->holds<ToolOutput::Discussions>());
        EXPECT_EQ(ids(*out), c.ids);
        EXPECT_EQ(out->get_if<ToolOutput::Discussions>()->meta.pagination, c.pagination);
    }
}

TEST(MergeRequestArms, DiscussionWindowAndChunkMustBeCounts) {
    // The offset has no upper bound in its message here, unlike the one of `get_merge_requests`,
    // which names 4294967295. A negative offset is refused outright and not taken as 0 or as
    // counting from the end.
    const RefusalCase cases[] = {
        {R"({"key":"mr#1","limit":"5"})",
         "invalid get_merge_request_discussions params: 'limit': invalid type: string \"5\", "
         "expected a whole number from 1 to 100"},
        // The schema's bounds are held before the window is read.
        {R"({"key":"mr#1","offset":-5})",
         "invalid get_merge_request_discussions params: 'offset': invalid value: integer `-5`, "
         "expected a whole number of at least 0"},
        {R"({"key":"mr#1","limit":0})",
         "invalid get_merge_request_discussions params: 'limit': invalid value: integer `0`, "
         "expected a whole number from 1 to 100"},
        {R"({"key":"mr#1","chunk":1.5})",
         "invalid get_merge_request_discussions params: 'chunk': invalid type: floating point "
         "`1.5`, expected a whole number of at least 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        FakeProvider provider;
        auto out = run_sync(arm_get_merge_request_discussions(args_of(c.args), provider));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), c.message);
        EXPECT_TRUE(provider.script.calls().empty());
    }
    // No answer is scripted for the diffs. Had the arm called the provider before checking
    // `chunk`, the message would be the fake's "does not support" error instead.
    FakeProvider provider;
    auto diffs =
        run_sync(arm_get_merge_request_diffs(args_of(R"({"key":"mr#1","chunk":-1})"), provider));
    ASSERT_FALSE(diffs);
    EXPECT_EQ(diffs.error().message(),
              "invalid get_merge_request_diffs params: 'chunk': invalid value: integer `-1`, "
              "expected a whole number of at least 1");
}

// The key stands apart from the expected input because the provider receives the two as separate
// arguments.
struct UpdateCase {
    std::string_view args;
    std::string key;
    core::UpdateMergeRequestInput expected;
};

TEST(MergeRequestArms, UpdatePassesOnlyWhatIsGiven) {
    // The expected input lists title, description, state, labels and draft, the same order the
    // array form has after the key. A field that is absent or null stays `nullopt`, so the
    // provider can tell "leave as it is" from a given value. An empty `labels` list and `draft`
    // set to false are given values and are passed on. The title `" T "` keeps its spaces, and
    // `body`, which is no member of this tool, is ignored.
    const UpdateCase cases[] = {
        {R"({"key":"mr#1"})", "mr#1", {}},
        {R"(["mr#1"])", "mr#1", {}},
        {R"({"key":"mr#1","labels":[],"draft":false})",
         "mr#1",
         {std::nullopt, std::nullopt, std::nullopt, std::vector<std::string>{}, false}},
        {R"({"key":"pr#4","state":"reopen","title":" T ","body":"ignored","description":null})",
         "pr#4",
         {" T ", std::nullopt, "reopen", std::nullopt, std::nullopt}},
        {R"(["mr#2","New",null,"close",["x"],true])",
         "mr#2",
         {"New", std::nullopt, "close", std::vector<std::string>{"x"}, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        FakeProvider provider;
        provider.script.answer("update_merge_request", merge_request(c.key));
        // The capture has to exist before the arm runs, or the event checked below would be
        // missed.
        log::Capture capture;
        auto out = run_sync(arm_update_merge_request(args_of(c.args), provider));
        ASSERT_TRUE(out) << out.error().to_string();
        const auto& [key, input] = provider.script.args<std::string, core::UpdateMergeRequestInput>(
            "update_merge_request");
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(input, c.expected);
        ASSERT_TRUE(out->holds<ToolOutput::MergeRequest>());
        EXPECT_EQ(out->get_if<ToolOutput::MergeRequest>()->merge_request, merge_request(c.key));

        // Exactly one event with exactly one field is expected, so another log line or field
        // caught by the capture breaks this test. The key is the sole argument logged; titles and
        // descriptions stay out of the event.
        const auto events = capture.events();
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].level, log::Level::Debug);
        EXPECT_EQ(events[0].target, "tavrel_executor::executor");
        EXPECT_EQ(events[0].message, "update_merge_request");
        ASSERT_EQ(events[0].fields.size(), 1U);
        EXPECT_EQ(events[0].fields[0].first, "key");
        EXPECT_EQ(events[0].fields[0].second, c.key);
    }
}

// Arguments that do not read are refused in the words of the tool's schema, the tool named, as
// every tool refuses them, before any request.
TEST(MergeRequestArms, UpdateRefusalsAreInTheSchemasWords) {
    // Here a missing key gets the ordinary prefix with the tool's name, unlike in the three key
    // tools above. A repeated `key` is refused instead of one of the two silently winning, which
    // matters for a tool that changes the merge request it names. The array form takes one to six
    // elements, so both none and seven are refused.
    const RefusalCase cases[] = {
        {"{}", "invalid update_merge_request params: missing field `key` (a string)"},
        {"null", "invalid update_merge_request params: invalid type: null, expected an object of "
                 "arguments"},
        {"[]", "invalid update_merge_request params: invalid length 0, expected 1 to 6 elements: "
               "`key`, `title`, "
               "`description`, `state`, `labels`, `draft`"},
        {R"({"key":"mr#1","draft":"true"})",
         "invalid update_merge_request params: 'draft': invalid type: string \"true\", expected "
         "true or false"},
        {R"({"key":"mr#1","labels":"bug"})",
         "invalid update_merge_request params: 'labels': invalid type: string \"bug\", expected a "
         "list of strings"},
        {R"({"key":"mr#1","key":"mr#2"})",
         "invalid update_merge_request params: duplicate field `key`"},
        {R"(["mr#1",null,null,null,null,null,null])",
         "invalid update_merge_request params: invalid length 7, expected at most 6 elements: "
         "`key`, `title`, "
         "`description`, `state`, `labels`, `draft`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        FakeProvider provider;
        log::Capture capture;
        auto out = run_sync(arm_update_merge_request(args_of(c.args), provider));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind(), core::CoreError::Kind::InvalidData);
        EXPECT_EQ(out.error().message(), c.message);
        // Besides the `InvalidData` kind, the error is marked as a refusal of the arguments, which
        // is tested separately because neither the kind nor the message shows it.
        EXPECT_TRUE(out.error().is_refusal(core::CoreError::Refusal::Arguments));
        EXPECT_TRUE(provider.script.calls().empty());
        // The debug event that a successful update logs must not appear, so the arm may log only
        // after the arguments have been read.
        EXPECT_TRUE(capture.events().empty());
    }
}

struct CreateCase {
    std::string_view args;
    core::CreateMergeRequestInput expected;
};

TEST(MergeRequestArms, CreateTakesDefaultsAndPassesFieldsUnchanged) {
    // The expected input lists title, description, source branch, target branch, draft, labels and
    // reviewers. When left out, `draft` is false and both lists are empty. The arm does not judge
    // the values: an empty title, a source equal to the target and the repeated label `x` all pass
    // through. The unknown `sourceBranch` does not override `source_branch`. An array needs at
    // least the first four elements, with null standing for no description.
    const CreateCase cases[] = {
        {R"({"title":"T","source_branch":"feat","target_branch":"main"})",
         {"T", std::nullopt, "feat", "main", false, {}, {}}},
        {R"({"title":"","description":null,"source_branch":"a","target_branch":"a"})",
         {"", std::nullopt, "a", "a", false, {}, {}}},
        {R"({"title":"T","description":"D","source_branch":"f","target_branch":"m",)"
         R"("draft":true,"labels":["x","x"],"reviewers":["bob"],"sourceBranch":"other"})",
         {"T", "D", "f", "m", true, {"x", "x"}, {"bob"}}},
        {R"(["T",null,"f","m"])", {"T", std::nullopt, "f", "m", false, {}, {}}},
        {R"(["T","D","f","m",true,["l"],["r"]])", {"T", "D", "f", "m", true, {"l"}, {"r"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        FakeProvider provider;
        provider.script.answer("create_merge_request", merge_request("mr#7"));
        auto out = run_sync(arm_create_merge_request(args_of(c.args), provider));
        ASSERT_TRUE(out) << out.error().to_string();
        EXPECT_EQ(provider.script.arg<core::CreateMergeRequestInput>("create_merge_request"),
                  c.expected);
        ASSERT_TRUE(out->holds<ToolOutput::MergeRequest>());
        EXPECT_EQ(out->get_if<ToolOutput::MergeRequest>()->merge_request, merge_request("mr#7"));
    }
}

TEST(MergeRequestArms, CreateRefusals) {
    // Null is accepted for `description` but not for `draft` or `labels`, which have to be left
    // out to get their defaults. In the second case the camelCase names count for nothing, so both
    // branches are missing, and the message names `source_branch`, the earlier of the two. An
    // array of three lacks the target branch; one of eight exceeds the seven members.
    const RefusalCase cases[] = {
        {R"({"title":"T","source_branch":"f"})",
         "invalid create_merge_request params: missing field `target_branch` (a string)"},
        {R"({"title":"T","sourceBranch":"f","targetBranch":"m"})",
         "invalid create_merge_request params: missing field `source_branch` (a string)"},
        {R"({"title":"T","source_branch":"f","target_branch":"m","draft":null})",
         "invalid create_merge_request params: 'draft': invalid type: null, expected true or "
         "false"},
        {R"({"title":"T","source_branch":"f","target_branch":"m","labels":null})",
         "invalid create_merge_request params: 'labels': invalid type: null, expected a list of "
         "strings"},
        {R"({"title":"T","source_branch":"f","target_branch":"m","labels":[1]})",
         "invalid create_merge_request params: 'labels': item 1: invalid type: integer `1`, "
         "expected a string"},
        {R"({"title":"T","description":5,"source_branch":"f","target_branch":"m"})",
         "invalid create_merge_request params: 'description': invalid type: integer `5`, expected "
         "a string"},
        {"null", "invalid create_merge_request params: invalid type: null, expected an object of "
                 "arguments"},
        {R"(["T",null,"f"])", "invalid create_merge_request params: invalid length 3, expected 4 "
                              "to 7 elements: `title`, `description`, `source_branch`, "
                              "`target_branch`, `draft`, `labels`, `reviewers`"},
        {R"(["T",null,"f","m",false,[],[],1])",
         "invalid create_merge_request params: invalid length 8, expected at most 7 elements: "
         "`title`, `description`, `source_branch`, `target_branch`, `draft`, `labels`, "
         "`reviewers`"},
    };
    tavrel::testing::expect_refused(arm_create_merge_request, cases);
}

// --- create_merge_request_comment --------------------------------------------------------------

using core::CodePosition;
using core::Comment;
using core::CreateCommentInput;
using testing::dispatch;
using testing::text_of;

// Sets just the id, the part of the provider's answer that shows up in the reply text.
Comment comment(std::string id) {
    Comment c;
    c.id = std::move(id);
    return c;
}

TEST(MergeRequestComment, PositionOnlyWithAFile) {
    // Builds the expected position already wrapped in an optional, so that it compares directly
    // with `input.position`. The commit is optional and is left out by most cases.
    auto position = [](std::string file, std::uint32_t line, std::string side,
                       std::optional<std::string> sha = std::nullopt) {
        return std::optional<CodePosition>(
            CodePosition{std::move(file), line, std::move(side), std::move(sha)});
    };
    struct Case {
        const char* args;
        std::optional<CodePosition> position;
        std::optional<std::string> discussion;
    };
    // This tool also reads camelCase names such as `mrKey` and `filePath`, which the list and
    // create tools ignore. The file decides whether there is a position: without it, `line`,
    // `line_type` and `commit_sha` are dropped without an error. With a file, a line that is
    // absent or null becomes 1 and the side becomes `new`. A given 0 is kept as 0, as the array
    // case shows. The discussion id does not depend on the file.
    const Case cases[] = {
        {R"({"key":"mr#4","body":"x"})", std::nullopt, std::nullopt},
        {R"({"mrKey":"mr#4","body":"x","filePath":"src/a.rs"})", position("src/a.rs", 1, "new"),
         std::nullopt},
        {R"({"key":"mr#4","body":"x","line":9,"line_type":"old","commit_sha":"abc"})", std::nullopt,
         std::nullopt},
        {R"({"key":"mr#4","body":"x","file_path":"f","line":9,"lineType":"old","commitSha":"abc"})",
         position("f", 9, "old", "abc"), std::nullopt},
        {R"({"key":"mr#4","body":"x","discussionId":"d1"})", std::nullopt, "d1"},
        {R"({"key":"mr#4","body":"x","discussion_id":"d1","filePath":"f","line":null})",
         position("f", 1, "new"), "d1"},
        {R"(["mr#4","x","f",0,null,null,null])", position("f", 0, "new"), std::nullopt},
    };
    for (const auto& c : cases) {
        FakeProvider provider("gitlab");
        provider.script.answer<Comment>("add_merge_request_comment", comment("n1"));
        // These cases go through `dispatch` by tool name and not straight to an arm, so they cover
        // the path from the argument text to the reply. The reply joins the key from the arguments
        // with the id from the provider's comment.
        EXPECT_EQ(text_of(dispatch("create_merge_request_comment", c.args, provider)),
                  "Comment added to mr#4 (id: n1)")
            << c.args;
        // Read after the dispatch, since the arguments are recorded when the provider is called.
        const auto& [key, input] =
            provider.script.args<std::string, CreateCommentInput>("add_merge_request_comment");
        EXPECT_EQ(key, "mr#4");
        EXPECT_EQ(input.body, "x");
        EXPECT_EQ(input.position, c.position) << c.args;
        EXPECT_EQ(input.discussion_id, c.discussion) << c.args;
    }
}

TEST(MergeRequestComment, ProviderErrorsPassThrough) {
    // With nothing scripted, the fake reports the call as unsupported. The text names the provider
    // operation `add_merge_request_comment`, not the tool `create_merge_request_comment`, which
    // shows that the error was not reworded on its way back.
    FakeProvider provider("jira");
    auto result =
        dispatch("create_merge_request_comment", R"({"key":"mr#4","body":"x"})", provider);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              "Provider 'jira' does not support: add_merge_request_comment");
}

} // namespace
} // namespace merge_request_arms_test
} // namespace tavrel::executor
