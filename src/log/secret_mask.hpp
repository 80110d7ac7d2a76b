// Masking a set of secrets in every spelling a reader of a text could decode: a service, a
// document or a log line holds a token as it was sent, but also JSON-escaped (a Go or Rails
// writer escapes "&" and "<" as \u0026 and \u003c), percent- or form-encoded in a URL or a form,
// as HTML character references, in base64 (a Basic header, a file's content, a MIME part wrapped
// at 76 columns) or in hex. The text is read through its escapes a few layers deep, each reading
// keeping where in the text as written each of its bytes came from, and one automaton of every
// secret's forms runs once over each reading: the cost grows with the text alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::log {

// The texts `secret` is looked for as in each reading of a text, itself first: itself read
// through one and two layers of escapes (a secret that holds "%41" or "&amp;" is found however
// its text is escaped around it), its base64 in the standard and the URL alphabet (padded and
// not) and the part of it that stays the same wherever in a longer text it stands (the three byte
// offsets a base64 encoder may meet it at), so that "user:token" in a Basic header, or a file
// holding the token, is caught in base64 too, and its hex in either case. Each form once. A space
// and a "+" are one byte to the search, as a form's reader takes them.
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

    // Where any form of any secret stands in `text` or in any reading of it through up to three
    // layers of escapes (JSON's, percent-encoding, HTML character references, line breaks left
    // out), as stretches of the text as written, in order, none overlapping another (two that
    // overlap are one; two that only touch stay two). Linear in the text. The passes read the
    // thread's stop (stop::stopped) as they go: a search stopped before its end gives the whole
    // text as one stretch, since a part it did not read may hold a secret.
    [[nodiscard]] std::vector<TextSpan> find(std::string_view text) const;

    // The text with each stretch that find() gives replaced by `marker`.
    [[nodiscard]] std::string mask(std::string text, std::string_view marker) const;

  private:
    // Where a form stands in `text` itself, joined as find() joins them; nothing when the
    // thread's work is stopped before the end.
    [[nodiscard]] std::optional<std::vector<TextSpan>> find_as_written(std::string_view text) const;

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
