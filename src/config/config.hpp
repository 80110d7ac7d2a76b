// The root record of the configuration file, and the document's reading and writing as a whole.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "codec/record.hpp"
#include "config/provider_sections.hpp"
#include "config/proxy.hpp"
#include "config/sections.hpp"

namespace tavrel::config {

// An origin the user trusted with one credential (`config trust-host`), as written:
// `[[trusted_origins]]` with `origin = "https://ghe.example.com:8443"` and `for = "github"`.
struct TrustedOriginConfig {
    std::string origin;
    // http::TrustedOrigin::credential.
    std::string credential;
    friend bool operator==(const TrustedOriginConfig&, const TrustedOriginConfig&) = default;
};

constexpr auto record_of(codec::Tag<TrustedOriginConfig>) {
    return codec::record<TrustedOriginConfig>(
        "TrustedOriginConfig", codec::field("origin", &TrustedOriginConfig::origin),
        codec::field("for", &TrustedOriginConfig::credential));
}

// `Config{}` is the default configuration: what an empty document reads as and what is used when
// there is no file.
struct Config {
    // The legacy top-level sections: the context "default" when no context has that name.
#define TAVREL_PROVIDER(kind, word, Section, ...) std::optional<Section> word;
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    // Ordered by name, byte by byte ("Work" before "apps").
    std::map<std::string, ContextConfig> contexts;
    std::optional<std::string> active_context;
    // In file order; two entries may share a name.
    std::vector<ProxyMcpServerConfig> proxy_mcp_servers;
    BuiltinToolsConfig builtin_tools;
    std::optional<FormatPipelineConfig> format_pipeline;
    ProxyConfig proxy;
    std::optional<SentryConfig> sentry;
    std::optional<RemoteConfigSettings> remote_config;
    // The older list of hosts alone, kept as written: it names neither a port nor a credential,
    // so it trusts nothing (http::CredentialTrust::unscoped_hosts).
    std::vector<std::string> trusted_hosts;
    // Origins a project's file may send one of the user's credentials to (`config trust-host`).
    // Only the per-user file's list counts: a project's own would trust itself.
    std::vector<TrustedOriginConfig> trusted_origins;

    friend bool operator==(const Config&, const Config&) = default;
};

// `Config::default`.
[[nodiscard]] inline Config default_config() {
    return Config{};
}

constexpr auto record_of(codec::Tag<Config>) {
    return codec::record<Config>(
        "Config",
#define TAVREL_PROVIDER(kind, word, Section, ...)                                                  \
    codec::field(#word, &Config::word).defaulted().omit_when_absent(),
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
        codec::field("contexts", &Config::contexts).defaulted().omit_when_empty(),
        codec::field("active_context", &Config::active_context).defaulted().omit_when_absent(),
        codec::field("proxy_mcp_servers", &Config::proxy_mcp_servers).defaulted().omit_when_empty(),
        codec::field("builtin_tools", &Config::builtin_tools)
            .defaulted()
            .omit_when([](const BuiltinToolsConfig& b) { return b.is_empty(); }),
        codec::field("format_pipeline", &Config::format_pipeline).defaulted().omit_when_absent(),
        codec::field("proxy", &Config::proxy).defaulted().omit_when([](const ProxyConfig& p) {
            return p.is_default();
        }),
        codec::field("sentry", &Config::sentry).defaulted().omit_when_absent(),
        codec::field("remote_config", &Config::remote_config).defaulted().omit_when_absent(),
        codec::field("trusted_hosts", &Config::trusted_hosts).defaulted().omit_when_empty(),
        codec::field("trusted_origins", &Config::trusted_origins).defaulted().omit_when_empty());
}

// The text of a whole document to a `Config`. Nothing else is done: no secret is looked up, no
// address checked, no default taken from the environment. The error's `display` is what users
// see: the TOML reader's syntax error, or the record error at its line and column.
[[nodiscard]] tl::expected<Config, codec::toml::Error> read_config_document(std::string_view text);

// A key of a document that no section reads, so that it has no effect. The document still
// loads: another tool, or another version of this one, may have written it.
struct IgnoredKey {
    // Where it stands: "line 2, [github]", "line 1, top level".
    std::string place;
    // In the words `config set` has for a key it does not know: "Unknown GitHub config field:
    // api_url. Allowed: owner, repo, base_url. Did you mean base_url?".
    std::string message;

    // "{place}: {message}".
    [[nodiscard]] std::string to_string() const { return place + ": " + message; }
    friend bool operator==(const IgnoredKey&, const IgnoredKey&) = default;
};

// read_config_document, and in `ignored` (when it reads) every key it skipped, in file order.
[[nodiscard]] tl::expected<Config, codec::toml::Error>
read_config_document(std::string_view text, std::vector<IgnoredKey>& ignored);
// read_config_document as the commands that repair a file read it (config/load.hpp, Reading):
// a provider section without one of its required text fields (GitHub's owner, Jira's
// project_key) has it empty, as `config set` writes the fields of a section it makes, and
// `unset` holds the key path of each ({"github", "owner"}, {"contexts", "work", "jira",
// "project_key"}), by section in the file's order.
[[nodiscard]] tl::expected<Config, codec::toml::Error>
read_config_as_written(std::string_view text, std::vector<IgnoredKey>& ignored,
                       std::vector<std::vector<std::string>>& unset);
// The root table of a parsed document (`text` its source, for the position of an error).
[[nodiscard]] tl::expected<Config, codec::toml::Error>
read_config_table(const codec::toml::Table& root, std::string_view text = {});

// The document's tree: the members in declaration order, each under its own write rule.
[[nodiscard]] tl::expected<codec::toml::Table, codec::toml::Error>
config_to_toml(const Config& config);
// The whole file as the saver writes it; empty for `Config{}`. Fails only for a value with no
// TOML form ("value has no TOML form", an unsigned count above 9223372036854775807).
[[nodiscard]] tl::expected<std::string, codec::toml::Error>
write_config_document(const Config& config);

} // namespace tavrel::config
