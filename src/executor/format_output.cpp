// Routing of each tool output to its rendering, and the assembly of budgeted answers.
#include "executor/format_output.hpp"

#include <type_traits>
#include <utility>
#include <vector>

#include "executor/comments_budget.hpp"
#include "executor/json_render.hpp"
#include "executor/markdown.hpp"
#include "executor/serializers.hpp"

namespace tavrel::executor {

namespace {

core::Result<std::string> assembled(core::Result<pipeline::BudgetedOutput> budgeted) {
    if (!budgeted)
        return core::fail(std::move(budgeted).error());
    return assemble_budgeted(*budgeted);
}

} // namespace

std::string assemble_budgeted(const pipeline::BudgetedOutput& budgeted) {
    std::string out;
    if (budgeted.page_index) {
        out = pipeline::write_page_index(*budgeted.page_index);
        out += "\n\n";
    }
    out += budgeted.body;
    if (budgeted.notice) {
        out += "\n\n";
        out += *budgeted.notice;
    }
    return out;
}

core::Result<std::string> format_tool_output(ToolOutput output,
                                             const pipeline::FormatOptions* options) {
    pipeline::FormatOptions opts = options ? *options : pipeline::FormatOptions{};
    opts.kind = pipeline::FormatKind::compact;

    return std::visit(
        [&opts](auto&& out) -> core::Result<std::string> {
            using T = std::decay_t<decltype(out)>;
            using O = ToolOutput;
            if constexpr (std::is_same_v<T, O::MergeRequests>) {
                return assembled(
                    pipeline::format_merge_requests_budgeted(opts, std::move(out.items)));
            } else if constexpr (std::is_same_v<T, O::MergeRequest>) {
                std::vector<core::MergeRequest> one;
                one.push_back(std::move(out.merge_request));
                return assembled(pipeline::format_merge_requests_budgeted(opts, std::move(one)));
            } else if constexpr (std::is_same_v<T, O::Issues>) {
                return assembled(pipeline::format_issues_budgeted(opts, std::move(out.items)));
            } else if constexpr (std::is_same_v<T, O::Issue>) {
                std::vector<core::Issue> one;
                one.push_back(std::move(out.issue));
                return assembled(pipeline::format_issues_budgeted(opts, std::move(one)));
            } else if constexpr (std::is_same_v<T, O::Diffs>) {
                return assembled(pipeline::format_diffs_budgeted(opts, std::move(out.items)));
            } else if constexpr (std::is_same_v<T, O::Comments> ||
                                 std::is_same_v<T, O::Discussions>) {
                return assembled(render_budgeted_thread_list(opts, out.items));
            } else if constexpr (std::is_same_v<T, O::Pipeline>) {
                return render_pipeline_markdown(out.pipeline);
            } else if constexpr (std::is_same_v<T, O::JobLog>) {
                return render_job_log_markdown(out.log);
            } else if constexpr (std::is_same_v<T, O::Statuses>) {
                return render_statuses_markdown(out.items);
            } else if constexpr (std::is_same_v<T, O::Users>) {
                return render_users_markdown(out.items);
            } else if constexpr (std::is_same_v<T, O::MeetingNotes>) {
                return render_meeting_notes_markdown(out.items);
            } else if constexpr (std::is_same_v<T, O::MeetingTranscript>) {
                return render_meeting_transcript_markdown(out.transcript);
            } else if constexpr (std::is_same_v<T, O::IssueRelations>) {
                return render_issue_relations_json(out.relations);
            } else if constexpr (std::is_same_v<T, O::Chats>) {
                return render_chats_markdown(out.items);
            } else if constexpr (std::is_same_v<T, O::Messages>) {
                return render_messages_markdown(out.items);
            } else if constexpr (std::is_same_v<T, O::Message>) {
                return format_chat_message_line(out.message);
            } else if constexpr (std::is_same_v<T, O::Assets>) {
                return render_assets_json(out);
            } else if constexpr (std::is_same_v<T, O::AssetDownload>) {
                return render_asset_download_json(out);
            } else if constexpr (std::is_same_v<T, O::AssetUpload>) {
                return render_asset_upload_json(out);
            } else if constexpr (std::is_same_v<T, O::AssetDelete>) {
                return render_asset_delete_json(out);
            } else if constexpr (std::is_same_v<T, O::Structures>) {
                return render_structures_json(out.items);
            } else if constexpr (std::is_same_v<T, O::StructureForest>) {
                return render_structure_forest_json(out.forest);
            } else if constexpr (std::is_same_v<T, O::StructureValues>) {
                return render_structure_values_json(out.values);
            } else if constexpr (std::is_same_v<T, O::StructureViews>) {
                return render_structure_views_json(out.items);
            } else if constexpr (std::is_same_v<T, O::ForestModification>) {
                return render_forest_modification_json(out.change);
            } else {
                static_assert(std::is_same_v<T, O::Text>);
                return std::move(out.text);
            }
        },
        std::move(output.value));
}

} // namespace tavrel::executor
