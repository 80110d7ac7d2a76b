// Fitting issue, merge-request and diff lists into a token budget: measure, select, render the
// kept records again.
#pragma once

#include <cstdint>
#include <vector>

#include "answer/trim_strategy.hpp"
#include "answer/trim_tree.hpp"
#include "core/issue.hpp"
#include "core/merge_request.hpp"
#include "core/result.hpp"

namespace tavrel::answer {

// Renders the issues with `render_issue_table`; when that is over `budget_tokens`, keeps the
// issues the strategy and the selection choose and renders them at the full, then the standard,
// then the minimal level, finally cutting the minimal text. Fails only with a renderer's error.
core::Result<TrimResult> trim_items_to_budget(const std::vector<core::Issue>& issues,
                                              TrimStrategy strategy, const TrimBudget& budget);

// The same for merge requests with `render_merge_request_table`.
core::Result<TrimResult>
trim_merge_requests_to_budget(const std::vector<core::MergeRequest>& merge_requests,
                              TrimStrategy strategy, const TrimBudget& budget);

// The diff list's TOON text (`encode_file_diff`) fitted to the budget: each file one item with
// its diff text as a "diff" part; the kept files are rendered whole and the text cut when it is
// still too long. Fails only with the encoder's error.
core::Result<TrimResult> trim_diffs_to_budget(const std::vector<core::FileDiff>& diffs,
                                              TrimStrategy strategy, const TrimBudget& budget);

// The trim trees the trimmers build, all values 1.0: one `Item` per record with the weight of its
// TOON form; a description of more than 100 bytes, or a non-empty diff text, becomes a `Field`
// child ("description", "diff") carrying its own tokens, taken off the item's.
[[nodiscard]] TrimNode issue_trim_tree(const std::vector<core::Issue>& issues);
[[nodiscard]] TrimNode
merge_request_trim_tree(const std::vector<core::MergeRequest>& merge_requests);
[[nodiscard]] TrimNode diff_trim_tree(const std::vector<core::FileDiff>& diffs);

// Positions of the items a trim result kept, ascending: every position below `count` that is
// not in `removed_indices`.
[[nodiscard]] std::vector<std::uint64_t> kept_positions(const TrimResult& result,
                                                        std::uint64_t count);

} // namespace tavrel::answer
