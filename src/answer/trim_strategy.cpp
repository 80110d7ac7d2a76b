// The nine trim strategies, their valuations and the tool table that picks one.
#include "answer/trim_strategy.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace tavrel::answer {

namespace {

// The child and its direct children get the same value.
void set_item_value(TrimNode& child, double value) {
    // Nodes deeper than the direct children keep the value they were built with, and the selection
    // flags are not touched.
    child.value = value;
    for (TrimNode& part : child.children)
        part.value = value;
}

// A power with an integer exponent by repeated squaring, so that the rounding is that of the
// integer-power routine rather than of the general `pow`.
double power_int(double base, std::int32_t exponent) {
    // The sign is only remembered here; the loop works on the negative number as it stands,
    // because division truncates toward zero. For -3 the steps are -3, -1, 0, both odd, so
    // `result` becomes base^3 and is inverted at the end.
    const bool reciprocal = exponent < 0;
    double result = 1.0;
    for (;;) {
        if (exponent & 1)
            result *= base;
        exponent /= 2;
        if (exponent == 0)
            break;
        // Squared only when bits remain, so no unused square is computed that could overflow.
        // Exponent 5 multiplies in base and base^4 and skips base^2.
        base *= base;
    }
    return reciprocal ? 1.0 / result : result;
}

// Walks the whole subtree whatever its selection flags say, so depth is bounded only by the tree
// itself.
void set_all(TrimNode& node) {
    node.value = 1.0;
    for (TrimNode& child : node.children)
        set_all(child);
}

// Adapts a plain assigning function to the virtual interface. It holds nothing but the pointer, so
// one object can serve many trims at once.
class FunctionValuation final : public StrategyValuation {
  public:
    explicit FunctionValuation(void (*assign)(TrimNode&)) : m_assign(assign) {}
    void assign_values(TrimNode& root) const override { m_assign(root); }

  private:
    void (*m_assign)(TrimNode&);
};

class CascadingValuation final : public StrategyValuation {
  public:
    explicit CascadingValuation(double base) : m_base(base) {}
    void assign_values(TrimNode& root) const override { assign_values_cascading(root, m_base); }

  private:
    double m_base;
};

// Keeps the seed and not the running state: a shared object gives the same sequence on each call,
// and `assign_values` can stay const.
class RandomValuation final : public StrategyValuation {
  public:
    explicit RandomValuation(std::uint64_t seed) : m_seed(seed) {}
    void assign_values(TrimNode& root) const override { assign_values_random(root, m_seed); }

  private:
    std::uint64_t m_seed;
};

// Indexed by the numeric value of `TrimStrategy`, so the order must follow the enum: "default"
// sits at 5 for `default_strategy`. Moving a name changes what both `strategy_name` and
// `parse_strategy` answer.
constexpr std::array<std::string_view, 9> k_names = {
    "element_count", "cascading", "size_proportional", "thread_level", "head_tail",
    "default",       "random",    "reversed",          "priority",
};

struct ToolStrategy {
    std::string_view tool;
    TrimStrategy strategy;
};

// Every row of the tool table; the budgeted answers of tools elsewhere (upstream ones, the
// statuses list) get the default.
constexpr ToolStrategy k_tool_strategies[] = {
#define TAVREL_TOOL(name, category, kind, access, trim, ...) {#name, TrimStrategy::trim},
#include "core/tool_table.inc"
#undef TAVREL_TOOL
};

// Exact, case-sensitive match by linear scan; if a name stood in the table twice, the earlier row
// would win.
std::optional<TrimStrategy> lookup_tool(std::string_view name) {
    for (const ToolStrategy& entry : k_tool_strategies)
        if (entry.tool == name)
            return entry.strategy;
    return std::nullopt;
}

} // namespace

std::string_view strategy_name(TrimStrategy strategy) {
    // The remainder keeps the index inside the array for a code outside the enum; 9, for instance,
    // reads the name at 0.
    return k_names[static_cast<std::size_t>(strategy) % k_names.size()];
}

std::optional<TrimStrategy> parse_strategy(std::string_view name) {
    for (std::size_t i = 0; i < k_names.size(); ++i)
        if (k_names[i] == name)
            return static_cast<TrimStrategy>(i);
    return std::nullopt;
}

void assign_values_default(TrimNode& root) {
    set_all(root);
}

void assign_values_linear(TrimNode& root) {
    // Value falls with position from 1.0 towards 0.3 without reaching it: of ten children the
    // first gets 1.0 and the last 1 - 0.9 * 0.7 = 0.37. With no children the loop does not run, so
    // nothing is divided by 0.
    const double n = static_cast<double>(root.children.size());
    for (std::size_t i = 0; i < root.children.size(); ++i)
        set_item_value(root.children[i], 1.0 + (static_cast<double>(i) / n) * -0.7);
}

