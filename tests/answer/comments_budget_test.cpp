// Budgeted comment and discussion lists: the budget thresholds, the trim trees, the chunk plan
// with its labels and notices, and the chunks asked for by number.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer/comments_budget.hpp"
#include "answer/diff_render.hpp"
#include "answer/truncate.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {
namespace comments_budget_test {
namespace {

std::vector<core::Comment> comments(std::size_t n, std::size_t body_bytes = 100) {
    std::vector<core::Comment> out;
    for (std::size_t i = 0; i < n; ++i) {
        core::Comment c;
        c.id = "c" + std::to_string(i + 1);
        c.body = std::string(body_bytes, static_cast<char>('a' + i % 26));
        out.push_back(c);
    }
    return out;
}

// Every position i with i % 5 of 1 or 3 is resolved: 2 of each 5.
std::vector<core::Discussion> discussions(std::size_t n) {
    std::vector<core::Discussion> out;
    for (std::size_t i = 0; i < n; ++i) {
        core::Discussion d;
        d.id = "d" + std::to_string(i);
        d.resolved = i % 5 == 1 || i % 5 == 3;
        core::Comment c;
        c.id = "n" + std::to_string(i);
        c.body = std::string(100, 'x');
        d.comments = {c};
        out.push_back(d);
    }
    return out;
}

FormatOptions budget(std::uint64_t bytes, std::optional<std::uint64_t> chunk = {}) {
    FormatOptions options;
    options.budget_chars = bytes;
    options.chunk = chunk;
    return options;
}

template <class Record>
std::vector<Record> slice(const std::vector<Record>& records, std::size_t from, std::size_t to) {
    return std::vector<Record>(records.begin() + from, records.begin() + to);
}

TEST(ThreadBudget, FitsWithinTheByteBudgetOrWithoutOne) {
    const auto list = comments(25);
    const std::string whole = *render_comments(list);
    const std::uint64_t n = whole.size();
    for (std::uint64_t bytes : {n, std::uint64_t{0}}) {
        SCOPED_TRACE(bytes);
        auto out = render_budgeted_thread_list(budget(bytes), list);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->body, whole);
        EXPECT_FALSE(out->notice);
        EXPECT_FALSE(out->page_index);
        EXPECT_EQ(out->shown, 25u);
    }
    // One byte over costs no more tokens than the budget allows, but the budget counts bytes: the
    // answer is trimmed, and fits.
    ASSERT_EQ(tokens::heuristic_tokens(whole), tokens::tokens_for_chars(n - 1));
    auto over = render_budgeted_thread_list(budget(n - 1), list);
    ASSERT_TRUE(over);
    EXPECT_LT(over->shown, 25u);
    EXPECT_TRUE(over->notice);
    EXPECT_LE(assemble_answer(*over).size(), n - 1);
}

// The comment strategy favours the latest comments, so the first answer holds the last twelve;
// the chunk after it takes the rest in list order, as many as fit, and every comment is in
// exactly one chunk.
TEST(ThreadBudget, TrimmedCommentsCarryNoticeAndPageIndex) {
    const auto list = comments(25);
    auto out = render_budgeted_thread_list(budget(2200), list);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->body, *render_comments(slice(list, 13, 25)));
    EXPECT_EQ(out->notice,
              "Chunk 1/2: 12 most relevant comments (by priority). 25 total items across 2 "
              "chunks. Use `chunk: N` parameter to fetch a specific chunk, or request all "
              "remaining data.");
    ASSERT_TRUE(out->page_index);
    EXPECT_EQ(write_page_index(*out->page_index),
              "[chunks] Chunk 1/2: 12/25 comments in 2 chunks:\n"
              "  chunk 1 (offset=13, limit=12): comments 14-25 << returned in this response\n"
              "  chunk 2 (offset=0, limit=13): comments 1-13\n"
              "[/chunks] Use `chunk: N` parameter to fetch a specific chunk. You may not need all "
              "chunks.");
    // The whole answer, index and notice included, is within the budget.
    EXPECT_LE(assemble_answer(*out).size(), 2200u);
}

