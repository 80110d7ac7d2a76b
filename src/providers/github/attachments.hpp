// Attachments of GitHub issues and pull requests: listed from the links in their texts, and
// downloaded from GitHub's own hosts only.
#pragma once

#include <string>
#include <string_view>

#include "core/asset.hpp"
#include "core/provider.hpp"
#include "providers/frame/attachments.hpp"
#include "providers/github/job_logs.hpp"

namespace tavrel::providers::github {

class GitHubClient;

// Download and listing in all four places; no upload, no delete, no stated limits.
[[nodiscard]] core::AssetCapabilities github_asset_capabilities();

using frame::DownloadPolicy;

// The policy for `url` given the client's API root and web root: Refuse for anything but an
// https link on one of GitHub's hosts or a link on the client's own API origin; WithoutToken for
// GitHub's user-content and other hosts; WithToken for the client's API origin and (for the public
// service) GitHub's web host over https. A host is read only when it is
// a plain host name (letters, digits, '-', '.'), so user information, a port, '?' or '#' before
// the path can never pass for one of GitHub's hosts.
[[nodiscard]] DownloadPolicy download_policy(std::string_view api_root, std::string_view web_root,
                                             std::string_view url);

// The attachments linked from an issue's description and then its comments, each URL once.
[[nodiscard]] core::AsyncResult<std::vector<core::AssetMeta>>
list_issue_attachments(const GitHubClient& client, std::string issue_key);

// The attachments linked from a pull request's description and then from every comment of its
// discussions (review threads, reviews, conversation comments), each URL once.
[[nodiscard]] core::AsyncResult<std::vector<core::AssetMeta>>
list_pull_request_attachments(const GitHubClient& client, std::string pr_key);

// The bytes behind an asset id (the link's URL), sent with Accept "application/octet-stream",
// User-Agent "tavrel-tools" and, where the policy allows, the client's Authorization. A refused
// URL is InvalidData and nothing is sent; a failure status is the status rule's error.
[[nodiscard]] core::AsyncResult<core::Bytes> download_github_attachment(const GitHubClient& client,
                                                                        std::string url);

} // namespace tavrel::providers::github
