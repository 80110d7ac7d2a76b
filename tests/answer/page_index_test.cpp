// Budgeted list answers: the notices and page index texts, the chunk plan, the chunk labels, and
// the budgeted issue, merge-request and diff formatters.
//
// The golden answers live in tests/fixtures/pipeline_budget/; after a deliberate change of the
// output, regenerate them with this one command line and review the diff:
//   TAVREL_UPDATE_GOLDEN=1 build-<name>/tests/answer/tavrel_answer_tests
//       --gtest_filter='BudgetedGolden*'
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer/budget.hpp"
#include "answer/budgeted_output.hpp"
#include "answer/diff_render.hpp"
#include "answer/page_index.hpp"
#include "answer/record_lists.hpp"
#include "answer/renderers.hpp"
#include "answer/truncate.hpp"
#include "codec/json.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {
namespace page_index_test {
namespace {

using Indices = std::vector<std::uint64_t>;

const std::filesystem::path k_golden = tavrel::testing::fixtures_dir() / "pipeline_budget";

TrimResult outcome(bool trimmed, std::uint64_t kept, std::string output = "BODY") {
    TrimResult r;
    r.output = std::move(output);
    r.trimmed = trimmed;
    r.kept_count = kept;
    return r;
}

PageIndex index_of(std::uint64_t chunks, std::string label = "issues") {
    PageIndex index;
    index.label = std::move(label);
    index.chunk_count = chunks;
    return index;
}

// The answer text as the tool-output formatter joins it.
std::string assemble(const BudgetedOutput& out) {
    return assemble_answer(out);
}

// A budget this large holds a notice and a page index beside a cut item; below it only the size
// of the answer is promised.
constexpr std::uint64_t k_roomy_budget = 700;

// `body` is `whole` cut: its beginning, and "..." after it.
void expect_cut_from(const std::string& body, const std::string& whole) {
    ASSERT_TRUE(body.ends_with("...")) << body;
    EXPECT_TRUE(whole.starts_with(body.substr(0, body.size() - 3))) << body;
    EXPECT_LT(body.size(), whole.size());
}

struct SummaryCase {
    std::string name;
    FormatOptions options;
    TrimResult outcome;
    std::uint64_t total;
    std::string label;
    std::optional<PageIndex> index;
    std::optional<std::string> full_text;
    std::string body;
    std::optional<std::string> notice;
    bool keeps_index;
    std::optional<std::uint64_t> out_total;
};

FormatOptions pretty(std::uint64_t budget) {
    FormatOptions options;
    options.kind = FormatKind::pretty_json;
    options.budget_chars = budget;
    return options;
}

FormatOptions quiet() {
    FormatOptions options;
    options.notices = false;
    return options;
}

TEST(WriteChunkSummary, NoticesAndBodies) {
    const std::vector<SummaryCase> cases = {
        {"untrimmed",
         {},
         outcome(false, 4),
         4,
         "issues",
         index_of(3),
         std::nullopt,
         "BODY",
         std::nullopt,
         false,
         std::nullopt},
        {"notices off", quiet(), outcome(true, 2), 9, "issues", index_of(3), std::nullopt, "BODY",
         std::nullopt, false, 9},
        {"no page index",
         {},
         outcome(true, 2),
         9,
         "comments",
         std::nullopt,
         std::nullopt,
         "BODY",
         "Showing 2/9 comments. 7 items trimmed by budget. Use `chunk: N` parameter to fetch a "
         "specific chunk.",
         false,
         9},
        {"several chunks",
         {},
         outcome(true, 20),
         57,
         "issues",
         index_of(3),
         std::nullopt,
         "BODY",
         "Chunk 1/3: 20 most relevant issues (by priority). 57 total items across 3 chunks. Use "
         "`chunk: N` parameter to fetch a specific chunk, or request all remaining data.",
         true,
         57},
        {"one chunk",
         {},
         outcome(true, 0),
         12,
         "diffs",
         index_of(1, "diffs"),
         std::nullopt,
         "BODY",
         "Showing 0/12 diffs. 12 items trimmed by budget.",
         false,
         12},
        {"no chunk",
         {},
         outcome(true, 0),
         12,
         "diffs",
         index_of(0, "diffs"),
         std::nullopt,
         "BODY",
         "Showing 0/12 diffs. 12 items trimmed by budget.",
         false,
         12},
        {"kept beyond total",
         {},
         outcome(true, 5),
         3,
         "issues",
         std::nullopt,
         std::nullopt,
         "BODY",
         "Showing 5/3 issues. 0 items trimmed by budget. Use `chunk: N` parameter to fetch a "
         "specific chunk.",
         false,
         3},
        {"pretty within budget", pretty(20), outcome(false, 1), 1, "issues", std::nullopt,
         "[\n  1\n]", "[\n  1\n]", std::nullopt, false, std::nullopt},
        {"pretty cut even untrimmed", pretty(10), outcome(false, 1), 1, "issues", std::nullopt,
         "[\n  \"abcdefghijklmnop\"\n]", "[\n  \"ab...", std::nullopt, false, std::nullopt},
        {"full text ignored by kind 0",
         {},
         outcome(false, 1),
         1,
         "issues",
         std::nullopt,
         "PRETTY",
         "BODY",
         std::nullopt,
         false,
         std::nullopt},
    };
    for (const SummaryCase& c : cases) {
        BudgetedOutput out =
            write_chunk_summary(c.options, c.outcome, 77, c.total, c.label, c.index, c.full_text);
        EXPECT_EQ(out.body, c.body) << c.name;
        EXPECT_EQ(out.notice, c.notice) << c.name;
        EXPECT_EQ(out.page_index.has_value(), c.keeps_index) << c.name;
        EXPECT_EQ(out.total, c.out_total) << c.name;
        EXPECT_EQ(out.trimmed, c.outcome.trimmed) << c.name;
        EXPECT_EQ(out.shown, c.outcome.kept_count) << c.name;
        EXPECT_EQ(out.full_size, 77u) << c.name;
        EXPECT_EQ(out.body_len, c.body.size()) << c.name;
        EXPECT_EQ(out.final_size, 0u) << c.name;
    }
}

TEST(WritePageIndex, HeaderEntriesAndClosingLine) {
    PageIndex index = index_of(3);
    index.total = 57;
    index.shown = 20;
    index.entries = {chunk_entry(1, {0, 1, 2}, "issues #1-3 (3 open)"),
                     chunk_entry(2, {3, 4, 5}, "issues #4-6 (1 closed, 2 open)"),
                     {"issues #7-7 (1 open)", 3, 1, 6, {}}};
    EXPECT_EQ(write_page_index(index),
              "[chunks] Chunk 1/3: 20/57 issues in 3 chunks:\n"
              "  chunk 1 (offset=0, limit=3): issues #1-3 (3 open) << returned in this response\n"
              "  chunk 2 (offset=3, limit=3): issues #4-6 (1 closed, 2 open)\n"
              "  chunk 3 (offset=6, limit=1): issues #7-7 (1 open)\n"
              "[/chunks] Use `chunk: N` parameter to fetch a specific chunk. You may not need all "
              "chunks.");

    PageIndex empty = index_of(0, "diffs");
    EXPECT_EQ(write_page_index(empty),
              "[chunks] 0/0 diffs in 0 chunks:\n"
              "[/chunks] Use `chunk: N` parameter to fetch a specific chunk. You may not need all "
              "chunks.");
}

// The chunk count is read back from the header the index writes, and from nothing else.
TEST(ChunkCountOf, ReadsTheHeaderOfTheIndex) {
    PageIndex index = index_of(12, "comments in 2024");
    index.total = 300;
    index.shown = 25;
    index.entries = {chunk_entry(1, {0, 1, 2}, "comments 1-3")};
    EXPECT_EQ(chunk_count_of(write_page_index(index) + "\n\nbody"), 12u);
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"[chunks] 0/0 diffs in 0 chunks:\n[/chunks]", 0},
        {"# Issue\n[chunks] 1/2 issues in 2 chunks:", std::nullopt},
        {"[chunks] 1/2 issues in chunks:\n", std::nullopt},
        {"[chunks] 1/2 issues in 99999999999999999999999 chunks:", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, count] : cases)
        EXPECT_EQ(chunk_count_of(text), count) << text;
}

