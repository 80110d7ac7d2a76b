// The list trimmers: their trees, the untrimmed path, the detail-level fall-back and the final
// cut, for issues, merge requests and diffs.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer/budget.hpp"
#include "answer/diff_render.hpp"
#include "answer/renderers.hpp"
#include "answer/toon.hpp"
#include "core/call_stop.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {
namespace budget_test {
namespace {

using Indices = std::vector<std::uint64_t>;

// Only the key and the description vary between test issues, so differences in weight come from
// those two (the title repeats the key). Without a description the field stays absent rather than
// empty.
core::Issue issue(std::string key, std::optional<std::string> description = std::nullopt) {
    core::Issue out;
    out.key = std::move(key);
    // Built from `out.key`, because `key` itself has been moved from by now.
    out.title = "Title of " + out.key;
    out.state = "open";
    out.source = "gitlab";
    out.description = std::move(description);
    out.labels = {"bug"};
    return out;
}

// Descriptions of 20, 30, 40 and 50 bytes in turn, so the issues differ in weight. Numbering from
// 1000 keeps the keys equally long for these small lists: no key is part of another, which the
// search for removed keys in a rendered table relies on.
std::vector<core::Issue> issues(std::size_t count) {
    std::vector<core::Issue> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(issue("K" + std::to_string(1000 + i), std::string(20 + 10 * (i % 4), 'd')));
    return out;
}

// Weighs the rendered table with the same heuristic the trimmers' results are checked against, so
// a test can set a budget exactly at the edge of a detail level.
std::uint64_t tokens_at(const std::vector<core::Issue>& list, TrimLevel level) {
    return tokens::heuristic_tokens(*render_issue_table(list, level));
}

// The two descriptions sit on either side of the threshold: 100 bytes stay part of the issue, 101
// bytes become a child node. The third issue has no description at all.
TEST(IssueTrimTree, DescriptionsOverOneHundredBytesBecomeFields) {
    std::vector<core::Issue> list = {issue("A", std::string(100, 'x')),
                                     issue("B", std::string(101, 'y')), issue("C")};
    TrimNode root = issue_trim_tree(list);
    ASSERT_EQ(root.children.size(), 3u);
    const TrimNode& a = root.children[0];
    const TrimNode& b = root.children[1];
    const TrimNode& c = root.children[2];
    EXPECT_TRUE(a.children.empty());
    EXPECT_EQ(a.tokens, tokens::heuristic_tokens(encode_toon(issue_value(list[0]))));
    ASSERT_EQ(b.children.size(), 1u);
    EXPECT_EQ(b.children[0].label, "description");
    EXPECT_EQ(b.children[0].kind, TrimNodeKind::Field);
    // 101 bytes at 3.5 to a token are 28.86, counted as 29.
    EXPECT_EQ(b.children[0].tokens, 29u);
    // The child's tokens are taken out of the parent's, so the two add up to the weight of the
    // whole issue and the description is not counted twice.
    EXPECT_EQ(b.tokens, tokens::heuristic_tokens(encode_toon(issue_value(list[1]))) - 29);
    // Numbering runs through the tree: item, its description, the next item.
    EXPECT_EQ(a.id, 1u);
    EXPECT_EQ(b.id, 2u);
    EXPECT_EQ(b.children[0].id, 3u);
    EXPECT_EQ(c.id, 4u);
    // The index is the issue's place in the list and ignores description nodes, so it parts from
    // the id: the third issue has id 4 and index 2.
    EXPECT_EQ(c.index, 2u);
}

TEST(MergeRequestTrimTree, SameThresholdForDescriptions) {
    core::MergeRequest short_mr;
    short_mr.key = "!1";
    short_mr.description = std::string(100, 'x');
    core::MergeRequest long_mr = short_mr;
    long_mr.description = std::string(101, 'x');
    TrimNode root = merge_request_trim_tree({short_mr, long_mr});
    EXPECT_TRUE(root.children[0].children.empty());
    ASSERT_EQ(root.children[1].children.size(), 1u);
    EXPECT_EQ(root.children[1].children[0].label, "description");
}

// Unlike a description, diff text has no minimum length: 70 bytes, which would stay inline in an
// issue, already make a field here.
TEST(DiffTrimTree, DiffTextIsAFieldUnlessEmpty) {
    core::FileDiff empty;
    empty.file_path = "a.txt";
    core::FileDiff full = empty;
    full.diff = std::string(70, '+');
    TrimNode root = diff_trim_tree({empty, full});
    const std::uint64_t empty_weight =
        tokens::heuristic_tokens(encode_toon(file_diff_to_value(empty)));
    const std::uint64_t full_weight =
        tokens::heuristic_tokens(encode_toon(file_diff_to_value(full)));
    EXPECT_TRUE(root.children[0].children.empty());
    EXPECT_EQ(root.children[0].tokens, empty_weight);
    ASSERT_EQ(root.children[1].children.size(), 1u);
    EXPECT_EQ(root.children[1].children[0].label, "diff");
    // 70 bytes at 3.5 to a token are exactly 20, and the file's own node below weighs that much
    // less.
    EXPECT_EQ(root.children[1].children[0].tokens, 20u);
    EXPECT_EQ(root.children[1].tokens, full_weight - 20);
}

TEST(TrimItemsToBudget, RenderingAtTheBudgetIsReturnedWhole) {
    const std::vector<core::Issue> list = issues(5);
    const std::uint64_t full = tokens_at(list, TrimLevel::full);
    // The limit is inclusive: a budget equal to the full table's weight leaves the list untouched.
    // The last number of the limits sets the selection passes; the tests that pass 0 there switch
    // the selection off.
    auto r = trim_items_to_budget(list, TrimStrategy::priority, {full, 0.2, 3});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->trimmed);
    EXPECT_EQ(r->output, *render_issue_table(list, TrimLevel::full));
    EXPECT_EQ(r->tokens, full);
    EXPECT_EQ(r->item_count, 5u);
    EXPECT_EQ(r->kept_count, 5u);
    EXPECT_TRUE(r->removed_indices.empty());
}

TEST(TrimItemsToBudget, KeepsWhatTheSelectionChoseAndRendersItWhole) {
    const std::vector<core::Issue> list = issues(20);
    const std::uint64_t budget = tokens_at(list, TrimLevel::full) / 2;
    auto r = trim_items_to_budget(list, TrimStrategy::priority, {budget, 0.2, 3});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->trimmed);
    EXPECT_EQ(r->item_count, 20u);
    EXPECT_EQ(r->kept_count + r->removed_indices.size(), 20u);
    std::vector<core::Issue> kept;
    for (std::uint64_t i : kept_positions(*r, 20))
        kept.push_back(list[i]);
    // Rendering the kept issues again at full detail must give the same text, which shows that the
    // budget was met by dropping issues and not by lowering the detail level.
    EXPECT_EQ(r->output, *render_issue_table(kept, TrimLevel::full));
    // The reported count has to be that of the final text, not a sum of estimates from the trim
    // tree.
    EXPECT_EQ(r->tokens, tokens::heuristic_tokens(r->output));
    EXPECT_LE(r->tokens, budget);
    // The removed indices ascend and are exactly the issues not rendered.
    for (std::size_t i = 1; i < r->removed_indices.size(); ++i)
        EXPECT_LT(r->removed_indices[i - 1], r->removed_indices[i]);
    for (std::uint64_t i : r->removed_indices)
        EXPECT_EQ(r->output.find(list[i].key), std::string::npos) << list[i].key;
}

