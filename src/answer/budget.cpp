// The list trimmers: one trim tree per list, a valuation, the selection, and a fresh rendering
// of what was kept.
#include "answer/budget.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "answer/answer_fit.hpp"
#include "answer/diff_render.hpp"
#include "answer/renderers.hpp"
#include "answer/toon.hpp"
#include "answer/truncate.hpp"
#include "core/call_stop.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {

namespace {

// Descriptions up to this many bytes stay part of their item's weight.
constexpr std::size_t k_description_node_min = 101;

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// A record's weight is the TOON form of its value alone. Building the value and encoding it cannot
// fail for these records, so the compact-JSON and fixed 50-token fall-backs never come into play.
std::uint64_t issue_measure(const core::Issue& issue) {
    return tokens::heuristic_tokens(encode_toon(issue_value(issue)));
}

std::uint64_t merge_request_measure(const core::MergeRequest& merge_request) {
    return tokens::heuristic_tokens(encode_toon(merge_request_json_value(merge_request)));
}

// One item per record; a long description becomes a part of its own, so that the selection can
// weigh it apart from the rest of the record.
template <class Record, class Measure>
TrimNode build_described_tree(const std::vector<Record>& records, Measure measure) {
    TrimNode root = TrimNode::root();
    root.children.reserve(records.size());
    std::uint64_t next_id = 1;
    for (std::size_t i = 0; i < records.size(); ++i) {
        TrimNode item = TrimNode::item(next_id++, i, measure(records[i]));
        const auto& description = records[i].description;
        if (description && description->size() >= k_description_node_min) {
            std::uint64_t tokens = tokens::heuristic_tokens(*description);
            item.tokens = saturating_sub(item.tokens, tokens);
            item.children.push_back(TrimNode::field(next_id++, "description", tokens));
        }
        root.children.push_back(std::move(item));
    }
    return root;
}

// The items the selection kept, rendered whole at the first of `levels` whose text fits; at the
// last level the least valuable are given up until the text fits, and when not even the most
// valuable fits alone, that one is served cut. So the answer holds exactly the items it counts as
// kept. A selection that kept nothing still answers with the most valuable item. `describe` says
// what a level below the first leaves out of the items at the positions shown.
template <class Record, class Render, class Describe>
core::Result<TrimResult> fit_kept_records(const std::vector<Record>& records, const TrimNode& root,
                                          TrimResult result, std::span<const TrimLevel> levels,
                                          const Render& render, const TrimBudget& budget,
                                          const Describe& describe) {
    std::vector<std::uint64_t> ranked = ranked_children(root, true);
    if (ranked.empty()) {
        ranked = ranked_children(root, false);
        ranked.erase(ranked.begin() + std::min<std::ptrdiff_t>(std::ssize(ranked), 1),
                     ranked.end());
    }
    auto fits = [&budget](const std::string& text) {
        return tokens::heuristic_tokens(text) <= budget.budget_tokens;
    };
    auto finish = [&](FittedItems fitted, std::size_t level) {
        result.detail = level == 0 ? std::nullopt : describe(levels[level], fitted.positions);
        result.output = std::move(fitted.text);
        result.tokens = tokens::heuristic_tokens(result.output);
        result.cut_from = fitted.cut_from;
        result.kept_count = fitted.positions.size();
        result.removed_indices.clear();
        for (std::uint64_t i = 0, j = 0; i < records.size(); ++i) {
            if (j < fitted.positions.size() && fitted.positions[j] == i)
                ++j;
            else
                result.removed_indices.push_back(i);
        }
        // The order the answer gives items up in, for a rendering of another kind.
        std::vector<std::uint64_t> kept_ranked;
        for (std::uint64_t position : ranked)
            if (std::binary_search(fitted.positions.begin(), fitted.positions.end(), position))
                kept_ranked.push_back(position);
        result.ranked = std::move(kept_ranked);
        return result;
    };
    std::vector<std::uint64_t> all = ranked;
    std::sort(all.begin(), all.end());
    for (std::size_t l = 0; l + 1 < levels.size(); ++l) {
        auto text = render(pick_positions(records, all), levels[l]);
        if (!text)
            return core::fail(std::move(text).error());
        if (fits(*text))
            return finish(FittedItems{all, std::move(*text), std::nullopt}, l);
    }
    const TrimLevel last = levels.back();
    auto fitted = fit_ranked_items(
        ranked,
        [&](const std::vector<std::uint64_t>& positions) {
            return render(pick_positions(records, positions), last);
        },
        fits,
        // In bytes: the budget is the byte length of the answer, whatever its characters.
        [&budget](const std::string& text) {
            return truncate_bytes(text, tokens::chars_for_tokens(budget.budget_tokens));
        });
    if (!fitted)
        return core::fail(std::move(fitted).error());
    return finish(std::move(*fitted), levels.size() - 1);
}

constexpr std::array<TrimLevel, 3> k_record_levels = {TrimLevel::full, TrimLevel::standard,
                                                      TrimLevel::minimal};

// What the standard and minimal levels leave out of a record kind, in the words of a notice.
struct LevelWords {
    std::string_view noun;
    std::string_view standard;
    std::string_view minimal;
};

constexpr LevelWords k_issue_words{
    "issues",
    "without assignees, created_at, updated_at, attachments_count, parent and subtasks, and with "
    "their authors by username",
    "with key, title and state only (description, source, priority, labels, author, assignees, "
    "url, created_at and updated_at left out)"};

constexpr LevelWords k_merge_request_words{
    "merge requests",
    "without assignees, reviewers, created_at and updated_at, and with their authors by username",
    "with key, title, state, source_branch and target_branch only (description, source, draft, "
    "labels, author, assignees, reviewers, url, created_at and updated_at left out)"};

// "Detail cut by budget: the issues are shown ...", naming at the minimal level the length of
// the longest description it left out.
template <class Record>
std::optional<std::string> level_detail(const LevelWords& words, const std::vector<Record>& records,
                                        TrimLevel level, const std::vector<std::uint64_t>& shown) {
    std::string out = "Detail cut by budget: the ";
    out += words.noun;
    out += " are shown ";
    if (level == TrimLevel::standard) {
        out += words.standard;
        out += '.';
        return out;
    }
    out += words.minimal;
    std::uint64_t longest = 0;
    for (std::uint64_t position : shown)
        if (const auto& description = records[position].description)
            longest = std::max<std::uint64_t>(longest, description->size());
    if (longest > 0)
        out += "; the longest description left out is " + std::to_string(longest) + " bytes long";
    out += '.';
    return out;
}

template <class Record, class Render, class Tree>
core::Result<TrimResult> trim_described(const std::vector<Record>& records, TrimStrategy strategy,
                                        const TrimBudget& budget, Render render, Tree tree,
                                        const LevelWords& words) {
    auto full = render(records, TrimLevel::full);
    if (!full)
        return core::fail(std::move(full).error());
    const std::uint64_t full_tokens = tokens::heuristic_tokens(*full);
    if (full_tokens <= budget.budget_tokens) {
        TrimResult result;
        result.output = std::move(*full);
        result.tokens = full_tokens;
        result.item_count = records.size();
        result.kept_count = records.size();
        return result;
    }
    TrimNode root = tree(records);
    valuation_for(strategy).assign_values(root);
    TrimResult result = knapsack_select(root, *full, budget);
    // A kept record is always rendered whole: only the detail level drops, then items go.
    return fit_kept_records(records, root, std::move(result), k_record_levels, render, budget,
                            [&](TrimLevel level, const std::vector<std::uint64_t>& shown) {
                                return level_detail(words, records, level, shown);
                            });
}

} // namespace

