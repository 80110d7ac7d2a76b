// The JQL search: the query text of an issue filter (or of the agent's own JQL), its ordering, and
// the form encoding of the search parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/issue_inputs.hpp"
#include "core/listing.hpp"

namespace tavrel::providers::jira {

// The fields every search asks for: no descriptions, attachments or links travel with a hit.
inline constexpr std::string_view k_search_fields =
    "summary,status,priority,assignee,reporter,labels,created,updated,parent,subtasks";

// A value inside a JQL string: backslashes doubled, then every double quote escaped.
[[nodiscard]] std::string escape_jql_value(std::string_view value);

// Whether a JQL text restricts the project itself ("project = X", "project in (...)",
// "project != X", "project ~ X"), outside its double-quoted strings and in any letter case.
[[nodiscard]] bool names_project(std::string_view jql);

// Whether a JQL text already orders its results: "order by" in any letter case outside its
// double-quoted strings.
[[nodiscard]] bool has_ordering(std::string_view jql);

struct SearchQuery {
    std::string jql;
    // "created", "priority" or "updated": what the result reports, whatever the JQL says.
    std::string sort_by;
    core::SortOrder sort_order = core::SortOrder::Desc;
};

// The query of a filter for the project `project_key` (the filter's own project when it names one
// that is not blank). The agent's native query is kept whole; unless it names the project, the
// project restriction goes in front, joined with the query in parentheses so that a top-level OR
// of the query cannot reach other projects. Values of the structured clauses are escaped; an
// ordering is appended when the text has none.
[[nodiscard]] SearchQuery search_query(const core::IssueFilter& filter,
                                       const std::string& project_key);

// application/x-www-form-urlencoded, as the WHATWG URL standard writes it: letters, digits and
// "*-._" kept, a space as "+", every other byte "%XX".
[[nodiscard]] std::string form_encode(std::string_view value);

} // namespace tavrel::providers::jira
