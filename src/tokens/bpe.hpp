// Exact token counts with the cl100k_base and o200k_base byte-pair-encoding vocabularies.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::tokens {

enum class Encoding : std::uint8_t { cl100k_base, o200k_base };

// How the texts of the vocabulary's special tokens (such as "<|endoftext|>") are encoded where
// they occur: as ordinary text, or each as its one special token.
enum class Special : std::uint8_t { ordinary, allowed };

// Each vocabulary is laid out at build time and embedded in the program; its first use checks the
// layout header, once per process, and reads the layout in place. The calls below are safe from
// any thread. Input that is not valid UTF-8 is still encoded byte for byte: the bytes no split
// pattern can match become pieces of their own, so no byte goes uncounted.

// Empty when the vocabulary is ready, otherwise why it could not be built. When it could not,
// `count_tokens` falls back to the byte length divided by 3.5 (rounded up) and `encode` returns
// no tokens.
[[nodiscard]] std::string_view load_error(Encoding encoding);

[[nodiscard]] std::size_t count_tokens(Encoding encoding, std::string_view text,
                                       Special special = Special::ordinary);
// The count of the ordinary encoding, stopped once it is past `limit`: the exact count when it
// is at most `limit`, else some number above it (the pieces read so far), so that a text far
// over a limit costs no more than the limit's worth of it.
[[nodiscard]] std::size_t count_tokens_up_to(Encoding encoding, std::string_view text,
                                             std::size_t limit);
// What counting a text against a limit found: its count lies in [least, most], the two equal
// when every piece was counted. The count stops as soon as the answer is known, so that `most` is
// within the limit or `least` past it: the pieces counted so far are over it, or they and the
// bytes left (each at most a token) are within it.
struct TokenBounds {
    std::size_t least = 0;
    std::size_t most = 0;
};
[[nodiscard]] TokenBounds count_tokens_within(Encoding encoding, std::string_view text,
                                              std::size_t limit);
// count_tokens_within by both vocabularies at once, cl100k_base's bounds then o200k_base's: the
// text is read once for the two, up to its first long stretch of letters or marks (which may be
// the start of a text far over the limit), and from there by o200k_base and then cl100k_base.
// Once one count is past the limit the other stops where it is, its bounds as far as it went:
// the text is over the limit by the first.
[[nodiscard]] std::array<TokenBounds, 2> count_both_within(std::string_view text,
                                                           std::size_t limit);
[[nodiscard]] std::vector<std::uint32_t> encode(Encoding encoding, std::string_view text,
                                                Special special = Special::ordinary);
// The bytes of the given tokens (special tokens as their texts), concatenated; ids the vocabulary
// lacks are skipped.
[[nodiscard]] std::string decode(Encoding encoding, const std::vector<std::uint32_t>& tokens);

// How many counts of long pieces each thread keeps at most (by both vocabularies together).
inline constexpr std::size_t k_long_pieces_kept = std::size_t{1} << 15;

// Which thread's counts of long pieces a note is for: each thread keeps the counts of the long
// pieces (words of hundreds of letters, each costing a hundred times a short word's count) it
// counted, under a hash key of its own, random for each thread.
class LongPieceKey {
  public:
    // The calling thread's.
    [[nodiscard]] static LongPieceKey this_thread();
    friend bool operator==(const LongPieceKey&, const LongPieceKey&) = default;

  private:
    friend class LongPieceNotes;
    std::uint64_t m_a = 0;
    std::uint64_t m_b = 0;
};

// The counts of the long pieces of some texts, by both vocabularies, counted on any thread for
// the thread whose key they carry, which keeps them: a thread about to count many long pieces
// has them counted on others at once, and its own counts then find them as if it had counted
// them itself. A note is the piece's hash under that key and its count, never its bytes.
class LongPieceNotes {
  public:
    explicit LongPieceNotes(LongPieceKey key) : m_key(key) {}

    // Counts the long pieces of `text` by both vocabularies, on the calling thread, and notes
    // each; false when the thread's stop ended it first (the pieces counted whole are noted).
    // Pieces longer than `longest` bytes are left uncounted (no count the notes are for holds
    // them, and one may take seconds). A vocabulary that cannot be loaded notes nothing.
    bool note(std::string_view text, std::size_t longest = static_cast<std::size_t>(-1));
    [[nodiscard]] std::size_t size() const { return m_notes.size(); }
    // The merges of the pieces noted (a piece of n bytes counted as k tokens takes n - k): what
    // the keeping thread is spared, in the unit a long piece's merge costs by.
    [[nodiscard]] std::uint64_t merges() const { return m_merges; }
    // Keeps the notes in the calling thread's counts, which find them from then on; notes for
    // another thread's key are left out (its hashes mean nothing here). Gives the notes kept.
    std::size_t keep() const;

  private:
    struct Note {
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        std::uint32_t vocabulary = 0;
        std::uint32_t count = 0;
    };
    struct Noter;
    LongPieceKey m_key;
    std::vector<Note> m_notes;
    std::uint64_t m_merges = 0;
};

// The processor time the counts above have taken on every thread since the clock was started,
// for a benchmark to set against the whole call's: until it is started no count reads a clock,
// and once it is each count reads its thread's clock twice.
void start_counting_clock();
[[nodiscard]] std::chrono::nanoseconds counting_time();

// The SHA-256 (lowercase hexadecimal) of the vocabulary file the embedded layout was built from;
// empty when the vocabulary could not be loaded.
[[nodiscard]] std::string source_sha256(Encoding encoding);

} // namespace tavrel::tokens
