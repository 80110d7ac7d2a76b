// One property of a tool's input schema, as the built-in tool catalogue holds it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"

namespace tavrel::core {

struct SchemaProperty {
    std::string type;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> enum_values;
    std::optional<codec::json::Value> default_value;
    std::optional<double> minimum;
    std::optional<double> maximum;
    // The element description of an array property; shared read-only, so copies stay cheap.
    std::shared_ptr<const SchemaProperty> items;
    std::optional<bool> x_enriched;
    // The tool or its provider checks the value itself, before any request: it takes other
    // spellings too, or, on some providers, values of the service's own. No part of the written
    // schema.
    bool checked_by_tool = false;
    // Texts taken beside the listed values, as the providers translate them (GitLab's "opened"
    // for open). They stay out of the enumeration, which agents' clients hold their calls to, and
    // are named in the description instead. No part of the written schema either.
    std::vector<std::string> also_accepted;
};

// Every absent part is left out, never written as null.
constexpr auto record_of(codec::Tag<SchemaProperty>) {
    using S = SchemaProperty;
    return codec::record<S>("SchemaProperty", codec::field("type", &S::type),
                            codec::field("description", &S::description).omit_when_absent(),
                            codec::field("enum", &S::enum_values).omit_when_absent(),
                            codec::field("default", &S::default_value).omit_when_absent(),
                            codec::field("minimum", &S::minimum).omit_when_absent(),
                            codec::field("maximum", &S::maximum).omit_when_absent(),
                            codec::field("items", &S::items).omit_when_absent(),
                            codec::field("x-enriched", &S::x_enriched).omit_when_absent());
}

// An ordered object: "type", then the present parts in the order above. A minimum or maximum
// that is not finite is written as null.
codec::json::Object serialize_schema_property(const SchemaProperty& property);

} // namespace tavrel::core
