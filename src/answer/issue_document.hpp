// get_issue's document: the issue's own members, then its comments and relations, fitted to the
// budget.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "answer/budgeted_output.hpp"
#include "answer/format_options.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/result.hpp"

namespace tavrel::answer {

// One issue. get_issue enlarges it with what its follow-up calls answered: the issue is then
// one JSON document with its comments and relations after its own members, or, for a
// follow-up that failed, the reason in their place.
struct IssueDocument {
    core::Issue issue;
    std::optional<std::vector<core::Comment>> comments;
    std::optional<core::IssueRelations> relations;
    // Why the comments, or the relations, asked for could not be read.
    std::optional<std::string> comments_error = std::nullopt;
    std::optional<std::string> relations_error = std::nullopt;
    [[nodiscard]] bool enlarged() const {
        return comments || relations || comments_error || relations_error;
    }
    friend bool operator==(const IssueDocument&, const IssueDocument&) = default;
};

// The pretty JSON document: the issue's members; `comments` and `comments_count` when the comments
// came, else `comments_error` when they could not be read; `relations_error` when the relations
// could not be read; `relations`, then the relations' `subtasks` when the issue has none of its
// own, and `subtasks_count`, when the relations came.
[[nodiscard]] std::string render_issue_document(const IssueDocument& issue);

// The document within `options.budget_chars`: whole when it fits. Otherwise a description that
// would take more than half the answer (all of it when there are no comments) is cut, and the
// comments are a list paged like get_issue_comments': the first answer holds the issue with the
// most relevant comments that fit beside it, `chunk` N a later run of comments under the issue's
// key. The notice says what was cut.
[[nodiscard]] core::Result<BudgetedOutput> budgeted_issue_document(const FormatOptions& options,
                                                                   const IssueDocument& issue);

} // namespace tavrel::answer
