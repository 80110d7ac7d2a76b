// Category names, the schema builders and the table of known tool names.
#include "catalog/model.hpp"

#include <algorithm>
#include <memory>

namespace tavrel::catalog {

// Turns categories into text and assembles tool schemas piece by piece. The typed ToolBuilder
// methods make a PropertySchema through the schema helpers and pass it to property(), which stores
// it in the one definition the builder holds. Properties and required names are vectors searched
// from the front, so they keep their order of addition, and names stay unique only when added
// through the helpers. Calls that adjust a property must follow the one that adds it, and build()
// comes last because it empties the builder.
std::string_view category_display_name(ToolCategory category) {
    switch (category) {
    case ToolCategory::IssueTracker:
        return "Issue Tracker";
    case ToolCategory::GitRepository:
        return "Git Repository";
    case ToolCategory::Epics:
        return "Epics";
    case ToolCategory::Releases:
        return "Releases";
    case ToolCategory::MeetingNotes:
        return "Meeting Notes";
    case ToolCategory::Messenger:
        return "Messenger";
    case ToolCategory::JiraStructure:
        return "Jira Structure";
    }
    // Reached only by a value outside the enumerators. Having no default case lets compilers warn
    // when a new category lacks its name.
    return "";
}

std::string_view category_snake_name(ToolCategory category) {
    return codec::enum_text(category);
}

// The pointer refers into the vector, so adding a property later may invalidate it. Names match
// exactly, including case; an unknown one gives null.
const PropertySchema* ToolInputSchema::find_property(std::string_view name) const {
    for (const auto& [key, property] : properties) {
        if (key == name)
            return &property;
    }
    return nullptr;
}

bool ToolInputSchema::is_required(std::string_view name) const {
    return std::find(required.begin(), required.end(), name) != required.end();
}

// Adding a, b and then a again leaves the order a, b with the new schema for a. The whole property
// is replaced, so marks set earlier by checked_by_tool or also_accepts are lost.
void schema_add_property(ToolInputSchema& schema, std::string name, PropertySchema property) {
    for (auto& [key, existing] : schema.properties) {
        if (key == name) {
            existing = std::move(property);
            return;
        }
    }
    schema.properties.emplace_back(std::move(name), std::move(property));
}

void schema_add_required(ToolInputSchema& schema, std::string_view name) {
    if (!schema.is_required(name))
        schema.required.emplace_back(name);
}

PropertySchema schema_enum_property(std::initializer_list<std::string_view> values,
                                    std::string_view description) {
    PropertySchema property;
    property.type = "string";
    property.description = std::string(description);
    // Copies each view into a string of its own, so the caller's texts need not outlive the call.
    property.enum_values.emplace(values.begin(), values.end());
    property.x_enriched = true;
    return property;
}

// For values held as strings already; the marks set here must stay the same as in the overload
// above.
PropertySchema schema_enum_property(const std::vector<std::string>& values,
                                    std::string_view description) {
    PropertySchema property;
    property.type = "string";
    property.description = std::string(description);
    property.enum_values = values;
    property.x_enriched = true;
    return property;
}

PropertySchema schema_array_property(PropertySchema items, std::string_view description) {
    PropertySchema property;
    property.type = "array";
    property.description = std::string(description);
    // Copies of the property share this one items schema, which is const so that none can change
    // it for the others.
    property.items = std::make_shared<const PropertySchema>(std::move(items));
    return property;
}

PropertySchema schema_plain_property(std::string_view type, std::string_view description,
                                     std::optional<double> minimum, std::optional<double> maximum) {
    PropertySchema property;
    property.type = std::string(type);
    property.description = std::string(description);
    property.minimum = minimum;
    property.maximum = maximum;
    return property;
}

ToolBuilder::ToolBuilder(std::string_view name, std::string_view description,
                         ToolCategory category) {
    m_tool.name = std::string(name);
    m_tool.description = std::string(description);
    m_tool.category = category;
}

ToolBuilder& ToolBuilder::string(std::string_view name, std::string_view description) {
    return property(name, schema_plain_property("string", description));
}

// Bounds are inclusive where range_violation checks them: with 1.0 and 1000.0, both 1 and 1000
// pass, while 0 and 1001 do not.
ToolBuilder& ToolBuilder::integer(std::string_view name, std::string_view description,
                                  std::optional<double> minimum, std::optional<double> maximum) {
    return property(name, schema_plain_property("integer", description, minimum, maximum));
}

ToolBuilder& ToolBuilder::boolean(std::string_view name, std::string_view description) {
    return property(name, schema_plain_property("boolean", description));
}

ToolBuilder& ToolBuilder::one_of(std::string_view name,
                                 std::initializer_list<std::string_view> values,
                                 std::string_view description) {
    return property(name, schema_enum_property(values, description));
}

ToolBuilder& ToolBuilder::array(std::string_view name, PropertySchema items,
                                std::string_view description) {
    return property(name, schema_array_property(std::move(items), description));
}

// A name not added yet matches nothing, and the call then has no effect and reports nothing.
ToolBuilder& ToolBuilder::checked_by_tool(std::string_view name) {
    for (auto& [added, property] : m_tool.input_schema.properties) {
        if (added == name)
            property.checked_by_tool = true;
    }
    return *this;
}

// Replaces the list of an earlier call rather than extending it; an unknown name is ignored here
// too.
ToolBuilder& ToolBuilder::also_accepts(std::string_view name,
                                       std::initializer_list<std::string_view> values) {
    for (auto& [added, property] : m_tool.input_schema.properties) {
        if (added == name)
            property.also_accepted.assign(values.begin(), values.end());
    }
    return *this;
}

ToolBuilder& ToolBuilder::property(std::string_view name, PropertySchema property) {
    schema_add_property(m_tool.input_schema, std::string(name), std::move(property));
    return *this;
}

// Sets no maximum, so 0 is out of range but no upper limit is stated. Call it after the other
// parameters to keep chunk last.
ToolBuilder& ToolBuilder::chunk() {
    return integer(k_chunk_parameter, k_chunk_description, 1.0);
}

// Calls add up: {"a"} followed by {"b", "a"} gives a, b.
ToolBuilder& ToolBuilder::required(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        schema_add_required(m_tool.input_schema, name);
    return *this;
}

// For get_issues, the underscore becomes a space, then g (103 - 97 + 65 = 71) becomes G, giving
// "Get issues".
std::string tool_title(std::string_view name) {
    std::string title(name);
    for (char& c : title)
        if (c == '_')
            c = ' ';
    // Only an ASCII lower-case letter is raised, whatever the locale; any other first character
    // stays as it is.
    if (!title.empty() && title[0] >= 'a' && title[0] <= 'z')
        title[0] = static_cast<char>(title[0] - 'a' + 'A');
    return title;
}

// A member is not moved implicitly on return, so without std::move the whole definition would be
// copied.
BaseToolDefinition ToolBuilder::build() {
    return std::move(m_tool);
}

} // namespace tavrel::catalog
