// The Fireflies section's (empty) keys, required fields and lines, and its TOML writer.
#include "config/fireflies_section.hpp"

#include "codec/record_toml.hpp"

namespace tavrel::config {

std::span<const SectionField<FirefliesConfig>> section_fields(codec::Tag<FirefliesConfig>) {
    return {};
}

std::vector<std::string_view> empty_required_fields(const FirefliesConfig&) {
    return {};
}

std::vector<std::string_view> added_fields(const FirefliesConfig&) {
    return {};
}

void test_lines(const FirefliesConfig&, std::ostream&) {}

void list_lines(const FirefliesConfig&, std::ostream&) {}

tl::expected<void, TomlError> write_fireflies_config_toml(codec::toml::Table& table,
                                                          const std::optional<FirefliesConfig>& c) {
    return codec::write_toml_member(table, "fireflies", c);
}

} // namespace tavrel::config
