// The provider connectivity checks: the frame they share (skips, token lookup, outcomes,
// details), the pieces of their HTTP probes, and the probe of each provider.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "codec/json.hpp"
#include "config/sections.hpp"
#include "doctor/check.hpp"
#include "http/client.hpp"

namespace tavrel::doctor {

struct ProviderCheckUser {
    std::string username;
    std::optional<std::string> name;
    std::optional<std::string> email;
};

// Header values exactly as received.
struct RateLimitInfo {
    std::optional<std::string> limit;
    std::optional<std::string> remaining;
    std::optional<std::string> reset;
    std::optional<std::string> used;
    std::optional<std::string> resource;
};

struct ProviderCheckSuccess {
    std::string message;
    std::optional<ProviderCheckUser> user;
    std::optional<RateLimitInfo> rate_limit;
};

// A probe's answer: the success, or the failure text that follows "{provider} connectivity
// failed: ".
using ProbeOutcome = tl::expected<ProviderCheckSuccess, std::string>;

// "{label}: {detail}": the label by status, the detail the trimmed body, else the status's
// reason phrase, else "request failed".
[[nodiscard]] std::string classify_http_status(std::uint16_t status, std::string_view body);

// The rate-limit headers of "github", "gitlab" or "jira"; absent for other keys and when none
// of the headers counts (a value with a byte other than tab or 0x20 to 0x7E does not).
[[nodiscard]] std::optional<RateLimitInfo> read_rate_limit_headers(const http::Headers& headers,
                                                                   std::string_view provider);

// The details of a passing provider check.
[[nodiscard]] codec::json::Value provider_check_details(std::string_view provider,
                                                        std::string_view context,
                                                        std::string_view token_key,
                                                        std::string_view token_source,
                                                        const ProviderCheckSuccess& success);

// RFC 4648 base64, standard alphabet, "=" padding.
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// The probes. Each sends one request of its own (the Slack one through the Slack client) and
// ends within the services' network time limit; `url_key` is the setting that holds the
// section's address ("github.base_url", "contexts.work.jira.url"), named when the address cannot
// be read, which fails the probe before anything is sent.
[[nodiscard]] boost::asio::awaitable<ProbeOutcome>
check_github_api(config::GitHubConfig section, std::string token, DoctorServices services,
                 std::string url_key = "github.base_url");
[[nodiscard]] boost::asio::awaitable<ProbeOutcome>
check_gitlab_api(config::GitLabConfig section, std::string token, DoctorServices services,
                 std::string url_key = "gitlab.url");
[[nodiscard]] boost::asio::awaitable<ProbeOutcome> check_clickup_api(config::ClickUpConfig section,
                                                                     std::string token,
                                                                     DoctorServices services,
                                                                     std::string url_key = {});
[[nodiscard]] boost::asio::awaitable<ProbeOutcome> check_jira_api(config::JiraConfig section,
                                                                  std::string token,
                                                                  DoctorServices services,
                                                                  std::string url_key = "jira.url");
[[nodiscard]] boost::asio::awaitable<ProbeOutcome>
check_slack_api(config::SlackConfig section, std::string token, DoctorServices services,
                std::string url_key = "slack.base_url");

} // namespace tavrel::doctor
