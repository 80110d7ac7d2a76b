// Budgeted list answers: the notices, the chunk page index and the formatters of issue,
// merge-request and diff lists.
#include "answer/page_index.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "answer/answer_fit.hpp"
#include "answer/budget.hpp"
#include "answer/diff_render.hpp"
#include "answer/encoders.hpp"
#include "answer/list_answer.hpp"
#include "answer/renderers.hpp"
#include "answer/shape.hpp"
#include "answer/trim_strategy.hpp"
#include "answer/truncate.hpp"
#include "codec/json.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {

namespace json = codec::json;

namespace {

enum class SinglePosition { AsRun, Alone };

// Runs of consecutive positions, each "a-b", shifted by `base`; a run of one position reads
// "a-a", or "a" alone.
std::string runs_text(const std::vector<std::uint64_t>& positions, std::uint64_t base,
                      SinglePosition single = SinglePosition::AsRun) {
    std::string out;
    std::size_t i = 0;
    while (i < positions.size()) {
        std::size_t j = i;
        while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1)
            ++j;
        if (!out.empty())
            out += ',';
        out += std::to_string(positions[i] + base);
        if (j != i || single == SinglePosition::AsRun) {
            out += '-';
            out += std::to_string(positions[j] + base);
        }
        i = j + 1;
    }
    return out;
}

bool is_one_run(const ChunkEntry& entry) {
    if (entry.positions.empty())
        return true;
    if (entry.positions.size() != entry.limit || entry.positions.front() != entry.offset)
        return false;
    for (std::size_t i = 1; i < entry.positions.size(); ++i)
        if (entry.positions[i] != entry.positions[i - 1] + 1)
            return false;
    return true;
}

// "3 closed, 17 open": the chunk's records counted by exact state text, in byte order.
template <class Record>
std::string state_groups(const std::vector<Record>& records,
                         const std::vector<std::uint64_t>& positions) {
    std::map<std::string, std::uint64_t> counts;
    for (std::uint64_t position : positions)
        ++counts[records[position].state];
    std::string out;
    for (const auto& [state, count] : counts) {
        if (!out.empty())
            out += ", ";
        out += std::to_string(count);
        out += ' ';
        out += state;
    }
    return out;
}

template <class Record>
std::string state_chunk_label(std::string_view noun, const std::vector<Record>& records,
                              const std::vector<std::uint64_t>& positions) {
    if (positions.empty())
        return "none";
    std::string out(noun);
    out += " #";
    out += position_ranges(positions);
    out += " (";
    out += state_groups(records, positions);
    out += ')';
    return out;
}

template <class Record, class Write>
std::uint64_t compact_size(const std::vector<Record>& records, Write write) {
    std::string out = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0)
            out += ',';
        write(records[i], out);
    }
    out += ']';
    return out.size();
}

// The shape-detected encoding of a list's pretty JSON, with the built-in encoder settings (a
// loaded pipeline configuration never reaches the typed formatters); the pretty JSON itself when
// no encoder gives a shorter text.
core::Result<std::string> shape_encoded(core::Result<std::string> pretty) {
    if (!pretty)
        return pretty;
    std::optional<JsonResponse> json;
    const ShapeInfo shape = detect_shape(*pretty, json);
    static const MckpConfig settings;
    if (auto encoded = encode_with_format(settings, *pretty, shape, json ? &*json : nullptr))
        return std::move(encoded->text);
    return pretty;
}

template <class Record, class ToValue>
std::string pretty_array(const std::vector<Record>& records, ToValue to_value) {
    json::Array array;
    array.reserve(records.size());
    for (const Record& record : records)
        array.push_back(to_value(record));
    return json::write_pretty(json::Value(std::move(array)));
}

// What differs between the three list formatters.
template <class Record> struct ListKind;

