// GitLab uploads: the upload and its note, the listings from issue and merge-request texts, and
// the guarded download.
#include "providers/gitlab/attachments.hpp"

#include <optional>
#include <span>

#include "codec/json.hpp"
#include "core/attachment_links.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/merge_request.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "providers/gitlab/client.hpp"
#include "providers/gitlab/log_target.hpp"
#include "providers/gitlab/records.hpp"

namespace tavrel::providers::gitlab {

namespace {

namespace json = codec::json;

using frame::DownloadPolicy;

std::vector<std::string_view> split_segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos)
            return out;
        start = slash + 1;
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A segment as a server reads it, "%XX" escapes decoded; absent for a broken escape.
std::optional<std::string> decoded_segment(std::string_view segment) {
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            out += segment[i];
            continue;
        }
        if (i + 2 >= segment.size())
            return std::nullopt;
        int high = hex_value(segment[i + 1]);
        int low = hex_value(segment[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// A segment that names one thing: not empty, no dot segment and no slash of either kind, also
// once decoded, so that no server or proxy can read it as a step elsewhere.
bool is_plain_segment(std::string_view segment) {
    if (segment.empty())
        return false;
    auto decoded = decoded_segment(segment);
    return decoded && *decoded != "." && *decoded != ".." &&
           decoded->find_first_of("/\\") == std::string::npos && segment.find('\\') == segment.npos;
}

bool is_upload_secret(std::string_view segment) {
    if (segment.empty())
        return false;
    for (char c : segment) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum)
            return false;
    }
    return true;
}

// A namespace or project path segment as GitLab names them (also "-" of "/-/project/{id}").
bool is_path_name(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == "..")
        return false;
    for (char c : segment) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '-' || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// "{secret}/{file}" after an "uploads" segment.
bool is_upload_tail(std::span<const std::string_view> tail) {
    return tail.size() == 2 && is_upload_secret(tail[0]) && is_plain_segment(tail[1]);
}

// The path below the base URL's own path: one of the upload shapes.
bool is_upload_path(std::string_view path, std::string_view project_segment) {
    if (!path.starts_with('/') || path.find_first_of("?#") != std::string_view::npos)
        return false;
    auto segments = split_segments(path.substr(1));
    std::span<const std::string_view> all(segments);
    // "api/v4/projects/{project}/uploads/{secret}/{file}": this client's own project only.
    if (segments.size() == 7 && segments[0] == "api" && segments[1] == "v4" &&
        segments[2] == "projects" && segments[3] == project_segment && segments[4] == "uploads")
        return is_upload_tail(all.subspan(5));
    // "{namespace...}/{project}/uploads/{secret}/{file}", at least two names before "uploads".
    if (segments.size() < 5 || segments[segments.size() - 3] != "uploads")
        return false;
    for (std::size_t i = 0; i + 3 < segments.size(); ++i) {
        if (!is_path_name(segments[i]) || segments[i] == "uploads")
            return false;
    }
    return is_upload_tail(all.subspan(segments.size() - 2));
}

// The path of a URL with an authority: from the first '/' after "://", or empty.
std::string_view url_path(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    auto slash = url.find('/', scheme_end + 3);
    return slash == std::string_view::npos ? std::string_view() : url.substr(slash);
}

void scan_upload_links(frame::AttachmentCollector& collector, std::string_view base_url,
                       std::string_view text) {
    for (const auto& link : core::extract_attachment_links(text)) {
        if (is_gitlab_upload_link(base_url, link.url))
            collector.add(link, gitlab_resolve_url(base_url, link.url));
    }
}

// The member of the upload reply the file is reached by: `full_path`, else `url`, when it is a
// text that is not empty.
std::optional<std::string> upload_location(const json::Value& reply) {
    if (!reply.is_object())
        return std::nullopt;
    for (const char* name : {"full_path", "url"}) {
        const json::Value* member = reply.find(name);
        if (member && member->is_string() && !member->as_string().empty())
            return std::string(member->as_string());
    }
    return std::nullopt;
}

} // namespace

core::AssetCapabilities gitlab_asset_capabilities() {
    core::ContextCapabilities each;
    each.upload = true;
    each.download = true;
    each.list = true;
    return core::AssetCapabilities{each, each, each, each};
}

std::string gitlab_resolve_url(std::string_view base, std::string_view link) {
    if (link.starts_with("http://") || link.starts_with("https://"))
        return std::string(link);
    while (base.ends_with('/'))
        base.remove_suffix(1);
    std::string out(base);
    if (!link.starts_with('/'))
        out += '/';
    out += link;
    return out;
}

