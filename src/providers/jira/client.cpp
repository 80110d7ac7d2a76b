// The Jira client: construction, authentication, the request helpers every operation sends
// through, reply reading with its previews, and the current user.
#include "providers/jira/client.hpp"

#include "codec/utf8.hpp"
#include "config/provider_sections.hpp"
#include "core/asset.hpp"
#include "core/issue.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "log/secrets.hpp"
#include "platform/crypto.hpp"
#include "providers/jira/log_target.hpp"
#include "providers/jira/records.hpp"

namespace tavrel::providers::jira {

namespace json = codec::json;

namespace {

// Both paths start with '/' and end without one, since the site URL before them has lost its
// trailing slashes and paths such as "/myself" follow directly. site_base_of() strips these same
// constants, so building and stripping stay in step.
constexpr std::string_view k_cloud_api = "/rest/api/3";
constexpr std::string_view k_server_api = "/rest/api/2";

// Standard alphabet with "=" padding (RFC 4648), as Basic authentication takes it.
std::string base64_of(std::string_view text) {
    return platform::base64_encode(text);
}

// The e-mail counts only on Cloud. On a self-hosted server the token "bob:pw" is sent as Basic and
// "abc123" as Bearer; on Cloud a colon in the token changes nothing, as Basic splits at the first
// colon, the one after the e-mail.
std::string authorization_of(bool self_hosted, const std::string& email, const std::string& token) {
    if (!self_hosted)
        return "Basic " + base64_of(email + ":" + token);
    // A self-hosted token with a colon is a user name and a password.
    if (token.find(':') != std::string::npos)
        return "Basic " + base64_of(token);
    return "Bearer " + token;
}

// These two headers are the ones the frame puts on each request the client starts, so the
// credentials are worked out once, at construction.
frame::Service jira_service(std::string authorization, std::string url_key) {
    frame::Service service{
        std::string(k_log_target),
        "Jira",
        {{"User-Agent", "tavrel-tools"}, {"Authorization", std::move(authorization)}}};
    service.url_key = std::move(url_key);
    return service;
}

// Every trailing "/rest/api/3", then every trailing "/rest/api/2": a site URL configured with its
// API path still finds the other REST families beside it.
std::string site_base_of(std::string api_base) {
    // A loop, because a Cloud URL configured with "/rest/api/3" has the path appended again by the
    // constructor and ends with it twice. Each pass shortens the text, so the loop ends.
    while (api_base.ends_with(k_cloud_api))
        api_base.resize(api_base.size() - k_cloud_api.size());
    while (api_base.ends_with(k_server_api))
        api_base.resize(api_base.size() - k_server_api.size());
    return api_base;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view prefix_on_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    // text[end] is the first byte left out, and it exists because the text is longer than the
    // limit. A byte of the form 10xxxxxx there means the cut splits a character, so the cut moves
    // back to that character's first byte. With limit 500 and a three-byte character at 498 to
    // 500, the result is 498 bytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Only what the doctor's check says of the user. Cloud has no `name` and self-hosted servers may
// have no `accountId`, so neither is required.
struct ProbeUser {
    // Empty stands for absent: the record below defaults a missing `name` to "", and
    // read_probe_user() then looks further.
    std::string name;
    std::optional<std::string> account_id;
    std::optional<std::string> display_name;
    std::optional<std::string> email_address;
};

constexpr auto record_of(codec::Tag<ProbeUser>) {
    return codec::record<ProbeUser>("JiraMyself",
                                    codec::field("name", &ProbeUser::name).defaulted(),
                                    codec::field("accountId", &ProbeUser::account_id),
                                    codec::field("displayName", &ProbeUser::display_name),
                                    codec::field("emailAddress", &ProbeUser::email_address));
}

// Interprets the reply to current_user_request() for the doctor. A body that does not decode is
// returned as the error.
frame::ProbeReading read_probe_user(std::string_view body) {
    auto myself = frame::decode_object<ProbeUser>(body);
    if (!myself)
        return tl::unexpected(std::move(myself.error()));
    // A self-hosted reply with name "bob" gives "bob", a Cloud reply with only an account id gives
    // that id, and a reply with neither gives the fixed text, so a successful login still has a
    // handle.
    std::string handle = !myself->name.empty() ? myself->name
                         : myself->account_id  ? *myself->account_id
                                               : std::string("jira-user");
    return frame::ProbeIdentity{std::move(handle), myself->display_name, myself->email_address,
                                std::nullopt};
}

} // namespace

bool is_cloud_url(std::string_view url) {
    return config::is_jira_cloud_url(url);
}

std::string strip_issue_prefix(std::string key) {
    // The 5 is the length of "jira#", and the two must change together. It is removed once:
    // "jira#jira#X-1" becomes "jira#X-1".
    if (key.starts_with("jira#"))
        key.erase(0, 5);
    return key;
}

// Both previews are cut from the body with its secrets masked, the whole of it: a password the
// cut runs through is no longer one a masking after the cut knows.
std::string long_preview(std::string_view body) {
    const std::string shown = log::mask_shown_secrets(std::string(body));
    if (shown.size() <= 500)
        return shown;
    // The 500 bytes are measured on the masked text, but the total is the size of the body before
    // masking. The note comes on top of the limit, so the result can exceed 500 bytes.
    return std::string(prefix_on_boundary(shown, 500)) + "...(truncated, total " +
           std::to_string(body.size()) + " bytes)";
}

std::string short_preview(std::string_view body) {
    const std::string shown = log::mask_shown_secrets(std::string(body));
    if (shown.size() <= 300)
        return shown;
    return std::string(prefix_on_boundary(shown, 300)) + "...(truncated)";
}

// Invalid bytes are replaced before parsing, so one bad byte in a reply does not by itself make
// the whole text unusable as UTF-8.
std::string body_text(const http::Response& response) {
    return codec::utf8::lossy(response.body);
}

// Writes no log event of its own, which suits the attachment calls that send quietly;
// failed_reply() is the counterpart that logs.
core::CoreError status_error(const http::Response& response) {
    return http::status_error(response, frame::error_text(response));
}

std::shared_ptr<core::Provider> make_provider(const config::JiraConfig& section, std::string token,
                                              std::string url_key) {
    // The constructor takes its strings by value, so the client does not depend on `section` after
    // this call.
    return std::make_shared<JiraClient>(section.url, section.project_key, section.email,
                                        std::move(token), std::move(url_key));
}

frame::CurrentUserProbe current_user_probe(const config::JiraConfig& section, std::string token,
                                           std::string, std::string url_key) {
    // The client lives only long enough to build its request, so the probe uses the same URL and
    // Authorization as real calls. The request is returned by value and outlives it.
    const JiraClient client(section.url, section.project_key, section.email, std::move(token),
                            std::move(url_key));
    return {client.current_user_request(), read_probe_user};
}

// Members are initialised in the order the class declares them, and several read earlier ones:
// m_api_base needs m_base_url, m_site_base needs m_api_base, and m_frame needs m_self_hosted and
// m_email. Keep m_frame after those two; the parameter `email` has been moved from by then, which
// is why the member is passed.
JiraClient::JiraClient(std::string url, std::string project_key, std::string email,
                       std::string token, std::string url_key)
    : m_base_url(frame::without_trailing_slashes(url)),
      m_api_base(m_base_url + std::string(is_cloud_url(url) ? k_cloud_api : k_server_api)),
      m_site_base(site_base_of(m_api_base)), m_project_key(std::move(project_key)),
      m_email(std::move(email)), m_self_hosted(!is_cloud_url(url)),
      m_frame(jira_service(authorization_of(m_self_hosted, m_email, token), std::move(url_key))) {}

http::Request JiraClient::request(std::string method, std::string url) const {
    return m_frame.request(std::move(method), std::move(url));
}

http::Request JiraClient::json_request(std::string method, std::string url) const {
    http::Request out = request(std::move(method), std::move(url));
    out.headers.emplace_back("Content-Type", "application/json");
    return out;
}

// Built on request(), not json_request(), so that no Content-Type is added here before
// set_json_text_body() prepares the body.
http::Request JiraClient::with_body(std::string method, std::string url, std::string body) const {
    http::Request out = request(std::move(method), std::move(url));
    frame::set_json_text_body(out, std::move(body));
    return out;
}

// Rooted at the site, not at m_api_base, as the agile API sits beside "/rest/api". Nothing is
// inserted before `path`, so it must bring its own '/': "/board/7/sprint" gives
// "/rest/agile/1.0/board/7/sprint" under the site.
std::string JiraClient::agile_url(std::string_view path) const {
    return m_site_base + "/rest/agile/1.0" + std::string(path);
}

core::AsyncResult<http::Response> JiraClient::send_quietly(http::Request request) const {
    // The check runs on each send, not at construction, because callers may pass a request for any
    // URL. A refusal comes back as an ordinary failed result, like a failed transfer.
    if (auto allowed = frame::check_credential_target(request); !allowed)
        co_return core::fail(std::move(allowed).error());
    co_return co_await m_frame.send_quietly(std::move(request));
}

core::AsyncResult<http::Response> JiraClient::send(http::Request request,
                                                   std::string_view event) const {
    // Logged before the request is moved away, and redacted because a URL can carry secrets.
    // `event` is only a view; the callers here pass string literals, which outlive the coroutine.
    log::debug(k_log_target, event, {{"url", http::redact_url(request.url)}});
    co_return co_await send_quietly(std::move(request));
}

core::AsyncResult<void> JiraClient::send_no_content(http::Request request,
                                                    std::string_view event) const {
    auto response = co_await send(std::move(request), event);
    if (!response)
        co_return core::fail(std::move(response).error());
    // An answer of any status counts as sent, so failures are sorted out here and logged through
    // failed_reply().
    if (response->status < 200 || response->status > 299)
        co_return core::fail(failed_reply(*response));
    co_return core::Result<void>{};
}

// Comes in addition to the event of the plain helper: one agile_get() writes "Jira Agile GET" and
// then "Jira GET request".
void JiraClient::log_agile(std::string_view event, const std::string& url) {
    log::debug(k_log_target, event, {{"url", http::redact_url(url)}});
}

core::CoreError JiraClient::failed_reply(const http::Response& response) const {
    // The frame's check both judges the status and supplies the error, so callers pass only
    // replies outside 200 to 299.
    auto checked = m_frame.check(response);
    if (!checked)
        return std::move(checked).error();
    // A success status is not a failure; callers only hand over the others.
    return core::CoreError::api(response.status, frame::error_text(response));
}

// The log gets the long preview and the error text the short one, both masked. `text` is the reply
// after body_text(), so the total in the log can differ from the bytes received.
core::CoreError JiraClient::parse_failure(std::string_view reason, std::string_view text) {
    log::warn(k_log_target, "Failed to parse Jira response",
              {{"error", std::string(reason)}, {"body_preview", long_preview(text)}});
    return core::CoreError::invalid_data("Failed to parse response: " + std::string(reason) +
                                         ". Response preview: " + short_preview(text));
}

// Shared by get_current_user() and the doctor's probe, so a change here affects both.
http::Request JiraClient::current_user_request() const {
    return json_request("GET", m_api_base + "/myself");
}

core::AsyncResult<core::User> JiraClient::get_current_user() const {
    auto response = co_await send(current_user_request(), "Jira GET request");
    if (!response)
        co_return core::fail(std::move(response).error());
    // Covers a failed status as well as a body that is not a user; only a fully read JiraUser
    // reaches the mapping.
    auto user = read_response<JiraUser>(*response);
    if (!user)
        co_return core::fail(std::move(user).error());
    co_return map_jira_user(*user);
}

} // namespace tavrel::providers::jira
