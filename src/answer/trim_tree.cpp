// Budget selection over trim trees: the exact knapsack for small trees, greedy, fair shares and
// head-and-tail pruning for larger ones.
#include "answer/trim_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "tokens/tokens.hpp"

namespace tavrel::answer {

namespace {

// The dynamic programme's table stays below 100 rows of this many columns.
constexpr std::uint64_t k_exact_max_nodes = 100;
// Upper bounds, exclusive, on the node count with the root included: below 100 exact, 100 to 999
// greedy, 1,000 to 9,999 fair shares, and head and tail from 10,000 on.
constexpr std::uint64_t k_greedy_max_nodes = 1'000;
constexpr std::uint64_t k_fair_share_max_nodes = 10'000;
// Compared with the capacity after division by the common divisor, so a large budget can still be
// solved exactly when the weights share a large factor.
constexpr std::uint64_t k_exact_max_capacity = 50'000;

// An unsigned sum that wrapped is smaller than either operand, which is how overflow shows; the
// result then sticks at the maximum instead of turning into a small, fitting weight.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// `index` remembers the position in the node list, since the entries are sorted and the survivor
// flags are not.
struct GreedyEntry {
    std::size_t index;
    std::uint64_t weight;
    double density;
};

// Survivors of the greedy walk over `nodes`, as flags by position.
std::vector<bool> greedy_survivors(const std::vector<TrimNode>& nodes, std::uint64_t capacity) {
    std::vector<GreedyEntry> entries;
    entries.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        std::uint64_t weight = selected_tokens(nodes[i]);
        // Average value per token over the selected subtree. A weightless node gets 0 to avoid
        // dividing by 0, yet it survives, since a weight of 0 fits whatever remains.
        double density = weight == 0 ? 0.0 : node_value(nodes[i]) / static_cast<double>(weight);
        entries.push_back({i, weight, density});
    }
    // Densities that do not compare (not a number) fall through to the weight, as equal ones.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const GreedyEntry& a, const GreedyEntry& b) {
                         if (a.density > b.density)
                             return true;
                         if (b.density > a.density)
                             return false;
                         // At equal density the lighter node goes first; if the weights match too,
                         // the stable sort keeps list order, so the outcome is repeatable.
                         return a.weight < b.weight;
                     });
    std::vector<bool> survives(nodes.size(), false);
    std::uint64_t remaining = capacity;
    for (const GreedyEntry& entry : entries) {
        // A node that does not fit is passed over and the walk goes on. With capacity 10 and
        // weights 6, 5, 4 in density order, 6 goes in, 5 is skipped and 4 fills the rest. The test
        // also keeps the subtraction from wrapping.
        if (entry.weight <= remaining) {
            survives[entry.index] = true;
            remaining -= entry.weight;
        }
    }
    return survives;
}

} // namespace

TrimNode TrimNode::root() {
    return TrimNode{};
}

// `index` is the number that the removed, selected and ranked lists report for an item.
TrimNode TrimNode::item(std::uint64_t id, std::uint64_t index, std::uint64_t tokens) {
    TrimNode node;
    node.kind = TrimNodeKind::Item;
    node.index = index;
    node.id = id;
    node.tokens = tokens;
    return node;
}

TrimNode TrimNode::field(std::uint64_t id, std::string label, std::uint64_t tokens) {
    TrimNode node;
    node.kind = TrimNodeKind::Field;
    node.label = std::move(label);
    node.id = id;
    node.tokens = tokens;
    return node;
}

// Counts deselected nodes as well, so the result does not change while a selection runs.
std::uint64_t count_nodes(const TrimNode& node) {
    std::uint64_t count = 1;
    for (const TrimNode& child : node.children)
        count += count_nodes(child);
    return count;
}

std::uint64_t selected_tokens(const TrimNode& node) {
    // A deselected node hides its whole subtree, whatever flags its descendants carry.
    if (!node.selected)
        return 0;
    std::uint64_t total = node.tokens;
    for (const TrimNode& child : node.children)
        total = saturating_add(total, selected_tokens(child));
    return total;
}

double node_value(const TrimNode& node) {
    if (!node.selected)
        return 0.0;
    // Each node contributes its own tokens times its own value: a 10-token item at 0.5 with two
    // 5-token fields at 1.0 is worth 15.
    double total = static_cast<double>(node.tokens) * node.value;
    for (const TrimNode& child : node.children)
        total += node_value(child);
    return total;
}

