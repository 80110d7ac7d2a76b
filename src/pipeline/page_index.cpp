// Budgeted list answers: the notices, the chunk page index and the formatters of issue,
// merge-request and diff lists.
#include "pipeline/page_index.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "codec/json.hpp"
#include "pipeline/budget.hpp"
#include "pipeline/diff_render.hpp"
#include "pipeline/encoders.hpp"
#include "pipeline/renderers.hpp"
#include "pipeline/shape.hpp"
#include "pipeline/tokens.hpp"
#include "pipeline/trim_strategy.hpp"
#include "pipeline/truncate.hpp"

namespace tavrel::pipeline {

namespace json = codec::json;

namespace {

// A list with nothing kept is cut into chunks of this many items.
constexpr std::uint64_t k_default_chunk_size = 20;

// Chunk labels write a lone position as a run, "5-5", by way of position_ranges; write_page_index
// asks for Alone and gets "5".
enum class SinglePosition { AsRun, Alone };

// Runs of consecutive positions, each "a-b", shifted by `base`; a run of one position reads
// "a-a", or "a" alone.
std::string runs_text(const std::vector<std::uint64_t>& positions, std::uint64_t base,
                      SinglePosition single = SinglePosition::AsRun) {
    std::string out;
    std::size_t i = 0;
    // Each pass writes one run: i marks its start and j moves to its last position, so the input
    // must be ascending for runs to join up. With {0,1,2,4} and base 1 the first pass writes "1-3"
    // and the second "5-5", or "5" under Alone.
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
        // The next run starts just past the end of this one, so no position is written twice.
        i = j + 1;
    }
    return out;
}

// Tells whether offset and limit alone describe the chunk, in which case write_page_index leaves
// the position list out. An empty chunk counts as a run, as it has no positions to name.
bool is_one_run(const ChunkEntry& entry) {
    if (entry.positions.empty())
        return true;
    if (entry.positions.size() != entry.limit || entry.positions.front() != entry.offset)
        return false;
    // Size and start already agree here, so only a gap can still break the run: {0,2,5} has offset
    // 0 and limit 3 but fails at 2.
    for (std::size_t i = 1; i < entry.positions.size(); ++i)
        if (entry.positions[i] != entry.positions[i - 1] + 1)
            return false;
    return true;
}

// Copies the records at the given positions, in that order, and leaves the source list whole for
// the labels made later. Positions are used as indexes without a check; those of plan_chunks are
// below the record count.
template <class Record>
std::vector<Record> pick(const std::vector<Record>& records,
                         const std::vector<std::uint64_t>& positions) {
    std::vector<Record> out;
    out.reserve(positions.size());
    for (std::uint64_t position : positions)
        out.push_back(records[position]);
    return out;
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

// Label for records that carry a state. Positions {0,1,4} of issues, the second one closed and the
// others open, give "issues #1-2,5-5 (1 closed, 2 open)". An empty chunk, such as chunk 1 when
// nothing was kept, reads "none".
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

// Measures the whole list as a compact JSON array by writing it out and counting its bytes,
// brackets and commas included; an empty list gives 2. format_budgeted reports this as full_size
// whatever format was asked for.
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
    // A failed rendering is handed on unchanged, error included, so the callers need no check of
    // their own.
    if (!pretty)
        return pretty;
    // detect_shape may leave a parsed document here; when it does, the encoder is given a pointer
    // to it, otherwise null.
    std::optional<JsonResponse> json;
    const ShapeInfo shape = detect_shape(*pretty, json);
    // Built once, on the first call, and shared read-only by all later ones.
    static const MckpConfig settings;
    if (auto encoded = encode_with_format(settings, *pretty, shape, json ? &*json : nullptr))
        return std::move(encoded->text);
    return pretty;
}

// Builds the complete array value in memory first and prints it in one go; record order is kept.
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

// For each record type, `tool` selects the trim strategy, `label` is the word used in notices and
// the page index, and the functions give format_budgeted one set of names over the typed
// renderers. A new list type needs a specialisation with this same set of members.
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

// The table is drawn at the full trim level, as for issues: the compact form serves both the whole
// list and a single chunk, and neither is trimmed at this point.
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

// Diffs have no state text, so their chunk label groups by directory and sums the changed lines
// instead; their compact form comes from encode_file_diff, which takes no trim level.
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
    // A kind other than compact and pretty JSON is rendered adaptively, so a kind added to the
    // enum lands there until it gets a case of its own.
    switch (kind) {
    case FormatKind::compact:
        return K::compact(records);
    case FormatKind::pretty_json:
        return K::pretty(records);
    default:
        return K::adaptive(records);
    }
}

