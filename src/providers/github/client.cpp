// The GitHub client: its construction, its transport, the current user, and the hand-over of
// each operation to the file that writes it.
#include "providers/github/client.hpp"

#include "config/provider_sections.hpp"
#include "core/asset.hpp"
#include "core/issue.hpp"
#include "providers/frame/paging.hpp"
#include "providers/github/attachment_urls.hpp"
#include "providers/github/attachments.hpp"
#include "providers/github/ci.hpp"
#include "providers/github/job_logs.hpp"
#include "providers/github/log_target.hpp"
#include "providers/github/pull_requests.hpp"
#include "providers/github/records.hpp"

namespace tavrel::providers::github {

namespace {

// The constructor settles the API root, then the web root, then the headers, and the operations
// build on these through repo_url and the frame. Apart from get_current_user, which fetches and
// maps its reply here, the operations below pass the client itself to a free function.
// current_user_probe makes a short-lived client to obtain the same request that get_current_user
// sends, and pairs it with a smaller reader of the reply. A root that is absent, empty or only
// slashes becomes the public one, so a constructed client never has an empty root.
std::string api_root_of(std::optional<std::string> configured) {
    std::string root = frame::without_trailing_slashes(configured.value_or(std::string()));
    return root.empty() ? std::string(k_public_api_root) : root;
}

// Apart from the client so that current_user_probe can also apply it to an empty root, which a
// client cannot hold.
std::string current_user_url(std::string_view api_root) {
    return std::string(api_root) + "/user";
}

// An Enterprise Server serves its web pages, and so its attachment links, on the API's own
// origin; the public service has a web host apart from its API host.
std::string web_root_of(const std::string& api_root) {
    // Plain comparison is enough, as api_root_of has already dropped trailing slashes and filled
    // in the public root.
    if (api_root == k_public_api_root)
        return std::string(k_public_web_root);
    auto origin = url_origin(api_root);
    // With no scheme to be read there is no origin to build, and the root stands in unchanged.
    if (origin.scheme.empty())
        return api_root;
    // Drops the path: a root ending in "/api/v3" keeps only its scheme and host.
    return origin.scheme + "://" + origin.host;
}

frame::Service github_service(const std::string& token, std::string url_key) {
    frame::Service service{std::string(k_log_target),
                           "GitHub",
                           {{"User-Agent", "tavrel-tools"},
                            {"Accept", "application/vnd.github+json"},
                            {"X-GitHub-Api-Version", "2022-11-28"}}};
    service.url_key = std::move(url_key);
    if (!token.empty())
        service.headers.emplace_back("Authorization", "Bearer " + token);
    return service;
}

// Only what the doctor's check says of the user; GitHubUser holds more than it needs.
struct ProbeUser {
    // The one required member: a reply without a login fails to decode, while a missing name or
    // e-mail does not.
    std::string login;
    std::optional<std::string> name;
    std::optional<std::string> email;
};

constexpr auto record_of(codec::Tag<ProbeUser>) {
    return codec::record<ProbeUser>("GitHubUserResponse", codec::field("login", &ProbeUser::login),
                                    codec::field("name", &ProbeUser::name),
                                    codec::field("email", &ProbeUser::email));
}

frame::ProbeReading read_probe_user(std::string_view body) {
    auto user = frame::decode_object<ProbeUser>(body);
    if (!user)
        return tl::unexpected(std::move(user.error()));
    return frame::ProbeIdentity{user->login, user->name, user->email, std::nullopt};
}

} // namespace

core::Pagination list_pagination(const http::Response& response, std::optional<std::uint32_t> limit,
                                 std::optional<std::uint32_t> offset) {
    constexpr std::uint32_t default_size = 30;
    core::Pagination out;
    out.offset = offset.value_or(0);
    out.limit = limit.value_or(default_size);
    // Without a next page `next_offset` stays unset.
    out.has_more = frame::links_to_next_page(response);
    if (out.has_more) {
        const PageParameters paging = page_parameters(limit, out.offset);
        // Falls back to 30 when no page size is set or it is 0, which also keeps the division
        // below from dividing by zero.
        const std::uint64_t size =
            paging.per_page && *paging.per_page != 0 ? *paging.per_page : default_size;
        // Rounds up to the start of the next page, not to offset plus limit: with size 20, offset
        // 45 lies in the page of items 40 to 59, so (45 / 20 + 1) * 20 = 60. The 64-bit `size`
        // keeps the product from wrapping at 32 bits.
        out.next_offset = core::offset_after(out.offset, (out.offset / size + 1) * size);
    }
    return out;
}

std::shared_ptr<core::Provider> make_provider(const config::GitHubConfig& section,
                                              std::string token, std::string url_key) {
    return std::make_shared<GitHubClient>(section.owner, section.repo, std::move(token),
                                          section.base_url, std::move(url_key));
}

frame::CurrentUserProbe current_user_probe(const config::GitHubConfig& section, std::string token,
                                           std::string api_root, std::string url_key) {
    // `api_root` is used only when the section has no `base_url` at all; one set to the empty text
    // still wins and leaves `root` empty.
    const std::string root = frame::without_trailing_slashes(section.base_url.value_or(api_root));
    const GitHubClient client(section.owner, section.repo, std::move(token), root,
                              std::move(url_key));
    http::Request request = client.current_user_request();
    // The constructor has turned the empty root into the public one, so the address is replaced by
    // a bare "/user", with no scheme or host. Without this the check would query the public
    // service and hide the empty setting.
    if (root.empty())
        request.url = current_user_url(root);
    return {std::move(request), read_probe_user};
}

// Members are initialized in the order the class declares them, and two depend on it: `m_web_root`
// reads `m_base_url`, and `m_frame` reads `m_token`, because `token` has been moved from by then.
// Moving either declaration in the class would read a string not yet constructed.
GitHubClient::GitHubClient(std::string owner, std::string repo, std::string token,
                           std::optional<std::string> api_root, std::string url_key)
    : m_base_url(api_root_of(std::move(api_root))), m_web_root(web_root_of(m_base_url)),
      m_owner(std::move(owner)), m_repo(std::move(repo)), m_token(std::move(token)),
      m_frame(github_service(m_token, std::move(url_key))) {}

// `path` must bring its own leading '/' and may carry a query; callers encode what needs it, as
// read_ci_run does with the branch name.
std::string GitHubClient::repo_url(std::string_view path) const {
    return m_base_url + "/repos/" + m_owner + "/" + m_repo + std::string(path);
}

http::Request GitHubClient::current_user_request() const {
    return m_frame.request("GET", current_user_url(m_base_url));
}

// Decodes the full GitHubUser, unlike the probe's smaller record.
core::AsyncResult<core::User> GitHubClient::get_current_user() const {
    auto user = co_await m_frame.fetch<GitHubUser>(current_user_request());
    if (!user)
        co_return core::fail(std::move(user).error());
    co_return map_github_user(*user);
}

core::AsyncResult<std::vector<core::AssetMeta>>
GitHubClient::get_issue_attachments(std::string issue_key) const {
    // Not a coroutine itself: it returns the free function's operation, which refers to this
    // client, so the client must stay alive until that has finished. The key is moved in, so the
    // caller's string need not. The same holds for the other hand-overs below.
    return list_issue_attachments(*this, std::move(issue_key));
}

// The issue key is ignored because the asset id is the link's full URL. Whether it may be fetched,
// and with the token or not, is settled by the download policy.
core::AsyncResult<core::Bytes> GitHubClient::download_attachment(std::string,
                                                                 std::string asset_id) const {
    return download_github_attachment(*this, std::move(asset_id));
}

core::AssetCapabilities GitHubClient::asset_capabilities() const {
    return github_asset_capabilities();
}

core::AsyncResult<core::ProviderResult<core::MergeRequest>>
GitHubClient::get_merge_requests(core::MergeRequestFilter filter) const {
    return list_pull_requests(*this, std::move(filter));
}

core::AsyncResult<core::MergeRequest> GitHubClient::get_merge_request(std::string key) const {
    return read_pull_request(*this, std::move(key));
}

core::AsyncResult<core::ProviderResult<core::Discussion>>
GitHubClient::get_discussions(std::string mr_key) const {
    return read_pull_request_discussions(*this, std::move(mr_key));
}

core::AsyncResult<core::ProviderResult<core::FileDiff>>
GitHubClient::get_diffs(std::string mr_key) const {
    return read_pull_request_files(*this, std::move(mr_key));
}

core::AsyncResult<core::Comment>
GitHubClient::add_merge_request_comment(std::string mr_key, core::CreateCommentInput input) const {
    return comment_on_pull_request(*this, std::move(mr_key), std::move(input));
}

core::AsyncResult<core::MergeRequest>
GitHubClient::create_merge_request(core::CreateMergeRequestInput input) const {
    return create_pull_request(*this, std::move(input));
}

core::AsyncResult<core::MergeRequest>
GitHubClient::update_merge_request(std::string key, core::UpdateMergeRequestInput input) const {
    return update_pull_request(*this, std::move(key), std::move(input));
}

core::AsyncResult<std::vector<core::AssetMeta>>
GitHubClient::get_mr_attachments(std::string mr_key) const {
    return list_pull_request_attachments(*this, std::move(mr_key));
}

// Shares the issue download, since an attachment's URL says all that is needed wherever it was
// linked from.
core::AsyncResult<core::Bytes> GitHubClient::download_mr_attachment(std::string,
                                                                    std::string asset_id) const {
    return download_github_attachment(*this, std::move(asset_id));
}

// The query goes on whole; read_ci_run chooses between its pull request key and its branch.
core::AsyncResult<core::CiRun> GitHubClient::get_pipeline(core::CiRunQuery input) const {
    return read_ci_run(*this, std::move(input));
}

// The job id is handed on as text, with no check here.
core::AsyncResult<core::JobLogOutput>
GitHubClient::get_job_logs(std::string job_id, core::JobLogOptions options) const {
    return read_job_logs(*this, std::move(job_id), std::move(options));
}

} // namespace tavrel::providers::github
