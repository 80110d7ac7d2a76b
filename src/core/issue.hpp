// The issue and user records every issue provider fills, with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"

namespace tavrel::core {

struct User {
    std::string id;
    std::string username;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> avatar_url;

    // Value form: always the five members, absent ones as null.
    [[nodiscard]] codec::json::Value serialize() const;
    static codec::Decoded<User> deserialize(const codec::json::Value& value);

    friend bool operator==(const User&, const User&) = default;
};

constexpr auto record_of(codec::Tag<User>) {
    return codec::record<User>(
        "User", codec::field("id", &User::id), codec::field("username", &User::username),
        codec::field("name", &User::name), codec::field("email", &User::email),
        codec::field("avatar_url", &User::avatar_url));
}

struct Issue {
    std::string key;
    std::string title;
    std::optional<std::string> description;
    std::string state;
    std::string source;
    std::optional<std::string> priority;
    std::vector<std::string> labels;
    std::optional<User> author;
    std::vector<User> assignees;
    std::optional<std::string> url;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
    std::optional<std::uint32_t> attachments_count;
    std::optional<std::string> parent;
    std::vector<Issue> subtasks;

    static codec::Decoded<Issue> deserialize(const codec::json::Value& value);

    friend bool operator==(const Issue&, const Issue&) = default;
};

// The last three members are written only when they hold something, and may be left off the end
// of the array form.
constexpr auto record_of(codec::Tag<Issue>) {
    return codec::record<Issue>(
        "Issue", codec::field("key", &Issue::key), codec::field("title", &Issue::title),
        codec::field("description", &Issue::description), codec::field("state", &Issue::state),
        codec::field("source", &Issue::source), codec::field("priority", &Issue::priority),
        codec::field("labels", &Issue::labels), codec::field("author", &Issue::author),
        codec::field("assignees", &Issue::assignees), codec::field("url", &Issue::url),
        codec::field("created_at", &Issue::created_at),
        codec::field("updated_at", &Issue::updated_at),
        codec::field("attachments_count", &Issue::attachments_count).defaulted().omit_when_absent(),
        codec::field("parent", &Issue::parent).defaulted().omit_when_absent(),
        codec::field("subtasks", &Issue::subtasks).defaulted().omit_when_empty());
}

// Text form of a list: pretty-printed, two spaces per level, no final line break.
std::string write_issues_json(const std::vector<Issue>& issues);
// Value form: an ordered object of 12 to 15 members.
codec::json::Value issue_to_value(const Issue& issue);
codec::Decoded<std::vector<Issue>> read_issues(const codec::json::Value& value);

// Member setters for objects under construction (an existing member keeps its place).
void serialize_subtasks(codec::json::Object& out, const std::vector<Issue>& subtasks);
void value_map_field_attachments_count(codec::json::Object& out, std::uint32_t count);
void value_map_field_author(codec::json::Object& out, const std::optional<User>& author);
void value_map_field_assignees(codec::json::Object& out, std::string_view name,
                               const std::vector<User>& users);

} // namespace tavrel::core