// The scheme the three formatters share: whole when the rendering fits; otherwise the selection,
// then either chunk N on its own or the first answer with its page index. The chunks are those
// of `plan_chunks`, so the first answer is chunk 1 and every item lies in one chunk only.
template <class Record>
core::Result<BudgetedOutput> format_budgeted(const FormatOptions& options,
                                             const std::vector<Record>& records) {
    using K = ListKind<Record>;
    const std::uint64_t n = records.size();
    // Taken over the full list before any selection, so the whole answer, a single chunk and the
    // first chunk all report the same full_size.
    const std::uint64_t full_size = compact_size(records, &K::write);
    auto rendering = render_by_kind(options.kind, records);
    if (!rendering)
        return core::fail(std::move(rendering).error());
    // A budget of 0 means no limit, and a text of exactly the budget size still fits. This test
    // comes before the chunk number is looked at, so a list that fits is returned whole even when
    // chunk 3 was asked for.
    if (options.budget_chars == 0 || rendering->size() <= options.budget_chars) {
        BudgetedOutput out;
        // The length has to be read before the next line moves the text away.
        out.body_len = rendering->size();
        out.body = std::move(*rendering);
        out.shown = n;
        out.full_size = full_size;
        return out;
    }
    // The trimming works in tokens, so the character budget is converted first.
    const TrimBudget budget{tokens_for_chars(options.budget_chars), 0.2, 3};
    const TrimStrategy strategy = strategy_for_tool(options, K::tool);
    // The selection is not told the output format: the format decides whether trimming is needed,
    // while records, strategy and budget decide what is kept.
    auto outcome = K::trim(records, strategy, budget);
    if (!outcome)
        return core::fail(std::move(outcome).error());
    // The plan is worked out anew on each call and nothing is stored between calls. A chunk number
    // therefore refers to the same items only while records, budget and strategy stay the same.
    const std::vector<std::vector<std::uint64_t>> plan =
        plan_chunks(n, kept_positions(*outcome, n));

    // Chunk 0, chunk 1 and no chunk at all go on to the first answer below, since chunk 1 is the
    // kept selection.
    if (options.chunk && *options.chunk >= 2) {
        const std::uint64_t asked = *options.chunk;
        std::vector<Record> chunk;
        // Chunk numbers start at 1 and plan indexes at 0: with 4 chunks, number 4 reads plan[3].
        // Number 5 leaves the chunk empty, and the answer is then an empty list with shown 0
        // rather than an error.
        if (asked - 1 < plan.size())
            chunk = pick(records, plan[asked - 1]);
        // The chunk is rendered in the requested format without another trim, and it carries
        // neither notice nor page index.
        auto text = render_by_kind(options.kind, chunk);
        if (!text)
            return core::fail(std::move(text).error());
        BudgetedOutput out;
        out.total = n;
        out.body_len = text->size();
        out.body = std::move(*text);
        out.shown = chunk.size();
        out.full_size = full_size;
        return out;
    }

    // Set for pretty JSON alone. For the other kinds write_chunk_summary uses the text that the
    // trim produced.
    std::optional<std::string> full_text;
    if (options.kind == FormatKind::pretty_json) {
        // The answer holds chunk 1, so its pretty form is that of the kept items.
        auto pretty = K::pretty(pick(records, plan.front()));
        if (!pretty)
            return core::fail(std::move(pretty).error());
        full_text = std::move(*pretty);
    }
    PageIndex index;
    index.label = std::string(K::label);
    index.total = n;
    // Read here because the outcome is moved into write_chunk_summary below.
    index.shown = outcome->kept_count;
    index.chunk_count = plan.size();
    index.entries.reserve(plan.size());
    for (std::size_t k = 0; k < plan.size(); ++k)
        index.entries.push_back(chunk_entry(k + 1, plan[k], K::chunk_label(records, plan[k])));
    return write_chunk_summary(options, std::move(*outcome), full_size, n, K::label,
                               std::move(index), std::move(full_text));
}

} // namespace

