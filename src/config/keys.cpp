// The tables of settable keys, and the message that lists them for a key that is none of them.
#include "config/keys.hpp"

#include <array>

#include "codec/similar.hpp"
#include "config/values.hpp"
#include "core/provider_descriptors.hpp"
#include "http/url.hpp"

namespace tavrel::config {

namespace {

// Builds the tables of settable keys and answers questions about them: which provider or proxy
// section a word names, whether a value suits a field, and how to explain a key that matches
// nothing. The provider table is derived from the field tables that the sections declare, so names
// and aliases are not repeated here. Both tables are built on first use and then kept, and the
// lookups return pointers into them. The value check and the API root note both start from such a
// lookup and treat an unknown provider as nothing to report.
template <class Section>
std::vector<FieldName> names_of(std::span<const SectionField<Section>> fields) {
    std::vector<FieldName> names;
    for (const auto& field : fields)
        names.push_back(field.key);
    return names;
}

// Returns the first exact match, or null. The pointer refers into the vector, so it lasts only
// while that vector is unchanged; the function-local static tables meet this.
template <class Entry>
const Entry* entry_named(const std::vector<Entry>& entries, std::string_view Entry::*name,
                         std::string_view wanted) {
    for (const auto& entry : entries)
        if (entry.*name == wanted)
            return &entry;
    return nullptr;
}

} // namespace

const std::vector<ProviderKeys>& provider_keys() {
    // The lambda runs once, on the first call. Each row of the included table expands to one if
    // statement, and a provider whose field list is empty, such as Fireflies, gets no row.
    static const std::vector<ProviderKeys> keys = [] {
        std::vector<ProviderKeys> rows;
#define TAVREL_PROVIDER(kind, word, Section, ...)                                                  \
    if (auto names = names_of<Section>(section_fields(codec::Tag<Section>{})); !names.empty())     \
        rows.push_back({#word, providers::word::k_descriptor.label, std::move(names)});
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

// Takes the bare section name: "routing" matches, "proxy.routing" gives null.
const SectionKeys* find_proxy_section_keys(std::string_view name) {
    return entry_named(proxy_section_keys(), &SectionKeys::name, name);
}

core::Result<void> check_provider_value(std::string_view provider, std::string_view field,
                                        std::string_view value, std::string_view key) {
    const ProviderKeys* keys = find_provider_keys(provider);
    if (keys == nullptr)
        return {};
    for (const FieldName& name : keys->fields) {
        // The alias must be non-empty to count; otherwise an empty field would match every entry
        // that has no alias. For github, "url" matches through the alias of base_url and is then
        // validated as an address.
        const bool named = name.name == field || (!name.alias.empty() && name.alias == field);
        // Without a scheme the HTTP library would guess plain http and send the token in clear.
        if (named && name.address)
            return validate_url(value, key);
    }
    return {};
}

std::optional<std::string> api_root_note(std::string_view provider, std::string_view field,
                                         std::string_view value) {
    const ProviderKeys* keys = find_provider_keys(provider);
    if (keys == nullptr)
        return std::nullopt;
    // Resolves an alias to its field's name, so "url" on github becomes base_url, while on gitlab
    // or jira it stays url and gets no note.
    std::string_view canonical;
    for (const FieldName& name : keys->fields) {
        if (name.address && (name.name == field || (!name.alias.empty() && name.alias == field)))
            canonical = name.name;
    }
    if (canonical != "base_url")
        return std::nullopt;
    std::string_view root = value;
    // Strips trailing slashes so that a root ending in "/api//" still passes the suffix test and
    // the note's path gets no doubled slash. A value of slashes alone ends up empty and gets no
    // note.
    while (root.ends_with('/'))
        root.remove_suffix(1);
    if (root.empty())
        return std::nullopt;
    if (provider == "slack" && !root.ends_with("/api"))
        return "Note: Slack's Web API root ends in /api (https://slack.com/api); calls go to " +
               std::string(root) + "/METHOD";
    // A Slack root that does end in /api also leaves here, as its provider is not github.
    if (provider != "github" || root.ends_with("/api/v3"))
        return std::nullopt;
    // github.com's API, and the data-residency servers', live on a host of their own ("api.").
    const auto origin = http::origin_of(root);
    // An address whose origin cannot be parsed gets no note either; judging its validity is left
    // to check_provider_value.
    if (!origin || origin->host.starts_with("api."))
        return std::nullopt;
    return "Note: a GitHub Enterprise server's REST API root ends in /api/v3 "
           "(https://HOST/api/v3); calls go to " +
           std::string(root) + "/repos/OWNER/REPO/...";
}

std::string unknown_key_message(std::string_view head, std::string_view typed,
                                std::span<const FieldName> allowed) {
    std::string message = std::string(head) + ": " + std::string(typed) + ". Allowed: ";
    // Names and aliases both go in, so a typo close to an alias can still lead to its field.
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
    // With no similar spelling, the message ends after the allowed list.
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
