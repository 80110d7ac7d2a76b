// The GitHub section's keys, required fields and lines.
#include "config/github_section.hpp"

#include <array>
#include <ostream>

#include "log/secrets.hpp"

namespace tavrel::config {
namespace {

// Ties GitHub's settable keys to the members that hold them and prints the section for the test
// and list commands. Each row pairs a key's name, alias and address flag with an accessor into a
// given section; provider_keys copies the names, and check_provider_value acts on the flag.
const std::array<SectionField<GitHubConfig>, 3> k_github_fields = {{
    {{"owner"}, [](GitHubConfig& s) { return text_slot(s.owner); }},
    {{"repo"}, [](GitHubConfig& s) { return text_slot(s.repo); }},
    {{"base_url", "url", true}, [](GitHubConfig& s) { return optional_slot(s.base_url); }},
}};

} // namespace

std::span<const SectionField<GitHubConfig>> section_fields(codec::Tag<GitHubConfig>) {
    return k_github_fields;
}

// base_url is left out because it is optional.
std::vector<std::string_view> empty_required_fields(const GitHubConfig& c) {
    return blank_fields({{"owner", &c.owner}, {"repo", &c.repo}});
}

std::vector<std::string_view> added_fields(const GitHubConfig& c) {
    return {c.owner, c.repo};
}

void test_lines(const GitHubConfig& section, std::ostream& out) {
    out << "  Repository: " << section.owner << "/" << section.repo << "\n";
}

void list_lines(const GitHubConfig& section, std::ostream& out) {
    out << "  owner = " << section.owner << "\n";
    out << "  repo = " << section.repo << "\n";
    // An absent base_url prints no line at all, rather than an empty one.
    if (section.base_url)
        out << "  base_url = " << log::mask_url_passwords(*section.base_url) << "\n";
}

} // namespace tavrel::config