TrimNode issue_trim_tree(const std::vector<core::Issue>& issues) {
    return build_described_tree(issues, &issue_measure);
}

TrimNode merge_request_trim_tree(const std::vector<core::MergeRequest>& merge_requests) {
    return build_described_tree(merge_requests, &merge_request_measure);
}

TrimNode diff_trim_tree(const std::vector<core::FileDiff>& diffs) {
    TrimNode root = TrimNode::root();
    root.children.reserve(diffs.size());
    std::uint64_t next_id = 1;
    for (std::size_t i = 0; i < diffs.size(); ++i) {
        // Each file is encoded to be weighed, a split patch's parts by the thousand: a stopped
        // call ends the tree where it is (the caller reads the stop too).
        if (i % 16 == 15 && core::call_stopped())
            break;
        std::uint64_t weight = tokens::heuristic_tokens(encode_toon(file_diff_to_value(diffs[i])));
        TrimNode item = TrimNode::item(next_id++, i, weight);
        if (!diffs[i].diff.empty()) {
            std::uint64_t diff_tokens = tokens::heuristic_tokens(diffs[i].diff);
            item.tokens = saturating_sub(weight, diff_tokens);
            item.children.push_back(TrimNode::field(next_id++, "diff", diff_tokens));
        }
        root.children.push_back(std::move(item));
    }
    return root;
}

