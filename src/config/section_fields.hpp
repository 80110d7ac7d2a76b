// What every provider section's file declares its section with: the settable fields and where
// their texts live, and the check of required fields.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel::config {

// Where a provider field's text lives; both empty when the section is absent (no value).
struct FieldSlot {
    std::string* text = nullptr;
    std::optional<std::string>* optional = nullptr;
};

inline FieldSlot text_slot(std::string& text) {
    return {&text, nullptr};
}
inline FieldSlot optional_slot(std::optional<std::string>& text) {
    return {nullptr, &text};
}

// A key's last part as people may type it.
struct FieldName {
    std::string_view name;
    // Another spelling that names the same field; empty: none.
    std::string_view alias;
    // Where the provider's requests go: the setting that points it at a self-hosted or enterprise
    // server.
    bool address = false;
};

// One settable field of a provider section: `config set` and `get`, `config list`'s order and
// the variables of an env-only context take their names from these.
template <class Section> struct SectionField {
    FieldName key;
    FieldSlot (*slot)(Section&);
};

// The field a name or alias stands for; nullptr when none does.
template <class Section>
[[nodiscard]] const SectionField<Section>*
find_section_field(std::span<const SectionField<Section>> fields, std::string_view name) {
    for (const auto& field : fields)
        if (field.key.name == name || (!field.key.alias.empty() && field.key.alias == name))
            return &field;
    return nullptr;
}

// The names of the fields among `fields` whose text is empty once blanks are trimmed: what a
// section's empty_required_fields answers with.
[[nodiscard]] std::vector<std::string_view>
blank_fields(std::initializer_list<std::pair<std::string_view, const std::string*>> fields);

} // namespace tavrel::config
