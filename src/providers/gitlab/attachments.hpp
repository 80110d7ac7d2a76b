// Attachments of GitLab issues and merge requests: the project's uploads, listed from the links
// in their texts, uploaded with a note that shows them, and downloaded with the token kept to the
// upload paths of the server's own origin.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/asset.hpp"
#include "core/provider.hpp"
#include "providers/frame/attachments.hpp"

namespace tavrel::providers::gitlab {

class GitLabClient;

// Upload, download and listing in all four places; no delete, no stated limits.
[[nodiscard]] core::AssetCapabilities gitlab_asset_capabilities();

// A link made absolute: an "http://" or "https://" link (lower case) as it is, anything else
// joined to the base (its trailing '/' removed) with one '/' between them.
[[nodiscard]] std::string gitlab_resolve_url(std::string_view base, std::string_view link);

// Where a download of an asset id goes, and whether the token goes along.
struct DownloadTarget {
    std::string url;
    frame::DownloadPolicy policy = frame::DownloadPolicy::Refuse;
};

// An id beginning "/uploads/" is the project's upload, fetched through the API; any other id is
// resolved against the base URL. On the base URL's own origin only the upload paths may be
// fetched, with the token: "{api}/projects/{project}/uploads/{secret}/{file}" and the web form
// "{namespace}/{project}/uploads/{secret}/{file}" (also "-/project/{id}/uploads/..."), whose
// segments hold no dot segment, no encoded or back slash, no query; everything else there is
// refused. An id on another origin is refused too: object storage is reached only through the
// server's own redirect.
[[nodiscard]] DownloadTarget gitlab_download_target(std::string_view base_url,
                                                    std::string_view project_segment,
                                                    std::string_view asset_id);

// Stores the file in the project's uploads, then shows it in a note on the issue; returns the
// file's absolute URL. The key is read only after the upload (a key that does not read leaves
// the file stored and posts nothing); a note that cannot be posted is logged, not returned.
[[nodiscard]] core::AsyncResult<std::string> upload_gitlab_attachment(const GitLabClient& client,
                                                                      std::string issue_key,
                                                                      std::string filename,
                                                                      core::Bytes data);

// The uploads linked from an issue's description and then its comments, each link once.
[[nodiscard]] core::AsyncResult<std::vector<core::AssetMeta>>
list_gitlab_issue_attachments(const GitLabClient& client, std::string issue_key);

// The uploads linked from a merge request's description and then its discussions' comments.
[[nodiscard]] core::AsyncResult<std::vector<core::AssetMeta>>
list_gitlab_mr_attachments(const GitLabClient& client, std::string mr_key);

// The bytes behind an asset id. A refused id is InvalidData and nothing is sent; no request of
// a download is logged.
[[nodiscard]] core::AsyncResult<core::Bytes> download_gitlab_attachment(const GitLabClient& client,
                                                                        std::string asset_id);

} // namespace tavrel::providers::gitlab
