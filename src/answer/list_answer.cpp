// Budgeted list answers: the first answer sized so that its notice and page index fit beside it,
// and the chunks after it.
#include "answer/list_answer.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "answer/answer_fit.hpp"
#include "answer/truncate.hpp"
#include "core/call_stop.hpp"
#include "core/spread.hpp"
#include "tokens/bpe.hpp"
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

// `value` × `factor` for a factor of at least 1, saturating.
std::uint64_t saturating_scale(std::uint64_t value, double factor) {
    return tokens::saturate_to_u64(static_cast<double>(value) * factor);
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

// A first answer's selection may keep well short of the limit it is given (the trimmer holds a
// reserve of its own), which would leave a quarter of the answer empty: the limit grows, while
// the body stays within the room the frame's guess leaves it (bytes, tokens and lines), until the
// body fills nine tenths of that room. Gives the limit, with `first` the body found for it.
core::Result<std::uint64_t> filled_limit(const FormatOptions& options, const ListSpec& list,
                                         std::uint64_t limit, FirstChunk& first) {
    const std::uint64_t guess = frame_guess(options, list);
    const std::uint64_t bytes = options.budget_chars > guess ? options.budget_chars - guess : 0;
    const std::uint64_t tokens =
        options.budget_tokens == 0 ? 0 : tokens_left(options.budget_tokens, guess);
    const std::uint64_t lines =
        options.budget_lines == 0 ? 0 : lines_left(options.budget_lines, index_lines(options) + 3);
    // The share of the room the body takes by its binding measure; none when it is over.
    const auto share = [&](const FirstChunk& body) -> std::optional<double> {
        const std::string& text = body.text;
        if (text.size() > bytes)
            return std::nullopt;
        double most = static_cast<double>(text.size()) / static_cast<double>(bytes);
        if (lines != 0) {
            const std::uint64_t count = line_count(text);
            if (count > lines)
                return std::nullopt;
            most = std::max(most, static_cast<double>(count) / static_cast<double>(lines));
        }
        if (tokens != 0 && text.size() > tokens / 2) {
            const std::uint64_t counted = tokens::agent_tokens(text);
            if (counted > tokens)
                return std::nullopt;
            most = std::max(most, static_cast<double>(counted) / static_cast<double>(tokens));
        }
        return most;
    };
    constexpr double k_enough = 0.92;
    constexpr double k_aim = 0.96;
    std::optional<double> taken = share(first);
    for (int tries = 0; tries < 3 && taken && *taken < k_enough; ++tries) {
        if (first.cut_from || first.positions.size() >= list.count)
            break;
        const std::uint64_t wider = saturating_scale(limit, k_aim / std::max(*taken, 0.05));
        if (wider <= limit)
            break;
        auto found = list.first(wider);
        if (!found)
            return core::fail(std::move(found).error());
        const std::optional<double> grown = share(*found);
        // Over the room, or no fuller: what fitted stays.
        if (!grown || *grown <= *taken)
            break;
        first = std::move(*found);
        limit = wider;
        taken = grown;
    }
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

// What the page index and the notice of a later chunk take of its answer, and so what its items
// may not: bytes, tokens and lines.
struct Frame {
    std::uint64_t bytes = 0;
    std::uint64_t tokens = 0;
    std::uint64_t lines = 0;

    [[nodiscard]] bool holds(const Frame& other) const {
        return other.bytes <= bytes && other.tokens <= tokens && other.lines <= lines;
    }
};

// The options for a text that shares the answer with `frame`.
FormatOptions shrunk(const FormatOptions& options, const Frame& frame) {
    FormatOptions out = options;
    if (out.budget_chars != 0)
        out.budget_chars = out.budget_chars > frame.bytes ? out.budget_chars - frame.bytes : 1;
    out.budget_tokens = tokens_left(out.budget_tokens, frame.tokens);
    out.budget_lines = lines_left(out.budget_lines, frame.lines);
    return out;
}

// The bytes of items each thread renders and counts at a time: enough that a rendering's frame
// costs little beside them, few enough that the threads share the list evenly and that the first
// slice, counted on the calling thread alone, holds it up little.
constexpr std::uint64_t k_slice_bytes = 32 * 1024;
// The most long pieces counted ahead: half of what a thread keeps, so that one list's counts do
// not put out each other's.
constexpr std::size_t k_most_noted = tokens::k_long_pieces_kept / 2;
// The merges of a list's long pieces, by the first slice's, that each helper must be spared for
// its start and its caches (about 1.5 MB a thread) to be worth it: some 30 ms of merging on one
// thread. Long pieces that merge little (a script the vocabularies hold few tokens of, each
// character two or three tokens) cost little more than short ones, and their lists are planned
// as fast on one thread.
constexpr std::uint64_t k_merges_a_helper = 256 * 1024;

// The long words of a list counted ahead (count_list_ahead): its first slice on the calling
// thread, which tells how many helpers the rest is worth, and the others on those helpers while
// the calling thread plans the chunks, keeping what they found before each count it makes
// (keep_ready), so that the plan and the counting ahead run side by side rather than one after
// the other. Where the plan overtakes the helpers it counts what they have not got to itself.
class CountsAhead {
  public:
    CountsAhead(const FormatOptions& options, const ListSpec& list) : m_list(list) {
        // Under a byte limit no larger than the token limit, every text within the bytes is
        // within the tokens, and the plan counts nothing.
        if (options.budget_tokens == 0 || options.budget_chars <= options.budget_tokens ||
            !list.render_from_any_thread || list.whole_size < k_count_ahead_bytes ||
            list.count < 2 || core::spread_threads() < 2)
            return;
        m_longest = options.budget_chars;
        const std::uint64_t item_bytes = std::max<std::uint64_t>(list.whole_size / list.count, 1);
        m_per_slice = std::clamp<std::uint64_t>(k_slice_bytes / item_bytes, 1, list.count);
        const auto slices = static_cast<std::size_t>((list.count + m_per_slice - 1) / m_per_slice);
        m_notes.assign(slices, tokens::LongPieceNotes(tokens::LongPieceKey::this_thread()));
        // The first slice here alone (a step of one item, which takes no helper and whose
        // failure goes no further): what its long pieces take to merge, over the whole list,
        // says how many helpers the rest is worth. A list of prose or tables has no long piece.
        core::spread(1, 1, [this](std::size_t k) { count_slice(k); });
        (void)m_notes[0].keep();
        const std::uint64_t helpers = std::min(m_notes[0].merges() * slices / k_merges_a_helper,
                                               list.whole_size / k_count_ahead_bytes);
        if (helpers == 0 || slices < 2)
            return;
        m_slices = slices;
        m_step.emplace(slices - 1, static_cast<unsigned>(std::min<std::uint64_t>(helpers, 8)),
                       [this](std::size_t k) {
                           count_slice(k + 1);
                           const std::lock_guard lock(m_mutex);
                           m_ready.push_back(k + 1);
                       });
    }
    ~CountsAhead() { finish(); }
    CountsAhead(const CountsAhead&) = delete;
    CountsAhead& operator=(const CountsAhead&) = delete;

    // Keeps, on the calling thread, the counts of the slices the helpers have counted since the
    // last call.
    void keep_ready() {
        if (!m_step)
            return;
        std::vector<std::size_t> ready;
        {
            const std::lock_guard lock(m_mutex);
            ready.swap(m_ready);
        }
        for (const std::size_t k : ready) {
            (void)m_notes[k].keep();
            m_notes[k] = tokens::LongPieceNotes(tokens::LongPieceKey{});
        }
    }
    // The helpers begin no more slices; once those inside have ended, what they counted is kept.
    void finish() {
        if (!m_step)
            return;
        m_step->finish();
        keep_ready();
        m_step.reset();
    }
    // How many slices the list was spread as: 0 when it is counted on the calling thread alone.
    [[nodiscard]] std::size_t slices() const { return m_slices; }

  private:
    void count_slice(std::size_t k) {
        if (m_noted.load(std::memory_order_relaxed) >= k_most_noted)
            return;
        const std::uint64_t from = k * m_per_slice;
        Positions run(static_cast<std::size_t>(std::min(m_per_slice, m_list.count - from)));
        for (std::size_t i = 0; i < run.size(); ++i)
            run[i] = from + i;
        auto text = m_list.render(run);
        // A slice far longer than its share holds an item far over the budget, which the plan
        // serves cut without counting it whole: counting it here could take seconds for nothing.
        if (!text || text->size() > std::max<std::uint64_t>(4 * k_slice_bytes, m_longest))
            return;
        // No text the plan counts is longer than the budget's bytes, nor so any piece of it.
        (void)m_notes[k].note(*text, static_cast<std::size_t>(m_longest));
        m_noted.fetch_add(m_notes[k].size(), std::memory_order_relaxed);
    }

    const ListSpec& m_list;
    std::uint64_t m_longest = 0;
    std::uint64_t m_per_slice = 1;
    std::size_t m_slices = 0;
    // One a slice, each written by the thread that counts the slice, then read by the calling
    // thread once the slice is ready.
    std::vector<tokens::LongPieceNotes> m_notes;
    std::atomic<std::size_t> m_noted{0};
    std::mutex m_mutex;
    // Under m_mutex: the slices counted and not yet kept.
    std::vector<std::size_t> m_ready;
    std::optional<core::SpreadStep> m_step;
};

// The later chunks' renderings as far as they were measured, kept for the whole answer: the plan
// is made again for each size of the first answer and of the page index, and tries the same runs
// over and over, so that each run is rendered and counted once, and counted again only for a
// token limit higher than one its count stopped past.
class RunMeasures {
  public:
    RunMeasures(const ListSpec& list, CountsAhead& ahead) : m_list(list), m_ahead(ahead) {}

    // Whether the items at `run` render within `options`' bytes, lines and tokens, as
    // fits_budget judges the text.
    core::Result<bool> fit(const FormatOptions& options, const Positions& run) {
        if (options.budget_chars == 0)
            return true;
        Measure& measure = m_runs[key(run)];
        std::optional<std::string> text;
        if (measure.positions != hash(run)) {
            auto rendered = m_list.render(run);
            if (!rendered)
                return core::fail(std::move(rendered).error());
            measure = Measure{hash(run), rendered->size(), line_count(*rendered), {}};
            text = std::move(*rendered);
        }
        if (measure.bytes > options.budget_chars ||
            (options.budget_lines != 0 && measure.lines > options.budget_lines))
            return false;
        if (std::optional<bool> known = measure.tokens.known(measure.bytes, options.budget_tokens))
            return *known;
        if (!text) {
            auto rendered = m_list.render(run);
            if (!rendered)
                return core::fail(std::move(rendered).error());
            text = std::move(*rendered);
        }
        m_ahead.keep_ready();
        return measure.tokens.within(*text, options.budget_tokens);
    }

  private:
    struct Measure {
        std::uint64_t positions = 0;
        std::uint64_t bytes = 0;
        std::uint64_t lines = 0;
        tokens::AgentTokens tokens;
    };
    // A run by its ends and length, and a hash of all its positions to tell apart two runs that
    // share those (a first answer of other items between them).
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
    static Key key(const Positions& run) {
        return run.empty() ? Key{} : Key{run.front(), run.back(), run.size()};
    }
    static std::uint64_t hash(const Positions& run) {
        std::uint64_t h = 0x9e3779b97f4a7c15ull;
        for (std::uint64_t position : run)
            h = (h ^ position) * 0xff51afd7ed558ccdull;
        return h | 1; // 0 is no run
    }

    const ListSpec& m_list;
    CountsAhead& m_ahead;
    std::map<Key, Measure> m_runs;
};

// The whole first answer within `limit` bytes for its body, with the plan of the chunks after it;
// `found` is the body when it was found for this limit already.
core::Result<Attempt> attempt(const FormatOptions& options, const ListSpec& list,
                              RunMeasures& measures, std::uint64_t limit,
                              std::optional<FirstChunk> found = {}) {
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
    // whichever is asked for. Each holds as many items as fit: the room the index and the notice
    // leave is known once the index is, so a first guess (the index's tokens as half its bytes)
    // is set to what they measure, and the chunks planned again while they measured more than
    // the guess, or much less.
    const std::uint64_t digits = std::to_string(list.count).size();
    const std::uint64_t notice = later_notice_size(list, digits);
    const std::uint64_t guess = frame_guess(options, list);
    Frame reserve{guess, options.budget_tokens == 0 ? 0 : guess / 2 + notice, 4};
    PageIndex index;
    for (int tries = 0;; ++tries) {
        const FormatOptions later = shrunk(options, reserve);
        auto planned =
            plan_fitted_chunks(list.count, a.first.positions, list.count, a.first.positions.size(),
                               [&](const Positions& run) { return measures.fit(later, run); });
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
        // A later chunk's header has no more digits than the whole list's count twice; the
        // notice's bytes bound its tokens.
        const std::string text = write_page_index(index);
        const std::uint64_t extra = 2 * digits + notice + 4;
        Frame needed{text.size() + extra, 0, line_count(text) + 3};
        if (options.budget_tokens != 0)
            needed.tokens = tokens::agent_tokens(text) + extra;
        const bool held = reserve.holds(needed);
        // A plan with room to spare is made again with less, so that the chunks are full; a
        // plan short of room with more.
        const auto loose = [](std::uint64_t had, std::uint64_t need) {
            return had > need + need / 8 + 64;
        };
        if (held &&
            ((!loose(reserve.bytes, needed.bytes) && !loose(reserve.tokens, needed.tokens)) ||
             tries >= 2))
            break;
        if (tries == 3)
            break;
        const auto room = [](std::uint64_t need) { return need + need / 16 + 16; };
        reserve = Frame{room(needed.bytes), room(needed.tokens), needed.lines};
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

// What a chunk plan was made for: the list, by its count, label and sizes, and every limit of
// the options but the chunk asked for.
std::string plan_key(const FormatOptions& options, const ListSpec& list) {
    std::string key = list.label;
    for (const std::uint64_t n :
         {list.count, list.whole_size, list.full_size, options.budget_chars, options.budget_tokens,
          options.budget_lines, options.max_item_chars, std::uint64_t{options.notices},
          static_cast<std::uint64_t>(options.kind)}) {
        key += ' ';
        key += std::to_string(n);
    }
    key += ' ';
    key += options.tool_name.value_or("");
    return key;
}

// Chunk `asked` (2 or more) of a plan, alone.
core::Result<BudgetedOutput> later_chunk(const FormatOptions& options, const ListSpec& list,
                                         const std::vector<Positions>& plan, PageIndex index,
                                         std::uint64_t asked) {
    if (asked > plan.size())
        return core::fail(chunk_past_last(asked, plan.size()));
    const Positions& chunk = plan[asked - 1];
    auto text = list.render(chunk);
    if (!text)
        return core::fail(std::move(text).error());
    index.returned = asked;
    index.shown = chunk.size();
    return later_chunk_output(options, std::move(*text), std::move(index), list.full_size);
}

} // namespace

std::size_t count_list_ahead(const FormatOptions& options, const ListSpec& list) {
    CountsAhead ahead(options, list);
    ahead.finish();
    return ahead.slices();
}

std::shared_ptr<const ChunkPlans::Plan> ChunkPlans::find(const std::string& key) const {
    const std::lock_guard lock(m_mutex);
    for (const auto& [kept, plan] : m_plans)
        if (kept == key)
            return plan;
    return nullptr;
}

void ChunkPlans::keep(std::string key, Plan plan) {
    constexpr std::size_t k_most = 4;
    auto kept = std::make_shared<const Plan>(std::move(plan));
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_plans, [&key](const auto& entry) { return entry.first == key; });
    if (m_plans.size() >= k_most)
        m_plans.erase(m_plans.begin());
    m_plans.emplace_back(std::move(key), std::move(kept));
}

core::Result<BudgetedOutput> budgeted_list(const FormatOptions& options, const ListSpec& list) {
    const std::uint64_t budget = options.budget_chars;
    const bool later = options.chunk && *options.chunk >= 2;
    const std::string key = options.plans && list.count != 0 ? plan_key(options, list) : "";
    if (later && !key.empty())
        if (const auto kept = options.plans->find(key))
            return later_chunk(options, list, kept->chunks, kept->index, *options.chunk);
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
    CountsAhead ahead(options, list);
    // A stop seen counting the first slice left its counts short; the call ends here as it
    // would below.
    if (core::call_stopped())
        return core::fail(core::call_stopped_error());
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
    if (!first) {
        auto found = list.first(limit);
        if (!found)
            return core::fail(std::move(found).error());
        first = std::move(*found);
    }
    auto filled = filled_limit(options, list, limit, *first);
    if (!filled)
        return core::fail(std::move(filled).error());
    limit = *filled;
    RunMeasures measures(list, ahead);
    core::Result<Attempt> fitted = attempt(options, list, measures, limit, std::move(first));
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
        fitted = attempt(options, list, measures, limit);
    }
    if (!fitted)
        return core::fail(std::move(fitted).error());

    if (!key.empty())
        options.plans->keep(key, {fitted->plan, fitted->index});
    if (later)
        return later_chunk(options, list, fitted->plan, std::move(fitted->index), *options.chunk);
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