core::Result<TrimResult> trim_items_to_budget(const std::vector<core::Issue>& issues,
                                              TrimStrategy strategy, const TrimBudget& budget) {
    return trim_described(issues, strategy, budget, &render_issue_table, &issue_trim_tree,
                          k_issue_words);
}

core::Result<TrimResult>
trim_merge_requests_to_budget(const std::vector<core::MergeRequest>& merge_requests,
                              TrimStrategy strategy, const TrimBudget& budget) {
    return trim_described(merge_requests, strategy, budget, &render_merge_request_table,
                          &merge_request_trim_tree, k_merge_request_words);
}

core::Result<TrimResult> trim_diffs_to_budget(const std::vector<core::FileDiff>& diffs,
                                              TrimStrategy strategy, const TrimBudget& budget) {
    auto full = encode_file_diff(diffs);
    if (!full)
        return core::fail(std::move(full).error());
    const std::uint64_t full_tokens = tokens::heuristic_tokens(*full);
    if (full_tokens <= budget.budget_tokens) {
        TrimResult result;
        result.output = std::move(*full);
        result.tokens = full_tokens;
        result.item_count = diffs.size();
        result.kept_count = diffs.size();
        return result;
    }
    TrimNode root = diff_trim_tree(diffs);
    if (core::call_stopped())
        return core::fail(core::call_stopped_error());
    valuation_for(strategy).assign_values(root);
    TrimResult result = knapsack_select(root, *full, budget);
    if (!result.trimmed)
        return result;
    // The whole rendering served only to measure: the kept files are rendered anew.
    std::string().swap(*full);
    // A kept file keeps its whole diff text, whatever the selection did with its "diff" part.
    static constexpr std::array<TrimLevel, 1> one_level = {TrimLevel::full};
    return fit_kept_records(
        diffs, root, std::move(result), one_level,
        [](const std::vector<core::FileDiff>& kept, TrimLevel) { return encode_file_diff(kept); },
        budget,
        [](TrimLevel, const std::vector<std::uint64_t>&) -> std::optional<std::string> {
            return std::nullopt;
        });
}

std::vector<std::uint64_t> kept_positions(const TrimResult& result, std::uint64_t count) {
    std::vector<std::uint64_t> removed = result.removed_indices;
    std::sort(removed.begin(), removed.end());
    std::vector<std::uint64_t> kept;
    kept.reserve(count > removed.size() ? count - removed.size() : 0);
    for (std::uint64_t i = 0; i < count; ++i)
        if (!std::binary_search(removed.begin(), removed.end(), i))
            kept.push_back(i);
    return kept;
}

} // namespace tavrel::answer
