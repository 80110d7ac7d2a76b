// What the code hosts share about attachments: gathering the links of several texts into one
// listing, what a download may carry, and the download itself.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/asset.hpp"
#include "core/attachment_links.hpp"
#include "core/provider.hpp"
#include "providers/frame/http_frame.hpp"

namespace tavrel::providers::frame {

// One listing's attachments, gathered over several texts: each link URL once, at its first place
// (links are told apart by their exact text).
struct AttachmentCollector {
    std::set<std::string, std::less<>> seen;
    std::vector<core::AssetMeta> found;

    // The link as an attachment, unless its URL was met already: its URL as written is the id (so
    // a download gets it back), its name the file name, and `url` where the file lives.
    void add(const core::AttachmentLink& link, std::string url);
};

// How many of the attachment links in an issue's text the service itself hosts, as
// `hosted(root, url)` tells them; absent when the text has none (or there is no text).
[[nodiscard]] std::optional<std::uint32_t>
hosted_attachment_count(const std::optional<std::string>& text, std::string_view root,
                        bool (*hosted)(std::string_view root, std::string_view url));

// What a download of one URL may do, as each provider's rules decide.
enum class DownloadPolicy {
    // Not one of the service's attachments: nothing is sent.
    Refuse,
    // Fetched, but the credentials stay home (another origin, such as object storage).
    WithoutToken,
    // The service's own attachment path: the credentials go along.
    WithToken,
};

// The most one file download may bring: files run larger than API replies, but a download is
// held in memory whole.
inline constexpr std::size_t k_max_download_bytes = std::size_t{64} << 20;

// Where the address a download starts at was found.
enum class DownloadStart : std::uint8_t {
    // In a reply or an argument (an attachment's content URL, a link): fetched only from the
    // service's own origin.
    OwnOrigin,
    // On one of the service's own hosts, as the provider's rules tell them (GitHub's user-content
    // hosts, ClickUp's file hosts): fetched from there over https.
    ServiceHost,
};

// Makes the request a file download: up to k_max_download_bytes, fetched from where `start`
// allows, and a redirect from there followed, without the credentials, to where the service
// keeps its files (another origin, such as object storage). Every address off the origin of
// `home` (the service's own address) is fetched over https only, and a loopback one only when
// the service itself is on loopback. Anything else is refused before it is sent anywhere, as
// InvalidData "Refusing to download {url}: {why}", so that no reply can point this process at an
// address of its own choosing, inside the network or on this machine. Call it once the request's
// URL is set: that URL is the one judged by `start`, every other by the rule of redirects.
void as_download(http::Request& request, std::string_view home,
                 DownloadStart start = DownloadStart::OwnOrigin);

// The bytes behind a download request, sent without the frame's log events; a failure status is
// the status rule's error with the body as its message (no WARN: the caller's rules keep
// downloads out of the log).
[[nodiscard]] core::AsyncResult<core::Bytes> download_bytes(const HttpFrame& frame,
                                                            http::Request request);

} // namespace tavrel::providers::frame
