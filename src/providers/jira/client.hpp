// The Jira provider: one Jira Cloud site or self-hosted Jira server and one project, as a Provider.
// Its authenticated requests are public: the Structure add-on client sends through them too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "config/jira_cloud.hpp"
#include "core/provider.hpp"
#include "core/structure_provider.hpp"
#include "http/client.hpp"
#include "providers/frame/current_user_probe.hpp"
#include "providers/frame/http_frame.hpp"
#include "providers/frame/page_walk.hpp"
#include "providers/jira/log_target.hpp"

namespace tavrel::config {
struct JiraConfig;
} // namespace tavrel::config

namespace tavrel::providers::jira {

// The host suffix of every Jira Cloud site ("https://acme.atlassian.net"). A site URL that holds it
// anywhere, in this letter case, is Cloud; any other is a self-hosted server. The doctor's check
// of a Jira section decides with the same constant.
inline constexpr std::string_view k_cloud_host_suffix = config::k_jira_cloud_host_suffix;

// Cloud or not, by the rule above (the URL is not parsed).
[[nodiscard]] bool is_cloud_url(std::string_view url);

// The key the shared issue records carry ("jira#PROJ-7") as Jira knows it: a leading "jira#" (in
// this letter case, once) removed, any other text unchanged.
[[nodiscard]] std::string strip_issue_prefix(std::string key);

// What a failed or unreadable reply adds to the log and to the error text: the body, its secrets
// masked (log::mask_shown_secrets), whole up to 500 (log) or 300 (error) bytes, else its first
// bytes up to the last character that fits and "...(truncated, total {n} bytes)" or
// "...(truncated)".
[[nodiscard]] std::string long_preview(std::string_view body);
[[nodiscard]] std::string short_preview(std::string_view body);

// A reply's text: its UTF-8, each invalid sequence replaced.
[[nodiscard]] std::string body_text(const http::Response& response);

// The status rule of every Jira request, without logging: 401 Unauthorized, 403 Forbidden,
// 404 NotFound, 429 RateLimited (with the reply's Retry-After seconds), 500 to 599 ServerError,
// any other non-success status Api, each with the body's short excerpt (frame::error_text).
[[nodiscard]] core::CoreError status_error(const http::Response& response);

// The client is immutable after construction; any number of operations may run on it at once.
// Every request it starts carries the User-Agent "tavrel-tools" and the site's Authorization.
class JiraClient final : public core::Provider,
                         public core::StructureProvider,
                         public core::SprintProvider {
  public:
    // Nothing is checked here and nothing is sent: a wrong URL, token or e-mail shows in the first
    // reply. Trailing '/' of the URL are dropped. Cloud authenticates with Basic e-mail:token;
    // a self-hosted server with Basic of the token itself when it holds a colon (user:password),
    // else with the token as a bearer (a personal access token). `url_key` is the setting that
    // holds the URL, named when a URL cannot be read.
    JiraClient(std::string url, std::string project_key, std::string email, std::string token,
               std::string url_key = "jira.url");

    // The site URL without trailing '/' (issue links live under it).
    [[nodiscard]] const std::string& base_url() const { return m_base_url; }
    // base_url + "/rest/api/3" on Cloud, + "/rest/api/2" on a self-hosted server.
    [[nodiscard]] const std::string& api_base() const { return m_api_base; }
    // api_base without its trailing "/rest/api/3" and "/rest/api/2" parts: where the other REST
    // families of the site (agile, the Structure add-on) are rooted.
    [[nodiscard]] const std::string& site_base() const { return m_site_base; }
    [[nodiscard]] const std::string& project_key() const { return m_project_key; }
    [[nodiscard]] const std::string& email() const { return m_email; }
    [[nodiscard]] bool self_hosted() const { return m_self_hosted; }

    // --- Requests: the Structure add-on client uses these with the same site and credentials. ---

    // A request with the user agent and the Authorization of the site; nothing is sent. Add
    // headers and a body, then send it with send() or send_quietly().
    [[nodiscard]] http::Request request(std::string method, std::string url) const;
    // As request(), with Content-Type "application/json" (also on GET and DELETE, as Jira's
    // own clients send it).
    [[nodiscard]] http::Request json_request(std::string method, std::string url) const;
    // site_base + "/rest/agile/1.0" + path.
    [[nodiscard]] std::string agile_url(std::string_view path) const;

    // Sends without a log event. A request carrying credentials is refused before it leaves when
    // its URL is plain http to a host that is not loopback (Http); a failed transfer is Http. The
    // reply comes back whatever its status.
    [[nodiscard]] core::AsyncResult<http::Response> send_quietly(http::Request request) const;
    // The same after the DEBUG event `event` with the field `url`.
    [[nodiscard]] core::AsyncResult<http::Response> send(http::Request request,
                                                         std::string_view event) const;

    // A non-success reply as its error, after the WARN event "Jira API error response" (fields
    // `status`, `message`).
    [[nodiscard]] core::CoreError failed_reply(const http::Response& response) const;
    // A reply as T: a failed status as failed_reply(); a success body that is not T is InvalidData
    // "Failed to parse response: {reason}. Response preview: {short preview}" after the WARN
    // event "Failed to parse Jira response" (fields `error`, `body_preview` with the long one).
    // The body is read by frame::read_reply: an optional member that does not read is left out
    // with a DEBUG line.
    template <class T>
    [[nodiscard]] core::Result<T> read_response(const http::Response& response) const {
        if (response.status < 200 || response.status > 299)
            return core::fail(failed_reply(response));
        const std::string text = body_text(response);
        return frame::read_reply<T>(text, k_log_target, [&](std::string_view reason) {
            return parse_failure(reason, text);
        });
    }

    // GET, POST and PUT of JSON, each logged at DEBUG ("Jira GET request", "Jira POST request",
    // "Jira POST (no content) request", "Jira PUT request"). The bodies are records or JSON values,
    // written compact. A GET that reads a page of a walk has its reply counted by the walk.
    template <class T>
    [[nodiscard]] core::AsyncResult<T> get(std::string url, frame::PageWalk* walk = nullptr) const {
        auto response = co_await send(json_request("GET", std::move(url)), "Jira GET request");
        if (!response)
            co_return core::fail(std::move(response).error());
        if (walk)
            walk->count(response->body.size());
        co_return read_response<T>(*response);
    }
    template <class T, class Body>
    [[nodiscard]] core::AsyncResult<T> post(std::string url, const Body& body) const {
        auto response = co_await send(with_body("POST", std::move(url), codec::to_json_text(body)),
                                      "Jira POST request");
        if (!response)
            co_return core::fail(std::move(response).error());
        co_return read_response<T>(*response);
    }
    // Any success status is enough; the reply's body is not read.
    template <class Body>
    [[nodiscard]] core::AsyncResult<void> post_no_content(std::string url, const Body& body) const {
        return send_no_content(with_body("POST", std::move(url), codec::to_json_text(body)),
                               "Jira POST (no content) request");
    }
    template <class Body>
    [[nodiscard]] core::AsyncResult<void> put(std::string url, const Body& body) const {
        return send_no_content(with_body("PUT", std::move(url), codec::to_json_text(body)),
                               "Jira PUT request");
    }
    // The agile API under agile_url(path), logged "Jira Agile GET" / "Jira Agile POST" first.
    template <class T>
    [[nodiscard]] core::AsyncResult<T> agile_get(std::string_view path,
                                                 frame::PageWalk* walk = nullptr) const {
        std::string url = agile_url(path);
        log_agile("Jira Agile GET", url);
        return get<T>(std::move(url), walk);
    }
    template <class Body>
    [[nodiscard]] core::AsyncResult<void> agile_post(std::string_view path,
                                                     const Body& body) const {
        std::string url = agile_url(path);
        log_agile("Jira Agile POST", url);
        return post_no_content(std::move(url), body);
    }

    // --- The provider ---

    [[nodiscard]] std::string_view provider_name() const override { return "jira"; }
    [[nodiscard]] core::ProviderScope scope() const override { return {m_base_url, m_project_key}; }

    // GET "{api_base}/myself" as json_request builds it; nothing is sent.
    [[nodiscard]] http::Request current_user_request() const;
    core::AsyncResult<core::User> get_current_user() const override;

    core::AsyncResult<core::ProviderResult<core::Issue>>
    get_issues(core::IssueFilter filter) const override;
    core::AsyncResult<core::Issue> get_issue(std::string key) const override;
    core::AsyncResult<core::Issue> create_issue(core::CreateIssueInput input) const override;
    core::AsyncResult<core::Issue> update_issue(std::string key,
                                                core::UpdateIssueInput input) const override;
    core::AsyncResult<core::ProviderResult<core::Comment>>
    get_comments(std::string issue_key) const override;
    core::AsyncResult<core::Comment> add_comment(std::string issue_key,
                                                 std::string body) const override;
    core::AsyncResult<core::ProviderResult<core::IssueStatus>> get_statuses() const override;
    core::AsyncResult<void> link_issues(std::string source_key, std::string target_key,
                                        std::string link_type) const override;
    core::AsyncResult<core::ProviderResult<core::User>>
    get_users(core::GetUsersOptions options) const override;
    core::AsyncResult<std::string> upload_attachment(std::string issue_key, std::string filename,
                                                     core::Bytes data) const override;
    core::AsyncResult<std::vector<core::AssetMeta>>
    get_issue_attachments(std::string issue_key) const override;
    core::AsyncResult<core::Bytes> download_attachment(std::string issue_key,
                                                       std::string asset_id) const override;
    core::AsyncResult<void> delete_attachment(std::string issue_key,
                                              std::string asset_id) const override;
    [[nodiscard]] core::AssetCapabilities asset_capabilities() const override;
    core::AsyncResult<core::IssueRelations>
    get_issue_relations(std::string issue_key) const override;
    // The Structure add-on's operations (structure.cpp).
    core::AsyncResult<core::ProviderResult<core::Structure>> get_structures() const override;
    core::AsyncResult<core::StructureForest>
    get_structure_forest(std::uint64_t structure_id, core::ForestOptions options) const override;
    core::AsyncResult<core::ForestChange>
    add_structure_rows(std::uint64_t structure_id,
                       core::AddStructureRowsInput input) const override;
    core::AsyncResult<core::ForestChange>
    move_structure_rows(std::uint64_t structure_id,
                        core::MoveStructureRowsInput input) const override;
    core::AsyncResult<void> remove_structure_row(std::uint64_t structure_id,
                                                 std::uint64_t row_id) const override;
    core::AsyncResult<core::StructureValues>
    get_structure_values(core::StructureValuesInput input) const override;
    core::AsyncResult<std::vector<core::StructureView>>
    get_structure_views(std::uint64_t structure_id,
                        std::optional<std::uint64_t> view_id) const override;
    core::AsyncResult<core::StructureView>
    save_structure_view(core::SaveStructureViewInput input) const override;
    core::AsyncResult<core::Structure>
    create_structure(core::CreateStructureInput input) const override;
    core::AsyncResult<core::ProviderResult<core::StructureGenerator>>
    get_structure_generators(std::uint64_t structure_id) const override;
    core::AsyncResult<core::StructureGenerator>
    add_structure_generator(core::AddStructureGeneratorInput input) const override;
    core::AsyncResult<void>
    sync_structure_generator(core::SyncStructureGeneratorInput input) const override;
    core::AsyncResult<void> delete_structure(std::uint64_t structure_id) const override;
    core::AsyncResult<void>
    update_structure_automation(core::UpdateStructureAutomationInput input) const override;
    core::AsyncResult<void> trigger_structure_automation(std::uint64_t structure_id) const override;
    core::AsyncResult<core::ProviderResult<core::Sprint>>
    get_board_sprints(std::uint64_t board_id,
                      std::optional<core::SprintState> state) const override;
    core::AsyncResult<void> assign_to_sprint(core::AssignToSprintInput input) const override;

  private:
    [[nodiscard]] static core::CoreError parse_failure(std::string_view reason,
                                                       std::string_view text);
    // `body` is JSON text (codec::to_json_text).
    [[nodiscard]] http::Request with_body(std::string method, std::string url,
                                          std::string body) const;
    [[nodiscard]] core::AsyncResult<void> send_no_content(http::Request request,
                                                          std::string_view event) const;
    static void log_agile(std::string_view event, const std::string& url);

    std::string m_base_url;
    std::string m_api_base;
    std::string m_site_base;
    std::string m_project_key;
    std::string m_email;
    bool m_self_hosted = false;
    frame::HttpFrame m_frame;
};

// The client of a `jira` section: its `url`, `project_key` and `email`, and the section's token.
[[nodiscard]] std::shared_ptr<core::Provider> make_provider(const config::JiraConfig& section,
                                                            std::string token,
                                                            std::string url_key = "jira.url");

// The doctor's probe of a `jira` section: the client's current-user request to its `url` (the
// doctor's API root is not used), authenticated as the client is; the reply's handle (its
// `name`, else its `accountId`, else "jira-user"), display name and e-mail address.
[[nodiscard]] frame::CurrentUserProbe current_user_probe(const config::JiraConfig& section,
                                                         std::string token, std::string api_root,
                                                         std::string url_key);

} // namespace tavrel::providers::jira
