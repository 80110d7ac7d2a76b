// Budget selection over trim trees: the measures, each selection method, and knapsack_select at
// the edges of its budget.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer/trim_tree.hpp"

namespace tavrel::answer {
namespace trim_tree_test {
namespace {

using Indices = std::vector<std::uint64_t>;

// A root whose children are items of these weights and values.
TrimNode flat_tree(const std::vector<std::uint64_t>& weights,
                   const std::vector<double>& values = {}) {
    TrimNode root = TrimNode::root();
    for (std::size_t i = 0; i < weights.size(); ++i) {
        TrimNode item = TrimNode::item(i + 1, i, weights[i]);
        if (i < values.size())
            item.value = values[i];
        root.children.push_back(item);
    }
    return root;
}

// A text the heuristic counts as exactly `tokens` tokens (3.5 bytes each, rounded up).
std::string text_of_tokens(std::uint64_t tokens) {
    return std::string(static_cast<std::size_t>(tokens * 7 / 2), 'x');
}

std::vector<bool> flags(const TrimNode& root) {
    std::vector<bool> out;
    for (const TrimNode& child : root.children)
        out.push_back(child.selected);
    return out;
}

Indices selected(const TrimNode& root) {
    Indices out;
    collect_selected_indices(root, out);
    return out;
}

TEST(TrimMeasures, CountSumAndValueOverTheSubtree) {
    TrimNode root = flat_tree({4, 6});
    root.children[0].value = 0.5;
    root.children[1].children.push_back(TrimNode::field(3, "description", 10));
    EXPECT_EQ(count_nodes(root), 4u);
    EXPECT_EQ(selected_tokens(root), 20u);
    EXPECT_DOUBLE_EQ(node_value(root), 2.0 + 6.0 + 10.0);
    EXPECT_EQ(count_selected_items(root), 2u);

    deselect_subtree(root.children[1]);
    EXPECT_FALSE(root.children[1].children[0].selected);
    EXPECT_EQ(count_nodes(root), 4u);
    EXPECT_EQ(selected_tokens(root), 4u);
    EXPECT_DOUBLE_EQ(node_value(root), 2.0);
    EXPECT_EQ(count_selected_items(root), 1u);
}

TEST(TrimMeasures, CountSelectedItemsLooksBelowUnselectedNodes) {
    // Only the flags are read: an item left selected below a cleared node still counts.
    TrimNode root = flat_tree({1});
    root.children[0].children.push_back(TrimNode::item(2, 0, 1));
    root.children[0].selected = false;
    EXPECT_EQ(count_selected_items(root), 1u);
}

TEST(TrimIndices, SelectedListsAnElementBeforeItsNestedOnes) {
    TrimNode root = TrimNode::root();
    TrimNode thread = TrimNode::item(1, 4, 1);
    thread.children.push_back(TrimNode::item(2, 0, 1));
    thread.children.push_back(TrimNode::item(3, 1, 1));
    thread.children.push_back(TrimNode::item(4, 2, 1));
    thread.children[1].selected = false;
    root.children.push_back(thread);
    root.children.push_back(TrimNode::item(5, 7, 1));
    EXPECT_EQ(selected(root), (Indices{4, 0, 2, 7}));
    Indices removed;
    collect_removed_indices(root, removed);
    EXPECT_EQ(removed, (Indices{1}));
}

TEST(TrimIndices, RemovedSkipsWhatLiesBelowAnUnselectedNode) {
    TrimNode root = TrimNode::root();
    TrimNode issue = TrimNode::item(1, 0, 1);
    TrimNode description = TrimNode::field(2, "description", 5);
    description.children.push_back(TrimNode::item(3, 9, 1));
    issue.children.push_back(description);
    TrimNode thread = TrimNode::item(4, 1, 1);
    thread.children.push_back(TrimNode::item(5, 0, 1));
    root.children.push_back(issue);
    root.children.push_back(thread);
    deselect_subtree(root.children[0].children[0]);
    deselect_subtree(root.children[1]);
    Indices removed;
    collect_removed_indices(root, removed);
    // Not 9 (below the cleared field) and not 0 (below the cleared thread).
    EXPECT_EQ(removed, (Indices{1}));
}

TEST(GreedySelect, DensestFirstThenLighter) {
    // A (10 tokens, density 1), B (5, density 1), C (8, density 2): order C, B, A.
    TrimNode root = flat_tree({10, 5, 8}, {1.0, 1.0, 2.0});
    greedy_select(root.children, 15);
    EXPECT_EQ(flags(root), (std::vector<bool>{false, true, true}));
}

TEST(GreedySelect, SkipsWhatDoesNotFitAndGoesOn) {
    TrimNode root = flat_tree({6, 5, 3}, {3.0, 2.0, 1.0});
    greedy_select(root.children, 9);
    EXPECT_EQ(flags(root), (std::vector<bool>{true, false, true}));
}

TEST(GreedySelect, WeightlessNodesKeepTheirFlag) {
    TrimNode root = flat_tree({0, 0, 4});
    root.children[1].selected = false;
    greedy_select(root.children, 0);
    EXPECT_EQ(flags(root), (std::vector<bool>{true, false, false}));
}

TEST(ExactSelect, EqualChoicesGoToTheEarlierChild) {
    TrimNode root = flat_tree({10, 10});
    exact_select(root, 15);
    EXPECT_EQ(flags(root), (std::vector<bool>{true, false}));
}

TEST(ExactSelect, BeatsGreedyWhereTheTableFits) {
    // Greedy would take the denser 30,000 alone; the table finds the pair that fills 50,000.
    TrimNode root = flat_tree({24'999, 25'001, 30'000}, {1.0, 1.0, 1.1});
    exact_select(root, 50'000);
    EXPECT_EQ(flags(root), (std::vector<bool>{true, true, false}));
}

TEST(ExactSelect, FallsBackToGreedyAboveFiftyThousandUnits) {
    TrimNode root = flat_tree({25'001, 25'000, 30'000}, {1.0, 1.0, 1.1});
    exact_select(root, 50'001);
    EXPECT_EQ(flags(root), (std::vector<bool>{false, false, true}));
}

TEST(ExactSelect, CommonDivisorKeepsLargeCapacitiesExact) {
    // Divisor 100,000: five scaled units, so the table runs even for a capacity of 500,000.
    TrimNode root = flat_tree({200'000, 300'000, 400'000}, {1.0, 1.0, 1.1});
    exact_select(root, 500'000);
    EXPECT_EQ(flags(root), (std::vector<bool>{true, true, false}));
}

TEST(ExactSelect, WeightlessChildSurvivesOnlyWithGain) {
    TrimNode root = flat_tree({0, 0, 5});
    root.children[1].selected = false;
    exact_select(root, 0);
    EXPECT_EQ(flags(root), (std::vector<bool>{false, false, false}));
}

TEST(FairShareSelect, SharesDecideGroupsAndLeaves) {
    // Values 8, 8 and 0 of 16, capacity 8: shares 4, 4 and 0.
    TrimNode root = TrimNode::root();
    TrimNode group = TrimNode::item(1, 0, 2);
    for (std::uint64_t j = 0; j < 3; ++j)
        group.children.push_back(TrimNode::item(2 + j, j, 2));
    root.children.push_back(group);
    root.children.push_back(TrimNode::item(5, 1, 8));
    root.children.push_back(TrimNode::item(6, 2, 4));
    root.children[2].value = 0.0;
    fair_share_select(root, 8);
    // The group keeps itself and the first reply that fits 4 - 2; the leaf over its share and
    // the child with no share go.
    EXPECT_EQ(flags(root), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(selected(root), (Indices{0, 0}));
}

TEST(FairShareSelect, WithoutGroupsItIsGreedyOverTheWholeCapacity) {
    TrimNode root = flat_tree({10, 5, 8}, {1.0, 1.0, 2.0});
    fair_share_select(root, 15);
    EXPECT_EQ(flags(root), (std::vector<bool>{false, true, true}));
}

TEST(FairShareSelect, NoValueDeselectsEverything) {
    TrimNode root = flat_tree({3, 4}, {0.0, 0.0});
    fair_share_select(root, 100);
    EXPECT_EQ(flags(root), (std::vector<bool>{false, false}));
}

struct HeadTailCase {
    std::uint64_t capacity;
    Indices survivors;
};

TEST(HeadTailSelect, KeepsHeadAndTail) {
    const std::vector<HeadTailCase> cases = {
        {100, {0, 1, 2, 9'993, 9'994, 9'995, 9'996, 9'997, 9'998, 9'999}},
        {10, {9'999}},
        {20, {0, 9'999}},
        {5, {}},
        // Room for fifty: a head of exactly 15 and a tail of 35.
        {500,
         [] {
             Indices v;
             for (std::uint64_t i = 0; i < 15; ++i)
                 v.push_back(i);
             for (std::uint64_t i = 9'965; i < 10'000; ++i)
                 v.push_back(i);
             return v;
         }()},
    };
    for (const HeadTailCase& c : cases) {
        TrimNode root = flat_tree(std::vector<std::uint64_t>(10'000, 10));
        head_tail_select(root, c.capacity);
        EXPECT_EQ(selected(root), c.survivors) << "capacity " << c.capacity;
    }
}

TEST(HeadTailSelect, DropsFromTheEndUntilItFits) {
    // Average 10 makes room for 2 (the first and the last), but the last alone weighs 28.
    TrimNode root = flat_tree({1, 1, 28});
    head_tail_select(root, 20);
    EXPECT_EQ(flags(root), (std::vector<bool>{true, false, false}));
    TrimNode light = flat_tree({1, 1, 1, 1});
    head_tail_select(light, 100);
    EXPECT_EQ(flags(light), (std::vector<bool>(4, true)));
}

// Thinning from the end keeps one running total. Two million items with a heavy tail, of which
// 115,000 must go one by one: a pass over the list per dropped item would take hours and never
// finish within the test's time; one pass takes milliseconds.
TEST(HeadTailPlan, ThinsALongHeavyTailInOnePass) {
    const std::uint64_t n = 2'000'000;
    std::vector<std::uint64_t> weights(n, 1);
    std::fill(weights.begin() + n / 2, weights.end(), 10);
    std::vector<char> keep(n, 1);
    // Average 5.5 (as 5): room for 500,000, a head of 150,000 and a tail of 350,000 that weighs
    // 3,500,000 where 2,350,000 fit.
    head_tail_plan(weights, 0, 2'500'000, keep);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const bool expected = i < 150'000 || (i >= 1'650'000 && i < 1'885'000);
        ASSERT_EQ(keep[i] != 0, expected) << i;
        total += keep[i] ? weights[i] : 0;
    }
    EXPECT_EQ(total, 2'500'000u);
}

TEST(HeadTailPlan, AnUnselectedRootThinsNothing) {
    std::vector<std::uint64_t> weights = {1, 1, 28};
    std::vector<char> keep(3, 1);
    head_tail_plan(weights, std::nullopt, 20, keep);
    EXPECT_EQ(keep, (std::vector<char>{1, 0, 1}));
}

TEST(KnapsackSelect, ExactSelectionExample) {
    TrimNode root = flat_tree({40, 30, 30});
    TrimResult r = knapsack_select(root, text_of_tokens(200), {100, 0.2, 3});
    EXPECT_TRUE(r.trimmed);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.removed_indices, (Indices{1, 2}));
    EXPECT_EQ(r.tokens, 80u);
    EXPECT_EQ(r.item_count, 3u);
    EXPECT_EQ(r.kept_count, 1u);
}

TEST(KnapsackSelect, TextAtTheBudgetIsNotTrimmed) {
    TrimNode root = flat_tree({40, 30, 30});
    const std::string text = text_of_tokens(100);
    TrimResult r = knapsack_select(root, text, {100, 0.2, 3});
    EXPECT_FALSE(r.trimmed);
    EXPECT_EQ(r.output, text);
    EXPECT_TRUE(r.removed_indices.empty());
    EXPECT_EQ(r.tokens, 100u);
    EXPECT_EQ(r.item_count, 3u);
    EXPECT_EQ(r.kept_count, 3u);
    EXPECT_EQ(flags(root), (std::vector<bool>(3, true)));
}

TEST(KnapsackSelect, EmptyTextIsNeverTrimmed) {
    TrimNode root = flat_tree({40});
    TrimResult r = knapsack_select(root, "", {0, 0.2, 3});
    EXPECT_FALSE(r.trimmed);
    EXPECT_EQ(r.tokens, 0u);
}

TEST(KnapsackSelect, NoPassesTrimsNothing) {
    TrimNode root = flat_tree({40, 30, 30});
    TrimResult r = knapsack_select(root, text_of_tokens(200), {100, 0.2, 0});
    EXPECT_TRUE(r.trimmed);
    EXPECT_EQ(r.tokens, 0u);
    EXPECT_EQ(r.kept_count, 3u);
    EXPECT_EQ(r.item_count, 3u);
    EXPECT_TRUE(r.removed_indices.empty());
}

TEST(KnapsackSelect, WeightlessTreeIsTrimmedWithNothingRemoved) {
    TrimNode root = flat_tree({0, 0});
    TrimResult r = knapsack_select(root, text_of_tokens(200), {100, 0.2, 3});
    EXPECT_TRUE(r.trimmed);
    EXPECT_EQ(r.tokens, 0u);
    EXPECT_EQ(r.kept_count, 2u);
    EXPECT_TRUE(r.removed_indices.empty());
}

TEST(KnapsackSelect, ZeroBudgetRemovesEverything) {
    TrimNode root = flat_tree({40, 30, 30});
    TrimResult r = knapsack_select(root, text_of_tokens(200), {0, 0.2, 3});
    EXPECT_TRUE(r.trimmed);
    EXPECT_EQ(r.removed_indices, (Indices{0, 1, 2}));
    EXPECT_EQ(r.kept_count, 0u);
    EXPECT_EQ(r.tokens, 0u);
}

TEST(KnapsackSelect, PassesRunOutWhenTheEstimateStaysOver) {
    // A negative reserve lets the first capacity exceed the budget: scale 2, capacity
    // 1.5 × 60 / 2 = 45 keeps the 40, estimate 80 > 60.
    TrimNode root = flat_tree({40, 12, 8}, {1.0, 0.1, 1.0});
    TrimResult r = knapsack_select(root, text_of_tokens(120), {60, -0.5, 1});
    EXPECT_TRUE(r.trimmed);
    EXPECT_EQ(r.tokens, 0u);
    EXPECT_EQ(r.removed_indices, (Indices{1, 2}));
    EXPECT_EQ(r.kept_count, 1u);

    // The second pass has capacity 45 × 60 / 80 = 33; flags never come back, so nothing stays.
    TrimNode again = flat_tree({40, 12, 8}, {1.0, 0.1, 1.0});
    TrimResult two = knapsack_select(again, text_of_tokens(120), {60, -0.5, 2});
    EXPECT_EQ(two.removed_indices, (Indices{0, 1, 2}));
    EXPECT_EQ(two.kept_count, 0u);
    EXPECT_EQ(two.tokens, 0u);
}

TEST(KnapsackSelect, LargeTreesUseHeadAndTail) {
    TrimNode root = flat_tree(std::vector<std::uint64_t>(10'000, 10));
    // 100,000 tree tokens as a text of 100,000 tokens: scale 1, capacity 0.8 × 125 = 100.
    TrimResult r = knapsack_select(root, text_of_tokens(100'000), {125, 0.2, 3});
    EXPECT_TRUE(r.trimmed);
    EXPECT_EQ(r.kept_count, 10u);
    EXPECT_EQ(r.tokens, 100u);
    EXPECT_EQ(selected(root), (Indices{0, 1, 2, 9'993, 9'994, 9'995, 9'996, 9'997, 9'998, 9'999}));
}

} // namespace
} // namespace trim_tree_test
} // namespace tavrel::answer
