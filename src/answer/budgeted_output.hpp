// The answer of a budgeted formatter: its page index, body and notice, their assembly, and the
// budget checks and notices that every fitted answer shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "answer/format_options.hpp"
#include "answer/page_index.hpp"
#include "answer/trim_tree.hpp"

namespace tavrel::answer {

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

// The sentence a notice ends with when the answer's one item was larger than the budget and its
// text was cut: `shown` of its `full` characters are there.
[[nodiscard]] std::string cut_item_notice(std::uint64_t shown, std::uint64_t full);

// The whole answer for chunk `index.returned` (2 or more) of a list: `text` is the chunk's
// rendering, with the page index and the chunk notice, "Chunk N/M: ..."; a text longer than what
// they leave of the budget is cut, with the cut notice.
[[nodiscard]] BudgetedOutput later_chunk_output(const FormatOptions& options, std::string text,
                                                PageIndex index, std::uint64_t full_size);

// The answer for a budget selection's outcome: body, notice and page index; an outcome whose
// `cut_from` is set adds the cut notice. `full_text` is the
// pretty JSON of the answer's items, given only for kind 1, and then becomes the body (cut to
// `budget_chars` characters).
[[nodiscard]] BudgetedOutput write_chunk_summary(const FormatOptions& options, TrimResult outcome,
                                                 std::uint64_t full_size, std::uint64_t total,
                                                 std::string_view label,
                                                 std::optional<PageIndex> page_index,
                                                 std::optional<std::string> full_text);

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

} // namespace tavrel::answer
