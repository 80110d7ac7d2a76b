// The log target of GitLab's client, the module path a user filters its lines on: it belongs to
// the provider's folder, so that the log's own list of targets names no provider.
#pragma once

#include <string_view>

namespace tavrel::providers::gitlab {

inline constexpr std::string_view k_log_target = "tavrel_gitlab::client";

} // namespace tavrel::providers::gitlab
