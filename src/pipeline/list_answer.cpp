// Budgeted list answers: the first answer sized so that its notice and page index fit beside it,
// and the chunks after it.
#include "pipeline/list_answer.hpp"

#include <algorithm>
#include <utility>

#include "pipeline/answer_fit.hpp"
#include "pipeline/truncate.hpp"

namespace tavrel::pipeline {

namespace {

// The page index may take a quarter of the answer, and never less than room for its header, its
// first entry, the line that sums up the rest and its closing line.
std::uint64_t index_room(std::uint64_t budget) {
    return std::max<std::uint64_t>(budget / 4, 400);
}

// Tries of the first answer: each one that comes out too long gives its body less room by as
// much as it was over, and a little more, as a longer index may follow from a shorter first
// chunk.
constexpr int k_fit_attempts = 6;

// A first guess of the room the notice and the page index take: the chunk notice, and the index's
// header, closing line and a line per chunk the whole rendering would need; never more than half
// the budget, and the index never more than the room it may take.
std::uint64_t frame_guess(const FormatOptions& options, const ListSpec& list) {
    if (!options.notices)
        return 0;
    const std::uint64_t budget = options.budget_chars;
    const std::uint64_t digits = std::to_string(list.count).size();
    const std::uint64_t notice = 180 + list.label.size() + 4 * digits;
    const std::uint64_t chunks = list.whole_size / budget + 2;
    const std::uint64_t line = 70 + list.label.size() + 2 * digits;
    const std::uint64_t index = std::min<std::uint64_t>(index_room(budget), 130 + line * chunks);
    return std::min<std::uint64_t>(budget / 2, notice + index + 4);
}

struct Attempt {
    FirstChunk first;
    std::vector<Positions> plan;
    BudgetedOutput out;
};

core::Result<Attempt> attempt(const FormatOptions& options, const ListSpec& list,
                              std::uint64_t limit) {
    Attempt a;
    auto first = list.first(limit);
    if (!first)
        return core::fail(std::move(first).error());
    a.first = std::move(*first);
    const std::uint64_t budget = options.budget_chars;
    auto planned = plan_fitted_chunks(
        list.count, a.first.positions,
        later_chunk_items(a.first.positions.size(), a.first.cut_from.has_value()), list.render,
        [budget](const std::string& text) { return text.size() <= budget; });
    if (!planned)
        return core::fail(std::move(planned).error());
    a.plan = std::move(*planned);

    TrimResult outcome;
    outcome.item_count = list.count;
    outcome.kept_count = a.plan.front().size();
    outcome.output = a.first.text;
    outcome.cut_from = a.first.cut_from;
    outcome.detail = a.first.detail;
    outcome.trimmed =
        outcome.kept_count < list.count || outcome.cut_from.has_value() || outcome.detail;
    PageIndex index;
    index.label = list.label;
    index.total = list.count;
    index.shown = outcome.kept_count;
    index.chunk_count = a.plan.size();
    // Past its room the entries are summed up.
    index.max_text = index_room(budget);
    index.entries.reserve(a.plan.size());
    for (std::size_t k = 0; k < a.plan.size(); ++k)
        index.entries.push_back(chunk_entry(k + 1, a.plan[k], list.chunk_label(a.plan[k])));
    a.out = write_chunk_summary(options, std::move(outcome), list.full_size, list.count, list.label,
                                std::move(index), std::nullopt);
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
    core::Result<Attempt> fitted = attempt(options, list, limit);
    for (int tries = 1; fitted && tries < k_fit_attempts; ++tries) {
        const std::uint64_t size = assembled_size(fitted->out);
        if (size <= budget || limit == 0)
            break;
        const std::uint64_t over = size - budget;
        const std::uint64_t less = over + over / 8 + 16;
        limit = limit > less ? limit - less : 0;
        fitted = attempt(options, list, limit);
    }
    if (!fitted)
        return core::fail(std::move(fitted).error());

    if (options.chunk && *options.chunk >= 2) {
        const std::uint64_t asked = *options.chunk;
        Positions chunk;
        if (asked - 1 < fitted->plan.size())
            chunk = fitted->plan[asked - 1];
        auto text = list.render(chunk);
        if (!text)
            return core::fail(std::move(text).error());
        return later_chunk_output(options, std::move(*text), chunk.size(), list.count,
                                  list.full_size);
    }
    BudgetedOutput out = std::move(fitted->out);
    enforce_budget(out, budget);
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

} // namespace tavrel::pipeline
