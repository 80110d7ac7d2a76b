// The issue and epic writes (create_issue, create_epic, update_issue, update_epic): the goal
// labels of an epic update and the write handlers the arms hand over to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "codec/text_list.hpp"
#include "core/provider.hpp"
#include "executor/json_arguments.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::executor {

// The epic's labels once `goal_id` replaces its goal label: the current labels without goal
// labels (g0 to g9 in any case), the goal lower-cased unless a remaining label already is it,
// then each given label not yet there ignoring ASCII case, in their own spelling.
[[nodiscard]] codec::TextList goal_adjusted_labels(const std::vector<std::string>& current,
                                                   std::string_view goal_id,
                                                   const std::optional<codec::TextList>& given);

// Read the arguments (failures InvalidData "invalid create_issue params: {}" / "invalid
// create_epic params: {}"; an epic gains the "epic" label and its goal's), create the issue, then
// hand a non-empty `customFields` array to set_custom_fields. A failure of that last step is
// logged and stated in the answer as for an update ("Failed to set custom fields on created
// issue: {error}", "... created epic"); otherwise the answer is ToolOutput::IssueDocument with the
// created issue. The provider and the arguments are lent and must outlive the awaited call.
[[nodiscard]] core::AsyncResult<ToolOutput> handle_create_issue(const core::Provider& provider,
                                                                JsonArguments args);
[[nodiscard]] core::AsyncResult<ToolOutput> handle_create_epic(const core::Provider& provider,
                                                               JsonArguments args);

// Read the arguments (failures InvalidData "invalid update_issue params: {}" / "invalid
// update_epic params: {}", null refused; epics with a goal: read the epic's labels first), update
// the issue, then hand a non-empty `customFields` array to set_custom_fields. A failure of that
// last step is logged and stated in the answer: ToolOutput::Text with the issue's usual text, a
// blank line and "Failed to set custom fields on updated issue: {error}" ("... updated epic"); the
// update itself stands. Otherwise the answer is ToolOutput::IssueDocument with the provider's
// updated issue. An updated issue that does not show a change asked for
// (core::unapplied_issue_changes) makes the call fail with "Not every change to {key} took effect:
// ..." (the custom fields' failure after it). The provider and the arguments are lent and must
// outlive the awaited call; the arguments are not changed.
[[nodiscard]] core::AsyncResult<ToolOutput> handle_update_issue(const core::Provider& provider,
                                                                JsonArguments args);
[[nodiscard]] core::AsyncResult<ToolOutput> handle_update_epic(const core::Provider& provider,
                                                               JsonArguments args);

} // namespace tavrel::executor
