// The Jira section: its fields and record, its settable keys, what it requires, and the lines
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

struct JiraConfig {
    std::string url;
    std::string project_key;
    std::string email;
    friend bool operator==(const JiraConfig&, const JiraConfig&) = default;
};

// A missing email is the empty one, as `config set jira.url` writes it: a Jira Cloud section
// without one is not configured yet (empty_required_fields), a self-hosted server needs none.
constexpr auto record_of(codec::Tag<JiraConfig>) {
    return codec::record<JiraConfig>("JiraConfig", codec::field("url", &JiraConfig::url),
                                     codec::field("project_key", &JiraConfig::project_key),
                                     codec::field("email", &JiraConfig::email).defaulted());
}

// The settable fields, in the order `config list` shows them.
[[nodiscard]] std::span<const SectionField<JiraConfig>> section_fields(codec::Tag<JiraConfig>);

// The address and the project; Jira Cloud signs in with the email too, a self-hosted Jira with
// the token alone.
[[nodiscard]] std::vector<std::string_view> empty_required_fields(const JiraConfig& c);
// The address and the project, as the log of the provider's being added names them.
[[nodiscard]] std::vector<std::string_view> added_fields(const JiraConfig& c);

// What `tavrel test jira` shows before it asks, and `config list` of the section.
void test_lines(const JiraConfig& section, std::ostream& out);
void list_lines(const JiraConfig& section, std::ostream& out);

} // namespace tavrel::config
