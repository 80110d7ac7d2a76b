// The trim tree of a list result and the selections that cut it down to a token budget.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::answer {

enum class TrimNodeKind : std::uint8_t {
    // The whole list; no payload.
    Root,
    // One element; `index` is its position in the list at its level (a reply's position in its
    // thread for nested elements).
    Item,
    // A named large part of its parent element ("description", "diff"); `label` is the name.
    Field,
};

// A node is only ever deselected together with its subtree, so below an unselected node every
// node is unselected.
struct TrimNode {
    std::vector<TrimNode> children;
    TrimNodeKind kind = TrimNodeKind::Root;
    std::uint64_t index = 0;
    std::string label;
    // Creation number: the root 0, then each node as it is made. Nothing reads it.
    std::uint64_t id = 0;
    // The node's own weight, children not counted.
    std::uint64_t tokens = 0;
    // Value per token; a valuation overwrites it.
    double value = 1.0;
    bool selected = true;

    static TrimNode root();
    static TrimNode item(std::uint64_t id, std::uint64_t index, std::uint64_t tokens);
    static TrimNode field(std::uint64_t id, std::string label, std::uint64_t tokens);
};

struct TrimBudget {
    std::uint64_t budget_tokens = 0;
    // Fraction of the budget kept free for the first capacity.
    double reserve = 0.2;
    std::uint64_t max_iterations = 3;
};

struct TrimResult {
    // A copy of the text when it fits; empty when trimmed (the caller renders the kept items).
    std::string output;
    std::vector<std::uint64_t> removed_indices;
    std::uint64_t tokens = 0;
    std::uint64_t item_count = 0;
    std::uint64_t kept_count = 0;
    // The text's token count exceeded the budget, whether or not a node was deselected.
    bool trimmed = false;
    // Set by the list trimmers when the one item kept was larger than the budget alone: the
    // byte length of its whole rendering, of which `output` is the cut beginning.
    std::optional<std::uint64_t> cut_from;
    // Set by the list trimmers: the kept positions, the most valuable first.
    std::vector<std::uint64_t> ranked;
    // Set by the list trimmers when the kept items are shown with less than their full detail:
    // one sentence on what was left out of them.
    std::optional<std::string> detail;
};

// Measures over a node and its subtree.
[[nodiscard]] std::uint64_t count_nodes(const TrimNode& node);
[[nodiscard]] std::uint64_t selected_tokens(const TrimNode& node);
[[nodiscard]] double node_value(const TrimNode& node);
// Selected `Item` nodes, counted also below unselected nodes.
[[nodiscard]] std::uint64_t count_selected_items(const TrimNode& node);

void deselect_subtree(TrimNode& node);

// Clears `selected` flags until the estimate of what remains of `text` fits the budget. `text`
// is the caller's rendering of every element and serves only to measure the real size.
TrimResult knapsack_select(TrimNode& root, std::string_view text, const TrimBudget& budget);

// The greedy method over sibling nodes: densest first, lighter first among equals.
void greedy_select(std::vector<TrimNode>& nodes, std::uint64_t capacity);

// The methods `knapsack_select` picks by tree size, each over the root's children.
void exact_select(TrimNode& root, std::uint64_t capacity);
void fair_share_select(TrimNode& root, std::uint64_t capacity);
void head_tail_select(TrimNode& root, std::uint64_t capacity);

// The head-and-tail cut over the root's children as weights: `keep` holds whether each child is
// selected and is cleared for the ones to drop; `base` is the root's own weight, absent when the
// root itself is not selected (then nothing is thinned). The kept head and tail are then thinned
// from the end until the total fits. Linear in the number of items.
void head_tail_plan(std::span<const std::uint64_t> weights, std::optional<std::uint64_t> base,
                    std::uint64_t capacity, std::vector<char>& keep);

// Selected `Item` indices, an element before its nested elements.
void collect_selected_indices(const TrimNode& node, std::vector<std::uint64_t>& out);
// The indices of the root's children (only the selected ones when `selected_only`), the most
// valuable first: the higher value per token, then the earlier position. The order in which an
// answer that is still too long gives up its items.
[[nodiscard]] std::vector<std::uint64_t> ranked_children(const TrimNode& root, bool selected_only);
// Unselected `Item` indices, not looking below an unselected node.
void collect_removed_indices(const TrimNode& node, std::vector<std::uint64_t>& out);

} // namespace tavrel::answer
