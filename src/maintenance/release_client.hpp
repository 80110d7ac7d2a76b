// The requests to the release repository: the latest release, in the update check's form and in
// `upgrade`'s, and the download of one of its assets.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "codec/record.hpp"
#include "core/provider.hpp"
#include "maintenance/release_source.hpp"

namespace tavrel::http {
class HttpClient;
}

namespace tavrel::maintenance {

// One downloadable file of a release.
struct Asset {
    std::string name;
    std::string browser_download_url;
    friend bool operator==(const Asset&, const Asset&) = default;
};

constexpr auto record_of(codec::Tag<Asset>) {
    return codec::record<Asset>("Asset", codec::field("name", &Asset::name),
                                codec::field("browser_download_url", &Asset::browser_download_url));
}

// The latest release as `upgrade` reads it.
struct Release {
    std::string tag_name;
    std::vector<Asset> assets;
    friend bool operator==(const Release&, const Release&) = default;
};

constexpr auto record_of(codec::Tag<Release>) {
    return codec::record<Release>("Release", codec::field("tag_name", &Release::tag_name),
                                  codec::field("assets", &Release::assets));
}

// The latest release as the update check reads it: its tag alone.
struct ReleaseTag {
    std::string tag_name;
    friend bool operator==(const ReleaseTag&, const ReleaseTag&) = default;
};

constexpr auto record_of(codec::Tag<ReleaseTag>) {
    return codec::record<ReleaseTag>("Release", codec::field("tag_name", &ReleaseTag::tag_name));
}

// The update check's query: 5 seconds, left out of the request log (the check says nothing,
// whatever happens). Any failure is an error whose text nobody shows.
[[nodiscard]] core::AsyncResult<ReleaseTag> fetch_latest_tag(http::HttpClient& client,
                                                             const ReleaseSource& source);

// `upgrade`'s query: 120 seconds; the errors are the command's ("Failed to fetch release info
// from GitHub", "GitHub API returned status {}: {}", "Failed to parse GitHub release response").
[[nodiscard]] core::AsyncResult<Release> fetch_latest_release(http::HttpClient& client,
                                                              const ReleaseSource& source);

// GET of the asset's download URL without any token, at most `max_bytes` of body, every hop
// checked against the source's download policy; the whole body. Errors: "Failed to download
// release asset" (transport, refused URL, size limit), "Failed to download asset: HTTP {}".
[[nodiscard]] core::AsyncResult<std::string> download_asset(http::HttpClient& client,
                                                            const ReleaseSource& source,
                                                            const Asset& asset,
                                                            std::size_t max_bytes);

} // namespace tavrel::maintenance