TEST(WritePageIndex, ChunkThatIsNoSingleRunNamesItsPositions) {
    PageIndex index = index_of(2);
    index.total = 6;
    index.shown = 3;
    index.entries = {chunk_entry(1, {0, 2, 3}, "issues #1-1,3-4 (3 open)"),
                     chunk_entry(2, {1, 4, 5}, "issues #2-2,5-6 (3 open)")};
    EXPECT_EQ(write_page_index(index),
              "[chunks] Chunk 1/2: 3/6 issues in 2 chunks:\n"
              "  chunk 1 (offset=0, limit=3, positions=1,3-4): issues #1-1,3-4 (3 open) << "
              "returned in this response\n"
              "  chunk 2 (offset=1, limit=3, positions=2,5-6): issues #2-2,5-6 (3 open)\n"
              "[/chunks] Use `chunk: N` parameter to fetch a specific chunk. You may not need all "
              "chunks.");
    // The index of a later chunk names it and marks its line.
    index.returned = 2;
    index.shown = 3;
    EXPECT_EQ(write_page_index(index),
              "[chunks] Chunk 2/2: 3/6 issues in 2 chunks:\n"
              "  chunk 1 (offset=0, limit=3, positions=1,3-4): issues #1-1,3-4 (3 open)\n"
              "  chunk 2 (offset=1, limit=3, positions=2,5-6): issues #2-2,5-6 (3 open) << "
              "returned in this response\n"
              "[/chunks] Use `chunk: N` parameter to fetch a specific chunk. You may not need all "
              "chunks.");
}

struct PlanCase {
    std::uint64_t count;
    Indices kept;
    std::vector<Indices> chunks;
};

Indices run(std::uint64_t from, std::uint64_t to) {
    Indices out;
    for (std::uint64_t i = from; i < to; ++i)
        out.push_back(i);
    return out;
}

TEST(PlanChunks, FirstChunkIsWhatWasKept) {
    const std::vector<PlanCase> cases = {
        {57, run(0, 20), {run(0, 20), run(20, 40), run(40, 57)}},
        {50, run(0, 12), {run(0, 12), run(12, 24), run(24, 36), run(36, 48), run(48, 50)}},
        {25, run(0, 10), {run(0, 10), run(10, 20), run(20, 25)}},
        {30, {}, {{}, run(0, 20), run(20, 30)}},
        {45, {}, {{}, run(0, 20), run(20, 40), run(40, 45)}},
        {12, run(0, 12), {run(0, 12)}},
        {0, {}, {{}}},
        {10, {1, 5, 8}, {{1, 5, 8}, {0, 2, 3}, {4, 6, 7}, {9}}},
        // Repeated or out-of-range positions do not make an item appear twice.
        {4, {2, 2, 9}, {{2}, {0}, {1}, {3}}},
    };
    for (const PlanCase& c : cases)
        EXPECT_EQ(plan_chunks(c.count, c.kept), c.chunks) << c.count;
}

TEST(PlanChunks, EveryItemInExactlyOneChunk) {
    std::mt19937_64 random(7);
    for (int round = 0; round < 500; ++round) {
        const std::uint64_t count = random() % 80;
        Indices kept;
        for (std::uint64_t i = 0; i < count; ++i)
            if (random() % 3 == 0)
                kept.push_back(i);
        auto chunks = plan_chunks(count, kept);
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.front(), kept);
        std::multiset<std::uint64_t> seen;
        for (std::size_t k = 0; k < chunks.size(); ++k) {
            if (k > 0) {
                EXPECT_FALSE(chunks[k].empty());
                EXPECT_LE(chunks[k].size(), kept.empty() ? 20u : kept.size());
            }
            seen.insert(chunks[k].begin(), chunks[k].end());
        }
        EXPECT_EQ(seen.size(), count);
        for (std::uint64_t i = 0; i < count; ++i)
            EXPECT_EQ(seen.count(i), 1u) << "item " << i << " of " << count;
    }
}

