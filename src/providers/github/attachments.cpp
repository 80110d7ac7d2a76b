// Attachment listing from issue and pull-request texts, and the guarded attachment download.
#include "providers/github/attachments.hpp"

#include <array>

#include "log/log.hpp"
#include "providers/frame/http_frame.hpp"
#include "providers/github/attachment_urls.hpp"
#include "providers/github/client.hpp"
#include "providers/github/log_target.hpp"
#include "providers/github/pull_requests.hpp"

namespace tavrel::providers::github {

namespace {

// GitHub's web, API and user-content hosts and the user-content hosts for user images, raw
// files, release objects and the image proxy; their subdomains count as theirs.
constexpr std::array<std::string_view, 7> k_github_hosts = {
    "github.com",
    "api.github.com",
    "githubusercontent.com",
    "user-images.githubusercontent.com",
    "raw.githubusercontent.com",
    "objects.githubusercontent.com",
    "camo.githubusercontent.com",
};

bool is_plain_host(std::string_view host) {
    if (host.empty())
        return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

bool is_github_host(std::string_view host) {
    for (std::string_view known : k_github_hosts) {
        if (host == known || (host.size() > known.size() && host.ends_with(known) &&
                              host[host.size() - known.size() - 1] == '.'))
            return true;
    }
    return false;
}

} // namespace

core::AssetCapabilities github_asset_capabilities() {
    core::ContextCapabilities each;
    each.download = true;
    each.list = true;
    return core::AssetCapabilities{each, each, each, each};
}

DownloadPolicy download_policy(std::string_view api_root, std::string_view web_root,
                               std::string_view url) {
    UrlOrigin link = url_origin(url);
    if (link.scheme.empty())
        return DownloadPolicy::Refuse;
    // The API origin already receives the token with every request, whatever its scheme (an
    // Enterprise Server inside a network may be configured over http).
    if (link == url_origin(api_root))
        return DownloadPolicy::WithToken;
    if (link.scheme != "https" || !is_plain_host(link.host))
        return DownloadPolicy::Refuse;
    UrlOrigin web = url_origin(web_root);
    if (web.scheme == "https" && link.host == web.host)
        return DownloadPolicy::WithToken;
    return is_github_host(link.host) ? DownloadPolicy::WithoutToken : DownloadPolicy::Refuse;
}

core::AsyncResult<std::vector<core::AssetMeta>> list_issue_attachments(const GitHubClient& client,
                                                                       std::string issue_key) {
    auto issue = co_await client.get_issue(issue_key);
    if (!issue)
        co_return core::fail(std::move(issue).error());
    auto comments = co_await client.get_comments(issue_key);
    if (!comments)
        co_return core::fail(std::move(comments).error());
    AttachmentCollector collector{client.base_url(), {}};
    if (issue->description)
        github_attachments_from_body(collector, *issue->description);
    for (const auto& comment : comments->items)
        github_attachments_from_body(collector, comment.body);
    co_return std::move(collector.links.found);
}

core::AsyncResult<std::vector<core::AssetMeta>>
list_pull_request_attachments(const GitHubClient& client, std::string pr_key) {
    auto pull_request = co_await read_pull_request(client, pr_key);
    if (!pull_request)
        co_return core::fail(std::move(pull_request).error());
    auto discussions = co_await read_pull_request_discussions(client, pr_key);
    if (!discussions)
        co_return core::fail(std::move(discussions).error());
    AttachmentCollector collector{client.base_url(), {}};
    if (pull_request->description)
        github_attachments_from_body(collector, *pull_request->description);
    for (const auto& discussion : discussions->items) {
        for (const auto& comment : discussion.comments)
            github_attachments_from_body(collector, comment.body);
    }
    co_return std::move(collector.links.found);
}

core::AsyncResult<core::Bytes> download_github_attachment(const GitHubClient& client,
                                                          std::string url) {
    DownloadPolicy policy = download_policy(client.base_url(), client.web_root(), url);
    if (policy == DownloadPolicy::Refuse) {
        // An asset id is whatever the agent passes back; fetching any URL would let it reach
        // hosts inside the network or leak what the link points at.
        log::warn(k_log_target, "refusing attachment download outside GitHub's hosts",
                  {{"url", url}});
        co_return core::fail(core::CoreError::invalid_data(
            "Refusing to download " + url +
            ": attachments are fetched only over https from GitHub's hosts"));
    }
    http::Request request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", "tavrel-tools"}};
    request.url_key = client.http().service().url_key;
    if (policy == DownloadPolicy::WithToken) {
        // The client's own request carries its Authorization exactly when it has a token.
        for (auto& [name, value] : client.http().request("GET", url).headers) {
            if (name == "Authorization")
                request.headers.emplace_back(name, value);
        }
    }
    // The policy found the URL on GitHub's own hosts; user content may be served from a storage
    // host they redirect to.
    frame::as_download(request, client.base_url(), frame::DownloadStart::ServiceHost);
    co_return co_await frame::download_bytes(client.http(), std::move(request));
}

} // namespace tavrel::providers::github
