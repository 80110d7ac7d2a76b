// Routing of each tool output to its rendering, and the assembly of budgeted answers.
#include "executor/format_output.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <type_traits>
#include <utility>
#include <vector>

#include "answer/comments_budget.hpp"
#include "answer/forest_render.hpp"
#include "answer/issue_document.hpp"
#include "answer/list_answer.hpp"
#include "answer/markdown.hpp"
#include "answer/record_lists.hpp"
#include "answer/serializers.hpp"
#include "answer/truncate.hpp"
#include "executor/json_render.hpp"
#include "executor/more_line.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::executor {

namespace {

// Tries at a job log's lines that fit the token limit: each gives up what the last was over.
constexpr int k_job_log_tries = 6;

// The log line (counted from 1) a line of the search view stands for: "--- Match at line 12 ---",
// ">>> 12: text" or "    12: text"; none for any other line.
std::optional<std::uint64_t> search_line_number(std::string_view line) {
    constexpr std::string_view match = "--- Match at line ";
    if (line.starts_with(match))
        line.remove_prefix(match.size());
    else if (line.starts_with(">>> ") || line.starts_with("    "))
        line.remove_prefix(4);
    else
        return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
    if (error != std::errc() || end == line.data())
        return std::nullopt;
    return number;
}

// Which lines a job log cut short to its first `lines` shows, in the log's own numbering where
// the view's lines are the log's in a row, and the call that reads on: the next `offset`, or, for
// a search, the offset after the last log line it reached. `last` is the last line shown.
std::string job_log_read_on(const core::JobLogOutput& log, std::uint64_t lines,
                            std::uint64_t view_lines, std::string_view last) {
    const auto offset = [](std::uint64_t next, std::string_view on = "on") {
        return "pass {\"offset\":" + std::to_string(next) + "} to read " + std::string(on) + ".";
    };
    if (log.first_line) {
        const std::uint64_t first = *log.first_line;
        std::string out =
            "Lines " + std::to_string(first + 1) + "-" + std::to_string(first + lines) + " of ";
        if (log.total_lines)
            out += std::to_string(*log.total_lines);
        else
            out += "the log's";
        return out + " shown; " + offset(first + lines);
    }
    if (log.mode == "search") {
        if (const auto reached = search_line_number(last))
            return "The search's answer is shown up to log line " + std::to_string(*reached) +
                   "; narrow `pattern`, or " + offset(*reached, "the log on from there");
    }
    return "Lines 1-" + std::to_string(lines) + " of the " + std::to_string(view_lines) +
           " lines of the " + log.mode +
           " view shown; use `offset` and `limit` to read the log in pages.";
}

// A job log whose answer is over the budget keeps the whole lines from its start that fit, and
// says which lines those are and how to read on; the answer then fits like every other one.
answer::BudgetedOutput budgeted_job_log_markdown(const core::JobLogOutput& log,
                                                 const answer::FormatOptions& options) {
    answer::BudgetedOutput answer;
    std::string full = answer::render_job_log_markdown(log);
    if (answer::fits_budget(options, full)) {
        answer.body = std::move(full);
        return answer;
    }
    const std::uint64_t frame = full.size() - log.content.size();
    const std::uint64_t all_lines =
        log.content.empty() ? 0 : 1 + std::count(log.content.begin(), log.content.end(), '\n');
    // Under a line limit the log's lines share it with the frame around them, and the notice
    // with the blank line before it.
    std::uint64_t most_lines = 0;
    if (options.budget_lines != 0) {
        const std::uint64_t frame_lines =
            answer::line_count(full) - (log.content.empty() ? 0 : all_lines);
        most_lines = answer::lines_left(options.budget_lines, frame_lines + 2);
    }
    auto notice_for = [&](std::uint64_t shown, std::uint64_t lines, std::string_view last) {
        return answer::cut_item_notice(shown, full.size()) + " " +
               job_log_read_on(log, lines, all_lines, last);
    };
    // The notice at its longest, so that the cut leaves room for it whatever it says.
    const std::uint64_t reserve =
        notice_for(full.size(), all_lines, "--- Match at line 18446744073709551615 ---").size() + 2;
    // The lines a line limit leaves, found once for every try below.
    std::string_view content = log.content;
    if (most_lines != 0) {
        std::size_t at = 0;
        for (std::uint64_t feeds = 0; feeds < most_lines && at != std::string_view::npos; ++feeds)
            at = content.find('\n', feeds == 0 ? 0 : at + 1);
        if (at != std::string_view::npos)
            content = content.substr(0, at + 1);
    }
    // The log without its lines, copied once: each try copies that, not the whole log.
    core::JobLogOutput log_frame = log;
    log_frame.content.clear();
    const auto lines_within = [&](std::uint64_t room) {
        answer::BudgetedOutput out;
        std::size_t end = content.rfind('\n', static_cast<std::size_t>(room));
        std::uint64_t lines = 0;
        core::JobLogOutput cut = log_frame;
        if (end == std::string_view::npos || end == 0) {
            // Not one whole line fits: the first line, cut to the room in bytes (a cut in
            // characters would leave a line of a multi-byte script several times the room).
            cut.content = answer::truncate_bytes(content.substr(0, content.find('\n')),
                                                 static_cast<std::size_t>(room));
            lines = 1;
        } else {
            cut.content = std::string(content.substr(0, end));
            lines = 1 + std::count(cut.content.begin(), cut.content.end(), '\n');
        }
        out.body = answer::render_job_log_markdown(cut);
        out.trimmed = true;
        const std::size_t last_start = cut.content.rfind('\n');
        if (options.notices)
            out.notice =
                notice_for(out.body.size(), lines,
                           std::string_view(cut.content)
                               .substr(last_start == std::string::npos ? 0 : last_start + 1));
        return out;
    };
    std::uint64_t room =
        options.budget_chars > frame + reserve ? options.budget_chars - frame - reserve : 0;
    answer = lines_within(room);
    // Lines of a dense script count more tokens than bytes allow for: fewer of them, so that the
    // notice still names the lines shown.
    const std::uint64_t tokens = options.budget_tokens;
    for (int tries = 0; tries < k_job_log_tries && tokens != 0 && room != 0; ++tries) {
        const std::string text = answer::assemble_answer(answer);
        if (tokens::within_agent_tokens(text, tokens))
            break;
        const std::uint64_t over =
            tokens::bytes_over_tokens(text.size(), tokens::agent_tokens(text), tokens);
        const std::uint64_t less = over + over / 8 + 16;
        room = room > less ? room - less : 0;
        answer = lines_within(room);
    }
    answer::enforce_budget(answer, options.budget_chars, tokens, options.budget_lines);
    return answer;
}

// A text whole, as a budgeted answer.
answer::BudgetedOutput whole(std::string text, std::uint64_t shown) {
    answer::BudgetedOutput out;
    out.body = std::move(text);
    out.body_len = out.body.size();
    out.shown = shown;
    return out;
}

// A list in a rendering of its own (markdown, a JSON document): whole when it fits, else its
// items in list order paged by the budget, each answer rendered by `render` from the items it
// holds.
template <class Record, class Render>
core::Result<answer::BudgetedOutput> fitted_list(const answer::FormatOptions& options,
                                                 const std::vector<Record>& items,
                                                 std::string_view noun, const Render& render) {
    std::string all = render(items);
    if (answer::fits_budget(options, all))
        return whole(std::move(all), items.size());
    answer::ListSpec list;
    list.count = items.size();
    list.label = std::string(noun);
    list.whole_size = all.size();
    list.full_size = all.size();
    all.clear();
    all.shrink_to_fit();
    list.render = [&items, &render](const answer::Positions& positions) {
        return core::Result<std::string>(render(answer::pick_positions(items, positions)));
    };
    list.chunk_label = [noun](const answer::Positions& positions) {
        return answer::list_chunk_label(noun, positions);
    };
    const answer::Positions order = answer::list_order(items.size());
    list.first = [&list, &order](std::uint64_t limit) {
        return answer::first_by_rank(order, list.render, limit);
    };
    return answer::budgeted_list(options, list);
}

// One job of a pipeline's answer: the `job`-th of stage `stage`, or the `job`-th failed job.
struct CiJobEntry {
    bool failed = false;
    std::size_t stage = 0;
    std::size_t job = 0;
};

// A pipeline with many jobs, paged job by job: every answer has the pipeline's head, and the
// stages and failed jobs of the jobs it holds.
core::Result<answer::BudgetedOutput> budgeted_ci_run(const answer::FormatOptions& options,
                                                     const core::CiRun& whole) {
    std::vector<CiJobEntry> entries;
    for (std::size_t stage = 0; stage < whole.stages.size(); ++stage) {
        for (std::size_t job = 0; job < whole.stages[stage].jobs.size(); ++job)
            entries.push_back({false, stage, job});
    }
    for (std::size_t job = 0; job < whole.failed_jobs.size(); ++job)
        entries.push_back({true, 0, job});
    const std::size_t all = entries.size();
    // The head alone, copied once: a rendering of some jobs copies it, not every job of the run.
    core::CiRun head = whole;
    head.stages.clear();
    head.failed_jobs.clear();
    return fitted_list(
        options, entries, "jobs", [&whole, &head, all](const std::vector<CiJobEntry>& picked) {
            if (picked.size() == all)
                return answer::render_ci_run_markdown(whole);
            core::CiRun part = head;
            std::optional<std::size_t> stage;
            for (const CiJobEntry& entry : picked) {
                if (entry.failed) {
                    part.failed_jobs.push_back(whole.failed_jobs[entry.job]);
                    continue;
                }
                if (stage != entry.stage) {
                    stage = entry.stage;
                    part.stages.push_back({whole.stages[entry.stage].name, {}});
                }
                part.stages.back().jobs.push_back(whole.stages[entry.stage].jobs[entry.job]);
            }
            return answer::render_ci_run_markdown(part);
        });
}

// The links of an issue's relations, in the order its document writes them.
constexpr std::array<std::vector<core::IssueRelation> core::IssueRelations::*, 4> k_links = {
    &core::IssueRelations::blocked_by, &core::IssueRelations::blocks,
    &core::IssueRelations::related_to, &core::IssueRelations::duplicates};

// One issue of an issue's relations: the parent, the `index`-th subtask, or the `index`-th of
// the links k_links[`link`].
struct RelationEntry {
    enum class Kind : std::uint8_t { Parent, Subtask, Link };
    Kind kind = Kind::Parent;
    std::size_t link = 0;
    std::size_t index = 0;
};

// The relations paged issue by issue: every answer a JSON document of the relations it holds,
// each whole.
core::Result<answer::BudgetedOutput> budgeted_relations(const answer::FormatOptions& options,
                                                        const core::IssueRelations& whole) {
    using Kind = RelationEntry::Kind;
    std::vector<RelationEntry> entries;
    if (whole.parent)
        entries.push_back({Kind::Parent, 0, 0});
    for (std::size_t i = 0; i < whole.subtasks.size(); ++i)
        entries.push_back({Kind::Subtask, 0, i});
    for (std::size_t link = 0; link < k_links.size(); ++link) {
        for (std::size_t i = 0; i < (whole.*k_links[link]).size(); ++i)
            entries.push_back({Kind::Link, link, i});
    }
    return fitted_list(options, entries, "relations",
                       [&whole](const std::vector<RelationEntry>& picked) {
                           core::IssueRelations part;
                           for (const RelationEntry& entry : picked) {
                               if (entry.kind == Kind::Parent)
                                   part.parent = whole.parent;
                               else if (entry.kind == Kind::Subtask)
                                   part.subtasks.push_back(whole.subtasks[entry.index]);
                               else
                                   (part.*k_links[entry.link])
                                       .push_back((whole.*k_links[entry.link])[entry.index]);
                           }
                           return *render_issue_relations_json(part);
                       });
}

core::Result<answer::BudgetedOutput> fitted(core::Result<std::string> text,
                                            const answer::FormatOptions& options) {
    if (!text)
        return core::fail(std::move(text).error());
    return answer::fit_text(options, std::move(*text));
}

// The downloaded file inline: its base64 text paged by the budget when the document does not
// fit, chunk N holding the N-th run of whole 4-character groups of it.
core::Result<answer::BudgetedOutput> budgeted_download(const ToolOutput::AssetDownload& download,
                                                       const answer::FormatOptions& options) {
    std::string all = render_asset_download_json(download);
    const std::uint64_t budget = options.budget_chars;
    if (answer::fits_budget(options, all) || !download.data || !options.notices)
        return answer::fit_text(options, std::move(all));
    const std::string& data = *download.data;
    ToolOutput::AssetDownload frame = download;
    frame.data = std::string();
    const std::uint64_t frame_size = render_asset_download_json(frame).size();
    const std::uint64_t total = data.size();
    auto notice_for = [total](std::uint64_t number, std::uint64_t chunks, std::uint64_t from,
                              std::uint64_t to) {
        return "Chunk " + std::to_string(number) + "/" + std::to_string(chunks) +
               ": base64 characters " + std::to_string(from) + "-" + std::to_string(to) + " of " +
               std::to_string(total) +
               " in `data`; join the chunks in order to decode the file. Use `chunk: N` "
               "parameter to fetch a specific chunk.";
    };
    // The notice at its longest.
    const std::uint64_t reserve = notice_for(total, total, total, total).size() + 2;
    std::uint64_t room = budget > frame_size + reserve ? budget - frame_size - reserve : 0;
    // Every page is as long as the first, so that chunk N starts where N - 1 ended: under a token
    // limit a page holds no more base64 characters than tokens allowed, as a token holds at least
    // one of them, whatever the file's bytes.
    if (options.budget_tokens != 0) {
        const std::uint64_t tokens = options.budget_tokens;
        room = std::min(room, tokens > frame_size + reserve ? tokens - frame_size - reserve : 0);
    }
    const std::uint64_t page = room / 4 * 4;
    if (page == 0)
        return answer::fit_text(options, std::move(all));
    const std::uint64_t chunks = (total + page - 1) / page;
    const std::uint64_t number = options.chunk && *options.chunk >= 2 ? *options.chunk : 1;
    if (number > chunks)
        return core::fail(answer::chunk_past_last(number, chunks));
    const std::uint64_t from = std::min(total, (number - 1) * page);
    const std::uint64_t to = std::min(total, from + page);
    frame.data = data.substr(from, to - from);
    answer::BudgetedOutput out;
    out.body = render_asset_download_json(frame);
    out.body_len = out.body.size();
    out.shown = 1;
    out.total = 1;
    out.trimmed = true;
    out.notice = notice_for(number, chunks, from + (to > from ? 1 : 0), to);
    out.chunks = chunks;
    answer::enforce_budget(out, budget, options.budget_tokens, options.budget_lines);
    return out;
}

core::Result<answer::BudgetedOutput> budgeted_answer(ToolOutput output,
                                                     const answer::FormatOptions& opts) {
    return std::visit(
        [&opts](auto&& out) -> core::Result<answer::BudgetedOutput> {
            using T = std::decay_t<decltype(out)>;
            using O = ToolOutput;
            if constexpr (std::is_same_v<T, O::MergeRequests>) {
                return answer::format_merge_requests_budgeted(opts, std::move(out.items));
            } else if constexpr (std::is_same_v<T, O::MergeRequest>) {
                std::vector<core::MergeRequest> one;
                one.push_back(std::move(out.merge_request));
                return answer::format_merge_requests_budgeted(opts, std::move(one));
            } else if constexpr (std::is_same_v<T, O::Issues>) {
                return answer::format_issues_budgeted(opts, std::move(out.items));
            } else if constexpr (std::is_same_v<T, O::IssueDocument>) {
                if (out.enlarged())
                    return answer::budgeted_issue_document(opts, out);
                std::vector<core::Issue> one;
                one.push_back(std::move(out.issue));
                return answer::format_issues_budgeted(opts, std::move(one));
            } else if constexpr (std::is_same_v<T, O::Diffs>) {
                return answer::format_diffs_budgeted(opts, std::move(out.items));
            } else if constexpr (std::is_same_v<T, O::Comments> ||
                                 std::is_same_v<T, O::Discussions>) {
                return answer::render_budgeted_thread_list(opts, out.items);
            } else if constexpr (std::is_same_v<T, O::CiRun>) {
                return budgeted_ci_run(opts, out.run);
            } else if constexpr (std::is_same_v<T, O::JobLog>) {
                return budgeted_job_log_markdown(out.log, opts);
            } else if constexpr (std::is_same_v<T, O::Statuses>) {
                return fitted_list(opts, out.items, "statuses", &answer::render_statuses_markdown);
            } else if constexpr (std::is_same_v<T, O::Users>) {
                return fitted_list(opts, out.items, "users", &answer::render_users_markdown);
            } else if constexpr (std::is_same_v<T, O::MeetingNotes>) {
                return fitted_list(opts, out.items, "meeting notes",
                                   &answer::render_meeting_notes_markdown);
            } else if constexpr (std::is_same_v<T, O::MeetingTranscript>) {
                const core::MeetingTranscript& transcript = out.transcript;
                return fitted_list(opts, transcript.sentences, "sentences",
                                   [&transcript](std::vector<core::TranscriptSentence> sentences) {
                                       core::MeetingTranscript part;
                                       part.title = transcript.title;
                                       part.sentences = std::move(sentences);
                                       return answer::render_meeting_transcript_markdown(part);
                                   });
            } else if constexpr (std::is_same_v<T, O::IssueRelations>) {
                return budgeted_relations(opts, out.relations);
            } else if constexpr (std::is_same_v<T, O::Chats>) {
                return fitted_list(opts, out.items, "chats", &answer::render_chats_markdown);
            } else if constexpr (std::is_same_v<T, O::Messages>) {
                return fitted_list(opts, out.items, "messages", &answer::render_messages_markdown);
            } else if constexpr (std::is_same_v<T, O::Message>) {
                return answer::fit_text(opts, answer::format_chat_message_line(out.message));
            } else if constexpr (std::is_same_v<T, O::Assets>) {
                const O::Assets& assets = out;
                return fitted_list(opts, assets.attachments, "attachments",
                                   [&assets](std::vector<codec::json::Value> attachments) {
                                       return render_assets_json(O::Assets{std::move(attachments),
                                                                           assets.count,
                                                                           assets.capabilities});
                                   });
            } else if constexpr (std::is_same_v<T, O::AssetDownload>) {
                return budgeted_download(out, opts);
            } else if constexpr (std::is_same_v<T, O::AssetUpload>) {
                return answer::fit_text(opts, render_asset_upload_json(out));
            } else if constexpr (std::is_same_v<T, O::AssetDelete>) {
                return answer::fit_text(opts, render_asset_delete_json(out));
            } else if constexpr (std::is_same_v<T, O::Structures>) {
                return fitted_list(opts, out.items, "structures",
                                   [](const std::vector<core::Structure>& structures) {
                                       return *render_structures_json(structures);
                                   });
            } else if constexpr (std::is_same_v<T, O::StructureForest>) {
                return answer::budgeted_structure_forest(opts, out.forest);
            } else if constexpr (std::is_same_v<T, O::StructureValues>) {
                const std::uint64_t structure_id = out.values.structure_id;
                return fitted_list(opts, out.values.values, "rows",
                                   [structure_id](std::vector<core::StructureRowValues> rows) {
                                       return *render_structure_values_json(
                                           core::StructureValues{structure_id, std::move(rows)});
                                   });
            } else if constexpr (std::is_same_v<T, O::StructureViews>) {
                return fitted_list(opts, out.items, "views",
                                   [](const std::vector<core::StructureView>& views) {
                                       return *render_structure_views_json(views);
                                   });
            } else if constexpr (std::is_same_v<T, O::ForestModification>) {
                return fitted(render_forest_modification_json(out.change), opts);
            } else if constexpr (std::is_same_v<T, O::Epics>) {
                return fitted_list(opts, out.items, "epics", &render_epics_json);
            } else {
                static_assert(std::is_same_v<T, O::Text>);
                return answer::fit_text(opts, std::move(out.text));
            }
        },
        std::move(output.value));
}

} // namespace

std::string assemble_budgeted(const answer::BudgetedOutput& budgeted) {
    return answer::assemble_answer(budgeted);
}

core::Result<std::string> format_tool_output(ToolOutput output,
                                             const answer::FormatOptions* options,
                                             const core::CallBounds* call) {
    answer::FormatOptions opts = options ? *options : answer::FormatOptions{};
    opts.kind = answer::FormatKind::compact;
    if (call && call->pages_time_over())
        (void)cut_in_haste(output, opts.budget_chars);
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

    // Every answer, whatever its kind, is fitted to the budget here, notice and page index
    // included.
    auto answer = budgeted_answer(std::move(output), opts);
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

} // namespace tavrel::executor
