// The Jira section's keys, required fields and lines.
#include "config/jira_section.hpp"

#include <array>
#include <ostream>

#include "config/jira_cloud.hpp"
#include "log/secrets.hpp"

namespace tavrel::config {
namespace {

// Maps Jira's settable keys to their members, decides which fields a site needs, and prints the
// section. The required set depends on the address, so changing url alone can make a complete
// section incomplete.
const std::array<SectionField<JiraConfig>, 3> k_jira_fields = {{
    {{"url", "", true}, [](JiraConfig& s) { return text_slot(s.url); }},
    {{"project_key", "project"}, [](JiraConfig& s) { return text_slot(s.project_key); }},
    {{"email"}, [](JiraConfig& s) { return text_slot(s.email); }},
}};

} // namespace

std::span<const SectionField<JiraConfig>> section_fields(codec::Tag<JiraConfig>) {
    return k_jira_fields;
}

// A url containing the Cloud suffix adds email to the fields checked.
std::vector<std::string_view> empty_required_fields(const JiraConfig& c) {
    if (is_jira_cloud_url(c.url))
        return blank_fields(
            {{"url", &c.url}, {"project_key", &c.project_key}, {"email", &c.email}});
    // An empty url has no suffix and lands here too, so email is not checked until url names a
    // Cloud site.
    return blank_fields({{"url", &c.url}, {"project_key", &c.project_key}});
}

std::vector<std::string_view> added_fields(const JiraConfig& c) {
    return {c.url, c.project_key};
}

// The Email line is printed even when email is empty, as it may be for a self-hosted server.
void test_lines(const JiraConfig& section, std::ostream& out) {
    out << "  URL: " << log::mask_url_passwords(section.url) << "\n";
    out << "  Project: " << section.project_key << "\n";
    out << "  Email: " << section.email << "\n";
}

void list_lines(const JiraConfig& section, std::ostream& out) {
    out << "  url = " << log::mask_url_passwords(section.url) << "\n";
    out << "  project_key = " << section.project_key << "\n";
    out << "  email = " << section.email << "\n";
}

} // namespace tavrel::config
