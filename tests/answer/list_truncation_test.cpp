// The proportional cut: the leading items in the share of budget to the tokens of the whole
// rendering, measured once.
#include "answer/list_truncation.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer/diff_render.hpp"

namespace tavrel::answer {
namespace list_truncation_test {
namespace {

// Each row pins count × budget / tokens rounded down, then held between one item and the whole
// list: 10 × 250 / 1000 is 2.5 and keeps 2, while 3 × 100 / 1000 is 0.3 and still keeps 1. A
// rendering one token over loses an item (10 × 1000 / 1001 gives 9). A zero budget keeps one item
// of a non-empty list, and an empty list gives 0 even with zero tokens, where a plain division
// would fail.
TEST(BudgetTruncation, TheProportionalCount) {
    struct Case {
        std::size_t count;
        std::uint64_t tokens;
        std::uint64_t budget;
        std::size_t kept;
    };
    for (const Case& c : std::vector<Case>{
             {10, 1000, 250, 2},
             {3, 1000, 100, 1},
             {10, 1000, 1000, 10},
             {10, 999, 1000, 10},
             {10, 1001, 1000, 9},
             {0, 1000, 10, 0},
             {0, 0, 0, 0},
             {1, 5000, 1, 1},
             {7, 3, 0, 1},
             {1000, 3000, 1000, 333},
         })
        EXPECT_EQ(proportional_keep_count(c.count, c.tokens, c.budget), c.kept)
            << c.count << " items, " << c.tokens << " tokens, budget " << c.budget;
}

// A rendering of 1,000 estimated tokens (3,500 bytes) whatever the list holds.
core::Result<std::string> thousand_tokens(const std::vector<int>&) {
    return std::string(3500, 'x');
}

TEST(BudgetTruncation, TheLeadingItemsAreKeptAndNotMeasuredAgain) {
    const std::vector<int> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    int renders = 0;
    // The count of calls is the point here. This renderer returns 1,000 tokens even for two items,
    // so a cut that measured its result again would never see it fit 250.
    auto counted = [&](const std::vector<int>& list) {
        ++renders;
        return thousand_tokens(list);
    };
    auto kept = truncate_list_to_budget(ten, 250, counted);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (std::vector<int>{0, 1}));
    EXPECT_EQ(renders, 1);

    // A budget equal to the measured tokens counts as fitting, so nothing is dropped.
    auto all = truncate_list_to_budget(ten, 1000, &thousand_tokens);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, ten);

    // A failed rendering leaves no size to cut by, so the caller gets the renderer's error with
    // its text unchanged rather than a shortened list.
    auto failed = truncate_list_to_budget(ten, 1000, [](const std::vector<int>&) {
        return core::Result<std::string>(core::fail(core::CoreError::other("TOON encode: no")));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "TOON encode: no");
}

TEST(BudgetTruncation, DiscussionsAndTheOtherRecordKinds) {
    std::vector<core::Discussion> discussions;
    std::vector<core::Comment> comments;
    std::vector<core::FileDiff> diffs;
    for (int i = 0; i < 8; ++i) {
        core::Comment comment;
        comment.id = std::to_string(i);
        comment.body = std::string(200, static_cast<char>('a' + i));
        comments.push_back(comment);
        discussions.push_back(core::Discussion{
            "d" + std::to_string(i), false, std::nullopt, {comment}, std::nullopt});
        core::FileDiff diff;
        diff.file_path = "file" + std::to_string(i);
        diff.diff = std::string(300, '+');
        diffs.push_back(diff);
    }
    // The size is taken with the same renderer and token estimate that the cut is expected to use,
    // so the expected count below follows any change in the rendering.
    const auto whole = render_discussions(discussions);
    ASSERT_TRUE(whole);
    const std::uint64_t tokens = tokens::heuristic_tokens(*whole);
    // Halving rounds down, so the result is not simply four: with 100 tokens 8 × 50 / 100 is 4,
    // but with 101 it is 8 × 50 / 101, which gives 3. That is why the expectation calls
    // proportional_keep_count.
    auto half = truncate_discussions_to_budget(discussions, tokens / 2);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->size(), proportional_keep_count(8, tokens, tokens / 2));
    EXPECT_EQ(half->front().id, "d0");
    EXPECT_EQ(truncate_discussions_to_budget(discussions, tokens)->size(), 8u);
    EXPECT_TRUE(truncate_discussions_to_budget({}, 0)->empty());

    // One token is far below the size of eight such records, so these two calls reach the minimum
    // of one item, and the survivor is the first.
    EXPECT_EQ(truncate_comments_to_budget(comments, 1)->size(), 1u);
    EXPECT_EQ(truncate_diffs_to_budget(diffs, 1)->front().file_path, "file0");
    EXPECT_EQ(truncate_diffs_to_budget(diffs, 1'000'000)->size(), 8u);
    EXPECT_TRUE(truncate_merge_requests_to_budget({}, 10, TrimLevel::full)->empty());
}

} // namespace
} // namespace list_truncation_test
} // namespace tavrel::answer