TEST(ThreadBudget, ChunksAskedForByNumber) {
    const auto list = comments(25);
    struct Case {
        std::uint64_t chunk;
        std::size_t from, to;
    };
    for (const Case& c : {Case{2, 0, 13}}) {
        SCOPED_TRACE(c.chunk);
        auto out = render_budgeted_thread_list(budget(2200, c.chunk), list);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->body, *render_comments(slice(list, c.from, c.to)));
        EXPECT_EQ(out->total, 25u);
        // Every chunk says which it is, and carries the index with its own line marked.
        EXPECT_EQ(out->notice, "Chunk " + std::to_string(c.chunk) +
                                   "/2: " + std::to_string(c.to - c.from) +
                                   " of 25 comments. Use `chunk: N` parameter to fetch a "
                                   "specific chunk.");
        ASSERT_TRUE(out->page_index);
        const std::string text = assemble_answer(*out);
        EXPECT_TRUE(text.starts_with("[chunks] Chunk " + std::to_string(c.chunk) + "/2: ")) << text;
        EXPECT_NE(text.find("  chunk " + std::to_string(c.chunk) + " (offset=" +
                            std::to_string(c.from) + ", limit=" + std::to_string(c.to - c.from) +
                            "): comments " + std::to_string(c.from + 1) + "-" +
                            std::to_string(c.to) + " << returned in this response\n"),
                  std::string::npos)
            << text;
        EXPECT_LE(text.size(), 2200u);
    }
    // A chunk past the last is refused with the count, not answered as an empty list.
    for (std::uint64_t past : {3, 99}) {
        auto out = render_budgeted_thread_list(budget(2200, past), list);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), "No chunk " + std::to_string(past) +
                                             ": this answer has 2 chunks; ask for `chunk: 1` to "
                                             "`chunk: 2`.");
    }
    // Chunk 1 is the first answer itself.
    auto first = render_budgeted_thread_list(budget(2200, 1), list);
    auto plain = render_budgeted_thread_list(budget(2200), list);
    ASSERT_TRUE(first && plain);
    EXPECT_EQ(first->body, plain->body);
    EXPECT_EQ(first->notice, plain->notice);
}

// Nothing fits whole: the first answer is the most valuable comment (the latest) cut to leave
// room for the notice, which says so, and every other comment is a chunk of its own.
TEST(ThreadBudget, CommentsLargerThanTheBudgetAreServedAloneAndCut) {
    const auto list = comments(45, 2000);
    auto out = render_budgeted_thread_list(budget(1500), list);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->shown, 1u);
    const std::string last = *render_comments(slice(list, 44, 45));
    ASSERT_TRUE(out->body.ends_with("...")) << out->body;
    EXPECT_TRUE(last.starts_with(out->body.substr(0, out->body.size() - 3)));
    ASSERT_TRUE(out->notice);
    EXPECT_NE(out->notice->find(cut_item_notice(out->body.size(), last.size())), std::string::npos)
        << *out->notice;
    EXPECT_LE(assemble_answer(*out).size(), 1500u);
    ASSERT_TRUE(out->page_index);
    ASSERT_EQ(out->page_index->entries.size(), 45u);
    EXPECT_EQ(out->page_index->entries[0].label, "comments 45-45");
    EXPECT_EQ(out->page_index->entries[1].label, "comments 1-1");
    auto second = render_budgeted_thread_list(budget(1500, 2), list);
    ASSERT_TRUE(second);
    const std::string first_comment = *render_comments(slice(list, 0, 1));
    ASSERT_TRUE(second->body.ends_with("..."));
    EXPECT_TRUE(first_comment.starts_with(second->body.substr(0, second->body.size() - 3)));
    EXPECT_EQ(second->notice, "Chunk 2/45: 1 of 45 comments. Use `chunk: N` parameter to fetch a "
                              "specific chunk. " +
                                  cut_item_notice(second->body.size(), first_comment.size()));
    EXPECT_LE(assemble_answer(*second).size(), 1500u);
}

TEST(ThreadBudget, EmptyListOverATinyBudget) {
    auto out = render_budgeted_thread_list(budget(1), std::vector<core::Comment>{});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->body, *render_comments({}));
    EXPECT_EQ(out->shown, 0u);
}

// Without chunking the answer has no page index; which notice it carries is the pipeline's rule.
TEST(ThreadBudget, NoPageIndexWithoutChunking) {
    FormatOptions options = budget(1700);
    options.notices = false;
    auto out = render_budgeted_thread_list(options, comments(25));
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->page_index);
    EXPECT_EQ(out->shown, 12u);
}

TEST(ThreadBudget, DiscussionsAreKeptWholeAndLabelledByResolution) {
    const auto list = discussions(10);
    auto out = render_budgeted_thread_list(budget(2300), list);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->body, *render_discussions(slice(list, 0, 6)));
    ASSERT_TRUE(out->page_index);
    ASSERT_EQ(out->page_index->entries.size(), 2u);
    EXPECT_EQ(out->page_index->entries[0].label, "6 discussions (4 unresolved, 2 resolved)");
    EXPECT_EQ(out->page_index->entries[1].label, "4 discussions (2 unresolved, 2 resolved)");
    EXPECT_EQ(out->notice,
              "Chunk 1/2: 6 most relevant discussions (by priority). 10 total items across 2 "
              "chunks. Use `chunk: N` parameter to fetch a specific chunk, or request all "
              "remaining data.");
    auto rest = render_budgeted_thread_list(budget(2300, 2), list);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->body, *render_discussions(slice(list, 6, 10)));
}