// Splits the positions 0 to count-1 so that each lies in exactly one chunk: the kept ones first,
// the rest after them in ascending order. With count 10 and kept {0,2,5} the plan is {0,2,5},
// {1,3,4}, {6,7,8}, {9}. There is always a first chunk, possibly empty, so callers may use front()
// unchecked.
std::vector<std::vector<std::uint64_t>> plan_chunks(std::uint64_t count,
                                                    const std::vector<std::uint64_t>& kept) {
    std::vector<std::vector<std::uint64_t>> chunks;
    std::vector<std::uint64_t> first;
    // Takes only positions that are in range and greater than the last one taken. Duplicates are
    // dropped, and a position that arrives out of order falls to the rest: kept {5,2} gives a
    // first chunk of {5}, and 2 goes to a later one.
    for (std::uint64_t position : kept)
        if (position < count && (first.empty() || position > first.back()))
            first.push_back(position);
    std::vector<std::uint64_t> rest;
    // The subtraction cannot wrap, because `first` holds distinct positions below count.
    rest.reserve(count - first.size());
    // Walks both ascending sequences side by side; j points at the next kept position, so each i
    // is either matched by it or belongs to the rest. This depends on `first` being sorted.
    for (std::uint64_t i = 0, j = 0; i < count; ++i) {
        if (j < first.size() && first[j] == i)
            ++j;
        else
            rest.push_back(i);
    }
    // Later chunks are as large as the first. With nothing kept the size is at most 20, so 45
    // items give an empty chunk 1 and then chunks of 20, 20 and 5. The size is 0 only when the
    // rest is empty too, and then the loop below, which steps by it, does not run. It must be read
    // before `first` is moved.
    const std::uint64_t size =
        first.empty() ? std::min<std::uint64_t>(k_default_chunk_size, rest.size()) : first.size();
    chunks.push_back(std::move(first));
    for (std::size_t start = 0; start < rest.size(); start += size) {
        // The last chunk takes whatever is left and may be shorter.
        std::size_t end = std::min<std::size_t>(start + size, rest.size());
        chunks.emplace_back(rest.begin() + static_cast<std::ptrdiff_t>(start),
                            rest.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return chunks;
}

// The offset is the first position, counted from 0, and the limit is the number of positions, even
// if they have gaps: {1,3,4} gives offset 1 and limit 3. An empty chunk gets 0 for both.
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

// Positions are shown counting from 1, so {0,1,4} reads "1-2,5-5".
std::string position_ranges(const std::vector<std::uint64_t>& positions) {
    return runs_text(positions, 1);
}

// Assembles the answer for a trimmed list: body, counts and, if wanted, a notice with the page
// index. `kept_count` and `trimmed` are still read after the output text is moved out of the
// outcome, as the move touches only that string.
BudgetedOutput write_chunk_summary(const FormatOptions& options, TrimResult outcome,
                                   std::uint64_t full_size, std::uint64_t total,
                                   std::string_view label, std::optional<PageIndex> page_index,
                                   std::optional<std::string> full_text) {
    BudgetedOutput out;
    // The pretty text was made from the kept items without a size limit, so it is cut to the
    // character budget here.
    if (options.kind == FormatKind::pretty_json && full_text)
        out.body = truncate_chars(*full_text, options.budget_chars);
    else
        out.body = std::move(outcome.output);
    // The total is filled in only if something was trimmed.
    if (outcome.trimmed)
        out.total = total;
    out.shown = outcome.kept_count;
    out.full_size = full_size;
    out.body_len = out.body.size();
    out.trimmed = outcome.trimmed;
    // Without a trim, or with notices switched off, the page index passed in is dropped as well;
    // the body and counts are already complete.
    if (!outcome.trimmed || !options.notices)
        return out;
    const std::uint64_t kept = outcome.kept_count;
    // Guards the unsigned subtraction: a kept count above the total gives 0 instead of a huge
    // number.
    const std::uint64_t dropped = kept > total ? 0 : total - kept;
    const std::string label_text(label);
    if (!page_index) {
        out.notice =
            "Showing " + std::to_string(kept) + "/" + std::to_string(total) + " " + label_text +
            ". " + std::to_string(dropped) +
            " items trimmed by budget. Use `chunk: N` parameter to fetch a specific chunk.";
    } else if (page_index->chunk_count > 1) {
        // The count is turned into text before the index is moved into the answer below.
        const std::string chunks = std::to_string(page_index->chunk_count);
        out.notice = "Chunk 1/" + chunks + ": " + std::to_string(kept) + " most relevant " +
                     label_text + " (by priority). " + std::to_string(total) +
                     " total items across " + chunks +
                     " chunks. Use `chunk: N` parameter to fetch a specific chunk, or request all "
                     "remaining data.";
        out.page_index = std::move(page_index);
    } else {
        // With a single chunk there is no other one to fetch, so neither the hint about `chunk: N`
        // nor the index is given.
        out.notice = "Showing " + std::to_string(kept) + "/" + std::to_string(total) + " " +
                     label_text + ". " + std::to_string(dropped) + " items trimmed by budget.";
    }
    return out;
}

// Writes one line per chunk between the opening and closing marks. A first chunk {0,2,5} reads
// "chunk 1 (offset=0, limit=3, positions=1,3,6): " and its label, then the mark that it is part of
// this response.
std::string write_page_index(const PageIndex& index) {
    std::string out = "[chunks] " + std::to_string(index.shown) + "/" +
                      std::to_string(index.total) + " " + index.label + " in " +
                      std::to_string(index.chunk_count) + " chunks:";
    for (const ChunkEntry& entry : index.entries) {
        out += "\n  chunk " + std::to_string(entry.number) +
               " (offset=" + std::to_string(entry.offset) +
               ", limit=" + std::to_string(entry.limit);
        // A chunk that is no single run names its positions, so that the offset and limit are
        // not read as a range; they count from 1, as the labels do.
        if (!is_one_run(entry))
            out += ", positions=" + runs_text(entry.positions, 1, SinglePosition::Alone);
        out += "): " + entry.label;
        // The index goes out only with the first answer, so chunk 1 is the one the reader already
        // has.
        if (entry.number == 1)
            out += " << returned in this response";
    }
    out += "\n[/chunks] Use `chunk: N` parameter to fetch a specific chunk. You may not need all "
           "chunks.";
    return out;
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

// The pretty JSON is both the input of the encoder and the fallback, so the answer is readable
// even when no encoding helps.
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

// Appends to `out` without clearing it, so the array can be written into the middle of a larger
// text. No comments give "[]".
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

// Groups a file under at most its first three directories: "a/b/c/d/e.cpp" gives "a/b/c" and
// "src/x.cpp" gives "src". A path without a slash, the empty one included, gives ".".
std::string diff_directory_key(std::string_view file_path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = file_path.find('/', start);
        if (slash == std::string_view::npos) {
            // The last piece is what follows the final slash, the file name; for a path ending in
            // a slash it is empty.
            pieces.push_back(file_path.substr(start));
            break;
        }
        pieces.push_back(file_path.substr(start, slash - start));
        start = slash + 1;
    }
    if (pieces.size() == 1)
        return ".";
    // Leaves the file name out and caps the depth. A leading slash makes an empty first piece,
    // which counts towards the three: "/a/b.c" gives "/a".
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
    std::map<std::string, std::uint64_t> groups;
    std::uint64_t added = 0;
    std::uint64_t deleted = 0;
    for (std::uint64_t position : positions) {
        const core::FileDiff& diff = diffs[position];
        ++groups[diff_directory_key(diff.file_path)];
        // A diff without a line count adds nothing to the sum.
        added += diff.additions.value_or(0);
        deleted += diff.deletions.value_or(0);
    }
    std::string out;
    for (const auto& [key, count] : groups) {
        if (!out.empty())
            out += ", ";
        out += key + "/*";
        if (count > 1)
            out += " (" + std::to_string(count) + " files)";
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

core::Result<BudgetedOutput> format_diffs_budgeted(const FormatOptions& options,
                                                   std::vector<core::FileDiff> diffs) {
    // Each diff is cut to the item limit before anything is measured, so full_size, the budget
    // test, the selection and every chunk work on the shortened texts. The list is taken by value,
    // which leaves the caller's copy as it was.
    for (core::FileDiff& diff : diffs)
        diff.diff = truncate_chars(diff.diff, options.max_item_chars);
    return format_budgeted(options, diffs);
}

} // namespace tavrel::pipeline