core::Issue issue(std::size_t i, std::string state, std::size_t description = 40) {
    core::Issue out;
    char key[16];
    std::snprintf(key, sizeof key, "K%04zu", i);
    out.key = key;
    out.title = "Issue title number " + std::to_string(i);
    out.state = std::move(state);
    out.source = "jira";
    out.description = std::string(description, static_cast<char>('a' + i % 26));
    out.priority = i % 2 == 0 ? std::optional<std::string>("High") : std::nullopt;
    out.labels = {"backend"};
    out.url = "https://example.test/" + out.key;
    return out;
}

TEST(ChunkLabels, StatesCountedByExactText) {
    std::vector<core::Issue> list;
    for (std::size_t i = 0; i < 20; ++i)
        list.push_back(issue(i, i < 3 ? "closed" : "open"));
    EXPECT_EQ(issue_chunk_label(list, run(0, 20)), "issues #1-20 (3 closed, 17 open)");
    list[5].state = "Open";
    list[6].state = "Closed";
    EXPECT_EQ(issue_chunk_label(list, {0, 5, 6, 7, 8}),
              "issues #1-1,6-9 (1 Closed, 1 Open, 1 closed, 2 open)");
    EXPECT_EQ(issue_chunk_label(list, {}), "none");

    core::MergeRequest mr;
    mr.state = "merged";
    EXPECT_EQ(merge_request_chunk_label({mr}, {0}), "MRs #1-1 (1 merged)");
}

TEST(ChunkLabels, DiffDirectoryKeys) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"README.md", "."},
        {"src/main.rs", "src"},
        {"src/a/b.rs", "src/a"},
        {"a/b/c/d/e.rs", "a/b/c"},
        {"/x", ""},
        {"/etc/x", "/etc"},
        {"a//b", "a/"},
        {"", "."},
    };
    for (const auto& [path, key] : cases)
        EXPECT_EQ(diff_directory_key(path), key) << path;
}

core::FileDiff file(std::string path, std::optional<std::uint32_t> added,
                    std::optional<std::uint32_t> deleted, std::string diff = "@@ -1 +1 @@") {
    core::FileDiff out;
    out.file_path = std::move(path);
    out.additions = added;
    out.deletions = deleted;
    out.diff = std::move(diff);
    return out;
}

TEST(ChunkLabels, DiffGroupsAndLineCounts) {
    std::vector<core::FileDiff> list = {file("README.md", 2, 0),
                                        file("src/main.rs", 10, 3),
                                        file("src/lib.rs", 5, 1),
                                        file("docs/a.md", 1, 1),
                                        file("Docs/b.md", std::nullopt, std::nullopt),
                                        file("/x", 1, std::nullopt)};
    EXPECT_EQ(diff_chunk_label(list, {0, 1, 2}), "./*, src/* (2 files) \u2014 +17/-4");
    EXPECT_EQ(diff_chunk_label(list, {3, 4}), "Docs/*, docs/* \u2014 +1/-1");
    EXPECT_EQ(diff_chunk_label(list, {5}), "/* \u2014 +1/-0");
    EXPECT_EQ(diff_chunk_label(list, {}), "none");
}

TEST(WriteJsonArray, CommentsAsCompactJson) {
    std::string out;
    write_json_array({}, out);
    EXPECT_EQ(out, "[]");
    core::Comment a;
    a.id = "1";
    a.body = "hi";
    core::Comment b = a;
    b.id = "2";
    out.clear();
    write_json_array({a, b}, out);
    std::string one;
    write_comment_json(a, one);
    std::string two;
    write_comment_json(b, two);
    EXPECT_EQ(out, "[" + one + "," + two + "]");
}

// Twelve issues with descriptions of growing length, so that the selection has a choice.
std::vector<core::Issue> sample_issues() {
    std::vector<core::Issue> list;
    for (std::size_t i = 0; i < 12; ++i)
        list.push_back(issue(i, i % 3 == 0 ? "closed" : "open", 30 + 25 * (i % 5)));
    return list;
}

FormatOptions budget_of(std::uint64_t chars, FormatKind kind = FormatKind::compact,
                        std::optional<std::uint64_t> chunk = std::nullopt) {
    FormatOptions options;
    options.budget_chars = chars;
    options.kind = kind;
    options.chunk = chunk;
    return options;
}

TEST(FormatIssuesBudgeted, WholeListWhenItFits) {
    const std::vector<core::Issue> list = sample_issues();
    const std::string full = *render_issue_table(list, TrimLevel::full);
    std::string compact = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            compact += ',';
        write_issue_json(list[i], compact);
    }
    compact += ']';
    for (std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{full.size()}}) {
        auto out = format_issues_budgeted(budget_of(budget, FormatKind::compact, 3), list);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->body, full);
        EXPECT_FALSE(out->trimmed);
        EXPECT_FALSE(out->total);
        EXPECT_FALSE(out->notice);
        EXPECT_EQ(out->shown, 12u);
        EXPECT_EQ(out->full_size, compact.size());
        EXPECT_EQ(out->body_len, full.size());
    }
    auto empty = format_issues_budgeted(budget_of(0), {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->full_size, 2u);
    // An empty list longer than a tiny budget: one empty chunk, no failure.
    auto tiny = format_issues_budgeted(budget_of(1), {});
    ASSERT_TRUE(tiny);
}

// The budget is a byte count: a rendering one byte over it is trimmed although it costs no more
// tokens than the budget allows.
TEST(FormatIssuesBudgeted, OneByteOverTheBudgetIsTrimmedWhateverItsTokens) {
    const std::vector<core::Issue> list = sample_issues();
    const std::string full = *render_issue_table(list, TrimLevel::full);
    // One byte less costs the same number of tokens unless the length sits on a step of 3.5.
    std::uint64_t budget = full.size() - 1;
    ASSERT_EQ((budget * 2 + 6) / 7, (full.size() * 2 + 6) / 7);
    auto out = format_issues_budgeted(budget_of(budget), list);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->trimmed);
    EXPECT_LT(out->shown, 12u);
    EXPECT_TRUE(out->notice);
    EXPECT_EQ(out->total, 12u);
    EXPECT_LE(assemble(*out).size(), budget);
}

