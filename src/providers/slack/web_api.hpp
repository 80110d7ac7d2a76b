// What every Slack Web API call shares: the form body, the reading of a reply's HTTP status and
// body into its record, Slack's error codes as CoreErrors, and the small argument checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/result.hpp"
#include "http/client.hpp"
#include "providers/frame/reply.hpp"
#include "providers/slack/log_target.hpp"
#include "providers/slack/records.hpp"

namespace tavrel::providers::slack {

// A method's arguments in the order they are sent; names and values go as they are.
using Params = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded as the WHATWG URL Standard serialises it: ASCII letters,
// digits and "*-._" kept, a space as "+", every other byte as "%XX" (upper-case hex), pairs
// joined by "&".
[[nodiscard]] std::string form_encode(const Params& params);

// Slack's "ok" and "error": success, or the code as a CoreError (not_authed and invalid_auth
// Unauthorized; missing_scope and not_allowed_token_type Forbidden; ratelimited RateLimited;
// user_not_found and channel_not_found NotFound; any other code, and none at all
// ("unknown_slack_error"), Api with status 200).
[[nodiscard]] core::Result<void> map_slack_error(bool ok, std::optional<std::string> error);

// A "since"/"until" argument: trimmed, and passed on as text when it reads as a decimal number
// (Slack's "1712448000.000100"); nothing when absent or blank; otherwise InvalidData
// "{name} must be a Slack timestamp string".
[[nodiscard]] core::Result<std::optional<std::string>>
check_timestamp_param(std::string_view name, const std::optional<std::string>& value);

// The conversation's name, else "dm-{user}" for a direct one, else its id.
[[nodiscard]] std::string slack_conversation_name(const SlackConversation& conversation);

// A reply judged by its HTTP status: 429 RateLimited with its Retry-After, any other status
// outside 2xx the shared status error with the body's short excerpt (frame::error_text).
[[nodiscard]] core::Result<void> check_slack_status(const http::Response& response);

// The checked reply read as T by frame::read_reply (an optional member that does not read is
// left out with a DEBUG line); a 2xx body that is not the record is InvalidData "error decoding
// response body. Response preview: {the body's short excerpt}". Slack's "ok" is the caller's to
// read.
template <class T>
[[nodiscard]] core::Result<T> check_slack_response(const http::Response& response) {
    if (auto checked = check_slack_status(response); !checked)
        return core::fail(std::move(checked).error());
    // The decoder's own description would name Slack's members to the agent; the reply itself
    // says what came instead.
    return frame::read_reply<T>(response.body, k_log_target, [&](std::string_view) {
        return core::CoreError::invalid_data("error decoding response body. Response preview: " +
                                             frame::error_text(response));
    });
}

} // namespace tavrel::providers::slack
