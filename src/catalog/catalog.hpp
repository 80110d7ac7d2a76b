// The catalogue of built-in provider-backed tools, in the order tools/list offers them.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/context_tools.hpp"
#include "catalog/model.hpp"
#include "codec/similar.hpp"

namespace tavrel::catalog {

// What the layers above the catalogue ask of a tool without building its definition.
struct ToolFacts {
    std::string_view name;
    ToolCategory category;
    ToolKind kind;
    // Changes nothing on the service: a failed call may be retried on the fallback.
    bool read_only;
    // Changes, replaces or removes what exists on the service (not only adds to it).
    bool destructive;
    // A repeat of a call with the same arguments changes nothing more.
    bool idempotent;
};

namespace detail {

// The facts a row's access word gives (see core/tool_table.inc); a word of no access stops the
// build.
consteval ToolFacts with_access(ToolFacts facts, std::string_view access) {
    if (access == "read_only") {
        facts.read_only = true;
        facts.idempotent = true;
    } else if (access == "sets" || access == "deletes") {
        facts.destructive = true;
        facts.idempotent = true;
    } else if (access == "changes") {
        facts.destructive = true;
    } else if (access != "adds") {
        throw "unknown access in core/tool_table.inc";
    }
    return facts;
}

} // namespace detail

// One entry per row of core/tool_table.inc, in catalogue order.
inline constexpr auto k_tool_facts = std::to_array<ToolFacts>({
#define TAVREL_TOOL(name, category, kind, access, ...)                                             \
    detail::with_access({#name, ToolCategory::category, ToolKind::kind, false, false, false},      \
                        #access),
#include "core/tool_table.inc"
#undef TAVREL_TOOL
});

inline constexpr std::size_t k_catalog_size = k_tool_facts.size();

// The catalogue order: the names of k_tool_facts.
inline constexpr auto k_catalog_order = [] {
    std::array<std::string_view, k_catalog_size> names{};
    for (std::size_t i = 0; i < k_catalog_size; ++i)
        names[i] = k_tool_facts[i].name;
    return names;
}();

// Every tool name the server answers itself, in the order `tools list` shows them: the rows kind
// by kind, then the server-answered tools. Upstream tools are never in it.
inline constexpr auto k_builtin_tool_names = [] {
    std::array<std::string_view, k_catalog_size + k_server_answered_tools.size()> names{};
    std::size_t next = 0;
    for (const ToolKind kind : k_tool_kinds) {
        for (const auto& facts : k_tool_facts) {
            if (facts.kind == kind)
                names[next++] = facts.name;
        }
    }
    for (const std::string_view name : k_server_answered_tools)
        names[next++] = name;
    return names;
}();
// A row whose kind is missing from k_tool_kinds would leave a name out.
static_assert(std::ranges::none_of(k_builtin_tool_names, &std::string_view::empty));

// Exact, case-sensitive membership in k_builtin_tool_names.
[[nodiscard]] bool is_builtin_tool_name(std::string_view name);

// ". Did you mean {tool}?" with the tool most like `typed` among the built-in tools and `others`
// (the upstream tools an agent is offered, by the names it calls them), or the empty text when
// none is alike: what every refusal of an unknown tool name ends with, the agent's and the
// command line's alike.
[[nodiscard]] std::string nearest_tool(std::string_view typed,
                                       std::span<const std::string> others = {});
// The built-in tools offered to `nearest`, in the order nearest_tool weighs them: a caller
// offering many other names one at a time (an upstream's, by their prefix and name) then finds
// what nearest_tool finds.
void offer_builtin_tools(codec::NearestName& nearest);

// The facts of the catalogue tool with exactly this name; null for any other name.
[[nodiscard]] const ToolFacts* find_tool_facts(std::string_view name);

// Built afresh on every call: the definitions of every row, in catalogue order.
[[nodiscard]] std::vector<BaseToolDefinition> base_tool_definitions();
// The same definitions handed over one at a time, for a caller that keeps only what it makes of
// each (tools/list at start-up holds no second copy of the catalogue).
void for_each_base_tool_definition(const std::function<void(BaseToolDefinition)>& take);

// The annotations of a tool the server answers itself (k_builtin_tool_names): a catalogue tool's
// follow its row's access, and it reaches a provider; the server-answered tools work on the
// server's own state. Nothing for any other name: upstream tools carry their own.
[[nodiscard]] std::optional<ToolAnnotations> tool_annotations(std::string_view name);

// The category of the first catalogue entry with exactly this name; none for the context tools,
// compact_pipeline_cache and upstream tools.
[[nodiscard]] std::optional<ToolCategory> tool_category(std::string_view name);

// The names of a `builtin_tools` section that match no built-in tool: every name of `enabled`,
// then of `disabled`, in list order, repeated as often as listed. Such names stay in the filter
// and simply match nothing; the caller warns about each.
[[nodiscard]] std::vector<std::string>
unknown_builtin_tool_names(const std::vector<std::string>& enabled,
                           const std::vector<std::string>& disabled);

} // namespace tavrel::catalog
