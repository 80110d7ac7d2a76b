// Budgeted list answers: the first answer sized so that its notice and page index fit beside it,
// and the chunks after it.
#include "answer/list_answer.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "answer/answer_fit.hpp"
#include "answer/truncate.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {

namespace {

// The page index may take a quarter of the answer, and never less than room for its header, its
// first entry, the line that sums up the rest and its closing line. Under a token limit it holds
// at most three quarters of that limit in bytes: its lines of numbers and short words count about
// a token for every three bytes, so about a quarter of the limit.
std::uint64_t index_room(const FormatOptions& options) {
    std::uint64_t room = options.budget_chars / 4;
    if (options.budget_tokens != 0)
        room = std::min<std::uint64_t>(room, options.budget_tokens / 4 * 3);
    return std::max<std::uint64_t>(room, 400);
}

// Under a line limit the page index may take a quarter of the lines, and never fewer than its
// header, first entry, summing line and closing line.
std::uint64_t index_lines(const FormatOptions& options) {
    if (options.budget_lines == 0)
        return 0;
    return std::max<std::uint64_t>(options.budget_lines / 4, 4);
}

// Tries of the first answer: each one that comes out too long gives its body less room by as
// much as it was over, and a little more, as a longer index may follow from a shorter first
// chunk. An answer over its tokens gives up room by what it was over in its own bytes per token.
constexpr int k_fit_attempts = 8;

struct FrameGuess {
    std::uint64_t notice = 0;
    std::uint64_t index = 0;
};

// The bytes of the chunk notice, and of the index's header, closing line and a line per chunk
// for a list cut into chunks of `chunk_bytes` bytes; the index never more than the room it may
// take.
FrameGuess frame_parts(const FormatOptions& options, const ListSpec& list,
                       std::uint64_t chunk_bytes) {
    if (!options.notices)
        return {};
    const std::uint64_t digits = std::to_string(list.count).size();
    const std::uint64_t chunks = list.whole_size / std::max<std::uint64_t>(chunk_bytes, 1) + 2;
    const std::uint64_t line = 70 + list.label.size() + 2 * digits;
    return {180 + list.label.size() + 4 * digits,
            std::min<std::uint64_t>(index_room(options), 130 + line * chunks)};
}

// A first guess of the room the notice and the page index take, the chunks as long as the budget;
// never more than half the budget.
std::uint64_t frame_guess(const FormatOptions& options, const ListSpec& list) {
    const FrameGuess frame = frame_parts(options, list, options.budget_chars);
    return std::min<std::uint64_t>(options.budget_chars / 2, frame.notice + frame.index + 4);
}

// Under a token limit the first answer's body alone is fitted to the tokens the notice and the
// page index leave it before any whole answer is tried: a whole answer plans, and so counts,
// every later chunk. The notice's tokens are guessed as its bytes, the index's as half its bytes
// (numbers and short words), the index sized for as many chunks as the list takes at the body's
// own bytes per token; the tries of the whole answer set right what the guess missed. Gives the
// limit, with `first` the first answer found within it (none when the tries ran out) and
// `failed` a renderer's error.
std::uint64_t token_fitted_limit(const FormatOptions& options, const ListSpec& list,
                                 std::uint64_t limit, std::optional<FirstChunk>& first,
                                 core::Result<void>& failed) {
    const std::uint64_t tokens = options.budget_tokens;
    for (int tries = 0; tries < k_fit_attempts; ++tries) {
        auto found = list.first(limit);
        if (!found) {
            failed = core::fail(std::move(found).error());
            return limit;
        }
        first = std::move(*found);
        const std::string& text = first->text;
        // Half the limit in bytes is within what the frame leaves at most, uncounted.
        if (text.size() <= tokens / 2 || limit == 0)
            return limit;
        const std::uint64_t counted = std::max<std::uint64_t>(tokens::agent_tokens(text), 1);
        const double bytes_per_token =
            static_cast<double>(text.size()) / static_cast<double>(counted);
        const FrameGuess frame =
            frame_parts(options, list,
                        static_cast<std::uint64_t>(bytes_per_token * static_cast<double>(tokens)));
        const std::uint64_t room = tokens_left(tokens, frame.notice + frame.index / 2 + 4);
        if (counted <= room)
            return limit;
        const std::uint64_t less =
            tokens::bytes_over_tokens(text.size(), counted, room) + limit / 64 + 16;
        limit = limit > less ? limit - less : 0;
    }
    first.reset();
    return limit;
}

struct Attempt {
    FirstChunk first;
    std::vector<Positions> plan;
    // The page index of the plan, as the first answer holds it.
    PageIndex index;
    BudgetedOutput out;
};

// The longest notice of a later chunk: "Chunk N/M: K of T {label}. ..." with every number as long
// as the list's count.
std::uint64_t later_notice_size(const ListSpec& list, std::uint64_t digits) {
    return 80 + list.label.size() + 4 * digits;
}

// The options for a text that shares the answer with `bytes` and `lines` of other text.
FormatOptions shrunk(const FormatOptions& options, std::uint64_t bytes, std::uint64_t lines) {
    FormatOptions out = options;
    if (out.budget_chars != 0)
        out.budget_chars = out.budget_chars > bytes ? out.budget_chars - bytes : 1;
    out.budget_tokens = tokens_left(out.budget_tokens, bytes);
    out.budget_lines = lines_left(out.budget_lines, lines);
    return out;
}

// The whole first answer within `limit` bytes for its body, with the plan of the chunks after it;
// `found` is the body when it was found for this limit already.
core::Result<Attempt> attempt(const FormatOptions& options, const ListSpec& list,
                              std::uint64_t limit, std::optional<FirstChunk> found = {}) {
    Attempt a;
    if (found) {
        a.first = std::move(*found);
    } else {
        auto first = list.first(limit);
        if (!first)
            return core::fail(std::move(first).error());
        a.first = std::move(*first);
    }
    // Every later chunk fits the bytes, the tokens and the lines alike, with its page index and
    // notice, so that whichever is asked for comes whole, and each is planned the same way
    // whichever is asked for. The room they take is known once the index is: a first guess is
    // set right when the index came out longer.
    const std::uint64_t most =
        later_chunk_items(a.first.positions.size(), a.first.cut_from.has_value());
    const std::uint64_t digits = std::to_string(list.count).size();
    const std::uint64_t notice = later_notice_size(list, digits);
    std::uint64_t reserve = frame_guess(options, list);
    std::uint64_t reserve_lines = 4;
    PageIndex index;
    for (int tries = 0;; ++tries) {
        const FormatOptions later = shrunk(options, reserve, reserve_lines);
        auto planned = plan_fitted_chunks(
            list.count, a.first.positions, most, list.render,
            [&later](const std::string& text) { return fits_budget(later, text); });
        if (!planned)
            return core::fail(std::move(planned).error());
        a.plan = std::move(*planned);
        index = PageIndex{};
        index.label = list.label;
        index.total = list.count;
        index.shown = a.plan.front().size();
        index.chunk_count = a.plan.size();
        // Past its room the entries are summed up.
        index.max_text = index_room(options);
        index.max_lines = index_lines(options);
        index.entries.reserve(a.plan.size());
        for (std::size_t k = 0; k < a.plan.size(); ++k)
            index.entries.push_back(chunk_entry(k + 1, a.plan[k], list.chunk_label(a.plan[k])));
        if (!options.notices)
            break;
        // A later chunk's header has no more digits than the whole list's count twice.
        const std::string text = write_page_index(index);
        const std::uint64_t needed = text.size() + 2 * digits + notice + 4;
        const std::uint64_t needed_lines = line_count(text) + 3;
        if ((needed <= reserve && needed_lines <= reserve_lines) || tries == 2)
            break;
        reserve = std::max(reserve, needed + needed / 8);
        reserve_lines = std::max(reserve_lines, needed_lines);
    }

    TrimResult outcome;
    outcome.item_count = list.count;
    outcome.kept_count = a.plan.front().size();
    outcome.output = a.first.text;
    outcome.cut_from = a.first.cut_from;
    outcome.detail = a.first.detail;
    outcome.trimmed =
        outcome.kept_count < list.count || outcome.cut_from.has_value() || outcome.detail;
    a.index = index;
    a.out = write_chunk_summary(options, std::move(outcome), list.full_size, list.count, list.label,
                                std::move(index), std::nullopt);
    a.out.chunks = a.plan.size();
    return a;
}

} // namespace

