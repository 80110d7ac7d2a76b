// The GitLab section's keys, required fields and lines.
#include "config/gitlab_section.hpp"

#include <array>
#include <ostream>

#include "log/secrets.hpp"

namespace tavrel::config {
namespace {

// Maps GitLab's two settable keys to their members and formats the section for display. Both
// members are plain strings, so text_slot serves both, and the address flag on url makes
// check_provider_value validate it.
const std::array<SectionField<GitLabConfig>, 2> k_gitlab_fields = {{
    {{"url", "", true}, [](GitLabConfig& s) { return text_slot(s.url); }},
    {{"project_id", "project"}, [](GitLabConfig& s) { return text_slot(s.project_id); }},
}};

} // namespace

std::span<const SectionField<GitLabConfig>> section_fields(codec::Tag<GitLabConfig>) {
    return k_gitlab_fields;
}

// url is checked despite its default, since a section can still hold an empty one.
std::vector<std::string_view> empty_required_fields(const GitLabConfig& c) {
    return blank_fields({{"url", &c.url}, {"project_id", &c.project_id}});
}

std::vector<std::string_view> added_fields(const GitLabConfig& c) {
    return {c.url, c.project_id};
}

void test_lines(const GitLabConfig& section, std::ostream& out) {
    out << "  URL: " << log::mask_url_passwords(section.url) << "\n";
    out << "  Project: " << section.project_id << "\n";
}

// Prints canonical names: a value set through the alias "project" is shown as project_id.
void list_lines(const GitLabConfig& section, std::ostream& out) {
    out << "  url = " << log::mask_url_passwords(section.url) << "\n";
    out << "  project_id = " << section.project_id << "\n";
}

} // namespace tavrel::config
