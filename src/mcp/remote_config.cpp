// Fetching the remote configuration document and laying it over the local configuration.
#include "mcp/remote_config.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "codec/toml.hpp"
#include "codec/utf8.hpp"
#include "config/overlay.hpp"
#include "config/trust.hpp"
#include "http/client.hpp"
#include "http/credential_gate.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "log/secrets.hpp"
#include "log/targets.hpp"
#include "platform/unicode.hpp"

namespace tavrel::mcp {
namespace {

std::optional<std::string> trimmed_env(const EnvReader& env, std::string_view name) {
    platform::EnvRead read = env(name);
    if (!read.has_value())
        return std::nullopt;
    std::string_view trimmed = platform::trim_white_space(read.value);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::string too_large(std::size_t length, std::size_t max) {
    return "Response too large: " + std::to_string(length) + " bytes (max " + std::to_string(max) +
           ")";
}

std::string client_error_text(const core::CoreError& error) {
    // A time-out's own text says what ran out; its detail alone would not.
    if (error.message().empty() || error.is(core::CoreError::Kind::Timeout))
        return error.to_string();
    return error.message();
}

// Where the document is fetched from, and the setting that says so; no token yet.
std::optional<RemoteConfigSource> remote_config_address(const config::Config& local,
                                                        const EnvReader& env) {
    RemoteConfigSource source;
    if (auto url = trimmed_env(env, "TAVREL_REMOTE_CONFIG_URL")) {
        source.url = std::move(*url);
        source.url_key = "TAVREL_REMOTE_CONFIG_URL";
    } else if (local.remote_config && local.remote_config->url) {
        std::string_view trimmed = platform::trim_white_space(*local.remote_config->url);
        if (trimmed.empty())
            return std::nullopt;
        source.url = std::string(trimmed);
        source.url_key = "remote_config.url";
    } else {
        return std::nullopt;
    }
    return source;
}

// Whether the secret `key`, asked for by `setting`, may not go to the document's URL: the user
// did not write it for that URL. A refusal is logged, and the fetch goes on without the token;
// a URL that cannot be read is the fetch's to report.
bool remote_token_refused(std::string_view key, const RemoteConfigSource& source,
                          std::string_view setting) {
    auto refused =
        http::process_credential_gate().check_secret(key, source.url, setting, source.url_key);
    if (refused && refused->reason != http::CredentialRefusal::Reason::Unreadable)
        log::warn(log::targets::app, refused->text + "; fetching the remote config without it");
    return refused.has_value();
}

} // namespace

std::optional<std::string> remote_token_key(const config::Config& local, const EnvReader& env) {
    if (!local.remote_config || !local.remote_config->token_key)
        return std::nullopt;
    const auto source = remote_config_address(local, env);
    if (!source)
        return std::nullopt;
    const std::string& key = *local.remote_config->token_key;
    if (remote_token_refused(key, *source, "remote_config.token_key"))
        return std::nullopt;
    return key;
}

std::optional<RemoteConfigSource>
resolve_remote_config_source(const config::Config& local, std::optional<std::string> stored_token,
                             const EnvReader& env) {
    auto address = remote_config_address(local, env);
    if (!address)
        return std::nullopt;
    RemoteConfigSource source = std::move(*address);
    if (auto token = trimmed_env(env, "TAVREL_REMOTE_CONFIG_TOKEN")) {
        if (!remote_token_refused("TAVREL_REMOTE_CONFIG_TOKEN", source, source.url_key))
            source.token = std::move(*token);
    } else {
        source.token = std::move(stored_token);
    }
    if (source.token)
        log::hold_secret(*source.token);
    return source;
}

boost::asio::awaitable<tl::expected<config::Config, std::string>>
fetch_remote_config(RemoteConfigSource source, RemoteFetchLimits limits) {
    using Failure = tl::unexpected<std::string>;
    // The document names upstream servers and their token keys, so it is read only where a
    // credential could go, with a token or without: not from a host not chosen for its setting,
    // and not over plain http beyond loopback, where anyone on the way could read the token or
    // write the document (and so choose where the user's credentials go).
    if (auto refused = http::process_credential_gate().check(source.url, source.url_key)) {
        if (refused->reason != http::CredentialRefusal::Reason::ClearText || source.token)
            co_return Failure(std::move(refused->text));
        co_return Failure("refusing to read the remote config over plain http from a host that "
                          "is not loopback, where anyone on the way could change it; use an "
                          "https URL");
    }

    std::unique_ptr<http::HttpClient> client;
    try {
        client = std::make_unique<http::HttpClient>();
    } catch (const std::exception& e) {
        co_return Failure(std::string("HTTP client error: ") + e.what());
    }

    http::Request request;
    request.method = "GET";
    request.url = source.url;
    request.url_key = source.url_key;
    request.timeout = limits.timeout;
    request.headers.emplace_back("Accept", "application/toml, text/plain");
    if (source.token)
        request.headers.emplace_back("Authorization", "Bearer " + *source.token);

    // Streamed, so that a server sending far more than the limit is cut off rather than held in
    // memory whole; the time limit covers the whole fetch, not each wait.
    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    auto opened = co_await client->open(std::move(request));
    if (!opened)
        co_return Failure(client_error_text(opened.error()));
    http::StreamedResponse& response = *opened;

    if (response.status() < 200 || response.status() > 299)
        co_return Failure("HTTP " + http::status_text(response.status()));

    if (auto declared = response.header("Content-Length")) {
        std::size_t length = 0;
        bool digits = !declared->empty();
        for (char c : *declared) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            // Saturates: any length that large is refused anyway.
            length = length > (SIZE_MAX - 9) / 10 ? SIZE_MAX : length * 10 + (c - '0');
        }
        if (digits && length > limits.max_bytes)
            co_return Failure(too_large(length, limits.max_bytes));
    }

