// The answer of a budgeted list formatter: trim and chunk notices, the chunk page index, and the
// budgeted issue, merge-request and diff formatters that produce it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answer/format_options.hpp"
#include "answer/trim_tree.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/merge_request.hpp"
#include "core/result.hpp"

namespace tavrel::answer {

// A list with nothing kept is cut into chunks of this many items.
inline constexpr std::uint64_t k_default_chunk_size = 20;

struct ChunkEntry {
    // A short summary of the chunk's items.
    std::string label;
    // Counted from 1; the `chunk` option that asks for this chunk.
    std::uint64_t number = 0;
    // Number of items in the chunk.
    std::uint64_t limit = 0;
    // Position of the chunk's first item in the whole list, from 0.
    std::uint64_t offset = 0;
    // The positions of the chunk's items, ascending. Empty means the run offset .. offset +
    // limit - 1; the first chunk holds the most valuable items, which need not be one run.
    std::vector<std::uint64_t> positions;
};

struct PageIndex {
    std::vector<ChunkEntry> entries;
    // The items in the plural: "issues", "merge_requests", "diffs", "comments", "discussions".
    std::string label;
    std::uint64_t total = 0;
    // Items in the first answer (may be 0).
    std::uint64_t shown = 0;
    std::uint64_t chunk_count = 0;
    // The chunk the answer holds, which the index marks and its header names.
    std::uint64_t returned = 1;
    // The longest text `write_page_index` may write: the entries that do not fit are summed up
    // in one line, and an index whose first entry alone does not fit is left out (the notice
    // still says how to ask for a chunk).
    std::uint64_t max_text = UINT64_MAX;
    // The most lines it may take in the same way; 0: any number.
    std::uint64_t max_lines = 0;
};

struct BudgetedOutput {
    // Items in the whole list: set when the selection dropped items and on a later chunk.
    std::optional<std::uint64_t> total;
    std::string body;
    std::optional<std::string> notice;
    // Only together with the chunk notice.
    std::optional<PageIndex> page_index;
    // Items in this answer.
    std::uint64_t shown = 0;
    // Byte length of the compact JSON of the whole list.
    std::uint64_t full_size = 0;
    std::uint64_t body_len = 0;
    std::uint64_t final_size = 0;
    bool trimmed = false;
    // How many chunks the whole answer takes: 1 for an answer that holds all of it.
    std::uint64_t chunks = 1;
};

// How a list of `count` items is cut into chunks: the first chunk is `kept` (ascending
// positions, the items the first answer holds), the others take the remaining positions in list
// order, `kept.size()` at a time (20 when nothing was kept). Every position below `count` is in
// exactly one chunk; the first chunk is there even when empty.
[[nodiscard]] std::vector<std::vector<std::uint64_t>>
plan_chunks(std::uint64_t count, const std::vector<std::uint64_t>& kept);

// The items a chunk after the first holds in a plan by count alone (plan_chunks): as many as the
// first answer, or 20 when that held nothing or one item cut to the budget.
[[nodiscard]] std::uint64_t later_chunk_items(std::uint64_t kept, bool cut);

// The sentence a notice ends with when the answer's one item was larger than the budget and its
// text was cut: `shown` of its `full` characters are there.
[[nodiscard]] std::string cut_item_notice(std::uint64_t shown, std::uint64_t full);

// The whole answer for chunk `index.returned` (2 or more) of a list: `text` is the chunk's
// rendering, with the page index and the chunk notice, "Chunk N/M: ..."; a text longer than what
// they leave of the budget is cut, with the cut notice.
[[nodiscard]] BudgetedOutput later_chunk_output(const FormatOptions& options, std::string text,
                                                PageIndex index, std::uint64_t full_size);

// The refusal of a chunk past the last of an answer of `chunks` chunks: it names the count.
[[nodiscard]] core::CoreError chunk_past_last(std::uint64_t asked, std::uint64_t chunks);

// The refusal when `options.chunk` asks for a chunk past the `chunks` of the answer; none
// otherwise.
[[nodiscard]] std::optional<core::CoreError> refuse_past_last(const FormatOptions& options,
                                                              std::uint64_t chunks);

// The chunk entry for `positions` (one chunk of `plan_chunks`), numbered `number`.
[[nodiscard]] ChunkEntry
chunk_entry(std::uint64_t number, const std::vector<std::uint64_t>& positions, std::string label);

// 1-based runs of positions, "1-3,5-5,8-10"; "1-20" for a chunk that is one run.
[[nodiscard]] std::string position_ranges(const std::vector<std::uint64_t>& positions);

// The answer for a budget selection's outcome: body, notice and page index; an outcome whose
// `cut_from` is set adds the cut notice. `full_text` is the
// pretty JSON of the answer's items, given only for kind 1, and then becomes the body (cut to
// `budget_chars` characters).
[[nodiscard]] BudgetedOutput write_chunk_summary(const FormatOptions& options, TrimResult outcome,
                                                 std::uint64_t full_size, std::uint64_t total,
                                                 std::string_view label,
                                                 std::optional<PageIndex> page_index,
                                                 std::optional<std::string> full_text);

// The page-index block, lines joined by "\n", no final line break; at most `index.max_text`
// bytes, or empty when even its first entry does not fit.
[[nodiscard]] std::string write_page_index(const PageIndex& index);

// The answer's text: the page-index block, the body and the notice, each when present and not
// empty, joined by blank lines.
[[nodiscard]] std::string assemble_answer(const BudgetedOutput& budgeted);
[[nodiscard]] std::uint64_t assembled_size(const BudgetedOutput& budgeted);

// Whether `text` fits the budget of `options`: `budget_chars` 0 is no limit at all; otherwise at
// most `budget_chars` bytes, at most `budget_tokens` tokens by agent_tokens and at most
// `budget_lines` lines.
[[nodiscard]] bool fits_budget(const FormatOptions& options, std::string_view text);

// What is left of a token limit (0: none) once `used` bytes are spoken for: a byte never counts
// more than one token. Never 0 for a limit, so that what is left stays a limit.
[[nodiscard]] std::uint64_t tokens_left(std::uint64_t limit, std::uint64_t used);
// The same for a line limit once `used` lines are spoken for.
[[nodiscard]] std::uint64_t lines_left(std::uint64_t limit, std::uint64_t used);

// Makes the assembled answer fit `budget` bytes (0: no limit), `tokens` tokens by agent_tokens
// (0: no token limit) and `lines` lines (0: no line limit) when the pieces were sized for them and
// still are not: the page index is left out first, then the body is cut, and last the notice.
void enforce_budget(BudgetedOutput& budgeted, std::uint64_t budget, std::uint64_t tokens,
                    std::uint64_t lines = 0);

// The answer for one text that is no list: whole when it fits the budget of `options`, else cut
// with the cut notice, both within the budget.
[[nodiscard]] BudgetedOutput fit_text(const FormatOptions& options, std::string text);

// Pretty JSON arrays (two spaces per level, "[]" when empty).
[[nodiscard]] core::Result<std::string>
write_issues_pretty_json(const std::vector<core::Issue>& issues);
[[nodiscard]] core::Result<std::string>
write_merge_requests_pretty_json(const std::vector<core::MergeRequest>& merge_requests);
[[nodiscard]] core::Result<std::string>
write_diffs_pretty_json(const std::vector<core::FileDiff>& diffs);

// The shape-detected encodings of the pretty JSON (`detect_shape`, then `encode_with_format` with
// the built-in `MckpConfig`): the encoding when it is shorter, else the pretty JSON itself.
[[nodiscard]] core::Result<std::string>
encode_issues_adaptive(const std::vector<core::Issue>& issues);
[[nodiscard]] core::Result<std::string>
encode_merge_requests_adaptive(const std::vector<core::MergeRequest>& merge_requests);
[[nodiscard]] core::Result<std::string>
encode_diffs_adaptive(const std::vector<core::FileDiff>& diffs);

// "[" comment "," comment ... "]" in compact JSON.
void write_json_array(const std::vector<core::Comment>& comments, std::string& out);

// "issues #1-20 (3 closed, 17 open)" / "MRs #1-20 (12 merged, 8 opened)" for the records at
// `positions`: their 1-based runs and their count per exact state text, in byte order. An empty
// chunk is "none".
[[nodiscard]] std::string issue_chunk_label(const std::vector<core::Issue>& issues,
                                            const std::vector<std::uint64_t>& positions);
[[nodiscard]] std::string
merge_request_chunk_label(const std::vector<core::MergeRequest>& merge_requests,
                          const std::vector<std::uint64_t>& positions);

// The directory key a diff chunk label groups a file under ("." for a file at the top).
[[nodiscard]] std::string diff_directory_key(std::string_view file_path);
// "./*, src/* (2 files) — +17/-4" for the files at `positions`; "none" for an empty chunk.
[[nodiscard]] std::string diff_chunk_label(const std::vector<core::FileDiff>& diffs,
                                           const std::vector<std::uint64_t>& positions);

// A list fitted to `options.budget_chars`: whole when it fits, else the first answer holds the
// items the selection kept, with a notice and a page index that names every chunk, and
// `options.chunk` = N (2 or more) returns chunk N of that index on its own.
core::Result<BudgetedOutput> format_issues_budgeted(const FormatOptions& options,
                                                    std::vector<core::Issue> issues);
core::Result<BudgetedOutput>
format_merge_requests_budgeted(const FormatOptions& options,
                               std::vector<core::MergeRequest> merge_requests);
// The longest part of a split patch: `options.max_item_chars` bytes, and no more than a quarter
// of the budget's bytes or tokens (but 256 at least).
[[nodiscard]] std::uint64_t diff_part_bytes(const FormatOptions& options);
// When the files do not fit whole, each patch longer than diff_part_bytes is split into parts
// (split_long_patches), each an item of its own.
core::Result<BudgetedOutput> format_diffs_budgeted(const FormatOptions& options,
                                                   std::vector<core::FileDiff> diffs);

} // namespace tavrel::answer
