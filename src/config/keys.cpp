// The tables of settable keys, and the message that lists them for a key that is none of them.
#include "config/keys.hpp"

#include <array>

#include "codec/similar.hpp"
#include "config/values.hpp"

namespace tavrel::config {

namespace {

FieldSlot text_slot(std::string& text) {
    return {&text, nullptr};
}
FieldSlot optional_slot(std::optional<std::string>& text) {
    return {nullptr, &text};
}

const std::array<SectionField<GitHubConfig>, 3> k_github_fields = {{
    {{"owner"}, [](GitHubConfig& s) { return text_slot(s.owner); }},
    {{"repo"}, [](GitHubConfig& s) { return text_slot(s.repo); }},
    {{"base_url", "url", true}, [](GitHubConfig& s) { return optional_slot(s.base_url); }},
}};

const std::array<SectionField<GitLabConfig>, 2> k_gitlab_fields = {{
    {{"url", "", true}, [](GitLabConfig& s) { return text_slot(s.url); }},
    {{"project_id", "project"}, [](GitLabConfig& s) { return text_slot(s.project_id); }},
}};

const std::array<SectionField<ClickUpConfig>, 2> k_clickup_fields = {{
    {{"list_id", "list"}, [](ClickUpConfig& s) { return text_slot(s.list_id); }},
    {{"team_id", "team"}, [](ClickUpConfig& s) { return optional_slot(s.team_id); }},
}};

const std::array<SectionField<JiraConfig>, 3> k_jira_fields = {{
    {{"url", "", true}, [](JiraConfig& s) { return text_slot(s.url); }},
    {{"project_key", "project"}, [](JiraConfig& s) { return text_slot(s.project_key); }},
    {{"email"}, [](JiraConfig& s) { return text_slot(s.email); }},
}};

const std::array<SectionField<SlackConfig>, 5> k_slack_fields = {{
    {{"team_id", "team"}, [](SlackConfig& s) { return optional_slot(s.team_id); }},
    {{"workspace"}, [](SlackConfig& s) { return optional_slot(s.workspace); }},
    {{"base_url", "url", true}, [](SlackConfig& s) { return optional_slot(s.base_url); }},
    {{"client_id"}, [](SlackConfig& s) { return optional_slot(s.client_id); }},
    {{"redirect_uri"}, [](SlackConfig& s) { return optional_slot(s.redirect_uri); }},
}};

template <class Section>
std::vector<FieldName> names_of(std::span<const SectionField<Section>> fields) {
    std::vector<FieldName> names;
    for (const auto& field : fields)
        names.push_back(field.key);
    return names;
}

template <class Entry>
const Entry* entry_named(const std::vector<Entry>& entries, std::string_view Entry::*name,
                         std::string_view wanted) {
    for (const auto& entry : entries)
        if (entry.*name == wanted)
            return &entry;
    return nullptr;
}

} // namespace

std::span<const SectionField<GitHubConfig>> section_fields(codec::Tag<GitHubConfig>) {
    return k_github_fields;
}
std::span<const SectionField<GitLabConfig>> section_fields(codec::Tag<GitLabConfig>) {
    return k_gitlab_fields;
}
std::span<const SectionField<ClickUpConfig>> section_fields(codec::Tag<ClickUpConfig>) {
    return k_clickup_fields;
}
std::span<const SectionField<JiraConfig>> section_fields(codec::Tag<JiraConfig>) {
    return k_jira_fields;
}
std::span<const SectionField<SlackConfig>> section_fields(codec::Tag<SlackConfig>) {
    return k_slack_fields;
}
std::span<const SectionField<FirefliesConfig>> section_fields(codec::Tag<FirefliesConfig>) {
    return {};
}

const std::vector<ProviderKeys>& provider_keys() {
    static const std::vector<ProviderKeys> keys = [] {
        std::vector<ProviderKeys> rows;
#define TAVREL_PROVIDER(kind, word, label, Section, ...)                                           \
    if (auto names = names_of<Section>(section_fields(codec::Tag<Section>{})); !names.empty())     \
        rows.push_back({#word, label, std::move(names)});
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
        return rows;
    }();
    return keys;
}

const ProviderKeys* find_provider_keys(std::string_view word) {
    return entry_named(provider_keys(), &ProviderKeys::word, word);
}

const std::vector<SectionKeys>& proxy_section_keys() {
    static const std::vector<SectionKeys> keys = {
        {"routing", {{"strategy"}, {"fallback_on_error"}}},
        {"secrets", {{"cache_ttl_secs"}}},
        {"telemetry",
         {{"enabled"},
          {"endpoint"},
          {"token_key"},
          {"batch_size"},
          {"batch_interval_secs"},
          {"offline_queue_max"}}},
    };
    return keys;
}

const SectionKeys* find_proxy_section_keys(std::string_view name) {
    return entry_named(proxy_section_keys(), &SectionKeys::name, name);
}

core::Result<void> check_provider_value(std::string_view provider, std::string_view field,
                                        std::string_view value, std::string_view key) {
    const ProviderKeys* keys = find_provider_keys(provider);
    if (keys == nullptr)
        return {};
    for (const FieldName& name : keys->fields) {
        const bool named = name.name == field || (!name.alias.empty() && name.alias == field);
        // Without a scheme the HTTP library would guess plain http and send the token in clear.
        if (named && name.address)
            return validate_url(value, key);
    }
    return {};
}

std::string unknown_key_message(std::string_view head, std::string_view typed,
                                std::span<const FieldName> allowed) {
    std::string message = std::string(head) + ": " + std::string(typed) + ". Allowed: ";
    std::vector<std::string_view> spellings;
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (i > 0)
            message += ", ";
        message += allowed[i].name;
        spellings.push_back(allowed[i].name);
        if (!allowed[i].alias.empty()) {
            message += " (alias " + std::string(allowed[i].alias) + ")";
            spellings.push_back(allowed[i].alias);
        }
    }
    if (auto similar = codec::most_similar(typed, spellings)) {
        // An alias is suggested as the field it stands for: one name to learn, not two.
        for (const auto& field : allowed)
            if (field.alias == *similar)
                similar = std::string(field.name);
        message += ". Did you mean " + *similar + "?";
    }
    return message;
}

} // namespace tavrel::config
