// Which links of an issue or pull-request text are GitHub attachments, and their records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/asset.hpp"
#include "core/attachment_links.hpp"
#include "providers/frame/attachments.hpp"

namespace tavrel::providers::github {

// GitHub's hosts, lower case as the lower-cased hosts they are compared with.
inline constexpr std::string_view k_web_host = "github.com";
inline constexpr std::string_view k_api_host = "api.github.com";
inline constexpr std::string_view k_user_content_domain = "githubusercontent.com";

// The scheme and host of a URL, ASCII letters lower-cased; both empty without "://". The host
// ends only at the first '/', so user information, a port, '?' or '#' before it stay in.
struct UrlOrigin {
    std::string scheme;
    std::string host;
    friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};

[[nodiscard]] UrlOrigin url_origin(std::string_view url);

// True for links to GitHub's user-content hosts, to the web host's user-attachments paths, and to
// a path holding "/assets/" on the host of `root_url`.
[[nodiscard]] bool is_github_attachment_url(std::string_view root_url, std::string_view link);

// One listing's attachments on a client's API root, gathered over several texts.
struct AttachmentCollector {
    std::string root_url;
    frame::AttachmentCollector links;
};

// The GitHub attachments of one text, each at the link's own URL.
void github_attachments_from_body(AttachmentCollector& collector, std::string_view text);

} // namespace tavrel::providers::github
