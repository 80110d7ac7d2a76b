// Cutting a list to a token budget in proportion: the TOON rendering of the whole list measured
// once, the leading items kept in the share of budget to tokens. The `format` command's pipe mode
// cuts with it; the tools' answers fit theirs item by item (page_index.hpp), whose counts differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "answer/renderers.hpp"
#include "core/comment.hpp"
#include "core/merge_request.hpp"
#include "core/result.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {

// How many of `count` leading items to keep when all of them render to `tokens` (heuristic)
// against `budget`: all when the tokens are within the budget, else count × budget / tokens in
// double precision with the fraction dropped, at least 1 of a non-empty list, at most `count`.
[[nodiscard]] std::size_t proportional_keep_count(std::size_t count, std::uint64_t tokens,
                                                  std::uint64_t budget);

// Copies of the leading items of `items` that the proportional rule keeps; `render` gives the
// list's TOON text (its error is the result). The kept items are not measured again.
template <class T, class Render>
core::Result<std::vector<T>> truncate_list_to_budget(const std::vector<T>& items,
                                                     std::uint64_t budget, Render&& render) {
    core::Result<std::string> text = render(items);
    if (!text)
        return core::fail(std::move(text).error());
    const std::uint64_t tokens = tokens::count_tokens(tokens::TokenizerKind::heuristic, *text);
    const std::size_t keep = proportional_keep_count(items.size(), tokens, budget);
    return std::vector<T>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(keep));
}

// The rule for discussions, measured on `render_discussions`.
[[nodiscard]] core::Result<std::vector<core::Discussion>>
truncate_discussions_to_budget(const std::vector<core::Discussion>& discussions,
                               std::uint64_t budget);
// Merge requests measured on their table at `level`, diffs on `encode_file_diff`, comments on
// `render_comments`.
[[nodiscard]] core::Result<std::vector<core::MergeRequest>>
truncate_merge_requests_to_budget(const std::vector<core::MergeRequest>& merge_requests,
                                  std::uint64_t budget, TrimLevel level);
[[nodiscard]] core::Result<std::vector<core::FileDiff>>
truncate_diffs_to_budget(const std::vector<core::FileDiff>& diffs, std::uint64_t budget);
[[nodiscard]] core::Result<std::vector<core::Comment>>
truncate_comments_to_budget(const std::vector<core::Comment>& comments, std::uint64_t budget);

} // namespace tavrel::answer
