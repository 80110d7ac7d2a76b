// The smaller configuration sections: the output-format default and the section readers and
// writers.
#include "config/sections.hpp"

#include "codec/record_toml.hpp"

namespace tavrel::config {

std::string default_output_format() {
    return "toon";
}

tl::expected<BuiltinToolsConfig, codec::toml::Error>
read_builtin_tools_config_toml(const codec::toml::Item& item, std::string_view text) {
    return codec::read_toml<BuiltinToolsConfig>(item, text);
}

tl::expected<FormatPipelineConfig, codec::toml::Error>
read_format_pipeline_config_toml(const codec::toml::Item& item, std::string_view text) {
    return codec::read_toml<FormatPipelineConfig>(item, text);
}

tl::expected<SentryConfig, codec::toml::Error>
read_sentry_config_toml(const codec::toml::Item& item, std::string_view text) {
    return codec::read_toml<SentryConfig>(item, text);
}

tl::expected<RemoteConfigSettings, codec::toml::Error>
read_remote_config_toml(const codec::toml::Item& item, std::string_view text) {
    return codec::read_toml<RemoteConfigSettings>(item, text);
}

tl::expected<void, codec::toml::Error> write_builtin_tools_toml(codec::toml::Table& table,
                                                                const BuiltinToolsConfig& c) {
    if (c.is_empty())
        return {};
    return codec::write_toml_member(table, "builtin_tools", c);
}

tl::expected<void, codec::toml::Error>
write_format_pipeline_toml(codec::toml::Table& table,
                           const std::optional<FormatPipelineConfig>& c) {
    return codec::write_toml_member(table, "format_pipeline", c);
}

tl::expected<void, codec::toml::Error>
write_sentry_config_toml(codec::toml::Table& table, const std::optional<SentryConfig>& c) {
    return codec::write_toml_member(table, "sentry", c);
}

tl::expected<void, codec::toml::Error>
write_remote_config_toml(codec::toml::Table& table, const std::optional<RemoteConfigSettings>& c) {
    return codec::write_toml_member(table, "remote_config", c);
}

} // namespace tavrel::config
