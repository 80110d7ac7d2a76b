// The keys `config set` and `config get` take: every field of a provider section with its alias
// and where its text lives (each section's file declares its own), and the proxy sections'
// fields, declared once for reading, writing, the help that lists them and the error that names
// the valid ones.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/record.hpp"
#include "config/provider_sections.hpp"
#include "config/section_fields.hpp"
#include "core/result.hpp"

namespace tavrel::config {

// A provider with settable fields: its word in keys ("github"), its name in messages ("GitHub")
// and the names of its fields. Fireflies has none: its section's presence is its whole setting.
struct ProviderKeys {
    std::string_view word;
    std::string_view label;
    std::vector<FieldName> fields;
};

// In the order of the provider table, those with settable fields: github, gitlab, clickup,
// jira, slack.
[[nodiscard]] const std::vector<ProviderKeys>& provider_keys();
[[nodiscard]] const ProviderKeys* find_provider_keys(std::string_view word);

// Calls `visit(keys, section, fields)` with what `word` names in `sections` (a Config's top-level
// sections or a ContextConfig's): the provider's keys, its std::optional section and its field
// table. Absent when `word` names no provider with settable fields.
template <class Sections, class Visit>
auto visit_provider_fields(Sections& sections, std::string_view word, Visit&& visit) {
    using Answer = decltype(visit(std::declval<const ProviderKeys&>(), sections.github,
                                  section_fields(codec::Tag<GitHubConfig>{})));
    const ProviderKeys* keys = find_provider_keys(word);
    if (keys == nullptr)
        return std::optional<Answer>();
    const auto with = [&](auto& section) {
        using Section = typename std::decay_t<decltype(section)>::value_type;
        return std::optional<Answer>(visit(*keys, section, section_fields(codec::Tag<Section>{})));
    };
#define TAVREL_PROVIDER(kind, row_word, ...)                                                       \
    if (word == #row_word)                                                                         \
        return with(sections.row_word);
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    return std::optional<Answer>();
}

// The proxy sections `config set` and `get` reach, with their fields: routing, secrets,
// telemetry.
struct SectionKeys {
    std::string_view name;
    std::vector<FieldName> fields;
};
[[nodiscard]] const std::vector<SectionKeys>& proxy_section_keys();
[[nodiscard]] const SectionKeys* find_proxy_section_keys(std::string_view name);

// The check `config set` makes of a value for the field `field` (a name or alias) of `provider`,
// and the set-up wizard of each answer: an address, which the provider sends its token to, must
// name http or https itself (validate_url, its message naming `key`); any other text is taken as
// it is. Passes for a provider or field that is none of the table's.
[[nodiscard]] core::Result<void> check_provider_value(std::string_view provider,
                                                      std::string_view field,
                                                      std::string_view value, std::string_view key);

// A note on an address that stops short of the API root its provider's calls go under (Slack's
// ends in /api, a GitHub Enterprise server's in /api/v3): every call would then be "Not found".
// A gateway may serve them elsewhere, so this is said, not refused. Nothing for other fields.
[[nodiscard]] std::optional<std::string>
api_root_note(std::string_view provider, std::string_view field, std::string_view value);

// "{head}: {typed}. Allowed: owner, repo, base_url (alias url)", and ". Did you mean base_url?"
// when one of the names (an alias included) is like the typed one.
[[nodiscard]] std::string unknown_key_message(std::string_view head, std::string_view typed,
                                              std::span<const FieldName> allowed);

} // namespace tavrel::config
