// The GitLab section: its fields and record, its settable keys, what it requires, and the lines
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

// The public GitLab service, taken when a section gives no `url`.
inline constexpr std::string_view k_default_gitlab_url = "https://gitlab.com";

struct GitLabConfig {
    std::string url{k_default_gitlab_url};
    std::string project_id;
    friend bool operator==(const GitLabConfig&, const GitLabConfig&) = default;
};

constexpr auto record_of(codec::Tag<GitLabConfig>) {
    return codec::record<GitLabConfig>("GitLabConfig",
                                       codec::field("url", &GitLabConfig::url).defaulted(),
                                       codec::field("project_id", &GitLabConfig::project_id));
}

// The settable fields, in the order `config list` shows them.
[[nodiscard]] std::span<const SectionField<GitLabConfig>> section_fields(codec::Tag<GitLabConfig>);

// The address and the project, which every request names.
[[nodiscard]] std::vector<std::string_view> empty_required_fields(const GitLabConfig& c);
// The address and the project, as the log of the provider's being added names them.
[[nodiscard]] std::vector<std::string_view> added_fields(const GitLabConfig& c);

// What `tavrel test gitlab` shows before it asks, and `config list` of the section.
void test_lines(const GitLabConfig& section, std::ostream& out);
void list_lines(const GitLabConfig& section, std::ostream& out);

} // namespace tavrel::config
