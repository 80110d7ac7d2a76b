// The tool arms of execute_tool, one function per tool: each reads its own arguments record and
// calls the provider operations of its tool, one after another.
#pragma once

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

// Issue reading (issue_arms.cpp; get_issues hands over to handle_get_issues).
ArmResult arm_get_issues(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_issue(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_issue_comments(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_issue_relations(const JsonArguments& args, const core::Provider& provider);
// Statuses and users (status_arms.cpp).
ArmResult arm_get_available_statuses(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_users(const JsonArguments& args, const core::Provider& provider);
// The epic list (epic_arms.cpp).
ArmResult arm_get_epics(const JsonArguments& args, const core::Provider& provider);
// Issue and epic writes (issue_writes.cpp; the updates hand over to handle_update_issue and
// handle_update_epic).
ArmResult arm_create_issue(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_update_issue(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_create_epic(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_update_epic(const JsonArguments& args, const core::Provider& provider);
// Links (link_arms.cpp).
ArmResult arm_link_issues(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_unlink_issues(const JsonArguments& args, const core::Provider& provider);
// Comments (comment_arms.cpp).
ArmResult arm_add_issue_comment(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_create_merge_request_comment(const JsonArguments& args,
                                           const core::Provider& provider);

// Merge requests (merge_request_arms.cpp).
ArmResult arm_get_merge_requests(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_merge_request(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_merge_request_discussions(const JsonArguments& args,
                                            const core::Provider& provider);
ArmResult arm_get_merge_request_diffs(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_update_merge_request(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_create_merge_request(const JsonArguments& args, const core::Provider& provider);
// Pipelines and job logs (pipeline_arms.cpp).
ArmResult arm_get_pipeline(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_get_job_logs(const JsonArguments& args, const core::Provider& provider);
// Attachments (asset_arms.cpp). `assets` may be null: the attachment cache is not available.
ArmResult arm_get_assets(const JsonArguments& args, const core::Provider& provider,
                         assets::CallCache* assets);
ArmResult arm_get_assets(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_upload_asset(const JsonArguments& args, const core::Provider& provider);
ArmResult arm_download_asset(const JsonArguments& args, const core::Provider& provider,
                             assets::CallCache* assets);
ArmResult arm_delete_asset(const JsonArguments& args, const core::Provider& provider,
                           assets::CallCache* assets);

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

} // namespace tavrel::executor
