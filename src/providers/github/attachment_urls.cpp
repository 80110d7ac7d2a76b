// GitHub's attachment-link rule.
#include "providers/github/attachment_urls.hpp"

namespace tavrel::providers::github {

namespace {

void lower_ascii(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
}

// The text after the host's '/' in the piece between the first "://" and the next one; a link
// that has a "://" later in its path thus has that part cut off, as the rule reads links.
std::optional<std::string_view> link_path(std::string_view link) {
    auto start = link.find("://");
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string_view piece = link.substr(start + 3);
    if (auto next = piece.find("://"); next != std::string_view::npos)
        piece = piece.substr(0, next);
    auto slash = piece.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    return piece.substr(slash + 1);
}

} // namespace

UrlOrigin url_origin(std::string_view url) {
    auto separator = url.find("://");
    if (separator == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(separator + 3);
    UrlOrigin out{std::string(url.substr(0, separator)),
                  std::string(rest.substr(0, rest.find('/')))};
    lower_ascii(out.scheme);
    lower_ascii(out.host);
    return out;
}

bool is_github_attachment_url(std::string_view root_url, std::string_view link) {
    UrlOrigin origin = url_origin(link);
    if (origin.scheme.empty())
        return false;
    // A plain suffix test: "evilgithubusercontent.com" counts as well as the real subdomains.
    if (std::string_view(origin.host).ends_with(k_user_content_domain))
        return true;
    auto path = link_path(link);
    if (origin.host == k_web_host && path &&
        (path->starts_with("user-attachments/assets/") ||
         path->starts_with("user-attachments/files/")))
        return true;
    if (origin.host != url_origin(root_url).host)
        return false;
    return path && path->find("/assets/") != std::string_view::npos;
}

void github_attachments_from_body(AttachmentCollector& collector, std::string_view text) {
    for (const auto& link : core::extract_attachment_links(text)) {
        if (is_github_attachment_url(collector.root_url, link.url))
            collector.links.add(link, link.url);
    }
}

} // namespace tavrel::providers::github
