// What the issue operations of the providers take (filters and write inputs) and the issue-side
// records they give back besides issues themselves (statuses, relations).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "codec/text_list.hpp"
#include "core/issue.hpp"

namespace tavrel::core {

// Every field absent sets no constraint and leaves the provider's default.
struct IssueFilter {
    std::optional<std::string> state;
    std::optional<std::string> state_category;
    std::optional<std::string> search;
    std::optional<codec::TextList> labels;
    std::optional<std::string> labels_operator;
    std::optional<std::string> assignee;
    // A query in the tracker's own language, passed through untouched.
    std::optional<std::string> native_query;
    std::optional<std::string> project_key;
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_order;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;

    friend bool operator==(const IssueFilter&, const IssueFilter&) = default;
};

struct CreateIssueInput {
    std::string title;
    std::optional<std::string> description;
    codec::TextList labels;
    codec::TextList assignees;
    std::optional<std::string> priority;
    // Key of the parent issue; makes the new issue a subtask.
    std::optional<std::string> parent_id;
    // Overrides the configured project.
    std::optional<std::string> project_id;
    std::optional<std::string> issue_type;
    codec::TextList components;
    // As the tool received them; after creation they also go to `set_custom_fields`.
    std::optional<codec::json::Value> custom_fields;
    bool markdown = true;

    friend bool operator==(const CreateIssueInput&, const CreateIssueInput&) = default;
};

// An absent field is left unchanged; a present empty list replaces the old one by nothing.
struct UpdateIssueInput {
    std::optional<std::string> title;
    std::optional<std::string> description;
    // The provider finds the transition or state event that leads there.
    std::optional<std::string> state;
    std::optional<codec::TextList> labels;
    std::optional<codec::TextList> assignees;
    std::optional<std::string> priority;
    std::optional<std::string> parent_id;
    std::optional<codec::TextList> components;
    std::optional<codec::json::Value> custom_fields;
    bool markdown = true;

    friend bool operator==(const UpdateIssueInput&, const UpdateIssueInput&) = default;
};

struct IssueStatus {
    std::string id;
    std::string name;
    // The tracker's category of the status (to do, in progress, done and the like).
    std::string category;
    std::optional<std::string> color;
    // Position in the workflow.
    std::optional<std::uint32_t> order;

    friend bool operator==(const IssueStatus&, const IssueStatus&) = default;
};

struct GetUsersOptions {
    // One user, by id or name.
    std::optional<std::string> user_id;
    // The users assignable in this project.
    std::optional<std::string> project_key;
    // By name or e-mail.
    std::optional<std::string> search;
    bool include_inactive = false;
    std::optional<std::uint32_t> start_at;
    std::optional<std::uint32_t> max_results;

    friend bool operator==(const GetUsersOptions&, const GetUsersOptions&) = default;
};

// The other end of a link and the link's name in the tracker.
struct IssueRelation {
    Issue issue;
    std::string link_type;

    friend bool operator==(const IssueRelation&, const IssueRelation&) = default;
};

constexpr auto record_of(codec::Tag<IssueRelation>) {
    return codec::record<IssueRelation>("IssueRelation",
                                        codec::field("issue", &IssueRelation::issue),
                                        codec::field("link_type", &IssueRelation::link_type));
}

struct IssueRelations {
    std::optional<Issue> parent;
    std::vector<Issue> subtasks;
    std::vector<IssueRelation> blocks;
    std::vector<IssueRelation> blocked_by;
    std::vector<IssueRelation> related_to;
    std::vector<IssueRelation> duplicates;

    friend bool operator==(const IssueRelations&, const IssueRelations&) = default;
};

} // namespace tavrel::core
