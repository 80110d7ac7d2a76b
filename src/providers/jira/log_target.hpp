// The log target of Jira's client, the module path a user filters its lines on: it belongs to
// the provider's folder, so that the log's own list of targets names no provider.
#pragma once

#include <string_view>

namespace tavrel::providers::jira {

inline constexpr std::string_view k_log_target = "tavrel_jira::client";

} // namespace tavrel::providers::jira
