// The epic arms: the filter the list asks with, the goals and progress it adds, its paging, and
// the labels and custom fields of a new epic.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/issue_inputs.hpp"
#include "executor/dispatch_support.hpp"
#include "executor/format_output.hpp"
#include "log/log.hpp"
#include "support/fake_providers.hpp"

namespace epic_arms_test {
namespace {

using tavrel::core::CoreError;
using tavrel::core::Issue;
using tavrel::core::IssueFilter;
using tavrel::core::ProviderResult;
using tavrel::executor::ToolOutput;
using tavrel::testing::created_input;
using tavrel::testing::dispatch;
using tavrel::testing::error_text;
using tavrel::testing::FakeProvider;
using tavrel::testing::json_of;
using tavrel::testing::list_of;
using tavrel::testing::make_issue;
using tavrel::testing::text_of;
namespace json = tavrel::codec::json;
namespace log = tavrel::log;

using Labels = std::vector<std::string>;

// The epics come from the provider's get_issues, narrowed by the label "epic". Without a limit the
// arm asks for 50, and nulls in the array form count as arguments not given.
TEST(GetEpics, TheFilterAsksForEpics) {
    struct Case {
        const char* args;
        std::optional<std::uint32_t> limit;
        std::optional<std::uint32_t> offset;
        std::optional<std::string> state;
    };
    const Case cases[] = {
        {"null", 50, std::nullopt, std::nullopt},
        {"{}", 50, std::nullopt, std::nullopt},
        {R"({"limit":10,"offset":20,"state":"open"})", 10, 20, "open"},
        {R"([null,null,null,null,null,null])", 50, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        // An empty list is scripted because an operation without an answer would fail as
        // unsupported, and the text would not be "[]".
        provider.script.answer("get_issues", ProviderResult<Issue>{});
        auto result = dispatch("get_epics", c.args, provider);
        EXPECT_EQ(text_of(result), "[]") << c.args;
        // The whole filter is compared, so a field the arm sets beyond these four fails the test
        // as well.
        IssueFilter expected;
        expected.labels = Labels{"epic"};
        expected.limit = c.limit;
        expected.offset = c.offset;
        expected.state = c.state;
        EXPECT_EQ(provider.script.arg<IssueFilter>("get_issues"), expected) << c.args;
    }
}

TEST(GetEpics, GoalsAndProgress) {
    // A goal is taken from the labels in either case and reported in capitals. Of "g2" and "g5"
    // the first wins, and "g10" yields no goal at all. E-4 lacks the "epic" label and is still
    // listed: the arm relies on the provider's filtering and does not check the label again.
    Issue one = make_issue("E-1", {"epic", "g2", "g5"});
    Issue two = make_issue("E-2", {"epic", "G1"});
    Issue three = make_issue("E-3", {"epic", "g10"});
    // Only the exact state "closed" counts as completed, so "Closed" is left out and E-1 has 1 of
    // 3, which is 33.3 and rounds down to 33.
    for (const char* state : {"closed", "Closed", "open"}) {
        Issue sub = make_issue("S");
        sub.state = state;
        one.subtasks.push_back(sub);
    }
    Issue four = make_issue("E-4", {"g1"});
    // 1 of 8 is 12.5 percent and is expected as 13, which pins the rounding of an exact half
    // upwards.
    for (int i = 0; i < 8; ++i) {
        Issue sub = make_issue("S");
        sub.state = i == 0 ? "closed" : "open";
        four.subtasks.push_back(sub);
    }
    FakeProvider provider;
    provider.script.answer("get_issues", list_of<Issue>({one, two, three, four}));

    const auto all = json_of(text_of(dispatch("get_epics", "{}", provider)));
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.as_array().size(), 4u);
    struct Expect {
        const char* goal;
        std::uint64_t total;
        std::uint64_t completed;
        std::uint64_t percentage;
    };
    const Expect expected[] = {
        {"G2", 3, 1, 33}, {"G1", 0, 0, 0}, {nullptr, 0, 0, 0}, {"G1", 8, 1, 13}};
    // Both additions stand behind the issue's own members, goal_id next to last and progress last,
    // and goal_id is written as null when there is no goal, not left out. An epic without subtasks
    // has 0 percent, with no division by zero.
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& epic = all.as_array()[i];
        std::vector<std::string> keys;
        for (const auto& m : epic.as_object())
            keys.push_back(m.key);
        EXPECT_EQ(keys.back(), "progress");
        EXPECT_EQ(keys[keys.size() - 2], "goal_id");
        if (expected[i].goal)
            EXPECT_EQ(epic.find("goal_id")->as_string(), expected[i].goal);
        else
            EXPECT_TRUE(epic.find("goal_id")->is_null());
        const auto* progress = epic.find("progress");
        EXPECT_EQ(progress->find("total_subtasks")->as_uint(), expected[i].total);
        EXPECT_EQ(progress->find("completed_subtasks")->as_uint(), expected[i].completed);
        EXPECT_EQ(progress->find("percentage")->as_uint(), expected[i].percentage);
    }

