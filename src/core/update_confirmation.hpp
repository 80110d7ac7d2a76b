// Whether an update took: the changes it asked for that the record the service gave back does not
// show, said in words, so that an update the service did not make is no success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"

namespace tavrel::core {

// Blanks (space, tab, CR, LF) at both ends dropped.
[[nodiscard]] std::string trimmed_text(std::string_view text);
// A text as a service may hand it back: line ends as LF, blanks at both ends dropped, none the same
// as an empty one.
[[nodiscard]] std::string comparable_text(const std::optional<std::string>& text);
// The same names, without regard to ASCII case, order or repetition.
[[nodiscard]] bool same_labels(const std::vector<std::string>& a,
                               const std::vector<std::string>& b);
[[nodiscard]] bool same_labels(const codec::TextList& a, const std::vector<std::string>& b);
// ["a", "b"], each name quoted as a debug view shows it.
[[nodiscard]] std::string quoted_list(const std::vector<std::string>& names);
[[nodiscard]] std::string quoted_list(const codec::TextList& names);

enum class OpenState : std::uint8_t { Open, Closed };
// The state a word of this system's own names, in any case: open for "open", "opened" and
// "reopen", closed for "close" and "closed"; none for a word of a service's own ("In Progress").
[[nodiscard]] std::optional<OpenState> open_state_of(std::string_view word);

// The changes of `asked` that `result`, the issue the service gave back, does not show: the title
// (blanks at its ends aside), the state when both it and the issue's are open or closed words, the
// labels, and the assignees, each named by its id, username, name or e-mail, all without regard to
// ASCII case. A description, priority, parent or components come back in the service's own form
// (rich text, a priority's name), so they are not compared; nor is a status of the tracker's own
// asked for ("In Review", "done"), which a tracker reaches by a transition's name or a category
// and shows by its own name, or not at all: the tracker's move judges that
// (unapplied_status_move).
[[nodiscard]] std::vector<std::string> unapplied_issue_changes(const UpdateIssueInput& asked,
                                                               const Issue& result);

// A tracker's own move of an issue to a status of its own (Jira's transition, ClickUp's status)
// checked against the status the issue shows after it, `shown`: when that is another than
// `moved_to` (ASCII case aside), the error of the call, naming every change of `asked` that
// `result` does not show with the status in the place of the state ("Not every change to K-1
// took effect: state is \"To Do\", not \"In Review\""); none when it shows the status moved to.
// The name of the status asked for (a transition's, a category's word) need not be the status's,
// which is why the move, not the update confirmation, judges it.
[[nodiscard]] std::optional<CoreError>
unapplied_status_move(std::string_view key, const UpdateIssueInput& asked, const Issue& result,
                      std::string_view moved_to, std::string_view shown);

// "Not every change to {key} took effect on {where}: " and the changes missed, joined with "; "
// (" on {where}" left out when `where` is empty), and that text as the error of the call.
[[nodiscard]] std::string unapplied_changes_text(std::string_view key, std::string_view where,
                                                 const std::vector<std::string>& missed);
[[nodiscard]] CoreError unapplied_changes_error(std::string_view key, std::string_view where,
                                                const std::vector<std::string>& missed);

} // namespace tavrel::core
