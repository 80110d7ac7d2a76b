// `tavrel tools` switches: list the built-in tools with their status, disable, enable, reset, and
// the interactive selection when no sub-command is given. (`tools call` and `tools docs` live
// elsewhere.)
#pragma once

#include <array>
#include <iosfwd>
#include <string_view>

#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::cli {

// Every tool name the server answers itself, in the order `tools list` shows them.
inline constexpr std::array<std::string_view, 47> k_builtin_tool_names = {
    "get_issues",
    "get_issue",
    "get_issue_comments",
    "get_issue_relations",
    "create_issue",
    "update_issue",
    "add_issue_comment",
    "get_available_statuses",
    "get_users",
    "link_issues",
    "unlink_issues",
    "get_assets",
    "upload_asset",
    "download_asset",
    "delete_asset",
    "get_merge_requests",
    "get_merge_request",
    "get_merge_request_discussions",
    "get_merge_request_diffs",
    "create_merge_request",
    "create_merge_request_comment",
    "update_merge_request",
    "get_pipeline",
    "get_job_logs",
    "get_epics",
    "create_epic",
    "update_epic",
    "get_meeting_notes",
    "get_meeting_transcript",
    "search_meeting_notes",
    "get_messenger_chats",
    "get_chat_messages",
    "search_chat_messages",
    "send_message",
    "get_structures",
    "get_structure_forest",
    "add_structure_rows",
    "move_structure_rows",
    "remove_structure_row",
    "get_structure_values",
    "get_structure_views",
    "save_structure_view",
    "create_structure",
    "list_contexts",
    "use_context",
    "get_current_context",
    "compact_pipeline_cache",
};

// Each works on the `builtin_tools` section of the file load_config chooses. Normal output goes
// to `out`, the warnings about names that are no built-in tool to `err` (standard output and
// standard error by default).
[[nodiscard]] core::Result<void> run_tools_list(std::ostream& out);
[[nodiscard]] core::Result<void> run_tools_disable(const ToolsCommand::Disable& disable,
                                                   std::ostream& out, std::ostream& err);
[[nodiscard]] core::Result<void> run_tools_enable(const ToolsCommand::Enable& enable,
                                                  std::ostream& out, std::ostream& err);
[[nodiscard]] core::Result<void> run_tools_reset(std::ostream& out);
// Needs a terminal on standard input and standard error for the list itself.
[[nodiscard]] core::Result<void> run_tools_interactive(std::ostream& out);

// The branches above for `tools` with no sub-command or with list, disable, enable or reset, on
// the standard streams. `call` and `docs` are not handled here: they answer an error saying so.
[[nodiscard]] core::Result<void> run_tools(const std::optional<ToolsCommand>& command);

} // namespace tavrel::cli
