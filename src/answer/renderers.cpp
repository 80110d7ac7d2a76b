// Compact issue and merge-request tables, and the record forms under them.
#include "answer/renderers.hpp"

#include <utility>

#include "answer/toon.hpp"

namespace tavrel::answer {

namespace json = codec::json;

namespace {

// Turns users, issues and merge requests into JSON value trees and writes them out as a TOON table
// or as compact JSON. A table call hands its three row builders to `table_of`, which picks one by
// trim level, builds a row per record and encodes the array. The JSON writers append the full form
// to the caller's string and leave what is already there. In the full forms an absent user or text
// of a record becomes null, while the standard rows leave the member out. Nothing is kept between
// calls.
json::Value texts_value(const std::vector<std::string>& texts) {
    json::Array a;
    a.reserve(texts.size());
    for (const auto& t : texts)
        a.emplace_back(t);
    return json::Value(std::move(a));
}

// An empty list gives an empty array, not null, so a reader of the full forms can always iterate
// over the member.
json::Value users_value(const std::vector<core::User>& users) {
    json::Array a;
    a.reserve(users.size());
    for (const auto& u : users)
        a.push_back(user_value(u));
    return json::Value(std::move(a));
}

// Turns an absent user into an explicit null, which keeps `author` present in the full forms.
json::Value optional_user(const std::optional<core::User>& user) {
    return user ? user_value(*user) : json::Value(nullptr);
}

// The middle row form. Absent or empty members are dropped, so two rows of one table can have
// different keys; assignees, dates, parent and subtasks are found only in the full form.
json::Value standard_issue(const core::Issue& issue) {
    json::Object o;
    // Nine is the most this row can hold: four fixed members and five conditional ones.
    o.reserve(9);
    o.append("key", issue.key);
    o.append("title", issue.title);
    o.append("state", issue.state);
    o.append("source", issue.source);
    // Tests presence and not content: a priority that is present but empty still gets its member.
    // The same holds for the description and the url below.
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

// All three members are unconditional, so every row has the same keys in the same order.
json::Value minimal_issue(const core::Issue& issue) {
    json::Object o;
    o.reserve(3);
    o.append("key", issue.key);
    o.append("title", issue.title);
    o.append("state", issue.state);
    return json::Value(std::move(o));
}

json::Value standard_merge_request(const core::MergeRequest& mr) {
    json::Object o;
    // Seven fixed members, with `draft` among them even when false, and up to four conditional
    // ones.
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

// Keeps both branches on top of what the minimal issue row has; with no conditional member, the
// rows of a table all share one set of keys.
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

// One row per record, in the form the level asks for: the whole record, its standard columns,
// or (any level past standard) its minimal ones.
template <class Record>
std::string table_of(const std::vector<Record>& records, TrimLevel level,
                     json::Value (*full)(const Record&), json::Value (*standard)(const Record&),
                     json::Value (*minimal)(const Record&)) {
    // Starting from `minimal` is what makes the default case right: a level byte of 2, 3 or 255
    // leaves this choice alone.
    json::Value (*row)(const Record&) = minimal;
    // Switches on the raw byte because an enum with a fixed underlying type can legally hold
    // values that have no enumerator.
    switch (static_cast<std::uint8_t>(level)) {
    case 0:
        row = full;
        break;
    case 1:
        row = standard;
        break;
    default:
        break;
    }
    json::Array elements;
    elements.reserve(records.size());
    for (const auto& record : records)
        elements.push_back(row(record));
    // With no records this encodes an empty array; there is no special case for it.
    return encode_toon(json::Value(std::move(elements)));
}

} // namespace

// All five members are always written, so user objects have the same keys whether or not the
// optional texts are known.
json::Value user_value(const core::User& user) {
    json::Object o;
    o.reserve(5);
    o.append("id", user.id);
    o.append("username", user.username);
    o.append("name", json::value_or_null(user.name));
    o.append("email", json::value_or_null(user.email));
    o.append("avatar_url", json::value_or_null(user.avatar_url));
    return json::Value(std::move(o));
}

json::Value issue_value(const core::Issue& issue) {
    json::Object o;
    // Twelve members are always written and three depend on the issue: one with a parent and two
    // subtasks but no attachment count reserves 12 + 0 + 1 + 1 = 14. A new member should be
    // counted here too.
    o.reserve(12 + (issue.attachments_count ? 1 : 0) + (issue.parent ? 1 : 0) +
              (issue.subtasks.empty() ? 0 : 1));
    o.append("key", issue.key);
    o.append("title", issue.title);
    o.append("description", json::value_or_null(issue.description));
    o.append("state", issue.state);
    o.append("source", issue.source);
    o.append("priority", json::value_or_null(issue.priority));
    o.append("labels", texts_value(issue.labels));
    o.append("author", optional_user(issue.author));
    o.append("assignees", users_value(issue.assignees));
    o.append("url", json::value_or_null(issue.url));
    o.append("created_at", json::value_or_null(issue.created_at));
    o.append("updated_at", json::value_or_null(issue.updated_at));
    // A count that is present but zero is still written; only an absent one is left out.
    if (issue.attachments_count)
        o.append("attachments_count", *issue.attachments_count);
    if (issue.parent)
        o.append("parent", *issue.parent);
    if (!issue.subtasks.empty()) {
        json::Array subtasks;
        subtasks.reserve(issue.subtasks.size());
        // Recursion gives a subtask the same full form, its own subtasks included, and takes one
        // stack frame per level of nesting.
        for (const auto& s : issue.subtasks)
            subtasks.push_back(issue_value(s));
        o.append("subtasks", json::Value(std::move(subtasks)));
    }
    return json::Value(std::move(o));
}

json::Value merge_request_value(const core::MergeRequest& mr) {
    json::Object o;
    // Matches the fifteen unconditional appends below.
    o.reserve(15);
    o.append("key", mr.key);
    o.append("title", mr.title);
    o.append("description", json::value_or_null(mr.description));
    o.append("state", mr.state);
    o.append("source", mr.source);
    o.append("source_branch", mr.source_branch);
    o.append("target_branch", mr.target_branch);
    o.append("author", optional_user(mr.author));
    o.append("assignees", users_value(mr.assignees));
    o.append("reviewers", users_value(mr.reviewers));
    o.append("labels", texts_value(mr.labels));
    o.append("draft", mr.draft);
    o.append("url", json::value_or_null(mr.url));
    o.append("created_at", json::value_or_null(mr.created_at));
    o.append("updated_at", json::value_or_null(mr.updated_at));
    return json::Value(std::move(o));
}

json::Value merge_request_json_value(const core::MergeRequest& merge_request) {
    return merge_request_value(merge_request);
}

core::Result<std::string> render_issue_table(const std::vector<core::Issue>& issues,
                                             TrimLevel level) {
    // The encoder writes every JSON value it is given (non-finite numbers as null), so there is
    // no failure to turn into "TOON encode: ..." here.
    return table_of(issues, level, issue_value, standard_issue, minimal_issue);
}

core::Result<std::string>
render_merge_request_table(const std::vector<core::MergeRequest>& merge_requests, TrimLevel level) {
    // The row builders must be given in the order full, standard, minimal: they share one
    // signature, so a swap would compile and show the wrong columns.
    return table_of(merge_requests, level, merge_request_value, standard_merge_request,
                    minimal_merge_request);
}

void write_issue_json(const core::Issue& issue, std::string& out) {
    json::write_to(out, issue_value(issue));
}

void write_merge_request_json(const core::MergeRequest& merge_request, std::string& out) {
    json::write_to(out, merge_request_value(merge_request));
}

void write_user_json(const core::User& user, std::string& out) {
    json::write_to(out, user_value(user));
}

// Lets a caller build an object member by member without tracking whether a comma is due.
void write_json_field_opt(std::string_view key, const std::optional<core::User>& user,
                          std::string& out) {
    // The last byte decides: after `{` the member is the first and gets no comma, after `{"id":1`
    // it gets one. An empty `out` gets none either. This works when `out` ends with a whole
    // member, since a text value ends with its quote and never with a bare brace.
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

} // namespace tavrel::answer
