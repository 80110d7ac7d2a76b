// Creating and updating Jira issues.
#include "providers/jira/writes.hpp"

#include <utility>
#include <vector>

#include "core/issue.hpp"
#include "core/update_confirmation.hpp"
#include "log/log.hpp"
#include "providers/jira/adf.hpp"
#include "providers/jira/client.hpp"
#include "providers/jira/log_target.hpp"
#include "providers/jira/workflow.hpp"

namespace tavrel::providers::jira {

namespace json = codec::json;

namespace {

constexpr std::string_view k_custom_prefix = "customfield_";

json::Value named(std::string name) {
    return json::Object{{"name", std::move(name)}};
}

json::Value rich_text(const std::string& text, bool self_hosted) {
    return self_hosted ? json::Value(text) : text_to_adf(text);
}

// Cloud names people by account id, a self-hosted server by user name.
json::Value person(std::string_view who, bool self_hosted) {
    return json::Object{{self_hosted ? "name" : "accountId", std::string(who)}};
}

json::Value texts(const codec::TextList& values) {
    return codec::to_json(values);
}

json::Value components_of(const codec::TextList& names) {
    json::Array out;
    for (std::string_view n : names)
        out.push_back(named(std::string(n)));
    return out;
}

bool has_custom_field(const std::optional<json::Value>& custom_fields) {
    if (!custom_fields || !custom_fields->is_object())
        return false;
    for (const auto& member : custom_fields->as_object()) {
        if (member.key.starts_with(k_custom_prefix))
            return true;
    }
    return false;
}

// Removes the member, the last one taking its place (the order Jira's own writer leaves).
void swap_remove(json::Object& object, std::string_view key) {
    std::vector<json::Member> members = object.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].key != key)
            continue;
        if (i + 1 != members.size())
            members[i] = std::move(members.back());
        members.pop_back();
        object = json::Object(std::move(members));
        return;
    }
}

json::Value wrapped(json::Object fields) {
    return json::Object{{"fields", std::move(fields)}};
}

struct CreateIssueResponse {
    std::string id;
    std::string key;
};

constexpr auto record_of(codec::Tag<CreateIssueResponse>) {
    return codec::record<CreateIssueResponse>(
        "CreateIssueResponse", codec::field("id", &CreateIssueResponse::id).id_text(),
        codec::field("key", &CreateIssueResponse::key));
}

// A create screen without the labels field refuses the whole create, naming the field so.
bool labels_refused(const core::CoreError& error) {
    const std::string text = error.to_string();
    return text.find("labels") != std::string::npos &&
           text.find("not on the appropriate screen") != std::string::npos;
}

} // namespace

std::string priority_name(std::string_view word) {
    if (word == "urgent")
        return "Highest";
    if (word == "high")
        return "High";
    if (word == "normal")
        return "Medium";
    if (word == "low")
        return "Low";
    return std::string(word);
}

std::size_t merge_custom_fields(json::Object& fields,
                                const std::optional<json::Value>& custom_fields) {
    if (!custom_fields || !custom_fields->is_object())
        return 0;
    std::size_t added = 0;
    for (const auto& member : custom_fields->as_object()) {
        if (member.key.starts_with(k_custom_prefix)) {
            fields.append(member.key, member.value);
            ++added;
        } else {
            log::warn(k_log_target,
                      "Skipping non-custom field in customFields (expected customfield_* prefix)",
                      {{"field", member.key}});
        }
    }
    return added;
}

json::Object create_fields(const core::CreateIssueInput& input, const std::string& project,
                           const std::string& issue_type, bool self_hosted) {
    json::Object fields;
    fields.append("project", json::Object{{"key", project}});
    fields.append("summary", input.title);
    fields.append("issuetype", named(issue_type));
    if (input.description)
        fields.append("description", rich_text(*input.description, self_hosted));
    if (!input.labels.empty())
        fields.append("labels", texts(input.labels));
    if (input.priority)
        fields.append("priority", named(priority_name(*input.priority)));
    if (!input.assignees.empty())
        fields.append("assignee", person(input.assignees.front(), self_hosted));
    if (!input.components.empty())
        fields.append("components", components_of(input.components));
    merge_custom_fields(fields, input.custom_fields);
    return fields;
}

