// The issue and epic write tools: each reads its arguments straight into the provider's input,
// completes the labels of an epic, writes, then sets the custom fields on the written issue.
#include "executor/issue_writes.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <span>
#include <utility>

#include "codec/ascii.hpp"
#include "codec/record.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/update_confirmation.hpp"
#include "executor/arms.hpp"
#include "executor/decoders.hpp"
#include "executor/format_output.hpp"
#include "executor/params.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/unicode.hpp"

namespace tavrel::executor {

namespace json = codec::json;

namespace {

// The arguments of each tool are the provider's input with what the tool needs besides (the key
// of the issue to update, an epic's goal). The record names are those of the error texts; each
// declaration's order is that of the array form. `customFields` is no part of them: it is taken
// as given, null included, from the object form alone.

struct CreateIssueArgs : core::CreateIssueInput {};

constexpr auto record_of(codec::Tag<CreateIssueArgs>) {
    using P = CreateIssueArgs;
    return codec::record<P>(
        "CreateIssueParams", codec::field("title", &P::title),
        codec::field("description", &P::description),
        codec::field("labels", &P::labels).defaulted(),
        codec::field("assignees", &P::assignees).defaulted(),
        codec::field("priority", &P::priority).with<PriorityCodec>(),
        codec::field("parent", &P::parent_id), codec::field("markdown", &P::markdown).nullable(),
        codec::field("projectId", &P::project_id), codec::field("issueType", &P::issue_type),
        codec::field("components", &P::components).defaulted());
}

constexpr KeyAlias k_create_issue_aliases[] = {{"parentId", "parent"}};

constexpr std::span<const KeyAlias> aliases_of(codec::Tag<CreateIssueArgs>) {
    return k_create_issue_aliases;
}

struct CreateEpicArgs : core::CreateIssueInput {
    std::optional<std::string> goal_id;
};

constexpr auto record_of(codec::Tag<CreateEpicArgs>) {
    using P = CreateEpicArgs;
    return codec::record<P>("CreateEpicParams", codec::field("title", &P::title),
                            codec::field("description", &P::description),
                            codec::field("goalId", &P::goal_id),
                            codec::field("labels", &P::labels).defaulted(),
                            codec::field("assignees", &P::assignees).defaulted(),
                            codec::field("priority", &P::priority).with<PriorityCodec>(),
                            codec::field("markdown", &P::markdown).nullable());
}

// Ten positions; a priority is any JSON value, as text (a number 2 becomes "2").
struct UpdateIssueArgs : core::UpdateIssueInput {
    std::string key;
};

constexpr auto record_of(codec::Tag<UpdateIssueArgs>) {
    using P = UpdateIssueArgs;
    return codec::record<P>(
        "UpdateIssueParams", codec::field("key", &P::key), codec::field("title", &P::title),
        codec::field("description", &P::description), codec::field("state", &P::state),
        codec::field("labels", &P::labels), codec::field("assignees", &P::assignees),
        codec::field("priority", &P::priority).with<PriorityCodec>(),
        codec::field("parentId", &P::parent_id), codec::field("markdown", &P::markdown).nullable(),
        codec::field("components", &P::components));
}

// Nine positions. The key may be given as `key` or `epicKey` (the catalogue advertises the
// latter), not both.
struct UpdateEpicArgs : core::UpdateIssueInput {
    std::string key;
    std::optional<std::string> goal_id;
};

constexpr auto record_of(codec::Tag<UpdateEpicArgs>) {
    using P = UpdateEpicArgs;
    return codec::record<P>(
        "UpdateEpicParams", codec::field("key", &P::key), codec::field("title", &P::title),
        codec::field("description", &P::description), codec::field("state", &P::state),
        codec::field("goalId", &P::goal_id), codec::field("labels", &P::labels),
        codec::field("assignees", &P::assignees),
        codec::field("priority", &P::priority).with<PriorityCodec>(),
        codec::field("markdown", &P::markdown).nullable());
}

constexpr KeyAlias k_update_epic_aliases[] = {{"epicKey", "key"}};

constexpr std::span<const KeyAlias> aliases_of(codec::Tag<UpdateEpicArgs>) {
    return k_update_epic_aliases;
}

// Lower-cased for the goal rules, with full Unicode case mapping.
std::string lower(std::string_view s) {
    return platform::to_lower(s);
}

bool is_goal_label(std::string_view label) {
    return label.size() == 2 && codec::ascii::to_lower(label[0]) == 'g' && label[1] >= '0' &&
           label[1] <= '9';
}

template <class Labels> bool has_label(const Labels& labels, const std::string& lowered) {
    for (std::string_view label : labels) {
        if (lower(label) == lowered)
            return true;
    }
    return false;
}

// A new epic's labels: the given ones, "epic" unless one is already it ignoring ASCII case, then
// the goal lower-cased unless a label already is it.
codec::TextList epic_labels(codec::TextList labels, const std::optional<std::string>& goal_id) {
    bool has_epic = false;
    for (std::string_view label : labels)
        has_epic = has_epic || codec::ascii::iequals(label, "epic");
    if (!has_epic)
        labels.emplace_back("epic");
    if (goal_id) {
        std::string goal = lower(*goal_id);
        if (!has_label(labels, goal))
            labels.push_back(goal);
    }
    return labels;
}

// The `customFields` member as given, whatever its kind (null included), or nothing.
std::optional<json::Value> custom_fields_of(JsonArguments args) {
    if (!args.is_object())
        return std::nullopt;
    if (const json::Value* v = args.as_object().find("customFields"))
        return *v;
    return std::nullopt;
}

// After a write: custom fields go to the provider only as a non-empty array. When that fails the
// write stands, so the answer is no failure for it; the reason is given ("{warning}: {error}") so
// that the agent does not take the custom fields for set.
boost::asio::awaitable<std::optional<std::string>>
custom_fields_failure(const core::Provider& provider, std::string key, JsonArguments args,
                      std::string_view warning) {
    const auto fields = custom_fields_of(args);
    if (!fields || !fields->is_array() || fields->as_array().empty())
        co_return std::nullopt;
    auto set = co_await provider.set_custom_fields(std::move(key), fields->as_array());
    if (set)
        co_return std::nullopt;
    const std::string reason = set.error().to_string();
    log::warn(log::targets::executor, warning, {{"error", reason}});
    co_return std::string(warning) + ": " + reason;
}

// The written issue, with the custom fields' failure after its usual text when they failed.
ToolOutput written_answer(core::Issue written, const std::optional<std::string>& failure) {
    if (!failure)
        return ToolOutput::IssueDocument{std::move(written)};
    auto text = format_tool_output(ToolOutput::IssueDocument{written});
    std::string answer = text ? std::move(*text) : core::write_issues_json({written});
    answer += "\n\n";
    answer += *failure;
    return ToolOutput::Text{std::move(answer)};
}

// What tells the two create tools apart: how their arguments become the input, and the warning
// of a failed custom-fields step.
struct CreateTool {
    core::Result<core::CreateIssueInput> (*read)(JsonArguments args);
    std::string_view warning;
};

core::Result<core::CreateIssueInput> issue_to_create(JsonArguments args) {
    auto params = read_prefixed<CreateIssueArgs>("create_issue", args);
    if (!params)
        return core::fail(std::move(params).error());
    return core::CreateIssueInput(std::move(*params));
}

core::Result<core::CreateIssueInput> epic_to_create(JsonArguments args) {
    auto params = read_prefixed<CreateEpicArgs>("create_epic", args);
    if (!params)
        return core::fail(std::move(params).error());
    params->labels = epic_labels(std::move(params->labels), params->goal_id);
    return core::CreateIssueInput(std::move(*params));
}

constexpr CreateTool k_create_issue{issue_to_create,
                                    "Failed to set custom fields on created issue"};
constexpr CreateTool k_create_epic{epic_to_create, "Failed to set custom fields on created epic"};

core::AsyncResult<ToolOutput> create(const CreateTool& tool, JsonArguments args,
                                     const core::Provider& provider) {
    auto input = tool.read(args);
    if (!input)
        co_return core::fail(std::move(input).error());
    input->custom_fields = custom_fields_of(args);
    auto created = co_await provider.create_issue(std::move(*input));
    if (!created)
        co_return core::fail(std::move(created).error());
    const auto failure = co_await custom_fields_failure(provider, created->key, args, tool.warning);
    co_return written_answer(std::move(*created), failure);
}

// What tells the two update tools apart besides their arguments: the name their refusals carry
// and the warning of a failed custom-fields step.
struct UpdateTool {
    std::string_view name;
    std::string_view warning;
};

constexpr UpdateTool k_update_issue{"update_issue", "Failed to set custom fields on updated issue"};
constexpr UpdateTool k_update_epic{"update_epic", "Failed to set custom fields on updated epic"};

// The custom fields go to the issue named by the arguments, whatever key the answer carries. A
// change the issue given back does not show makes the call a failure that names it, as an
// update the service did not make is none; the custom fields are set all the same.
core::AsyncResult<ToolOutput> update(const UpdateTool& tool, const core::Provider& provider,
                                     JsonArguments args, std::string key,
                                     core::UpdateIssueInput input) {
    // Agents write an empty state for "leave it": it was always taken so, and no tracker has a
    // state without a name.
    if (input.state && input.state->empty())
        input.state.reset();
    input.custom_fields = custom_fields_of(args);
    core::UpdateIssueInput asked = input;
    asked.custom_fields.reset();
    auto updated = co_await provider.update_issue(key, std::move(input));
    if (!updated)
        co_return core::fail(tool_refusal(tool.name, std::move(updated).error()));
    const auto missed = core::unapplied_issue_changes(asked, *updated);
    const auto failure = co_await custom_fields_failure(provider, key, args, tool.warning);
    if (missed.empty())
        co_return written_answer(std::move(*updated), failure);
    std::string text = core::unapplied_changes_text(key, "", missed);
    if (failure)
        text += ". " + *failure;
    co_return core::fail(core::CoreError::other(std::move(text)));
}

} // namespace

codec::TextList goal_adjusted_labels(const std::vector<std::string>& current,
                                     std::string_view goal_id,
                                     const std::optional<codec::TextList>& given) {
    codec::TextList out;
    for (const auto& label : current) {
        if (!is_goal_label(label))
            out.push_back(label);
    }
    const std::string goal = lower(goal_id);
    if (!has_label(out, goal))
        out.push_back(goal);
    if (!given || given->empty())
        return out;
    // Which given labels are new, found by sorting rather than by a look at every label for
    // each: a list of a million labels within the call's bytes costs a sort, not a million
    // passes. Texts equal ignoring ASCII case sort together, the first given of them first.
    const auto folded_less = [](std::string_view a, std::string_view b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](char x, char y) { return codec::ascii::to_lower(x) < codec::ascii::to_lower(y); });
    };
    std::vector<std::string_view> had(out.begin(), out.end());
    std::sort(had.begin(), had.end(), folded_less);
    std::vector<std::uint32_t> order(given->size());
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return folded_less((*given)[a], (*given)[b]);
    });
    std::vector<bool> added(given->size(), false);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string_view label = (*given)[order[i]];
        const bool repeated = i > 0 && !folded_less((*given)[order[i - 1]], label);
        if (!repeated && !std::binary_search(had.begin(), had.end(), label, folded_less))
            added[order[i]] = true;
    }
    // The views of `had` end here: the list grows.
    had.clear();
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (added[i])
            out.push_back((*given)[i]);
    }
    return out;
}

