// The proxy records' texts, the lenient strategy parser and the section readers and writers.
#include "config/proxy.hpp"

#include <array>

#include "codec/record_toml.hpp"
#include "codec/toml.hpp"
#include "platform/unicode.hpp"

namespace tavrel::codec::detail {

std::string strategy_table_error_zero() {
    return "wanted exactly 1 element, found 0 elements";
}

std::string strategy_table_error_many() {
    return "wanted exactly 1 element, more than 1 element";
}

std::string strategy_not_string_or_table() {
    return "wanted string or table";
}

std::string strategy_expected_empty(std::string_view found_kind) {
    return "expected table, found " + std::string(found_kind);
}

} // namespace tavrel::codec::detail

namespace tavrel::config {
namespace {

constexpr std::array<std::string_view, 4> k_strategy_texts = {"remote", "local", "local-first",
                                                              "remote-first"};
constexpr std::array<RoutingStrategy, 4> k_strategies = {
    RoutingStrategy::Remote, RoutingStrategy::Local, RoutingStrategy::LocalFirst,
    RoutingStrategy::RemoteFirst};

} // namespace

std::string_view as_str(RoutingStrategy strategy) {
    return k_strategy_texts[static_cast<std::size_t>(strategy)];
}

std::optional<RoutingStrategy> parse_routing_strategy(std::string_view text) {
    std::string_view trimmed = platform::trim_white_space(text);
    if (trimmed.empty())
        return std::nullopt;
    // Only A to Z fold: a non-ASCII letter never turns into one of the names.
    std::string folded(trimmed);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (folded == "remote")
        return RoutingStrategy::Remote;
    if (folded == "local")
        return RoutingStrategy::Local;
    if (folded == "local-first" || folded == "local_first" || folded == "localfirst")
        return RoutingStrategy::LocalFirst;
    if (folded == "remote-first" || folded == "remote_first" || folded == "remotefirst")
        return RoutingStrategy::RemoteFirst;
    return std::nullopt;
}

codec::Decoded<RoutingStrategy> read_routing_strategy(std::string_view name) {
    for (std::size_t i = 0; i < k_strategy_texts.size(); ++i) {
        if (k_strategy_texts[i] == name)
            return k_strategies[i];
    }
    return tl::unexpected(
        codec::DecodeError{codec::unknown_variant_message(name, k_strategy_texts)});
}

std::string default_auth_type() {
    return "none";
}

std::string default_transport() {
    return "sse";
}

PossibleValue to_possible_value(ProxyAuthType kind) {
    switch (kind) {
    case ProxyAuthType::Bearer:
        return PossibleValue{"bearer", "Bearer token authentication", {}, false};
    case ProxyAuthType::ApiKey:
        return PossibleValue{"api_key", "API key authentication", {}, false};
    case ProxyAuthType::None:
        break;
    }
    return PossibleValue{"none", "No authentication", {}, false};
}

TomlRead<ProxyConfig> read_proxy_config_toml(const codec::toml::Item& item, std::string_view text,
                                             const std::vector<std::string>& path) {
    return codec::read_toml<ProxyConfig>(item, text, path);
}

TomlRead<ProxyRoutingConfig> read_routing_config_toml(const codec::toml::Item& item,
                                                      std::string_view text,
                                                      const std::vector<std::string>& path) {
    return codec::read_toml<ProxyRoutingConfig>(item, text, path);
}

TomlRead<ProxyRoutingOverride> read_routing_override_toml(const codec::toml::Item& item,
                                                          std::string_view text,
                                                          const std::vector<std::string>& path) {
    return codec::read_toml<ProxyRoutingOverride>(item, text, path);
}

TomlRead<ProxySecretsConfig> read_secrets_config_toml(const codec::toml::Item& item,
                                                      std::string_view text,
                                                      const std::vector<std::string>& path) {
    return codec::read_toml<ProxySecretsConfig>(item, text, path);
}

TomlRead<ProxyTelemetryConfig>
read_proxy_telemetry_config_toml(const codec::toml::Item& item, std::string_view text,
                                 const std::vector<std::string>& path) {
    return codec::read_toml<ProxyTelemetryConfig>(item, text, path);
}

TomlRead<std::vector<ProxyToolRule>> read_tool_rules_toml(const codec::toml::Item& item,
                                                          std::string_view text,
                                                          const std::vector<std::string>& path) {
    return codec::read_toml<std::vector<ProxyToolRule>>(item, text, path);
}

TomlRead<std::vector<ProxyMcpServerConfig>>
read_proxy_mcp_servers_toml(const codec::toml::Item& item, std::string_view text,
                            const std::vector<std::string>& path) {
    return codec::read_toml<std::vector<ProxyMcpServerConfig>>(item, text, path);
}

TomlWrite write_proxy_config_toml(codec::toml::Table& root, const ProxyConfig& config) {
    if (config.is_default())
        return {};
    return codec::write_toml_member(root, "proxy", config);
}

TomlWrite write_proxy_mcp_servers_toml(codec::toml::Table& root,
                                       const std::vector<ProxyMcpServerConfig>& servers) {
    if (servers.empty())
        return {};
    return codec::write_toml_member(root, "proxy_mcp_servers", servers);
}

TomlWrite write_tool_rule_toml(codec::toml::Array& rules, const ProxyToolRule& rule) {
    auto table = codec::to_toml_table(rule);
    if (!table)
        return tl::unexpected(std::move(table.error()));
    rules.push_back(codec::toml::Item(std::move(*table)));
    return {};
}

} // namespace tavrel::config