// Unlike `selected_tokens`, this goes on below a deselected node. The count is right only if
// descendants were deselected too, which is what `deselect_subtree` does.
std::uint64_t count_selected_items(const TrimNode& node) {
    std::uint64_t count = node.selected && node.kind == TrimNodeKind::Item ? 1 : 0;
    for (const TrimNode& child : node.children)
        count += count_selected_items(child);
    return count;
}

void deselect_subtree(TrimNode& node) {
    node.selected = false;
    for (TrimNode& child : node.children)
        deselect_subtree(child);
}

// Only clears flags and never sets one, so repeated calls can only shrink the selection. The
// capacity covers the listed nodes; the tokens of their parent are not charged.
void greedy_select(std::vector<TrimNode>& nodes, std::uint64_t capacity) {
    std::vector<bool> survives = greedy_survivors(nodes, capacity);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (!survives[i])
            deselect_subtree(nodes[i]);
}

// A 0/1 knapsack over the root's direct children, each kept or dropped with its whole subtree. The
// root's own tokens are not charged to the capacity; they come in again through the estimate in
// `knapsack_select`.
void exact_select(TrimNode& root, std::uint64_t capacity) {
    std::vector<TrimNode>& children = root.children;
    const std::size_t n = children.size();
    if (n == 0)
        return;
    std::vector<std::uint64_t> weights(n);
    std::vector<double> gains(n);
    std::uint64_t divisor = capacity;
    for (std::size_t i = 0; i < n; ++i) {
        weights[i] = selected_tokens(children[i]);
        gains[i] = node_value(children[i]);
        // Dividing by a common factor shrinks the table without rounding: capacity 100 with
        // weights 20, 40 and 50 has divisor 10, giving 11 columns and weights 2, 4 and 5.
        divisor = std::gcd(divisor, weights[i]);
    }
    // gcd(0, 0) is 0: every weight and the capacity are 0.
    if (divisor == 0)
        divisor = 1;
    const std::uint64_t scaled_capacity = capacity / divisor;
    // The table would be too wide, so the approximate walk takes over with the unscaled capacity.
    if (scaled_capacity > k_exact_max_capacity) {
        greedy_select(children, capacity);
        return;
    }
    const std::size_t columns = static_cast<std::size_t>(scaled_capacity) + 1;
    // `best[c]` is the highest gain within c scaled tokens from the children looked at so far. One
    // row is reused for all children; `take` keeps the decisions per child for the walk back.
    std::vector<double> best(columns, 0.0);
    std::vector<bool> take(n * columns, false);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t w = weights[i] / divisor;
        // Columns run downward so that `best[c - w]` still holds the result without this child.
        // Upward, the same child could be counted twice.
        for (std::size_t c = columns; c-- > 0;) {
            if (c < w)
                break;
            // Only strict improvements count, so of equal choices the earlier children win.
            double with = best[c - w] + gains[i];
            // A child with gain 0 improves no column and is therefore dropped even when there is
            // room for it.
            if (with > best[c]) {
                best[c] = with;
                take[i * columns + c] = true;
            }
        }
    }
    std::vector<bool> survives(n, false);
    std::size_t c = columns - 1;
    for (std::size_t i = n; i-- > 0;) {
        // Walks the decisions back from the full capacity. With capacity 10 and weights and gains
        // 6, 5, 4, the last child is taken at 10, the middle one is not at 6, and the first is,
        // leaving 0.
        if (take[i * columns + c]) {
            survives[i] = true;
            c -= static_cast<std::size_t>(weights[i] / divisor);
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!survives[i])
            deselect_subtree(children[i]);
}

// Divides the capacity among the children by value and trims inside those that exceed their part,
// so a large group loses some of its parts rather than vanishing whole.
void fair_share_select(TrimNode& root, std::uint64_t capacity) {
    std::vector<TrimNode>& children = root.children;
    const std::size_t n = children.size();
    if (n == 0)
        return;
    std::vector<double> values(n);
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        values[i] = node_value(children[i]);
        total += values[i];
    }
    // Without a positive total no proportion can be formed, so everything goes.
    if (total <= 0.0) {
        for (TrimNode& child : children)
            deselect_subtree(child);
        return;
    }
    std::vector<std::uint64_t> shares(n);
    std::uint64_t share_sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Rounded down, so tokens may be left over: values 3, 2, 2 and capacity 10 give 4, 2, 2.
        shares[i] =
            tokens::saturate_to_u64(std::floor(values[i] / total * static_cast<double>(capacity)));
        share_sum = saturating_add(share_sum, shares[i]);
    }
    if (capacity > share_sum) {
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });
        // The leftover goes out one token per child, highest value first and earlier children
        // first among equals. In the example above, two tokens remain and the shares become 5, 3,
        // 2.
        std::uint64_t left = capacity - share_sum;
        for (std::size_t i = 0; i < n && left > 0; ++i, --left)
            shares[order[i]] += 1;
    }
    bool any_group = std::any_of(children.begin(), children.end(),
                                 [](const TrimNode& child) { return !child.children.empty(); });
    // Children without parts can only stay or go whole, so the shares are set aside and whole
    // children compete for the full capacity.
    if (!any_group) {
        greedy_select(children, capacity);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        TrimNode& child = children[i];
        // A child within its share stays untouched; what it leaves unused is not passed on to
        // others.
        if (selected_tokens(child) <= shares[i])
            continue;
        if (shares[i] == 0 || child.children.empty()) {
            deselect_subtree(child);
            continue;
        }
        // The child's own tokens are paid first: a share of 50 and 20 own tokens leave 30 for its
        // parts. If its own tokens exceed the share, the parts compete for 0 while the child
        // itself stays selected.
        std::uint64_t inner = child.tokens > shares[i] ? 0 : shares[i] - child.tokens;
        greedy_select(child.children, inner);
    }
}

