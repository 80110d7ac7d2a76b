// JSON pieces and text lines that the tool-output renderings and tool dispatch put single
// records into: issues, users, relations, forest nodes, chat messages, capabilities and links.
#pragma once

#include <string>
#include <vector>

#include "codec/json.hpp"
#include "core/asset.hpp"
#include "core/chat.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/structure.hpp"

namespace tavrel::answer {

// key, title, description, state, source, priority, labels, author, assignees, url, created_at,
// updated_at (absent ones null), then attachments_count and parent when present and subtasks
// (the same form, nested) when not empty.
[[nodiscard]] codec::json::Value format_issue_value(const core::Issue& issue);

// Appends `subtasks` with its array of issues; callers skip an empty list.
void format_subtasks(codec::json::Object& out, const std::vector<core::Issue>& subtasks);

// Appends `key` with an array of {issue, link_type}; callers skip an empty list.
void format_relation_entries(codec::json::Object& out, std::string key,
                             const std::vector<core::IssueRelation>& entries);

// parent, subtasks, blocked_by, blocks, related_to, duplicates, each left out when absent or
// empty: the relations document, and the `relations` member of get_issue's document.
[[nodiscard]] codec::json::Value format_relations_value(const core::IssueRelations& relations);

// id, username, name, email, avatar_url; absent ones null.
[[nodiscard]] codec::json::Value format_user_value(const core::User& user);

// Appends `key` with the nodes: row_id, then item_id and item_type when not empty, then
// children when there are any.
void format_forest_node(codec::json::Object& out, std::string key,
                        const std::vector<core::ForestNode>& nodes);

// "- [{timestamp}] {author name} ({author id}) in `{chat id}`: {text}" with the text's line
// breaks escaped, then " thread=`{}`" and " attachments={}" when they apply. No final line feed.
[[nodiscard]] std::string format_chat_message_line(const core::ChatMessage& message);

// Appends `key` with upload, download, delete, list, then max_file_size when present and
// allowed_types when not empty.
void value_map_field_capabilities(codec::json::Object& out, std::string key,
                                  const core::ContextCapabilities& capabilities);

// The four places of an attachment record as one object of `value_map_field_capabilities`
// members: issue, issue_comment, merge_request, mr_comment.
[[nodiscard]] codec::json::Value
asset_capabilities_value(const core::AssetCapabilities& capabilities);

// Appends `key` with an array of {issue (as `issue_to_value` gives it), link_type}.
void value_map_field_links(codec::json::Object& out, std::string key,
                           const std::vector<core::IssueRelation>& links);

} // namespace tavrel::answer
