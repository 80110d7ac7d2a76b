// The smaller sections of the configuration: built-in tool switches, the format pipeline, Sentry
// and where the remote configuration comes from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "codec/record.hpp"
#include "config/proxy.hpp"

namespace tavrel::codec::toml {
class Item;
class Table;
struct Error;
} // namespace tavrel::codec::toml

namespace tavrel::config {

// "toon": a fresh text each call.
[[nodiscard]] std::string default_output_format();

// Built-in tool names, duplicates and empty names kept. The two lists exclude each other, which
// the users of the record check, not the reader.
struct BuiltinToolsConfig {
    std::vector<std::string> disabled;
    std::vector<std::string> enabled;

    [[nodiscard]] bool is_empty() const { return disabled.empty() && enabled.empty(); }
    friend bool operator==(const BuiltinToolsConfig&, const BuiltinToolsConfig&) = default;
};

struct ProxyMatchingConfig {
    bool enabled = true;
    friend bool operator==(const ProxyMatchingConfig&, const ProxyMatchingConfig&) = default;
};

// The two counts are machine-word sized and say so in their errors.
struct FormatPipelineConfig {
    std::uint64_t budget_tokens = 8000;
    double margin = 0.2;
    std::uint64_t max_iterations = 3;
    std::string default_format = default_output_format();
    // Entry name to strategy name. Ordered by name so that writing is deterministic.
    std::map<std::string, std::string> strategies;
    ProxyMatchingConfig proxy_matching;
    friend bool operator==(const FormatPipelineConfig&, const FormatPipelineConfig&) = default;
};

// Carried through loading, the remote overlay and saving; nothing acts on it.
struct SentryConfig {
    std::optional<std::string> dsn;
    std::optional<std::string> environment;
    std::optional<float> sample_rate;
    std::optional<float> traces_sample_rate;
    friend bool operator==(const SentryConfig&, const SentryConfig&) = default;
};

// The remote document's address and the credential-store key of its bearer token, unchecked.
struct RemoteConfigSettings {
    std::optional<std::string> url;
    std::optional<std::string> token_key;
    friend bool operator==(const RemoteConfigSettings&, const RemoteConfigSettings&) = default;
};

constexpr auto record_of(codec::Tag<BuiltinToolsConfig>) {
    return codec::record<BuiltinToolsConfig>(
        "BuiltinToolsConfig",
        codec::field("disabled", &BuiltinToolsConfig::disabled).defaulted().omit_when_empty(),
        codec::field("enabled", &BuiltinToolsConfig::enabled).defaulted().omit_when_empty());
}

constexpr auto record_of(codec::Tag<ProxyMatchingConfig>) {
    return codec::record<ProxyMatchingConfig>(
        "ProxyMatchingConfig", codec::field("enabled", &ProxyMatchingConfig::enabled).defaulted());
}

constexpr auto record_of(codec::Tag<FormatPipelineConfig>) {
    return codec::record<FormatPipelineConfig>(
        "FormatPipelineConfig",
        codec::field("budget_tokens", &FormatPipelineConfig::budget_tokens)
            .defaulted()
            .with<codec::MachineWordCount>(),
        codec::field("margin", &FormatPipelineConfig::margin).defaulted(),
        codec::field("max_iterations", &FormatPipelineConfig::max_iterations)
            .defaulted()
            .with<codec::MachineWordCount>(),
        codec::field("default_format", &FormatPipelineConfig::default_format).defaulted(),
        codec::field("strategies", &FormatPipelineConfig::strategies).defaulted().omit_when_empty(),
        codec::field("proxy_matching", &FormatPipelineConfig::proxy_matching).defaulted());
}

constexpr auto record_of(codec::Tag<SentryConfig>) {
    return codec::record<SentryConfig>(
        "SentryConfig", codec::field("dsn", &SentryConfig::dsn).defaulted().omit_when_absent(),
        codec::field("environment", &SentryConfig::environment).defaulted().omit_when_absent(),
        codec::field("sample_rate", &SentryConfig::sample_rate).defaulted().omit_when_absent(),
        codec::field("traces_sample_rate", &SentryConfig::traces_sample_rate)
            .defaulted()
            .omit_when_absent());
}

constexpr auto record_of(codec::Tag<RemoteConfigSettings>) {
    return codec::record<RemoteConfigSettings>(
        "RemoteConfigSettings",
        codec::field("url", &RemoteConfigSettings::url).defaulted().omit_when_absent(),
        codec::field("token_key", &RemoteConfigSettings::token_key).defaulted().omit_when_absent());
}

} // namespace tavrel::config
