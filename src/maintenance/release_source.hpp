// Where the program's releases come from, what their downloads may reach, and the key that signs
// them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tavrel::maintenance {

// The code-hosting organisation and repository whose releases are the program's.
inline constexpr std::string_view k_release_owner = "tavrel-tools";
inline constexpr std::string_view k_release_repo = "tavrel";

// Which URLs a request may be sent to, its redirects included.
struct UrlPolicy {
    // Plain http is refused unless this is off (loopback test servers).
    bool https_only = true;
    // Host names, lower-case, compared exactly (no subdomains).
    std::vector<std::string> hosts;
};

// Nothing when the URL may be fetched; otherwise an Http error naming the URL (without its
// query) and why: not https, user information or a backslash in it, or a host not listed.
[[nodiscard]] core::Result<void> check_url(const UrlPolicy& policy, std::string_view url);

using PublicKey = std::array<unsigned char, 32>;

struct ReleaseSource {
    // GitHub's REST API root, without a trailing "/".
    std::string api_root = "https://api.github.com";
    std::string owner = std::string(k_release_owner);
    std::string repo = std::string(k_release_repo);
    // The release query and its redirects.
    UrlPolicy api_policy{true, {"api.github.com"}};
    // Release downloads: GitHub's download links redirect to its release storage.
    UrlPolicy download_policy{
        true,
        {"github.com", "objects.githubusercontent.com", "release-assets.githubusercontent.com"}};
    // The Ed25519 key whose signature every downloaded archive must carry.
    PublicKey public_key{};
    // Each request's time limit: the update check's query, and `upgrade`'s requests.
    std::chrono::milliseconds check_timeout{5'000};
    std::chrono::milliseconds upgrade_timeout{120'000};
    // Size limits: the release description, the archive, its signature, and the program file
    // taken out of the archive.
    std::size_t max_release_bytes = std::size_t{8} << 20;
    std::size_t max_asset_bytes = std::size_t{256} << 20;
    std::size_t max_signature_bytes = 1024;
    std::size_t max_program_bytes = std::size_t{256} << 20;
};

// The program's own releases, checked against the release key built into the program.
[[nodiscard]] ReleaseSource official_release_source();

// "{api_root}/repos/{owner}/{repo}/releases/latest".
[[nodiscard]] std::string latest_release_url(const ReleaseSource& source);

// The release asset this build installs from: "tavrel-windows-x86_64.exe.zip" on 64-bit
// Windows, "tavrel-linux-x86_64.tar.gz" on 64-bit Linux, and so on.
[[nodiscard]] std::string_view platform_asset_name();

// The asset holding the detached signature of `asset`: the asset's name followed by ".sig".
[[nodiscard]] std::string signature_asset_name(std::string_view asset);

// True when `signature` is the 64-byte Ed25519 signature of `message` by `key`.
[[nodiscard]] bool signature_matches(const PublicKey& key, std::string_view message,
                                     std::string_view signature);

// "tavrel/{version}".
[[nodiscard]] std::string release_user_agent();

// The bearer token of the release query: GITHUB_TOKEN when it is set (even empty), else
// GH_TOKEN; absent when the chosen value is empty or neither is set.
[[nodiscard]] std::optional<std::string> release_token();

} // namespace tavrel::maintenance
