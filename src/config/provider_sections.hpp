// The provider sections of the configuration and the context that groups them. Each provider's
// section is declared in a file pair of its own (config/{word}_section.{hpp,cpp}), all included
// here through the header the build generates.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <tl/expected.hpp>

#include "codec/record.hpp"
#include "config/section_fields.hpp"
#include "config/sections_of_providers.hpp"

namespace tavrel::config {

// At most one section of each provider, named by its word.
struct ContextConfig {
#define TAVREL_PROVIDER(kind, word, Section, ...) std::optional<Section> word;
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    friend bool operator==(const ContextConfig&, const ContextConfig&) = default;
};

// Calls `visit(word, section)` with each provider's section member of `sections` (a
// ContextConfig, or a Config for its top-level sections) in the table's order.
template <class Sections, class Visit> void for_each_section(Sections& sections, Visit&& visit) {
#define TAVREL_PROVIDER(kind, word, Section, ...) visit(std::string_view(#word), sections.word);
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
}

// Whether `sections` has any provider section.
template <class Sections> bool has_any_section(const Sections& sections) {
    bool any = false;
    for_each_section(
        sections, [&](std::string_view, const auto& section) { any = any || section.has_value(); });
    return any;
}

constexpr auto record_of(codec::Tag<ContextConfig>) {
    using Sections = ContextConfig;
    return codec::record<ContextConfig>("ContextConfig"
#define TAVREL_PROVIDER(kind, word, Section, ...)                                                  \
    , codec::field(#word, &Sections::word).defaulted().omit_when_absent()
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    );
}

// The text of the field of `section` that its record names `name` ("base_url"); none for a field
// not set, or for a name that is not one of its text fields.
template <class Section>
std::optional<std::string> section_text(const Section& section, std::string_view name) {
    std::optional<std::string> found;
    const auto take = [&](const auto& field) {
        if (field.name != name)
            return;
        const auto& value = section.*field.member;
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string> ||
                      std::is_same_v<Value, std::optional<std::string>>)
            found = value;
    };
    std::apply([&](const auto&... fields) { (take(fields), ...); },
               record_of(codec::Tag<Section>{}).fields);
    return found;
}

} // namespace tavrel::config
