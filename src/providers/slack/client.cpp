// The Slack client: its construction, the one road every Web API call takes (pacing, the form
// POST, the retry after a 429), the token check, and the hand-over of each operation to the file
// that writes it.
#include "providers/slack/client.hpp"

#include <algorithm>

#include "config/provider_sections.hpp"
#include "core/chat.hpp"
#include "http/credential_gate.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "platform/unicode.hpp"
#include "providers/slack/log_target.hpp"
#include "providers/slack/operations.hpp"

namespace tavrel::providers::slack {

namespace {

frame::Service slack_service(const std::string& token, std::chrono::milliseconds time_limit) {
    frame::Service service{std::string(k_log_target), "Slack", {}, time_limit};
    // `api_call` adds no Authorization header of its own; the token reaches its requests through
    // these service headers.
    service.headers.emplace_back("Authorization", "Bearer " + token);
    return service;
}

// A failure of the transfer itself: the client's time limit stays a Timeout, and a refusal of
// the credential gate (a request never sent) stays the refusal; anything else is the network's.
core::CoreError transport_error(core::CoreError error, const std::string& url) {
    if (error.is(core::CoreError::Kind::Timeout) || error.is(core::CoreError::Kind::Config))
        return error;
    return core::CoreError::network("error sending request for url (" + http::redact_url(url) +
                                    "): " + error.message());
}

} // namespace

SlackSettings default_slack_settings() {
    SlackSettings settings;
    settings.required_scopes = config::default_slack_scopes();
    return settings;
}

std::vector<std::string> parse_oauth_scopes(const http::Response& response) {
    std::vector<std::string> scopes;
    const auto value = response.header("x-oauth-scopes");
    if (!value)
        return scopes;
    // One byte outside tab and visible ASCII rejects the whole header. The check runs before the
    // splitting, so the list returned here is still empty and not half filled.
    for (char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E))
            return scopes;
    }
    std::string_view rest = *value;
    // Takes the text up to the next comma, or the whole rest when there is none, which is also the
    // last round. "chat:write, ,users:read" gives "chat:write" and "users:read"; the blank middle
    // piece is dropped.
    for (;;) {
        const auto comma = rest.find(',');
        const std::string_view piece = platform::trim_white_space(rest.substr(0, comma));
        if (!piece.empty())
            scopes.emplace_back(piece);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return scopes;
}

// Members are initialised in the order the class declares them, and `m_frame` reads `m_token`, not
// the moved-from parameter. `m_token` must stay declared before `m_frame`, or the bearer header
// would be built from a string not yet constructed.
SlackClient::SlackClient(std::string token, SlackSettings settings)
    : m_token(std::move(token)),
      m_base_url(frame::without_trailing_slashes(std::move(settings.base_url))),
      m_url_key(std::move(settings.url_key)),
      m_required_scopes(std::move(settings.required_scopes)),
      m_frame(slack_service(m_token, settings.time_limit)),
      m_limiter(std::make_shared<SlackRateLimiter>(std::move(settings.clock))) {}

SlackClient::SlackClient(std::string token)
    : SlackClient(std::move(token), default_slack_settings()) {}

SlackClient& SlackClient::with_base_url(std::string base_url, std::string url_key) {
    m_base_url = frame::without_trailing_slashes(std::move(base_url));
    m_url_key = std::move(url_key);
    return *this;
}

// The list is not sent to Slack. It only changes which scopes `auth_test` reports as missing.
SlackClient& SlackClient::with_required_scopes(std::vector<std::string> scopes) {
    m_required_scopes = std::move(scopes);
    return *this;
}

// The method and parameters are taken by value so that the coroutine owns them while it is
// suspended. The checks that need no network come first, so a refused URL or token uses up no rate
// limiter slot. The client itself must outlive the call.
core::AsyncResult<http::Response> SlackClient::api_call(std::string method, Params params) const {
    const std::string url = m_base_url + "/" + method;
    log::debug(k_log_target, "slack api request",
               {{"url", http::redact_url(url)}, {"tier", std::string(tier_text(tier_of(method)))}});
    // A URL that does not read is no plain http, nor a fault of the request's building; a bearer
    // token in clear text could be read by anyone on the way.
    if (auto refused = m_frame.gate().check(url, m_url_key))
        co_return core::fail(core::CoreError::config(std::move(refused->text)));
    if (!frame::is_header_value(m_token))
        co_return core::fail(core::CoreError::network("builder error"));
    // Encoded once and copied into the request on each attempt, since sending consumes the
    // request.
    const std::string body = form_encode(params);
    for (int attempt = 1;; ++attempt) {
        // The slot is acquired inside the loop so that the retry is paced like a first attempt.
        // The pause after a 429 also happens here: `penalize` records it, and the next `acquire`
        // honours it.
        if (auto slot = co_await m_limiter->acquire(method); !slot)
            co_return core::fail(std::move(slot).error());
        http::Request request = m_frame.request("POST", url);
        request.url_key = m_url_key;
        request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        request.body = body;
        auto response = co_await m_frame.send_quietly(std::move(request));
        if (!response)
            co_return core::fail(transport_error(std::move(response).error(), url));
        // Other statuses, error ones included, go back as a response. Judging them is left to the
        // caller, as `auth_test` does through `check_slack_response`.
        if (response->status != 429)
            co_return std::move(*response);
        const auto wait = http::retry_after_seconds(*response);
        // Recorded even when this call gives up, because the limiter is shared by the client's
        // calls and later ones to the same method must be held back too.
        m_limiter->penalize(method, wait);
        // A longer wait is not slept here: the reply says how long Slack asks to wait.
        const bool retry = attempt == 1 && wait &&
                           *wait <= static_cast<std::uint64_t>(k_longest_wait_in_call.count());
        // A 429 on the second attempt ends here, since `attempt` is then 2. One call therefore
        // sends at most two requests, and a 429 without a readable wait is not retried.
        if (!retry)
            co_return std::move(*response);
    }
}

