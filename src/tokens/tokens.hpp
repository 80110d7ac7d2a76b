// Token counts by kind: the length heuristic and the two byte-pair-encoding vocabularies.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace tavrel::tokens {

// The counting method, one byte as stored in profiles and handed between components.
enum class TokenizerKind : std::uint8_t { heuristic = 0, cl100k_base = 1, o200k_base = 2 };

// Tokens of `text`: 0 for an empty text whatever the kind (no vocabulary is loaded then); the
// heuristic for kind 0; otherwise the vocabulary's own count, the vocabulary loaded on first use
// (once per process, safe from any thread). A vocabulary that cannot be loaded logs one warning
// and from then on counts with the heuristic. Special-token texts such as "<|endoftext|>" count as
// ordinary text. Never fails.
[[nodiscard]] std::uint64_t count_tokens(TokenizerKind kind, std::string_view text);

// Loads both vocabularies now, on the calling thread (one that may wait), with the warning of one
// that cannot be loaded: the first count need not.
void load_vocabularies();

// The byte length of the UTF-8 text divided by 3.5, rounded up (multi-byte characters count
// with every byte).
[[nodiscard]] std::uint64_t heuristic_tokens(std::string_view text);

// The same estimate with another number of bytes per token (a profile's 32-bit value, widened to
// double); a rate that is zero, negative or not a number stands for 3.5.
[[nodiscard]] std::uint64_t heuristic_tokens(std::string_view text, float chars_per_token);

// A budget in characters (bytes) as tokens: chars / 3.5, rounded up.
[[nodiscard]] std::uint64_t tokens_for_chars(std::uint64_t chars);

// The most tokens a text may count by the heuristic and still be at most `chars` bytes long:
// chars / 3.5, rounded down.
[[nodiscard]] std::uint64_t tokens_within_chars(std::uint64_t chars);

// A budget in tokens as a character limit: tokens × 3.5, rounded down, saturating.
[[nodiscard]] std::uint64_t chars_for_tokens(std::uint64_t tokens);

// The tokens an agent's host may count for `text`: the larger of its o200k_base and cl100k_base
// counts, the vocabularies agents' models read by. A vocabulary that cannot be loaded counts every
// byte as a token (no byte-pair count is ever higher), so that a ceiling held with it still holds.
[[nodiscard]] std::uint64_t agent_tokens(std::string_view text);

// Whether `text` counts at most `limit` tokens by agent_tokens (0: no limit). A text of at most
// `limit` bytes always does, as a token holds at least one byte, so only longer texts are counted,
// and the second vocabulary only when the first finds the text within the limit.
[[nodiscard]] bool within_agent_tokens(std::string_view text, std::uint64_t limit);

// What is known of one text's agent tokens, kept with the text so that it is counted once however
// often it is held against a limit: each vocabulary is counted only as far as a limit needs, and
// a later limit is answered from what is known when it can be, counting again only where it
// cannot (a higher limit than a count stopped past).
class AgentTokens {
  public:
    // Whether `text` (the same text at every call) counts at most `limit` tokens by agent_tokens
    // (0: no limit), as within_agent_tokens answers it.
    [[nodiscard]] bool within(std::string_view text, std::uint64_t limit);
    // The same when it is known without counting, for a text of `bytes` bytes; nothing when the
    // text must be counted.
    [[nodiscard]] std::optional<bool> known(std::uint64_t bytes, std::uint64_t limit) const;

  private:
    // Each vocabulary's count lies in [least, most]: o200k_base, then cl100k_base.
    struct Bounds {
        std::uint64_t least = 0;
        std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    };
    std::array<Bounds, 2> m_bounds{};
};

// How many of its bytes a text of `bytes` bytes that counts `counted` tokens is over `limit`
// tokens, in its own bytes per token; 0 when it is within. What a fitting gives up next, before
// the margin of its own.
[[nodiscard]] std::uint64_t bytes_over_tokens(std::uint64_t bytes, std::uint64_t counted,
                                              std::uint64_t limit);

// Double to unsigned 64-bit: not-a-number and negative values give 0, values beyond the range
// the largest value, the rest are cut toward zero.
[[nodiscard]] std::uint64_t saturate_to_u64(double value);

} // namespace tavrel::tokens
