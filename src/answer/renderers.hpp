// Compact TOON tables of issues and merge requests, and the record forms they rest on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "core/issue.hpp"
#include "core/merge_request.hpp"
#include "core/result.hpp"

namespace tavrel::answer {

// How much of each record a table shows. Only 0 and 1 are told apart: any other byte (2, 3, 255)
// renders as `minimal`.
enum class TrimLevel : std::uint8_t { full = 0, standard = 1, minimal = 2 };

// The TOON text of one JSON array holding one object per record, in input order, at `level`.
// Fails with CoreError::Other "TOON encode: {cause}".
core::Result<std::string> render_issue_table(const std::vector<core::Issue>& issues,
                                             TrimLevel level);
core::Result<std::string>
render_merge_request_table(const std::vector<core::MergeRequest>& merge_requests, TrimLevel level);

// Full forms. These records hold only texts, numbers, flags and lists, so building them cannot
// fail; they return the value itself.
//   user: id, username, name, email, avatar_url (absent ones null).
//   issue: key, title, description, state, source, priority, labels, author, assignees, url,
//     created_at, updated_at (absent ones null), then attachments_count and parent only when
//     present, subtasks (recursively) only when not empty.
//   merge request: key, title, description, state, source, source_branch, target_branch, author,
//     assignees, reviewers, labels, draft, url, created_at, updated_at; none left out.
[[nodiscard]] codec::json::Value user_value(const core::User& user);
[[nodiscard]] codec::json::Value issue_value(const core::Issue& issue);
[[nodiscard]] codec::json::Value merge_request_value(const core::MergeRequest& merge_request);
// The same as `merge_request_value`, under the name the budget formatters know it by.
[[nodiscard]] codec::json::Value merge_request_json_value(const core::MergeRequest& merge_request);

// The full forms appended to `out` as compact JSON (no white space). Writing to memory cannot
// fail.
void write_issue_json(const core::Issue& issue, std::string& out);
void write_merge_request_json(const core::MergeRequest& merge_request, std::string& out);
void write_user_json(const core::User& user, std::string& out);

// Appends one member of a compact JSON object being written: `"key":` and the user object or
// null. A "," goes first unless `out` ends with "{" (the member opens the object).
void write_json_field_opt(std::string_view key, const std::optional<core::User>& user,
                          std::string& out);

} // namespace tavrel::answer
