// Masking a set of secrets in every form a text may carry them: a service, a document or a log
// line holds a token as it was sent, but also percent-encoded in a URL, escaped inside JSON text,
// or in base64 (a Basic header, a file's content, a Kubernetes secret). The forms are worked out
// once, when the set is made, and a text is masked in one pass over its bytes, however many
// secrets and forms there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::log {

// The texts `secret` may stand as, itself first: percent-encoded (upper- and lower-case hex, and
// encoded twice), JSON-escaped (once, twice, and with the solidus escaped), base64 in the standard
// and the URL alphabet (padded and not) with their percent-encodings, and the part of its base64
// that stays the same wherever in a longer text it stands (the three byte offsets a base64
// encoder may meet it at), so that "user:token" in a Basic header, or a file holding the token,
// is caught in base64 too. Each form once.
[[nodiscard]] std::vector<std::string> secret_forms(std::string_view secret);

// A stretch of a text, [begin, end).
struct TextSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The text with each of `spans` (in order, none overlapping) replaced by `marker`.
[[nodiscard]] std::string with_spans_replaced(std::string_view text,
                                              const std::vector<TextSpan>& spans,
                                              std::string_view marker);

// A fixed set of secrets, each to be masked in every one of its forms.
class SecretMask {
  public:
    SecretMask() = default;
    // Secrets shorter than `shortest` bytes are left out: they would mask ordinary words.
    SecretMask(std::span<const std::string> secrets, std::size_t shortest);

    [[nodiscard]] bool empty() const { return m_out.empty(); }

    // Where any form of any secret stands in `text`, as stretches in order that overlap none of
    // the others (two that overlap are one; two that only touch stay two). Linear in the text.
    [[nodiscard]] std::vector<TextSpan> find(std::string_view text) const;

    // The text with each stretch that find() gives replaced by `marker`.
    [[nodiscard]] std::string mask(std::string text, std::string_view marker) const;

  private:
    // A multi-pattern automaton over bytes (Aho-Corasick): per state its edges (sorted by byte,
    // in one flat array), its failure state, and the length of the longest form that ends on
    // reaching it (0 for none). The root's edges are a full table.
    std::int32_t step(std::int32_t state, unsigned char byte) const;

    std::vector<std::int32_t> m_root_next;
    std::vector<std::uint32_t> m_edges_begin;
    std::vector<unsigned char> m_edge_bytes;
    std::vector<std::int32_t> m_edge_targets;
    std::vector<std::int32_t> m_fail;
    std::vector<std::uint32_t> m_out;
};

} // namespace tavrel::log
