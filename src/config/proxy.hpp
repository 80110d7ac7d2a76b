// The proxy side of the configuration: routing, secrets cache, telemetry and upstream servers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "codec/json.hpp"
#include "codec/record.hpp"

namespace tavrel::codec::toml {
class Array;
class Item;
class Table;
struct Error;
} // namespace tavrel::codec::toml

namespace tavrel::config {

// Where a call to a tool offered both locally and upstream runs. Declaration order is the order
// of every list of the members in messages.
enum class RoutingStrategy {
    Remote,
    Local,
    LocalFirst,
    RemoteFirst,
};

constexpr auto enum_of(codec::Tag<RoutingStrategy>) {
    using S = RoutingStrategy;
    return codec::enumeration<S>(
        "RoutingStrategy", codec::entry(S::Remote, "remote"), codec::entry(S::Local, "local"),
        codec::entry(S::LocalFirst, "local-first"), codec::entry(S::RemoteFirst, "remote-first"));
}

// The lenient reading used by `config set` (trimmed, ASCII case folded, `_` or no separator
// accepted). The file reader accepts only the exact texts.
std::optional<RoutingStrategy> parse_routing_strategy(std::string_view text);

// The strict reading of a strategy name in a document: one of the four texts exactly, else
// "unknown variant `{}`, expected one of `remote`, `local`, `local-first`, `remote-first`".
codec::Decoded<RoutingStrategy> read_routing_strategy(std::string_view name);

} // namespace tavrel::config

namespace tavrel::codec {

namespace detail {
// The texts of a strategy read in its one-entry table form.
std::string strategy_table_error_zero();
std::string strategy_table_error_many();
std::string strategy_not_string_or_table();
std::string strategy_expected_empty(std::string_view found_kind);
} // namespace detail

// A strategy is its name as a string, or a table of one entry whose key is the name and whose
// value is empty (an empty table or array) — the form a document may use for a value-less
// variant. Written always as the string.
template <> struct Codec<config::RoutingStrategy> {
    template <class Src> static Decoded<config::RoutingStrategy> read(const Src& src) {
        using config::RoutingStrategy;
        if (is_datetime(src))
            return tl::unexpected(decode_error(src, detail::strategy_not_string_or_table()));
        auto by_name = [&](std::string_view name) -> Decoded<RoutingStrategy> {
            auto v = config::read_routing_strategy(name);
            if (!v)
                return tl::unexpected(decode_error(src, std::move(v.error().message)));
            return v;
        };
        switch (src.kind()) {
        case SourceKind::String:
            return by_name(src.get_string());
        case SourceKind::Object: {
            std::size_t count = 0;
            std::string key;
            std::optional<Src> content;
            src.each_member([&](std::string_view k, const Src& v) {
                if (++count == 1) {
                    key = std::string(k);
                    content.emplace(v);
                }
                return count < 2;
            });
            if (count == 0)
                return tl::unexpected(decode_error(src, detail::strategy_table_error_zero()));
            if (count > 1)
                return tl::unexpected(decode_error(src, detail::strategy_table_error_many()));
            auto v = by_name(key);
            if (!v)
                return v;
            if (auto err = content_error(*content))
                return tl::unexpected(decode_error(*content, std::move(*err)));
            return v;
        }
        default:
            return tl::unexpected(decode_error(src, detail::strategy_not_string_or_table()));
        }
    }

    static json::Value write(config::RoutingStrategy s) {
        return json::Value(std::string(enum_text(s)));
    }

  private:
    template <class Src> static bool is_datetime(const Src& src) {
        if constexpr (requires { src.toml_type_name(); })
            return src.toml_type_name() == "datetime";
        else
            return false;
    }

    // The value under the one entry must be empty.
    template <class Src> static std::optional<std::string> content_error(const Src& v) {
        if (is_datetime(v))
            return detail::strategy_expected_empty("datetime");
        switch (v.kind()) {
        case SourceKind::Object: {
            bool empty = true;
            v.each_member([&](std::string_view, const Src&) {
                empty = false;
                return false;
            });
            if (empty)
                return std::nullopt;
            return std::string("expected empty table");
        }
        case SourceKind::Array:
            if (v.size() == 0)
                return std::nullopt;
            return std::string("expected empty array");
        case SourceKind::Null:
            return std::nullopt;
        case SourceKind::String:
            return detail::strategy_expected_empty("string");
        case SourceKind::Int:
        case SourceKind::UInt:
            return detail::strategy_expected_empty("integer");
        case SourceKind::Float:
            return detail::strategy_expected_empty("float");
        case SourceKind::Bool:
            return detail::strategy_expected_empty("boolean");
        case SourceKind::Other:
            break;
        }
        return detail::strategy_expected_empty("datetime");
    }
};

// The counts that the telemetry uploader keeps in memory (events per batch, queued events) are
// machine-word sized and say so in their errors; they are 64 bits wide here.
struct MachineWordCount {
    template <class Src> static Decoded<std::uint64_t> read(const Src& src) {
        switch (src.kind()) {
        case SourceKind::UInt:
            return src.get_uint();
        case SourceKind::Int: {
            std::int64_t i = src.get_int();
            if (i < 0)
                return tl::unexpected(
                    decode_error(src, invalid_value_message(describe_int(i), "usize")));
            return static_cast<std::uint64_t>(i);
        }
        default:
            return tl::unexpected(invalid_type(src, "usize"));
        }
    }
    static json::Value write(std::uint64_t v) { return json::Value(v); }
};

} // namespace tavrel::codec

