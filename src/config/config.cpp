// Reading and writing the configuration document as a whole.
#include "config/config.hpp"

#include "codec/record_toml.hpp"

namespace tavrel::config {

tl::expected<Config, codec::toml::Error> read_config_document(std::string_view text) {
    return codec::read_toml_document<Config>(text);
}

tl::expected<Config, codec::toml::Error> read_config_table(const codec::toml::Table& root,
                                                           std::string_view text) {
    return codec::read_toml_root<Config>(root, text);
}

tl::expected<codec::toml::Table, codec::toml::Error> config_to_toml(const Config& config) {
    return codec::to_toml_table(config);
}

tl::expected<std::string, codec::toml::Error> write_config_document(const Config& config) {
    return codec::to_toml_text(config);
}

} // namespace tavrel::config