template <> struct ListKind<core::Issue> {
    static constexpr std::string_view tool = "get_issues";
    static constexpr std::string_view label = "issues";
    static void write(const core::Issue& r, std::string& out) { write_issue_json(r, out); }
    static core::Result<std::string> compact(const std::vector<core::Issue>& records) {
        return render_issue_table(records, TrimLevel::full);
    }
    static core::Result<std::string> pretty(const std::vector<core::Issue>& records) {
        return write_issues_pretty_json(records);
    }
    static core::Result<std::string> adaptive(const std::vector<core::Issue>& records) {
        return encode_issues_adaptive(records);
    }
    static core::Result<TrimResult> trim(const std::vector<core::Issue>& records,
                                         TrimStrategy strategy, const TrimBudget& budget) {
        return trim_items_to_budget(records, strategy, budget);
    }
    static std::string chunk_label(const std::vector<core::Issue>& records,
                                   const std::vector<std::uint64_t>& positions) {
        return issue_chunk_label(records, positions);
    }
};

template <> struct ListKind<core::MergeRequest> {
    static constexpr std::string_view tool = "get_merge_requests";
    static constexpr std::string_view label = "merge_requests";
    static void write(const core::MergeRequest& r, std::string& out) {
        write_merge_request_json(r, out);
    }
    static core::Result<std::string> compact(const std::vector<core::MergeRequest>& records) {
        return render_merge_request_table(records, TrimLevel::full);
    }
    static core::Result<std::string> pretty(const std::vector<core::MergeRequest>& records) {
        return write_merge_requests_pretty_json(records);
    }
    static core::Result<std::string> adaptive(const std::vector<core::MergeRequest>& records) {
        return encode_merge_requests_adaptive(records);
    }
    static core::Result<TrimResult> trim(const std::vector<core::MergeRequest>& records,
                                         TrimStrategy strategy, const TrimBudget& budget) {
        return trim_merge_requests_to_budget(records, strategy, budget);
    }
    static std::string chunk_label(const std::vector<core::MergeRequest>& records,
                                   const std::vector<std::uint64_t>& positions) {
        return merge_request_chunk_label(records, positions);
    }
};

template <> struct ListKind<core::FileDiff> {
    static constexpr std::string_view tool = "get_merge_request_diffs";
    static constexpr std::string_view label = "diffs";
    static void write(const core::FileDiff& r, std::string& out) { write_file_diff_json(r, out); }
    static core::Result<std::string> compact(const std::vector<core::FileDiff>& records) {
        return encode_file_diff(records);
    }
    static core::Result<std::string> pretty(const std::vector<core::FileDiff>& records) {
        return write_diffs_pretty_json(records);
    }
    static core::Result<std::string> adaptive(const std::vector<core::FileDiff>& records) {
        return encode_diffs_adaptive(records);
    }
    static core::Result<TrimResult> trim(const std::vector<core::FileDiff>& records,
                                         TrimStrategy strategy, const TrimBudget& budget) {
        return trim_diffs_to_budget(records, strategy, budget);
    }
    static std::string chunk_label(const std::vector<core::FileDiff>& records,
                                   const std::vector<std::uint64_t>& positions) {
        return diff_chunk_label(records, positions);
    }
};

template <class Record>
core::Result<std::string> render_by_kind(FormatKind kind, const std::vector<Record>& records) {
    using K = ListKind<Record>;
    switch (kind) {
    case FormatKind::compact:
        return K::compact(records);
    case FormatKind::pretty_json:
        return K::pretty(records);
    default:
        return K::adaptive(records);
    }
}

