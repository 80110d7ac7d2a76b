// The tools reference: the built-in tools, the context tools and which provider serves which
// category, as a markdown document for people and as JSON for programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/context_tools.hpp"
#include "catalog/model.hpp"
#include "codec/json.hpp"

namespace tavrel::catalog {

enum class ReferenceFormat : std::uint8_t { Markdown, Json };

// A category a provider serves only when a condition holds; `note` is the condition, a sentence
// fragment without final full stop.
struct ConditionalSupport {
    ToolCategory category = ToolCategory::IssueTracker;
    std::string note;
};

struct ProviderCatalogEntry {
    std::string key;
    std::string display_name;
    std::vector<ToolCategory> default_categories;
    std::vector<ConditionalSupport> conditional_categories;
    // The only tools of its categories it serves; empty when it serves them all.
    std::vector<std::string> only_tools;
};

// Whether `provider` serves the tool `name` of `category` whatever is configured: the category is
// one of its own and the tool among its only tools, if it names any.
[[nodiscard]] bool serves(const ProviderCatalogEntry& provider, ToolCategory category,
                          std::string_view name);

// Each provider of the provider table, in its order: what it can serve, whatever is configured.
[[nodiscard]] std::vector<ProviderCatalogEntry> provider_catalog();

// The whole document from the shipped catalogue; the same build always gives the same text.
// Markdown lines end with LF; the JSON text has no final line feed.
[[nodiscard]] std::string render_tools_reference(ReferenceFormat format);

// The markdown document from the given parts (render_tools_reference passes the shipped ones).
[[nodiscard]] std::string render_markdown(const std::vector<ProviderCatalogEntry>& providers,
                                          const std::vector<BaseToolDefinition>& tools,
                                          const std::vector<McpOnlyTool>& context_tools);
// The JSON value from the given parts: {"version", "providers", "tools", "contextTools"}.
[[nodiscard]] codec::json::Value render_json(const std::vector<ProviderCatalogEntry>& providers,
                                             const std::vector<BaseToolDefinition>& tools,
                                             const std::vector<McpOnlyTool>& context_tools);
[[nodiscard]] codec::json::Value render_json();

// Appends one tool's block: heading, description, its annotations, and the parameter table or
// "_No parameters._".
void render_param_table(std::string& out, std::string_view name, std::string_view description,
                        const ToolInputSchema& schema, const ToolAnnotations& annotations);
// One parameter object per property, required ones first, then by name.
[[nodiscard]] codec::json::Array render_params_json(const ToolInputSchema& schema);

// "|" becomes "\|", then every line feed a space; nothing else changes.
[[nodiscard]] std::string escape_table_cell(std::string_view text);
// A schema bound as the markdown shows it: "1", "100", "0.5", "-5"; integral values beyond the
// 64-bit range clamp to it; "NaN", "inf", "-inf".
[[nodiscard]] std::string format_bound(double value);

} // namespace tavrel::catalog
