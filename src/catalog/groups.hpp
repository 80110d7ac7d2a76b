// The tool groups the catalogue is assembled from, each in the order of its own table.
// ready
#pragma once

#include <vector>

#include "catalog/model.hpp"

namespace tavrel::catalog {

// Issues: get_issues, get_issue, get_issue_comments, get_issue_relations, create_issue,
// update_issue, add_issue_comment, get_available_statuses, get_users, link_issues, unlink_issues.
[[nodiscard]] std::vector<BaseToolDefinition> issue_tools();
// Merge requests and pipelines: get_merge_requests, get_merge_request,
// get_merge_request_discussions, get_merge_request_diffs, create_merge_request,
// create_merge_request_comment, get_pipeline, get_job_logs, update_merge_request.
[[nodiscard]] std::vector<BaseToolDefinition> merge_request_tools();
// get_epics, create_epic, update_epic.
[[nodiscard]] std::vector<BaseToolDefinition> epic_tools();
// get_meeting_notes, get_meeting_transcript, search_meeting_notes.
[[nodiscard]] std::vector<BaseToolDefinition> meeting_notes_tools();
// get_messenger_chats, get_chat_messages, search_chat_messages, send_message.
[[nodiscard]] std::vector<BaseToolDefinition> messenger_tools();
// get_assets, upload_asset, download_asset, delete_asset.
[[nodiscard]] std::vector<BaseToolDefinition> asset_tools();
// get_structures, get_structure_forest, add_structure_rows, move_structure_rows,
// remove_structure_row, get_structure_values, get_structure_views, save_structure_view,
// create_structure.
[[nodiscard]] std::vector<BaseToolDefinition> structure_tools();

} // namespace tavrel::catalog
