// The ClickUp section's keys, required fields and lines.
#include "config/clickup_section.hpp"

#include <array>
#include <ostream>

namespace tavrel::config {
namespace {

// Ties the ClickUp section to its settable keys, its required-field check and its printed lines.
// Each row pairs a key's names with a function that picks the member out of whichever section it
// is given, through a text slot for the plain string and an optional slot for the one that may be
// absent.
const std::array<SectionField<ClickUpConfig>, 2> k_clickup_fields = {{
    {{"list_id", "list"}, [](ClickUpConfig& s) { return text_slot(s.list_id); }},
    {{"team_id", "team"}, [](ClickUpConfig& s) { return optional_slot(s.team_id); }},
}};

} // namespace

std::span<const SectionField<ClickUpConfig>> section_fields(codec::Tag<ClickUpConfig>) {
    // The span views the static table, so callers may keep it.
    return k_clickup_fields;
}

std::vector<std::string_view> empty_required_fields(const ClickUpConfig& c) {
    return blank_fields({{"list_id", &c.list_id}});
}

std::vector<std::string_view> added_fields(const ClickUpConfig& c) {
    // The view points into c, which must outlive the result.
    return {c.list_id};
}

void test_lines(const ClickUpConfig& section, std::ostream& out) {
    out << "  List ID: " << section.list_id << "\n";
    // Presence decides, not content: a team_id holding empty text prints as a blank value, without
    // the hint.
    if (section.team_id) {
        out << "  Team ID: " << *section.team_id << "\n";
    } else {
        out << "  Team ID: (not set)\n";
        out << "  Hint: Set team_id for custom task IDs (e.g., DEV-42) and better "
               "integration:\n";
        out << "    tavrel config set clickup.team_id <team_id>\n";
    }
}

void list_lines(const ClickUpConfig& section, std::ostream& out) {
    out << "  list_id = " << section.list_id << "\n";
    if (section.team_id)
        out << "  team_id = " << *section.team_id << "\n";
    else
        out << "  team_id = (not set, recommended for custom task IDs)\n";
}

} // namespace tavrel::config