DownloadTarget gitlab_download_target(std::string_view base_url, std::string_view project_segment,
                                      std::string_view asset_id) {
    DownloadTarget out;
    while (base_url.ends_with('/'))
        base_url.remove_suffix(1);
    if (asset_id.starts_with("/uploads/"))
        out.url = std::string(base_url) + "/api/v4/projects/" + std::string(project_segment) +
                  std::string(asset_id);
    else
        out.url = gitlab_resolve_url(base_url, asset_id);
    auto target = http::origin_of(out.url);
    if (!target)
        return out;
    // An id is the agent's text: another origin would let it make this process fetch any
    // address, one inside the network among them. Object storage is reached only through the
    // server's own redirect (frame::as_download).
    auto home = http::origin_of(base_url);
    if (!home || *home != *target)
        return out;
    // On the server's own origin: below the base URL's own path, in one of the upload shapes.
    std::string_view base_path = url_path(base_url);
    std::string_view path = url_path(out.url);
    if (!path.starts_with(base_path) || !path.substr(base_path.size()).starts_with('/'))
        return out;
    if (is_upload_path(path.substr(base_path.size()), project_segment))
        out.policy = DownloadPolicy::WithToken;
    return out;
}

core::AsyncResult<std::string> upload_gitlab_attachment(const GitLabClient& client,
                                                        std::string issue_key, std::string filename,
                                                        core::Bytes data) {
    http::Request request = client.http().request("POST", client.project_url("/uploads"));
    request.parts.push_back(http::Part{"file", std::string(data.begin(), data.end()), filename,
                                       "application/octet-stream"});
    auto response = co_await client.http().send_quietly(std::move(request));
    if (!response)
        co_return core::fail(std::move(response).error());
    if (response->status < 200 || response->status > 299)
        co_return core::fail(http::status_error(*response, frame::error_text(*response)));
    auto reply =
        frame::read_reply<json::Value>(response->body, k_log_target, [](std::string_view reason) {
            return core::CoreError::invalid_data("failed to parse upload response: " +
                                                 std::string(reason));
        });
    if (!reply)
        co_return core::fail(std::move(reply).error());
    auto location = upload_location(*reply);
    if (!location)
        co_return core::fail(core::CoreError::invalid_data(
            "GitLab upload response contains no usable url or full_path"));
    std::string link = gitlab_resolve_url(client.base_url(), *location);

    auto iid = parse_gitlab_issue_key(issue_key);
    if (!iid)
        co_return core::fail(std::move(iid).error());
    const NoteBody note{"![" + filename + "](" + link + ")"};
    auto posted = co_await client.http().post<GitLabNote>(
        client.project_url("/issues/" + std::to_string(*iid) + "/notes"), note);
    if (!posted) {
        // The file is stored and its URL is the answer; the missing note is only told.
        log::warn(k_log_target, "Failed to attach upload comment to issue",
                  {{"error", posted.error().debug()}, {"issue_key", issue_key}});
    }
    co_return link;
}

core::AsyncResult<std::vector<core::AssetMeta>>
list_gitlab_issue_attachments(const GitLabClient& client, std::string issue_key) {
    auto issue = co_await client.get_issue(issue_key);
    if (!issue)
        co_return core::fail(std::move(issue).error());
    auto comments = co_await client.get_comments(issue_key);
    if (!comments)
        co_return core::fail(std::move(comments).error());
    frame::AttachmentCollector collector;
    if (issue->description)
        scan_upload_links(collector, client.base_url(), *issue->description);
    for (const auto& comment : comments->items)
        scan_upload_links(collector, client.base_url(), comment.body);
    co_return std::move(collector.found);
}

core::AsyncResult<std::vector<core::AssetMeta>>
list_gitlab_mr_attachments(const GitLabClient& client, std::string mr_key) {
    auto request = co_await client.get_merge_request(mr_key);
    if (!request)
        co_return core::fail(std::move(request).error());
    auto discussions = co_await client.get_discussions(mr_key);
    if (!discussions)
        co_return core::fail(std::move(discussions).error());
    frame::AttachmentCollector collector;
    if (request->description)
        scan_upload_links(collector, client.base_url(), *request->description);
    for (const auto& discussion : discussions->items) {
        for (const auto& comment : discussion.comments)
            scan_upload_links(collector, client.base_url(), comment.body);
    }
    co_return std::move(collector.found);
}

core::AsyncResult<core::Bytes> download_gitlab_attachment(const GitLabClient& client,
                                                          std::string asset_id) {
    DownloadTarget target =
        gitlab_download_target(client.base_url(), client.project_segment(), asset_id);
    if (target.policy != DownloadPolicy::WithToken) {
        // An asset id is whatever text the agent passes back (a link any project member wrote):
        // with the token on it, any other path of the server would answer as this account, and
        // any other address is none of the project's uploads.
        log::warn(k_log_target, "refusing attachment download outside the uploads",
                  {{"url", http::redact_url(target.url)}});
        co_return core::fail(core::CoreError::invalid_data(
            "Refusing to download " + asset_id +
            ": only the project's uploads are fetched from the GitLab server"));
    }
    // Uploads kept in object storage are answered with a redirect there.
    http::Request request = client.http().request("GET", std::move(target.url));
    frame::as_download(request, client.base_url());
    co_return co_await frame::download_bytes(client.http(), std::move(request));
}

} // namespace tavrel::providers::gitlab
