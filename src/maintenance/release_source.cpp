// The release source of the program, URL checks for its downloads, and signature checks.
#include "maintenance/release_source.hpp"

#include <optional>

#include "codec/ascii.hpp"
#include "core/version.hpp"
#include "http/url.hpp"
#include "platform/crypto.hpp"
#include "platform/env.hpp"

namespace tavrel::maintenance {
namespace {

// Releases are signed with the private half of this key: for each archive the release carries
// "{archive}.sig", the 64-byte signature made by
//   openssl pkeyutl -sign -rawin -inkey release-key.pem -in {archive} -out {archive}.sig
constexpr PublicKey k_release_public_key = {
    0xcf, 0xd8, 0x4d, 0x78, 0x88, 0xd4, 0x69, 0xe6, 0xe3, 0xa0, 0xb8, 0x2e, 0xe0, 0x59, 0xad, 0xe5,
    0xc3, 0xab, 0x92, 0x2c, 0x16, 0x1b, 0x76, 0x9b, 0xd5, 0x70, 0x60, 0xab, 0x11, 0xbc, 0x0d, 0x50};

core::CoreError refused_url(std::string_view url, std::string_view why) {
    return core::CoreError::http("refusing to fetch " + http::redact_url(url) + ": " +
                                 std::string(why));
}

} // namespace

core::Result<void> check_url(const UrlPolicy& policy, std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return core::fail(refused_url(url, "not an absolute URL"));
    const std::string_view scheme = url.substr(0, scheme_end);
    const bool https = codec::ascii::iequals(scheme, "https");
    if (!https && !(!policy.https_only && codec::ascii::iequals(scheme, "http")))
        return core::fail(refused_url(url, "only https is allowed"));
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Parsers disagree on where a host ends around these, so a URL holding them names no host
    // that can be trusted.
    if (authority.find_first_of("@\\") != std::string_view::npos)
        return core::fail(refused_url(url, "user information or a backslash in the address"));
    std::string_view host = authority;
    if (host.starts_with('['))
        host = host.substr(0, host.find(']') + 1);
    else
        host = host.substr(0, host.find(':'));
    for (const auto& allowed : policy.hosts) {
        if (codec::ascii::iequals(host, allowed))
            return {};
    }
    return core::fail(refused_url(url, "the host is not a release host"));
}

ReleaseSource official_release_source() {
    ReleaseSource source;
    source.public_key = k_release_public_key;
    return source;
}

std::string latest_release_url(const ReleaseSource& source) {
    return source.api_root + "/repos/" + source.owner + "/" + source.repo + "/releases/latest";
}

std::string_view platform_asset_name() {
#if defined(_WIN32) && (defined(_M_ARM64) || defined(__aarch64__))
    return "tavrel-windows-aarch64.exe.zip";
#elif defined(_WIN32)
    return "tavrel-windows-x86_64.exe.zip";
#elif defined(__APPLE__) && defined(__aarch64__)
    return "tavrel-macos-aarch64.tar.gz";
#elif defined(__APPLE__)
    return "tavrel-macos-x86_64.tar.gz";
#elif defined(__aarch64__)
    return "tavrel-linux-aarch64.tar.gz";
#else
    return "tavrel-linux-x86_64.tar.gz";
#endif
}

std::string signature_asset_name(std::string_view asset) {
    return std::string(asset) + ".sig";
}

bool signature_matches(const PublicKey& key, std::string_view message, std::string_view signature) {
    return platform::ed25519_verify(key, message, signature);
}

std::string release_user_agent() {
    return "tavrel/" + std::string(core::version());
}

std::optional<std::string> release_token() {
    auto github = platform::read_env("GITHUB_TOKEN");
    std::optional<std::string> token;
    if (github.has_value())
        token = std::move(github.value);
    else
        token = platform::env_value("GH_TOKEN");
    if (token && token->empty())
        token.reset();
    return token;
}

} // namespace tavrel::maintenance
