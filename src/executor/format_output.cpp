// Routing of each tool output to its rendering, and the assembly of budgeted answers.
#include "executor/format_output.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "executor/comments_budget.hpp"
#include "executor/json_render.hpp"
#include "executor/markdown.hpp"
#include "executor/more_line.hpp"
#include "executor/serializers.hpp"
#include "pipeline/truncate.hpp"

namespace tavrel::executor {

namespace {

core::Result<std::string> assembled(core::Result<pipeline::BudgetedOutput> budgeted) {
    if (!budgeted)
        return core::fail(std::move(budgeted).error());
    return assemble_budgeted(*budgeted);
}

// A job log whose answer is over the budget keeps the whole lines from its start that fit, and
// says which lines those are and how to read on; the answer then fits like every other one.
std::string budgeted_job_log_markdown(const core::JobLogOutput& log,
                                      const pipeline::FormatOptions& options) {
    std::string full = render_job_log_markdown(log);
    if (options.budget_chars == 0 || full.size() <= options.budget_chars)
        return full;
    const std::uint64_t frame = full.size() - log.content.size();
    const std::uint64_t all_lines =
        log.content.empty() ? 0 : 1 + std::count(log.content.begin(), log.content.end(), '\n');
    auto notice_for = [&](std::uint64_t shown, std::uint64_t lines) {
        return pipeline::cut_item_notice(shown, full.size()) + " Lines 1-" + std::to_string(lines) +
               " of " + std::to_string(all_lines) +
               " shown; use `offset` and `limit` to read the rest in pages.";
    };
    // The notice at its longest, so that the cut leaves room for it whatever it says.
    const std::uint64_t reserve = notice_for(full.size(), all_lines).size() + 2;
    const std::uint64_t room =
        options.budget_chars > frame + reserve ? options.budget_chars - frame - reserve : 0;
    std::string_view content = log.content;
    std::size_t end = content.rfind('\n', static_cast<std::size_t>(room));
    std::uint64_t lines = 0;
    core::JobLogOutput cut = log;
    if (end == std::string_view::npos || end == 0) {
        // Not one whole line fits: the first line, cut.
        cut.content = pipeline::truncate_chars(content.substr(0, content.find('\n')),
                                               static_cast<std::size_t>(room));
        while (cut.content.size() > room && !cut.content.empty())
            cut.content = pipeline::truncate_chars(cut.content, cut.content.size() / 2);
        lines = 1;
    } else {
        cut.content = std::string(content.substr(0, end));
        lines = 1 + std::count(cut.content.begin(), cut.content.end(), '\n');
    }
    std::string out = render_job_log_markdown(cut);
    if (options.notices)
        out += "\n\n" + notice_for(out.size(), lines);
    return out;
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
    // The line that says more exist is part of the answer: the rendering gets the rest of the
    // budget, and a value to read on from may take at most half of it.
    const std::optional<std::string> more = more_line(output, opts.budget_chars / 2);
    if (more && opts.budget_chars != 0)
        opts.budget_chars -= std::min<std::uint64_t>(opts.budget_chars - 1, more->size() + 2);

    auto text = std::visit(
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
                return budgeted_job_log_markdown(out.log, opts);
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
    if (text && more) {
        *text += "\n\n";
        *text += *more;
    }
    return text;
}

} // namespace tavrel::executor
