// The tool catalogue's model: categories and kinds, typed input schemas and their builders.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/record.hpp"
#include "core/schema_property.hpp"
#include "core/tool_category.hpp"

namespace tavrel::catalog {

// The tool categories are core's: the providers' descriptors name the ones each serves.
using core::ToolCategory;

inline constexpr std::array<ToolCategory, 7> k_tool_categories = {
    ToolCategory::IssueTracker,  ToolCategory::GitRepository, ToolCategory::Epics,
    ToolCategory::Releases,      ToolCategory::MeetingNotes,  ToolCategory::Messenger,
    ToolCategory::JiraStructure,
};

// The groups `tools list` shows the tools in, in its order; finer than the categories, and within
// a kind the tools keep their catalogue order.
enum class ToolKind : std::uint8_t {
    Issues,
    Attachments,
    MergeRequests,
    Pipelines,
    Epics,
    MeetingNotes,
    Messenger,
    Structures,
};

inline constexpr std::array<ToolKind, 8> k_tool_kinds = {
    ToolKind::Issues, ToolKind::Attachments,  ToolKind::MergeRequests, ToolKind::Pipelines,
    ToolKind::Epics,  ToolKind::MeetingNotes, ToolKind::Messenger,     ToolKind::Structures,
};

// "Issue Tracker", "Git Repository", ... (markdown reference).
[[nodiscard]] std::string_view category_display_name(ToolCategory category);
// "issue_tracker", "git_repository", ... (JSON reference).
[[nodiscard]] std::string_view category_snake_name(ToolCategory category);

// One parameter of a tool (also the schema of an array's items).
using PropertySchema = core::SchemaProperty;

// The typed JSON schema of a tool's arguments; the object type itself is not stored.
struct ToolInputSchema {
    // In the order the definition adds them, so that every listing shows the same order.
    std::vector<std::pair<std::string, PropertySchema>> properties;
    // Names that must be given, in order of first addition, without repetition.
    std::vector<std::string> required;

    [[nodiscard]] const PropertySchema* find_property(std::string_view name) const;
    [[nodiscard]] bool is_required(std::string_view name) const;
    [[nodiscard]] bool empty() const { return properties.empty() && required.empty(); }
};

// What an agent may assume of a tool before calling it (the MCP tool annotations); agents that
// cannot ask a person run only the tools that say they change nothing.
struct ToolAnnotations {
    // For people: "Get issues" for get_issues.
    std::string title;
    // Changes nothing where it reaches.
    bool read_only = false;
    // May change, replace or remove what exists; false: it only adds (MCP's "only additive
    // updates"). Only meaningful when not read-only.
    bool destructive = false;
    // Reaches a service outside the server (a provider), not only the server's own state.
    bool open_world = false;
    // Calling it again with the same arguments changes nothing more.
    bool idempotent = false;
};

// The name in words, the first one capitalised: "Get merge request diffs".
[[nodiscard]] std::string tool_title(std::string_view name);

struct BaseToolDefinition {
    std::string name;
    std::string description;
    ToolInputSchema input_schema;
    ToolCategory category = ToolCategory::IssueTracker;
    ToolAnnotations annotations;
};

// Inserts the property; one of the same name is replaced in its place.
void schema_add_property(ToolInputSchema& schema, std::string name, PropertySchema property);
// Appends the name unless it is there already.
void schema_add_required(ToolInputSchema& schema, std::string_view name);
// Type "string" with the allowed values in order and the "x-enriched" mark; values non-empty.
[[nodiscard]] PropertySchema schema_enum_property(std::initializer_list<std::string_view> values,
                                                  std::string_view description);
[[nodiscard]] PropertySchema schema_enum_property(const std::vector<std::string>& values,
                                                  std::string_view description);
// Type "array" around the items schema; no "x-enriched".
[[nodiscard]] PropertySchema schema_array_property(PropertySchema items,
                                                   std::string_view description);
// A property with only its type and description (and bounds where given).
[[nodiscard]] PropertySchema schema_plain_property(std::string_view type,
                                                   std::string_view description,
                                                   std::optional<double> minimum = std::nullopt,
                                                   std::optional<double> maximum = std::nullopt);

// The argument that picks one chunk of a list the budget trimmed: every tool whose answer can
// carry the notice "Use `chunk: N` parameter to fetch a specific chunk" takes it, as its last
// property.
inline constexpr std::string_view k_chunk_parameter = "chunk";
inline constexpr std::string_view k_chunk_description =
    "1-based chunk of a trimmed list, as the page index of an earlier answer names it";

// Writes one definition as a table row reads: properties in order, then the required names.
//
//     ToolBuilder("get_issue", "Get a single issue ...", ToolCategory::IssueTracker)
//         .string("key", "Issue key ...")
//         .boolean("includeComments", "Include issue comments (default: true)")
//         .required({"key"})
//         .build();
class ToolBuilder {
  public:
    ToolBuilder(std::string_view name, std::string_view description, ToolCategory category);

    ToolBuilder& string(std::string_view name, std::string_view description);
    ToolBuilder& integer(std::string_view name, std::string_view description,
                         std::optional<double> minimum = std::nullopt,
                         std::optional<double> maximum = std::nullopt);
    ToolBuilder& boolean(std::string_view name, std::string_view description);
    // A string with allowed values (schema_enum_property).
    ToolBuilder& one_of(std::string_view name, std::initializer_list<std::string_view> values,
                        std::string_view description);
    // An array (schema_array_property); `items` is usually schema_plain_property("string", ...).
    ToolBuilder& array(std::string_view name, PropertySchema items, std::string_view description);
    // The listed values of the property `name` (added before) are checked by the tool's handler
    // or its provider, not by the reading of its arguments (SchemaProperty::checked_by_tool).
    ToolBuilder& checked_by_tool(std::string_view name);
    // Texts the property `name` (added before) takes beside its listed values, which its
    // description names (SchemaProperty::also_accepted).
    ToolBuilder& also_accepts(std::string_view name,
                              std::initializer_list<std::string_view> values);
    ToolBuilder& property(std::string_view name, PropertySchema property);
    // The `chunk` argument of budgeted list tools (integer, minimum 1).
    ToolBuilder& chunk();
    ToolBuilder& required(std::initializer_list<std::string_view> names);

    // Moves the definition out; the builder is spent afterwards.
    [[nodiscard]] BaseToolDefinition build();

  private:
    BaseToolDefinition m_tool;
};

} // namespace tavrel::catalog
