// Jaro-Winkler similarity, and the nearest known name by it.
#include "codec/similar.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <vector>

namespace tavrel::codec {

namespace {

// Below this a suggestion is more often a guess than a help: "lst" still finds "list", "nope"
// finds nothing among "owner", "repo" and "base_url".
constexpr double k_worth_suggesting = 0.7;

// Winkler's weight of a shared beginning, counted up to four bytes.
constexpr double k_prefix_weight = 0.1;
constexpr std::size_t k_prefix_limit = 4;

// Of two texts within k_longest_compared: the marks of matched bytes are held on the stack, so
// that a caller weighing a hundred thousand names makes no allocation for them.
double jaro(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty())
        return 1.0;
    if (a.empty() || b.empty())
        return 0.0;
    // Bytes count as matching only this far apart.
    const std::size_t reach = std::max(a.size(), b.size()) / 2;
    const std::size_t window = reach > 0 ? reach - 1 : 0;
    std::bitset<k_longest_compared> a_matched;
    std::bitset<k_longest_compared> b_matched;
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

double winkler(double base, std::size_t prefix) {
    return base + static_cast<double>(prefix) * k_prefix_weight * (1.0 - base);
}

// The most two texts of these lengths can score, whatever their bytes: every byte of the
// shorter matched in order, and as long a shared beginning as they can have. A name that cannot
// beat the best so far is not compared.
double best_possible(std::size_t a, std::size_t b) {
    const std::size_t shorter = std::min(a, b);
    if (shorter == 0)
        return a == b ? 1.0 : 0.0;
    const double m = static_cast<double>(shorter);
    const double base = (m / static_cast<double>(a) + m / static_cast<double>(b) + 1.0) / 3.0;
    return winkler(base, std::min(shorter, k_prefix_limit));
}

// Rounding may set a score a hair's breadth above its bound.
constexpr double k_bound_slack = 1e-9;

} // namespace

double similarity(std::string_view a, std::string_view b) {
    if (a.size() > k_longest_compared || b.size() > k_longest_compared)
        return a == b ? 1.0 : 0.0;
    const double base = jaro(a, b);
    std::size_t prefix = 0;
    const std::size_t longest = std::min({a.size(), b.size(), k_prefix_limit});
    while (prefix < longest && a[prefix] == b[prefix])
        ++prefix;
    return winkler(base, prefix);
}

NearestName::NearestName(std::string_view typed)
    : m_typed(typed), m_best_score(k_worth_suggesting) {}

void NearestName::offer(std::string_view name) {
    if (!looking() || name.size() > k_longest_compared || name == m_typed)
        return;
    if (best_possible(m_typed.size(), name.size()) + k_bound_slack <= m_best_score)
        return;
    const double score = similarity(m_typed, name);
    if (score > m_best_score) {
        m_best.assign(name);
        m_best_score = score;
        m_found = true;
    }
}

void NearestName::offer(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const std::string_view part : parts)
        size += part.size();
    if (!looking() || size > k_longest_compared)
        return;
    std::array<char, k_longest_compared> joined;
    std::size_t at = 0;
    for (const std::string_view part : parts) {
        std::copy(part.begin(), part.end(), joined.begin() + static_cast<std::ptrdiff_t>(at));
        at += part.size();
    }
    offer(std::string_view(joined.data(), size));
}

std::optional<std::string> NearestName::best() const {
    if (!m_found)
        return std::nullopt;
    return m_best;
}

std::string NearestName::did_you_mean() const {
    return m_found ? ". Did you mean " + m_best + "?" : std::string();
}

std::optional<std::string> most_similar(std::string_view typed,
                                        std::span<const std::string_view> known) {
    NearestName nearest(typed);
    for (const std::string_view name : known) {
        if (!nearest.looking())
            break;
        nearest.offer(name);
    }
    return nearest.best();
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
