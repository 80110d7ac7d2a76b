// The GitLab provider: one project of a GitLab server (REST API v4), as a Provider.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/call_bounds.hpp"
#include "core/listing.hpp"
#include "core/provider.hpp"
#include "log/targets.hpp"
#include "providers/frame/current_user_probe.hpp"
#include "providers/frame/http_frame.hpp"
#include "providers/frame/page_walk.hpp"
#include "providers/frame/paging.hpp"

namespace tavrel::config {
struct GitLabConfig;
} // namespace tavrel::config

namespace tavrel::providers::gitlab {

// The caller's window of a list request and the page size asked of the server (absent: the
// server's default of 20).
struct PageWindow {
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> per_page;
};

template <class T> struct Page {
    std::vector<T> items;
    core::Pagination pagination;
    // The page number "x-next-page" names, when it names one.
    std::optional<std::uint32_t> next_page;
};

// The paging facts of a list reply: `total` from "x-total"; `has_more` from "x-page" against
// "x-total-pages" when both are readable, else (GitLab leaves the totals out past 10,000 items)
// from "x-next-page", then a Link to a next page, then a page as full as the size asked for;
// `offset` and `limit` the caller's (0 and 20 when absent); `next_offset`, when more exist, the
// offset plus the limit.
[[nodiscard]] core::Pagination parse_pagination(const http::Response& response,
                                                const PageWindow& window, std::size_t items);

// The project id as one path segment: a number or an id already percent-encoded as it is, a path
// such as "group/subgroup/project" encoded whole (GitLab's own rule for namespaced ids).
[[nodiscard]] std::string project_path_segment(std::string_view project_id);

// Operations written in other files of this folder are members defined there, or free functions
// taking the client and using its frame.
class GitLabClient final : public core::Provider {
  public:
    // `url` is the server's root, trailing '/' removed (a sub-path stays, before "/api/v4");
    // `project_id` its number or path; the token goes in "PRIVATE-TOKEN", even when empty, and
    // only over https or to loopback. `url_key` is the setting that holds the URL, named when a
    // URL cannot be read.
    GitLabClient(std::string url, std::string project_id, std::string token,
                 std::string url_key = "gitlab.url");

    [[nodiscard]] const std::string& base_url() const { return m_base_url; }
    [[nodiscard]] const std::string& project_id() const { return m_project_id; }
    // The project id as it stands in every project URL.
    [[nodiscard]] const std::string& project_segment() const { return m_project_segment; }

    // "{base_url}/api/v4/projects/{project}{path}"; nothing of `path` is encoded here.
    [[nodiscard]] std::string project_url(std::string_view path) const;
    // "{base_url}/api/v4{path}".
    [[nodiscard]] std::string api_url(std::string_view path) const;
    // The frame with GitLab's header (PRIVATE-TOKEN) and the client's time limit.
    [[nodiscard]] const frame::HttpFrame& http() const { return m_frame; }

    // One list page: logged as "GitLab GET request (with pagination)", its paging facts read
    // from the reply headers; the reply's length counted by `walk` when the page is one of a
    // walk's.
    template <class T>
    [[nodiscard]] core::AsyncResult<Page<T>> get_page(std::string url, PageWindow window,
                                                      frame::PageWalk* walk = nullptr) const {
        auto response = co_await m_frame.send_logged(m_frame.request("GET", std::move(url)),
                                                     "GitLab GET request (with pagination)");
        if (!response)
            co_return core::fail(std::move(response).error());
        if (walk)
            walk->count(response->body.size());
        auto items = m_frame.decode<std::vector<T>>(*response);
        if (!items)
            co_return core::fail(std::move(items).error());
        core::Pagination pagination = parse_pagination(*response, window, items->size());
        co_return Page<T>{std::move(*items), std::move(pagination),
                          frame::header_count(*response, "x-next-page")};
    }

    // Every page of the list at `url` (a URL without a query), a hundred items a page (GitLab's
    // largest), each next page the one the reply names. The walk is the call's: its time and
    // reply total bound it, and a page that fails after the first ends it with what was read.
    template <class T>
    [[nodiscard]] core::AsyncResult<frame::WalkedList<T>> get_every_page(std::string url) const {
        constexpr std::uint32_t page_size = 100;
        const PageWindow window{std::nullopt, page_size, page_size};
        frame::WalkedList<T> out;
        frame::PageWalk walk(co_await core::this_call());
        for (std::uint64_t page = 1;;) {
            if (!walk.next_page(std::to_string(page))) {
                out.stopped = walk.stop();
                co_return out;
            }
            frame::Query query;
            query.add("per_page", std::to_string(page_size));
            query.add("page", std::to_string(page));
            auto items = co_await get_page<T>(url + query.text(), window, &walk);
            if (!items) {
                if (!walk.end_at_failure(items.error(), out.items.size()))
                    co_return core::fail(std::move(items).error());
                out.stopped = walk.stop();
                co_return out;
            }
            out.items.insert(out.items.end(), std::make_move_iterator(items->items.begin()),
                             std::make_move_iterator(items->items.end()));
            if (!items->pagination.has_more)
                co_return out;
            page = items->next_page ? *items->next_page : page + 1;
        }
    }

    [[nodiscard]] std::string_view provider_name() const override { return "gitlab"; }
    [[nodiscard]] core::ProviderScope scope() const override { return {m_base_url, m_project_id}; }

    // GET api_url("/user") with the frame's header; nothing is sent.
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

    core::AsyncResult<std::string> upload_attachment(std::string issue_key, std::string filename,
                                                     core::Bytes data) const override;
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
    std::string m_project_id;
    std::string m_project_segment;
    frame::HttpFrame m_frame;
};

// The client of a `gitlab` section: its `url` and `project_id`.
[[nodiscard]] std::shared_ptr<core::Provider> make_provider(const config::GitLabConfig& section,
                                                            std::string token,
                                                            std::string url_key = "gitlab.url");

// The doctor's probe of a `gitlab` section: the client's current-user request to its `url` (the
// doctor's API root is not used); the reply's username, name and e-mail.
[[nodiscard]] frame::CurrentUserProbe current_user_probe(const config::GitLabConfig& section,
                                                         std::string token, std::string api_root,
                                                         std::string url_key);

// The query of the issue list for a filter ("?state=...", GitLab's order), or the empty text.
[[nodiscard]] std::string issue_list_query(const core::IssueFilter& filter);
// The query of the merge-request list; never empty (the order is always sent).
[[nodiscard]] std::string merge_request_list_query(const core::MergeRequestFilter& filter);

// The page asked for an offset: offset / limit + 1, the limit uncapped; 20 stands in for an
// absent limit and for 0, which would leave no page to count in.
[[nodiscard]] std::uint64_t page_of_offset(std::uint32_t offset,
                                           std::optional<std::uint32_t> limit);

// GitLab's page size for a limit: at most 100.
[[nodiscard]] std::uint32_t per_page_of_limit(std::uint32_t limit);

} // namespace tavrel::providers::gitlab