json::Object update_fields(const core::UpdateIssueInput& input, bool self_hosted) {
    json::Object fields;
    if (input.title)
        fields.append("summary", *input.title);
    if (input.description)
        fields.append("description", rich_text(*input.description, self_hosted));
    if (input.labels)
        fields.append("labels", texts(*input.labels));
    if (input.priority)
        fields.append("priority", named(priority_name(*input.priority)));
    if (input.assignees && !input.assignees->empty())
        fields.append("assignee", person(input.assignees->front(), self_hosted));
    if (input.components)
        fields.append("components", components_of(*input.components));
    // Nothing to change is nothing to say, not even about custom fields that would be skipped.
    if (fields.empty() && !has_custom_field(input.custom_fields))
        return fields;
    merge_custom_fields(fields, input.custom_fields);
    return fields;
}

core::AsyncResult<core::Issue> JiraClient::create_issue(core::CreateIssueInput input) const {
    const std::string project = input.project_id.value_or(m_project_key);
    const std::string issue_type = input.issue_type.value_or("Task");
    json::Object fields = create_fields(input, project, issue_type, m_self_hosted);
    const std::string url = m_api_base + "/issue";
    auto created = co_await post<CreateIssueResponse>(url, wrapped(fields));
    if (!created && fields.contains("labels") && labels_refused(created.error())) {
        log::warn(k_log_target, "Create issue failed with labels, retrying without: " +
                                    created.error().to_string());
        swap_remove(fields, "labels");
        created = co_await post<CreateIssueResponse>(url, wrapped(std::move(fields)));
        if (created) {
            core::UpdateIssueInput later;
            later.labels = input.labels;
            auto updated = co_await update_issue(created->key, std::move(later));
            if (!updated)
                log::warn(k_log_target,
                          "Failed to set labels after create: " + updated.error().to_string());
        }
    }
    if (!created)
        co_return core::fail(std::move(created).error());
    co_return co_await get_issue(created->key);
}

// The issue read back shows the status the transition leads to, or the move did not take: the
// name asked for may be a transition's or a category's word, so only the move knows what to
// look for. The transition is chosen before anything is written, so that a status the issue
// cannot move to fails the call with the issue as it was, not with its other fields changed;
// it is taken after the fields, which a workflow may lock in the status it leads to. The key
// without "jira#" goes into the URLs; the failure names the key as given.
core::AsyncResult<core::Issue> JiraClient::update_issue(std::string key,
                                                        core::UpdateIssueInput input) const {
    const std::string bare = strip_issue_prefix(key);
    std::optional<ChosenTransition> transition;
    if (input.state) {
        auto chosen = co_await choose_transition_of(*this, bare, *input.state);
        if (!chosen)
            co_return core::fail(std::move(chosen).error());
        transition = std::move(*chosen);
    }
    json::Object fields = update_fields(input, m_self_hosted);
    if (!fields.empty()) {
        auto put_done = co_await put(m_api_base + "/issue/" + frame::percent_encode_segment(bare),
                                     wrapped(std::move(fields)));
        if (!put_done)
            co_return core::fail(std::move(put_done).error());
    }
    std::optional<std::string> moved_to;
    if (transition) {
        auto moved = co_await take_transition(*this, bare, std::move(*transition));
        if (!moved)
            co_return core::fail(std::move(moved).error());
        moved_to = std::move(*moved);
    }
    auto issue = co_await get_issue(bare);
    if (!issue || !moved_to)
        co_return std::move(issue);
    if (auto missed = core::unapplied_status_move(key, input, *issue, *moved_to, issue->state))
        co_return core::fail(std::move(*missed));
    co_return std::move(issue);
}

} // namespace tavrel::providers::jira
