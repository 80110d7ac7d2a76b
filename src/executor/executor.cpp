// The dispatcher: the name table of the 36 tools and the frame every arm shares.
#include "executor/executor.hpp"

#include <array>

#include "core/error.hpp"
#include "executor/arms.hpp"
#include "executor/params.hpp"

namespace tavrel::executor {
namespace {

using Arm = ArmResult (*)(const ArmArgs&, const core::Provider&, assets::AssetManager*);

struct Entry {
    std::string_view name;
    Arm arm;
};

// Most arms use no cache; this gives them the table's shape.
template <ArmResult (*F)(const ArmArgs&, const core::Provider&)>
ArmResult without_cache(const ArmArgs& args, const core::Provider& provider,
                        assets::AssetManager*) {
    return F(args, provider);
}

constexpr std::array<Entry, 36> k_tools{{
    {"get_issues", without_cache<arm_get_issues>},
    {"get_issue", without_cache<arm_get_issue>},
    {"get_issue_comments", without_cache<arm_get_issue_comments>},
    {"get_issue_relations", without_cache<arm_get_issue_relations>},
    {"get_available_statuses", without_cache<arm_get_available_statuses>},
    {"get_users", without_cache<arm_get_users>},
    {"create_issue", without_cache<arm_create_issue>},
    {"update_issue", without_cache<arm_update_issue>},
    {"get_epics", without_cache<arm_get_epics>},
    {"create_epic", without_cache<arm_create_epic>},
    {"update_epic", without_cache<arm_update_epic>},
    {"link_issues", without_cache<arm_link_issues>},
    {"unlink_issues", without_cache<arm_unlink_issues>},
    {"add_issue_comment", without_cache<arm_add_issue_comment>},
    {"create_merge_request_comment", without_cache<arm_create_merge_request_comment>},
    {"get_merge_requests", without_cache<arm_get_merge_requests>},
    {"get_merge_request", without_cache<arm_get_merge_request>},
    {"get_merge_request_discussions", without_cache<arm_get_merge_request_discussions>},
    {"get_merge_request_diffs", without_cache<arm_get_merge_request_diffs>},
    {"update_merge_request", without_cache<arm_update_merge_request>},
    {"create_merge_request", without_cache<arm_create_merge_request>},
    {"get_pipeline", without_cache<arm_get_pipeline>},
    {"get_job_logs", without_cache<arm_get_job_logs>},
    {"get_assets", arm_get_assets},
    {"upload_asset", without_cache<arm_upload_asset>},
    {"download_asset", arm_download_asset},
    {"delete_asset", arm_delete_asset},
    {"get_structures", without_cache<arm_get_structures>},
    {"get_structure_forest", without_cache<arm_get_structure_forest>},
    {"add_structure_rows", without_cache<arm_add_structure_rows>},
    {"move_structure_rows", without_cache<arm_move_structure_rows>},
    {"remove_structure_row", without_cache<arm_remove_structure_row>},
    {"get_structure_values", without_cache<arm_get_structure_values>},
    {"get_structure_views", without_cache<arm_get_structure_views>},
    {"save_structure_view", without_cache<arm_save_structure_view>},
    {"create_structure", without_cache<arm_create_structure>},
}};

// Exact bytes only: no trimming, case folding or prefix stripping.
const Entry* find_tool(std::string_view name) {
    for (const auto& entry : k_tools) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

core::AsyncResult<ToolOutput> execute_tool(std::string_view name,
                                           const codec::json::Value& arguments,
                                           const core::Provider& provider,
                                           assets::AssetManager* assets) {
    const Entry* entry = find_tool(name);
    if (entry == nullptr)
        co_return core::fail(core::CoreError::not_found("unknown tool: " + std::string(name)));
    co_return co_await entry->arm(arguments, provider, assets);
}

bool uses_attachment_cache(std::string_view name) {
    return name == "get_assets" || name == "download_asset" || name == "delete_asset";
}

bool is_dispatch_tool(std::string_view name) {
    return find_tool(name) != nullptr;
}

bool is_argument_error(const core::CoreError& error, std::string_view tool) {
    if (!error.is(core::CoreError::Kind::InvalidData))
        return false;
    const std::string& text = error.message();
    return starts_with(text, "invalid " + std::string(tool) + " params: ") ||
           starts_with(text, "missing 'key' parameter: ") ||
           starts_with(text, "missing 'structureId': ") || starts_with(text, "missing 'name': ");
}

std::optional<std::uint64_t> requested_chunk(const codec::json::Value& arguments) {
    auto chunk = read_chunk(arguments);
    if (!chunk)
        return std::nullopt;
    return *chunk;
}

} // namespace tavrel::executor
