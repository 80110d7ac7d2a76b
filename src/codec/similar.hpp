// The known name a mistyped one was most likely meant to be: the tip of a usage error ("a similar
// subcommand exists"), of an unknown configuration key, and of every name a command looks up.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::codec {

// Texts longer than this are compared only for equality: every name a command, a setting or a
// tool goes by is a few dozen bytes, and a comparison costs the product of the two lengths, which
// a peer's megabytes would make a hang.
inline constexpr std::size_t k_longest_compared = 256;

// How alike two texts are, from 0 (nothing in common) to 1 (equal), byte by byte: the
// Jaro-Winkler measure, which weighs a shared beginning more than the rest, as a typist's slips
// leave a word's start alone more often than its end. Texts that differ and either of which is
// longer than k_longest_compared are 0.
[[nodiscard]] double similarity(std::string_view a, std::string_view b);

// The name most like a typed one among names offered one at a time, each weighed as it comes and
// none kept but the best: a caller with many names (an upstream's hundred thousand tools, each
// called by its server's prefix and its own name) builds no list nor a text per name. Equally
// alike, the first offered is kept; `typed` itself and names longer than k_longest_compared are
// never suggested, and a typed text that long finds nothing.
class NearestName {
  public:
    explicit NearestName(std::string_view typed);

    // False once no name offered can be suggested: a typed text past k_longest_compared.
    [[nodiscard]] bool looking() const { return m_typed.size() <= k_longest_compared; }
    void offer(std::string_view name);
    // The name written as its parts one after another ("gh", "__", "search_code").
    void offer(std::initializer_list<std::string_view> parts);

    // The best name, when one is alike enough to be worth suggesting (a similarity above 0.7).
    [[nodiscard]] std::optional<std::string> best() const;
    // ". Did you mean {best}?", or the empty text when there is none.
    [[nodiscard]] std::string did_you_mean() const;

  private:
    std::string_view m_typed;
    std::string m_best;
    double m_best_score = 0;
    bool m_found = false;
};

// The name of `known` most like `typed`, when one is alike enough to be worth suggesting (a
// similarity above 0.7); the first of equally alike names. Never `typed` itself.
[[nodiscard]] std::optional<std::string> most_similar(std::string_view typed,
                                                      std::span<const std::string_view> known);

// ". Did you mean {name}?" with the name of `known` most like `typed` (most_similar), or the empty
// text when none is alike: the ending of every message that refuses a name it does not know.
[[nodiscard]] std::string did_you_mean(std::string_view typed,
                                       std::span<const std::string_view> known);
[[nodiscard]] std::string did_you_mean(std::string_view typed,
                                       const std::vector<std::string>& known);

} // namespace tavrel::codec