// The scheme the three formatters share: whole when the rendering fits; otherwise the selection
// gives the first answer, and the chunks after it follow in list order.
template <class Record>
core::Result<BudgetedOutput> format_budgeted(const FormatOptions& options,
                                             const std::vector<Record>& records) {
    using K = ListKind<Record>;
    const std::uint64_t n = records.size();
    const std::uint64_t full_size = compact_size(records, &K::write);
    auto rendering = render_by_kind(options.kind, records);
    if (!rendering)
        return core::fail(std::move(rendering).error());
    if (fits_budget(options, *rendering)) {
        BudgetedOutput out;
        out.body_len = rendering->size();
        out.body = std::move(*rendering);
        out.shown = n;
        out.full_size = full_size;
        return out;
    }
    const TrimStrategy strategy = strategy_for_tool(options, K::tool);
    ListSpec list;
    list.count = n;
    list.label = std::string(K::label);
    list.whole_size = rendering->size();
    list.full_size = full_size;
    list.render = [&records, &options](const Positions& positions) {
        return render_by_kind(options.kind, pick_positions(records, positions));
    };
    list.chunk_label = [&records](const Positions& positions) {
        return K::chunk_label(records, positions);
    };
    list.first = [&](std::uint64_t limit) -> core::Result<FirstChunk> {
        auto outcome =
            K::trim(records, strategy, TrimBudget{tokens::tokens_within_chars(limit), 0.2, 3});
        if (!outcome)
            return core::fail(std::move(outcome).error());
        if (options.kind == FormatKind::pretty_json) {
            // The pretty form of the kept items is longer than their table: it is fitted on its
            // own, so that the answer still holds exactly the items it counts.
            Positions ranked = outcome->ranked;
            if (ranked.empty())
                ranked = kept_positions(*outcome, n);
            return first_by_rank(
                ranked,
                [&records](const Positions& positions) {
                    return K::pretty(pick_positions(records, positions));
                },
                limit);
        }
        FirstChunk first;
        first.positions = kept_positions(*outcome, n);
        first.text = std::move(outcome->output);
        first.cut_from = outcome->cut_from;
        first.detail = std::move(outcome->detail);
        return first;
    };
    return budgeted_list(options, list);
}

} // namespace

std::vector<std::vector<std::uint64_t>> plan_chunks(std::uint64_t count,
                                                    const std::vector<std::uint64_t>& kept) {
    std::vector<std::uint64_t> first = kept;
    std::sort(first.begin(), first.end());
    first.erase(std::unique(first.begin(), first.end()), first.end());
    first.erase(std::lower_bound(first.begin(), first.end(), count), first.end());
    // Every run fits: the plan by count alone.
    const std::uint64_t size = later_chunk_items(first.size(), false);
    auto plan = plan_fitted_chunks(count, first, size, size, [](const std::vector<std::uint64_t>&) {
        return core::Result<bool>(true);
    });
    return std::move(*plan);
}

std::uint64_t later_chunk_items(std::uint64_t kept, bool cut) {
    return kept == 0 || cut ? k_default_chunk_size : kept;
}

std::string cut_item_notice(std::uint64_t shown, std::uint64_t full) {
    return "Cut by budget: showing " + std::to_string(shown) + "/" + std::to_string(full) +
           " characters of an item larger than the budget.";
}

BudgetedOutput later_chunk_output(const FormatOptions& options, std::string text, PageIndex index,
                                  std::uint64_t full_size) {
    const std::uint64_t number = index.returned;
    const std::uint64_t shown = index.shown;
    const std::uint64_t total = index.total;
    const std::uint64_t chunks = index.chunk_count;
    BudgetedOutput out;
    out.total = total;
    out.shown = shown;
    out.full_size = full_size;
    out.chunks = chunks;
    out.trimmed = true;
    if (!options.notices) {
        out.body = std::move(text);
        out.body_len = out.body.size();
        enforce_budget(out, options.budget_chars, options.budget_tokens, options.budget_lines);
        return out;
    }
    const std::string chunk_notice = "Chunk " + std::to_string(number) + "/" +
                                     std::to_string(chunks) + ": " + std::to_string(shown) +
                                     " of " + std::to_string(total) + " " + index.label +
                                     ". Use `chunk: N` parameter to fetch a specific chunk.";
    out.page_index = std::move(index);
    out.notice = chunk_notice;
    out.body = std::move(text);
    out.body_len = out.body.size();
    if (fits_budget(options, assemble_answer(out)))
        return out;
    // One item larger than the budget alone: its text is cut to what the index and the notice,
    // the cut notice at its longest among them, leave.
    const std::uint64_t whole = out.body.size();
    out.notice = chunk_notice + " " + cut_item_notice(whole, whole);
    const std::string index_text = write_page_index(*out.page_index);
    const std::uint64_t frame = index_text.size() + out.notice->size() + 4;
    const std::uint64_t budget = options.budget_chars;
    out.body = truncate_to_budget(out.body, budget > frame ? budget - frame : 0,
                                  tokens_left(options.budget_tokens, frame));
    if (options.budget_lines != 0)
        out.body =
            truncate_lines(out.body, lines_left(options.budget_lines, line_count(index_text) + 3));
    out.notice = chunk_notice + " " + cut_item_notice(out.body.size(), whole);
    out.body_len = out.body.size();
    enforce_budget(out, budget, options.budget_tokens, options.budget_lines);
    return out;
}