namespace tavrel::config {

struct ProxyToolRule {
    std::string pattern;
    RoutingStrategy strategy = RoutingStrategy::Remote;

    friend bool operator==(const ProxyToolRule&, const ProxyToolRule&) = default;
};

constexpr auto record_of(codec::Tag<ProxyToolRule>) {
    return codec::record<ProxyToolRule>("ProxyToolRule",
                                        codec::field("pattern", &ProxyToolRule::pattern),
                                        codec::field("strategy", &ProxyToolRule::strategy))
        .deny_unknown_fields();
}

struct ProxyRoutingConfig {
    RoutingStrategy strategy = RoutingStrategy::Remote;
    bool fallback_on_error = true;
    // In file order, duplicates kept.
    std::vector<ProxyToolRule> tool_overrides;

    [[nodiscard]] bool is_default() const {
        return strategy == RoutingStrategy::Remote && fallback_on_error && tool_overrides.empty();
    }
    friend bool operator==(const ProxyRoutingConfig&, const ProxyRoutingConfig&) = default;
};

constexpr auto record_of(codec::Tag<ProxyRoutingConfig>) {
    return codec::record<ProxyRoutingConfig>(
               "ProxyRoutingConfig",
               codec::field("strategy", &ProxyRoutingConfig::strategy).defaulted(),
               codec::field("fallback_on_error", &ProxyRoutingConfig::fallback_on_error)
                   .defaulted(),
               codec::field("tool_overrides", &ProxyRoutingConfig::tool_overrides)
                   .defaulted()
                   .omit_when_empty())
        .deny_unknown_fields();
}

// One upstream server's own routing settings; an unset field is not filled from anywhere, and a
// set but empty rule list is a value of its own that survives a save.
struct ProxyRoutingOverride {
    std::optional<RoutingStrategy> strategy;
    std::optional<bool> fallback_on_error;
    std::optional<std::vector<ProxyToolRule>> tool_overrides;

    friend bool operator==(const ProxyRoutingOverride&, const ProxyRoutingOverride&) = default;
};

constexpr auto record_of(codec::Tag<ProxyRoutingOverride>) {
    return codec::record<ProxyRoutingOverride>(
               "ProxyRoutingOverride",
               codec::field("strategy", &ProxyRoutingOverride::strategy).defaulted(),
               codec::field("fallback_on_error", &ProxyRoutingOverride::fallback_on_error)
                   .defaulted(),
               codec::field("tool_overrides", &ProxyRoutingOverride::tool_overrides).defaulted())
        .deny_unknown_fields();
}

struct ProxySecretsConfig {
    // Lifetime of the MCP server's credential cache; 0 means no cache.
    std::uint64_t cache_ttl_secs = 300;

    [[nodiscard]] bool is_default() const { return cache_ttl_secs == 300; }
    friend bool operator==(const ProxySecretsConfig&, const ProxySecretsConfig&) = default;
};

constexpr auto record_of(codec::Tag<ProxySecretsConfig>) {
    return codec::record<ProxySecretsConfig>(
               "ProxySecretsConfig",
               codec::field("cache_ttl_secs", &ProxySecretsConfig::cache_ttl_secs).defaulted())
        .deny_unknown_fields();
}

struct ProxyTelemetryConfig {
    bool enabled = true;
    std::uint64_t batch_size = 100;
    // Kept as read, 0 included; the uploader decides what a zero period means.
    std::uint64_t batch_interval_secs = 30;
    // Present but empty is a value of its own here; the loader turns it into absent.
    std::optional<std::string> endpoint;
    std::optional<std::string> token_key;
    std::uint64_t offline_queue_max = 10000;

    [[nodiscard]] bool is_default() const {
        return enabled && batch_size == 100 && batch_interval_secs == 30 && !endpoint &&
               !token_key && offline_queue_max == 10000;
    }
    friend bool operator==(const ProxyTelemetryConfig&, const ProxyTelemetryConfig&) = default;
};

constexpr auto record_of(codec::Tag<ProxyTelemetryConfig>) {
    using T = ProxyTelemetryConfig;
    return codec::record<T>(
               "ProxyTelemetryConfig", codec::field("enabled", &T::enabled).defaulted(),
               codec::field("batch_size", &T::batch_size)
                   .defaulted()
                   .with<codec::MachineWordCount>(),
               codec::field("batch_interval_secs", &T::batch_interval_secs).defaulted(),
               codec::field("endpoint", &T::endpoint).defaulted(),
               codec::field("token_key", &T::token_key).defaulted(),
               codec::field("offline_queue_max", &T::offline_queue_max)
                   .defaulted()
                   .with<codec::MachineWordCount>())
        .deny_unknown_fields();
}

struct ProxyConfig {
    ProxyRoutingConfig routing;
    ProxySecretsConfig secrets;
    ProxyTelemetryConfig telemetry;

