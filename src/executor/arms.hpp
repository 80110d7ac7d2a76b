// The tool arms, one function per row of the tool table, which names it: each reads its own
// arguments record and calls the provider operations of its tool, one after another. They are
// grouped as the table's kinds are, one source file each, in table order within a group.
#pragma once

#include <string>

#include "codec/json.hpp"
#include "core/provider.hpp"
#include "executor/json_arguments.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::assets {
class CallCache;
}

namespace tavrel::executor {

// Every arm: the arguments and the provider are lent for the awaited call (both must outlive
// it). Failures: the reading way's error, or a provider's error unchanged.
using ArmResult = core::AsyncResult<ToolOutput>;

// Issues (issue_arms.cpp). get_issues hands over to handle_get_issues, the writes to
// handle_create_issue and handle_update_issue.
ArmResult arm_get_issues(JsonArguments args, const core::Provider& provider);
ArmResult arm_get_issue(JsonArguments args, const core::Provider& provider);
ArmResult arm_get_issue_comments(JsonArguments args, const core::Provider& provider);
ArmResult arm_get_issue_relations(JsonArguments args, const core::Provider& provider);
ArmResult arm_create_issue(JsonArguments args, const core::Provider& provider);
ArmResult arm_update_issue(JsonArguments args, const core::Provider& provider);
ArmResult arm_add_issue_comment(JsonArguments args, const core::Provider& provider);
ArmResult arm_get_available_statuses(JsonArguments args, const core::Provider& provider);
ArmResult arm_get_users(JsonArguments args, const core::Provider& provider);
ArmResult arm_link_issues(JsonArguments args, const core::Provider& provider);
ArmResult arm_unlink_issues(JsonArguments args, const core::Provider& provider);

// Attachments (asset_arms.cpp). `assets` may be null: the attachment cache is not available.
ArmResult arm_get_assets(JsonArguments args, const core::Provider& provider,
                         assets::CallCache* assets);
ArmResult arm_get_assets(JsonArguments args, const core::Provider& provider);
ArmResult arm_upload_asset(JsonArguments args, const core::Provider& provider);
ArmResult arm_download_asset(JsonArguments args, const core::Provider& provider,
                             assets::CallCache* assets);
ArmResult arm_delete_asset(JsonArguments args, const core::Provider& provider,
                           assets::CallCache* assets);

// Merge requests (merge_request_arms.cpp).
ArmResult arm_get_merge_requests(JsonArguments args, const core::Provider& provider);
ArmResult arm_get_merge_request(JsonArguments args, const core::Provider& provider);
ArmResult arm_get_merge_request_discussions(JsonArguments args, const core::Provider& provider);
ArmResult arm_get_merge_request_diffs(JsonArguments args, const core::Provider& provider);
ArmResult arm_create_merge_request(JsonArguments args, const core::Provider& provider);
ArmResult arm_create_merge_request_comment(JsonArguments args, const core::Provider& provider);
ArmResult arm_update_merge_request(JsonArguments args, const core::Provider& provider);

// CI: pipelines and job logs (ci_arms.cpp).
ArmResult arm_get_pipeline(JsonArguments args, const core::Provider& provider);
ArmResult arm_get_job_logs(JsonArguments args, const core::Provider& provider);

// Epics (epic_arms.cpp). The writes hand over to handle_create_epic and handle_update_epic.
ArmResult arm_get_epics(JsonArguments args, const core::Provider& provider);
ArmResult arm_create_epic(JsonArguments args, const core::Provider& provider);
ArmResult arm_update_epic(JsonArguments args, const core::Provider& provider);

// Meeting notes (meeting_arms.cpp), dispatched by execute_meeting_tool. Each answers
// ToolOutput::MeetingNotes or ::MeetingTranscript. Unreadable arguments are InvalidData "invalid
// get_meeting_notes params: {}" or "invalid params: {}"; provider errors come back unchanged.
// Values reach the provider as read: no defaults, no bounds, the filter's keyword left absent.
[[nodiscard]] ArmResult arm_get_meeting_notes(JsonArguments args,
                                              const core::MeetingNotesProvider& provider);
[[nodiscard]] ArmResult arm_get_meeting_transcript(JsonArguments args,
                                                   const core::MeetingNotesProvider& provider);
[[nodiscard]] ArmResult arm_search_meeting_notes(JsonArguments args,
                                                 const core::MeetingNotesProvider& provider);

// Messenger (messenger_arms.cpp), dispatched by execute_messenger_tool. Each answers
// ToolOutput::Chats, ::Messages or ::Message. Unreadable arguments are InvalidData "invalid
// get_messenger_chats params: {}", "missing 'chat_id' parameter: {}", "missing 'query' parameter:
// {}" or "invalid send_message params: {}" whatever the reader found wrong; provider errors come
// back unchanged; the arguments are not changed.
[[nodiscard]] ArmResult arm_get_messenger_chats(JsonArguments args,
                                                const core::MessengerProvider& provider);
[[nodiscard]] ArmResult arm_get_chat_messages(JsonArguments args,
                                              const core::MessengerProvider& provider);
[[nodiscard]] ArmResult arm_search_chat_messages(JsonArguments args,
                                                 const core::MessengerProvider& provider);
[[nodiscard]] ArmResult arm_send_message(JsonArguments args,
                                         const core::MessengerProvider& provider);

// Jira Structure (structure_arms.cpp).
ArmResult arm_get_structures(JsonArguments args, const core::Provider& provider);
ArmResult arm_get_structure_forest(JsonArguments args, const core::Provider& provider);
ArmResult arm_add_structure_rows(JsonArguments args, const core::Provider& provider);
ArmResult arm_move_structure_rows(JsonArguments args, const core::Provider& provider);
ArmResult arm_remove_structure_row(JsonArguments args, const core::Provider& provider);
ArmResult arm_get_structure_values(JsonArguments args, const core::Provider& provider);
ArmResult arm_get_structure_views(JsonArguments args, const core::Provider& provider);
ArmResult arm_save_structure_view(JsonArguments args, const core::Provider& provider);
ArmResult arm_create_structure(JsonArguments args, const core::Provider& provider);

// The answer of a comment tool, on an issue and on a merge request alike.
inline std::string comment_added(const std::string& key, const std::string& id) {
    return "Comment added to " + key + " (id: " + id + ")";
}

} // namespace tavrel::executor