core::AsyncResult<ToolOutput> handle_create_issue(const core::Provider& provider,
                                                  JsonArguments args) {
    co_return co_await create(k_create_issue, args, provider);
}

core::AsyncResult<ToolOutput> handle_create_epic(const core::Provider& provider,
                                                 JsonArguments args) {
    co_return co_await create(k_create_epic, args, provider);
}

core::AsyncResult<ToolOutput> handle_update_issue(const core::Provider& provider,
                                                  JsonArguments args) {
    auto params = read_prefixed<UpdateIssueArgs>("update_issue", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // The key and the input are separate parts of the record, so both may be moved out.
    co_return co_await update(k_update_issue, provider, args, std::move(params->key),
                              core::UpdateIssueInput(std::move(*params)));
}

core::AsyncResult<ToolOutput> handle_update_epic(const core::Provider& provider,
                                                 JsonArguments args) {
    auto params = read_prefixed<UpdateEpicArgs>("update_epic", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    if (params->goal_id) {
        auto epic = co_await provider.get_issue(params->key);
        if (!epic)
            co_return core::fail(std::move(epic).error());
        params->labels = goal_adjusted_labels(epic->labels, *params->goal_id, params->labels);
    }
    co_return co_await update(k_update_epic, provider, args, std::move(params->key),
                              core::UpdateIssueInput(std::move(*params)));
}

} // namespace tavrel::executor
