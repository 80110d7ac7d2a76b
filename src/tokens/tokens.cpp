// Token counts by kind, on top of the byte-pair encoder.
#include "tokens/tokens.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "tokens/bpe.hpp"

namespace tavrel::tokens {
namespace {

constexpr double k_chars_per_token = 3.5;

std::uint64_t ceil_div(std::uint64_t bytes, double divisor) {
    return saturate_to_u64(std::ceil(static_cast<double>(bytes) / divisor));
}

// True when the vocabulary is usable; the first call per vocabulary loads it and, when that
// fails, logs the one warning of the process for it.
bool vocabulary_ready(Encoding encoding) {
    static std::once_flag cl100k_once;
    static std::once_flag o200k_once;
    bool cl100k = encoding == Encoding::cl100k_base;
    std::call_once(cl100k ? cl100k_once : o200k_once, [&] {
        std::string_view error = load_error(encoding);
        if (error.empty())
            return;
        std::string message = cl100k ? "cl100k_base" : "o200k_base";
        message += " BPE table failed to load: ";
        message += error;
        message += " — falling back to chars/3.5 heuristic";
        log::warn(log::targets::tokenizer, message);
    });
    return load_error(encoding).empty();
}

} // namespace

std::uint64_t saturate_to_u64(double value) {
    if (!(value > 0))
        return 0; // NaN and negatives
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

void load_vocabularies() {
    for (const Encoding encoding : {Encoding::o200k_base, Encoding::cl100k_base})
        (void)vocabulary_ready(encoding);
}

std::uint64_t heuristic_tokens(std::string_view text) {
    return ceil_div(text.size(), k_chars_per_token);
}

std::uint64_t heuristic_tokens(std::string_view text, float chars_per_token) {
    if (text.empty())
        return 0;
    double divisor = chars_per_token > 0 ? static_cast<double>(chars_per_token) : k_chars_per_token;
    return ceil_div(text.size(), divisor);
}

std::uint64_t tokens_for_chars(std::uint64_t chars) {
    return ceil_div(chars, k_chars_per_token);
}

std::uint64_t tokens_within_chars(std::uint64_t chars) {
    // chars × 2 / 7 without overflowing.
    return chars / 7 * 2 + chars % 7 * 2 / 7;
}

std::uint64_t chars_for_tokens(std::uint64_t tokens) {
    return saturate_to_u64(std::floor(static_cast<double>(tokens) * k_chars_per_token));
}

namespace {

// The exact count by one vocabulary, or the byte length when that vocabulary cannot be loaded.
std::uint64_t bounded_count(Encoding encoding, std::string_view text) {
    if (!vocabulary_ready(encoding))
        return text.size();
    return count_tokens(encoding, text);
}

} // namespace

std::uint64_t agent_tokens(std::string_view text) {
    if (text.empty())
        return 0;
    return std::max(bounded_count(Encoding::o200k_base, text),
                    bounded_count(Encoding::cl100k_base, text));
}

bool within_agent_tokens(std::string_view text, std::uint64_t limit) {
    return AgentTokens{}.within(text, limit);
}

std::optional<bool> AgentTokens::known(std::uint64_t bytes, std::uint64_t limit) const {
    // A token holds at least one byte.
    if (limit == 0 || bytes <= limit)
        return true;
    for (const Bounds& bounds : m_bounds) {
        if (bounds.least > limit)
            return false;
        if (bounds.most > limit)
            return std::nullopt;
    }
    return true;
}

bool AgentTokens::within(std::string_view text, std::uint64_t limit) {
    if (std::optional<bool> answer = known(text.size(), limit))
        return *answer;
    constexpr Encoding k_order[] = {Encoding::o200k_base, Encoding::cl100k_base};
    // Both still open to this limit: counted at once, the text read once for the two.
    const auto open = [limit](const Bounds& bounds) {
        return bounds.most > limit && bounds.least <= limit;
    };
    if (open(m_bounds[0]) && open(m_bounds[1]) && vocabulary_ready(k_order[0]) &&
        vocabulary_ready(k_order[1])) {
        const std::array<TokenBounds, 2> both =
            count_both_within(text, static_cast<std::size_t>(limit));
        // count_both_within gives cl100k_base's first.
        const TokenBounds* counted[2] = {&both[1], &both[0]};
        for (std::size_t i = 0; i < m_bounds.size(); ++i) {
            m_bounds[i].least = std::max<std::uint64_t>(m_bounds[i].least, counted[i]->least);
            m_bounds[i].most = std::min<std::uint64_t>(m_bounds[i].most, counted[i]->most);
        }
        return m_bounds[0].most <= limit && m_bounds[1].most <= limit;
    }
    for (std::size_t i = 0; i < m_bounds.size(); ++i) {
        Bounds& bounds = m_bounds[i];
        if (bounds.most <= limit)
            continue;
        if (bounds.least > limit)
            return false;
        if (!vocabulary_ready(k_order[i])) {
            // No byte-pair count is higher than the bytes.
            bounds = {text.size(), text.size()};
            return false;
        }
        const TokenBounds counted =
            count_tokens_within(k_order[i], text, static_cast<std::size_t>(limit));
        bounds.least = std::max<std::uint64_t>(bounds.least, counted.least);
        bounds.most = std::min<std::uint64_t>(bounds.most, counted.most);
        if (bounds.most > limit)
            return false;
    }
    return true;
}

std::uint64_t bytes_over_tokens(std::uint64_t bytes, std::uint64_t counted, std::uint64_t limit) {
    if (counted <= limit)
        return 0;
    return static_cast<std::uint64_t>(static_cast<double>(counted - limit) *
                                      static_cast<double>(bytes) / static_cast<double>(counted));
}

std::uint64_t count_tokens(TokenizerKind kind, std::string_view text) {
    if (text.empty())
        return 0;
    Encoding encoding = Encoding::cl100k_base;
    switch (kind) {
    case TokenizerKind::cl100k_base:
        encoding = Encoding::cl100k_base;
        break;
    case TokenizerKind::o200k_base:
        encoding = Encoding::o200k_base;
        break;
    default:
        // Kind 0, and any byte beyond the known kinds, estimates.
        return heuristic_tokens(text);
    }
    if (!vocabulary_ready(encoding))
        return heuristic_tokens(text);
    return count_tokens(encoding, text);
}

} // namespace tavrel::tokens
