// Reading and writing the configuration document as a whole.
#include "config/config.hpp"

#include <tuple>
#include <type_traits>
#include <utility>

#include "codec/record_toml.hpp"
#include "config/keys.hpp"
#include "core/provider_descriptors.hpp"

namespace tavrel::config {

tl::expected<Config, codec::toml::Error> read_config_document(std::string_view text) {
    return codec::read_toml_document<Config>(text);
}

namespace {

// What a skipped key is called where it stands: a provider's field, a provider of a context, a
// key of the root, or a field of another section.
std::string unknown_head(const std::vector<std::string>& table) {
    const auto provider_label = [](std::string_view word) -> std::optional<std::string_view> {
        for (const auto& provider : core::k_described_providers)
            if (provider.word == word)
                return provider.descriptor->label;
        return std::nullopt;
    };
    if (table.empty())
        return "Unknown top-level key";
    const bool in_context = table.size() == 3 && table[0] == "contexts";
    if (table.size() == 1 || in_context)
        if (auto label = provider_label(table.back()))
            return "Unknown " + std::string(*label) + " config field";
    if (table.size() == 2 && table[0] == "contexts")
        return "Unknown provider";
    return "Unknown " + codec::toml::join_keys(table) + " field";
}

// The field that `key` is the `config set` alias of in the provider section `table` ("url" for
// GitHub's base_url); none elsewhere. The file takes no alias, and the README names both
// spellings, so a key written as one is told the field it stands for however unlike they are.
std::optional<std::string_view> aliased_field(const std::vector<std::string>& table,
                                              std::string_view key) {
    const bool in_context = table.size() == 3 && table[0] == "contexts";
    if (table.size() != 1 && !in_context)
        return std::nullopt;
    const ProviderKeys* keys = find_provider_keys(table.back());
    if (keys == nullptr)
        return std::nullopt;
    for (const auto& field : keys->fields)
        if (!field.alias.empty() && field.alias == key)
            return field.name;
    return std::nullopt;
}

IgnoredKey ignored_key(const codec::SkippedKey& skipped) {
    IgnoredKey out;
    const std::string table =
        skipped.table.empty() ? "top level" : "[" + codec::toml::join_keys(skipped.table) + "]";
    out.place = skipped.line > 0 ? "line " + std::to_string(skipped.line) + ", " + table : table;
    const std::string head = unknown_head(skipped.table);
    if (skipped.known.empty()) {
        // Fireflies: the section's presence is its whole setting.
        out.message = head + ": " + skipped.key + ". The section has no fields";
        return out;
    }
    std::vector<FieldName> allowed;
    for (const std::string_view name : skipped.known)
        allowed.push_back(FieldName{name});
    out.message = unknown_key_message(head, skipped.key, allowed);
    if (auto field = aliased_field(skipped.table, skipped.key);
        field && !out.message.ends_with("?"))
        out.message += ". Did you mean " + std::string(*field) + "?";
    return out;
}

using KeyPath = std::vector<std::string>;

// Each required text field that `section`, a provider's table at `path`, lacks: set to the empty
// text, and its key path added to `unset`.
template <class Section>
void fill_required_fields(codec::toml::Table& section, const KeyPath& path,
                          std::vector<KeyPath>& unset) {
    const auto fill = [&](const auto& field) {
        using Member = typename std::decay_t<decltype(field)>::Member;
        if constexpr (std::is_same_v<Member, std::string>) {
            if (field.optional_in_object() || section.contains(field.name))
                return;
            section.set(std::string(field.name), codec::toml::Item(std::string()));
            KeyPath key = path;
            key.emplace_back(field.name);
            unset.push_back(std::move(key));
        }
    };
    std::apply([&](const auto&... field) { (fill(field), ...); },
               record_of(codec::Tag<Section>{}).fields);
}

// fill_required_fields for every provider section of `sections` (the root's, or a context's, at
// `path`), in the file's order.
void fill_provider_sections(codec::toml::Table& sections, const KeyPath& path,
                            std::vector<KeyPath>& unset) {
    for (codec::toml::Entry& entry : sections) {
        if (!entry.value.is_table())
            continue;
        KeyPath at = path;
        at.push_back(entry.key);
#define TAVREL_PROVIDER(kind, word, Section, ...)                                                  \
    if (entry.key == #word)                                                                        \
        fill_required_fields<Section>(entry.value.as_table(), at, unset);
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    }
}

void add_ignored(const std::vector<codec::SkippedKey>& skipped, std::vector<IgnoredKey>& ignored) {
    for (const auto& key : skipped)
        ignored.push_back(ignored_key(key));
}

} // namespace

tl::expected<Config, codec::toml::Error> read_config_document(std::string_view text,
                                                              std::vector<IgnoredKey>& ignored) {
    std::vector<codec::SkippedKey> skipped;
    auto config = codec::read_toml_document<Config>(text, &skipped);
    if (config)
        add_ignored(skipped, ignored);
    return config;
}

tl::expected<Config, codec::toml::Error> read_config_as_written(std::string_view text,
                                                                std::vector<IgnoredKey>& ignored,
                                                                std::vector<KeyPath>& unset) {
    auto root = codec::toml::parse(text);
    if (!root)
        return tl::unexpected(std::move(root.error()));
    unset.clear();
    fill_provider_sections(*root, {}, unset);
    if (codec::toml::Item* contexts = root->find("contexts");
        contexts != nullptr && contexts->is_table())
        for (codec::toml::Entry& context : contexts->as_table())
            if (context.value.is_table())
                fill_provider_sections(context.value.as_table(), {"contexts", context.key}, unset);
    std::vector<codec::SkippedKey> skipped;
    auto config = codec::read_toml_root<Config>(*root, text, &skipped);
    if (config)
        add_ignored(skipped, ignored);
    return config;
}

tl::expected<Config, codec::toml::Error> read_config_table(const codec::toml::Table& root,
                                                           std::string_view text) {
    return codec::read_toml_root<Config>(root, text);
}

tl::expected<codec::toml::Table, codec::toml::Error> config_to_toml(const Config& config) {
    return codec::to_toml_table(config);
}

tl::expected<std::string, codec::toml::Error> write_config_document(const Config& config) {
    return codec::to_toml_text(config);
}

} // namespace tavrel::config
