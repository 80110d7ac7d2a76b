// The fitting of every kind of answer a description names: the kinds that page in a rendering of
// their own (pipelines by job, job logs by whole lines, relations by issue, files inline by runs
// of base64), and the hand-over of the others to their formatters.
#include "answer/answer_description.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <type_traits>
#include <utility>

#include "answer/comments_budget.hpp"
#include "answer/forest_render.hpp"
#include "answer/markdown.hpp"
#include "answer/record_lists.hpp"
#include "answer/serializers.hpp"
#include "answer/truncate.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {

namespace json = codec::json;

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
BudgetedOutput budgeted_job_log_markdown(const core::JobLogOutput& log,
                                         const FormatOptions& options) {
    BudgetedOutput answer;
    std::string full = render_job_log_markdown(log);
    if (fits_budget(options, full)) {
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
        const std::uint64_t frame_lines = line_count(full) - (log.content.empty() ? 0 : all_lines);
        most_lines = lines_left(options.budget_lines, frame_lines + 2);
    }
    auto notice_for = [&](std::uint64_t shown, std::uint64_t lines, std::string_view last) {
        return cut_item_notice(shown, full.size()) + " " +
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
        BudgetedOutput out;
        std::size_t end = content.rfind('\n', static_cast<std::size_t>(room));
        std::uint64_t lines = 0;
        core::JobLogOutput cut = log_frame;
        if (end == std::string_view::npos || end == 0) {
            // Not one whole line fits: the first line, cut to the room in bytes (a cut in
            // characters would leave a line of a multi-byte script several times the room).
            cut.content = truncate_bytes(content.substr(0, content.find('\n')),
                                         static_cast<std::size_t>(room));
            lines = 1;
        } else {
            cut.content = std::string(content.substr(0, end));
            lines = 1 + std::count(cut.content.begin(), cut.content.end(), '\n');
        }
        out.body = render_job_log_markdown(cut);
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
        const std::string text = assemble_answer(answer);
        if (tokens::within_agent_tokens(text, tokens))
            break;
        const std::uint64_t over =
            tokens::bytes_over_tokens(text.size(), tokens::agent_tokens(text), tokens);
        const std::uint64_t less = over + over / 8 + 16;
        room = room > less ? room - less : 0;
        answer = lines_within(room);
    }
    enforce_budget(answer, options.budget_chars, tokens, options.budget_lines);
    return answer;
}

// A text whole, as a budgeted answer.
BudgetedOutput whole(std::string text, std::uint64_t shown) {
    BudgetedOutput out;
    out.body = std::move(text);
    out.body_len = out.body.size();
    out.shown = shown;
    return out;
}

// The list whole when it fits, else its items in list order paged by the budget.
core::Result<BudgetedOutput> fit_rendered_list(const FormatOptions& options,
                                               const RenderedList& items) {
    std::string all = items.render(list_order(items.count));
    if (fits_budget(options, all))
        return whole(std::move(all), items.count);
    ListSpec list;
    list.count = items.count;
    list.label = items.noun;
    list.whole_size = all.size();
    list.full_size = all.size();
    all.clear();
    all.shrink_to_fit();
    list.render = [&items](const Positions& positions) {
        return core::Result<std::string>(items.render(positions));
    };
    list.render_from_any_thread = true;
    list.chunk_label = [&items](const Positions& positions) {
        return list_chunk_label(items.noun, positions);
    };
    const Positions order = list_order(items.count);
    list.first = [&list, &order](std::uint64_t limit) {
        return first_by_rank(order, list.render, limit);
    };
    return budgeted_list(options, list);
}

// One job of a pipeline's answer: the `job`-th of stage `stage`, or the `job`-th failed job.
struct CiJobEntry {
    bool failed = false;
    std::size_t stage = 0;
    std::size_t job = 0;
};

// A pipeline with many jobs, paged job by job: every answer has the pipeline's head, and the
// stages and failed jobs of the jobs it holds.
core::Result<BudgetedOutput> budgeted_ci_run(const FormatOptions& options,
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
    return fit_rendered_list(
        options,
        rendered_list(std::move(entries), "jobs",
                      [&whole, &head, all](const std::vector<CiJobEntry>& picked) {
                          if (picked.size() == all)
                              return render_ci_run_markdown(whole);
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
                              part.stages.back().jobs.push_back(
                                  whole.stages[entry.stage].jobs[entry.job]);
                          }
                          return render_ci_run_markdown(part);
                      }));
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
core::Result<BudgetedOutput> budgeted_relations(const FormatOptions& options,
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
    return fit_rendered_list(
        options,
        rendered_list(std::move(entries), "relations",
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
                          return json::write_pretty(format_relations_value(part));
                      }));
}