std::string key_of(const core::Issue& issue) {
    return issue.key;
}
// A file by its path; a part of a split patch, or a file whose patch is made of numbered lines,
// by its first line, which no other part or file holds.
std::string key_of(const core::FileDiff& diff) {
    if (diff.diff.empty() || diff.diff.starts_with("@@") ||
        diff.diff.find('\n') == std::string::npos)
        return diff.file_path;
    return diff.diff.substr(0, diff.diff.find('\n'));
}

// Every item of a trimmed list is reachable exactly once: through the first answer (chunk 1)
// or through the chunk its page index names, and a chunk answer holds what the index says.
// True when the answer was cut into several chunks and they were checked.
template <class Record, class Format, class Render>
bool check_reachable(const std::vector<Record>& list, const FormatOptions& options, Format format,
                     Render render) {
    auto first = format(options, list);
    EXPECT_TRUE(first);
    if (!first || !first->trimmed)
        return false;
    if (!first->page_index) {
        // Only a single chunk goes without an index: then nothing was left out.
        EXPECT_EQ(first->shown, list.size());
        return false;
    }
    const PageIndex& index = *first->page_index;
    EXPECT_EQ(index.entries.size(), index.chunk_count);
    EXPECT_EQ(index.total, list.size());
    EXPECT_EQ(index.shown, first->shown);
    std::vector<Indices> chunks;
    for (const ChunkEntry& entry : index.entries) {
        Indices positions = entry.positions;
        if (positions.empty())
            positions = run(entry.offset, entry.offset + entry.limit);
        EXPECT_EQ(positions.size(), entry.limit);
        EXPECT_EQ(entry.number, chunks.size() + 1);
        chunks.push_back(positions);
    }
    EXPECT_EQ(chunks.front().size(), first->shown);
    std::multiset<std::uint64_t> seen;
    for (const Indices& chunk : chunks)
        seen.insert(chunk.begin(), chunk.end());
    EXPECT_EQ(seen.size(), list.size());
    for (std::uint64_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(seen.count(i), 1u) << "item " << i;
    // The whole first answer, notice and page index included, fits the budget.
    EXPECT_LE(assemble(*first).size(), options.budget_chars);
    const bool roomy = options.budget_chars >= k_roomy_budget;
    // The first answer holds every item of chunk 1, and no item of a later chunk.
    EXPECT_FALSE(chunks.front().empty());
    if (roomy && (!first->notice || first->notice->find("Cut by budget") == std::string::npos)) {
        for (std::uint64_t i : chunks.front())
            EXPECT_NE(first->body.find(key_of(list[i])), std::string::npos) << key_of(list[i]);
    }
    for (std::size_t k = 1; k < chunks.size(); ++k) {
        for (std::uint64_t i : chunks[k])
            EXPECT_EQ(first->body.find(key_of(list[i])), std::string::npos) << key_of(list[i]);
    }
    for (std::size_t k = 1; k < chunks.size(); ++k) {
        FormatOptions asked = options;
        asked.chunk = k + 1;
        auto answer = format(asked, list);
        EXPECT_TRUE(answer);
        if (!answer)
            return false;
        std::vector<Record> expected;
        for (std::uint64_t i : chunks[k])
            expected.push_back(list[i]);
        // A chunk fits the budget, its page index and notice included, and says which chunk it
        // is; only an item larger than what they leave is cut, and says so.
        const std::string whole = render(options.kind, expected);
        const std::string number =
            "Chunk " + std::to_string(k + 1) + "/" + std::to_string(chunks.size()) + ": ";
        EXPECT_LE(assemble(*answer).size(), options.budget_chars) << "chunk " << k + 1;
        EXPECT_TRUE(answer->notice && answer->notice->starts_with(number)) << "chunk " << k + 1;
        if (answer->body != whole) {
            EXPECT_EQ(chunks[k].size(), 1u) << "chunk " << k + 1;
            if (roomy) {
                expect_cut_from(answer->body, whole);
                EXPECT_TRUE(answer->notice && answer->notice->ends_with(cut_item_notice(
                                                  answer->body.size(), whole.size())));
            }
        }
        EXPECT_EQ(answer->shown, chunks[k].size());
        EXPECT_EQ(answer->total, list.size());
        if (roomy) {
            EXPECT_TRUE(answer->page_index) << "chunk " << k + 1;
            if (answer->page_index) {
                EXPECT_EQ(answer->page_index->returned, k + 1);
                EXPECT_NE(assemble(*answer).find("[chunks] " + number), std::string::npos);
            }
        }
    }
    // A chunk past the last is refused, with the count.
    FormatOptions past = options;
    past.chunk = chunks.size() + 1;
    auto beyond = format(past, list);
    EXPECT_FALSE(beyond);
    if (beyond)
        return false;
    EXPECT_EQ(beyond.error().message(),
              chunk_past_last(chunks.size() + 1, chunks.size()).message());
    return true;
}

std::string render_issues(FormatKind kind, const std::vector<core::Issue>& list) {
    if (kind == FormatKind::compact)
        return *render_issue_table(list, TrimLevel::full);
    return *write_issues_pretty_json(list);
}

std::string render_diffs(FormatKind kind, const std::vector<core::FileDiff>& list) {
    if (kind == FormatKind::compact)
        return *encode_file_diff(list);
    return *write_diffs_pretty_json(list);
}

TEST(FormatIssuesBudgeted, EveryIssueReachableOnce) {
    std::mt19937_64 random(2024);
    int chunked = 0;
    for (int round = 0; round < 60; ++round) {
        std::vector<core::Issue> list;
        const std::size_t count = 1 + random() % 40;
        for (std::size_t i = 0; i < count; ++i)
            list.push_back(issue(i, random() % 2 ? "open" : "closed", random() % 400));
        const std::string full = *render_issue_table(list, TrimLevel::full);
        const std::uint64_t budget = 20 + random() % full.size();
        for (FormatKind kind : {FormatKind::compact, FormatKind::pretty_json}) {
            SCOPED_TRACE("round " + std::to_string(round) + " budget " + std::to_string(budget));
            FormatOptions options = budget_of(budget, kind);
            // Strategies that keep items away from the front of the list as well.
            options.tool_name = round % 3 == 0   ? "get_issues"
                                : round % 3 == 1 ? "get_merge_request_diffs"
                                                 : "get_issue_comments";
            chunked += check_reachable(list, options, &format_issues_budgeted, &render_issues);
        }
    }
    EXPECT_GT(chunked, 100);
}

// A patch of `lines` numbered lines, each "{tag}L0007" and a line feed, which no other line of
// any patch of another tag holds.
std::string numbered_patch(const std::string& tag, std::size_t lines) {
    std::string out;
    char number[24];
    for (std::size_t i = 0; i < lines; ++i) {
        std::snprintf(number, sizeof number, "L%04zu", i);
        out += tag + number + "\n";
    }
    return out;
}

// What the diff formatter pages: the files when they fit whole, else their long patches split.
std::vector<core::FileDiff> paged_items(const std::vector<core::FileDiff>& list,
                                        const FormatOptions& options) {
    if (fits_budget(options, render_diffs(options.kind, list)))
        return list;
    return split_long_patches(list, diff_part_bytes(options));
}

// Every file, and every part of a patch too long for one item, is reachable exactly once, and
// no answer is cut.
TEST(FormatDiffsBudgeted, EveryFileAndPartReachableOnce) {
    std::mt19937_64 random(99);
    int chunked = 0;
    int split = 0;
    for (int round = 0; round < 40; ++round) {
        std::vector<core::FileDiff> list;
        const std::size_t count = 1 + random() % 30;
        for (std::size_t i = 0; i < count; ++i) {
            char tag[24];
            std::snprintf(tag, sizeof tag, "f%02zu", i);
            list.push_back(file("dir" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".c",
                                static_cast<std::uint32_t>(i), 1,
                                numbered_patch(tag, random() % 70)));
        }
        const std::uint64_t budget = 400 + random() % 3000;
        SCOPED_TRACE("round " + std::to_string(round));
        const FormatOptions options = budget_of(budget);
        const std::vector<core::FileDiff> items = paged_items(list, options);
        split += items.size() > list.size();
        chunked += check_reachable(
            items, options,
            [&list](const FormatOptions& asked, const std::vector<core::FileDiff>&) {
                return format_diffs_budgeted(asked, list);
            },
            &render_diffs);
    }
    EXPECT_GT(chunked, 25);
    EXPECT_GT(split, 10);
}

// An agent that cuts by lines as well (OpenCode keeps 2,000): every chunk, first or later, holds
// no more lines than the limit, page index and notice included, though its bytes are far within
// theirs, and reading every chunk gives each issue exactly once.
TEST(FormatIssuesBudgeted, EveryChunkFitsALineLimit) {
    struct LineCase {
        std::uint64_t lines;
        FormatKind kind;
    };
    std::vector<core::Issue> list;
    for (std::size_t i = 0; i < 120; ++i)
        list.push_back(issue(i, i % 3 ? "open" : "closed", 30));
    for (const LineCase& c : {LineCase{80, FormatKind::compact}, LineCase{200, FormatKind::compact},
                              LineCase{150, FormatKind::pretty_json}}) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines");
        FormatOptions options = budget_of(1'000'000, c.kind);
        options.budget_tokens = 0;
        options.budget_lines = c.lines;
        auto first = format_issues_budgeted(options, list);
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->page_index);
        const std::uint64_t chunks = first->page_index->chunk_count;
        std::vector<std::string> answers = {assemble(*first)};
        for (std::uint64_t k = 2; k <= chunks; ++k) {
            FormatOptions asked = options;
            asked.chunk = k;
            auto answer = format_issues_budgeted(asked, list);
            ASSERT_TRUE(answer) << k;
            answers.push_back(assemble(*answer));
        }
        for (const std::string& text : answers) {
            EXPECT_LE(line_count(text), c.lines);
            // The room is used: each answer but the last holds most of the lines it may.
            if (&text != &answers.back()) {
                EXPECT_GT(line_count(text), c.lines / 2);
            }
        }
        for (const core::Issue& item : list) {
            std::uint64_t seen = 0;
            for (const std::string& text : answers)
                seen += text.find(key_of(item)) != std::string::npos;
            EXPECT_EQ(seen, 1u) << key_of(item);
        }
    }
}

