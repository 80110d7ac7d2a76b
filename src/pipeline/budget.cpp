// The list trimmers: one trim tree per list, a valuation, the selection, and a fresh rendering
// of what was kept.
#include "pipeline/budget.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "pipeline/diff_render.hpp"
#include "pipeline/renderers.hpp"
#include "pipeline/tokens.hpp"
#include "pipeline/toon.hpp"
#include "pipeline/truncate.hpp"

namespace tavrel::pipeline {

namespace {

// Descriptions up to this many bytes stay part of their item's weight.
constexpr std::size_t k_description_node_min = 101;

// A part and its whole are estimated separately, so the part can come out larger. Stopping at 0
// keeps the unsigned result from wrapping to a huge weight: 40 less 55 gives 0.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// A record's weight is the TOON form of its value alone. Building the value and encoding it cannot
// fail for these records, so the compact-JSON and fixed 50-token fall-backs never come into play.
std::uint64_t issue_measure(const core::Issue& issue) {
    return heuristic_tokens(encode_toon(issue_value(issue)));
}

std::uint64_t merge_request_measure(const core::MergeRequest& merge_request) {
    return heuristic_tokens(encode_toon(merge_request_json_value(merge_request)));
}

// One item per record; a long description becomes a part of its own, so that the selection can
// weigh it apart from the rest of the record.
template <class Record, class Measure>
TrimNode build_described_tree(const std::vector<Record>& records, Measure measure) {
    // Each item stores the record's position, which copy_selected() later uses to index the same
    // list.
    TrimNode root = TrimNode::root();
    root.children.reserve(records.size());
    // Items and their parts share one sequence from 1, an item coming just before its description.
    // If the first record has a long description, it takes 1 and 2, and the second record gets 3.
    std::uint64_t next_id = 1;
    for (std::size_t i = 0; i < records.size(); ++i) {
        TrimNode item = TrimNode::item(next_id++, i, measure(records[i]));
        const auto& description = records[i].description;
        // The length is in bytes, not tokens: 100 bytes stay in the item, 101 become a part.
        if (description && description->size() >= k_description_node_min) {
            std::uint64_t tokens = heuristic_tokens(*description);
            // Taken off the item so that the description is not counted twice: a record of 200
            // tokens with a description of 150 becomes 50 and 150.
            item.tokens = saturating_sub(item.tokens, tokens);
            item.children.push_back(TrimNode::field(next_id++, "description", tokens));
        }
        root.children.push_back(std::move(item));
    }
    return root;
}

// `root` must have been built from this same list in the same order, since its positions are used
// as indices without a range check.
template <class Record>
std::vector<Record> copy_selected(const TrimNode& root, const std::vector<Record>& records) {
    std::vector<std::uint64_t> kept;
    collect_selected_indices(root, kept);
    std::vector<Record> copies;
    copies.reserve(kept.size());
    for (std::uint64_t index : kept)
        copies.push_back(records[index]);
    return copies;
}

// Shared by issues and merge requests. `render` takes records and a detail level, `tree` builds
// the trim tree; the tree is built only when the full rendering is over budget. An error from any
// rendering is passed on at once.
template <class Record, class Render, class Tree>
core::Result<TrimResult> trim_described(const std::vector<Record>& records, TrimStrategy strategy,
                                        const TrimBudget& budget, Render render, Tree tree) {
    auto full = render(records, TrimLevel::full);
    if (!full)
        return core::fail(std::move(full).error());
    const std::uint64_t full_tokens = heuristic_tokens(*full);
    if (full_tokens <= budget.budget_tokens) {
        TrimResult result;
        result.output = std::move(*full);
        result.tokens = full_tokens;
        result.item_count = records.size();
        result.kept_count = records.size();
        return result;
    }
    TrimNode root = tree(records);
    // The order is fixed: values are set on the tree, the selection reads them and marks the tree,
    // and copy_selected() reads those marks.
    valuation_for(strategy).assign_values(root);
    TrimResult result = knapsack_select(root, *full, budget);
    std::vector<Record> copies = copy_selected(root, records);
    // A kept record is always rendered whole: only the detail level drops, then the text is cut.
    for (TrimLevel level : {TrimLevel::full, TrimLevel::standard, TrimLevel::minimal}) {
        auto text = render(copies, level);
        if (!text)
            return core::fail(std::move(text).error());
        // The tree's weights are only estimates for choosing records, so each real rendering is
        // measured again. `output` and `tokens` from the selection are replaced, while its other
        // fields stay.
        std::uint64_t tokens = heuristic_tokens(*text);
        if (tokens <= budget.budget_tokens) {
            result.output = std::move(*text);
            result.tokens = tokens;
            return result;
        }
    }
    // Reached when even the least detailed text is over budget. It is rendered again because the
    // loop did not keep its text.
    auto minimal = render(copies, TrimLevel::minimal);
    if (!minimal)
        return core::fail(std::move(minimal).error());
    // The token budget is turned into a character limit for the cut, and the tokens are then
    // counted on the shortened text.
    result.output = truncate_chars(*minimal, chars_for_tokens(budget.budget_tokens));
    result.tokens = heuristic_tokens(result.output);
    return result;
}

} // namespace

TrimNode issue_trim_tree(const std::vector<core::Issue>& issues) {
    return build_described_tree(issues, &issue_measure);
}

TrimNode merge_request_trim_tree(const std::vector<core::MergeRequest>& merge_requests) {
    return build_described_tree(merge_requests, &merge_request_measure);
}

// Unlike descriptions, a diff text becomes a part of its own at any length above zero. A file
// weighing 300 tokens with 260 in its diff becomes an item of 40 and a part of 260.
TrimNode diff_trim_tree(const std::vector<core::FileDiff>& diffs) {
    TrimNode root = TrimNode::root();
    root.children.reserve(diffs.size());
    std::uint64_t next_id = 1;
    for (std::size_t i = 0; i < diffs.size(); ++i) {
        std::uint64_t weight = heuristic_tokens(encode_toon(file_diff_to_value(diffs[i])));
        TrimNode item = TrimNode::item(next_id++, i, weight);
        if (!diffs[i].diff.empty()) {
            std::uint64_t diff_tokens = heuristic_tokens(diffs[i].diff);
            item.tokens = saturating_sub(weight, diff_tokens);
            item.children.push_back(TrimNode::field(next_id++, "diff", diff_tokens));
        }
        root.children.push_back(std::move(item));
    }
    return root;
}

core::Result<TrimResult> trim_items_to_budget(const std::vector<core::Issue>& issues,
                                              TrimStrategy strategy, const TrimBudget& budget) {
    return trim_described(issues, strategy, budget, &render_issue_table, &issue_trim_tree);
}

core::Result<TrimResult>
trim_merge_requests_to_budget(const std::vector<core::MergeRequest>& merge_requests,
                              TrimStrategy strategy, const TrimBudget& budget) {
    return trim_described(merge_requests, strategy, budget, &render_merge_request_table,
                          &merge_request_trim_tree);
}

// Follows the same path as trim_described(), but the diff encoding has no detail levels: the kept
// files are rendered once, and that text is cut if it is still too long.
core::Result<TrimResult> trim_diffs_to_budget(const std::vector<core::FileDiff>& diffs,
                                              TrimStrategy strategy, const TrimBudget& budget) {
    auto full = encode_file_diff(diffs);
    if (!full)
        return core::fail(std::move(full).error());
    const std::uint64_t full_tokens = heuristic_tokens(*full);
    if (full_tokens <= budget.budget_tokens) {
        TrimResult result;
        result.output = std::move(*full);
        result.tokens = full_tokens;
        result.item_count = diffs.size();
        result.kept_count = diffs.size();
        return result;
    }
    TrimNode root = diff_trim_tree(diffs);
    valuation_for(strategy).assign_values(root);
    TrimResult result = knapsack_select(root, *full, budget);
    // When the selection reports that it trimmed nothing, its result is returned as it stands,
    // without a new rendering.
    if (!result.trimmed)
        return result;
    // A kept file keeps its whole diff text, whatever the selection did with its "diff" part.
    std::vector<core::FileDiff> copies = copy_selected(root, diffs);
    auto text = encode_file_diff(copies);
    if (!text)
        return core::fail(std::move(text).error());
    result.output = std::move(*text);
    // Counted on the new text, because the selection's figure does not describe this rendering.
    result.tokens = heuristic_tokens(result.output);
    if (result.tokens > budget.budget_tokens) {
        result.output = truncate_chars(result.output, chars_for_tokens(budget.budget_tokens));
        result.tokens = heuristic_tokens(result.output);
    }
    return result;
}

// The complement of the removed positions within 0 to count - 1, ascending: for a count of 5 with
// 3 and 1 removed it gives 0, 2, 4.
std::vector<std::uint64_t> kept_positions(const TrimResult& result, std::uint64_t count) {
    // Sorted in a copy because binary_search needs order and `result` is const.
    std::vector<std::uint64_t> removed = result.removed_indices;
    std::sort(removed.begin(), removed.end());
    std::vector<std::uint64_t> kept;
    // The comparison keeps the unsigned subtraction from wrapping into an enormous reservation
    // when the list holds more entries than `count`. Repeated or out-of-range entries do not
    // disturb the loop below.
    kept.reserve(count > removed.size() ? count - removed.size() : 0);
    for (std::uint64_t i = 0; i < count; ++i)
        if (!std::binary_search(removed.begin(), removed.end(), i))
            kept.push_back(i);
    return kept;
}

} // namespace tavrel::pipeline
