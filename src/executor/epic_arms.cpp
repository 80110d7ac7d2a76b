// The epic tools, in table order: get_epics, create_epic, update_epic. An epic is an issue
// labelled "epic", its goal a label g1 to g9; the list reads them with their goal and progress,
// and the writes hand over to their handlers (issue_writes.hpp), which keep those labels.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "executor/arms.hpp"
#include "executor/issue_writes.hpp"
#include "executor/params.hpp"
#include "platform/unicode.hpp"

namespace tavrel::executor {

namespace json = codec::json;

namespace {

// The provider's filter, of which the tool offers some members, and the goal the epics are kept by.
struct GetEpicsParams : core::IssueFilter {
    std::optional<std::string> goal_id;
};

constexpr auto record_of(codec::Tag<GetEpicsParams>) {
    using P = GetEpicsParams;
    return codec::record<P>(
        "GetEpicsParams", codec::field("state", &P::state), codec::field("search", &P::search),
        codec::field("assignee", &P::assignee), codec::field("goalId", &P::goal_id),
        codec::field("limit", &P::limit), codec::field("offset", &P::offset));
}

constexpr std::uint32_t k_default_epic_limit = 50;

// Unicode lower case without language rules; ill-formed bytes stay as they are.
std::string to_lower(std::string_view text) {
    return platform::to_lower(text);
}

bool is_goal_label(std::string_view lowered) {
    return lowered.size() == 2 && lowered[0] == 'g' && lowered[1] >= '0' && lowered[1] <= '9';
}

json::Value goal_of(const core::Issue& issue) {
    for (const auto& label : issue.labels) {
        const std::string lowered = to_lower(label);
        if (is_goal_label(lowered))
            return json::Value(std::string{'G', lowered[1]});
    }
    return json::Value(nullptr);
}

json::Value progress_of(const core::Issue& issue) {
    const std::size_t total = issue.subtasks.size();
    std::size_t completed = 0;
    for (const auto& subtask : issue.subtasks)
        completed += subtask.state == "closed" ? 1 : 0;
    // In this order of operations: 1 of 8 is 12.5 and gives 13, 2 of 3 gives 67.
    const double percentage =
        total == 0
            ? 0.0
            : std::round(static_cast<double>(completed) / static_cast<double>(total) * 100.0);
    json::Object out;
    out.append("total_subtasks", json::Value(static_cast<std::uint64_t>(total)));
    out.append("completed_subtasks", json::Value(static_cast<std::uint64_t>(completed)));
    out.append("percentage", json::Value(static_cast<std::uint64_t>(percentage)));
    return json::Value(std::move(out));
}

} // namespace

ArmResult arm_get_epics(JsonArguments args, const core::Provider& provider) {
    auto params = read_defaulting<GetEpicsParams>("get_epics", args);
    if (!params)
        co_return core::fail(std::move(params).error());

    std::optional<std::string> goal;
    if (params->goal_id)
        goal = to_lower(*params->goal_id);
    core::IssueFilter filter(std::move(*params));
    filter.labels = std::vector<std::string>{"epic"};
    filter.limit = filter.limit.value_or(k_default_epic_limit);
    auto issues = co_await provider.get_issues(std::move(filter));
    if (!issues)
        co_return core::fail(tool_refusal("get_epics", std::move(issues).error()));

    std::vector<json::Value> epics;
    for (const auto& issue : issues->items) {
        if (goal) {
            bool carries = false;
            for (const auto& label : issue.labels)
                carries = carries || to_lower(label) == *goal;
            if (!carries)
                continue;
        }
        json::Value epic = core::issue_to_value(issue);
        if (!epic.is_object())
            epic = json::Value(json::Object{});
        epic.as_object().append("goal_id", goal_of(issue));
        epic.as_object().append("progress", progress_of(issue));
        epics.push_back(std::move(epic));
    }
    // The provider's paging goes with the epics, so that an answer says when more exist and the
    // offset that reads on; a count of the tracker's epics is none of those of one goal.
    std::optional<core::Pagination> pagination = std::move(issues->pagination);
    if (goal && pagination)
        pagination->total.reset();
    co_return ToolOutput::Epics(std::move(epics), ListMeta{std::nullopt, std::move(pagination)});
}

ArmResult arm_create_epic(JsonArguments args, const core::Provider& provider) {
    co_return co_await handle_create_epic(provider, args);
}

ArmResult arm_update_epic(JsonArguments args, const core::Provider& provider) {
    co_return co_await handle_update_epic(provider, args);
}

} // namespace tavrel::executor
