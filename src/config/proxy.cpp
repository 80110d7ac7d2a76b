// The proxy records' texts, the lenient strategy parser and the section readers and writers.
#include "config/proxy.hpp"

#include "codec/record_toml.hpp"
#include "codec/toml.hpp"
#include "platform/unicode.hpp"

namespace tavrel::codec::detail {

std::string strategy_table_error_zero() {
    return "wanted exactly 1 element, found 0 elements";
}

// The codec's table reader stops counting at the second entry, so this text says "more than 1"
// instead of giving a number.
std::string strategy_table_error_many() {
    return "wanted exactly 1 element, more than 1 element";
}

std::string strategy_not_string_or_table() {
    return "wanted string or table";
}

// `found_kind` is the bare type word: "integer" gives "expected table, found integer".
std::string strategy_expected_empty(std::string_view found_kind) {
    return "expected table, found " + std::string(found_kind);
}

} // namespace tavrel::codec::detail

namespace tavrel::config {

// Blank text gives nothing, as does an unknown name. " Local_First " is trimmed and folded to
// "local_first", which matches `local-first` spelled with `_`.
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
    // A name's `-` may also be typed as `_` or left out.
    auto spelled = [](std::string_view name, std::string_view separator) {
        std::string out;
        for (char c : name) {
            if (c == '-')
                out += separator;
            else
                out += c;
        }
        return out;
    };
    // The four names stay distinct in all three spellings, so the order of the entries cannot
    // change the result. A name without `-` has the same spelling each time.
    for (const auto& e : enum_of(codec::Tag<RoutingStrategy>{}).entries) {
        if (folded == e.text || folded == spelled(e.text, "_") || folded == spelled(e.text, ""))
            return e.value;
    }
    return std::nullopt;
}

// The error carries only the message; the codec's `by_name` wraps it again with the source it was
// reading.
codec::Decoded<RoutingStrategy> read_routing_strategy(std::string_view name) {
    if (auto strategy = codec::enum_from_text<RoutingStrategy>(name))
        return *strategy;
    static constexpr auto texts = enum_of(codec::Tag<RoutingStrategy>{}).texts();
    return tl::unexpected(codec::DecodeError{codec::unknown_variant_message(name, texts)});
}

// Initializes `auth_type` of a new ProxyMcpServerConfig, and has to stay equal to the text of the
// ProxyAuthType::None entry.
std::string default_auth_type() {
    return "none";
}

std::string default_transport() {
    return "sse";
}

PossibleValue to_possible_value(ProxyAuthType kind) {
    for (const auto& e : enum_of(codec::Tag<ProxyAuthType>{}).entries) {
        if (e.value == kind)
            return PossibleValue{std::string(e.text), std::string(e.help), {}, false};
    }
    // Reached only by a value outside the enumerators, since each of the three has an entry.
    return PossibleValue{};
}

TomlRead<ProxyTelemetryConfig>
read_proxy_telemetry_config_toml(const codec::toml::Item& item, std::string_view text,
                                 const std::vector<std::string>& path) {
    return codec::read_toml<ProxyTelemetryConfig>(item, text, path);
}

// A default section returns success with `root` untouched, so a `proxy` table already in it would
// stay: pass a root being built afresh.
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

// The rule is converted before the array is touched, so a failure leaves `rules` as it was.
TomlWrite write_tool_rule_toml(codec::toml::Array& rules, const ProxyToolRule& rule) {
    auto table = codec::to_toml_table(rule);
    if (!table)
        return tl::unexpected(std::move(table.error()));
    rules.push_back(codec::toml::Item(std::move(*table)));
    return {};
}

} // namespace tavrel::config