core::CoreError chunk_past_last(std::uint64_t asked, std::uint64_t chunks) {
    const std::string count = std::to_string(chunks);
    std::string text = "No chunk " + std::to_string(asked) + ": this answer has " + count +
                       (chunks == 1 ? " chunk" : " chunks") + "; ask for `chunk: 1`";
    if (chunks > 1)
        text += " to `chunk: " + count + "`";
    return core::CoreError::invalid_arguments(text + ".");
}

std::optional<core::CoreError> refuse_past_last(const FormatOptions& options,
                                                std::uint64_t chunks) {
    if (!options.chunk || *options.chunk <= std::max<std::uint64_t>(chunks, 1))
        return std::nullopt;
    return chunk_past_last(*options.chunk, std::max<std::uint64_t>(chunks, 1));
}

BudgetedOutput fit_text(const FormatOptions& options, std::string text) {
    BudgetedOutput out;
    out.shown = 1;
    const std::uint64_t budget = options.budget_chars;
    if (fits_budget(options, text)) {
        out.body = std::move(text);
        out.body_len = out.body.size();
        return out;
    }
    const std::uint64_t whole = text.size();
    out.trimmed = true;
    if (!options.notices) {
        out.body = truncate_lines(truncate_to_budget(text, budget, options.budget_tokens),
                                  options.budget_lines);
    } else {
        // The notice at its longest (the shown count has no more digits than the whole), so that
        // the cut leaves room for it; it takes one line and the blank one before it.
        const std::uint64_t room = cut_item_notice(whole, whole).size() + 2;
        out.body = truncate_lines(truncate_to_budget(text, budget > room ? budget - room : 0,
                                                     tokens_left(options.budget_tokens, room)),
                                  lines_left(options.budget_lines, 2));
        out.notice = cut_item_notice(out.body.size(), whole);
    }
    out.body_len = out.body.size();
    enforce_budget(out, budget, options.budget_tokens, options.budget_lines);
    return out;
}

ChunkEntry chunk_entry(std::uint64_t number, const std::vector<std::uint64_t>& positions,
                       std::string label) {
    ChunkEntry entry;
    entry.label = std::move(label);
    entry.number = number;
    entry.limit = positions.size();
    entry.offset = positions.empty() ? 0 : positions.front();
    entry.positions = positions;
    return entry;
}

std::string position_ranges(const std::vector<std::uint64_t>& positions) {
    return runs_text(positions, 1);
}

BudgetedOutput write_chunk_summary(const FormatOptions& options, TrimResult outcome,
                                   std::uint64_t full_size, std::uint64_t total,
                                   std::string_view label, std::optional<PageIndex> page_index,
                                   std::optional<std::string> full_text) {
    BudgetedOutput out;
    if (options.kind == FormatKind::pretty_json && full_text)
        out.body = truncate_chars(*full_text, options.budget_chars);
    else
        out.body = std::move(outcome.output);
    if (outcome.trimmed)
        out.total = total;
    out.shown = outcome.kept_count;
    out.full_size = full_size;
    out.body_len = out.body.size();
    out.trimmed = outcome.trimmed;
    if (!outcome.trimmed || !options.notices)
        return out;
    const std::uint64_t kept = outcome.kept_count;
    const std::uint64_t dropped = kept > total ? 0 : total - kept;
    const std::string label_text(label);
    if (!page_index) {
        out.notice =
            "Showing " + std::to_string(kept) + "/" + std::to_string(total) + " " + label_text +
            ". " + std::to_string(dropped) +
            " items trimmed by budget. Use `chunk: N` parameter to fetch a specific chunk.";
    } else if (page_index->chunk_count > 1) {
        const std::string chunks = std::to_string(page_index->chunk_count);
        out.notice = "Chunk 1/" + chunks + ": " + std::to_string(kept) + " most relevant " +
                     label_text + " (by priority). " + std::to_string(total) +
                     " total items across " + chunks +
                     " chunks. Use `chunk: N` parameter to fetch a specific chunk, or request all "
                     "remaining data.";
        out.page_index = std::move(page_index);
    } else {
        out.notice = "Showing " + std::to_string(kept) + "/" + std::to_string(total) + " " +
                     label_text + ". " + std::to_string(dropped) + " items trimmed by budget.";
    }
    if (outcome.cut_from)
        *out.notice += " " + cut_item_notice(out.body.size(), *outcome.cut_from);
    if (outcome.detail)
        *out.notice += " " + *outcome.detail;
    return out;
}