TEST(TruncateLines, KeepsTheFirstLinesAndMarksTheCut) {
    struct LinesCase {
        std::string text;
        std::uint64_t lines;
        std::string kept;
    };
    const LinesCase cases[] = {
        {"a\nb\nc", 0, "a\nb\nc"},      {"a\nb\nc", 3, "a\nb\nc"}, {"a\nb\nc", 2, "a\nb..."},
        {"a\nb\nc\n", 3, "a\nb\nc..."}, {"\n\n", 1, "..."},        {"", 1, ""},
    };
    for (const LinesCase& c : cases) {
        EXPECT_EQ(truncate_lines(c.text, c.lines), c.kept) << c.text << " " << c.lines;
        EXPECT_LE(line_count(truncate_lines(c.text, c.lines)), c.lines == 0 ? 99 : c.lines);
    }
}

TEST(FormatIssuesBudgeted, FirstChunkHoldsTheKeptIssuesWhereverTheyAre) {
    // The third issue is too large to keep: the first answer skips it and chunk 2 starts with it.
    std::vector<core::Issue> list;
    for (std::size_t i = 0; i < 8; ++i)
        list.push_back(issue(i, "open", i == 2 ? 3000 : 20));
    auto first = format_issues_budgeted(budget_of(1500), list);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->trimmed);
    ASSERT_TRUE(first->page_index);
    const ChunkEntry& one = first->page_index->entries[0];
    EXPECT_EQ(std::count(one.positions.begin(), one.positions.end(), 2u), 0);
    EXPECT_EQ(first->body.find("K0002"), std::string::npos);
    auto second = format_issues_budgeted(budget_of(1500, FormatKind::compact, 2), list);
    ASSERT_TRUE(second);
    EXPECT_NE(second->body.find("K0002"), std::string::npos);
    EXPECT_EQ(first->page_index->entries[1].offset, 2u);
}

