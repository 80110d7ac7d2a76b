// The ClickUp provider: the tasks of one ClickUp list (API v2), as a Provider.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/listing.hpp"
#include "core/provider.hpp"
#include "providers/clickup/log_target.hpp"
#include "providers/clickup/records.hpp"
#include "providers/frame/current_user_probe.hpp"
#include "providers/frame/http_frame.hpp"
#include "providers/frame/page_walk.hpp"

namespace tavrel::config {
struct ClickUpConfig;
} // namespace tavrel::config

namespace tavrel::providers::clickup {

// ClickUp's public API root; the token goes nowhere else (but to a root a test points at).
inline constexpr std::string_view k_clickup_api_root = "https://api.clickup.com/api/v2";

// Query pairs in their order; a name may repeat ("tags[]").
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs form-encoded ("tags%5B%5D=a&page=0") behind the URL's query, or as its query.
[[nodiscard]] std::string with_query_pairs(std::string url, const QueryPairs& pairs);

// A non-success answer as the shared error (401, 403, 404, 429 with the reply's Retry-After
// seconds, 5xx, any other as Api), carrying `message` except for 429.
[[nodiscard]] core::CoreError clickup_status_error(const http::Response& response,
                                                   std::string message);

// A success body read as T by frame::read_reply (an optional member that does not read is left
// out with a DEBUG line); anything else unreadable is frame::parse_failure's InvalidData "Failed
// to parse response: {reason}. Response preview: {excerpt}".
template <class T> [[nodiscard]] core::Result<T> clickup_decode(std::string_view body) {
    return frame::read_reply<T>(body, k_log_target, [&](std::string_view reason) {
        return frame::parse_failure(reason, body);
    });
}

// Operations written in other files of this folder are members defined there.
class ClickUpClient final : public core::Provider {
  public:
    // `base_url` is ClickUp's API root unless a test points the client elsewhere; trailing '/'
    // are dropped. The token is sent as the Authorization header exactly as stored. `url_key` is
    // what the requests name to the credential gate: ClickUp's word for its fixed address, or
    // the variable that moved it.
    ClickUpClient(std::string list_id, std::string token,
                  std::string base_url = std::string(k_clickup_api_root),
                  std::string url_key = "clickup");

    // The workspace whose custom task ids (such as "DEV-42") the keys may use.
    ClickUpClient& with_team_id(std::string team_id) {
        m_team_id = std::move(team_id);
        return *this;
    }

    [[nodiscard]] const std::string& base_url() const { return m_base_url; }
    [[nodiscard]] const std::string& list_id() const { return m_list_id; }
    [[nodiscard]] const std::optional<std::string>& team_id() const { return m_team_id; }
    [[nodiscard]] const frame::HttpFrame& http() const { return m_frame; }

    // "{base}/list/{list_id}".
    [[nodiscard]] std::string list_url() const;
    // "{base}/task/{id}" for "CU-{id}", "{base}/task/{key}?custom_task_ids=true&team_id={team}"
    // for any other key (a custom task id), which needs the team: Config error without it.
    [[nodiscard]] core::Result<std::string> task_url(std::string_view key) const;
    // "{base}/task/{id}" for a native id.
    [[nodiscard]] std::string native_task_url(std::string_view task_id) const;
    // The native id behind a key: the rest of a "CU-" key, else the id of the task read by its
    // custom id.
    [[nodiscard]] core::AsyncResult<std::string> resolve_task_id(std::string key) const;

    // The request helpers: logged at DEBUG ("ClickUp GET request", ... with the url), sent, and
    // the answer read by read_response.
    template <class T> [[nodiscard]] core::AsyncResult<T> get(std::string url) const {
        return fetch<T>(m_frame.request("GET", std::move(url)), "ClickUp GET request");
    }
    // A page of a walk has its reply counted by `walk`.
    template <class T>
    [[nodiscard]] core::AsyncResult<T> get_with_query(std::string url, QueryPairs pairs,
                                                      frame::PageWalk* walk = nullptr) const {
        log_with_params("ClickUp GET request with query", url, pairs);
        return fetch_quietly<T>(m_frame.request("GET", with_query_pairs(std::move(url), pairs)),
                                walk);
    }
    template <class T>
    [[nodiscard]] core::AsyncResult<T> post(std::string url, const codec::json::Value& body) const {
        return fetch<T>(json_request("POST", std::move(url), body), "ClickUp POST request");
    }
    template <class T>
    [[nodiscard]] core::AsyncResult<T> put(std::string url, const codec::json::Value& body) const {
        return fetch<T>(json_request("PUT", std::move(url), body), "ClickUp PUT request");
    }
    // 404 counts as success: what is to be removed is gone.
    [[nodiscard]] core::AsyncResult<void> remove(std::string url) const;
    [[nodiscard]] core::AsyncResult<void> remove_with_query(std::string url,
                                                            QueryPairs pairs) const;

