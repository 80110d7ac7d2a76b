// The host-name suffix that every Jira Cloud site shares, for the code that tells Cloud sites
// from self-hosted servers (their API versions and sign-in rules differ).
#pragma once

#include <string_view>

namespace tavrel::config {

inline constexpr std::string_view k_jira_cloud_host_suffix = ".atlassian.net";

// Whether an address names a Jira Cloud site: it contains the Cloud host suffix anywhere.
[[nodiscard]] constexpr bool is_jira_cloud_url(std::string_view url) {
    return url.find(k_jira_cloud_host_suffix) != std::string_view::npos;
}

} // namespace tavrel::config
