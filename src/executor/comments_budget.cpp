// Budgeted comment and discussion lists: render, weigh, select, chunk.
#include "executor/comments_budget.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "pipeline/diff_render.hpp"
#include "pipeline/tokens.hpp"
#include "pipeline/trim_strategy.hpp"
#include "pipeline/trim_tree.hpp"
#include "pipeline/truncate.hpp"

namespace tavrel::executor {

namespace {

// A comment body longer than this is a part of its own in the trim tree, so the selection can
// weigh the text apart from the comment's frame.
constexpr std::size_t k_body_part_bytes = 200;

// Declared without a body: budgeted takes the tool name, noun, rendering, tree, kept positions and
// chunk labels from a specialization, so a record type without one does not compile.
template <class Record> struct ThreadKind;

template <> struct ThreadKind<core::Comment> {
    static constexpr std::string_view tool = "get_issue_comments";
    static constexpr std::string_view noun = "comments";

    static core::Result<std::string> render(const std::vector<core::Comment>& comments) {
        return pipeline::render_comments(comments);
    }

    // One node per comment, in list order. The item index is the position in the list, which is
    // how a selection is mapped back to records.
    static pipeline::TrimNode tree(const std::vector<core::Comment>& comments) {
        pipeline::TrimNode root = pipeline::TrimNode::root();
        // Ids start at 1 and a comment takes its id before its body does: if the first comment is
        // long it gets 1, its body 2 and the next comment 3.
        std::uint64_t next_id = 1;
        root.children.reserve(comments.size());
        for (std::size_t i = 0; i < comments.size(); ++i) {
            const core::Comment& comment = comments[i];
            const std::uint64_t weight = pipeline::measure_comment(comment);
            pipeline::TrimNode node = pipeline::TrimNode::item(next_id++, i, weight);
            if (comment.body.size() > k_body_part_bytes) {
                const std::uint64_t body = pipeline::heuristic_tokens(comment.body);
                node.children.push_back(pipeline::TrimNode::field(next_id++, "body", body));
                // The body's share is taken off the frame so that it is not counted twice: a
                // weight of 120 with a body of 90 leaves 30. The two estimates are made
                // separately, so the result stops at 0 instead of wrapping round.
                node.tokens = weight > body ? weight - body : 0;
            }
            root.children.push_back(std::move(node));
        }
        return root;
    }

    // Order and repeats do not matter here, since budgeted passes the result through normalized.
    static std::vector<std::uint64_t> kept(const pipeline::TrimNode& root) {
        std::vector<std::uint64_t> positions;
        pipeline::collect_selected_indices(root, positions);
        return positions;
    }

    // The list is not needed for this label, but the parameter keeps the signature the same for
    // both kinds, as budgeted requires.
    static std::string chunk_label(const std::vector<core::Comment>&,
                                   const std::vector<std::uint64_t>& positions) {
        if (positions.empty())
            return "none";
        return "comments " + pipeline::position_ranges(positions);
    }
};

template <> struct ThreadKind<core::Discussion> {
    static constexpr std::string_view tool = "get_merge_request_discussions";
    static constexpr std::string_view noun = "discussions";

    static core::Result<std::string> render(const std::vector<core::Discussion>& discussions) {
        return pipeline::render_discussions(discussions);
    }

    // Two levels: a discussion node weighs only its id and resolved state, and each comment below
    // it carries its own weight.
    static pipeline::TrimNode tree(const std::vector<core::Discussion>& discussions) {
        pipeline::TrimNode root = pipeline::TrimNode::root();
        std::uint64_t next_id = 1;
        root.children.reserve(discussions.size());
        for (std::size_t i = 0; i < discussions.size(); ++i) {
            const core::Discussion& discussion = discussions[i];
            // Built only to be weighed; it never reaches the output.
            const std::string head =
                "id:" + discussion.id + " resolved:" + (discussion.resolved ? "true" : "false");
            pipeline::TrimNode node =
                pipeline::TrimNode::item(next_id++, i, pipeline::heuristic_tokens(head));
            node.children.reserve(discussion.comments.size());
            // The index j starts again at 0 in each discussion, so it is a place within the
            // thread. Mixed with top-level indices, it would be taken for the position of another
            // discussion.
            for (std::size_t j = 0; j < discussion.comments.size(); ++j)
                node.children.push_back(pipeline::TrimNode::item(
                    next_id++, j, pipeline::measure_comment(discussion.comments[j])));
            root.children.push_back(std::move(node));
        }
        return root;
    }

    // A kept discussion keeps all of its comments, so only the top level counts.
    static std::vector<std::uint64_t> kept(const pipeline::TrimNode& root) {
        std::vector<std::uint64_t> positions;
        for (const pipeline::TrimNode& node : root.children)
            if (node.selected)
                positions.push_back(node.index);
        return positions;
    }

    // Each position must lie inside the list, as it is used as an index unchecked. Five positions
    // with two resolved give "5 discussions (3 unresolved, 2 resolved)".
    static std::string chunk_label(const std::vector<core::Discussion>& discussions,
                                   const std::vector<std::uint64_t>& positions) {
        std::uint64_t resolved = 0;
        for (std::uint64_t position : positions)
            if (discussions[position].resolved)
                ++resolved;
        return std::to_string(positions.size()) + " discussions (" +
               std::to_string(positions.size() - resolved) + " unresolved, " +
               std::to_string(resolved) + " resolved)";
    }
};

// Copies the records in the order of the positions and leaves the source list whole, because
// chunks are also picked from it later. Positions are not checked, so they must be below the
// list's size.
template <class Record>
std::vector<Record> pick(const std::vector<Record>& records,
                         const std::vector<std::uint64_t>& positions) {
    std::vector<Record> out;
    out.reserve(positions.size());
    for (std::uint64_t position : positions)
        out.push_back(records[position]);
    return out;
}

// Ascending, each position once and inside the list.
std::vector<std::uint64_t> normalized(std::vector<std::uint64_t> positions, std::uint64_t n) {
    // Sorting comes first because unique drops only neighbouring repeats and lower_bound needs
    // ascending order. With n = 8, {7, 2, 2, 9} becomes {2, 7}.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    positions.erase(std::lower_bound(positions.begin(), positions.end(), n), positions.end());
    return positions;
}

// Returns the whole rendering if it fits the size budget. Otherwise it settles which items the
// first answer holds, plans the chunks around them, and returns either a later chunk or the first
// answer with its index.
template <class Record>
core::Result<pipeline::BudgetedOutput> budgeted(const pipeline::FormatOptions& options,
                                                const std::vector<Record>& records) {
    using K = ThreadKind<Record>;
    const std::uint64_t n = records.size();
    auto rendering = K::render(records);
    if (!rendering)
        return core::fail(std::move(rendering).error());
    // A budget of 0 means no limit. This test comes before any look at options.chunk, so a list
    // that fits is returned whole whichever chunk was asked for.
    if (options.budget_chars == 0 || rendering->size() <= options.budget_chars) {
        pipeline::BudgetedOutput out;
        // The sizes are read before the rendering is moved into the body.
        out.body_len = rendering->size();
        out.final_size = rendering->size();
        out.full_size = rendering->size();
        out.body = std::move(*rendering);
        out.shown = n;
        return out;
    }
    const std::uint64_t full_size = rendering->size();
    const std::uint64_t budget_tokens = pipeline::tokens_for_chars(options.budget_chars);
    const pipeline::TrimStrategy strategy = pipeline::strategy_for_tool(options, K::tool);

    pipeline::TrimResult outcome;
    outcome.item_count = n;
    std::vector<std::uint64_t> kept;
    // The rendering measured against the token budget is the same text as the one measured
    // against the byte budget: the renderers are pure, so it is not made twice.
    const std::string& text = *rendering;
    const std::uint64_t tokens = pipeline::heuristic_tokens(text);
    // The token estimate can fit even though the size did not. Everything is then kept and the
    // text stays as it is.
    if (tokens <= budget_tokens) {
        outcome.output = text;
        outcome.tokens = tokens;
        outcome.kept_count = n;
        for (std::uint64_t i = 0; i < n; ++i)
            kept.push_back(i);
    } else {
        pipeline::TrimNode root = K::tree(records);
        // Values are assigned before the selection runs, and K::kept reads the marks from the same
        // tree after it, so these steps cannot change places.
        pipeline::valuation_for(strategy).assign_values(root);
        pipeline::TrimResult selection =
            pipeline::knapsack_select(root, text, pipeline::TrimBudget{budget_tokens, 0.2, 3});
        if (selection.trimmed) {
            kept = normalized(K::kept(root), n);
            // The kept records are rendered afresh instead of cutting the full text, so the output
            // is built from whole items.
            auto trimmed = K::render(pick(records, kept));
            if (!trimmed)
                return core::fail(std::move(trimmed).error());
            std::uint64_t trimmed_tokens = pipeline::heuristic_tokens(*trimmed);
            // The tree's weights are estimates made node by node, so the new rendering is measured
            // again and cut if it still exceeds the budget.
            if (trimmed_tokens > budget_tokens) {
                *trimmed =
                    pipeline::truncate_chars(*trimmed, pipeline::chars_for_tokens(budget_tokens));
                trimmed_tokens = pipeline::heuristic_tokens(*trimmed);
            }
            outcome.output = std::move(*trimmed);
            outcome.tokens = trimmed_tokens;
            outcome.kept_count = kept.size();
            outcome.trimmed = true;
            // Walks both sequences once, which works only because kept is ascending without
            // repeats. With n = 5 and kept = {0, 3}, the removed positions are 1, 2 and 4.
            for (std::uint64_t i = 0, j = 0; i < n; ++i) {
                if (j < kept.size() && kept[j] == i)
                    ++j;
                else
                    outcome.removed_indices.push_back(i);
            }
        } else {
            // The selection left nothing out, so the full text goes on with every position kept.
            outcome.output = text;
            outcome.tokens = selection.tokens;
            outcome.kept_count = n;
            for (std::uint64_t i = 0; i < n; ++i)
                kept.push_back(i);
        }
    }

    // The first chunk is what this answer holds; the rest follow in list order, so every item
    // is in exactly one chunk, whichever items the selection kept.
    const std::vector<std::vector<std::uint64_t>> plan = pipeline::plan_chunks(n, kept);
    // Chunk 1, like no chunk at all, falls through to the first answer below. Later chunks are
    // found by repeating the selection, so their numbers match an earlier answer only while the
    // list and options are the same.
    if (options.chunk && *options.chunk >= 2) {
        const std::uint64_t asked = *options.chunk;
        std::vector<Record> chunk;
        // Chunk numbers start at 1 and the plan at 0, so chunk 2 is plan[1]. A number past the end
        // leaves the chunk empty, and the rendering of an empty list is returned with shown at 0.
        if (asked - 1 < plan.size())
            chunk = pick(records, plan[asked - 1]);
        auto chunk_text = K::render(chunk);
        if (!chunk_text)
            return core::fail(std::move(chunk_text).error());
        pipeline::BudgetedOutput out;
        out.total = n;
        out.body_len = chunk_text->size();
        out.final_size = chunk_text->size();
        out.body = std::move(*chunk_text);
        out.shown = chunk.size();
        // The size of the whole list's rendering, not of this chunk.
        out.full_size = full_size;
        return out;
    }

    pipeline::PageIndex index;
    index.label = std::string(K::noun);
    index.total = n;
    // Read here because outcome is moved away in the summary call below.
    index.shown = outcome.kept_count;
    index.chunk_count = plan.size();
    index.entries.reserve(plan.size());
    // Entries are numbered from 1, so a number in the index can be passed back as options.chunk.
    for (std::size_t c = 0; c < plan.size(); ++c)
        index.entries.push_back(
            pipeline::chunk_entry(c + 1, plan[c], K::chunk_label(records, plan[c])));
    pipeline::BudgetedOutput out = pipeline::write_chunk_summary(
        options, std::move(outcome), full_size, n, K::noun, std::move(index), std::nullopt);
    // Taken from the finished body, so it covers whatever the summary step put there.
    out.final_size = out.body.size();
    return out;
}

} // namespace

// Gives callers the same tree, with the same ids and weights, that budgeted selects from.
pipeline::TrimNode comment_trim_tree(const std::vector<core::Comment>& comments) {
    return ThreadKind<core::Comment>::tree(comments);
}

pipeline::TrimNode discussion_trim_tree(const std::vector<core::Discussion>& discussions) {
    return ThreadKind<core::Discussion>::tree(discussions);
}

core::Result<pipeline::BudgetedOutput>
render_budgeted_thread_list(const pipeline::FormatOptions& options,
                            const std::vector<core::Comment>& comments) {
    // The record type of the list picks the ThreadKind, so both overloads share one path.
    return budgeted(options, comments);
}

core::Result<pipeline::BudgetedOutput>
render_budgeted_thread_list(const pipeline::FormatOptions& options,
                            const std::vector<core::Discussion>& discussions) {
    return budgeted(options, discussions);
}

} // namespace tavrel::executor