TEST(TrimItemsToBudget, LowersTheDetailLevelThenCuts) {
    // With no selection pass every issue stays, so only the levels and the cut can fit it.
    const std::vector<core::Issue> list = issues(6);
    const std::uint64_t standard = tokens_at(list, TrimLevel::standard);
    const std::uint64_t minimal = tokens_at(list, TrimLevel::minimal);
    // Guards the case with the `minimal` budget: were the two levels equally heavy, that budget
    // would already be met at standard and the lowest level would not be reached.
    ASSERT_LT(minimal, standard);

    auto at_standard = trim_items_to_budget(list, TrimStrategy::priority, {standard, 0.2, 0});
    ASSERT_TRUE(at_standard);
    EXPECT_EQ(at_standard->output, *render_issue_table(list, TrimLevel::standard));

    auto at_minimal = trim_items_to_budget(list, TrimStrategy::priority, {minimal, 0.2, 0});
    ASSERT_TRUE(at_minimal);
    EXPECT_TRUE(at_minimal->trimmed);
    EXPECT_EQ(at_minimal->output, *render_issue_table(list, TrimLevel::minimal));
    EXPECT_EQ(at_minimal->tokens, minimal);

    auto cut = trim_items_to_budget(list, TrimStrategy::priority, {10, 0.2, 0});
    ASSERT_TRUE(cut);
    // floor(10 × 3.5) characters at most, "..." included.
    EXPECT_LE(cut->output.size(), 35u);
    EXPECT_EQ(cut->output.substr(cut->output.size() - 3), "...");
    EXPECT_EQ(cut->tokens, tokens::heuristic_tokens(cut->output));

    // One token allows floor(3.5) = 3 characters, just the room the dots take, so nothing of the
    // table is left.
    auto dots = trim_items_to_budget(list, TrimStrategy::priority, {1, 0.2, 0});
    ASSERT_TRUE(dots);
    EXPECT_EQ(dots->output, "...");
}

TEST(TrimMergeRequestsToBudget, TrimsLikeIssues) {
    std::vector<core::MergeRequest> list;
    for (int i = 0; i < 12; ++i) {
        core::MergeRequest mr;
        mr.key = "!" + std::to_string(100 + i);
        mr.title = "Change number " + std::to_string(i);
        mr.state = i % 3 == 0 ? "merged" : "opened";
        mr.source = "gitlab";
        mr.source_branch = "feature/" + std::to_string(i);
        mr.target_branch = "main";
        list.push_back(mr);
    }
    const std::uint64_t full =
        tokens::heuristic_tokens(*render_merge_request_table(list, TrimLevel::full));
    auto whole = trim_merge_requests_to_budget(list, TrimStrategy::priority, {full, 0.2, 3});
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->trimmed);

    auto r = trim_merge_requests_to_budget(list, TrimStrategy::priority, {full / 3, 0.2, 3});
    // A third of the full weight is tight enough that merge requests must be dropped, which the
    // kept count below 12 confirms.
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->trimmed);
    EXPECT_LT(r->kept_count, 12u);
    EXPECT_LE(r->tokens, full / 3);
    // The priority valuation favours the front of the list.
    EXPECT_EQ(kept_positions(*r, 12).front(), 0u);
}

