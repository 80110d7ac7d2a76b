// The vocabulary layout the build writes and the program reads in place: a header, an
// open-addressing table from token bytes to rank, the tokens by rank, the ranks of byte pairs,
// the token bytes, and the merges by the ranks of the two tokens they join.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::tokens::bpe_layout {

// `head` below must give every string of up to 8 bytes its own value.
static_assert(std::endian::native == std::endian::little, "the layout assumes little-endian words");

constexpr std::uint32_t k_magic = 0x45504254; // "TBPE"
constexpr std::uint32_t k_version = 3;
constexpr std::uint32_t k_empty = 0xffffffffu;

// Every field is a 32-bit word in the byte order of the machine that built the program.
struct Header {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t token_count;
    std::uint32_t slot_count;       // a power of two, at least twice token_count
    std::uint32_t rank_count;       // highest rank + 1
    std::uint32_t max_token;        // longest token in bytes
    std::uint32_t byte_count;       // token bytes, padded to a multiple of 4
    std::uint32_t total_words;      // the whole layout, header included
    std::uint32_t source_sha256[8]; // of the vocabulary text it was built from, big-endian words
    std::uint32_t merge_words;      // of the merge tables, the shared empty one first
};

// A by-rank entry: where the token's bytes start, and its length (high byte) with its rank (low
// 24 bits). An empty entry has `packed` k_empty.
struct Entry {
    std::uint32_t offset;
    std::uint32_t packed;
};

// A table slot: the entry with the token's first 8 bytes beside it (zero-padded), so that most
// lookups compare without touching the token bytes.
struct Slot {
    std::uint64_t head;
    Entry entry;
};

constexpr std::uint32_t entry_length(Entry e) {
    return e.packed >> 24;
}
constexpr std::uint32_t entry_rank(Entry e) {
    return e.packed & 0xffffffu;
}

// The merges. Merging joins two adjacent parts, each a token, when their bytes together are a
// token; but of the ways a token's bytes split into two tokens, only one is ever joined: the last
// merge of its own bytes merged alone. While a part's bytes are merged into it, nothing beside
// them takes part in those merges, so they are merged as they would be alone. So a token is
// reached by one merge, and a pair of tokens that is no token's last merge never joins, whatever
// its bytes make: the tables hold the last merges alone (a table of every pair whose bytes make a
// token would hold more than twice as many), and a merge of a long piece looks up the ranks of
// its parts, never their bytes.
//
// Each token has a small table of the merges it is the left part of, found by its MergeHead: a
// power of two of home places, and a right part is held in one of the k_merge_window slots from
// its home (the build makes the table as large as that takes), so that a lookup reads those slots
// at once, with no probe from slot to slot. A table has k_merge_window - 1 slots past its last
// home; its words are the right parts of its slots (k_empty where a slot is empty), then the
// merged tokens slot for slot, near enough to be read with them. A token that is the left part of
// none has the shared empty table at the start.
constexpr std::uint32_t k_merge_window = 8;
// A token's MergeHead: the first slot of its table (high 27 bits) and its number of homes as a
// power of two (low 5 bits).
constexpr std::uint32_t merge_head(std::uint32_t first, std::uint32_t home_bits) {
    return first << 5 | home_bits;
}
constexpr std::uint32_t merge_first(std::uint32_t head) {
    return head >> 5;
}
constexpr std::uint32_t merge_mask(std::uint32_t head) {
    return (std::uint32_t{1} << (head & 31)) - 1;
}
// The slots of a table: the words of its right parts, and again of its merged tokens.
constexpr std::uint32_t merge_slots(std::uint32_t head) {
    return merge_mask(head) + k_merge_window;
}
// The home of a right part in its left part's table, before the mask.
constexpr std::uint32_t merge_home(std::uint32_t right) {
    const std::uint32_t x = right * 0x9e3779b1u;
    return x ^ x >> 16;
}

// The words after the header: slots, entries by rank, the rank of every two-byte string (first
// byte × 256 + second; k_empty when it is no token), the bytes, a MergeHead for each rank, then
// the merge tables. Merging starts from pairs of bytes, and their table is small enough to stay in
// the processor's cache.
inline std::size_t slots_word(const Header&) {
    return sizeof(Header) / 4;
}
inline std::size_t by_rank_word(const Header& h) {
    return slots_word(h) + h.slot_count * 4;
}
inline std::size_t byte_pairs_word(const Header& h) {
    return by_rank_word(h) + h.rank_count * 2;
}
inline std::size_t bytes_word(const Header& h) {
    return byte_pairs_word(h) + 65536;
}
inline std::size_t merge_heads_word(const Header& h) {
    return bytes_word(h) + h.byte_count / 4;
}
inline std::size_t merge_tables_word(const Header& h) {
    return merge_heads_word(h) + h.rank_count;
}
inline std::size_t layout_words(const Header& h) {
    return merge_tables_word(h) + h.merge_words;
}

// The first min(size, 8) bytes, little-endian, zero-padded. Short strings are read as two
// overlapping loads that stay inside them (the overlapping bytes are the same, so or-ing is
// exact); a memcpy of a variable size would be a library call on this hot path.
inline std::uint64_t head(const char* data, std::size_t size) {
    auto load = [data](std::size_t at, auto word) {
        std::memcpy(&word, data + at, sizeof word);
        return static_cast<std::uint64_t>(word);
    };
    if (size >= 8)
        return load(0, std::uint64_t{});
    if (size >= 4)
        return load(0, std::uint32_t{}) | load(size - 4, std::uint32_t{}) << (8 * (size - 4));
    if (size >= 2)
        return load(0, std::uint16_t{}) | load(size - 2, std::uint16_t{}) << (8 * (size - 2));
    return size == 1 ? static_cast<unsigned char>(data[0]) : 0;
}

// Shared by the builder and the reader: the slot of a byte string is this hash masked.
inline std::uint64_t hash(std::uint64_t head_bytes, const char* data, std::size_t size) {
    std::uint64_t h = (head_bytes ^ (size * 0xff51afd7ed558ccdull)) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    for (std::size_t i = 8; i < size; i += 8) {
        h = (h ^ head(data + i, size - i)) * 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 29;
    }
    return h ^ (h >> 32);
}

// Builds the layout from the vocabulary text (one "<base64 token> <rank>" line per token).
// Empty `error` on success.
std::vector<std::uint32_t> build(std::string_view text, std::string& error);

// Empty when the header of `words` is sound and its sizes add up, otherwise what is wrong. This is
// all the program checks when it loads a layout, so that loading touches no more than the header;
// the reader then bounds-checks each entry it follows.
std::string check_header(const std::uint32_t* words, std::size_t word_count);

// Empty when every entry of `words` is sound as well, otherwise what is wrong; the build runs it
// on each layout it writes.
std::string check(const std::uint32_t* words, std::size_t word_count);

} // namespace tavrel::tokens::bpe_layout
