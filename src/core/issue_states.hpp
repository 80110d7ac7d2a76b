// The states the issue tools list for `state`, and what a tracker whose states are those words
// alone (GitHub, GitLab) makes of any other: trackers with statuses of their own (Jira, ClickUp)
// take a status's name in their place, so the tools leave the word to the provider.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrel::core {

// The states update_issue lists: where an issue is moved to.
inline constexpr std::string_view k_update_states[] = {"open", "closed"};
// The states get_issues lists: which issues are listed.
inline constexpr std::string_view k_filter_states[] = {"open", "closed", "all"};

// `state` held to what a tracker without statuses of its own takes: one of `taken` (the listed
// words and the tracker's own other spellings of them, compared exactly). Any other is refused
// before any request, as the tools refuse a value outside their list, with the argument and the
// listed words named: InvalidData "'state': invalid value: string \"purple\", expected `open` or
// `closed`", marked as a refusal of the call's arguments. No state is nothing to hold.
[[nodiscard]] Result<void> hold_state(const std::optional<std::string>& state,
                                      std::span<const std::string_view> taken,
                                      std::span<const std::string_view> listed);

} // namespace tavrel::core
