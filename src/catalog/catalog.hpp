// The catalogue of built-in provider-backed tools, in the order tools/list offers them.
// ready
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/model.hpp"

namespace tavrel::catalog {

inline constexpr std::size_t k_catalog_size = 43;

// The catalogue order. `update_merge_request` and `delete_asset` stand apart from their kin:
// agents have seen this order for long, so it stays.
inline constexpr std::array<std::string_view, k_catalog_size> k_catalog_order = {
    "get_issues",
    "get_issue",
    "get_issue_comments",
    "get_issue_relations",
    "create_issue",
    "update_issue",
    "add_issue_comment",
    "get_merge_requests",
    "get_merge_request",
    "get_merge_request_discussions",
    "get_merge_request_diffs",
    "create_merge_request",
    "create_merge_request_comment",
    "get_pipeline",
    "get_job_logs",
    "get_available_statuses",
    "get_users",
    "link_issues",
    "unlink_issues",
    "get_epics",
    "create_epic",
    "update_epic",
    "get_meeting_notes",
    "get_meeting_transcript",
    "search_meeting_notes",
    "update_merge_request",
    "get_assets",
    "upload_asset",
    "download_asset",
    "get_messenger_chats",
    "get_chat_messages",
    "search_chat_messages",
    "send_message",
    "delete_asset",
    "get_structures",
    "get_structure_forest",
    "add_structure_rows",
    "move_structure_rows",
    "remove_structure_row",
    "get_structure_values",
    "get_structure_views",
    "save_structure_view",
    "create_structure",
};

// Built afresh on every call: the 43 definitions in k_catalog_order.
[[nodiscard]] std::vector<BaseToolDefinition> base_tool_definitions();

// The category of the first catalogue entry with exactly this name; none for the context tools,
// compact_pipeline_cache and upstream tools.
[[nodiscard]] std::optional<ToolCategory> tool_category(std::string_view name);

// The names of a `builtin_tools` section that match no built-in tool: every name of `enabled`,
// then of `disabled`, in list order, repeated as often as listed. Such names stay in the filter
// and simply match nothing; the caller warns about each.
[[nodiscard]] std::vector<std::string>
unknown_builtin_tool_names(const std::vector<std::string>& enabled,
                           const std::vector<std::string>& disabled);

} // namespace tavrel::catalog