    std::string body;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline)
            co_return Failure(client_error_text(core::CoreError::timeout()));
        auto chunk = co_await response.next_chunk();
        if (!chunk)
            co_return Failure(client_error_text(chunk.error()));
        if (!*chunk)
            break;
        body += **chunk;
        // The text is at least as long as its bytes (a bad byte becomes three), so more bytes than
        // the limit can never fit; what was read so far is the size reported.
        if (body.size() > limits.max_bytes)
            co_return Failure(too_large(body.size(), limits.max_bytes));
    }

    std::string text = codec::utf8::lossy(body);
    if (text.size() > limits.max_bytes)
        co_return Failure(too_large(text.size(), limits.max_bytes));

    auto parsed = config::read_config_document(text);
    if (!parsed)
        co_return Failure("TOML parse error: " + parsed.error().to_string());
    co_return std::move(*parsed);
}

std::string remote_config_failure_line(std::string_view url, std::string_view error) {
    return "[tavrel] Failed to fetch remote config from " + http::redact_url(url) + ": " +
           std::string(error) + ". Using local config.\n";
}

boost::asio::awaitable<config::Config>
apply_remote_config(config::Config local, std::optional<std::string> stored_token, EnvReader env,
                    std::function<void(std::string_view)> failure_out, RemoteFetchLimits limits,
                    std::optional<std::filesystem::path> project_file) {
    auto source = resolve_remote_config_source(local, std::move(stored_token), env);
    if (!source)
        co_return local;
    const std::string url = source->url;
    // The variable is the user's word, whatever file is in effect.
    if (source->url_key == "TAVREL_REMOTE_CONFIG_URL")
        project_file.reset();
    auto remote = co_await fetch_remote_config(std::move(*source), limits);
    if (!remote) {
        // Written directly, not logged: it must reach the user whatever the log level is.
        const std::string line = remote_config_failure_line(url, remote.error());
        if (failure_out) {
            failure_out(line);
        } else {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
        co_return local;
    }
    http::process_credential_gate().extend(
        config::remote_document_trust(*remote, url, project_file));
    co_return config::merge_config_overlay(std::move(local), std::move(*remote));
}

} // namespace tavrel::mcp
