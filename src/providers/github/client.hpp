// The GitHub provider: one repository of GitHub or of a GitHub Enterprise Server, as a Provider.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codec/record.hpp"
#include "core/provider.hpp"
#include "log/targets.hpp"
#include "providers/frame/current_user_probe.hpp"
#include "providers/frame/http_frame.hpp"

namespace tavrel::config {
struct GitHubConfig;
} // namespace tavrel::config

namespace tavrel::providers::github {

// The API root of the public service, and the web root its attachment links live on.
inline constexpr std::string_view k_public_api_root = "https://api.github.com";
inline constexpr std::string_view k_public_web_root = "https://github.com";

// The paging facts of a list reply: `offset` and `limit` the caller's (0 and GitHub's 30 when
// absent), `has_more` when the reply's Link names a next page, and then `next_offset` the first
// item of that page (in pages of the size asked for, as the page parameter counts them).
[[nodiscard]] core::Pagination list_pagination(const http::Response& response,
                                               std::optional<std::uint32_t> limit,
                                               std::optional<std::uint32_t> offset);

// Operations written in other files of this folder are free functions taking the client and using
// its frame.
class GitHubClient final : public core::Provider {
  public:
    // `api_root` is the configured `github.base_url`: an Enterprise Server's API root (its
    // "https://host/api/v3"), trailing '/' dropped. Absent or empty: the public API root. The
    // token is taken as given; an empty one sends no Authorization at all. `url_key` is the
    // setting that holds the API root, named when a URL cannot be read.
    GitHubClient(std::string owner, std::string repo, std::string token,
                 std::optional<std::string> api_root = std::nullopt,
                 std::string url_key = "github.base_url");

    [[nodiscard]] const std::string& base_url() const { return m_base_url; }
    [[nodiscard]] const std::string& owner() const { return m_owner; }
    [[nodiscard]] const std::string& repo() const { return m_repo; }
    // Scheme and host the issues' attachment links are counted on: GitHub's web root for the
    // public API, the server's own origin for an Enterprise Server.
    [[nodiscard]] const std::string& web_root() const { return m_web_root; }

    // "{base_url}/repos/{owner}/{repo}{path}"; nothing is encoded here.
    [[nodiscard]] std::string repo_url(std::string_view path) const;
    // The frame with GitHub's headers (Accept, API version, and with a token Authorization).
    [[nodiscard]] const frame::HttpFrame& http() const { return m_frame; }

    [[nodiscard]] std::string_view provider_name() const override { return "github"; }
    [[nodiscard]] core::ProviderScope scope() const override {
        return {m_base_url, m_owner + "/" + m_repo};
    }

    // GET "{base_url}/user" with the frame's headers; nothing is sent.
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

    core::AsyncResult<std::vector<core::AssetMeta>>
    get_issue_attachments(std::string issue_key) const override;
    core::AsyncResult<core::Bytes> download_attachment(std::string issue_key,
                                                       std::string asset_id) const override;
    [[nodiscard]] core::AssetCapabilities asset_capabilities() const override;

    core::AsyncResult<core::ProviderResult<core::MergeRequest>>
    get_merge_requests(core::MergeRequestFilter filter) const override;
    core::AsyncResult<core::MergeRequest> get_merge_request(std::string key) const override;
    core::AsyncResult<core::ProviderResult<core::Discussion>>
    get_discussions(std::string mr_key) const override;
    core::AsyncResult<core::ProviderResult<core::FileDiff>>
    get_diffs(std::string mr_key) const override;
    core::AsyncResult<core::Comment>
    add_merge_request_comment(std::string mr_key, core::CreateCommentInput input) const override;
    core::AsyncResult<core::MergeRequest>
    create_merge_request(core::CreateMergeRequestInput input) const override;
    core::AsyncResult<core::MergeRequest>
    update_merge_request(std::string key, core::UpdateMergeRequestInput input) const override;
    core::AsyncResult<std::vector<core::AssetMeta>>
    get_mr_attachments(std::string mr_key) const override;
    core::AsyncResult<core::Bytes> download_mr_attachment(std::string mr_key,
                                                          std::string asset_id) const override;

    core::AsyncResult<core::CiRun> get_pipeline(core::CiRunQuery input) const override;
    core::AsyncResult<core::JobLogOutput> get_job_logs(std::string job_id,
                                                       core::JobLogOptions options) const override;

  private:
    std::string m_base_url;
    std::string m_web_root;
    std::string m_owner;
    std::string m_repo;
    std::string m_token;
    frame::HttpFrame m_frame;
};

// The client of a `github` section: its repository `owner`/`repo`; its `base_url`, when set and not
// empty, is the API root (a GitHub Enterprise Server's "https://host/api/v3").
[[nodiscard]] std::shared_ptr<core::Provider>
make_provider(const config::GitHubConfig& section, std::string token,
              std::string url_key = "github.base_url");

// The doctor's probe of a `github` section: the client's current-user request, to its
// `base_url` when set, else to `api_root`; the reply's login, name and e-mail. A `base_url` set to
// the empty text is kept as no address, which the check reports, where the client would take the
// public API.
[[nodiscard]] frame::CurrentUserProbe current_user_probe(const config::GitHubConfig& section,
                                                         std::string token, std::string api_root,
                                                         std::string url_key);

// The query of the issue list for a filter: "?state=...&labels=..." in GitHub's order, or the
// empty text when no parameter applies.
[[nodiscard]] std::string issue_list_query(const core::IssueFilter& filter);

} // namespace tavrel::providers::github