// Plans by position, using the average weight, and clears flags in `keep` without setting any.
// `keep` must be at least as long as `weights` and hold the current flags. `base` is what counts
// besides the list; without it the final check against the real weights is skipped.
void head_tail_plan(std::span<const std::uint64_t> weights, std::optional<std::uint64_t> base,
                    std::uint64_t capacity, std::vector<char>& keep) {
    const std::uint64_t n = weights.size();
    if (n == 0)
        return;
    std::uint64_t sum = 0;
    for (std::uint64_t w : weights)
        sum = saturating_add(sum, w);
    // The average would round down to 0 and be divided by below.
    if (sum < n)
        return;
    const std::uint64_t avg = sum / n;
    const std::uint64_t fit = capacity / avg;
    if (fit >= n)
        return;
    // Not even one average entry fits, so `fit` is 0. Past this point it is at least 1 and below
    // n.
    if (avg > capacity) {
        std::fill(keep.begin(), keep.end(), char{0});
        return;
    }
    // In 64 bits: a 32-bit 0.3 lies above 0.3, so fifty would get a head of 16.
    const std::uint64_t head_target = std::max<std::uint64_t>(
        tokens::saturate_to_u64(std::ceil(0.3 * static_cast<double>(fit))), 1);
    // With 20 entries and a fit of 10, the head is 3 and the tail 7, so positions 3 to 12 go. The
    // tail gets at least one place: with a fit of 1 the head shrinks to 0 and just the last entry
    // stays.
    const std::uint64_t tail =
        std::max<std::uint64_t>(fit > head_target ? fit - head_target : 0, 1);
    const std::uint64_t head = fit > tail ? fit - tail : 0;
    const std::uint64_t tail_start = n > tail ? n - tail : 0;
    for (std::uint64_t i = head; i < tail_start; ++i)
        keep[i] = 0;
    // One running total, taken down as items leave from the end: the list is walked once, not
    // once per dropped item.
    if (!base)
        return;
    std::uint64_t total = *base;
    for (std::uint64_t i = 0; i < n; ++i)
        if (keep[i])
            total = saturating_add(total, weights[i]);
    std::uint64_t last = n;
    // The average may understate the entries that were kept, so the real total decides. Entries
    // leave from the end, the tail before the head, and `last` only moves down. If none is left,
    // `base` alone exceeds the capacity and the loop stops.
    while (total > capacity) {
        while (last > 0 && !keep[last - 1])
            --last;
        if (last == 0)
            break;
        keep[--last] = 0;
        // A total that saturated can be smaller than the true sum, so the subtraction is capped to
        // keep it from wrapping below 0.
        total -= std::min(total, weights[last]);
    }
}

void head_tail_select(TrimNode& root, std::uint64_t capacity) {
    std::vector<TrimNode>& children = root.children;
    std::vector<std::uint64_t> weights(children.size());
    std::vector<char> keep(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        weights[i] = selected_tokens(children[i]);
        keep[i] = children[i].selected ? 1 : 0;
    }
    // A root that is not selected weighs nothing, so no base is passed and the plan by averages
    // stands.
    head_tail_plan(weights, root.selected ? std::optional(root.tokens) : std::nullopt, capacity,
                   keep);
    for (std::size_t i = 0; i < children.size(); ++i)
        if (!keep[i])
            deselect_subtree(children[i]);
}

