// The provider connectivity checks: the frame they share (skips, token lookup, outcomes,
// details), the pieces of their HTTP probes, and the probes themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "codec/json.hpp"
#include "config/sections.hpp"
#include "doctor/check.hpp"
#include "http/client.hpp"
#include "providers/frame/current_user_probe.hpp"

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

// The rate-limit headers the descriptor of the provider with that word names; absent for one that
// names none, for any other word, and when none of the headers counts (a value with a byte other
// than tab or 0x20 to 0x7E does not).
[[nodiscard]] std::optional<RateLimitInfo> read_rate_limit_headers(const http::Headers& headers,
                                                                   std::string_view provider);

// The details of a passing provider check.
[[nodiscard]] codec::json::Value provider_check_details(std::string_view provider,
                                                        std::string_view context,
                                                        std::string_view token_key,
                                                        std::string_view token_source,
                                                        const ProviderCheckSuccess& success);

// The probe of a provider whose folder offers its current-user request: `make_probe` builds it
// (a failure to make the provider's HTTP client is the probe's), and the request is sent within
// the services' network time limit. A URL that cannot be read fails the probe before anything is
// sent, naming the setting the request carries (its url_key). The pass says "{label} API
// authenticated as @{user}" (or "for {scope}"), with the rate-limit headers of the provider's
// descriptor.
[[nodiscard]] boost::asio::awaitable<ProbeOutcome>
check_current_user(std::function<providers::frame::CurrentUserProbe()> make_probe,
                   std::string_view provider, std::string_view label, DoctorServices services);

// The probe of the Slack section, through the Slack client the services hold; it ends within the
// services' network time limit.
[[nodiscard]] boost::asio::awaitable<ProbeOutcome>
check_slack_api(config::SlackConfig section, std::string token, DoctorServices services,
                std::string url_key = "slack.base_url");

} // namespace tavrel::doctor
