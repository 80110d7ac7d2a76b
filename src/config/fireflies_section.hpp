// The Fireflies section: a present section is what marks Fireflies as configured, so it has no
// fields, keys or lines of its own.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "codec/record.hpp"
#include "config/section_fields.hpp"

namespace tavrel::config {

struct FirefliesConfig {
    friend bool operator==(const FirefliesConfig&, const FirefliesConfig&) = default;
};

constexpr auto record_of(codec::Tag<FirefliesConfig>) {
    return codec::record<FirefliesConfig>("FirefliesConfig");
}

// None: the section's presence is its whole setting.
[[nodiscard]] std::span<const SectionField<FirefliesConfig>>
    section_fields(codec::Tag<FirefliesConfig>);

// None: the service is at a fixed address and the key alone signs in.
[[nodiscard]] std::vector<std::string_view> empty_required_fields(const FirefliesConfig& c);
// None: the service points at nothing a log could name.
[[nodiscard]] std::vector<std::string_view> added_fields(const FirefliesConfig& c);

// Nothing beyond the label.
void test_lines(const FirefliesConfig& section, std::ostream& out);
void list_lines(const FirefliesConfig& section, std::ostream& out);

} // namespace tavrel::config
