// The update_issue and update_epic tools: their arguments, goal labels, and custom fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "core/issue.hpp"
#include "core/provider.hpp"
#include "core/result.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::executor {

// The arguments of update_issue, in the order of the array form (ten positions).
struct UpdateIssueParams {
    std::string key;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> state;
    std::optional<std::vector<std::string>> labels;
    std::optional<std::vector<std::string>> assignees;
    // Any JSON value, as text (a number 2 becomes "2").
    std::optional<std::string> priority;
    std::optional<std::string> parent_id;
    std::optional<bool> markdown;
    std::optional<std::vector<std::string>> components;

    friend bool operator==(const UpdateIssueParams&, const UpdateIssueParams&) = default;
};

// The arguments of update_epic, in the order of the array form (nine positions). The key may be
// given as `key` or `epicKey` (the catalogue advertises the latter), not both.
struct UpdateEpicParams {
    std::string key;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> state;
    std::optional<std::string> goal_id;
    std::optional<std::vector<std::string>> labels;
    std::optional<std::vector<std::string>> assignees;
    std::optional<std::string> priority;
    std::optional<bool> markdown;

    friend bool operator==(const UpdateEpicParams&, const UpdateEpicParams&) = default;
};

// Failures: InvalidData "invalid update_issue params: {}" / "invalid update_epic params: {}";
// null arguments are refused.
[[nodiscard]] core::Result<UpdateIssueParams>
read_update_issue_params(const codec::json::Value& args);
[[nodiscard]] core::Result<UpdateEpicParams>
read_update_epic_params(const codec::json::Value& args);

// The epic's labels once `goal_id` replaces its goal label: the current labels without goal
// labels (g0 to g9 in any case), the goal lower-cased unless a remaining label already is it,
// then each given label not yet there ignoring ASCII case, in their own spelling.
[[nodiscard]] std::vector<std::string>
goal_adjusted_labels(const std::vector<std::string>& current, std::string_view goal_id,
                     const std::optional<std::vector<std::string>>& given);

// Read the arguments, (epics with a goal: read the epic's labels first), update the issue, then
// hand a non-empty `customFields` array to set_custom_fields. A failure of that last step is
// logged and stated in the answer: ToolOutput::Text with the issue's usual text, a blank line and
// "Failed to set custom fields on updated issue: {error}" ("... updated epic"); the update itself
// stands. Otherwise the answer is ToolOutput::Issue with the provider's updated issue. The provider
// and the arguments are lent and must outlive the awaited call; the arguments are not changed.
[[nodiscard]] core::AsyncResult<ToolOutput> handle_update_issue(const core::Provider& provider,
                                                                const codec::json::Value& args);
[[nodiscard]] core::AsyncResult<ToolOutput> handle_update_epic(const core::Provider& provider,
                                                               const codec::json::Value& args);

} // namespace tavrel::executor
