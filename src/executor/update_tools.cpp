// The issue and epic update tools: reading, goal labels, the update and the custom fields after it.
#include "executor/update_tools.hpp"

#include <array>
#include <span>
#include <utility>

#include "codec/ascii.hpp"
#include "codec/record.hpp"
#include "core/issue_inputs.hpp"
#include "executor/decoders.hpp"
#include "executor/format_output.hpp"
#include "executor/params.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/unicode.hpp"

namespace tavrel::executor {

namespace json = codec::json;

// Turns the JSON arguments of the two update tools into one provider update, then sends the custom
// fields in a call of their own. Each handler reads its params through the records below, calls
// update_issue, and passes the updated issue to finish_with_custom_fields. The epic handler
// fetches the epic first when a goal is given, because goal_adjusted_labels starts from its
// current labels. An error up to and including the update fails the tool; a later custom-field
// error only adds a warning to a successful answer.
constexpr auto record_of(codec::Tag<UpdateIssueParams>) {
    using P = UpdateIssueParams;
    return codec::record<P>(
        "UpdateIssueParams", codec::field("key", &P::key), codec::field("title", &P::title),
        codec::field("description", &P::description), codec::field("state", &P::state),
        codec::field("labels", &P::labels), codec::field("assignees", &P::assignees),
        codec::field("priority", &P::priority).with<PriorityCodec>(),
        codec::field("parentId", &P::parent_id), codec::field("markdown", &P::markdown),
        codec::field("components", &P::components));
}

// Unlike the issue record, this one takes `goalId` and has no `parentId` or `components`, so
// handle_update_epic leaves those two input members unset.
constexpr auto record_of(codec::Tag<UpdateEpicParams>) {
    using P = UpdateEpicParams;
    return codec::record<P>(
        "UpdateEpicParams", codec::field("key", &P::key), codec::field("title", &P::title),
        codec::field("description", &P::description), codec::field("state", &P::state),
        codec::field("goalId", &P::goal_id), codec::field("labels", &P::labels),
        codec::field("assignees", &P::assignees),
        codec::field("priority", &P::priority).with<PriorityCodec>(),
        codec::field("markdown", &P::markdown));
}

// The record reads only `key`; this pair lets a call name the epic by `epicKey` as well.
inline constexpr std::array<KeyAlias, 1> k_update_epic_aliases{{{"epicKey", "key"}}};

// The span views a namespace-scope constant, so it stays valid after the return.
constexpr std::span<const KeyAlias> aliases_of(codec::Tag<UpdateEpicParams>) {
    return k_update_epic_aliases;
}

namespace {

// Lower-cased for the goal rules, with full Unicode case mapping.
std::string lower(std::string_view s) {
    return platform::to_lower(s);
}

// Matches exactly two characters, a g in either case and one ASCII digit: "G3" and "g0" match,
// "g10" and "goal" do not. The size is tested first, so the indexing stays in range for an empty
// label.
bool is_goal_label(std::string_view label) {
    return label.size() == 2 && codec::ascii::to_lower(label[0]) == 'g' && label[1] >= '0' &&
           label[1] <= '9';
}

// The `customFields` member as given, whatever its kind (null included), or nothing.
std::optional<json::Value> custom_fields_of(const json::Value& args) {
    // The params records have no `customFields` member, so it is taken from the raw arguments; the
    // kind is checked before as_object is used.
    if (!args.is_object())
        return std::nullopt;
    if (const json::Value* v = args.as_object().find("customFields"))
        return *v;
    return std::nullopt;
}

// Custom fields go to the provider only as a non-empty array, after the update succeeded.
core::AsyncResult<ToolOutput> finish_with_custom_fields(const core::Provider& provider,
                                                        const std::string& key,
                                                        const std::optional<json::Value>& fields,
                                                        core::Issue updated,
                                                        std::string_view warning) {
    // An absent member, null, any other non-array and an empty array all end here: the plain issue
    // is the answer, with no error and no second provider call.
    if (!fields || !fields->is_array() || fields->as_array().empty())
        co_return ToolOutput::Issue{std::move(updated)};
    auto set = co_await provider.set_custom_fields(key, fields->as_array());
    if (set)
        co_return ToolOutput::Issue{std::move(updated)};
    const std::string reason = set.error().to_string();
    log::warn(log::targets::executor, warning, {{"error", reason}});
    // The update stands, so the answer is a success; it says what is missing so that the agent
    // does not take the custom fields for set. (The same wording as after a creation.)
    auto text = format_tool_output(ToolOutput::Issue{updated});
    // If formatting fails, the issue is written as JSON instead, so the answer still shows it. For
    // this fallback `updated` is copied, not moved, into the formatter above.
    std::string answer = text ? std::move(*text) : core::write_issues_json({updated});
    // The answer becomes the issue, a blank line, then the warning and reason joined by a colon.
    answer += "\n\n";
    answer += warning;
    answer += ": ";
    answer += reason;
    co_return ToolOutput::Text{std::move(answer)};
}

} // namespace

core::Result<UpdateIssueParams> read_update_issue_params(const json::Value& args) {
    return read_prefixed<UpdateIssueParams>("update_issue", args);
}

core::Result<UpdateEpicParams> read_update_epic_params(const json::Value& args) {
    return read_prefixed<UpdateEpicParams>("update_epic", args);
}

// Swaps the goal label and adds the given labels to the current ones instead of replacing them.
// Current {"G1", "bug"} with goal "G2" and given {"BUG", "ui"} gives {"bug", "g2", "ui"}: "G1" is
// dropped, the goal is added in lower case, "BUG" is already there as "bug".
std::vector<std::string>
goal_adjusted_labels(const std::vector<std::string>& current, std::string_view goal_id,
                     const std::optional<std::vector<std::string>>& given) {
    std::vector<std::string> out;
    // The upper bound: every current label kept, the goal, and every given label added.
    out.reserve(current.size() + 1 + (given ? given->size() : 0));
    for (const auto& label : current) {
        if (!is_goal_label(label))
            out.push_back(label);
    }
    // A current label equal to the new goal was dropped above too, so "G2" with goal "g2" comes
    // back in lower case, after the kept labels.
    std::string goal = lower(goal_id);
    bool present = false;
    // Can match only for a goal of another form than g and a digit, since the loop above removed
    // those labels.
    for (const auto& label : out)
        present = present || lower(label) == goal;
    if (!present)
        out.push_back(std::move(goal));
    if (given) {
        for (const auto& label : *given) {
            bool known = false;
            // `out` grows as labels are added, so repeats within `given` are dropped too: {"ui",
            // "UI"} adds only "ui". Only ASCII case is ignored here, unlike in the goal
            // comparison.
            for (const auto& have : out)
                known = known || codec::ascii::iequals(have, label);
            if (!known)
                out.push_back(label);
        }
    }
    return out;
}

core::AsyncResult<ToolOutput> handle_update_issue(const core::Provider& provider,
                                                  const json::Value& args) {
    auto params = read_update_issue_params(args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // Kept in a local because it is used twice: in the update input and again after the update.
    auto custom_fields = custom_fields_of(args);

    core::UpdateIssueInput input;
    input.title = std::move(params->title);
    input.description = std::move(params->description);
    input.state = std::move(params->state);
    input.labels = std::move(params->labels);
    input.assignees = std::move(params->assignees);
    input.priority = std::move(params->priority);
    input.parent_id = std::move(params->parent_id);
    input.components = std::move(params->components);
    input.custom_fields = custom_fields;
    input.markdown = params->markdown.value_or(true);

    // `params->key` is not moved, since the custom-field call below needs it after the update.
    auto updated = co_await provider.update_issue(params->key, std::move(input));
    if (!updated)
        co_return core::fail(std::move(updated).error());
    co_return co_await finish_with_custom_fields(provider, params->key, custom_fields,
                                                 std::move(*updated),
                                                 "Failed to set custom fields on updated issue");
}

core::AsyncResult<ToolOutput> handle_update_epic(const core::Provider& provider,
                                                 const json::Value& args) {
    auto params = read_update_epic_params(args);
    if (!params)
        co_return core::fail(std::move(params).error());

    std::optional<std::vector<std::string>> labels;
    // Without a goal the epic is not fetched and the labels pass on as given, absent ones staying
    // absent.
    if (params->goal_id) {
        auto epic = co_await provider.get_issue(params->key);
        // A failed fetch ends the call before any update is sent.
        if (!epic)
            co_return core::fail(std::move(epic).error());
        // The input carries the whole merged list, so the epic's labels other than its old goal
        // are still in it.
        labels = goal_adjusted_labels(epic->labels, *params->goal_id, params->labels);
    } else {
        labels = std::move(params->labels);
    }
    auto custom_fields = custom_fields_of(args);

    core::UpdateIssueInput input;
    input.title = std::move(params->title);
    input.description = std::move(params->description);
    input.state = std::move(params->state);
    input.labels = std::move(labels);
    input.assignees = std::move(params->assignees);
    input.priority = std::move(params->priority);
    input.custom_fields = custom_fields;
    // Markdown is on unless the call turns it off, as for issues.
    input.markdown = params->markdown.value_or(true);

    auto updated = co_await provider.update_issue(params->key, std::move(input));
    if (!updated)
        co_return core::fail(std::move(updated).error());
    co_return co_await finish_with_custom_fields(provider, params->key, custom_fields,
                                                 std::move(*updated),
                                                 "Failed to set custom fields on updated epic");
}

} // namespace tavrel::executor
