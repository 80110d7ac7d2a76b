// The GitLab client: its construction, its URLs, list paging, the current user, and the hand-over
// of the attachment operations to the file that writes them.
#include "providers/gitlab/client.hpp"

#include <algorithm>

#include "config/provider_sections.hpp"
#include "core/asset.hpp"
#include "core/issue.hpp"
#include "providers/frame/paging.hpp"
#include "providers/gitlab/attachments.hpp"
#include "providers/gitlab/log_target.hpp"
#include "providers/gitlab/records.hpp"

namespace tavrel::providers::gitlab {

namespace {

// Stands in wherever a caller names no size: the reported limit, the full-page test and the offset
// arithmetic all fall back to it, so they have to agree.
constexpr std::uint32_t k_default_page_size = 20;
constexpr std::uint32_t k_max_page_size = 100;

// The token travels as a PRIVATE-TOKEN header held by the service, so the methods below build
// requests without handling it.
frame::Service gitlab_service(std::string token, std::string url_key) {
    frame::Service service{
        std::string(k_log_target), "GitLab", {{"PRIVATE-TOKEN", std::move(token)}}};
    service.url_key = std::move(url_key);
    return service;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Made only of unreserved characters and well-formed "%XX" escapes: already one segment.
bool is_encoded_segment(std::string_view text) {
    // For "group%2Fproject" the loop reaches '%' at index 5, checks indexes 6 and 7, skips them
    // and goes on at 'p'. Empty text passes.
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved)
            continue;
        // The bound is tested before the two digits are read, so a text cut off as "%2" is refused
        // without reading past its end.
        if (c != '%' || i + 2 >= text.size() || !is_hex_digit(text[i + 1]) ||
            !is_hex_digit(text[i + 2]))
            return false;
        i += 2;
    }
    // Dots are unreserved, yet a segment of just "." or ".." would be resolved away as a path
    // step.
    return text != "." && text != "..";
}

// Only what the doctor's check says of the user.
struct ProbeUser {
    std::string username;
    std::optional<std::string> name;
    std::optional<std::string> email;
};

constexpr auto record_of(codec::Tag<ProbeUser>) {
    return codec::record<ProbeUser>(
        "GitLabUserResponse", codec::field("username", &ProbeUser::username),
        codec::field("name", &ProbeUser::name), codec::field("email", &ProbeUser::email));
}

// A body that does not decode hands its decoding error on; otherwise the identity's last field
// stays empty.
frame::ProbeReading read_probe_user(std::string_view body) {
    auto user = frame::decode_object<ProbeUser>(body);
    if (!user)
        return tl::unexpected(std::move(user.error()));
    return frame::ProbeIdentity{user->username, user->name, user->email, std::nullopt};
}

} // namespace

// Accepts a project id in plain or already escaped form. "group%2Fproject" is kept, because
// escaping its '%' again would name another project; "group/project" fails the check at '/' and is
// encoded.
std::string project_path_segment(std::string_view project_id) {
    if (is_encoded_segment(project_id))
        return std::string(project_id);
    return frame::percent_encode_segment(project_id);
}

// Decides whether more items follow from the best evidence the response offers: page numbers, then
// the next-page header, then Link, and last the item count. The order matters, since GitLab leaves
// the totals out for very large lists.
core::Pagination parse_pagination(const http::Response& response, const PageWindow& window,
                                  std::size_t items) {
    core::Pagination out;
    out.offset = window.offset.value_or(0);
    out.limit = window.limit.value_or(k_default_page_size);
    out.total = frame::header_count(response, "x-total");
    auto page = frame::header_count(response, "x-page");
    auto pages = frame::header_count(response, "x-total-pages");
    if (page && pages) {
        out.has_more = *page < *pages;
    } else if (auto next = frame::readable_header(response, "x-next-page")) {
        // Present on every page, empty on the last one.
        out.has_more = !next->empty();
    } else if (response.header("Link")) {
        // A Link header settles the question even when it names no next page; the count is not
        // consulted then.
        out.has_more = frame::links_to_next_page(response);
    } else {
        // Only a guess: 20 items on a page of 20 mean more, 13 mean the end, and a list ending
        // exactly on a full page promises one empty page. Size 0 is excluded because any count
        // would satisfy it.
        const std::uint32_t size = window.per_page.value_or(k_default_page_size);
        out.has_more = size > 0 && items >= size;
    }
    // The next page by GitLab's page arithmetic: offset / limit + 1 asks for the page after this
    // one when the offset moves on by one limit.
    if (out.has_more)
        out.next_offset = core::offset_after(out.offset, std::uint64_t{out.offset} + out.limit);
    return out;
}

