// Planning the follow-up calls an agent is likely to make next: predictions from the recent
// calls' value models, ranking within the prefetch token budget, and the argument objects
// projected from the current result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "pipeline/adaptive_config.hpp"

namespace tavrel::pipeline {

// One prefetch to dispatch.
struct PrefetchRequest {
    std::string tool;
    // An object with one member.
    codec::json::Value arguments;
    std::optional<std::string> rate_limit_host;
    std::uint32_t predicted_cost_tokens = 0;
    friend bool operator==(const PrefetchRequest&, const PrefetchRequest&) = default;
};

// The largest of 1 and typical_kb × 1024 bytes (saturated to 32 bits) at 4 bytes per token.
[[nodiscard]] std::uint32_t predicted_cost_tokens(const CostModel& cost);

// The requests in dispatch order; empty when nothing is worth prefetching. `recent` is oldest
// first with the current call last; `budget` is the prefetch token budget of one call.
[[nodiscard]] std::vector<PrefetchRequest> plan_follow_ups(std::string_view current_tool,
                                                           const codec::json::Value& current_result,
                                                           const std::vector<std::string>& recent,
                                                           const ToolValueModels& tools,
                                                           std::uint32_t budget);

// The argument objects of the follow-up `follow_up_tool`, from `result` through `link` (the
// current tool's link to it): the search, file-search and grep rows first, else the link's
// generic `projection` → `projection_arg`.
[[nodiscard]] std::vector<codec::json::Value>
project_follow_up_arguments(std::string_view current_tool, std::string_view follow_up_tool,
                            const FollowUpLink& link, const codec::json::Value& result);

// The host of the arguments' "url" (user information and port dropped, brackets of an address
// kept), else the model's own `rate_limit_host`.
[[nodiscard]] std::optional<std::string> rate_limit_host_of(const codec::json::Value& arguments,
                                                            const ToolValueModel* model);

} // namespace tavrel::pipeline