// The document whole when it fits; else its base64 text paged by the budget, chunk N holding the
// N-th run of whole 4-character groups of it.
core::Result<BudgetedOutput> budgeted_download(Base64Document paged, const FormatOptions& options) {
    std::string all = json::write_pretty(paged.document);
    const std::uint64_t budget = options.budget_chars;
    json::Value* member =
        paged.document.is_object() ? paged.document.as_object().find(paged.member) : nullptr;
    if (fits_budget(options, all) || member == nullptr || !member->is_string() || !options.notices)
        return fit_text(options, std::move(all));
    const std::string data = std::move(member->as_string());
    *member = json::Value(std::string());
    const std::uint64_t frame_size = json::write_pretty(paged.document).size();
    const std::uint64_t total = data.size();
    auto notice_for = [total, &paged](std::uint64_t number, std::uint64_t chunks,
                                      std::uint64_t from, std::uint64_t to) {
        return "Chunk " + std::to_string(number) + "/" + std::to_string(chunks) +
               ": base64 characters " + std::to_string(from) + "-" + std::to_string(to) + " of " +
               std::to_string(total) + " in `" + paged.member +
               "`; join the chunks in order to decode the file. Use `chunk: N` "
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
        return fit_text(options, std::move(all));
    const std::uint64_t chunks = (total + page - 1) / page;
    const std::uint64_t number = options.chunk && *options.chunk >= 2 ? *options.chunk : 1;
    if (number > chunks)
        return core::fail(chunk_past_last(number, chunks));
    const std::uint64_t from = std::min(total, (number - 1) * page);
    const std::uint64_t to = std::min(total, from + page);
    *member = json::Value(data.substr(from, to - from));
    BudgetedOutput out;
    out.body = json::write_pretty(paged.document);
    out.body_len = out.body.size();
    out.shown = 1;
    out.total = 1;
    out.trimmed = true;
    out.notice = notice_for(number, chunks, from + (to > from ? 1 : 0), to);
    out.chunks = chunks;
    enforce_budget(out, budget, options.budget_tokens, options.budget_lines);
    return out;
}

} // namespace

namespace {

template <class T> struct IsLent : std::false_type {};
template <class T> struct IsLent<std::reference_wrapper<const T>> : std::true_type {};

// The parts whose fitting only reads them, held or lent (the kinds lent are these).
template <class T>
constexpr bool k_fitted_read_only =
    std::is_same_v<T, std::vector<core::Issue>> || std::is_same_v<T, std::vector<core::Comment>> ||
    std::is_same_v<T, std::vector<core::Discussion>> || std::is_same_v<T, core::CiRun> ||
    std::is_same_v<T, core::IssueRelations> || std::is_same_v<T, core::StructureForest>;

template <class T>
core::Result<BudgetedOutput> fit_read_only(const FormatOptions& options, const T& parts) {
    if constexpr (std::is_same_v<T, std::vector<core::Issue>>)
        return format_issues_budgeted(options, parts);
    else if constexpr (std::is_same_v<T, std::vector<core::Comment>> ||
                       std::is_same_v<T, std::vector<core::Discussion>>)
        return render_budgeted_thread_list(options, parts);
    else if constexpr (std::is_same_v<T, core::CiRun>)
        return budgeted_ci_run(options, parts);
    else if constexpr (std::is_same_v<T, core::IssueRelations>)
        return budgeted_relations(options, parts);
    else {
        static_assert(std::is_same_v<T, core::StructureForest>);
        return budgeted_structure_forest(options, parts);
    }
}

} // namespace

core::Result<BudgetedOutput> fit_answer(AnswerDescription answer) {
    const FormatOptions& options = answer.budget;
    return std::visit(
        [&options](auto& parts) -> core::Result<BudgetedOutput> {
            using T = std::decay_t<decltype(parts)>;
            if constexpr (IsLent<T>::value) {
                return fit_read_only(options, parts.get());
            } else if constexpr (k_fitted_read_only<T>) {
                return fit_read_only(options, parts);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return fit_text(options, std::move(parts));
            } else if constexpr (std::is_same_v<T, std::vector<core::MergeRequest>>) {
                return format_merge_requests_budgeted(options, std::move(parts));
            } else if constexpr (std::is_same_v<T, std::vector<core::FileDiff>>) {
                return format_diffs_budgeted(options, std::move(parts));
            } else if constexpr (std::is_same_v<T, IssueDocument>) {
                if (parts.enlarged())
                    return budgeted_issue_document(options, parts);
                std::vector<core::Issue> one;
                one.push_back(std::move(parts.issue));
                return format_issues_budgeted(options, one);
            } else if constexpr (std::is_same_v<T, std::reference_wrapper<IssueDocument>>) {
                IssueDocument& lent = parts.get();
                if (lent.enlarged())
                    return budgeted_issue_document(options, lent);
                // The issue is the list's one item while it is fitted, then goes back.
                std::vector<core::Issue> one;
                one.push_back(std::move(lent.issue));
                auto fitted = format_issues_budgeted(options, one);
                lent.issue = std::move(one.front());
                return fitted;
            } else if constexpr (std::is_same_v<T, core::JobLogOutput>) {
                return budgeted_job_log_markdown(parts, options);
            } else if constexpr (std::is_same_v<T, RenderedList>) {
                return fit_rendered_list(options, parts);
            } else {
                static_assert(std::is_same_v<T, Base64Document>);
                return budgeted_download(std::move(parts), options);
            }
        },
        answer.parts);
}

} // namespace tavrel::answer