TEST(TrimDiffsToBudget, KeptFilesKeepTheirWholeDiff) {
    std::vector<core::FileDiff> list;
    for (int i = 0; i < 6; ++i) {
        core::FileDiff diff;
        diff.file_path = "src/file" + std::to_string(i) + ".cpp";
        // Diffs of 100 to 350 bytes in steps of 50, each of a different letter, so the files
        // differ in weight and in text.
        diff.diff = std::string(100 + 50 * i, 'a' + i);
        list.push_back(diff);
    }
    const std::uint64_t full = tokens::heuristic_tokens(*encode_file_diff(list));
    auto whole = trim_diffs_to_budget(list, TrimStrategy::size_proportional, {full, 0.2, 3});
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->trimmed);
    EXPECT_EQ(whole->output, *encode_file_diff(list));

    auto r = trim_diffs_to_budget(list, TrimStrategy::size_proportional, {full / 2, 0.2, 3});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->trimmed);
    std::vector<core::FileDiff> kept;
    for (std::uint64_t i : kept_positions(*r, list.size()))
        kept.push_back(list[i]);
    // Keeps the comparison below from passing on an empty answer set against an empty list.
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(r->output, *encode_file_diff(kept));
    EXPECT_EQ(r->tokens, tokens::heuristic_tokens(r->output));

    // With no selection pass the files are given up whole until the text fits: the answer
    // holds exactly the files it counts as kept.
    auto fewer = trim_diffs_to_budget(list, TrimStrategy::size_proportional, {100, 0.2, 0});
    ASSERT_TRUE(fewer);
    // 100 tokens at 3.5 characters each are 350 characters.
    EXPECT_LE(fewer->output.size(), 350u);
    std::vector<core::FileDiff> fewer_kept;
    for (std::uint64_t i : kept_positions(*fewer, list.size()))
        fewer_kept.push_back(list[i]);
    EXPECT_EQ(fewer->kept_count, fewer_kept.size());
    EXPECT_EQ(fewer->output, *encode_file_diff(fewer_kept));
    // Set only when the text itself was cut; giving up whole files leaves it empty.
    EXPECT_FALSE(fewer->cut_from);

    // Not even one file fits: the most valuable one alone, cut.
    auto cut = trim_diffs_to_budget(list, TrimStrategy::size_proportional, {20, 0.2, 0});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->kept_count, 1u);
    EXPECT_LE(cut->output.size(), 70u);
    EXPECT_EQ(cut->output.substr(cut->output.size() - 3), "...");
    ASSERT_TRUE(cut->cut_from);
    // The size recorded is that of the one kept file rendered whole, before the cut, not that of
    // the full list.
    EXPECT_EQ(*cut->cut_from, encode_file_diff({list[kept_positions(*cut, 6).front()]})->size());
}

// A patch split into parts by the thousand is weighed part by part; a stopped call ends the
// weighing where it is.
TEST(TrimDiffsToBudget, AStoppedCallEndsTheWeighing) {
    // 40 parts of 2,000 bytes are 80,000 bytes, over 22,000 tokens against a budget of 500, so the
    // list cannot be returned whole. The remainder by 26 keeps the fill letters within a to z.
    std::vector<core::FileDiff> parts;
    for (int i = 0; i < 40; ++i) {
        core::FileDiff diff;
        diff.file_path = "src/big.cpp";
        diff.diff = std::string(2000, 'a' + i % 26);
        parts.push_back(diff);
    }
    // Already raised before the call starts, so the trimmer has to notice it without any rendering
    // callback to set it.
    std::atomic<bool> stop{true};
    const core::CallStopScope scope(&stop);
    auto stopped = trim_diffs_to_budget(parts, TrimStrategy::size_proportional, {500, 0.2, 3});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().to_string(), core::call_stopped_error().to_string());
}

TEST(KeptPositions, ComplementOfTheRemoved) {
    TrimResult r;
    // Deliberately out of order: the complement must not depend on the removed indices ascending,
    // though the trimmers list them that way.
    r.removed_indices = {4, 1};
    EXPECT_EQ(kept_positions(r, 6), (Indices{0, 2, 3, 5}));
    // With nothing removed all positions are kept, and a list of no items gives no positions.
    EXPECT_EQ(kept_positions(TrimResult{}, 3), (Indices{0, 1, 2}));
    EXPECT_TRUE(kept_positions(TrimResult{}, 0).empty());
}

} // namespace
} // namespace budget_test
} // namespace tavrel::answer
