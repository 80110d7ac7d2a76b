// Compact issue and merge-request tables, and the record forms under them.
#include "pipeline/renderers.hpp"

#include <utility>

#include "pipeline/toon.hpp"

namespace tavrel::pipeline {

namespace json = codec::json;

namespace {

// Missing text becomes an explicit null, which keeps the key in the object. The full records rely
// on this to show the same keys whether or not a field is set.
json::Value optional_text(const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value(nullptr);
}

// An empty list gives an empty array, not null. The standard rows test for emptiness first, so
// they leave the key out instead.
json::Value texts_value(const std::vector<std::string>& texts) {
    json::Array a;
    a.reserve(texts.size());
    for (const auto& t : texts)
        a.emplace_back(t);
    return json::Value(std::move(a));
}

json::Value users_value(const std::vector<core::User>& users) {
    json::Array a;
    a.reserve(users.size());
    for (const auto& u : users)
        a.push_back(user_value(u));
    return json::Value(std::move(a));
}

// The null counterpart of optional_text for a nested user: the key stays and its value is null.
json::Value optional_user(const std::optional<core::User>& user) {
    return user ? user_value(*user) : json::Value(nullptr);
}

// The row for level 1. Unset fields are left out rather than written as null, so rows of one table
// can differ in their keys: an issue with only its required fields gives four keys, a fully filled
// one nine.
json::Value standard_issue(const core::Issue& issue) {
    json::Object o;
    // Four keys that are always written plus five optional ones. Keep the number in step when
    // adding a field.
    o.reserve(9);
    o.append("key", issue.key);
    o.append("title", issue.title);
    o.append("state", issue.state);
    o.append("source", issue.source);
    if (issue.priority)
        o.append("priority", *issue.priority);
    if (!issue.labels.empty())
        o.append("labels", texts_value(issue.labels));
    if (issue.description)
        o.append("description", *issue.description);
    // The author by username only: the table is for scanning, not for contacting people.
    if (issue.author)
        o.append("author", issue.author->username);
    if (issue.url)
        o.append("url", *issue.url);
    return json::Value(std::move(o));
}

// The same three keys for every issue, with no optional ones, so all rows of a table at this level
// have one shape.
json::Value minimal_issue(const core::Issue& issue) {
    json::Object o;
    o.reserve(3);
    o.append("key", issue.key);
    o.append("title", issue.title);
    o.append("state", issue.state);
    return json::Value(std::move(o));
}

// Follows the rule of standard_issue: unset fields are left out. The draft flag is the exception
// to look out for, as it is written even when false.
json::Value standard_merge_request(const core::MergeRequest& mr) {
    json::Object o;
    // Seven fixed keys and up to four optional ones: labels, description, author and url.
    o.reserve(11);
    o.append("key", mr.key);
    o.append("title", mr.title);
    o.append("state", mr.state);
    o.append("source", mr.source);
    o.append("source_branch", mr.source_branch);
    o.append("target_branch", mr.target_branch);
    o.append("draft", mr.draft);
    if (!mr.labels.empty())
        o.append("labels", texts_value(mr.labels));
    if (mr.description)
        o.append("description", *mr.description);
    if (mr.author)
        o.append("author", mr.author->username);
    if (mr.url)
        o.append("url", *mr.url);
    return json::Value(std::move(o));
}

// Unlike the minimal issue row this keeps both branches, but the draft flag is not written at this
// level.
json::Value minimal_merge_request(const core::MergeRequest& mr) {
    json::Object o;
    o.reserve(5);
    o.append("key", mr.key);
    o.append("title", mr.title);
    o.append("state", mr.state);
    o.append("source_branch", mr.source_branch);
    o.append("target_branch", mr.target_branch);
    return json::Value(std::move(o));
}

// Takes the rows by value so that a caller can move its array in and no row is copied on the way
// to the encoder.
std::string toon_of(json::Array elements) {
    return encode_toon(json::Value(std::move(elements)));
}

} // namespace

// Used both for users nested in the full records and for a user written alone, so a change of keys
// here shows in all of them.
json::Value user_value(const core::User& user) {
    json::Object o;
    o.reserve(5);
    o.append("id", user.id);
    o.append("username", user.username);
    o.append("name", optional_text(user.name));
    o.append("email", optional_text(user.email));
    o.append("avatar_url", optional_text(user.avatar_url));
    return json::Value(std::move(o));
}

// The full record, used for level 0 of the table and for the JSON output alike. Twelve keys are
// always present, with null or an empty array for what is missing; only the last three depend on
// the issue.
json::Value issue_value(const core::Issue& issue) {
    json::Object o;
    // For example, an issue with a parent and two subtasks but no attachment count reserves 12 + 0
    // + 1 + 1 = 14. The subtasks take one key however many there are.
    o.reserve(12 + (issue.attachments_count ? 1 : 0) + (issue.parent ? 1 : 0) +
              (issue.subtasks.empty() ? 0 : 1));
    o.append("key", issue.key);
    o.append("title", issue.title);
    o.append("description", optional_text(issue.description));
    o.append("state", issue.state);
    o.append("source", issue.source);
    o.append("priority", optional_text(issue.priority));
    o.append("labels", texts_value(issue.labels));
    o.append("author", optional_user(issue.author));
    o.append("assignees", users_value(issue.assignees));
    o.append("url", optional_text(issue.url));
    o.append("created_at", optional_text(issue.created_at));
    o.append("updated_at", optional_text(issue.updated_at));
    // Tests whether a count is present, not its value, so a known count of 0 is still written.
    if (issue.attachments_count)
        o.append("attachments_count", *issue.attachments_count);
    if (issue.parent)
        o.append("parent", *issue.parent);
    // Each subtask is rendered as a full record by the same function, subtasks of its own
    // included. The recursion ends at issues that have none.
    if (!issue.subtasks.empty()) {
        json::Array subtasks;
        subtasks.reserve(issue.subtasks.size());
        for (const auto& s : issue.subtasks)
            subtasks.push_back(issue_value(s));
        o.append("subtasks", json::Value(std::move(subtasks)));
    }
    return json::Value(std::move(o));
}

// All fifteen keys are written for every merge request, so a reader can tell an unset field by its
// null and need not test for the key.
json::Value merge_request_value(const core::MergeRequest& mr) {
    json::Object o;
    o.reserve(15);
    o.append("key", mr.key);
    o.append("title", mr.title);
    o.append("description", optional_text(mr.description));
    o.append("state", mr.state);
    o.append("source", mr.source);
    o.append("source_branch", mr.source_branch);
    o.append("target_branch", mr.target_branch);
    o.append("author", optional_user(mr.author));
    o.append("assignees", users_value(mr.assignees));
    o.append("reviewers", users_value(mr.reviewers));
    o.append("labels", texts_value(mr.labels));
    o.append("draft", mr.draft);
    o.append("url", optional_text(mr.url));
    o.append("created_at", optional_text(mr.created_at));
    o.append("updated_at", optional_text(mr.updated_at));
    return json::Value(std::move(o));
}

json::Value merge_request_json_value(const core::MergeRequest& merge_request) {
    return merge_request_value(merge_request);
}

core::Result<std::string> render_issue_table(const std::vector<core::Issue>& issues,
                                             TrimLevel level) {
    json::Array elements;
    elements.reserve(issues.size());
    for (const auto& issue : issues) {
        // The level is compared as a number: 0 gives the full record, 1 the standard row, and any
        // other value falls to the minimal row.
        switch (static_cast<std::uint8_t>(level)) {
        case 0:
            elements.push_back(issue_value(issue));
            break;
        case 1:
            elements.push_back(standard_issue(issue));
            break;
        default:
            elements.push_back(minimal_issue(issue));
            break;
        }
    }
    // The encoder writes every JSON value it is given (non-finite numbers as null), so there is
    // no failure to turn into "TOON encode: ..." here.
    return toon_of(std::move(elements));
}

// Works as render_issue_table does, with one row per merge request in the order given. An empty
// list still goes through the encoder, as an empty array.
core::Result<std::string>
render_merge_request_table(const std::vector<core::MergeRequest>& merge_requests, TrimLevel level) {
    json::Array elements;
    elements.reserve(merge_requests.size());
    for (const auto& mr : merge_requests) {
        switch (static_cast<std::uint8_t>(level)) {
        case 0:
            elements.push_back(merge_request_value(mr));
            break;
        case 1:
            elements.push_back(standard_merge_request(mr));
            break;
        default:
            elements.push_back(minimal_merge_request(mr));
            break;
        }
    }
    return toon_of(std::move(elements));
}

void write_issue_json(const core::Issue& issue, std::string& out) {
    json::write_to(out, issue_value(issue));
}

void write_merge_request_json(const core::MergeRequest& merge_request, std::string& out) {
    json::write_to(out, merge_request_value(merge_request));
}

// Adds to the end of the buffer and leaves what is there; write_json_field_opt depends on that,
// having just written the key.
void write_user_json(const core::User& user, std::string& out) {
    json::write_to(out, user_value(user));
}

// Adds one member to an object the caller is writing by hand; the caller writes the braces. With
// the key "author" and no user, an open brace alone becomes {"author":null, and {"id":1 becomes
// {"id":1,"author":null.
void write_json_field_opt(std::string_view key, const std::optional<core::User>& user,
                          std::string& out) {
    // The last character alone decides the comma: an empty buffer or an open brace means this is
    // the first member. A caller that has already written a comma would therefore get two.
    if (!out.empty() && out.back() != '{')
        out += ',';
    out += '"';
    json::write_escaped(out, key);
    out += "\":";
    if (user)
        write_user_json(*user, out);
    else
        out += "null";
}

} // namespace tavrel::pipeline
