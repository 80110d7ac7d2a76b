// Jira's wire records (people, issues with their fields, statuses, priorities, links,
// attachments) and their mapping onto the shared user and issue records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"

// Every record here is read by name: unknown members are skipped, a repeated member fails the
// read, and the array form (members in declaration order) is accepted too. Optional members may
// be missing or null in both forms; lists may be missing (empty) but not null.
namespace tavrel::providers::jira {

// A person, in every answer that names one: the current user, reporters and assignees, comment
// and attachment authors, user searches. Cloud names people by account id, a self-hosted server
// by user name.
struct JiraUser {
    std::optional<std::string> account_id;
    std::optional<std::string> name;
    std::optional<std::string> display_name;
    std::optional<std::string> email_address;
};

constexpr auto record_of(codec::Tag<JiraUser>) {
    using U = JiraUser;
    return codec::record<U>("JiraUser",
                            codec::field("accountId", &U::account_id).defaulted().id_text(),
                            codec::field("name", &U::name).defaulted(),
                            codec::field("displayName", &U::display_name).defaulted(),
                            codec::field("emailAddress", &U::email_address).defaulted());
}

// `id` and `username` are the account id (Cloud) or the user name (self-hosted), whichever the
// person has, else empty; the avatar is never filled.
[[nodiscard]] core::User map_jira_user(const JiraUser& user);
[[nodiscard]] std::optional<core::User> map_jira_user(const std::optional<JiraUser>& user);

struct JiraStatusCategory {
    // "new", "indeterminate", "done" on every site; others are kept as sent.
    std::string key;
};

constexpr auto record_of(codec::Tag<JiraStatusCategory>) {
    return codec::record<JiraStatusCategory>("JiraStatusCategory",
                                             codec::field("key", &JiraStatusCategory::key));
}

struct JiraStatus {
    std::string name;
    std::optional<JiraStatusCategory> status_category;
};

constexpr auto record_of(codec::Tag<JiraStatus>) {
    return codec::record<JiraStatus>(
        "JiraStatus", codec::field("name", &JiraStatus::name),
        codec::field("statusCategory", &JiraStatus::status_category).defaulted());
}

struct JiraPriority {
    std::string name;
};

constexpr auto record_of(codec::Tag<JiraPriority>) {
    return codec::record<JiraPriority>("JiraPriority", codec::field("name", &JiraPriority::name));
}

struct JiraIssueLinkType {
    std::string name;
    // How the link reads from the inward and from the outward issue ("is blocked by", "blocks").
    std::optional<std::string> inward;
    std::optional<std::string> outward;
};

constexpr auto record_of(codec::Tag<JiraIssueLinkType>) {
    using T = JiraIssueLinkType;
    return codec::record<T>("JiraIssueLinkType", codec::field("name", &T::name),
                            codec::field("inward", &T::inward).defaulted(),
                            codec::field("outward", &T::outward).defaulted());
}

struct JiraAttachment {
    // A text in Jira's answers, a number in some of its own examples: read as text either way.
    std::string id;
    std::optional<std::string> filename;
    // The URL that serves the file's bytes.
    std::optional<std::string> content;
    std::optional<std::uint64_t> size;
    std::optional<std::string> mime_type;
    // As the server wrote it.
    std::optional<std::string> created;
    std::optional<JiraUser> author;
};

constexpr auto record_of(codec::Tag<JiraAttachment>) {
    using A = JiraAttachment;
    return codec::record<A>("JiraAttachment", codec::field("id", &A::id).id_text(),
                            codec::field("filename", &A::filename).defaulted(),
                            codec::field("content", &A::content).defaulted(),
                            codec::field("size", &A::size).defaulted(),
                            codec::field("mimeType", &A::mime_type).defaulted(),
                            codec::field("created", &A::created).defaulted(),
                            codec::field("author", &A::author).defaulted());
}

struct JiraIssue;

struct JiraIssueLink {
    std::optional<std::string> id;
    JiraIssueLinkType type;
    // A link carries the issue at its other end on one side (or on both, or on none).
    std::shared_ptr<const JiraIssue> inward_issue;
    std::shared_ptr<const JiraIssue> outward_issue;
};

constexpr auto record_of(codec::Tag<JiraIssueLink>) {
    using L = JiraIssueLink;
    return codec::record<L>("JiraIssueLink", codec::field("id", &L::id).defaulted().id_text(),
                            codec::field("type", &L::type),
                            codec::field("inwardIssue", &L::inward_issue).defaulted(),
                            codec::field("outwardIssue", &L::outward_issue).defaulted());
}

// Which members an answer holds depends on the request's `fields` parameter; every one may be
// missing.
struct JiraIssueFields {
    std::optional<std::string> summary;
    // An Atlassian document (object) from Cloud, a string from a self-hosted server.
    std::optional<codec::json::Value> description;
    std::optional<JiraStatus> status;
    std::optional<JiraPriority> priority;
    std::optional<JiraUser> assignee;
    std::optional<JiraUser> reporter;
    std::vector<std::string> labels;
    std::optional<std::string> created;
    std::optional<std::string> updated;
    std::shared_ptr<const JiraIssue> parent;
    std::vector<JiraIssue> subtasks;
    std::vector<JiraIssueLink> issuelinks;
    std::vector<JiraAttachment> attachment;
};

constexpr auto record_of(codec::Tag<JiraIssueFields>) {
    using F = JiraIssueFields;
    return codec::record<F>("JiraIssueFields", codec::field("summary", &F::summary).defaulted(),
                            codec::field("description", &F::description).defaulted(),
                            codec::field("status", &F::status).defaulted(),
                            codec::field("priority", &F::priority).defaulted(),
                            codec::field("assignee", &F::assignee).defaulted(),
                            codec::field("reporter", &F::reporter).defaulted(),
                            codec::field("labels", &F::labels).defaulted(),
                            codec::field("created", &F::created).defaulted(),
                            codec::field("updated", &F::updated).defaulted(),
                            codec::field("parent", &F::parent).defaulted(),
                            codec::field("subtasks", &F::subtasks).defaulted(),
                            codec::field("issuelinks", &F::issuelinks).defaulted(),
                            codec::field("attachment", &F::attachment).defaulted());
}

// One issue; also the parent, the subtasks and the linked issues inside another one.
struct JiraIssue {
    std::string id;
    // "PROJ-7".
    std::string key;
    JiraIssueFields fields;
};

constexpr auto record_of(codec::Tag<JiraIssue>) {
    return codec::record<JiraIssue>("JiraIssue", codec::field("id", &JiraIssue::id).id_text(),
                                    codec::field("key", &JiraIssue::key),
                                    codec::field("fields", &JiraIssue::fields));
}

// The shared priority word of a Jira priority name (lower-cased first): highest, blocker and
// critical are "urgent", medium "normal", lowest and trivial "low"; any other name lower-cased.
[[nodiscard]] std::string shared_priority_of(std::string_view jira_name);

// The shared record of an issue: its key as "jira#KEY", the status name as state ("unknown"
// without one), the description as text (an Atlassian document flattened on Cloud, a non-string
// value's JSON text on a self-hosted server), and its page under `base_url`. Parents and subtasks
// are not carried (the relations operation reports them).
[[nodiscard]] core::Issue map_jira_issue(const JiraIssue& issue, bool self_hosted,
                                         const std::string& base_url);

// One comment as Jira sends it; the body is a document on Cloud and a string on a self-hosted
// server.
struct JiraComment {
    std::string id;
    std::optional<codec::json::Value> body;
    std::optional<JiraUser> author;
    std::optional<std::string> created;
    std::optional<std::string> updated;
};

constexpr auto record_of(codec::Tag<JiraComment>) {
    using C = JiraComment;
    return codec::record<C>("JiraComment", codec::field("id", &C::id).id_text(),
                            codec::field("body", &C::body).defaulted(),
                            codec::field("author", &C::author).defaulted(),
                            codec::field("created", &C::created).defaulted(),
                            codec::field("updated", &C::updated).defaulted());
}

// The body as text: a string as it is, a document flattened on Cloud, any other value's JSON text
// on a self-hosted server; none is the empty text.
[[nodiscard]] core::Comment map_jira_comment(const JiraComment& comment, bool self_hosted);

} // namespace tavrel::providers::jira
