// The tools reference in markdown and JSON, rendered from the catalogue and the providers'
// descriptors.
#include "catalog/reference.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "catalog/catalog.hpp"
#include "catalog/schema_json.hpp"
#include "core/provider_descriptors.hpp"
#include "core/version.hpp"

namespace tavrel::catalog {

namespace json = codec::json;

std::vector<ProviderCatalogEntry> provider_catalog() {
    std::vector<ProviderCatalogEntry> entries;
    for (const auto& [word, descriptor] : core::k_described_providers) {
        ProviderCatalogEntry entry{std::string(word),
                                   std::string(descriptor->label),
                                   {descriptor->tools.begin(), descriptor->tools.end()},
                                   {}};
        for (const auto& [category, note] : descriptor->conditional_tools)
            entry.conditional_categories.push_back({category, std::string(note)});
        entry.only_tools.assign(descriptor->only_tools.begin(), descriptor->only_tools.end());
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool serves(const ProviderCatalogEntry& provider, ToolCategory category, std::string_view name) {
    const auto& categories = provider.default_categories;
    if (std::find(categories.begin(), categories.end(), category) == categories.end())
        return false;
    return provider.only_tools.empty() ||
           std::find(provider.only_tools.begin(), provider.only_tools.end(), name) !=
               provider.only_tools.end();
}

std::string escape_table_cell(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::string format_bound(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    if (value == std::trunc(value)) {
        // 2^63 is the first double above the signed range; -2^63 itself fits.
        constexpr double k_two_pow_63 = 9223372036854775808.0;
        std::int64_t whole = 0;
        if (value >= k_two_pow_63)
            whole = std::numeric_limits<std::int64_t>::max();
        else if (value < -k_two_pow_63)
            whole = std::numeric_limits<std::int64_t>::min();
        else
            whole = static_cast<std::int64_t>(value);
        return std::to_string(whole);
    }
    // The shortest digits that read back as the same double, never in exponent form.
    char buffer[400];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, written.ptr);
}

namespace {

bool has_category(const std::vector<ToolCategory>& categories, ToolCategory category) {
    return std::find(categories.begin(), categories.end(), category) != categories.end();
}

const ConditionalSupport* conditional_for(const ProviderCatalogEntry& provider,
                                          ToolCategory category) {
    for (const auto& support : provider.conditional_categories)
        if (support.category == category)
            return &support;
    return nullptr;
}

// The tools of `category` that `provider` serves, by name, and how many the category has.
struct ServedTools {
    std::vector<std::string_view> names;
    std::size_t of = 0;

    // Of its own categories, one whose every tool it serves (a category without tools too).
    [[nodiscard]] bool all(const ProviderCatalogEntry& provider, ToolCategory category) const {
        return has_category(provider.default_categories, category) && names.size() == of;
    }
    [[nodiscard]] bool some() const { return !names.empty() && names.size() < of; }
};

ServedTools served_tools(const ProviderCatalogEntry& provider, ToolCategory category,
                         const std::vector<BaseToolDefinition>& tools) {
    ServedTools served;
    for (const auto& tool : tools) {
        if (tool.category != category)
            continue;
        ++served.of;
        if (serves(provider, category, tool.name))
            served.names.push_back(tool.name);
    }
    return served;
}

// "`a`, `b`".
std::string quoted_names(const std::vector<std::string_view>& names) {
    std::string out;
    for (const auto name : names) {
        if (!out.empty())
            out += ", ";
        out += "`" + std::string(name) + "`";
    }
    return out;
}

// Every category a tool or a provider names, in declaration order.
std::vector<ToolCategory> covered_categories(const std::vector<ProviderCatalogEntry>& providers,
                                             const std::vector<BaseToolDefinition>& tools) {
    std::vector<ToolCategory> covered;
    for (const ToolCategory category : k_tool_categories) {
        bool named = std::any_of(tools.begin(), tools.end(), [&](const BaseToolDefinition& tool) {
            return tool.category == category;
        });
        for (const auto& provider : providers)
            named = named || has_category(provider.default_categories, category) ||
                    conditional_for(provider, category) != nullptr;
        if (named)
            covered.push_back(category);
    }
    return covered;
}

// Required parameters first, then by name (byte order); the sort is stable, so it also holds for
// schemas whose map yields the names in any order.
std::vector<const std::pair<std::string, PropertySchema>*>
ordered_parameters(const ToolInputSchema& schema) {
    std::vector<const std::pair<std::string, PropertySchema>*> ordered;
    ordered.reserve(schema.properties.size());
    for (const auto& entry : schema.properties)
        ordered.push_back(&entry);
    std::stable_sort(ordered.begin(), ordered.end(), [&](const auto* a, const auto* b) {
        const bool a_required = schema.is_required(a->first);
        const bool b_required = schema.is_required(b->first);
        if (a_required != b_required)
            return a_required;
        return a->first < b->first;
    });
    return ordered;
}

// Stable, by category order first and name second.
std::vector<const BaseToolDefinition*> ordered_tools(const std::vector<BaseToolDefinition>& tools) {
    std::vector<const BaseToolDefinition*> ordered;
    ordered.reserve(tools.size());
    for (const auto& tool : tools)
        ordered.push_back(&tool);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        if (a->category != b->category)
            return a->category < b->category;
        return a->name < b->name;
    });
    return ordered;
}

std::string type_cell(const PropertySchema& property) {
    if (property.type != "array")
        return property.type;
    return "array&lt;" + (property.items ? property.items->type : std::string("any")) + "&gt;";
}

std::string description_cell(const PropertySchema& property) {
    std::vector<std::string> parts;
    if (property.description && !property.description->empty())
        parts.push_back(escape_table_cell(*property.description));
    if (property.enum_values && !property.enum_values->empty()) {
        std::string values;
        for (const auto& value : *property.enum_values) {
            if (!values.empty())
                values += ", ";
            values += "`" + value + "`";
        }
        parts.push_back("Allowed values: " + values);
    }
    if (property.minimum && property.maximum)
        parts.push_back("Range: " + format_bound(*property.minimum) + " – " +
                        format_bound(*property.maximum));
    else if (property.minimum)
        parts.push_back("Min: " + format_bound(*property.minimum));
    else if (property.maximum)
        parts.push_back("Max: " + format_bound(*property.maximum));
    if (property.default_value)
        parts.push_back("Default: `" + json::write(*property.default_value) + "`");
    if (parts.empty())
        return "—";
    std::string cell;
    for (const auto& part : parts) {
        if (!cell.empty())
            cell += ". ";
        cell += part;
    }
    return cell;
}

} // namespace

void render_param_table(std::string& out, std::string_view name, std::string_view description,
                        const ToolInputSchema& schema, const ToolAnnotations& annotations) {
    out += "### `";
    out += name;
    out += "`\n\n";
    out += description;
    out += "\n\n";
    out += "Annotations: title \"" + escape_table_cell(annotations.title) + "\"";
    for (const auto& [hint, set] :
         {std::pair<std::string_view, bool>{"readOnlyHint", annotations.read_only},
          {"destructiveHint", annotations.destructive},
          {"idempotentHint", annotations.idempotent},
          {"openWorldHint", annotations.open_world}})
        if (set)
            out += ", `" + std::string(hint) + "`";
    out += ".\n\n";
    if (schema.properties.empty()) {
        out += "_No parameters._\n\n";
        return;
    }
    out += "| Parameter | Type | Required | Description |\n";
    out += "|---|---|:---:|---|\n";
    for (const auto* entry : ordered_parameters(schema)) {
        const auto& [parameter, property] = *entry;
        out += "| `" + escape_table_cell(parameter) + "` | " + type_cell(property) + " | " +
               (schema.is_required(parameter) ? "✅" : "—") + " | " + description_cell(property) +
               " |\n";
    }
    out += '\n';
}

std::string render_markdown(const std::vector<ProviderCatalogEntry>& providers,
                            const std::vector<BaseToolDefinition>& tools,
                            const std::vector<McpOnlyTool>& context_tools) {
    const std::vector<ToolCategory> categories = covered_categories(providers, tools);

    std::string out = "# Tavrel Tools Reference\n\n";
    out += "> Auto-generated by `tavrel tools docs` from `base_tool_definitions()` and the static "
           "provider catalog. Do not edit by hand — re-run the command to refresh.\n\n";
    out += "Tavrel Tools v" + std::string(core::version()) + " ships " +
           std::to_string(tools.size()) + " provider-backed tools across " +
           std::to_string(categories.size()) + " categories, " +
           std::to_string(context_tools.size()) + " always-on server tools, and " +
           std::to_string(providers.size()) + " providers.\n\n";
    out += "Every tool's `tools/list` entry carries `_meta` `" + json::write(tool_meta_json()) +
           "`, the most characters any of its answers holds, so that hosts which read the key "
           "(Claude Code) hand each answer to the model whole.\n\n";

    out += "## Provider Support Matrix\n\n";
    out += "| Provider |";
    for (const ToolCategory category : categories) {
        out += ' ';
        out += category_display_name(category);
        out += " |";
    }
    out += "\n|---|";
    for (std::size_t i = 0; i < categories.size(); ++i)
        out += ":---:|";
    out += '\n';
    std::vector<std::string> notes;
    for (const auto& provider : providers) {
        out += "| **" + provider.display_name + "** |";
        for (const ToolCategory category : categories) {
            const ServedTools served = served_tools(provider, category, tools);
            if (served.all(provider, category)) {
                out += " ✅ |";
            } else if (served.some()) {
                out += " ⚠️ |";
                notes.push_back("**" + provider.display_name + " → " +
                                std::string(category_display_name(category)) + "**: serves only " +
                                quoted_names(served.names) + ".");
            } else if (const auto* support = conditional_for(provider, category)) {
                out += " ⚠️ |";
                notes.push_back("**" + provider.display_name + " → " +
                                std::string(category_display_name(category)) +
                                "**: " + support->note + ".");
            } else {
                out += " — |";
            }
        }
        out += '\n';
    }
    out +=
        "\nLegend: `✅` supported · `⚠️` conditional (see notes) · `—` not applicable.\n";
    if (!notes.empty()) {
        out += "\n### Conditional support\n\n";
        for (const auto& note : notes)
            out += "- " + note + "\n";
    }
    out += '\n';

    const std::vector<const BaseToolDefinition*> ordered = ordered_tools(tools);
    for (const ToolCategory category : categories) {
        auto first = std::find_if(ordered.begin(), ordered.end(),
                                  [&](const auto* tool) { return tool->category == category; });
        if (first == ordered.end())
            continue;
        out += "## ";
        out += category_display_name(category);
        out += " Tools\n\n";
        std::string serving;
        for (const auto& provider : providers) {
            std::string shown;
            const ServedTools served = served_tools(provider, category, tools);
            if (served.all(provider, category))
                shown = provider.display_name;
            else if (served.some())
                shown = provider.display_name + " (" + quoted_names(served.names) + " only)";
            else if (conditional_for(provider, category) != nullptr)
                shown = provider.display_name + " (conditional)";
            else
                continue;
            if (!serving.empty())
                serving += ", ";
            serving += shown;
        }
        if (!serving.empty())
            out += "Providers: " + serving + ".\n\n";
        for (auto it = first; it != ordered.end() && (*it)->category == category; ++it)
            render_param_table(out, (*it)->name, (*it)->description, (*it)->input_schema,
                               (*it)->annotations);
    }

    if (!context_tools.empty()) {
        out += "## Server Tools\n\n";
        out += "Always-on tools attached to every `tools/list` response, independent of which "
               "providers are configured. They let the agent inspect or switch the active "
               "context, and have the server answer repeated calls in full again.\n\n";
        for (const auto& tool : context_tools)
            render_param_table(out, tool.name, tool.description, tool.input_schema,
                               tool.annotations);
    }
    return out;
}

json::Array render_params_json(const ToolInputSchema& schema) {
    json::Array parameters;
    parameters.reserve(schema.properties.size());
    for (const auto* entry : ordered_parameters(schema)) {
        const auto& [name, property] = *entry;
        json::Object parameter;
        parameter.append("name", name);
        parameter.append("type", property.type);
        parameter.append("required", schema.is_required(name));
        if (property.description)
            parameter.append("description", *property.description);
        if (property.enum_values) {
            json::Array values(property.enum_values->begin(), property.enum_values->end());
            parameter.append("enum", std::move(values));
        }
        // A double value is written with its fraction (1.0), a non-finite one as null.
        if (property.minimum)
            parameter.append("minimum", *property.minimum);
        if (property.maximum)
            parameter.append("maximum", *property.maximum);
        if (property.default_value)
            parameter.append("default", *property.default_value);
        if (property.items)
            parameter.append("items", json::Object{{"type", property.items->type}});
        parameters.emplace_back(std::move(parameter));
    }
    return parameters;
}

json::Value render_json(const std::vector<ProviderCatalogEntry>& providers,
                        const std::vector<BaseToolDefinition>& tools,
                        const std::vector<McpOnlyTool>& context_tools) {
    json::Array provider_values;
    for (const auto& provider : providers) {
        json::Array defaults;
        for (const ToolCategory category : provider.default_categories)
            defaults.emplace_back(category_snake_name(category));
        json::Array conditionals;
        for (const auto& support : provider.conditional_categories)
            conditionals.emplace_back(json::Object{
                {"category", category_snake_name(support.category)}, {"note", support.note}});
        json::Object value;
        value.append("key", provider.key);
        value.append("displayName", provider.display_name);
        value.append("defaultCategories", std::move(defaults));
        value.append("conditionalCategories", std::move(conditionals));
        if (!provider.only_tools.empty())
            value.append("onlyTools",
                         json::Array(provider.only_tools.begin(), provider.only_tools.end()));
        provider_values.emplace_back(std::move(value));
    }

    json::Array tool_values;
    for (const auto* tool : ordered_tools(tools)) {
        json::Object value;
        value.append("name", tool->name);
        value.append("category", category_snake_name(tool->category));
        value.append("description", tool->description);
        value.append("parameters", render_params_json(tool->input_schema));
        value.append("annotations", annotations_to_json(tool->annotations));
        value.append("_meta", tool_meta_json());
        tool_values.emplace_back(std::move(value));
    }

    json::Array context_values;
    for (const auto& tool : context_tools) {
        json::Object value;
        value.append("name", tool.name);
        value.append("description", tool.description);
        value.append("parameters", render_params_json(tool.input_schema));
        value.append("annotations", annotations_to_json(tool.annotations));
        value.append("_meta", tool_meta_json());
        context_values.emplace_back(std::move(value));
    }

    json::Object root;
    root.append("version", core::version());
    root.append("providers", std::move(provider_values));
    root.append("tools", std::move(tool_values));
    root.append("contextTools", std::move(context_values));
    return root;
}

json::Value render_json() {
    return render_json(provider_catalog(), base_tool_definitions(), always_on_tool_definitions());
}

std::string render_tools_reference(ReferenceFormat format) {
    if (format == ReferenceFormat::Json)
        return json::write_pretty(render_json());
    return render_markdown(provider_catalog(), base_tool_definitions(),
                           always_on_tool_definitions());
}

} // namespace tavrel::catalog