// Pages count from 1 and an offset inside a page falls back to that page's start: offset 45 with
// limit 20 gives 45 / 20 + 1 = 3, which begins at item 40. A missing or zero limit uses the
// default, which also avoids dividing by zero.
std::uint64_t page_of_offset(std::uint32_t offset, std::optional<std::uint32_t> limit) {
    const std::uint32_t size = limit && *limit != 0 ? *limit : k_default_page_size;
    // Widened before the 1 is added, so the largest offset with limit 1 does not wrap to page 0.
    return static_cast<std::uint64_t>(offset / size) + 1;
}

// Caps from above only; 0 stays 0.
std::uint32_t per_page_of_limit(std::uint32_t limit) {
    return std::min(limit, k_max_page_size);
}

std::shared_ptr<core::Provider> make_provider(const config::GitLabConfig& section,
                                              std::string token, std::string url_key) {
    return std::make_shared<GitLabClient>(section.url, section.project_id, std::move(token),
                                          std::move(url_key));
}

frame::CurrentUserProbe current_user_probe(const config::GitLabConfig& section, std::string token,
                                           std::string, std::string url_key) {
    // The client lives only for this call; the request is returned by value and the reader is a
    // free function, so the probe keeps nothing of it.
    const GitLabClient client(section.url, section.project_id, std::move(token),
                              std::move(url_key));
    return {client.current_user_request(), read_probe_user};
}

// The segment is computed from the member, as the argument has been moved from by then;
// m_project_id must therefore stay declared before m_project_segment. Trailing slashes go so that
// the appended "/api/v4" does not follow a second one.
GitLabClient::GitLabClient(std::string url, std::string project_id, std::string token,
                           std::string url_key)
    : m_base_url(frame::without_trailing_slashes(std::move(url))),
      m_project_id(std::move(project_id)), m_project_segment(project_path_segment(m_project_id)),
      m_frame(gitlab_service(std::move(token), std::move(url_key))) {}

// The path is appended untouched: callers begin it with '/' and encode its parts themselves.
// Project 42 with "/jobs/7/trace" ends in "/api/v4/projects/42/jobs/7/trace".
std::string GitLabClient::project_url(std::string_view path) const {
    return m_base_url + "/api/v4/projects/" + m_project_segment + std::string(path);
}

std::string GitLabClient::api_url(std::string_view path) const {
    return m_base_url + "/api/v4" + std::string(path);
}

// Shared by get_current_user and the probe, so both ask the same endpoint with the same header.
http::Request GitLabClient::current_user_request() const {
    return m_frame.request("GET", api_url("/user"));
}

core::AsyncResult<core::User> GitLabClient::get_current_user() const {
    auto user = co_await m_frame.fetch<GitLabUser>(current_user_request());
    if (!user)
        co_return core::fail(std::move(user).error());
    co_return gitlab_map_user(*user);
}

core::AsyncResult<std::string> GitLabClient::upload_attachment(std::string issue_key,
                                                               std::string filename,
                                                               core::Bytes data) const {
    // Not a coroutine itself: it returns the other function's, which holds this client by
    // reference, so the client must outlive the awaited result. The same goes for the forwarding
    // methods below.
    return upload_gitlab_attachment(*this, std::move(issue_key), std::move(filename),
                                    std::move(data));
}

core::AsyncResult<std::vector<core::AssetMeta>>
GitLabClient::get_issue_attachments(std::string issue_key) const {
    return list_gitlab_issue_attachments(*this, std::move(issue_key));
}

// The key is ignored, as the asset id alone determines the target. Merge request downloads take
// the same path, so a change to its rules affects both.
core::AsyncResult<core::Bytes> GitLabClient::download_attachment(std::string,
                                                                 std::string asset_id) const {
    return download_gitlab_attachment(*this, std::move(asset_id));
}

core::AssetCapabilities GitLabClient::asset_capabilities() const {
    return gitlab_asset_capabilities();
}

core::AsyncResult<std::vector<core::AssetMeta>>
GitLabClient::get_mr_attachments(std::string mr_key) const {
    return list_gitlab_mr_attachments(*this, std::move(mr_key));
}

core::AsyncResult<core::Bytes> GitLabClient::download_mr_attachment(std::string,
                                                                    std::string asset_id) const {
    return download_gitlab_attachment(*this, std::move(asset_id));
}

} // namespace tavrel::providers::gitlab