std::string write_page_index(const PageIndex& index) {
    // Every chunk's index says which chunk it came with, so that an agent reading a later one
    // knows where it is.
    const std::string where = index.entries.empty()
                                  ? std::string()
                                  : "Chunk " + std::to_string(index.returned) + "/" +
                                        std::to_string(index.chunk_count) + ": ";
    const std::string header = "[chunks] " + where + std::to_string(index.shown) + "/" +
                               std::to_string(index.total) + " " + index.label + " in " +
                               std::to_string(index.chunk_count) + " chunks:";
    const std::string closing = "[/chunks] Use `chunk: N` parameter to fetch a specific chunk. You "
                                "may not need all chunks.";
    std::vector<std::string> lines;
    lines.reserve(index.entries.size());
    std::uint64_t size = header.size() + 1 + closing.size();
    for (const ChunkEntry& entry : index.entries) {
        std::string line = "  chunk " + std::to_string(entry.number) +
                           " (offset=" + std::to_string(entry.offset) +
                           ", limit=" + std::to_string(entry.limit);
        // A chunk that is no single run names its positions, so that the offset and limit are
        // not read as a range; they count from 1, as the labels do.
        if (!is_one_run(entry))
            line += ", positions=" + runs_text(entry.positions, 1, SinglePosition::Alone);
        line += "): " + entry.label;
        if (entry.number == index.returned)
            line += " << returned in this response";
        size += line.size() + 1;
        lines.push_back(std::move(line));
    }
    // Past its room the index lists the chunks from the first that fit and sums up the rest:
    // each can still be asked for by its number.
    std::size_t listed = lines.size();
    std::string rest;
    // Lines: the header, the entries listed, the line that sums up the rest and the closing one.
    const auto lines_fit = [&index, &lines](std::size_t listed) {
        return index.max_lines == 0 ||
               listed + (listed < lines.size() ? 1 : 0) + 2 <= index.max_lines;
    };
    if (size > index.max_text || !lines_fit(lines.size())) {
        auto rest_line = [&index](std::size_t from) {
            const std::uint64_t first = index.entries[from].number;
            const std::uint64_t last = index.entries.back().number;
            std::string line =
                first == last ? "  chunk " + std::to_string(first)
                              : "  chunks " + std::to_string(first) + "-" + std::to_string(last);
            return line + ": not listed here; fetch each with `chunk: N`";
        };
        size = header.size() + 1 + closing.size();
        listed = 0;
        while (listed < lines.size()) {
            const std::uint64_t with = size + lines[listed].size() + 1;
            const std::uint64_t summed =
                listed + 1 < lines.size() ? rest_line(listed + 1).size() + 1 : 0;
            if (with + summed > index.max_text || !lines_fit(listed + 1))
                break;
            size = with;
            ++listed;
        }
        if (listed == 0)
            return {};
        if (listed < lines.size())
            rest = rest_line(listed);
    }
    std::string out = header;
    for (std::size_t i = 0; i < listed; ++i) {
        out += '\n';
        out += lines[i];
    }
    if (!rest.empty()) {
        out += '\n';
        out += rest;
    }
    out += '\n';
    out += closing;
    return out;
}

