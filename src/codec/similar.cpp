// Jaro-Winkler similarity, and the nearest known name by it.
#include "codec/similar.hpp"

#include <algorithm>
#include <vector>

namespace tavrel::codec {

namespace {

// Below this a suggestion is more often a guess than a help: "lst" still finds "list", "nope"
// finds nothing among "owner", "repo" and "base_url".
constexpr double k_worth_suggesting = 0.7;

// Winkler's weight of a shared beginning, counted up to four bytes.
constexpr double k_prefix_weight = 0.1;
constexpr std::size_t k_prefix_limit = 4;

double jaro(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty())
        return 1.0;
    if (a.empty() || b.empty())
        return 0.0;
    // Bytes count as matching only this far apart.
    const std::size_t reach = std::max(a.size(), b.size()) / 2;
    const std::size_t window = reach > 0 ? reach - 1 : 0;
    std::vector<bool> a_matched(a.size(), false);
    std::vector<bool> b_matched(b.size(), false);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t from = i > window ? i - window : 0;
        const std::size_t to = std::min(b.size(), i + window + 1);
        for (std::size_t j = from; j < to; ++j) {
            if (b_matched[j] || a[i] != b[j])
                continue;
            a_matched[i] = true;
            b_matched[j] = true;
            ++matches;
            break;
        }
    }
    if (matches == 0)
        return 0.0;
    // Matching bytes that stand in another order, counted in pairs.
    std::size_t out_of_order = 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_matched[i])
            continue;
        while (!b_matched[j])
            ++j;
        if (a[i] != b[j])
            ++out_of_order;
        ++j;
    }
    const double m = static_cast<double>(matches);
    const double t = static_cast<double>(out_of_order) / 2.0;
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) /
           3.0;
}

} // namespace

double similarity(std::string_view a, std::string_view b) {
    const double base = jaro(a, b);
    std::size_t prefix = 0;
    const std::size_t longest = std::min({a.size(), b.size(), k_prefix_limit});
    while (prefix < longest && a[prefix] == b[prefix])
        ++prefix;
    return base + static_cast<double>(prefix) * k_prefix_weight * (1.0 - base);
}

std::optional<std::string> most_similar(std::string_view typed,
                                        std::span<const std::string_view> known) {
    std::optional<std::string_view> best;
    double best_score = k_worth_suggesting;
    for (const std::string_view name : known) {
        if (name == typed)
            continue;
        const double score = similarity(typed, name);
        if (score > best_score) {
            best = name;
            best_score = score;
        }
    }
    if (!best)
        return std::nullopt;
    return std::string(*best);
}

std::string did_you_mean(std::string_view typed, std::span<const std::string_view> known) {
    const auto similar = most_similar(typed, known);
    return similar ? ". Did you mean " + *similar + "?" : std::string();
}

std::string did_you_mean(std::string_view typed, const std::vector<std::string>& known) {
    const std::vector<std::string_view> names(known.begin(), known.end());
    return did_you_mean(typed, names);
}

} // namespace tavrel::codec
