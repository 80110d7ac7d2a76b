// The budgeted lists of issues, merge requests and diffs: their renderings, chunk labels and
// the formatters that page them.
#include "answer/record_lists.hpp"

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
#include "codec/json.hpp"
#include "core/call_stop.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {

namespace json = codec::json;

namespace {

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

// The length of the list's compact JSON, measured one record at a time: the list's whole text is
// never held, beside a rendering of it that may be as long.
template <class Record, class ToValue>
std::uint64_t compact_size(const std::vector<Record>& records, ToValue to_value) {
    std::uint64_t size = records.empty() ? 2 : records.size() + 1;
    for (const Record& record : records)
        size += json::written_size(to_value(record));
    return size;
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
    static json::Value value(const core::Issue& r) { return issue_value(r); }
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
    static json::Value value(const core::MergeRequest& r) { return merge_request_value(r); }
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
    static json::Value value(const core::FileDiff& r) { return file_diff_value(r); }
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
    const std::uint64_t full_size = compact_size(records, &K::value);
    auto rendering = render_by_kind(options.kind, records);
    if (!rendering)
        return core::fail(std::move(rendering).error());
    // A rendering of megabytes ends early once its call is stopped: the rest would weigh a cut.
    if (core::call_stopped())
        return core::fail(core::call_stopped_error());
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
    // Only its length is wanted from here on: the chunks are rendered from the records.
    std::string().swap(*rendering);
    list.render = [&records, &options](const Positions& positions) {
        return render_by_kind(options.kind, pick_positions(records, positions));
    };
    list.render_from_any_thread = true;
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
                                                    const std::vector<core::Issue>& issues) {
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
    // The table and the pretty JSON hold every patch whole, so one longer than the answer may be
    // tells without a rendering that the list does not fit.
    const bool holds_patches_whole = options.kind != FormatKind::adaptive;
    const bool longer_than_answer = std::ranges::any_of(
        diffs, [&](const core::FileDiff& diff) { return diff.diff.size() > options.budget_chars; });
    if (!holds_patches_whole || !longer_than_answer) {
        auto whole = render_by_kind(options.kind, diffs);
        if (!whole)
            return core::fail(std::move(whole).error());
        if (core::call_stopped())
            return core::fail(core::call_stopped_error());
        if (fits_budget(options, *whole))
            return format_budgeted(options, diffs);
    }
    if (core::call_stopped())
        return core::fail(core::call_stopped_error());
    return format_budgeted(options,
                           split_long_patches(std::move(diffs), static_cast<std::size_t>(most)));
}

} // namespace tavrel::answer
