// The tool arms, one function per row of the tool table, which names it: each reads its own
// arguments record and calls the provider operations of its tool, one after another. They are
// grouped as the table's kinds are, one source file each, in table order within a group.
#pragma once

#include <string>

#include "codec/json.hpp"
#include "core/provider.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::assets {
class CallCache;
}

namespace tavrel::executor {

// Every arm: the arguments and the provider are lent for the awaited call (both must outlive
// it). Failures: the reading way's error, or a provider's error unchanged.
// A tool call's arguments as the agent sent them, a JSON object or array not yet read into the
// tool's record.
using JsonArguments = codec::json::Value;
using ArmResult = core::AsyncResult<ToolOutput>;

// Issues (issue_arms.cpp). get_issues hands over to handle_get_issues, the writes to
// handle_create_issue and handle_update_issue.
ArmResult arm_get_issues(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_issue(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_issue_comments(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_issue_relations(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_create_issue(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_update_issue(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_add_issue_comment(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_available_statuses(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_users(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_link_issues(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_unlink_issues(const JsonArguments& args, const core::Provider& provider);

// Attachments (asset_arms.cpp). `assets` may be null: the attachment cache is not available.
ArmResult arm_get_assets(const JsonArguments& args, const core::Provider& provider,
                         assets::CallCache* assets);
ArmResult arm_get_assets(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_upload_asset(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_download_asset(const JsonArguments& args, const core::Provider& provider,
                             assets::CallCache* assets);
ArmResult arm_delete_asset(const JsonArguments& args, const core::Provider& provider,
                           assets::CallCache* assets);

// Merge requests (merge_request_arms.cpp).
ArmResult arm_get_merge_requests(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_merge_request(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_merge_request_discussions(const JsonArguments& args,
                                            const core::Provider& provider);
ArmResult arm_get_merge_request_diffs(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_create_merge_request(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_create_merge_request_comment(const JsonArguments& args,
                                           const core::Provider& provider);
ArmResult arm_update_merge_request(const JsonArguments& args, const core::Provider& provider);

// CI: pipelines and job logs (ci_arms.cpp).
ArmResult arm_get_pipeline(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_job_logs(const JsonArguments& args, const core::Provider& provider);

// Epics (epic_arms.cpp). The writes hand over to handle_create_epic and handle_update_epic.
ArmResult arm_get_epics(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_create_epic(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_update_epic(const JsonArguments& args, const core::Provider& provider);

// Meeting notes (meeting_arms.cpp), dispatched by execute_meeting_tool. Each answers
// ToolOutput::MeetingNotes or ::MeetingTranscript. Unreadable arguments are InvalidData "invalid
// get_meeting_notes params: {}" or "invalid params: {}"; provider errors come back unchanged.
// Values reach the provider as read: no defaults, no bounds, the filter's keyword left absent.
[[nodiscard]] ArmResult arm_get_meeting_notes(const JsonArguments& args,
                                              const core::MeetingNotesProvider& provider);
[[nodiscard]] ArmResult arm_get_meeting_transcript(const JsonArguments& args,
                                                   const core::MeetingNotesProvider& provider);
[[nodiscard]] ArmResult arm_search_meeting_notes(const JsonArguments& args,
                                                 const core::MeetingNotesProvider& provider);

// Messenger (messenger_arms.cpp), dispatched by execute_messenger_tool. Each answers
// ToolOutput::Chats, ::Messages or ::Message. Unreadable arguments are InvalidData "invalid
// get_messenger_chats params: {}", "missing 'chat_id' parameter: {}", "missing 'query' parameter:
// {}" or "invalid send_message params: {}" whatever the reader found wrong; provider errors come
// back unchanged; the arguments are not changed.
[[nodiscard]] ArmResult arm_get_messenger_chats(const JsonArguments& args,
                                                const core::MessengerProvider& provider);
[[nodiscard]] ArmResult arm_get_chat_messages(const JsonArguments& args,
                                              const core::MessengerProvider& provider);
[[nodiscard]] ArmResult arm_search_chat_messages(const JsonArguments& args,
                                                 const core::MessengerProvider& provider);
[[nodiscard]] ArmResult arm_send_message(const JsonArguments& args,
                                         const core::MessengerProvider& provider);

// Jira Structure (structure_arms.cpp).
ArmResult arm_get_structures(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_structure_forest(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_add_structure_rows(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_move_structure_rows(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_remove_structure_row(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_structure_values(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_structure_views(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_save_structure_view(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_create_structure(const JsonArguments& args, const core::Provider& provider);

// The answer of a comment tool, on an issue and on a merge request alike.
inline std::string comment_added(const std::string& key, const std::string& id) {
    return "Comment added to " + key + " (id: " + id + ")";
}

} // namespace tavrel::executor
