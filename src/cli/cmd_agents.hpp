// `tavrel agents list`: the detected agent tools as a table or a JSON document.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "core/result.hpp"
#include "onboarding/agents.hpp"

namespace tavrel::cli {

[[nodiscard]] core::Result<void> run_agents(AgentsListFormat format, std::ostream& out);

// The listings of a detected list; `primary` is the agent `rank_agents` picked, or nullptr.
// Ages in the table are counted to `now`.
[[nodiscard]] std::string agents_table(const std::vector<onboarding::DetectedAgent>& agents,
                                       const onboarding::DetectedAgent* primary,
                                       onboarding::AgentTime now);
[[nodiscard]] core::Result<std::string>
agents_json(const std::vector<onboarding::DetectedAgent>& agents,
            const onboarding::DetectedAgent* primary);

// "just now", "{}s ago", "{}m ago", "{}h ago" (under two days), "{}d ago" (under 60 days), else
// the UTC date.
[[nodiscard]] std::string last_use_text(onboarding::AgentTime last_used, onboarding::AgentTime now);
// RFC 3339 in UTC with "Z"; a fraction of 3, 6 or 9 digits only when there is one.
[[nodiscard]] std::string rfc3339_utc(onboarding::AgentTime at);

} // namespace tavrel::cli