TEST(FormatIssuesBudgeted, ChunkOneIsTheFirstAnswer) {
    const std::vector<core::Issue> list = sample_issues();
    auto absent = format_issues_budgeted(budget_of(900), list);
    auto one = format_issues_budgeted(budget_of(900, FormatKind::compact, 1), list);
    auto zero = format_issues_budgeted(budget_of(900, FormatKind::compact, 0), list);
    ASSERT_TRUE(absent && one && zero);
    EXPECT_EQ(assemble(*absent), assemble(*one));
    EXPECT_EQ(assemble(*absent), assemble(*zero));
}

TEST(FormatIssuesBudgeted, PrettyAnswerHoldsTheKeptIssues) {
    const std::vector<core::Issue> list = sample_issues();
    const std::uint64_t budget = 2500;
    auto out = format_issues_budgeted(budget_of(budget, FormatKind::pretty_json), list);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->trimmed);
    ASSERT_TRUE(out->page_index);
    std::vector<core::Issue> kept;
    for (std::uint64_t i : out->page_index->entries[0].positions)
        kept.push_back(list[i]);
    EXPECT_EQ(out->body, truncate_chars(*write_issues_pretty_json(kept), budget));
    for (std::uint64_t i : out->page_index->entries[1].positions)
        EXPECT_EQ(out->body.find(list[i].key), std::string::npos) << list[i].key;
}

TEST(FormatIssuesBudgeted, AdaptiveFirstAnswerIsTheTrimmedTable) {
    const std::vector<core::Issue> list = sample_issues();
    auto compact = format_issues_budgeted(budget_of(900), list);
    auto adaptive = format_issues_budgeted(budget_of(900, FormatKind::adaptive), list);
    auto other = format_issues_budgeted(budget_of(900, static_cast<FormatKind>(7)), list);
    ASSERT_TRUE(compact && adaptive && other);
    ASSERT_TRUE(compact->trimmed);
    EXPECT_EQ(adaptive->body, compact->body);
    EXPECT_EQ(assemble(*other), assemble(*adaptive));
}

// The shape-detected kind encodes the pretty JSON by its shape: an issue list is an array of
// objects with stable keys, which becomes CSV.
TEST(FormatIssuesBudgeted, AdaptiveKindEncodesByShape) {
    const std::vector<core::Issue> list = sample_issues();
    auto adaptive = format_issues_budgeted(budget_of(0, FormatKind::adaptive), list);
    ASSERT_TRUE(adaptive);
    const std::string pretty = *write_issues_pretty_json(list);
    EXPECT_NE(adaptive->body, pretty);
    EXPECT_TRUE(adaptive->body.starts_with("assignees,author,created_at,description,key,labels,"))
        << adaptive->body;
    EXPECT_EQ(*encode_issues_adaptive(list), adaptive->body);
    // A later chunk of a trimmed list is encoded the same way: too short for CSV, it is
    // compacted.
    auto chunk = format_issues_budgeted(budget_of(900, FormatKind::adaptive, 2), list);
    ASSERT_TRUE(chunk);
    EXPECT_TRUE(chunk->body.starts_with("[{\"key\":")) << chunk->body;
    EXPECT_EQ(chunk->body.find('\n'), std::string::npos);
    // One diff is no list worth a table; its pretty JSON is compacted.
    const std::vector<core::FileDiff> one = {file("a.txt", 1, 0, "@@ -1 +1 @@")};
    EXPECT_EQ(*encode_diffs_adaptive(one),
              codec::json::write(*codec::json::parse(*write_diffs_pretty_json(one))));
}