std::string assemble_answer(const BudgetedOutput& budgeted) {
    std::string out;
    auto add = [&out](std::string_view piece) {
        if (piece.empty())
            return;
        if (!out.empty())
            out += "\n\n";
        out += piece;
    };
    if (budgeted.page_index)
        add(write_page_index(*budgeted.page_index));
    add(budgeted.body);
    if (budgeted.notice)
        add(*budgeted.notice);
    return out;
}

std::uint64_t assembled_size(const BudgetedOutput& budgeted) {
    std::uint64_t size = 0;
    auto add = [&size](std::uint64_t piece) {
        if (piece == 0)
            return;
        size += (size == 0 ? 0 : 2) + piece;
    };
    if (budgeted.page_index)
        add(write_page_index(*budgeted.page_index).size());
    add(budgeted.body.size());
    if (budgeted.notice)
        add(budgeted.notice->size());
    return size;
}

bool fits_budget(const FormatOptions& options, std::string_view text) {
    if (options.budget_chars == 0)
        return true;
    return text.size() <= options.budget_chars &&
           (options.budget_lines == 0 || line_count(text) <= options.budget_lines) &&
           tokens::within_agent_tokens(text, options.budget_tokens);
}

std::uint64_t tokens_left(std::uint64_t limit, std::uint64_t used) {
    if (limit == 0)
        return 0;
    return limit > used ? limit - used : 1;
}

std::uint64_t lines_left(std::uint64_t limit, std::uint64_t used) {
    return tokens_left(limit, used);
}

void enforce_budget(BudgetedOutput& budgeted, std::uint64_t budget, std::uint64_t tokens,
                    std::uint64_t lines) {
    const auto fits = [&] {
        if (budget == 0 || assembled_size(budgeted) > budget)
            return budget == 0;
        if (lines != 0 && line_count(assemble_answer(budgeted)) > lines)
            return false;
        return tokens == 0 || tokens::within_agent_tokens(assemble_answer(budgeted), tokens);
    };
    if (fits())
        return;
    if (budgeted.page_index) {
        budgeted.page_index->max_text = 0;
        if (fits())
            return;
    }
    // The notice's bytes bound its tokens, and those of the blank line before it.
    const std::uint64_t frame = budgeted.notice ? budgeted.notice->size() + 2 : 0;
    if (frame < budget) {
        budgeted.body =
            truncate_to_budget(budgeted.body, budget - frame, tokens_left(tokens, frame));
        // The notice's lines and the blank one before it.
        if (lines != 0)
            budgeted.body = truncate_lines(
                budgeted.body,
                lines_left(lines, budgeted.notice ? line_count(*budgeted.notice) + 1 : 0));
    } else {
        // Not even the notice fits: it is what the answer keeps.
        budgeted.body.clear();
        if (budgeted.notice)
            budgeted.notice = truncate_to_budget(*budgeted.notice, budget, tokens);
    }
    budgeted.body_len = budgeted.body.size();
}

core::Result<std::string> write_issues_pretty_json(const std::vector<core::Issue>& issues) {
    return pretty_array(issues, &issue_value);
}

core::Result<std::string>
write_merge_requests_pretty_json(const std::vector<core::MergeRequest>& merge_requests) {
    return pretty_array(merge_requests, &merge_request_json_value);
}

core::Result<std::string> write_diffs_pretty_json(const std::vector<core::FileDiff>& diffs) {
    return pretty_array(diffs, &file_diff_value);
}

core::Result<std::string> encode_issues_adaptive(const std::vector<core::Issue>& issues) {
    return shape_encoded(write_issues_pretty_json(issues));
}

core::Result<std::string>
encode_merge_requests_adaptive(const std::vector<core::MergeRequest>& merge_requests) {
    return shape_encoded(write_merge_requests_pretty_json(merge_requests));
}

core::Result<std::string> encode_diffs_adaptive(const std::vector<core::FileDiff>& diffs) {
    return shape_encoded(write_diffs_pretty_json(diffs));
}

