// The Slack section: its fields and record with the default scopes, its settable keys, what it
// requires, and the lines `tavrel test` and `config list` show of it.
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

// The ten Slack scopes, in their order (the order is part of the value): a fresh list each call.
[[nodiscard]] std::vector<std::string> default_slack_scopes();
// Exactly the default list: same length, byte-equal texts at the same positions.
[[nodiscard]] bool is_default_slack_scopes(const std::vector<std::string>& scopes);

struct SlackConfig {
    std::optional<std::string> team_id;
    std::optional<std::string> workspace;
    std::optional<std::string> base_url;
    std::optional<std::string> client_id;
    std::optional<std::string> redirect_uri;
    std::vector<std::string> required_scopes = default_slack_scopes();
    friend bool operator==(const SlackConfig&, const SlackConfig&) = default;
};

constexpr auto record_of(codec::Tag<SlackConfig>) {
    return codec::record<SlackConfig>(
        "SlackConfig",
        codec::field("team_id", &SlackConfig::team_id).defaulted().omit_when_absent(),
        codec::field("workspace", &SlackConfig::workspace).defaulted().omit_when_absent(),
        codec::field("base_url", &SlackConfig::base_url).defaulted().omit_when_absent(),
        codec::field("client_id", &SlackConfig::client_id).defaulted().omit_when_absent(),
        codec::field("redirect_uri", &SlackConfig::redirect_uri).defaulted().omit_when_absent(),
        codec::field("required_scopes", &SlackConfig::required_scopes)
            .defaulted()
            .omit_when(&is_default_slack_scopes));
}

// The settable fields, in the order `config list` shows them.
[[nodiscard]] std::span<const SectionField<SlackConfig>> section_fields(codec::Tag<SlackConfig>);

// None: the token alone names the workspace.
[[nodiscard]] std::vector<std::string_view> empty_required_fields(const SlackConfig& c);
// None: the log of the provider's being added names the context alone.
[[nodiscard]] std::vector<std::string_view> added_fields(const SlackConfig& c);

// What `tavrel test slack` shows before it asks, and `config list` of the section.
void test_lines(const SlackConfig& section, std::ostream& out);
void list_lines(const SlackConfig& section, std::ostream& out);

} // namespace tavrel::config
