// JSON forms of issues and users.
#include "core/issue.hpp"

namespace tavrel::core {

namespace json = codec::json;

// The members and their order come from the User record_of in the header, which deserialize reads
// by too, so a change there alters both directions.
json::Value User::serialize() const {
    return codec::to_json(*this);
}

codec::Decoded<User> User::deserialize(const json::Value& value) {
    return codec::from_json<User>(value);
}

codec::Decoded<Issue> Issue::deserialize(const json::Value& value) {
    return codec::from_json<Issue>(value);
}

std::string write_issues_json(const std::vector<Issue>& issues) {
    return codec::to_json_pretty(issues);
}

// An issue with a parent but no attachment count and no subtasks gives 13 members: the 12 fixed
// ones plus "parent".
json::Value issue_to_value(const Issue& issue) {
    return codec::to_json(issue);
}

codec::Decoded<std::vector<Issue>> read_issues(const json::Value& value) {
    return codec::from_json<std::vector<Issue>>(value);
}

// Each subtask carries its own subtasks through issue_to_value, to any depth. An empty list still
// sets "subtasks" to [], where the record form leaves the member out.
void serialize_subtasks(json::Object& out, const std::vector<Issue>& subtasks) {
    json::Array a;
    a.reserve(subtasks.size());
    for (const auto& s : subtasks)
        a.push_back(issue_to_value(s));
    out.set("subtasks", json::Value(std::move(a)));
}

void value_map_field_attachments_count(json::Object& out, std::uint32_t count) {
    out.set("attachments_count", json::Value(count));
}

// An absent author is written as null, so the member is set either way.
void value_map_field_author(json::Object& out, const std::optional<User>& author) {
    out.set("author", author ? author->serialize() : json::Value(nullptr));
}

void value_map_field_assignees(json::Object& out, std::string_view name,
                               const std::vector<User>& users) {
    json::Array a;
    a.reserve(users.size());
    for (const auto& u : users)
        a.push_back(u.serialize());
    out.set(std::string(name), json::Value(std::move(a)));
}

} // namespace tavrel::core