    // The scripted answer serves this second call too. The goal is compared whole and without
    // regard to the label's case: "G1" and "g1" match, while "g10" of E-3 does not, although it
    // begins the same way.
    const auto g1 = json_of(text_of(dispatch("get_epics", R"({"goalId":"G1"})", provider)));
    ASSERT_EQ(g1.as_array().size(), 2u);
    EXPECT_EQ(g1.as_array()[0].find("key")->as_string(), "E-2");
    EXPECT_EQ(g1.as_array()[1].find("key")->as_string(), "E-4");
}

// The tracker's paging goes with the epics, so that the answer says when more exist and the
// offset that reads on; of one goal's epics the tracker's count is no total.
TEST(GetEpics, MoreEpicsSayWhereToReadOn) {
    // The goal filter runs on the page the tracker returned. With goalId G1 one of these two epics
    // is left, so the line says "1 listed" without the 120, which counts epics of every goal. The
    // offset stays the tracker's 2 and not 1, since the next page is counted in unfiltered epics.
    ProviderResult<Issue> page =
        list_of<Issue>({make_issue("E-1", {"epic", "g1"}), make_issue("E-2", {"epic", "g2"})});
    tavrel::core::Pagination more;
    more.limit = 2;
    more.total = 120;
    more.has_more = true;
    more.next_offset = 2;
    page.pagination = more;
    struct Case {
        const char* args;
        const char* line;
    };
    const Case cases[] = {
        {R"({"limit":2})", "More epics exist: 2 of 120 listed. Pass {\"offset\":2} to read on."},
        {R"({"limit":2,"goalId":"G1"})",
         "More epics exist: 1 listed. Pass {\"offset\":2} to read on."},
    };
    for (const Case& c : cases) {
        FakeProvider provider;
        provider.script.answer("get_issues", page);
        auto result = dispatch("get_epics", c.args, provider);
        ASSERT_TRUE(result) << error_text(result);
        // The notice follows the JSON array after an empty line, hence the "]" and two newlines
        // looked for below.
        const auto text = tavrel::executor::format_tool_output(std::move(*result));
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->ends_with("]\n\n" + std::string(c.line))) << *text;
    }
}

// 2 of 3 is 66.7 percent and must come out as 67; cutting off the fraction would give 66.
TEST(GetEpics, TwoOfThreeRoundsUp) {
    Issue epic = make_issue("E-1", {"epic"});
    for (const char* state : {"closed", "closed", "open"}) {
        Issue sub = make_issue("S");
        sub.state = state;
        epic.subtasks.push_back(sub);
    }
    FakeProvider provider;
    provider.script.answer("get_issues", list_of<Issue>({epic}));
    const auto doc = json_of(text_of(dispatch("get_epics", "null", provider)));
    EXPECT_EQ(doc.as_array()[0].find("progress")->find("percentage")->as_uint(), 67u);
}

TEST(CreateEpic, LabelsAreCompleted) {
    struct Case {
        const char* args;
        Labels labels;
    };
    // "epic" is added first and the goal, in small letters, after it, each only if no given label
    // equals it when case is ignored; the comparison covers letters outside ASCII, as Ü and ü
    // show. Given labels keep their spelling and their place in front. The match is of whole
    // labels, so "epics" does not stand in for "epic".
    const Case cases[] = {
        {R"({"title":"T"})", {"epic"}},
        {R"({"title":"T","labels":["EPIC","backend"]})", {"EPIC", "backend"}},
        {R"({"title":"T","labels":["epics"]})", {"epics", "epic"}},
        {R"({"title":"T","goalId":"G4","labels":["G4"]})", {"G4", "epic"}},
        {R"({"title":"T","goalId":"G4"})", {"epic", "g4"}},
        {R"({"title":"T","goalId":"Ü1","labels":["ü1"]})", {"ü1", "epic"}},
        {R"(["T",null,"G2",["Epic"],[],null,null])", {"Epic", "g2"}},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        provider.script.answer("create_issue", make_issue("E-1"));
        auto result = dispatch("create_epic", c.args, provider);
        ASSERT_TRUE(result) << c.args << " " << error_text(result);
        EXPECT_TRUE(result->holds<ToolOutput::IssueDocument>());
        // What makes the new issue an epic is its label: no issue type, project or parent is sent.
        // Markdown defaults to true, both when it is absent and when the array form gives null.
        const auto& input = created_input(provider);
        EXPECT_EQ(input.labels, c.labels) << c.args;
        EXPECT_TRUE(input.components.empty());
        EXPECT_EQ(input.parent_id, std::nullopt);
        EXPECT_EQ(input.project_id, std::nullopt);
        EXPECT_EQ(input.issue_type, std::nullopt);
        EXPECT_TRUE(input.markdown);
    }
}

TEST(CreateEpic, CustomFieldsFollowTheCreate) {
    // The capture has to exist before the dispatch, or the warning would be logged unseen.
    log::Capture capture;
    FakeProvider provider;
    provider.script.answer("create_issue", make_issue("E-7"));
    // The create succeeds and only the step after it fails, so the failure has to show in the
    // answer and in the log.
    provider.script.fail("set_custom_fields", CoreError::timeout());
    auto result = dispatch("create_epic", R"({"title":"T","customFields":[{"id":"x"}]})", provider);
    EXPECT_NE(text_of(result).find("Failed to set custom fields on created epic: "),
              std::string::npos);
    // The key handed on is E-7, which only the answer of create_issue contains, so the fields are
    // set after the create and on the issue it returned.
    EXPECT_EQ(std::get<0>(
                  provider.script.args<std::string, std::vector<json::Value>>("set_custom_fields")),
              "E-7");
    EXPECT_TRUE(capture.has(log::Level::Warn, "Failed to set custom fields on created epic"));
}

} // namespace
} // namespace epic_arms_test