    // The ten section defaults together; a present but empty endpoint or token key is not
    // default. Both configuration writers leave the section out when this holds.
    [[nodiscard]] bool is_default() const {
        return routing.is_default() && secrets.is_default() && telemetry.is_default();
    }
    friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

// Only the sub-tables that differ from their defaults are written; telemetry is then written
// whole.
constexpr auto record_of(codec::Tag<ProxyConfig>) {
    return codec::record<ProxyConfig>(
               "ProxyConfig",
               codec::field("routing", &ProxyConfig::routing)
                   .defaulted()
                   .omit_when([](const ProxyRoutingConfig& r) { return r.is_default(); }),
               codec::field("secrets", &ProxyConfig::secrets)
                   .defaulted()
                   .omit_when([](const ProxySecretsConfig& s) { return s.is_default(); }),
               codec::field("telemetry", &ProxyConfig::telemetry)
                   .defaulted()
                   .omit_when([](const ProxyTelemetryConfig& t) { return t.is_default(); }))
        .deny_unknown_fields();
}

// "none".
std::string default_auth_type();
// "sse".
std::string default_transport();

// One [[proxy_mcp_servers]] entry. `auth_type` and `transport` hold any text the file gives,
// unchecked; keys the record does not know are skipped.
struct ProxyMcpServerConfig {
    std::string name;
    std::string url;
    std::string auth_type = default_auth_type();
    std::optional<std::string> token_key;
    std::optional<std::string> tool_prefix;
    std::string transport = default_transport();
    std::optional<ProxyRoutingOverride> routing;

    friend bool operator==(const ProxyMcpServerConfig&, const ProxyMcpServerConfig&) = default;
};

constexpr auto record_of(codec::Tag<ProxyMcpServerConfig>) {
    using S = ProxyMcpServerConfig;
    return codec::record<S>("ProxyMcpServerConfig", codec::field("name", &S::name),
                            codec::field("url", &S::url),
                            codec::field("auth_type", &S::auth_type).defaulted(),
                            codec::field("token_key", &S::token_key).defaulted(),
                            codec::field("tool_prefix", &S::tool_prefix).defaulted(),
                            codec::field("transport", &S::transport).defaulted(),
                            codec::field("routing", &S::routing).defaulted());
}

// The upstream authentication kinds, in the order the command line lists them.
enum class ProxyAuthType {
    Bearer,
    ApiKey,
    None,
};

inline constexpr ProxyAuthType k_proxy_auth_types[] = {ProxyAuthType::Bearer, ProxyAuthType::ApiKey,
                                                       ProxyAuthType::None};

constexpr auto enum_of(codec::Tag<ProxyAuthType>) {
    using A = ProxyAuthType;
    return codec::enumeration<A>("ProxyAuthType",
                                 codec::entry(A::Bearer, "bearer", "Bearer token authentication"),
                                 codec::entry(A::ApiKey, "api_key", "API key authentication"),
                                 codec::entry(A::None, "none", "No authentication"));
}

// A command-line possible value: the name that goes into `auth_type` and its help text.
struct PossibleValue {
    std::string name;
    std::string help;
    std::vector<std::string> aliases;
    bool hidden = false;

    friend bool operator==(const PossibleValue&, const PossibleValue&) = default;
};

PossibleValue to_possible_value(ProxyAuthType kind);

// ---------------------------------------------------------------------------------------------
// Reading from and writing to TOML trees, for the callers that handle one section on its own
// (the root record reads these through its own fields). `text` is the document the item was
// parsed from and `path` the item's key path; both only shape the displayed error.

template <class T> using TomlRead = tl::expected<T, codec::toml::Error>;
using TomlWrite = tl::expected<void, codec::toml::Error>;

TomlRead<ProxyTelemetryConfig>
read_proxy_telemetry_config_toml(const codec::toml::Item& item, std::string_view text = {},
                                 const std::vector<std::string>& path = {});

// Adds `proxy` to the root table under construction; writes nothing for a default section.
// Fails when a count exceeds the largest TOML integer.
TomlWrite write_proxy_config_toml(codec::toml::Table& root, const ProxyConfig& config);
// Adds `proxy_mcp_servers` as an array of tables; writes nothing for an empty list.
TomlWrite write_proxy_mcp_servers_toml(codec::toml::Table& root,
                                       const std::vector<ProxyMcpServerConfig>& servers);
// Appends one rule as a table of `pattern` then `strategy`.
TomlWrite write_tool_rule_toml(codec::toml::Array& rules, const ProxyToolRule& rule);

} // namespace tavrel::config
