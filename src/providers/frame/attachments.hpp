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

// Makes the request a file download: up to k_max_download_bytes, and a redirect to another origin
// (where the service keeps its files) followed, without the credentials. Every hop off the origin
// of `home` (the service's own address) goes over https or to loopback only; another is refused
// as InvalidData "Refusing to download {url}: a download leaves the service's own origin only
// over https", so that no reply can point a download at a plain-http address inside the network.
void as_download(http::Request& request, std::string_view home);

// The bytes behind a download request, sent without the frame's log events; a failure status is
// the status rule's error with the body as its message (no WARN: the caller's rules keep
// downloads out of the log).
[[nodiscard]] core::AsyncResult<core::Bytes> download_bytes(const HttpFrame& frame,
                                                            http::Request request);

} // namespace tavrel::providers::frame