core::Result<BudgetedOutput> budgeted_list(const FormatOptions& options, const ListSpec& list) {
    const std::uint64_t budget = options.budget_chars;
    if (list.count == 0) {
        // Nothing to leave out or page through: the empty list as it renders.
        auto text = list.render({});
        if (!text)
            return core::fail(std::move(text).error());
        BudgetedOutput out;
        out.body = std::move(*text);
        out.body_len = out.body.size();
        out.full_size = list.full_size;
        return out;
    }
    const std::uint64_t guess = frame_guess(options, list);
    std::uint64_t limit = budget > guess ? budget - guess : 0;
    const std::uint64_t tokens = options.budget_tokens;
    std::optional<FirstChunk> first;
    if (tokens != 0) {
        core::Result<void> failed;
        limit = token_fitted_limit(options, list, limit, first, failed);
        if (!failed)
            return core::fail(std::move(failed).error());
    }
    core::Result<Attempt> fitted = attempt(options, list, limit, std::move(first));
    for (int tries = 1; fitted && tries < k_fit_attempts && limit != 0; ++tries) {
        const std::uint64_t size = assembled_size(fitted->out);
        std::uint64_t less = 0;
        const std::uint64_t lines =
            options.budget_lines == 0 ? 0 : line_count(assemble_answer(fitted->out));
        if (size > budget) {
            const std::uint64_t over = size - budget;
            less = over + over / 8 + 16;
        } else if (lines > options.budget_lines) {
            // Over by lines: as large a share of the room as of the lines, and a little more.
            const std::uint64_t over = lines - options.budget_lines;
            less =
                static_cast<std::uint64_t>(static_cast<double>(limit) * static_cast<double>(over) /
                                           static_cast<double>(lines)) +
                limit / 64 + 16;
        } else if (tokens != 0 && size > tokens) {
            const std::uint64_t counted = tokens::agent_tokens(assemble_answer(fitted->out));
            if (counted <= tokens)
                break;
            // What is over, in the answer's bytes per token, and a little more: a share of the
            // room rather than of what was over, which may be most of the answer.
            less = tokens::bytes_over_tokens(size, counted, tokens) + limit / 64 + 16;
        } else {
            break;
        }
        limit = limit > less ? limit - less : 0;
        fitted = attempt(options, list, limit);
    }
    if (!fitted)
        return core::fail(std::move(fitted).error());

    if (options.chunk && *options.chunk >= 2) {
        const std::uint64_t asked = *options.chunk;
        if (asked > fitted->plan.size())
            return core::fail(chunk_past_last(asked, fitted->plan.size()));
        const Positions& chunk = fitted->plan[asked - 1];
        auto text = list.render(chunk);
        if (!text)
            return core::fail(std::move(text).error());
        PageIndex index = std::move(fitted->index);
        index.returned = asked;
        index.shown = chunk.size();
        return later_chunk_output(options, std::move(*text), std::move(index), list.full_size);
    }
    BudgetedOutput out = std::move(fitted->out);
    enforce_budget(out, budget, tokens, options.budget_lines);
    return out;
}

core::Result<FirstChunk> first_by_rank(const Positions& ranked, const ListSpec::Render& render,
                                       std::uint64_t limit) {
    // The whole list is over the budget already: the search starts from one item.
    auto fitted = fit_ranked_items(
        ranked, render, [limit](const std::string& text) { return text.size() <= limit; },
        [limit](const std::string& text) { return truncate_bytes(text, limit); },
        FitStart::one_item);
    if (!fitted)
        return core::fail(std::move(fitted).error());
    FirstChunk first;
    first.positions = std::move(fitted->positions);
    first.text = std::move(fitted->text);
    first.cut_from = fitted->cut_from;
    return first;
}

Positions list_order(std::uint64_t count) {
    Positions positions(count);
    for (std::uint64_t i = 0; i < count; ++i)
        positions[i] = i;
    return positions;
}

std::string list_chunk_label(std::string_view noun, const Positions& positions) {
    if (positions.empty())
        return "none";
    return std::string(noun) + " " + position_ranges(positions);
}

} // namespace tavrel::answer
