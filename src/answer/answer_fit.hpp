// Fitting a budgeted answer to its limit by whole items: the most valuable items whose rendering
// fits, or the single most valuable item cut to the limit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/call_stop.hpp"
#include "core/result.hpp"

namespace tavrel::answer {

// The items at `positions`, in that order.
template <class Record>
std::vector<Record> pick_positions(const std::vector<Record>& records,
                                   const std::vector<std::uint64_t>& positions) {
    std::vector<Record> out;
    out.reserve(positions.size());
    for (std::uint64_t position : positions)
        out.push_back(records[position]);
    return out;
}

struct FittedItems {
    // The positions rendered, ascending.
    std::vector<std::uint64_t> positions;
    std::string text;
    // Set when even the most valuable item alone was over the limit: the byte length of its
    // whole rendering, of which `text` holds the cut beginning.
    std::optional<std::uint64_t> cut_from;
};

// Where the search for the longest run that fits starts: with the whole list, which costs one
// rendering when it fits, or with one item and then twice as many each time, which costs
// renderings of no more than twice the run found when the whole list is known to be too long.
enum class FitStart : std::uint8_t { whole_list, one_item };

// The largest run from the front of `ranked` (positions, most valuable first) whose rendering
// `fits`; `render` takes ascending positions and gives a text, `fits` judges a text, `cut`
// shortens a text to the limit. When no item fits whole, the first of `ranked` is rendered alone
// and cut. The search relies on a longer run never rendering shorter.
template <class Render, class Fits, class Cut>
core::Result<FittedItems> fit_ranked_items(const std::vector<std::uint64_t>& ranked,
                                           const Render& render, const Fits& fits, const Cut& cut,
                                           FitStart start = FitStart::whole_list) {
    auto take = [&ranked](std::size_t count) {
        std::vector<std::uint64_t> positions(ranked.begin(),
                                             ranked.begin() + static_cast<std::ptrdiff_t>(count));
        std::sort(positions.begin(), positions.end());
        return positions;
    };
    FittedItems best;
    bool found = false;
    // Invariant: `low` items fit (0 trivially), `high` items do not.
    std::size_t low = 0;
    std::size_t high = ranked.size();
    auto try_count = [&](std::size_t count) -> core::Result<bool> {
        if (core::call_stopped())
            return core::fail(core::call_stopped_error());
        std::vector<std::uint64_t> positions = take(count);
        auto text = render(positions);
        if (!text)
            return core::fail(std::move(text).error());
        if (!fits(*text))
            return false;
        best.positions = std::move(positions);
        best.text = std::move(*text);
        found = true;
        return true;
    };
    if (start == FitStart::whole_list || ranked.empty()) {
        std::vector<std::uint64_t> all = take(high);
        auto text = render(all);
        if (!text)
            return core::fail(std::move(text).error());
        if (fits(*text) || ranked.empty()) {
            best.positions = std::move(all);
            best.text = std::move(*text);
            return best;
        }
    } else {
        // Doubling up from one item until a run does not fit or the whole list fits.
        std::size_t next = 1;
        for (;;) {
            auto ok = try_count(next);
            if (!ok)
                return core::fail(std::move(ok).error());
            if (!*ok) {
                high = next;
                break;
            }
            low = next;
            if (next == high)
                return best;
            next = std::min(next * 2, high);
        }
    }
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        auto ok = try_count(middle);
        if (!ok)
            return core::fail(std::move(ok).error());
        if (*ok)
            low = middle;
        else
            high = middle;
    }
    // Each run that fitted was the longest so far, so `best` holds `low` items.
    if (found)
        return best;
    best.positions = take(1);
    auto text = render(best.positions);
    if (!text)
        return core::fail(std::move(text).error());
    // The search has found that this one item alone does not fit.
    best.cut_from = text->size();
    best.text = cut(*text);
    return best;
}

// The chunks of a list of `count` items: the first is `kept` (made ascending, each position once
// and below `count`), the others take the remaining positions in list order, each the longest run
// of at most `most` items that `fits` (given the run's positions); an item that does not fit alone
// is a chunk of its own (served cut). The search for a run starts from `guess` items, then from
// the length of the chunk before: it steps from there by one item, then two, four and so on
// until a run does not fit (or one does, going down), and halves the step between the two. A list
// of like items costs two tries a chunk, and any list a few more, each of a run about a chunk
// long, so that no try measures much more than the chunk it plans.
template <class Fits>
core::Result<std::vector<std::vector<std::uint64_t>>>
plan_fitted_chunks(std::uint64_t count, const std::vector<std::uint64_t>& kept, std::uint64_t most,
                   std::uint64_t guess, const Fits& fits) {
    std::vector<std::uint64_t> first = kept;
    std::sort(first.begin(), first.end());
    first.erase(std::unique(first.begin(), first.end()), first.end());
    first.erase(std::lower_bound(first.begin(), first.end(), count), first.end());
    std::vector<std::uint64_t> rest;
    rest.reserve(count - first.size());
    for (std::uint64_t i = 0, j = 0; i < count; ++i) {
        if (j < first.size() && first[j] == i)
            ++j;
        else
            rest.push_back(i);
    }
    std::vector<std::vector<std::uint64_t>> chunks;
    chunks.push_back(std::move(first));
    most = std::max<std::uint64_t>(most, 1);
    std::size_t start = 0;
    auto run = [&rest, &start](std::size_t length) {
        return std::vector<std::uint64_t>(rest.begin() + static_cast<std::ptrdiff_t>(start),
                                          rest.begin() +
                                              static_cast<std::ptrdiff_t>(start + length));
    };
    auto run_fits = [&](std::size_t length) -> core::Result<bool> {
        if (core::call_stopped())
            return core::fail(core::call_stopped_error());
        return fits(run(length));
    };
    std::size_t previous = static_cast<std::size_t>(std::max<std::uint64_t>(guess, 1));
    while (start < rest.size()) {
        const std::size_t longest =
            static_cast<std::size_t>(std::min<std::uint64_t>(most, rest.size() - start));
        // `good` items fit (one always counts, even when it does not), `bad` do not.
        std::size_t good = 1;
        std::size_t bad = longest + 1;
        const std::size_t first_try = std::min(previous, longest);
        if (first_try > 1) {
            auto ok = run_fits(first_try);
            if (!ok)
                return core::fail(std::move(ok).error());
            if (*ok)
                good = first_try;
            else
                bad = first_try;
        }
        if (bad > longest) {
            // Up from a run that fits, until one does not or the longest does.
            for (std::size_t step = 1; good < longest; step *= 2) {
                const std::size_t next = std::min(good + step, longest);
                auto ok = run_fits(next);
                if (!ok)
                    return core::fail(std::move(ok).error());
                if (!*ok) {
                    bad = next;
                    break;
                }
                good = next;
            }
        } else {
            // Down from a run that does not fit, until one does or one item is left.
            for (std::size_t step = 1; bad - good > 1; step *= 2) {
                const std::size_t next = bad - good > step ? bad - step : good;
                if (next == good)
                    break;
                auto ok = run_fits(next);
                if (!ok)
                    return core::fail(std::move(ok).error());
                if (*ok) {
                    good = next;
                    break;
                }
                bad = next;
            }
        }
        while (bad - good > 1) {
            const std::size_t middle = good + (bad - good) / 2;
            auto ok = run_fits(middle);
            if (!ok)
                return core::fail(std::move(ok).error());
            if (*ok)
                good = middle;
            else
                bad = middle;
        }
        chunks.push_back(run(good));
        start += good;
        previous = good;
    }
    return chunks;
}

} // namespace tavrel::answer