// A tree of a thousand nodes or more is cut by fair shares, which drop comments inside kept
// discussions; the discussions are rendered whole, so the answer gives up whole discussions until
// it fits, and every discussion its page index returns is in its text.
TEST(ThreadBudget, LargeDiscussionListHoldsWhatItsIndexReturns) {
    std::vector<core::Discussion> list;
    for (std::size_t i = 0; i < 966; ++i) {
        core::Discussion d;
        char id[16];
        std::snprintf(id, sizeof id, "d%04zux", i);
        d.id = id;
        d.resolved = i % 3 == 0;
        for (std::size_t j = 0; j < 3; ++j) {
            core::Comment c;
            c.id = d.id + "-" + std::to_string(j);
            c.body = std::string(60 + 40 * ((i + j) % 5), static_cast<char>('a' + j));
            d.comments.push_back(c);
        }
        list.push_back(d);
    }
    const std::uint64_t limit = 100'000;
    auto out = render_budgeted_thread_list(budget(limit), list);
    ASSERT_TRUE(out);
    EXPECT_LE(assemble_answer(*out).size(), limit);
    std::uint64_t present = 0;
    for (const core::Discussion& d : list)
        present += out->body.find(d.id) != std::string::npos;
    EXPECT_EQ(present, out->shown);
    ASSERT_TRUE(out->page_index);
    const PageIndex& index = *out->page_index;
    EXPECT_EQ(index.shown, out->shown);
    ASSERT_EQ(index.entries[0].positions.size(), out->shown);
    for (std::uint64_t position : index.entries[0].positions)
        EXPECT_NE(out->body.find(list[position].id), std::string::npos) << list[position].id;
    // And every later chunk fits as well.
    for (std::uint64_t c = 2; c <= index.chunk_count; ++c) {
        auto chunk = render_budgeted_thread_list(budget(limit, c), list);
        ASSERT_TRUE(chunk);
        EXPECT_LE(assemble_answer(*chunk).size(), limit) << "chunk " << c;
        EXPECT_TRUE(chunk->notice && chunk->notice->starts_with("Chunk " + std::to_string(c) + "/"))
            << "chunk " << c;
    }
}

TEST(ThreadTrees, CommentBodyBecomesAPartPast200Bytes) {
    const std::vector<core::Comment> list = {comments(1, 200)[0], comments(1, 201)[0]};
    const TrimNode root = comment_trim_tree(list);
    ASSERT_EQ(root.children.size(), 2u);
    const TrimNode& at_limit = root.children[0];
    EXPECT_TRUE(at_limit.children.empty());
    EXPECT_EQ(at_limit.tokens, measure_comment(list[0]));
    EXPECT_EQ(at_limit.index, 0u);

    const TrimNode& past = root.children[1];
    ASSERT_EQ(past.children.size(), 1u);
    EXPECT_EQ(past.index, 1u);
    EXPECT_EQ(past.children[0].kind, TrimNodeKind::Field);
    EXPECT_EQ(past.children[0].label, "body");
    EXPECT_EQ(past.children[0].tokens, tokens::heuristic_tokens(list[1].body));
    EXPECT_EQ(past.tokens, measure_comment(list[1]) - past.children[0].tokens);
    // Creation numbers run over nodes and parts alike.
    EXPECT_EQ(at_limit.id, 1u);
    EXPECT_EQ(past.id, 2u);
    EXPECT_EQ(past.children[0].id, 3u);
}

TEST(ThreadTrees, DiscussionNodesWeighTheirHeadAndHoldTheirComments) {
    core::Discussion d;
    d.id = "abc";
    d.resolved = true;
    d.comments = comments(2);
    const TrimNode root = discussion_trim_tree({d});
    ASSERT_EQ(root.children.size(), 1u);
    const TrimNode& node = root.children[0];
    EXPECT_EQ(node.tokens, tokens::heuristic_tokens("id:abc resolved:true"));
    ASSERT_EQ(node.children.size(), 2u);
    EXPECT_EQ(node.children[1].index, 1u);
    EXPECT_EQ(node.children[1].tokens, measure_comment(d.comments[1]));
}

} // namespace
} // namespace comments_budget_test
} // namespace tavrel::answer
