// Fitting a budgeted answer to its limit by whole items: the most valuable items whose rendering
// fits, or the single most valuable item cut to the limit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tavrel::pipeline {

struct FittedItems {
    // The positions rendered, ascending.
    std::vector<std::uint64_t> positions;
    std::string text;
    // Set when even the most valuable item alone was over the limit: the byte length of its
    // whole rendering, of which `text` holds the cut beginning.
    std::optional<std::uint64_t> cut_from;
};

// The largest run from the front of `ranked` (positions, most valuable first) whose rendering
// `fits`; `render` takes ascending positions and gives a text, `fits` judges a text, `cut`
// shortens a text to the limit. When no item fits whole, the first of `ranked` is rendered alone
// and cut. The whole list is tried first, so an answer that fits costs one rendering; otherwise a
// binary search over the count, which relies on a longer run never rendering shorter.
template <class Render, class Fits, class Cut>
core::Result<FittedItems> fit_ranked_items(const std::vector<std::uint64_t>& ranked,
                                           const Render& render, const Fits& fits, const Cut& cut) {
    auto take = [&ranked](std::size_t count) {
        std::vector<std::uint64_t> positions(ranked.begin(),
                                             ranked.begin() + static_cast<std::ptrdiff_t>(count));
        std::sort(positions.begin(), positions.end());
        return positions;
    };
    FittedItems best;
    std::size_t low = 0;
    std::size_t high = ranked.size();
    {
        std::vector<std::uint64_t> all = take(high);
        auto text = render(all);
        if (!text)
            return core::fail(std::move(text).error());
        if (fits(*text) || ranked.empty()) {
            best.positions = std::move(all);
            best.text = std::move(*text);
            return best;
        }
    }
    bool found = false;
    // Invariant: `low` items fit (0 trivially), `high` items do not.
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        std::vector<std::uint64_t> positions = take(middle);
        auto text = render(positions);
        if (!text)
            return core::fail(std::move(text).error());
        if (fits(*text)) {
            low = middle;
            best.positions = std::move(positions);
            best.text = std::move(*text);
            found = true;
        } else {
            high = middle;
        }
    }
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

} // namespace tavrel::pipeline
