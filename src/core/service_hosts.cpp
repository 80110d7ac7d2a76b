// The providers' own service hosts.
#include "core/service_hosts.hpp"

#include <algorithm>
#include <array>

namespace tavrel::core {
namespace {

constexpr std::array<std::string_view, 2> k_github = {"api.github.com", "github.com"};
constexpr std::array<std::string_view, 1> k_gitlab = {"gitlab.com"};
constexpr std::array<std::string_view, 1> k_clickup = {"api.clickup.com"};
// A Cloud site is "{site}.atlassian.net"; the suffix alone is no site.
constexpr std::array<std::string_view, 1> k_jira = {"api.atlassian.com"};
constexpr std::array<std::string_view, 1> k_fireflies = {"api.fireflies.ai"};
constexpr std::array<std::string_view, 1> k_slack = {"slack.com"};

constexpr std::array<ServiceAddresses, 6> k_services = {{
    {"github", "base_url", k_github, {}},
    {"gitlab", "url", k_gitlab, {}},
    {"clickup", {}, k_clickup, {}},
    {"jira", "url", k_jira, ".atlassian.net"},
    {"fireflies", {}, k_fireflies, {}},
    {"slack", "base_url", k_slack, {}},
}};

} // namespace

std::span<const ServiceAddresses> service_addresses() {
    return k_services;
}

bool is_service_host(std::string_view host) {
    return std::any_of(k_services.begin(), k_services.end(), [&](const ServiceAddresses& row) {
        if (std::find(row.hosts.begin(), row.hosts.end(), host) != row.hosts.end())
            return true;
        return !row.site_suffix.empty() && host.size() > row.site_suffix.size() &&
               host.ends_with(row.site_suffix);
    });
}

} // namespace tavrel::core