    // Success (2xx) reads the body as T; any other status logs WARN "ClickUp API error response"
    // (status, message) and becomes the status's error.
    template <class T>
    [[nodiscard]] core::Result<T> read_response(const http::Response& response) const {
        if (auto checked = check(response); !checked)
            return core::fail(std::move(checked).error());
        return clickup_decode<T>(response.body);
    }
    [[nodiscard]] core::Result<void> check(const http::Response& response) const;

    [[nodiscard]] core::AsyncResult<ClickUpListInfo> get_list() const;

    [[nodiscard]] std::string_view provider_name() const override { return "clickup"; }
    [[nodiscard]] core::ProviderScope scope() const override { return {m_base_url, m_list_id}; }
    // GET the list's first page of tasks ("{list_url}/task?page=0&subtasks=false"), which
    // proves the token; nothing is sent.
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
    core::AsyncResult<void> unlink_issues(std::string source_key, std::string target_key,
                                          std::string link_type) const override;
    core::AsyncResult<std::string> upload_attachment(std::string issue_key, std::string filename,
                                                     core::Bytes data) const override;
    core::AsyncResult<std::vector<core::AssetMeta>>
    get_issue_attachments(std::string issue_key) const override;
    core::AsyncResult<core::Bytes> download_attachment(std::string issue_key,
                                                       std::string asset_id) const override;
    [[nodiscard]] core::AssetCapabilities asset_capabilities() const override;
    core::AsyncResult<void>
    set_custom_fields(std::string issue_key, std::vector<codec::json::Value> fields) const override;
    core::AsyncResult<core::IssueRelations>
    get_issue_relations(std::string issue_key) const override;

  private:
    [[nodiscard]] http::Request json_request(std::string method, std::string url,
                                             const codec::json::Value& body) const;
    static void log_with_params(std::string_view event, const std::string& url,
                                const QueryPairs& pairs);
    [[nodiscard]] core::AsyncResult<void> send_removal(http::Request request) const;

    template <class T>
    [[nodiscard]] core::AsyncResult<T> fetch(http::Request request, std::string_view event) const {
        auto response = co_await m_frame.send_logged(std::move(request), event);
        if (!response)
            co_return core::fail(std::move(response).error());
        co_return read_response<T>(*response);
    }
    template <class T>
    [[nodiscard]] core::AsyncResult<T> fetch_quietly(http::Request request,
                                                     frame::PageWalk* walk) const {
        auto response = co_await m_frame.send_quietly(std::move(request));
        if (!response)
            co_return core::fail(std::move(response).error());
        if (walk)
            walk->count(response->body.size());
        co_return read_response<T>(*response);
    }

    std::string m_base_url;
    std::string m_list_id;
    std::optional<std::string> m_team_id;
    frame::HttpFrame m_frame;
};

// The client of a `clickup` section: its `list_id` and, when given, its `team_id`. The variable
// TAVREL_CLICKUP_API_ROOT, when set, replaces ClickUp's API root (a local mock, a gateway; the
// user's choice of host for the token, as config::environment_trust reads it); not "..._URL",
// which names an upstream MCP server.
[[nodiscard]] std::shared_ptr<core::Provider> make_provider(const config::ClickUpConfig& section,
                                                            std::string token);

// The doctor's probe of a `clickup` section: the client's current-user request under `api_root`
// (ClickUp's unless a test moves it; the variable make_provider reads is not looked at), and the
// count of the tasks of the reply, whatever each task holds, as its stand-in identity.
[[nodiscard]] frame::CurrentUserProbe current_user_probe(const config::ClickUpConfig& section,
                                                         std::string token, std::string api_root,
                                                         std::string url_key);

} // namespace tavrel::providers::clickup