void assign_values_reversed(TrimNode& root) {
    const std::size_t n = root.children.size();
    // A lone child would otherwise give 0 / 0; with 1.0 it gets 0.3. Three children get 0.3, 0.65
    // and 1.0, the last one reaching the top exactly because the divisor is n - 1.
    const double d = n == 1 ? 1.0 : static_cast<double>(n) - 1.0;
    for (std::size_t i = 0; i < n; ++i)
        set_item_value(root.children[i], (static_cast<double>(i) / d) * 0.7 + 0.3);
}

void assign_values_cascading(TrimNode& root, double base) {
    const std::size_t n = root.children.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Counts the children after this one, so the last gets base^0 = 1.0. With base 0.95 three
        // children get 0.9025, 0.95 and 1.0.
        auto exponent = static_cast<std::int32_t>(n - 1 - i);
        set_item_value(root.children[i], power_int(base, exponent));
    }
}

void assign_values_thread_level(TrimNode& root) {
    for (TrimNode& thread : root.children) {
        thread.value = 1.0;
        // The opening and the latest reply outweigh the middle: five replies get 1, 0.5, 0.5, 0.5,
        // 1, while one or two replies all get 1.
        const std::size_t replies = thread.children.size();
        for (std::size_t j = 0; j < replies; ++j)
            thread.children[j].value = (j == 0 || j + 1 == replies) ? 1.0 : 0.5;
    }
}

void assign_values_head_tail(TrimNode& root) {
    const std::size_t n = root.children.size();
    // In 64 bits: a 32-bit 0.3 lies above 0.3, so fifty children would get a head of 16.
    const double head = std::ceil(0.3 * static_cast<double>(n));
    // The tail is worth more than the head: of ten children the first three get 0.8 and the other
    // seven 1.0. Parts of a child are not set here and keep their built value.
    for (std::size_t i = 0; i < n; ++i)
        root.children[i].value = static_cast<double>(i) < head ? 0.8 : 1.0;
}

void assign_values_size_proportional(TrimNode& root) {
    // With equal value per token, `node_value` of a child comes out as its token count, so larger
    // children weigh more in the selection by size alone.
    for (TrimNode& child : root.children)
        set_item_value(child, 1.0);
}

void assign_values_random(TrimNode& root, std::uint64_t seed) {
    std::uint64_t state = seed;
    for (TrimNode& child : root.children) {
        // The unsigned product wraps modulo 2^64, which the generator relies on. It steps once per
        // child, so the parts of a child share its number.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift leaves the upper 31 bits, at most 2147483647, and the divisor is about twice
        // that; this is why values stay below 0.5.
        set_item_value(child, static_cast<double>(state >> 33) / 4294967295.0);
    }
}

const StrategyValuation& valuation_for(TrimStrategy strategy) {
    // Stateless or constant: one object per strategy for the whole process, shared by every
    // trim (they are only read).
    static const FunctionValuation linear(&assign_values_linear);
    static const CascadingValuation cascading(k_cascading_base);
    static const FunctionValuation size_proportional(&assign_values_size_proportional);
    static const FunctionValuation thread_level(&assign_values_thread_level);
    static const FunctionValuation head_tail(&assign_values_head_tail);
    static const RandomValuation random(k_random_seed);
    static const FunctionValuation reversed(&assign_values_reversed);
    static const FunctionValuation all_equal(&assign_values_default);
    switch (strategy) {
    case TrimStrategy::element_count:
    case TrimStrategy::priority:
        return linear;
    case TrimStrategy::cascading:
        return cascading;
    case TrimStrategy::size_proportional:
        return size_proportional;
    case TrimStrategy::thread_level:
        return thread_level;
    case TrimStrategy::head_tail:
        return head_tail;
    case TrimStrategy::random:
        return random;
    case TrimStrategy::reversed:
        return reversed;
    case TrimStrategy::default_strategy:
        // Leaves the switch for the same return that catches codes outside the enum.
        break;
    }
    return all_equal;
}

TrimStrategy strategy_for_tool(const FormatOptions& options, std::string_view tool) {
    std::string_view name = options.tool_name ? std::string_view(*options.tool_name) : tool;
    // The full name is tried before any splitting, so a table entry that itself contains "__" is
    // still found.
    if (auto hit = lookup_tool(name))
        return *hit;
    // A prefixed upstream name: prefix "__" tool; only the text after the first "__" counts.
    if (auto split = name.find("__"); split != std::string_view::npos)
        if (auto hit = lookup_tool(name.substr(split + 2)))
            return *hit;
    // Reached when neither the full name nor the part after the first "__" is in the table. For
    // "a__b__c" that part is "b__c"; no further split is tried.
    return TrimStrategy::default_strategy;
}

} // namespace tavrel::answer