void write_json_array(const std::vector<core::Comment>& comments, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < comments.size(); ++i) {
        if (i > 0)
            out += ',';
        write_comment_json(comments[i], out);
    }
    out += ']';
}

std::string issue_chunk_label(const std::vector<core::Issue>& issues,
                              const std::vector<std::uint64_t>& positions) {
    return state_chunk_label("issues", issues, positions);
}

std::string merge_request_chunk_label(const std::vector<core::MergeRequest>& merge_requests,
                                      const std::vector<std::uint64_t>& positions) {
    return state_chunk_label("MRs", merge_requests, positions);
}

std::string diff_directory_key(std::string_view file_path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = file_path.find('/', start);
        if (slash == std::string_view::npos) {
            pieces.push_back(file_path.substr(start));
            break;
        }
        pieces.push_back(file_path.substr(start, slash - start));
        start = slash + 1;
    }
    if (pieces.size() == 1)
        return ".";
    const std::size_t take = std::min<std::size_t>(pieces.size() - 1, 3);
    std::string key;
    for (std::size_t i = 0; i < take; ++i) {
        if (i > 0)
            key += '/';
        key += pieces[i];
    }
    return key;
}

std::string diff_chunk_label(const std::vector<core::FileDiff>& diffs,
                             const std::vector<std::uint64_t>& positions) {
    if (positions.empty())
        return "none";
    // The parts of one split patch are one file.
    std::map<std::string, std::set<std::string_view>> groups;
    std::uint64_t added = 0;
    std::uint64_t deleted = 0;
    for (std::uint64_t position : positions) {
        const core::FileDiff& diff = diffs[position];
        groups[diff_directory_key(diff.file_path)].insert(diff.file_path);
        added += diff.additions.value_or(0);
        deleted += diff.deletions.value_or(0);
    }
    std::string out;
    for (const auto& [key, files] : groups) {
        if (!out.empty())
            out += ", ";
        out += key + "/*";
        if (files.size() > 1)
            out += " (" + std::to_string(files.size()) + " files)";
    }
    out += " \u2014 +" + std::to_string(added) + "/-" + std::to_string(deleted);
    return out;
}

core::Result<BudgetedOutput> format_issues_budgeted(const FormatOptions& options,
                                                    std::vector<core::Issue> issues) {
    return format_budgeted(options, issues);
}

core::Result<BudgetedOutput>
format_merge_requests_budgeted(const FormatOptions& options,
                               std::vector<core::MergeRequest> merge_requests) {
    return format_budgeted(options, merge_requests);
}

std::uint64_t diff_part_bytes(const FormatOptions& options) {
    // A quarter of the answer at most, so that a part always fits a chunk beside its notice, in
    // bytes and in tokens alike (a byte never counts more than one token).
    std::uint64_t most = std::max<std::uint64_t>(options.max_item_chars, 1);
    if (options.budget_chars != 0)
        most = std::min(most, std::max<std::uint64_t>(options.budget_chars / 4, 256));
    if (options.budget_tokens != 0)
        most = std::min(most, std::max<std::uint64_t>(options.budget_tokens / 4, 256));
    return most;
}

core::Result<BudgetedOutput> format_diffs_budgeted(const FormatOptions& options,
                                                   std::vector<core::FileDiff> diffs) {
    // A patch longer than one part may be holds the list whole when it fits; otherwise it is split
    // into parts that the chunks carry in order like any other items, so that none of it is out
    // of reach.
    const std::uint64_t most = diff_part_bytes(options);
    const bool long_patch = std::ranges::any_of(
        diffs, [most](const core::FileDiff& diff) { return diff.diff.size() > most; });
    if (!long_patch || options.budget_chars == 0)
        return format_budgeted(options, diffs);
    auto whole = render_by_kind(options.kind, diffs);
    if (!whole)
        return core::fail(std::move(whole).error());
    if (fits_budget(options, *whole))
        return format_budgeted(options, diffs);
    whole->clear();
    whole->shrink_to_fit();
    return format_budgeted(options,
                           split_long_patches(std::move(diffs), static_cast<std::size_t>(most)));
}

} // namespace tavrel::answer
