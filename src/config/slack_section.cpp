// The Slack section's default scopes, keys, required fields and lines.
#include "config/slack_section.hpp"

#include <array>
#include <ostream>

#include "log/secrets.hpp"

namespace tavrel::config {
namespace {

// Each row's captureless lambda converts to the plain function pointer `slot`, and the slot it
// returns points into the section passed in, so it must not outlive that section.
// `required_scopes` has no row, so looking it up here finds nothing.
const std::array<SectionField<SlackConfig>, 5> k_slack_fields = {{
    {{"team_id", "team"}, [](SlackConfig& s) { return optional_slot(s.team_id); }},
    {{"workspace"}, [](SlackConfig& s) { return optional_slot(s.workspace); }},
    {{"base_url", "url", true}, [](SlackConfig& s) { return optional_slot(s.base_url); }},
    {{"client_id"}, [](SlackConfig& s) { return optional_slot(s.client_id); }},
    {{"redirect_uri"}, [](SlackConfig& s) { return optional_slot(s.redirect_uri); }},
}};

// The separator goes before every scope but the first: "im:read" and "chat:write" give "im:read,
// chat:write", and an empty list gives an empty text.
std::string joined_scopes(const std::vector<std::string>& scopes) {
    std::string out;
    for (std::size_t i = 0; i < scopes.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += scopes[i];
    }
    return out;
}

} // namespace

// The record leaves `required_scopes` out when it equals this list, so editing the list also
// changes what configurations saved without that key mean.
std::vector<std::string> default_slack_scopes() {
    return {"channels:read", "channels:history", "groups:read",  "groups:history", "im:read",
            "im:history",    "mpim:read",        "mpim:history", "chat:write",     "users:read"};
}

bool is_default_slack_scopes(const std::vector<std::string>& scopes) {
    return scopes == default_slack_scopes();
}

std::span<const SectionField<SlackConfig>> section_fields(codec::Tag<SlackConfig>) {
    return k_slack_fields;
}

std::vector<std::string_view> empty_required_fields(const SlackConfig&) {
    return {};
}

std::vector<std::string_view> added_fields(const SlackConfig&) {
    return {};
}

void test_lines(const SlackConfig& section, std::ostream& out) {
    if (section.workspace)
        out << "  Workspace: " << *section.workspace << "\n";
    if (section.team_id)
        out << "  Team ID: " << *section.team_id << "\n";
}

void list_lines(const SlackConfig& section, std::ostream& out) {
    // A field that is set but empty still gets its line; only an absent one is skipped.
    auto optional_line = [&](std::string_view name, const std::optional<std::string>& v) {
        if (v)
            out << "  " << name << " = " << log::mask_url_passwords(*v) << "\n";
    };
    // These calls repeat the order of `k_slack_fields` by hand, so a new field needs adding in
    // both places.
    optional_line("team_id", section.team_id);
    optional_line("workspace", section.workspace);
    optional_line("base_url", section.base_url);
    optional_line("client_id", section.client_id);
    optional_line("redirect_uri", section.redirect_uri);
    out << "  required_scopes = " << joined_scopes(section.required_scopes) << "\n";
}

} // namespace tavrel::config
