// get_issue's document: the issue's own members, then its comments and relations, fitted to the
// budget.
#pragma once

#include <string>

#include "answer/budgeted_output.hpp"
#include "answer/format_options.hpp"
#include "core/result.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::executor {

// The pretty JSON document: the issue's members; `comments` and `comments_count` when the comments
// came, else `comments_error` when they could not be read; `relations_error` when the relations
// could not be read; `relations`, then the relations' `subtasks` when the issue has none of its
// own, and `subtasks_count`, when the relations came.
[[nodiscard]] std::string render_issue_document(const ToolOutput::IssueDocument& issue);

// The document within `options.budget_chars`: whole when it fits. Otherwise a description that
// would take more than half the answer (all of it when there are no comments) is cut, and the
// comments are a list paged like get_issue_comments': the first answer holds the issue with the
// most relevant comments that fit beside it, `chunk` N a later run of comments under the issue's
// key. The notice says what was cut.
[[nodiscard]] core::Result<answer::BudgetedOutput>
budgeted_issue_document(const answer::FormatOptions& options,
                        const ToolOutput::IssueDocument& issue);

} // namespace tavrel::executor