// A patch is cut nowhere: whole when the files fit, else in parts of at most the part size that
// join to it, each the file's record with its place among the parts and the file's counts on
// the first.
TEST(FormatDiffsBudgeted, ALongPatchIsWholeWhenItFitsAndInPartsWhenNot) {
    const std::string patch = numbered_patch("a", 6000);
    const std::vector<core::FileDiff> list = {file("a.txt", 6000, 0, patch),
                                              file("b.txt", 1, 0, "line one two three")};
    FormatOptions unlimited = budget_of(0);
    unlimited.max_item_chars = 12;
    auto whole = format_diffs_budgeted(unlimited, list);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, *encode_file_diff(list));

    // Bytes alone: the part is then the item limit's 10,000 bytes.
    FormatOptions options = budget_of(40'000);
    options.budget_tokens = 0;
    ASSERT_EQ(diff_part_bytes(options), 10'000u);
    const std::vector<core::FileDiff> parts = split_long_patches(list, 10'000);
    ASSERT_EQ(parts.size(), 5u + 1u);
    std::string joined;
    for (std::size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(parts[k].file_path, "a.txt");
        EXPECT_EQ(parts[k].part, std::to_string(k + 1) + "/5");
        EXPECT_LE(parts[k].diff.size(), 10'000u);
        EXPECT_TRUE(parts[k].diff.ends_with("\n"));
        EXPECT_EQ(parts[k].additions, k == 0 ? std::optional<std::uint32_t>(6000) : std::nullopt);
        joined += parts[k].diff;
    }
    EXPECT_EQ(joined, patch);
    EXPECT_EQ(parts[5], list[1]);
    auto first = format_diffs_budgeted(options, list);
    ASSERT_TRUE(first && first->page_index);
    EXPECT_EQ(first->page_index->total, parts.size());
    std::string read;
    for (std::uint64_t chunk = 1; chunk <= first->page_index->chunk_count; ++chunk) {
        FormatOptions asked = options;
        asked.chunk = chunk;
        auto answer = format_diffs_budgeted(asked, list);
        ASSERT_TRUE(answer);
        EXPECT_LE(assemble(*answer).size(), 40'000u);
        EXPECT_EQ(assemble(*answer).find("Cut by budget"), std::string::npos);
        read += answer->body;
    }
    // Every part, its place named beside it, came in some answer.
    for (const core::FileDiff& part : parts)
        EXPECT_NE(read.find(key_of(part)), std::string::npos) << key_of(part);
    EXPECT_NE(read.find(",1/5\n"), std::string::npos);
    EXPECT_NE(read.find(",5/5"), std::string::npos);
}

// Pieces end after whole lines, before a hunk once they are half full, and inside a line only when
// it alone is longer than a piece, never inside a character; joined, they are the patch.
TEST(SplitLongPatches, PiecesEndWhereThePatchReadsOn) {
    struct Case {
        const char* name;
        std::string patch;
        std::size_t most;
        std::vector<std::string> pieces;
    };
    const std::string e = "\xC3\xA9";
    const Case cases[] = {
        {"short enough", "@@ -1 +1 @@\n+a\n", 40, {"@@ -1 +1 @@\n+a\n"}},
        {"at lines", "+aaa\n+bbb\n+ccc\n", 10, {"+aaa\n+bbb\n", "+ccc\n"}},
        {"before a hunk once half full",
         "@@ -1 +1 @@\n+a\n@@ -9 +9 @@\n+b\n+c\n",
         24,
         {"@@ -1 +1 @@\n+a\n", "@@ -9 +9 @@\n+b\n+c\n"}},
        {"a line longer than a piece",
         "+" + std::string(9, 'x') + "\n+y\n",
         4,
         {"+xxx", "xxxx", "xx\n", "+y\n"}},
        {"between characters", "+" + e + e + e, 4, {"+" + e, e + e}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts = split_long_patches({file("p.c", 5, 2, c.patch)}, c.most);
        std::vector<std::string> pieces;
        for (const core::FileDiff& part : parts) {
            pieces.push_back(part.diff);
            EXPECT_EQ(part.file_path, "p.c");
            if (c.pieces.size() > 1) {
                EXPECT_EQ(part.part,
                          std::to_string(pieces.size()) + "/" + std::to_string(c.pieces.size()));
            } else {
                EXPECT_EQ(part.part, std::nullopt);
            }
        }
        EXPECT_EQ(pieces, c.pieces);
    }
}

// Files each larger than the whole budget come in parts small enough for any chunk: no answer is
// cut, the page index names every chunk (summing up those it has no room for), and each part is
// in exactly one answer.
TEST(FormatDiffsBudgeted, FilesLargerThanTheBudgetComeInParts) {
    std::vector<core::FileDiff> list;
    for (std::size_t i = 0; i < 12; ++i) {
        char tag[24];
        std::snprintf(tag, sizeof tag, "f%02zu", i);
        list.push_back(file("src/f" + std::to_string(i) + ".c", 1, 1, numbered_patch(tag, 120)));
    }
    const FormatOptions options = budget_of(1000);
    const std::vector<core::FileDiff> items = paged_items(list, options);
    ASSERT_GT(items.size(), 12u * 3);
    auto first = format_diffs_budgeted(options, list);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->page_index);
    EXPECT_EQ(first->page_index->total, items.size());
    const std::uint64_t chunks = first->page_index->chunk_count;
    const std::string index_text = write_page_index(*first->page_index);
    EXPECT_EQ(index_text.rfind("[chunks] Chunk 1/" + std::to_string(chunks) + ": ", 0), 0u)
        << index_text;
    EXPECT_NE(index_text.find(": not listed here; fetch each with `chunk: N`\n[/chunks]"),
              std::string::npos)
        << index_text;
    EXPECT_TRUE(check_reachable(
        items, options,
        [&list](const FormatOptions& asked, const std::vector<core::FileDiff>&) {
            return format_diffs_budgeted(asked, list);
        },
        &render_diffs));
    for (std::uint64_t chunk = 1; chunk <= chunks; ++chunk) {
        FormatOptions asked = options;
        asked.chunk = chunk;
        auto answer = format_diffs_budgeted(asked, list);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->notice.value_or("").rfind(
                      "Chunk " + std::to_string(chunk) + "/" + std::to_string(chunks) + ": ", 0),
                  0u)
            << answer->notice.value_or("");
        EXPECT_EQ(assemble(*answer).find("Cut by budget"), std::string::npos) << chunk;
    }
}

// One issue larger than the budget: the answer is that issue, cut, in every output kind.
TEST(FormatIssuesBudgeted, OneIssueLargerThanTheBudgetIsCutNotDropped) {
    // A title this long stays at every detail level.
    std::vector<core::Issue> list = {issue(0, "open", 5000)};
    list[0].title = std::string(3000, 't');
    for (FormatKind kind : {FormatKind::compact, FormatKind::pretty_json}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto out = format_issues_budgeted(budget_of(1000, kind), list);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->shown, 1u);
        EXPECT_TRUE(out->trimmed);
        EXPECT_NE(out->body.find("K0000"), std::string::npos);
        EXPECT_LE(assemble(*out).size(), 1000u);
        EXPECT_GT(out->body.size(), 400u);
        ASSERT_TRUE(out->notice);
        EXPECT_EQ(out->notice->rfind("Showing 1/1 issues. 0 items trimmed by budget. Cut by "
                                     "budget: showing ",
                                     0),
                  0u)
            << *out->notice;
    }
}

// An issue shown with less than its full detail: the notice says which fields were left out, and
// how long the description is that the answer does not show.
TEST(FormatIssuesBudgeted, NoticeSaysWhatDetailWasCut) {
    core::Issue described = issue(0, "open", 300'000);
    core::Issue staffed = issue(1, "open");
    for (int i = 0; i < 3000; ++i) {
        core::User user;
        user.id = std::to_string(i);
        user.username = "user" + std::to_string(i);
        staffed.assignees.push_back(user);
    }
    struct Case {
        std::string name;
        core::Issue issue;
        std::string detail;
    };
    const Case cases[] = {
        {"a huge description", described,
         "Detail cut by budget: the issues are shown with key, title and state only (description, "
         "source, priority, labels, author, assignees, url, created_at and updated_at left out); "
         "the longest description left out is 300000 bytes long."},
        {"many assignees", staffed,
         "Detail cut by budget: the issues are shown without assignees, created_at, updated_at, "
         "attachments_count, parent and subtasks, and with their authors by username."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = format_issues_budgeted(budget_of(100'000), {c.issue});
        ASSERT_TRUE(out);
        EXPECT_EQ(out->shown, 1u);
        EXPECT_NE(out->body.find(c.issue.key), std::string::npos);
        EXPECT_EQ(out->notice, "Showing 1/1 issues. 0 items trimmed by budget. " + c.detail);
        EXPECT_LE(assemble(*out).size(), 100'000u);
    }
}

// At the default budget a later chunk of items each larger than the budget is cut so that its
// notice fits beside it.
TEST(FormatIssuesBudgeted, LaterChunkWithItsNoticeFitsTheDefaultBudget) {
    std::vector<core::Issue> list;
    for (std::size_t i = 0; i < 4; ++i) {
        list.push_back(issue(i, "open", 150'000));
        list.back().title = std::string(120'000, 't');
    }
    for (std::uint64_t chunk : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(chunk);
        auto out = format_issues_budgeted(budget_of(100'000, FormatKind::compact, chunk), list);
        ASSERT_TRUE(out);
        EXPECT_LE(assemble(*out).size(), 100'000u);
        ASSERT_TRUE(out->notice);
        EXPECT_NE(out->notice->find("Cut by budget: showing "), std::string::npos);
    }
}

// Many small issues first, many large ones after: the large ones do not come as a chunk of as
// many items as the first answer held, whatever they weigh.
TEST(FormatIssuesBudgeted, LaterChunksArePlannedByWeight) {
    std::vector<core::Issue> list;
    for (std::size_t i = 0; i < 40; ++i)
        list.push_back(issue(i, "open", i < 20 ? 10 : 600));
    const std::uint64_t budget = 2500;
    auto first = format_issues_budgeted(budget_of(budget), list);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->page_index);
    ASSERT_GT(first->shown, 3u);
    for (std::uint64_t c = 2; c <= first->page_index->chunk_count; ++c) {
        SCOPED_TRACE(c);
        auto chunk = format_issues_budgeted(budget_of(budget, FormatKind::compact, c), list);
        ASSERT_TRUE(chunk);
        EXPECT_LE(assemble(*chunk).size(), budget);
        EXPECT_EQ(chunk->notice, "Chunk " + std::to_string(c) + "/" +
                                     std::to_string(first->page_index->chunk_count) + ": " +
                                     std::to_string(chunk->shown) +
                                     " of 40 issues. Use `chunk: N` parameter to fetch a "
                                     "specific chunk.");
        EXPECT_EQ(chunk->shown, first->page_index->entries[c - 1].limit);
    }
}

// The golden answers: a trimmed first answer of each list kind in each output kind, and a
// second chunk.
struct GoldenCase {
    std::string name;
    std::string text;
};

std::vector<core::MergeRequest> sample_merge_requests() {
    std::vector<core::MergeRequest> list;
    for (std::size_t i = 0; i < 10; ++i) {
        core::MergeRequest mr;
        mr.key = "!" + std::to_string(40 + i);
        mr.title = "Merge request " + std::to_string(i);
        mr.description = std::string(20 + 30 * (i % 4), static_cast<char>('m' + i % 5));
        mr.state = i % 4 == 0 ? "merged" : "opened";
        mr.source = "gitlab";
        mr.source_branch = "topic-" + std::to_string(i);
        mr.target_branch = "main";
        mr.draft = i == 3;
        list.push_back(mr);
    }
    return list;
}

std::vector<core::FileDiff> sample_diffs() {
    std::vector<core::FileDiff> list = {
        file("README.md", 2, 0, "@@ -1 +1,2 @@\n-old\n+new\n+more"),
        file("src/main.cpp", 10, 3, std::string(300, 'a')),
        file("src/lib.cpp", 5, 1, std::string(120, 'b')),
        file("src/net/http.cpp", 40, 12, std::string(500, 'c')),
        file("docs/guide.md", 3, 3, std::string(80, 'd')),
        file("tests/a/b/c_test.cpp", 7, std::nullopt, std::string(200, 'e')),
    };
    list[2].renamed_file = true;
    list[2].old_path = "src/old_lib.cpp";
    return list;
}

std::string answer_text(const core::Result<BudgetedOutput>& out) {
    if (!out)
        return "error: " + out.error().to_string();
    return assemble(*out);
}

TEST(BudgetedGolden, AnswersMatchTheirFiles) {
    std::vector<GoldenCase> cases;
    const std::vector<std::pair<std::string, FormatKind>> kinds = {
        {"compact", FormatKind::compact},
        {"pretty", FormatKind::pretty_json},
        {"adaptive", FormatKind::adaptive}};
    for (const auto& [suffix, kind] : kinds) {
        cases.push_back({"issues_" + suffix, answer_text(format_issues_budgeted(
                                                 budget_of(2400, kind), sample_issues()))});
        cases.push_back({"merge_requests_" + suffix,
                         answer_text(format_merge_requests_budgeted(budget_of(2000, kind),
                                                                    sample_merge_requests()))});
        cases.push_back({"diffs_" + suffix, answer_text(format_diffs_budgeted(budget_of(2000, kind),
                                                                              sample_diffs()))});
    }
    cases.push_back({"issues_chunk2",
                     answer_text(format_issues_budgeted(budget_of(2400, FormatKind::compact, 2),
                                                        sample_issues()))});
    cases.push_back({"merge_requests_chunk2",
                     answer_text(format_merge_requests_budgeted(
                         budget_of(2000, FormatKind::compact, 2), sample_merge_requests()))});
    cases.push_back(
        {"diffs_chunk2", answer_text(format_diffs_budgeted(budget_of(2000, FormatKind::compact, 2),
                                                           sample_diffs()))});

    const bool update = std::getenv("TAVREL_UPDATE_GOLDEN") != nullptr;
    for (const GoldenCase& c : cases) {
        const std::filesystem::path path = k_golden / (c.name + ".txt");
        if (update) {
            std::filesystem::create_directories(k_golden);
            std::ofstream(path, std::ios::binary) << c.text;
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(c.text, testing::read_file(path)) << c.name;
    }
}

} // namespace
} // namespace page_index_test
} // namespace tavrel::answer
