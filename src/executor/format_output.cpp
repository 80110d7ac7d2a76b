// Each tool output described in the answer's terms, and the assembly of the fitted answer.
#include "executor/format_output.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "answer/answer_description.hpp"
#include "answer/markdown.hpp"
#include "answer/serializers.hpp"
#include "answer/truncate.hpp"
#include "core/call_stop.hpp"
#include "executor/json_render.hpp"
#include "executor/more_line.hpp"

namespace tavrel::executor {

namespace {

using Parts = answer::AnswerDescription::Parts;

// What the output holds, as src/answer fits it: its records, or its items with their rendering.
core::Result<Parts> describe(ToolOutput output) {
    return std::visit(
        [](auto&& out) -> core::Result<Parts> {
            using T = std::decay_t<decltype(out)>;
            using O = ToolOutput;
            if constexpr (std::is_same_v<T, O::MergeRequests>) {
                return Parts(std::move(out.items));
            } else if constexpr (std::is_same_v<T, O::MergeRequest>) {
                std::vector<core::MergeRequest> one;
                one.push_back(std::move(out.merge_request));
                return Parts(std::move(one));
            } else if constexpr (std::is_same_v<T, O::Issues> || std::is_same_v<T, O::Diffs> ||
                                 std::is_same_v<T, O::Comments> ||
                                 std::is_same_v<T, O::Discussions>) {
                return Parts(std::move(out.items));
            } else if constexpr (std::is_same_v<T, O::IssueDocument>) {
                return Parts(answer::IssueDocument(std::move(out)));
            } else if constexpr (std::is_same_v<T, O::CiRun>) {
                return Parts(std::move(out.run));
            } else if constexpr (std::is_same_v<T, O::JobLog>) {
                return Parts(std::move(out.log));
            } else if constexpr (std::is_same_v<T, O::Statuses>) {
                return Parts(answer::rendered_list(std::move(out.items), "statuses",
                                                   &answer::render_statuses_markdown));
            } else if constexpr (std::is_same_v<T, O::Users>) {
                return Parts(answer::rendered_list(std::move(out.items), "users",
                                                   &answer::render_users_markdown));
            } else if constexpr (std::is_same_v<T, O::MeetingNotes>) {
                return Parts(answer::rendered_list(std::move(out.items), "meeting notes",
                                                   &answer::render_meeting_notes_markdown));
            } else if constexpr (std::is_same_v<T, O::MeetingTranscript>) {
                return Parts(answer::rendered_list(
                    std::move(out.transcript.sentences), "sentences",
                    [title =
                         out.transcript.title](std::vector<core::TranscriptSentence> sentences) {
                        core::MeetingTranscript part;
                        part.title = title;
                        part.sentences = std::move(sentences);
                        return answer::render_meeting_transcript_markdown(part);
                    }));
            } else if constexpr (std::is_same_v<T, O::IssueRelations>) {
                return Parts(std::move(out.relations));
            } else if constexpr (std::is_same_v<T, O::Chats>) {
                return Parts(answer::rendered_list(std::move(out.items), "chats",
                                                   &answer::render_chats_markdown));
            } else if constexpr (std::is_same_v<T, O::Messages>) {
                return Parts(answer::rendered_list(std::move(out.items), "messages",
                                                   &answer::render_messages_markdown));
            } else if constexpr (std::is_same_v<T, O::Message>) {
                return Parts(answer::format_chat_message_line(out.message));
            } else if constexpr (std::is_same_v<T, O::Assets>) {
                return Parts(answer::rendered_list(
                    std::move(out.attachments), "attachments",
                    [count = out.count, capabilities = std::move(out.capabilities)](
                        std::vector<codec::json::Value> attachments) {
                        return render_assets_json(
                            O::Assets{std::move(attachments), count, capabilities});
                    }));
            } else if constexpr (std::is_same_v<T, O::AssetDownload>) {
                return Parts(answer::Base64Document{asset_download_value(std::move(out)), "data"});
            } else if constexpr (std::is_same_v<T, O::AssetUpload>) {
                return Parts(render_asset_upload_json(out));
            } else if constexpr (std::is_same_v<T, O::AssetDelete>) {
                return Parts(render_asset_delete_json(out));
            } else if constexpr (std::is_same_v<T, O::Structures>) {
                return Parts(
                    answer::rendered_list(std::move(out.items), "structures",
                                          [](const std::vector<core::Structure>& structures) {
                                              return *render_structures_json(structures);
                                          }));
            } else if constexpr (std::is_same_v<T, O::StructureForest>) {
                return Parts(std::move(out.forest));
            } else if constexpr (std::is_same_v<T, O::StructureValues>) {
                return Parts(answer::rendered_list(std::move(out.values.values), "rows",
                                                   [structure_id = out.values.structure_id](
                                                       std::vector<core::StructureRowValues> rows) {
                                                       return *render_structure_values_json(
                                                           core::StructureValues{structure_id,
                                                                                 std::move(rows)});
                                                   }));
            } else if constexpr (std::is_same_v<T, O::StructureViews>) {
                return Parts(
                    answer::rendered_list(std::move(out.items), "views",
                                          [](const std::vector<core::StructureView>& views) {
                                              return *render_structure_views_json(views);
                                          }));
            } else if constexpr (std::is_same_v<T, O::ForestModification>) {
                auto text = render_forest_modification_json(out.change);
                if (!text)
                    return core::fail(std::move(text).error());
                return Parts(std::move(*text));
            } else if constexpr (std::is_same_v<T, O::Epics>) {
                return Parts(
                    answer::rendered_list(std::move(out.items), "epics", &render_epics_json));
            } else {
                static_assert(std::is_same_v<T, O::Text>);
                return Parts(std::move(out.text));
            }
        },
        std::move(output.value));
}

// The parts of `output` that its fitting only reads, lent where they are; none for the others,
// which a fitting takes apart or moves into a rendering of its own.
std::optional<Parts> lent_parts(const ToolOutput& output) {
    using O = ToolOutput;
    return std::visit(
        [](const auto& out) -> std::optional<Parts> {
            using T = std::decay_t<decltype(out)>;
            if constexpr (std::is_same_v<T, O::Issues> || std::is_same_v<T, O::Comments> ||
                          std::is_same_v<T, O::Discussions>) {
                return Parts(std::cref(out.items));
            } else if constexpr (std::is_same_v<T, O::CiRun>) {
                return Parts(std::cref(out.run));
            } else if constexpr (std::is_same_v<T, O::IssueRelations>) {
                return Parts(std::cref(out.relations));
            } else if constexpr (std::is_same_v<T, O::StructureForest>) {
                return Parts(std::cref(out.forest));
            } else {
                return std::nullopt;
            }
        },
        output.value);
}

// The answer of `output`, whose parts `parts_of` describes; a list is cut in haste first when
// `haste` says the call's time for pages is over.
// An output lent read-only is never cut.
template <class Output, class Describe>
core::Result<std::string> format_described(Output& output, Describe&& parts_of,
                                           const answer::FormatOptions* options, bool haste) {
    answer::FormatOptions opts = options ? *options : answer::FormatOptions{};
    opts.kind = answer::FormatKind::compact;
    if constexpr (!std::is_const_v<Output>) {
        if (haste)
            (void)cut_in_haste(output, opts.budget_chars);
    }
    // The line that says more exist is part of the answer: the rendering gets the rest of the
    // budget, and a value to read on from may take at most half of it. Its bytes bound its
    // tokens and those of the blank line before it, so the joined answer stays within the token
    // limit too.
    std::uint64_t line_room = opts.budget_chars / 2;
    if (opts.budget_chars != 0 && opts.budget_tokens != 0)
        line_room = std::min(line_room, opts.budget_tokens / 2);
    const std::optional<std::string> more = more_line(output, line_room);
    if (more && opts.budget_chars != 0) {
        opts.budget_chars -= std::min<std::uint64_t>(opts.budget_chars - 1, more->size() + 2);
        opts.budget_tokens = answer::tokens_left(opts.budget_tokens, more->size() + 2);
        opts.budget_lines = answer::lines_left(opts.budget_lines, answer::line_count(*more) + 1);
    }

    // Every answer, whatever its kind, is fitted to the budget by src/answer, notice and page
    // index included.
    auto parts = parts_of(output);
    if (!parts)
        return core::fail(std::move(parts).error());
    auto answer = answer::fit_answer({std::move(*parts), opts});
    if (!answer)
        return core::fail(std::move(answer).error());
    // An answer whole is its one chunk: a later one asked for is past its last.
    if (auto refused = answer::refuse_past_last(opts, answer->chunks))
        return core::fail(std::move(*refused));
    std::string text = assemble_budgeted(*answer);
    if (more) {
        text += "\n\n";
        text += *more;
    }
    return text;
}

} // namespace

std::string assemble_budgeted(const answer::BudgetedOutput& budgeted) {
    return answer::assemble_answer(budgeted);
}

core::Result<std::string> format_tool_output(ToolOutput output,
                                             const answer::FormatOptions* options,
                                             const core::CallBounds* call) {
    if (call && call->stopped())
        return core::fail(core::call_stopped_error());
    return format_described(
        output, [](ToolOutput& whole) { return describe(std::move(whole)); }, options,
        call && call->pages_time_over());
}

core::Result<std::string> format_kept_output(ToolOutput& output,
                                             const answer::FormatOptions* options,
                                             const core::CallBounds* call) {
    // A stopped call's reading is not rendered at all: a copy of megabytes alone takes tens of
    // milliseconds, and nobody reads the answer.
    if (call && call->stopped())
        return core::fail(core::call_stopped_error());
    // A document is no list a haste cut shortens: what is kept is what was read.
    if (auto* document = std::get_if<ToolOutput::IssueDocument>(&output.value)) {
        return format_described(
            output,
            [document](ToolOutput&) -> core::Result<Parts> {
                return Parts(std::ref(static_cast<answer::IssueDocument&>(*document)));
            },
            options, false);
    }
    return format_shared_output(output, options, call);
}

core::Result<std::string> format_shared_output(const ToolOutput& output,
                                               const answer::FormatOptions* options,
                                               const core::CallBounds* call) {
    if (call && call->stopped())
        return core::fail(core::call_stopped_error());
    // Decided once: a list cut in haste is cut in a copy, and what is kept is what was read.
    if (!(call && call->pages_time_over())) {
        if (std::optional<Parts> lent = lent_parts(output)) {
            return format_described(
                output,
                [&lent](const ToolOutput&) { return core::Result<Parts>(std::move(*lent)); },
                options, false);
        }
    }
    return format_tool_output(ToolOutput(output), options, call);
}

} // namespace tavrel::executor
