// Trim strategies: which value per token the nodes of a trim tree get, chosen by tool name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "answer/format_options.hpp"
#include "answer/trim_tree.hpp"

namespace tavrel::answer {

enum class TrimStrategy : std::uint8_t {
    element_count = 0,
    cascading = 1,
    size_proportional = 2,
    thread_level = 3,
    head_tail = 4,
    default_strategy = 5,
    random = 6,
    reversed = 7,
    priority = 8,
};

// The name the format-pipeline command takes ("element_count", ..., "default", "priority").
[[nodiscard]] std::string_view strategy_name(TrimStrategy strategy);
[[nodiscard]] std::optional<TrimStrategy> parse_strategy(std::string_view name);

// Sets the `value` of nodes of a freshly built tree and nothing else.
class StrategyValuation {
  public:
    virtual ~StrategyValuation() = default;
    virtual void assign_values(TrimNode& root) const = 0;
};

// Each of these sets the root's children and their direct children only, except
// `assign_values_default`, which sets every node, the root included.
void assign_values_default(TrimNode& root);
void assign_values_linear(TrimNode& root);
void assign_values_reversed(TrimNode& root);
void assign_values_cascading(TrimNode& root, double base);
void assign_values_thread_level(TrimNode& root);
void assign_values_head_tail(TrimNode& root);
void assign_values_size_proportional(TrimNode& root);
// Values in [0, 0.5) from a linear congruential generator started at `seed` on every call.
void assign_values_random(TrimNode& root, std::uint64_t seed);

constexpr double k_cascading_base = 0.95;
constexpr std::uint64_t k_random_seed = 42;

// The valuation of a strategy: one shared object per strategy, made once (no allocation per
// trim); any code outside 0-8 gets the default one.
[[nodiscard]] const StrategyValuation& valuation_for(TrimStrategy strategy);

// The strategy for a tool's output; the options' own tool name, when given, wins over `tool`.
[[nodiscard]] TrimStrategy strategy_for_tool(const FormatOptions& options, std::string_view tool);

} // namespace tavrel::answer
