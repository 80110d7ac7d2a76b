// The probes of the provider connectivity checks: one request of their own to each service,
// read just far enough to tell whether the token works and for whom.
#include <exception>

#include "codec/record.hpp"
#include "config/jira_cloud.hpp"
#include "doctor/providers.hpp"
#include "doctor/time_limit.hpp"
#include "http/credential_gate.hpp"

namespace tavrel::doctor {

namespace json = codec::json;

namespace {

// A value that a header line can carry: libcurl would send a line feed as it is, cutting the
// header in two.
bool is_sendable_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    return true;
}

// The HTTP probe pattern: a client of the probe's own, one GET, and its reply whatever the
// status; the failure texts of a client that cannot be built and of a request without reply.
boost::asio::awaitable<tl::expected<http::Response, std::string>>
send_probe(std::string url, http::Headers headers, std::chrono::milliseconds limit,
           std::string url_key) {
    for (const auto& [name, value] : headers)
        if (!is_sendable_header_value(value))
            co_return tl::unexpected(std::string("Network error: failed to parse header value"));
    // Every probe carries a token, and an address that cannot be read gets none: where it would
    // go cannot be told. Like the provider clients, the doctor does not let a token cross the
    // network in clear text. A host not chosen is refused by the client when it sends.
    using Reason = http::CredentialRefusal::Reason;
    auto refused = http::process_credential_gate().check(url, url_key);
    if (refused && refused->reason == Reason::Unreadable)
        co_return tl::unexpected("Configuration error: " + refused->text);
    if (refused && refused->reason == Reason::ClearText)
        co_return tl::unexpected(std::string(
            "Network error: refusing to send the token over plain http to a host that is not "
            "loopback; use an https URL"));
    std::unique_ptr<http::HttpClient> client;
    try {
        client = std::make_unique<http::HttpClient>();
    } catch (const std::exception& e) {
        co_return tl::unexpected("Failed to create HTTP client: " + std::string(e.what()));
    }
    http::Request request;
    request.method = "GET";
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.timeout = limit;
    request.url_key = std::move(url_key);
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

// A success body as one JSON object read into T; the reader's text otherwise.
template <class T> tl::expected<T, std::string> decode_object(std::string_view body) {
    auto value = json::parse(body);
    if (!value)
        return tl::unexpected(value.error().to_string());
    if (!value->is_object())
        return tl::unexpected(std::string("expected a JSON object"));
    auto typed = codec::from_json<T>(*value);
    if (!typed)
        return tl::unexpected(std::move(typed.error().message));
    return std::move(*typed);
}

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

struct GitHubUserResponse {
    std::string login;
    std::optional<std::string> name;
    std::optional<std::string> email;
};

constexpr auto record_of(codec::Tag<GitHubUserResponse>) {
    return codec::record<GitHubUserResponse>("GitHubUserResponse",
                                             codec::field("login", &GitHubUserResponse::login),
                                             codec::field("name", &GitHubUserResponse::name),
                                             codec::field("email", &GitHubUserResponse::email));
}

struct GitLabUserResponse {
    std::string username;
    std::optional<std::string> name;
    std::optional<std::string> email;
};

constexpr auto record_of(codec::Tag<GitLabUserResponse>) {
    return codec::record<GitLabUserResponse>(
        "GitLabUserResponse", codec::field("username", &GitLabUserResponse::username),
        codec::field("name", &GitLabUserResponse::name),
        codec::field("email", &GitLabUserResponse::email));
}

struct ClickUpTasksResponse {
    json::Array tasks;
};

constexpr auto record_of(codec::Tag<ClickUpTasksResponse>) {
    return codec::record<ClickUpTasksResponse>("ClickUpTasksResponse",
                                               codec::field("tasks", &ClickUpTasksResponse::tasks));
}

struct JiraMyself {
    std::string name;
    std::optional<std::string> account_id;
    std::optional<std::string> display_name;
    std::optional<std::string> email_address;
};

constexpr auto record_of(codec::Tag<JiraMyself>) {
    return codec::record<JiraMyself>("JiraMyself",
                                     codec::field("name", &JiraMyself::name).defaulted(),
                                     codec::field("accountId", &JiraMyself::account_id),
                                     codec::field("displayName", &JiraMyself::display_name),
                                     codec::field("emailAddress", &JiraMyself::email_address));
}

} // namespace

boost::asio::awaitable<ProbeOutcome> check_github_api(config::GitHubConfig section,
                                                      std::string token, DoctorServices services,
                                                      std::string url_key) {
    // A base_url set to the empty text stays empty: the request then cannot be sent.
    const std::string base =
        without_trailing_slashes(section.base_url ? *section.base_url : services.github_api_root);
    // Headers built apart from the call: GCC 12 miscompiles a braced list as a coroutine's
    // argument.
    http::Headers headers;
    headers.emplace_back("User-Agent", "tavrel-tools");
    headers.emplace_back("Accept", "application/vnd.github+json");
    headers.emplace_back("X-GitHub-Api-Version", "2022-11-28");
    headers.emplace_back("Authorization", "Bearer " + token);
    auto response = co_await send_probe(base + "/user", std::move(headers), time_left(services),
                                        std::move(url_key));
    if (!response)
        co_return tl::unexpected(std::move(response.error()));
    if (response->status < 200 || response->status > 299)
        co_return tl::unexpected(classify_http_status(response->status, response->body));
    auto user = decode_object<GitHubUserResponse>(response->body);
    if (!user)
        co_return tl::unexpected("Invalid GitHub response: " + user.error());
    co_return ProviderCheckSuccess{"GitHub API authenticated as @" + user->login,
                                   ProviderCheckUser{user->login, user->name, user->email},
                                   read_rate_limit_headers(response->headers, "github")};
}

boost::asio::awaitable<ProbeOutcome> check_gitlab_api(config::GitLabConfig section,
                                                      std::string token, DoctorServices services,
                                                      std::string url_key) {
    http::Headers headers;
    headers.emplace_back("PRIVATE-TOKEN", token);
    auto response =
        co_await send_probe(without_trailing_slashes(section.url) + "/api/v4/user",
                            std::move(headers), time_left(services), std::move(url_key));
    if (!response)
        co_return tl::unexpected(std::move(response.error()));
    if (response->status < 200 || response->status > 299)
        co_return tl::unexpected(classify_http_status(response->status, response->body));
    auto user = decode_object<GitLabUserResponse>(response->body);
    if (!user)
        co_return tl::unexpected("Invalid GitLab response: " + user.error());
    co_return ProviderCheckSuccess{"GitLab API authenticated as @" + user->username,
                                   ProviderCheckUser{user->username, user->name, user->email},
                                   read_rate_limit_headers(response->headers, "gitlab")};
}

boost::asio::awaitable<ProbeOutcome> check_clickup_api(config::ClickUpConfig section,
                                                       std::string token, DoctorServices services,
                                                       std::string url_key) {
    // The list id goes in as configured: the probe shows what ClickUp makes of it.
    http::Headers headers;
    headers.emplace_back("Authorization", token);
    headers.emplace_back("Content-Type", "application/json");
    auto response =
        co_await send_probe(without_trailing_slashes(services.clickup_api_root) + "/list/" +
                                section.list_id + "/task?page=0&subtasks=false",
                            std::move(headers), time_left(services), std::move(url_key));
    if (!response)
        co_return tl::unexpected(std::move(response.error()));
    if (response->status < 200 || response->status > 299)
        co_return tl::unexpected(classify_http_status(response->status, response->body));
    auto tasks = decode_object<ClickUpTasksResponse>(response->body);
    if (!tasks)
        co_return tl::unexpected("Invalid ClickUp response: " + tasks.error());
    // ClickUp has no who-am-I answer here: the identity stands for the token that read the list.
    co_return ProviderCheckSuccess{
        "ClickUp API authenticated for list " + section.list_id,
        ProviderCheckUser{"clickup-user",
                          "synthetic identity (" + std::to_string(tasks->tasks.size()) + ")",
                          std::nullopt},
        std::nullopt};
}

boost::asio::awaitable<ProbeOutcome> check_jira_api(config::JiraConfig section, std::string token,
                                                    DoctorServices services, std::string url_key) {
    const std::string base = without_trailing_slashes(section.url);
    const bool cloud = config::is_jira_cloud_url(base);
    const std::string api_root = base + (cloud ? "/rest/api/3" : "/rest/api/2");
    std::string authorization;
    if (cloud)
        authorization = "Basic " + base64_encode(section.email + ":" + token);
    else if (token.find(':') != std::string::npos)
        authorization = "Basic " + base64_encode(token);
    else
        authorization = "Bearer " + token;
    http::Headers headers;
    headers.emplace_back("User-Agent", "tavrel-tools");
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("Authorization", std::move(authorization));
    auto response = co_await send_probe(api_root + "/myself", std::move(headers),
                                        time_left(services), std::move(url_key));
    if (!response)
        co_return tl::unexpected(std::move(response.error()));
    if (response->status < 200 || response->status > 299)
        co_return tl::unexpected(classify_http_status(response->status, response->body));
    auto myself = decode_object<JiraMyself>(response->body);
    if (!myself)
        co_return tl::unexpected("Invalid Jira response: " + myself.error());
    std::string handle = !myself->name.empty() ? myself->name
                         : myself->account_id  ? *myself->account_id
                                               : std::string("jira-user");
    co_return ProviderCheckSuccess{
        "Jira API authenticated as @" + handle,
        ProviderCheckUser{handle, myself->display_name, myself->email_address},
        read_rate_limit_headers(response->headers, "jira")};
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
        request.base_url = without_trailing_slashes(*request.base_url);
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
