// The page index of a list cut into chunks: its entries, the plan of the chunks and the refusal
// of a chunk past the last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "answer/format_options.hpp"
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

// How a list of `count` items is cut into chunks: the first chunk is `kept` (ascending
// positions, the items the first answer holds), the others take the remaining positions in list
// order, `kept.size()` at a time (20 when nothing was kept). Every position below `count` is in
// exactly one chunk; the first chunk is there even when empty.
[[nodiscard]] std::vector<std::vector<std::uint64_t>>
plan_chunks(std::uint64_t count, const std::vector<std::uint64_t>& kept);

// The items a chunk after the first holds in a plan by count alone (plan_chunks): as many as the
// first answer, or 20 when that held nothing or one item cut to the budget.
[[nodiscard]] std::uint64_t later_chunk_items(std::uint64_t kept, bool cut);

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

// The page-index block, lines joined by "\n", no final line break; at most `index.max_text`
// bytes, or empty when even its first entry does not fit.
[[nodiscard]] std::string write_page_index(const PageIndex& index);

// How many chunks an answer that opens with its page index comes in, read back from the index's
// header; none for an answer that opens with none.
[[nodiscard]] std::optional<std::uint64_t> chunk_count_of(std::string_view answer);

} // namespace tavrel::answer
