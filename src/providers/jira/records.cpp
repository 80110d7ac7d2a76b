// Jira's people and issues mapped onto the shared records.
#include "providers/jira/records.hpp"

#include "platform/unicode.hpp"
#include "providers/jira/adf.hpp"

namespace tavrel::providers::jira {

core::User map_jira_user(const JiraUser& user) {
    core::User out;
    // The two fallbacks run in opposite order: a person with both an account id and a name keeps
    // them apart, while one with a single value gets it in both fields.
    out.id = user.account_id.value_or(user.name.value_or(std::string()));
    out.username = user.name.value_or(user.account_id.value_or(std::string()));
    out.name = user.display_name;
    out.email = user.email_address;
    return out;
}

// A missing person stays missing instead of becoming a user with empty fields. The dereferenced
// value selects the overload above, so this does not call itself.
std::optional<core::User> map_jira_user(const std::optional<JiraUser>& user) {
    if (!user)
        return std::nullopt;
    return map_jira_user(*user);
}

std::string shared_priority_of(std::string_view jira_name) {
    std::string name = platform::to_lower(jira_name);
    if (name == "highest" || name == "blocker" || name == "critical")
        return "urgent";
    if (name == "high")
        return "high";
    if (name == "medium")
        return "normal";
    if (name == "low" || name == "lowest" || name == "trivial")
        return "low";
    // Names are compared whole, so others pass through in lower case: "Major" becomes "major".
    return name;
}

namespace {

// Null, an empty string and a document that flattens to no text all count as no description, so
// the caller need not tell empty from absent.
std::optional<std::string> description_of(const std::optional<codec::json::Value>& description,
                                          bool self_hosted) {
    if (!description || description->is_null())
        return std::nullopt;
    if (description->is_string()) {
        if (description->as_string().empty())
            return std::nullopt;
        return description->as_string();
    }
    // A self-hosted server sends text; anything else it sent is shown as the JSON it was.
    if (self_hosted)
        return codec::json::write(*description);
    std::string text = adf_to_text(*description);
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace

// Fields the request did not ask for arrive unset, so each one needs its fallback or is left out.
core::Issue map_jira_issue(const JiraIssue& issue, bool self_hosted, const std::string& base_url) {
    const JiraIssueFields& fields = issue.fields;
    core::Issue out;
    out.key = "jira#" + issue.key;
    out.title = fields.summary.value_or(std::string());
    out.description = description_of(fields.description, self_hosted);
    out.state = fields.status ? fields.status->name : std::string("unknown");
    out.source = "jira";
    if (fields.priority)
        out.priority = shared_priority_of(fields.priority->name);
    out.labels = fields.labels;
    out.author = map_jira_user(fields.reporter);
    if (fields.assignee)
        out.assignees.push_back(map_jira_user(*fields.assignee));
    // Joined as it stands: a `base_url` ending in a slash would give two.
    out.url = base_url + "/browse/" + issue.key;
    out.created_at = fields.created;
    out.updated_at = fields.updated;
    // The count is left unset rather than 0, because an empty list may also mean that attachments
    // were not in the answer.
    if (!fields.attachment.empty())
        out.attachments_count = static_cast<std::uint32_t>(fields.attachment.size());
    return out;
}

} // namespace tavrel::providers::jira
