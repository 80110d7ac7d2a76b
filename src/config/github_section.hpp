// The GitHub section: its fields and record, its settable keys, what it requires, and the lines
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

struct GitHubConfig {
    std::string owner;
    std::string repo;
    std::optional<std::string> base_url;
    friend bool operator==(const GitHubConfig&, const GitHubConfig&) = default;
};

// In the configuration an optional field is defaulted too: a short array form leaves it absent
// instead of failing.
constexpr auto record_of(codec::Tag<GitHubConfig>) {
    return codec::record<GitHubConfig>(
        "GitHubConfig", codec::field("owner", &GitHubConfig::owner),
        codec::field("repo", &GitHubConfig::repo),
        codec::field("base_url", &GitHubConfig::base_url).defaulted().omit_when_absent());
}

// The settable fields, in the order `config list` shows them.
[[nodiscard]] std::span<const SectionField<GitHubConfig>> section_fields(codec::Tag<GitHubConfig>);

// A section without its repo names no repository, and asking for one would ask for
// "/repos///issues".
[[nodiscard]] std::vector<std::string_view> empty_required_fields(const GitHubConfig& c);
// The owner and repo, as the log of the provider's being added names them.
[[nodiscard]] std::vector<std::string_view> added_fields(const GitHubConfig& c);

// What `tavrel test github` shows before it asks, and `config list` of the section.
void test_lines(const GitHubConfig& section, std::ostream& out);
void list_lines(const GitHubConfig& section, std::ostream& out);

} // namespace tavrel::config
