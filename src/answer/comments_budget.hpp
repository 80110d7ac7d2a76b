// Comment and discussion lists fitted to the answer's budget, with the chunks of what was left
// out.
#pragma once

#include <vector>

#include "answer/budgeted_output.hpp"
#include "answer/format_options.hpp"
#include "answer/trim_tree.hpp"
#include "core/comment.hpp"
#include "core/result.hpp"

namespace tavrel::answer {

// The whole list's TOON text when it fits `options.budget_chars` bytes (or the budget is 0);
// else the comments the tool's trim strategy keeps, with the notice and page index of the
// chunks; with `options.chunk` = N (2 or more) chunk N of that index on its own.
[[nodiscard]] core::Result<BudgetedOutput>
render_budgeted_thread_list(const FormatOptions& options,
                            const std::vector<core::Comment>& comments);

// The same for review discussions; a discussion is kept or dropped with all of its comments.
[[nodiscard]] core::Result<BudgetedOutput>
render_budgeted_thread_list(const FormatOptions& options,
                            const std::vector<core::Discussion>& discussions);

// The trim trees the selection runs on, every value 1.0. Comments: one item per comment weighing
// its TOON form; a body of more than 200 bytes is a "body" part of its own, its tokens taken off
// the item's. Discussions: one item per discussion weighing "id:{} resolved:{}", with one item per
// comment (its position inside the discussion) weighing its TOON form.
[[nodiscard]] TrimNode comment_trim_tree(const std::vector<core::Comment>& comments);
[[nodiscard]] TrimNode discussion_trim_tree(const std::vector<core::Discussion>& discussions);

} // namespace tavrel::answer
