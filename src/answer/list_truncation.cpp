// The proportional cut of merge requests, diffs, comments and discussions.
#include "answer/list_truncation.hpp"

#include <algorithm>

#include "answer/diff_render.hpp"

namespace tavrel::answer {

// Sizes the head of a list from one measurement and applies that rule to discussions, merge
// requests, diffs and comments. Each wrapper passes its own renderer to truncate_list_to_budget,
// which renders the whole list, counts its tokens and asks proportional_keep_count how many
// leading items to copy. A failed rendering comes back as the error.
std::size_t proportional_keep_count(std::size_t count, std::uint64_t tokens, std::uint64_t budget) {
    if (tokens <= budget)
        return count;
    // Tokens exceed the budget here, so the divisor is at least 1. Ten items at 300 tokens against
    // 100 give 3.33, so 3 stay.
    const double share = static_cast<double>(budget) / static_cast<double>(tokens);
    const double kept = static_cast<double>(count) * share;
    auto keep = static_cast<std::size_t>(kept);
    // A zero budget or a tiny share still leaves one item, which may itself exceed the budget.
    if (keep == 0 && count > 0)
        keep = 1;
    return std::min(keep, count);
}

core::Result<std::vector<core::Discussion>>
truncate_discussions_to_budget(const std::vector<core::Discussion>& discussions,
                               std::uint64_t budget) {
    return truncate_list_to_budget(discussions, budget, &render_discussions);
}

core::Result<std::vector<core::MergeRequest>>
truncate_merge_requests_to_budget(const std::vector<core::MergeRequest>& merge_requests,
                                  std::uint64_t budget, TrimLevel level) {
    // The template calls its renderer with the list alone, so the lambda carries the level.
    return truncate_list_to_budget(merge_requests, budget,
                                   [level](const std::vector<core::MergeRequest>& list) {
                                       return render_merge_request_table(list, level);
                                   });
}

core::Result<std::vector<core::FileDiff>>
truncate_diffs_to_budget(const std::vector<core::FileDiff>& diffs, std::uint64_t budget) {
    return truncate_list_to_budget(diffs, budget, &encode_file_diff);
}

core::Result<std::vector<core::Comment>>
truncate_comments_to_budget(const std::vector<core::Comment>& comments, std::uint64_t budget) {
    return truncate_list_to_budget(comments, budget, &render_comments);
}

} // namespace tavrel::answer