core::AsyncResult<core::MessengerTokenInfo> SlackClient::check_token() const {
    co_return co_await auth_test();
}

core::AsyncResult<SlackAuthTestResult> SlackClient::auth_test() const {
    log::debug(k_log_target, "slack auth.test request",
               {{"url", http::redact_url(m_base_url + "/auth.test")}});
    auto response = co_await api_call("auth.test", {});
    if (!response)
        co_return core::fail(std::move(response).error());
    // The scopes travel in a header and the identity in the body, which is why this calls
    // `api_call` directly: `call_method` would return only the parsed body.
    std::vector<std::string> scopes = parse_oauth_scopes(*response);
    auto reply = check_slack_response<SlackAuthTestResponse>(*response);
    if (!reply)
        co_return core::fail(std::move(reply).error());
    if (!reply->ok) {
        // Narrower than the other calls' mapping: the token check reports what the token is,
        // so only the codes about the token itself get kinds of their own.
        std::string code = reply->error.value_or("unknown_slack_error");
        if (code == "not_authed" || code == "invalid_auth")
            co_return core::fail(core::CoreError::unauthorized(std::move(code)));
        if (code == "missing_scope")
            co_return core::fail(core::CoreError::forbidden(std::move(code)));
        // Slack puts these refusals in the body of a successful reply, hence the fixed 200. A code
        // such as "account_inactive" ends up here, and so does a refusal with no code, as
        // "unknown_slack_error".
        co_return core::fail(core::CoreError::api(200, std::move(code)));
    }
    SlackAuthTestResult result;
    result.team = reply->team.value_or("");
    result.team_id = reply->team_id.value_or("");
    result.user_id = reply->user_id.value_or("");
    result.user = std::move(reply->user);
    result.bot_id = std::move(reply->bot_id);
    result.url = std::move(reply->url);
    // Missing scopes keep the order of the required list: with "chat:write" and "users:read"
    // required and only "chat:write" held, "users:read" is reported. If the reply had no usable
    // scope header, every required scope is reported. `scopes` is moved into the result only after
    // this search.
    for (const std::string& required : m_required_scopes) {
        if (std::find(scopes.begin(), scopes.end(), required) == scopes.end())
            result.missing_scopes.push_back(required);
    }
    result.scopes = std::move(scopes);
    co_return result;
}

core::AsyncResult<core::ProviderResult<core::Chat>>
SlackClient::get_chats(core::ChatListRequest request) const {
    // This and the three methods below are not coroutines themselves; they hand back the
    // operation's own awaitable. The operation works on `*this`, so the client must stay alive
    // until that awaitable has finished.
    return list_conversations(*this, std::move(request));
}

core::AsyncResult<core::ProviderResult<core::ChatMessage>>
SlackClient::get_messages(core::MessageListRequest request) const {
    return fetch_history(*this, std::move(request));
}

core::AsyncResult<core::ProviderResult<core::ChatMessage>>
SlackClient::search_messages(core::MessageSearchRequest request) const {
    return search_slack_messages(*this, std::move(request));
}

core::AsyncResult<core::ChatMessage>
SlackClient::send_message(core::SendMessageRequest request) const {
    return post_message(*this, std::move(request));
}

std::shared_ptr<SlackClient> make_client(const config::SlackConfig& section, std::string token,
                                         std::string url_key) {
    SlackSettings settings = default_slack_settings();
    // The section's list replaces the default scopes outright, even when it is empty. A missing
    // base URL, by contrast, keeps the public root, and the time limit and clock keep their
    // defaults.
    settings.required_scopes = section.required_scopes;
    if (section.base_url)
        settings.base_url = *section.base_url;
    settings.url_key = std::move(url_key);
    return std::make_shared<SlackClient>(std::move(token), std::move(settings));
}

std::shared_ptr<core::MessengerProvider> make_provider(const config::SlackConfig& section,
                                                       std::string token, std::string url_key) {
    return make_client(section, std::move(token), std::move(url_key));
}

} // namespace tavrel::providers::slack
