// The Fireflies section's (empty) keys, required fields and lines.
#include "config/fireflies_section.hpp"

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

} // namespace tavrel::config
