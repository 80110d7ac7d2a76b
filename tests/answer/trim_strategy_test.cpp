// Trim strategies: the strategy a tool name chooses and what its answer keeps longest, the names,
// and the values each valuation hands out.
#include <cstdint>
#include <string>
#include <vector>

#include <algorithm>

#include <gtest/gtest.h>

#include "answer/trim_strategy.hpp"

namespace tavrel::answer {
namespace trim_strategy_test {
namespace {

// `items` children of the root, each with `parts` children of its own; every value 1.0.
TrimNode tree(std::size_t items, std::size_t parts = 1) {
    TrimNode root = TrimNode::root();
    std::uint64_t id = 1;
    for (std::size_t i = 0; i < items; ++i) {
        TrimNode item = TrimNode::item(id++, i, 10);
        for (std::size_t j = 0; j < parts; ++j) {
            TrimNode part = TrimNode::item(id++, j, 1);
            part.children.push_back(TrimNode::field(id++, "description", 1));
            item.children.push_back(part);
        }
        root.children.push_back(item);
    }
    return root;
}

std::vector<double> item_values(const TrimNode& root) {
    std::vector<double> out;
    for (const TrimNode& child : root.children)
        out.push_back(child.value);
    return out;
}

// Sets every value to `v`, so that untouched nodes show.
void paint(TrimNode& node, double v) {
    node.value = v;
    for (TrimNode& child : node.children)
        paint(child, v);
}

struct ToolCase {
    std::string tool;
    TrimStrategy expected;
};

TEST(StrategyForTool, ExactAndPrefixedNames) {
    const std::vector<ToolCase> cases = {
        {"get_statuses", TrimStrategy::default_strategy},
        {"", TrimStrategy::default_strategy},
        {"GET_ISSUES", TrimStrategy::default_strategy},
        {"gitlab__get_issues", TrimStrategy::priority},
        {"__get_job_logs", TrimStrategy::head_tail},
        // Only the text after the first "__" is looked up.
        {"a__b__get_issues", TrimStrategy::default_strategy},
        {"get_issues__x", TrimStrategy::default_strategy},
        {"gitlab_get_issues", TrimStrategy::default_strategy},
    };
    for (const ToolCase& c : cases)
        EXPECT_EQ(strategy_for_tool(FormatOptions{}, c.tool), c.expected) << c.tool;
}

struct GiveUpCase {
    const char* tool;
    std::size_t items;
    // ranked_children: the items kept longest first, so the last one is given up first.
    std::vector<std::uint64_t> ranked;
    const char* why;
};

// What each tool's answer keeps longest when its budget is short, under the strategy the tool's
// name chooses: items of equal size, ranked by the values the strategy gives them.
TEST(StrategyForTool, EachToolGivesUpWhatItsAnswerNeedsLeast) {
    const std::vector<GiveUpCase> cases = {
        {"get_issues", 4, {0, 1, 2, 3}, "the service's order: the first issues stay longest"},
        {"get_merge_requests", 4, {0, 1, 2, 3}, "likewise for merge requests"},
        {"get_issue_comments", 4, {3, 2, 1, 0}, "the newest comments stay longest"},
        {"get_job_logs",
         10,
         {3, 4, 5, 6, 7, 8, 9, 0, 1, 2},
         "the tail of a log, where a failure shows, outlasts its head"},
        {"get_merge_request_diffs", 3, {0, 1, 2}, "no file is favoured: only sizes decide"},
        {"get_merge_request_discussions", 3, {0, 1, 2}, "no thread is favoured"},
        {"get_pipeline", 3, {0, 1, 2}, "every item alike"},
        {"get_users", 3, {0, 1, 2}, "every item alike"},
        {"get_epics", 3, {0, 1, 2}, "every item alike"},
    };
    for (const GiveUpCase& c : cases) {
        TrimNode root = tree(c.items);
        valuation_for(strategy_for_tool(FormatOptions{}, c.tool)).assign_values(root);
        EXPECT_EQ(ranked_children(root, false), c.ranked) << c.tool << ": " << c.why;
    }
    // Within a discussion the opening note and the last reply outlast the replies between.
    TrimNode discussions = tree(1, 5);
    valuation_for(strategy_for_tool(FormatOptions{}, "get_merge_request_discussions"))
        .assign_values(discussions);
    EXPECT_EQ(ranked_children(discussions.children[0], false),
              (std::vector<std::uint64_t>{0, 4, 1, 2, 3}));
    // Under the default strategy a trim takes nothing out because of its place.
    TrimNode issue = tree(3, 2);
    paint(issue, 7.0);
    valuation_for(strategy_for_tool(FormatOptions{}, "get_issue")).assign_values(issue);
    EXPECT_EQ(node_value(issue), static_cast<double>(3 * (10 + 2 * (1 + 1))));
}

TEST(StrategyForTool, OptionsToolNameWins) {
    FormatOptions options;
    options.tool_name = "get_job_logs";
    EXPECT_EQ(strategy_for_tool(options, "get_issues"), TrimStrategy::head_tail);
    options.tool_name = "unknown";
    EXPECT_EQ(strategy_for_tool(options, "get_issues"), TrimStrategy::default_strategy);
}

TEST(StrategyNames, EveryCodeHasItsName) {
    const std::vector<std::string> names = {"element_count", "cascading", "size_proportional",
                                            "thread_level",  "head_tail", "default",
                                            "random",        "reversed",  "priority"};
    for (std::size_t code = 0; code < names.size(); ++code) {
        auto strategy = static_cast<TrimStrategy>(code);
        EXPECT_EQ(strategy_name(strategy), names[code]);
        EXPECT_EQ(parse_strategy(names[code]), strategy);
    }
    EXPECT_EQ(parse_strategy("Default"), std::nullopt);
}

struct ValuesCase {
    TrimStrategy strategy;
    std::size_t items;
    std::vector<double> expected;
};

TEST(Valuations, ValuesOfTheRootsChildren) {
    // Exact doubles: these are the results of the stated order of operations.
    const std::vector<ValuesCase> cases = {
        {TrimStrategy::element_count, 4, {1.0, 0.825, 0.65, 0.4750000000000001}},
        {TrimStrategy::priority, 4, {1.0, 0.825, 0.65, 0.4750000000000001}},
        {TrimStrategy::element_count, 1, {1.0}},
        {TrimStrategy::reversed, 1, {0.3}},
        {TrimStrategy::reversed, 2, {0.3, 1.0}},
        {TrimStrategy::reversed, 5, {0.3, 0.475, 0.6499999999999999, 0.825, 1.0}},
        {TrimStrategy::cascading, 1, {1.0}},
        {TrimStrategy::cascading, 3, {0.9025, 0.95, 1.0}},
        {TrimStrategy::head_tail, 1, {0.8}},
        {TrimStrategy::head_tail, 4, {0.8, 0.8, 1.0, 1.0}},
        {TrimStrategy::head_tail, 10, {0.8, 0.8, 0.8, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}},
        // Fifty items: a head of exactly 15 (a 32-bit 0.3 would make it 16).
        {TrimStrategy::head_tail, 50,
         [] {
             std::vector<double> v(50, 1.0);
             std::fill(v.begin(), v.begin() + 15, 0.8);
             return v;
         }()},
        {TrimStrategy::random, 3, {0.2841151632098749, 0.11273171429353107, 0.2064191592406526}},
        {TrimStrategy::size_proportional, 2, {1.0, 1.0}},
        {TrimStrategy::thread_level, 2, {1.0, 1.0}},
        {TrimStrategy::default_strategy, 2, {1.0, 1.0}},
    };
    for (const ValuesCase& c : cases) {
        TrimNode root = tree(c.items);
        paint(root, 7.0);
        valuation_for(c.strategy).assign_values(root);
        EXPECT_EQ(item_values(root), c.expected)
            << strategy_name(c.strategy) << " with " << c.items << " items";
    }
}

TEST(Valuations, TenItemsFallLinearly) {
    TrimNode root = tree(10);
    assign_values_linear(root);
    const std::vector<double> values = item_values(root);
    const std::vector<double> expected = {1.0,  0.93, 0.86, 0.79, 0.72,
                                          0.65, 0.58, 0.51, 0.44, 0.37};
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(values[i], expected[i], 1e-12) << i;
}

TEST(Valuations, WhichLevelsEachStrategyTouches) {
    // Parts take the item's value under the linear, reversed, cascading, random and
    // size_proportional strategies; head_tail leaves them; default reaches every depth.
    for (TrimStrategy strategy :
         {TrimStrategy::element_count, TrimStrategy::priority, TrimStrategy::reversed,
          TrimStrategy::cascading, TrimStrategy::random, TrimStrategy::size_proportional}) {
        TrimNode root = tree(3, 2);
        paint(root, 7.0);
        valuation_for(strategy).assign_values(root);
        EXPECT_EQ(root.value, 7.0) << strategy_name(strategy);
        for (const TrimNode& item : root.children)
            for (const TrimNode& part : item.children) {
                EXPECT_EQ(part.value, item.value) << strategy_name(strategy);
                EXPECT_EQ(part.children[0].value, 7.0) << strategy_name(strategy);
            }
    }
    TrimNode head_tail = tree(3, 2);
    paint(head_tail, 7.0);
    assign_values_head_tail(head_tail);
    EXPECT_EQ(head_tail.children[0].children[0].value, 7.0);

    TrimNode all = tree(3, 2);
    paint(all, 7.0);
    assign_values_default(all);
    EXPECT_EQ(all.value, 1.0);
    EXPECT_EQ(all.children[2].children[1].children[0].value, 1.0);

    TrimNode empty = TrimNode::root();
    empty.value = 7.0;
    assign_values_linear(empty);
    assign_values_reversed(empty);
    EXPECT_EQ(empty.value, 7.0);
    assign_values_default(empty);
    EXPECT_EQ(empty.value, 1.0);
}

TEST(Valuations, ThreadLevelFavoursFirstAndLastReply) {
    const std::vector<std::vector<double>> expected = {
        {1.0}, {1.0, 1.0}, {1.0, 0.5, 1.0}, {1.0, 0.5, 0.5, 0.5, 1.0}};
    for (const std::vector<double>& replies : expected) {
        TrimNode root = tree(1, replies.size());
        paint(root, 7.0);
        assign_values_thread_level(root);
        EXPECT_EQ(root.children[0].value, 1.0);
        EXPECT_EQ(item_values(root.children[0]), replies);
        EXPECT_EQ(root.children[0].children[0].children[0].value, 7.0);
    }
}

// A valuation is chosen on every trim of every tool answer: it is one shared object per
// strategy, never made anew.
TEST(Valuations, EachStrategyHasOneSharedValuation) {
    for (std::uint8_t code = 0; code <= 9; ++code) {
        const auto strategy = static_cast<TrimStrategy>(code);
        EXPECT_EQ(&valuation_for(strategy), &valuation_for(strategy)) << int(code);
    }
    EXPECT_EQ(&valuation_for(TrimStrategy::element_count), &valuation_for(TrimStrategy::priority));
    EXPECT_EQ(&valuation_for(static_cast<TrimStrategy>(42)),
              &valuation_for(TrimStrategy::default_strategy));
}

TEST(Valuations, RandomStartsAgainFromItsSeedOnEveryCall) {
    const StrategyValuation& valuation = valuation_for(TrimStrategy::random);
    TrimNode first = tree(5);
    TrimNode second = tree(5);
    valuation.assign_values(first);
    valuation.assign_values(second);
    EXPECT_EQ(item_values(first), item_values(second));
    for (double v : item_values(first)) {
        EXPECT_GE(v, 0.0);
        EXPECT_LT(v, 0.5);
    }
}

TEST(Valuations, CascadingTwentyItemsIsRepeatedSquaring) {
    TrimNode root = tree(20);
    assign_values_cascading(root, 0.95);
    // 0.95^19 by repeated squaring, the last bit included.
    double square = 0.95 * 0.95;        // ^2
    double fourth = square * square;    // ^4
    double eighth = fourth * fourth;    // ^8
    double sixteenth = eighth * eighth; // ^16
    double expected = ((0.95 * square) * sixteenth);
    EXPECT_EQ(root.children[0].value, expected);
    EXPECT_EQ(root.children[19].value, 1.0);
}

} // namespace
} // namespace trim_strategy_test
} // namespace tavrel::answer
