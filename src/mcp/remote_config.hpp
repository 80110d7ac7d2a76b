// The remote configuration: a TOML document fetched at every server start and laid over the local
// configuration.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "config/config.hpp"
#include "platform/env.hpp"

namespace tavrel::mcp {

struct RemoteConfigSource {
    // Trimmed, never empty.
    std::string url;
    // None sends no Authorization header.
    std::optional<std::string> token;
    // The setting the URL came from ("TAVREL_REMOTE_CONFIG_URL", "remote_config.url"), named when
    // it cannot be read.
    std::string url_key = {};

    friend bool operator==(const RemoteConfigSource&, const RemoteConfigSource&) = default;
};

inline constexpr std::size_t k_remote_config_max_bytes = 1048576;
inline constexpr std::chrono::seconds k_remote_config_timeout{10};

using EnvReader = std::function<platform::EnvRead(std::string_view name)>;

// TAVREL_REMOTE_CONFIG_URL (trimmed, when not empty), else the local remote_config.url (trimmed,
// when not empty), else no source. The token: TAVREL_REMOTE_CONFIG_TOKEN (trimmed, when not
// empty), else `stored_token` as it was stored; the variable's only where the user wrote it for
// that URL (http::CredentialGate::check_secret: TAVREL_REMOTE_CONFIG_URL, or remote_config.url in
// the per-user file), else none, with a WARN saying why.
[[nodiscard]] std::optional<RemoteConfigSource>
resolve_remote_config_source(const config::Config& local, std::optional<std::string> stored_token,
                             const EnvReader& env = &platform::read_env);

// The credential-store key of the remote configuration's token (remote_config.token_key) when
// the user wrote it for the URL the document is fetched from (TAVREL_REMOTE_CONFIG_URL or
// remote_config.url); none without one, or with a WARN saying why when a configuration named it
// for another (a project's file, or a remote document that names its own).
[[nodiscard]] std::optional<std::string>
remote_token_key(const config::Config& local, const EnvReader& env = &platform::read_env);

struct RemoteFetchLimits {
    std::size_t max_bytes = k_remote_config_max_bytes;
    std::chrono::milliseconds timeout = k_remote_config_timeout;
};

// GET with Accept "application/toml, text/plain", and "Bearer {token}" with a token. The error
// text is the one the failure line shows ("HTTP 404 Not Found", "Response too large: {} bytes
// (max {})", "TOML parse error: {}", the client's own text). The document is fetched, with a
// token or without, only where the credential gate would let a credential go: over https or to a
// loopback host, from a host chosen for its setting. Anywhere else the fetch fails before a
// request is made.
[[nodiscard]] boost::asio::awaitable<tl::expected<config::Config, std::string>>
fetch_remote_config(RemoteConfigSource source, RemoteFetchLimits limits = {});

// "[tavrel] Failed to fetch remote config from {}: {}. Using local config.\n" with the URL
// redacted (no user information, no query).
[[nodiscard]] std::string remote_config_failure_line(std::string_view url, std::string_view error);

// The effective configuration: resolve, fetch, and merge; on failure the failure line goes to
// `failure_out` (standard error by default) and the local configuration stays. What the document
// adds is trusted with credentials exactly as much as what named it (config::
// remote_document_trust, given to http::process_credential_gate()): the user's own when the
// per-user file or TAVREL_REMOTE_CONFIG_URL named it, a project's when `project_file` did.
[[nodiscard]] boost::asio::awaitable<config::Config>
apply_remote_config(config::Config local, std::optional<std::string> stored_token,
                    EnvReader env = &platform::read_env,
                    std::function<void(std::string_view)> failure_out = {},
                    RemoteFetchLimits limits = {},
                    std::optional<std::filesystem::path> project_file = std::nullopt);

} // namespace tavrel::mcp
