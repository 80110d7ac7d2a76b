// The ClickUp section: its fields and record, its settable keys, what it requires, and the lines
// `tavrel test` and `config list` show of it.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "codec/record.hpp"
#include "config/section_fields.hpp"

namespace tavrel::config {

struct ClickUpConfig {
    std::string list_id;
    std::optional<std::string> team_id;
    friend bool operator==(const ClickUpConfig&, const ClickUpConfig&) = default;
};

constexpr auto record_of(codec::Tag<ClickUpConfig>) {
    return codec::record<ClickUpConfig>(
        "ClickUpConfig", codec::field("list_id", &ClickUpConfig::list_id),
        codec::field("team_id", &ClickUpConfig::team_id).defaulted().omit_when_absent());
}

// The settable fields, in the order `config list` shows them.
[[nodiscard]] std::span<const SectionField<ClickUpConfig>>
    section_fields(codec::Tag<ClickUpConfig>);

// The list, which every request names.
[[nodiscard]] std::vector<std::string_view> empty_required_fields(const ClickUpConfig& c);
// The list, as the log of the provider's being added names it.
[[nodiscard]] std::vector<std::string_view> added_fields(const ClickUpConfig& c);

// What `tavrel test clickup` shows before it asks, and `config list` of the section.
void test_lines(const ClickUpConfig& section, std::ostream& out);
void list_lines(const ClickUpConfig& section, std::ostream& out);

} // namespace tavrel::config
