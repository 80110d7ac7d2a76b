// Budgeted comment and discussion lists: render, weigh, select, chunk.
#include "answer/comments_budget.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "answer/diff_render.hpp"
#include "answer/list_answer.hpp"
#include "answer/trim_strategy.hpp"
#include "answer/trim_tree.hpp"
#include "answer/truncate.hpp"
#include "core/call_stop.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {

namespace {

// A comment body longer than this is a part of its own in the trim tree, so the selection can
// weigh the text apart from the comment's frame.
constexpr std::size_t k_body_part_bytes = 200;

template <class Record> struct ThreadKind;

template <> struct ThreadKind<core::Comment> {
    static constexpr std::string_view tool = "get_issue_comments";
    static constexpr std::string_view noun = "comments";

    static core::Result<std::string> render(const std::vector<core::Comment>& comments) {
        return render_comments(comments);
    }

    static TrimNode tree(const std::vector<core::Comment>& comments) {
        TrimNode root = TrimNode::root();
        std::uint64_t next_id = 1;
        root.children.reserve(comments.size());
        // Each comment is rendered and counted to be weighed: a list of a hundred thousand
        // holds the thread for long, so the call's stop ends it (the fitting then fails).
        for (std::size_t i = 0; i < comments.size(); ++i) {
            if (i % 256 == 255 && core::call_stopped())
                break;
            const core::Comment& comment = comments[i];
            const std::uint64_t weight = measure_comment(comment);
            TrimNode node = TrimNode::item(next_id++, i, weight);
            if (comment.body.size() > k_body_part_bytes) {
                const std::uint64_t body = tokens::heuristic_tokens(comment.body);
                node.children.push_back(TrimNode::field(next_id++, "body", body));
                node.tokens = weight > body ? weight - body : 0;
            }
            root.children.push_back(std::move(node));
        }
        return root;
    }

    static std::string chunk_label(const std::vector<core::Comment>&,
                                   const std::vector<std::uint64_t>& positions) {
        if (positions.empty())
            return "none";
        return "comments " + position_ranges(positions);
    }
};

template <> struct ThreadKind<core::Discussion> {
    static constexpr std::string_view tool = "get_merge_request_discussions";
    static constexpr std::string_view noun = "discussions";

    static core::Result<std::string> render(const std::vector<core::Discussion>& discussions) {
        return render_discussions(discussions);
    }

    static TrimNode tree(const std::vector<core::Discussion>& discussions) {
        TrimNode root = TrimNode::root();
        std::uint64_t next_id = 1;
        root.children.reserve(discussions.size());
        for (std::size_t i = 0; i < discussions.size(); ++i) {
            if (i % 256 == 255 && core::call_stopped())
                break;
            const core::Discussion& discussion = discussions[i];
            const std::string head =
                "id:" + discussion.id + " resolved:" + (discussion.resolved ? "true" : "false");
            TrimNode node = TrimNode::item(next_id++, i, tokens::heuristic_tokens(head));
            node.children.reserve(discussion.comments.size());
            for (std::size_t j = 0; j < discussion.comments.size(); ++j)
                node.children.push_back(
                    TrimNode::item(next_id++, j, measure_comment(discussion.comments[j])));
            root.children.push_back(std::move(node));
        }
        return root;
    }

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

template <class Record>
core::Result<BudgetedOutput> budgeted(const FormatOptions& options,
                                      const std::vector<Record>& records) {
    using K = ThreadKind<Record>;
    const std::uint64_t n = records.size();
    auto rendering = K::render(records);
    if (!rendering)
        return core::fail(std::move(rendering).error());
    if (fits_budget(options, *rendering)) {
        BudgetedOutput out;
        out.body_len = rendering->size();
        out.final_size = rendering->size();
        out.full_size = rendering->size();
        out.body = std::move(*rendering);
        out.shown = n;
        return out;
    }
    const TrimStrategy strategy = strategy_for_tool(options, K::tool);
    // The rendering measured against the token budget is the same text as the one measured
    // against the byte budget: the renderers are pure, so it is not made twice.
    const std::string& text = *rendering;
    const auto render = [&records](const Positions& positions) {
        return K::render(pick_positions(records, positions));
    };
    ListSpec list;
    list.count = n;
    list.label = std::string(K::noun);
    list.whole_size = text.size();
    list.full_size = text.size();
    list.render = render;
    list.render_from_any_thread = true;
    list.chunk_label = [&records](const Positions& positions) {
        return K::chunk_label(records, positions);
    };
    list.first = [&](std::uint64_t limit) -> core::Result<FirstChunk> {
        const std::uint64_t budget_tokens = tokens::tokens_within_chars(limit);
        TrimNode root = K::tree(records);
        // A tree the call's stop cut short weighs only some of the list.
        if (core::call_stopped())
            return core::fail(core::call_stopped_error());
        valuation_for(strategy).assign_values(root);
        (void)knapsack_select(root, text, TrimBudget{budget_tokens, 0.2, 3});
        // The kept items are rendered whole, so parts the selection dropped inside them come
        // back: the least valuable items go until the rendering fits, and when not even the most
        // valuable fits alone it is served cut. The answer then holds exactly the items its page
        // index says it returns.
        Positions ranked = ranked_children(root, true);
        if (ranked.empty()) {
            ranked = ranked_children(root, false);
            ranked.erase(ranked.begin() + std::min<std::ptrdiff_t>(std::ssize(ranked), 1),
                         ranked.end());
        }
        return first_by_rank(ranked, render, limit);
    };
    auto out = budgeted_list(options, list);
    if (out)
        out->final_size = out->body.size();
    return out;
}

} // namespace

TrimNode comment_trim_tree(const std::vector<core::Comment>& comments) {
    return ThreadKind<core::Comment>::tree(comments);
}

TrimNode discussion_trim_tree(const std::vector<core::Discussion>& discussions) {
    return ThreadKind<core::Discussion>::tree(discussions);
}

core::Result<BudgetedOutput>
render_budgeted_thread_list(const FormatOptions& options,
                            const std::vector<core::Comment>& comments) {
    return budgeted(options, comments);
}

core::Result<BudgetedOutput>
render_budgeted_thread_list(const FormatOptions& options,
                            const std::vector<core::Discussion>& discussions) {
    return budgeted(options, discussions);
}

} // namespace tavrel::answer