// Works in tree tokens but promises text tokens: it converts the budget, selects, converts the
// kept weight back and tightens the capacity until the estimate fits. When it trims, the outcome
// is the flags in the tree plus indices and counts; `output` is filled only for text that already
// fits.
TrimResult knapsack_select(TrimNode& root, std::string_view text, const TrimBudget& budget) {
    const std::uint64_t text_tokens = tokens::heuristic_tokens(text);
    const std::uint64_t before = count_selected_items(root);
    TrimResult result;
    result.item_count = before;
    if (text_tokens <= budget.budget_tokens) {
        result.output = std::string(text);
        result.tokens = text_tokens;
        result.kept_count = before;
        return result;
    }
    result.trimmed = true;
    const std::uint64_t tree_tokens = selected_tokens(root);
    // Tree tokens to text tokens; infinite for a tree that weighs nothing, which makes the
    // capacity 0.
    const double scale = tree_tokens == 0
                             ? std::numeric_limits<double>::infinity()
                             : static_cast<double>(text_tokens) / static_cast<double>(tree_tokens);
    const double budget_tokens = static_cast<double>(budget.budget_tokens);
    // A text of 1,200 tokens over a tree of 1,000 gives a scale of 1.2; a budget of 600 with a
    // reserve of 0.1 then makes a capacity of about 450 tree tokens.
    std::uint64_t capacity =
        tokens::saturate_to_u64((1.0 - budget.reserve) * budget_tokens / scale);
    const std::uint64_t nodes = count_nodes(root);
    for (std::uint64_t pass = 0; pass < budget.max_iterations; ++pass) {
        // Later passes start from the selection the previous one left, and the method stays the
        // same because `nodes` was counted once and includes deselected nodes.
        if (selected_tokens(root) > capacity) {
            if (nodes < k_exact_max_nodes)
                exact_select(root, capacity);
            else if (nodes < k_greedy_max_nodes)
                greedy_select(root.children, capacity);
            else if (nodes < k_fair_share_max_nodes)
                fair_share_select(root, capacity);
            else
                head_tail_select(root, capacity);
        }
        const std::uint64_t kept_tokens = selected_tokens(root);
        // The zero case is kept apart because 0 times an infinite scale is not a number.
        const std::uint64_t estimate =
            kept_tokens == 0 ? 0
                             : tokens::saturate_to_u64(static_cast<double>(kept_tokens) * scale);
        if (estimate <= budget.budget_tokens) {
            collect_removed_indices(root, result.removed_indices);
            result.tokens = estimate;
            result.kept_count = count_selected_items(root);
            return result;
        }
        // The estimate is above the budget here, hence not 0, and the factor is below 1. Capacity
        // 450 with budget 600 and estimate 720 becomes 375.
        capacity = tokens::saturate_to_u64(static_cast<double>(capacity) * budget_tokens /
                                           static_cast<double>(estimate));
    }
    // The passes ran out, or `max_iterations` was 0. The flags stay as they are, and `tokens` is
    // reported as 0 instead of the last estimate.
    collect_removed_indices(root, result.removed_indices);
    result.tokens = 0;
    result.kept_count = count_selected_items(root);
    return result;
}

void collect_selected_indices(const TrimNode& node, std::vector<std::uint64_t>& out) {
    if (!node.selected)
        return;
    if (node.kind == TrimNodeKind::Item)
        out.push_back(node.index);
    for (const TrimNode& child : node.children)
        collect_selected_indices(child, out);
}

// Ranks direct children by their own value per token, not by the subtree average the greedy walk
// uses; equal values go by lower index. The pointers spare copying whole subtrees and point into
// `root`, which is not changed meanwhile.
std::vector<std::uint64_t> ranked_children(const TrimNode& root, bool selected_only) {
    std::vector<const TrimNode*> nodes;
    nodes.reserve(root.children.size());
    for (const TrimNode& child : root.children)
        if (child.selected || !selected_only)
            nodes.push_back(&child);
    std::stable_sort(nodes.begin(), nodes.end(), [](const TrimNode* a, const TrimNode* b) {
        if (a->value > b->value)
            return true;
        if (b->value > a->value)
            return false;
        return a->index < b->index;
    });
    std::vector<std::uint64_t> out;
    out.reserve(nodes.size());
    for (const TrimNode* node : nodes)
        out.push_back(node->index);
    return out;
}

// Stops at the topmost deselected node, so items nested in a removed one are not listed
// separately. Indices are appended in tree order and `out` is not cleared first.
void collect_removed_indices(const TrimNode& node, std::vector<std::uint64_t>& out) {
    if (!node.selected) {
        if (node.kind == TrimNodeKind::Item)
            out.push_back(node.index);
        return;
    }
    for (const TrimNode& child : node.children)
        collect_removed_indices(child, out);
}

} // namespace tavrel::answer
