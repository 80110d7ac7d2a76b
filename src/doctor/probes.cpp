// The probes of the provider connectivity checks: each provider's own current-user request, sent
// and read just far enough to tell whether the token works and for whom.
#include <exception>

#include "doctor/providers.hpp"
#include "doctor/time_limit.hpp"
#include "http/credential_gate.hpp"
#include "providers/frame/http_frame.hpp"

namespace tavrel::doctor {

namespace {

// A value that a header line can carry: libcurl would send a line feed as it is, cutting the
// header in two.
bool is_sendable_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    return true;
}

// The HTTP probe pattern: the provider's request sent by a client of the probe's own, and its
// reply whatever the status; the failure texts of a request that cannot be sent and of one
// without reply.
boost::asio::awaitable<tl::expected<http::Response, std::string>>
send_probe(http::Request request) {
    for (const auto& [name, value] : request.headers)
        if (!is_sendable_header_value(value))
            co_return tl::unexpected(std::string("Network error: failed to parse header value"));
    // Every probe carries a token, and an address that cannot be read gets none: where it would
    // go cannot be told. Like the provider clients, the doctor does not let a token cross the
    // network in clear text. A host not chosen is refused by the client when it sends.
    using Reason = http::CredentialRefusal::Reason;
    auto refused = http::process_credential_gate().check(request.url, request.url_key);
    if (refused && refused->reason == Reason::Unreadable)
        co_return tl::unexpected("Configuration error: " + refused->text);
    if (refused && refused->reason == Reason::ClearText)
        co_return tl::unexpected("Network error: " + refused->text);
    std::unique_ptr<http::HttpClient> client;
    try {
        client = std::make_unique<http::HttpClient>();
    } catch (const std::exception& e) {
        co_return tl::unexpected("Failed to create HTTP client: " + std::string(e.what()));
    }
    auto response = co_await client->send(std::move(request));
    if (!response) {
        const auto& error = response.error();
        // A request the credential gate refused was never sent: no network failed it.
        if (error.is(core::CoreError::Kind::Config))
            co_return tl::unexpected(error.to_string());
        co_return tl::unexpected("Network error: " + (error.is(core::CoreError::Kind::Http)
                                                          ? error.message()
                                                          : error.to_string()));
    }
    co_return std::move(*response);
}

} // namespace

boost::asio::awaitable<ProbeOutcome>
check_current_user(std::function<providers::frame::CurrentUserProbe()> make_probe,
                   std::string_view provider, std::string_view label, DoctorServices services) {
    // The provider's client, built only for its request, holds an HTTP client of its own.
    providers::frame::CurrentUserProbe probe;
    try {
        probe = make_probe();
    } catch (const std::exception& e) {
        co_return tl::unexpected("Failed to create HTTP client: " + std::string(e.what()));
    }
    probe.request.timeout = time_left(services);
    auto response = co_await send_probe(std::move(probe.request));
    if (!response)
        co_return tl::unexpected(std::move(response.error()));
    if (response->status < 200 || response->status > 299)
        co_return tl::unexpected(classify_http_status(response->status, response->body));
    auto identity = probe.read(response->body);
    if (!identity)
        co_return tl::unexpected("Invalid " + std::string(label) +
                                 " response: " + identity.error());
    std::string message =
        std::string(label) + " API authenticated " +
        (identity->scope ? "for " + *identity->scope : "as @" + identity->username);
    co_return ProviderCheckSuccess{std::move(message),
                                   ProviderCheckUser{std::move(identity->username),
                                                     std::move(identity->name),
                                                     std::move(identity->email)},
                                   read_rate_limit_headers(response->headers, provider)};
}

namespace {

// The Slack client's answer, owned by the operation so that it can outlive a wait that gave up.
boost::asio::awaitable<core::Result<SlackAuthInfo>> slack_auth_test(SlackAuthTest auth_test,
                                                                    SlackAuthRequest request) {
    co_return co_await auth_test(std::move(request));
}

} // namespace

boost::asio::awaitable<ProbeOutcome> check_slack_api(config::SlackConfig section, std::string token,
                                                     DoctorServices services, std::string url_key) {
    if (!services.slack_auth_test)
        co_return tl::unexpected(
            std::string("Failed to create HTTP client: this build has no Slack client"));
    // The required scopes replace the client's own list as they are: an empty list stays empty.
    SlackAuthRequest request{std::move(token), section.required_scopes, section.base_url,
                             std::move(url_key)};
    if (request.base_url)
        request.base_url = providers::frame::without_trailing_slashes(*request.base_url);
    // The Slack client sets no time limit of its own, and honours any retry-after.
    const auto limit = services.network_time_limit;
    auto answered = co_await within(slack_auth_test(services.slack_auth_test, std::move(request)),
                                    time_left(services));
    if (!answered)
        co_return tl::unexpected("Network error: no reply within " + std::to_string(limit.count()) +
                                 " ms");
    if (!*answered)
        co_return tl::unexpected(answered->error().to_string());
    const SlackAuthInfo& info = **answered;
    if (!info.missing_scopes.empty()) {
        std::string missing;
        for (const auto& scope : info.missing_scopes)
            missing += (missing.empty() ? "" : ", ") + scope;
        co_return tl::unexpected("missing required scopes: " + missing);
    }
    co_return ProviderCheckSuccess{"Slack API authenticated for workspace " + info.team,
                                   ProviderCheckUser{info.user, info.user_id, std::nullopt},
                                   std::nullopt};
}

} // namespace tavrel::doctor
