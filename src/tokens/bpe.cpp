// Byte-pair encoder: the hand-written pre-tokeniser, then rank-ordered merging against a
// vocabulary laid out at build time and read in place.
#include "tokens/bpe.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/call_stop.hpp"
#include "platform/process.hpp"
#include "tokens/bpe_data.hpp"
#include "tokens/bpe_layout.hpp"
#include "tokens/bpe_scan.hpp"

namespace tavrel::tokens {
namespace {

namespace layout = bpe_layout;

constexpr std::uint32_t k_none = std::numeric_limits<std::uint32_t>::max();
// Pieces up to this many bytes merge by linear scans over stack arrays, which beat the tree of
// minimums for the short pieces that make up nearly all text; longer ones are merged in stretches
// of about as many (Vocabulary::merge_long).
constexpr std::uint32_t k_small_piece = 32;
// A long piece is merged in stretches of this many bytes, and windows of up to k_window bytes
// around the cuts between them: 16 or 64 bytes measured slower on long words.
constexpr std::uint32_t k_stretch = 32;
constexpr std::uint32_t k_window = 128;
// The stretches merged at once (Vocabulary::merge_stretches).
constexpr std::uint32_t k_lanes = 8;

// A small per-thread cache of recent lookups of short byte strings: whether a piece is a token of
// its own is asked of the same words over and over, and the vocabulary's table is far larger than
// the processor's caches.
struct RankCache {
    struct Line {
        std::uint64_t head = 0;     // bytes 0 to 7, zero-padded
        std::uint64_t tail = 0;     // bytes 8 to 15, zero-padded
        std::uint32_t key = k_none; // size | vocabulary << 8
        std::uint32_t rank = 0;
    };
    static constexpr int k_bits = 14;
    std::vector<Line> lines = std::vector<Line>(std::size_t{1} << k_bits);
};

// The same for whole pieces of at most 16 bytes that are no token of their own: the tokens they
// merge into, when there are at most four. Words and keys recur all through most texts.
struct PieceCache {
    static constexpr std::uint32_t k_most = 4;
    struct Line {
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        std::uint32_t key = k_none;
        std::uint32_t count = 0;
        std::uint32_t tokens[k_most] = {};
    };
    static constexpr int k_bits = 12;
    std::vector<Line> lines = std::vector<Line>(std::size_t{1} << k_bits);
};

// The token counts of whole pieces of at most 8 bytes, for counting alone: nearly every piece of
// a rendered answer is one (a word, a number, a mark of punctuation, an indent), and one small
// table answering each of them in one probe stays in the processor's nearest caches, where the
// caches above, holding lines twice as long for the merge's pairs, do not.
struct ShortCounts {
    struct Line {
        std::uint64_t head = 0;
        std::uint32_t key = 0; // size | vocabulary << 8 | 1 << 16; 0 = empty
        std::uint32_t count = 0;
    };
    static constexpr int k_bits = 12;
    std::vector<Line> lines = std::vector<Line>(std::size_t{1} << k_bits);

    static std::uint32_t key(std::size_t size, std::uint32_t vocabulary) {
        return static_cast<std::uint32_t>(size) | vocabulary << 8 | 1u << 16;
    }
    Line& line(std::uint64_t head, std::uint32_t key) {
        const std::uint64_t mix =
            (head ^ (std::uint64_t{key} * 0xff51afd7ed558ccdull)) * 0x9e3779b97f4a7c15ull;
        return lines[mix >> (64 - k_bits)];
    }
};

// The token counts of short stretches (bpe_scan::stretch_end) of at most 16 bytes, for counting
// alone: a key, a word with the mark before it, a number, an indent with the key after it, the
// same all through an answer and from one answer to the next, each answered in one probe where
// its pieces would take one scan and one probe each. A line holds both vocabularies' counts, so
// that a text counted by both at once probes once for the two.
struct StretchCounts {
    struct Line {
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        std::uint32_t size = 0; // 0: empty
        std::uint8_t known = 0; // bit `vocabulary id`: the count of that vocabulary is held
        std::uint8_t count[2] = {};
    };
    static constexpr std::size_t k_most = 16;
    static constexpr int k_bits = 13;
    std::vector<Line> lines = std::vector<Line>(std::size_t{1} << k_bits);

    // A stretch's bytes as Line holds them.
    struct Key {
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        std::uint64_t size = 0;
    };

    // The line of the `size` bytes at `pos` of `text`, with their key in `key`.
    [[gnu::always_inline]] Line& line(std::string_view text, std::size_t pos, std::size_t size,
                                      Key& key) {
        const char* data = text.data() + pos;
        if (pos + 16 <= text.size()) {
            // Two loads and masks where the bytes after the stretch may be read: the stretches
            // of a text come in every size, and a branch on each size would be guessed wrong.
            static constexpr std::uint64_t k_low[9] = {0,
                                                       0xff,
                                                       0xffff,
                                                       0xffffff,
                                                       0xffffffff,
                                                       0xffffffffff,
                                                       0xffffffffffff,
                                                       0xffffffffffffff,
                                                       ~std::uint64_t{0}};
            std::uint64_t first;
            std::uint64_t second;
            std::memcpy(&first, data, 8);
            std::memcpy(&second, data + 8, 8);
            key.head = first & k_low[std::min<std::size_t>(size, 8)];
            key.tail = second & k_low[size > 8 ? size - 8 : 0];
        } else {
            key.head = layout::head(data, size);
            key.tail = size > 8 ? layout::head(data + 8, size - 8) : 0;
        }
        key.size = size;
        const std::uint64_t mix =
            (((key.head ^ (size * 0xff51afd7ed558ccdull)) * 0x9e3779b97f4a7c15ull) ^ key.tail) *
            0xc4ceb9fe1a85ec53ull;
        return lines[mix >> (64 - k_bits)];
    }
    static bool holds(const Line& line, const Key& key) {
        return line.head == key.head && line.tail == key.tail && line.size == key.size;
    }
    // Keeps `count` for vocabulary `id` in `line`, which holds the stretch `key` from now on.
    static void keep(Line& line, const Key& key, std::uint32_t id, std::size_t count) {
        if (!holds(line, key))
            line = {key.head, key.tail, static_cast<std::uint32_t>(key.size), 0, {}};
        line.known |= static_cast<std::uint8_t>(1u << id);
        line.count[id] = static_cast<std::uint8_t>(count);
    }
};

// The token counts of long pieces (longer than k_small_piece bytes), by a keyed hash of their
// bytes: fitting an answer counts the same texts again and again as it tries runs of items, and
// a long piece costs a lookup in the vocabulary for every merge, a hundred times what a word from
// the piece cache costs. The key is 128 bits of a hash seeded per thread at random, so that no
// text can be made to collide with another; only counts are kept, never the tokens.
struct LongCounts {
    struct Line {
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        std::uint32_t key = k_none; // vocabulary; k_none = empty
        std::uint32_t count = 0;
    };
    static constexpr int k_bits = 15;
    static constexpr std::size_t k_ways = 8;
    static_assert(std::size_t{1} << k_bits == k_long_pieces_kept);
    std::vector<Line> lines = std::vector<Line>(std::size_t{1} << k_bits);
    std::uint64_t seed_a = 0;
    std::uint64_t seed_b = 0;

    LongCounts() {
        std::random_device random;
        seed_a = (std::uint64_t{random()} << 32 | random()) | 1;
        seed_b = (std::uint64_t{random()} << 32 | random()) | 1;
    }

    // Two independent hashes of the piece, its length included.
    [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> hash(std::string_view piece) const {
        return hash(seed_a, seed_b, piece);
    }
    // The same under another thread's seeds, for the counts that thread keeps.
    [[nodiscard]] static std::pair<std::uint64_t, std::uint64_t>
    hash(std::uint64_t key_a, std::uint64_t key_b, std::string_view piece) {
        std::uint64_t a = key_a ^ (piece.size() * 0x9e3779b97f4a7c15ull);
        std::uint64_t b = key_b ^ (piece.size() * 0xc2b2ae3d27d4eb4full);
        std::size_t i = 0;
        for (; i + 8 <= piece.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, piece.data() + i, 8);
            a = mix(a ^ w, 0xff51afd7ed558ccdull);
            b = mix(b + w, 0xc4ceb9fe1a85ec53ull);
        }
        std::uint64_t w = 0;
        std::memcpy(&w, piece.data() + i, piece.size() - i);
        a = mix(mix(a ^ w, 0xff51afd7ed558ccdull), 0x94d049bb133111ebull);
        b = mix(mix(b + w, 0xc4ceb9fe1a85ec53ull), 0xbf58476d1ce4e5b9ull);
        return {a, b};
    }

    // Each vocabulary places a piece by another of the two hashes: by the same one, the two
    // counts of a piece would take one line and put each other out, and a text held against
    // both vocabularies in turn would find none of its pieces kept. Eight lines a place, the one
    // found or filled last in front, the one found or filled longest ago given up for a new
    // one. Fitting an answer reads a list's texts again and again in the same order, and a place
    // holds no more lines than fall to it: the lines of a place that more fall to are each given
    // up just before they are wanted again. With eight a place, few places get more than their
    // lines when the table is half full.
    Line* place(std::uint64_t first, std::uint64_t second, std::uint32_t id) {
        const std::uint64_t by = id == 0 ? first : second;
        return &lines[(by >> (64 - k_bits)) & ~(k_ways - 1)];
    }
    // The count of the piece of hashes `first` and `second` by vocabulary `id`, put in front of
    // its place; none when it is not kept.
    std::optional<std::uint32_t> find(std::uint64_t first, std::uint64_t second, std::uint32_t id) {
        Line* at = place(first, second, id);
        for (std::size_t way = 0; way < k_ways; ++way) {
            const Line line = at[way];
            if (line.key == id && line.first == first && line.second == second) {
                std::copy_backward(at, at + way, at + way + 1);
                at[0] = line;
                return line.count;
            }
        }
        return std::nullopt;
    }
    // Keeps the count in front of its place, which gives up its last line for it.
    void keep(std::uint64_t first, std::uint64_t second, std::uint32_t id, std::uint32_t count) {
        Line* at = place(first, second, id);
        std::copy_backward(at, at + k_ways - 1, at + k_ways);
        at[0] = {first, second, id, count};
    }

  private:
    // One round: a multiply whose high and low halves are folded together.
    static std::uint64_t mix(std::uint64_t x, std::uint64_t k) {
        const unsigned __int128 product = static_cast<unsigned __int128>(x) * k;
        return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    }
};

// A string of at most 16 bytes as two words, and where it goes in a cache of 2^bits lines.
struct ShortKey {
    std::uint64_t head;
    std::uint64_t tail;
    std::uint64_t mix;

    ShortKey(const char* data, std::size_t size)
        : head(layout::head(data, size)), tail(size > 8 ? layout::head(data + 8, size - 8) : 0),
          mix((((head ^ (size * 0xff51afd7ed558ccdull)) * 0x9e3779b97f4a7c15ull) ^ tail) *
              0xc4ceb9fe1a85ec53ull) {}

    [[nodiscard]] std::size_t index(int bits) const { return mix >> (64 - bits); }
};

struct Scratch;

// The vocabulary's merges by the ranks of the parts (see bpe_layout.hpp), as a value: a merge of
// a long piece keeps a copy, whose fields stay in registers where the vocabulary's members would
// be read again after every store through a pointer to ranks.
struct MergeTables {
    const std::uint32_t* heads = nullptr;
    const std::uint32_t* tables = nullptr;
    std::uint32_t rank_count = 0;
    std::uint32_t words = 0;

    [[nodiscard]] std::uint32_t merged(std::uint32_t left, std::uint32_t right) const {
        return merged_at(head_of(left), right);
    }

    // The MergeHead of the table of merges `rank` is the left part of, kept to the tables there
    // are: the layout's header alone was checked, and a damaged head gives the shared empty table.
    [[nodiscard]] std::uint32_t head_of(std::uint32_t rank) const {
        if (rank >= rank_count)
            return layout::merge_head(0, 0);
        const std::uint32_t head = heads[rank];
        if (std::uint64_t{layout::merge_first(head)} +
                2 * std::uint64_t{layout::merge_slots(head)} >
            words)
            return layout::merge_head(0, 0);
        return head;
    }

    // merged() by the left part's MergeHead: the window of slots from the right part's home, read
    // and compared at once.
    [[nodiscard]] std::uint32_t merged_at(std::uint32_t head, std::uint32_t right) const {
        static_assert(layout::k_merge_window == 8);
        const std::size_t at =
            layout::merge_first(head) + (layout::merge_home(right) & layout::merge_mask(head));
        const std::uint32_t* rights = tables + at;
        unsigned found;
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi32(static_cast<int>(right));
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rights));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rights + 4));
        found = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_packs_epi32(_mm_cmpeq_epi32(low, wanted), _mm_cmpeq_epi32(high, wanted))));
        found = found & 0x5555u; // a bit pair per slot: slot k at bit 2k
#else
        found = 0;
        for (unsigned k = 0; k < 8; ++k)
            found |= unsigned{rights[k] == right} << (2 * k);
#endif
        // A branch, which the processor passes on a guess: guessing that the pair does not join,
        // right more often than not, lets the walk of the tree start before the window is read,
        // where a choice without a branch would wait for it.
        if (found == 0)
            return k_none;
        return rights[layout::merge_slots(head) +
                      static_cast<unsigned>(std::countr_zero(found)) / 2];
    }
};

class Vocabulary {
  public:
    // Empty on success, otherwise why the embedded layout cannot be used.
    std::string open(const char* begin, const char* end, std::uint32_t id) {
        m_id = id;
        auto address = reinterpret_cast<std::uintptr_t>(begin);
        std::size_t size = static_cast<std::size_t>(end - begin);
        if (address % alignof(std::uint32_t) != 0 || size % 4 != 0)
            return "the embedded layout is misaligned";
        const auto* words = reinterpret_cast<const std::uint32_t*>(begin);
        if (std::string error = layout::check_header(words, size / 4); !error.empty())
            return error;
        m_header = reinterpret_cast<const layout::Header*>(words);
        m_slots = reinterpret_cast<const layout::Slot*>(words + layout::slots_word(*m_header));
        m_by_rank = reinterpret_cast<const layout::Entry*>(words + layout::by_rank_word(*m_header));
        m_bytes = reinterpret_cast<const char*>(words + layout::bytes_word(*m_header));
        m_byte_pairs = words + layout::byte_pairs_word(*m_header);
        m_merges = {words + layout::merge_heads_word(*m_header),
                    words + layout::merge_tables_word(*m_header), m_header->rank_count,
                    m_header->merge_words};
        m_mask = m_header->slot_count - 1;
        for (int b = 0; b < 256; ++b) {
            char c = static_cast<char>(b);
            m_byte_rank[b] = rank_of(&c, 1);
            if (m_byte_rank[b] == k_none)
                return "byte " + std::to_string(b) + " has no token";
        }
        m_numbers_whole = true;
        for (std::size_t digits = 1; digits <= 3; ++digits) {
            const int numbers = digits == 1 ? 10 : digits == 2 ? 100 : 1000;
            for (int n = 0; n < numbers; ++n) {
                std::string number = std::to_string(n);
                number.insert(0, digits - number.size(), '0');
                m_numbers_whole &= rank_of(number.data(), number.size()) != k_none;
            }
        }
        return {};
    }

    // Whether every string of one to three ASCII digits is a token: a number is then as many
    // tokens as it has pieces, one for each three digits from its start.
    [[nodiscard]] bool numbers_whole() const { return m_numbers_whole; }

    [[nodiscard]] std::uint32_t rank_of(const char* data, std::size_t size) const {
        if (size > m_header->max_token)
            return k_none;
        return rank_of(layout::head(data, size), data, size);
    }

    // Through the cache for strings of at most 16 bytes, which a cache line holds whole.
    [[nodiscard]] std::uint32_t rank_of(RankCache& cache, const char* data,
                                        std::size_t size) const {
        if (size > 16)
            return rank_of(data, size);
        ShortKey k(data, size);
        auto key = static_cast<std::uint32_t>(size | m_id << 8);
        RankCache::Line& line = cache.lines[k.index(RankCache::k_bits)];
        if (line.head == k.head && line.tail == k.tail && line.key == key)
            return line.rank;
        std::uint32_t rank = rank_of(k.head, data, size);
        line = {k.head, k.tail, key, rank};
        return rank;
    }

    [[nodiscard]] std::uint32_t rank_of(std::uint64_t first, const char* data,
                                        std::size_t size) const {
        if (size > m_header->max_token)
            return k_none;
        return rank_of_hashed(layout::hash(first, data, size), first, data, size);
    }

    // The rank of the token parts `left` and `right` join into when they are side by side, k_none
    // when they never join (see bpe_layout.hpp).
    [[nodiscard]] std::uint32_t merged(std::uint32_t left, std::uint32_t right) const {
        return m_merges.merged(left, right);
    }

    [[nodiscard]] std::uint32_t rank_of_hashed(std::uint64_t hash, std::uint64_t first,
                                               const char* data, std::size_t size) const {
        std::size_t slot = hash & m_mask;
        for (;; slot = (slot + 1) & m_mask) {
            const layout::Slot& s = m_slots[slot];
            if (s.entry.packed == layout::k_empty)
                return k_none;
            // The offset is checked before the bytes are read: loading checked only the header.
            if (s.head == first && layout::entry_length(s.entry) == size &&
                (size <= 8 || (s.entry.offset <= m_header->byte_count - size &&
                               std::memcmp(m_bytes + s.entry.offset + 8, data + 8, size - 8) == 0)))
                return layout::entry_rank(s.entry);
        }
    }

    // The length of a token's bytes, 0 when the layout has no such token.
    [[nodiscard]] std::uint32_t token_length(std::uint32_t rank) const {
        if (rank >= m_header->rank_count || m_by_rank[rank].packed == layout::k_empty)
            return 0;
        return layout::entry_length(m_by_rank[rank]);
    }

    [[nodiscard]] std::uint32_t byte_pair_rank(const char* data) const {
        return m_byte_pairs[static_cast<unsigned char>(data[0]) * 256 +
                            static_cast<unsigned char>(data[1])];
    }

    [[nodiscard]] std::string_view bytes_of_rank(std::uint32_t rank) const {
        if (rank >= m_header->rank_count || m_by_rank[rank].packed == layout::k_empty)
            return {};
        layout::Entry e = m_by_rank[rank];
        std::uint32_t length = layout::entry_length(e);
        if (length > m_header->byte_count || e.offset > m_header->byte_count - length)
            return {};
        return {m_bytes + e.offset, length};
    }

    [[nodiscard]] std::string source_sha256() const {
        std::string hex;
        for (std::uint32_t x : m_header->source_sha256)
            for (int shift = 28; shift >= 0; shift -= 4)
                hex += "0123456789abcdef"[(x >> shift) & 15];
        return hex;
    }

    // Calls emit(rank) for each token of the piece, in order.
    template <class Emit> void encode_piece(Scratch& s, std::string_view piece, Emit& emit) const;

  private:
    // encode_piece without the counts of short pieces.
    template <class Emit> void merge_piece(Scratch& s, std::string_view piece, Emit& emit) const;
    template <class Emit> void merge_small(std::string_view piece, Emit& emit) const;
    template <std::uint32_t N>
    std::uint32_t merge_alone(const char* p, std::uint32_t n, std::uint32_t* token) const;
    void merge_stretches(const char* p, const std::uint32_t* sizes, std::uint32_t (*out)[k_stretch],
                         std::uint32_t* parts) const;
    template <class Emit> bool merge_long(Scratch& s, std::string_view piece, Emit& emit) const;
    template <class Emit> bool merge_large(Scratch& s, std::string_view piece, Emit& emit) const;

    const layout::Header* m_header = nullptr;
    const layout::Slot* m_slots = nullptr;
    const layout::Entry* m_by_rank = nullptr;
    const char* m_bytes = nullptr;
    std::size_t m_mask = 0;
    std::uint32_t m_id = 0;
    std::uint32_t m_byte_rank[256] = {};
    bool m_numbers_whole = false;
    const std::uint32_t* m_byte_pairs = nullptr;
    MergeTables m_merges;
};

// Per-thread scratch space for long pieces, kept between calls: once warm, encoding allocates
// nothing.
struct Scratch {
    std::vector<std::uint32_t> next;  // start of the following part (n = none)
    std::vector<std::uint32_t> prev;  // start of the preceding part (k_none = none)
    std::vector<std::uint32_t> token; // rank of the part itself
    std::vector<std::uint64_t> tree;  // minimums of the pairs, leaves from index `leaves`
    RankCache cache;
    PieceCache pieces;
    ShortCounts short_counts;
    StretchCounts stretches;
    LongCounts counts;
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

template <class Emit>
void Vocabulary::encode_piece(Scratch& s, std::string_view piece, Emit& emit) const {
    if constexpr (requires { emit.add(std::size_t{1}); }) {
        if (piece.size() <= 8) {
            const std::uint64_t head = layout::head(piece.data(), piece.size());
            const std::uint32_t key = ShortCounts::key(piece.size(), m_id);
            ShortCounts::Line& line = s.short_counts.line(head, key);
            if (line.head == head && line.key == key) {
                emit.add(line.count);
                return;
            }
            std::uint32_t count = 0;
            auto counted = [&count](std::uint32_t) { ++count; };
            merge_piece(s, piece, counted);
            line = {head, key, count};
            emit.add(count);
            return;
        }
    }
    merge_piece(s, piece, emit);
}

template <class Emit>
void Vocabulary::merge_piece(Scratch& s, std::string_view piece, Emit& emit) const {
    RankCache& cache = s.cache;
    if (std::uint32_t whole = rank_of(cache, piece.data(), piece.size()); whole != k_none) {
        emit(whole);
        return;
    }
    if (piece.size() <= 16) {
        ShortKey k(piece.data(), piece.size());
        auto key = static_cast<std::uint32_t>(piece.size() | m_id << 8);
        PieceCache::Line& line = s.pieces.lines[k.index(PieceCache::k_bits)];
        if (line.head == k.head && line.tail == k.tail && line.key == key) {
            for (std::uint32_t i = 0; i < line.count; ++i)
                emit(line.tokens[i]);
            return;
        }
        PieceCache::Line fresh{k.head, k.tail, key, 0, {}};
        auto keep = [&](std::uint32_t rank) {
            if (fresh.count < PieceCache::k_most)
                fresh.tokens[fresh.count] = rank;
            ++fresh.count;
            emit(rank);
        };
        merge_small(piece, keep);
        if (fresh.count <= PieceCache::k_most)
            line = fresh;
        return;
    }
    if (piece.size() <= k_small_piece) {
        merge_small(piece, emit);
        return;
    }
    if constexpr (requires { emit.add(std::size_t{1}); }) {
        // Counting only: a long piece counted before is not merged again.
        const auto [first, second] = s.counts.hash(piece);
        if (const std::optional<std::uint32_t> kept = s.counts.find(first, second, m_id)) {
            if constexpr (requires { emit.note(piece, m_id, std::uint32_t{1}); })
                emit.note(piece, m_id, *kept);
            emit.add(*kept);
            return;
        }
        std::uint32_t count = 0;
        auto counted = [&count](std::uint32_t) { ++count; };
        // A count the call's stop cut short is no count to keep.
        if (merge_long(s, piece, counted)) {
            s.counts.keep(first, second, m_id, count);
            if constexpr (requires { emit.note(piece, m_id, std::uint32_t{1}); })
                emit.note(piece, m_id, count);
        }
        emit.add(count);
    } else {
        (void)merge_long(s, piece, emit);
    }
}

// Merges the adjacent pair of lowest rank (leftmost among equals) until none is in the vocabulary.
template <class Emit> void Vocabulary::merge_small(std::string_view piece, Emit& emit) const {
    std::uint32_t token[k_small_piece];
    const std::uint32_t parts =
        merge_alone<k_small_piece>(piece.data(), static_cast<std::uint32_t>(piece.size()), token);
    for (std::uint32_t i = 0; i < parts; ++i)
        emit(token[i]);
}

// The `n` bytes at `p` (at most N) merged alone into `token`; gives the number of tokens.
template <std::uint32_t N>
std::uint32_t Vocabulary::merge_alone(const char* p, std::uint32_t n, std::uint32_t* token) const {
    // token[i] is the rank of part i, rank[i] that of parts i and i + 1 merged.
    std::uint32_t rank[N];
    std::uint32_t parts = n;
    for (std::uint32_t i = 0; i < n; ++i)
        token[i] = m_byte_rank[static_cast<unsigned char>(p[i])];
    for (std::uint32_t i = 0; i + 1 < n; ++i)
        rank[i] = byte_pair_rank(p + i);
    while (parts > 1) {
        // The least rank first, then where it is: two plain loops the compiler vectorises.
        std::uint32_t pairs = parts - 1;
        std::uint32_t best = k_none;
        for (std::uint32_t i = 0; i < pairs; ++i)
            best = std::min(best, rank[i]);
        if (best == k_none)
            break;
        std::uint32_t at = 0;
        while (rank[at] != best)
            ++at;
        // Part at + 1 joins part at.
        token[at] = best;
        std::memmove(token + at + 1, token + at + 2, (parts - at - 2) * sizeof token[0]);
        if (at + 2 < pairs)
            std::memmove(rank + at + 1, rank + at + 2, (pairs - at - 2) * sizeof rank[0]);
        --parts;
        if (at + 1 < parts)
            rank[at] = merged(best, token[at + 1]);
        if (at > 0)
            rank[at - 1] = merged(token[at - 1], best);
    }
    return parts;
}

// merge_alone for k_lanes stretches of a long piece at once, each of at most k_stretch bytes,
// the `sizes[g]` bytes at p + g * k_stretch, into `out[g]`, giving their numbers of tokens in
// `parts`. A step of one stretch waits on its lookups in the merge tables, and the stretches are
// apart: a step of each in turn lets the processor look up for one while it scans another. The
// parts are named by the byte they start at and linked, so that a merge moves nothing and each
// step scans every slot, eight vectors of four (a slot that starts no part holds no pair).
void Vocabulary::merge_stretches(const char* p, const std::uint32_t* sizes,
                                 std::uint32_t (*out)[k_stretch], std::uint32_t* parts) const {
    static_assert(k_stretch % 16 == 0 && k_stretch <= 64);
    // rank: of the part at i and the next, k_no_pair for none, as a float, which holds every rank
    // of a token (under 2^24) exactly: the processor takes the least of four floats in one step,
    // of four integers in several.
    constexpr float k_no_pair = static_cast<float>(k_none);
    alignas(16) float rank[k_lanes][k_stretch];
    std::uint32_t token[k_lanes][k_stretch];
    std::uint8_t next[k_lanes][k_stretch];
    std::uint8_t prev[k_lanes][k_stretch];
    std::uint32_t live = 0;
    for (std::uint32_t g = 0; g < k_lanes; ++g) {
        const char* q = p + g * k_stretch;
        const std::uint32_t n = sizes[g];
        if (n == 0)
            continue;
        for (std::uint32_t i = 0; i < n; ++i) {
            token[g][i] = m_byte_rank[static_cast<unsigned char>(q[i])];
            next[g][i] = static_cast<std::uint8_t>(i + 1);
            prev[g][i] = static_cast<std::uint8_t>(i - 1);
        }
        for (std::uint32_t i = 0; i < k_stretch; ++i)
            rank[g][i] = i + 1 < n ? static_cast<float>(byte_pair_rank(q + i)) : k_no_pair;
        live |= std::uint32_t{n > 1} << g;
    }
    while (live != 0) {
        for (std::uint32_t g = 0; g < k_lanes; ++g) {
            if ((live >> g & 1) == 0)
                continue;
            float* r = rank[g];
            std::uint64_t found = 0;
#if defined(__SSE2__)
            __m128 least = _mm_load_ps(r);
            for (std::uint32_t i = 4; i < k_stretch; i += 4)
                least = _mm_min_ps(least, _mm_load_ps(r + i));
            least = _mm_min_ps(least, _mm_shuffle_ps(least, least, 0x4e));
            least = _mm_min_ps(least, _mm_shuffle_ps(least, least, 0xb1));
            const float lowest = _mm_cvtss_f32(least);
            if (lowest == k_no_pair) {
                live &= ~(std::uint32_t{1} << g);
                continue;
            }
            for (std::uint32_t i = 0; i < k_stretch; i += 4)
                found |= std::uint64_t{static_cast<std::uint32_t>(
                             _mm_movemask_ps(_mm_cmpeq_ps(_mm_load_ps(r + i), least)))}
                         << i;
#else
            float lowest = k_no_pair;
            for (std::uint32_t i = 0; i < k_stretch; ++i)
                lowest = std::min(lowest, r[i]);
            if (lowest == k_no_pair) {
                live &= ~(std::uint32_t{1} << g);
                continue;
            }
            for (std::uint32_t i = 0; i < k_stretch; ++i)
                found |= std::uint64_t{r[i] == lowest} << i;
#endif
            const auto at = static_cast<std::uint32_t>(std::countr_zero(found));
            const auto best = static_cast<std::uint32_t>(lowest);
            // Part j joins part at.
            const std::uint32_t j = next[g][at];
            const std::uint32_t after = next[g][j];
            token[g][at] = best;
            r[j] = k_no_pair;
            next[g][at] = static_cast<std::uint8_t>(after);
            if (after < sizes[g]) {
                prev[g][after] = static_cast<std::uint8_t>(at);
                r[at] = static_cast<float>(merged(best, token[g][after]));
            } else {
                r[at] = k_no_pair;
            }
            if (at > 0) {
                const std::uint32_t before = prev[g][at];
                r[before] = static_cast<float>(merged(token[g][before], best));
            }
        }
    }
    for (std::uint32_t g = 0; g < k_lanes; ++g) {
        parts[g] = 0;
        for (std::uint32_t i = 0; i < sizes[g]; i = next[g][i])
            out[g][parts[g]++] = token[g][i];
    }
}

// A long piece merged a stretch at a time, each stretch by the scans of a short piece: the piece
// is cut every k_stretch bytes, and at each cut the last token on its left and the first on its
// right, their bytes merged alone, must give those same two tokens. Then no merge of the whole
// piece crosses the cut, and its tokens are the stretches' in turn.
//
// Why. Say the first merge of the whole to cross a cut joins parts A and B. Until it, nothing
// crosses into either side of any cut, so each side is merged as it is alone (a merge inside it is
// the least pair of the whole, so of the side too), and A ends the last token of the left side
// alone, B starts the first of the right. Nothing crosses the outer ends of those two tokens
// either (parts only grow, and they are tokens at the end), so their bytes W are merged by the
// whole, up to A and B joining, as W alone is merged: the same least pair at each step. W alone
// then joins A and B, across the cut, and cannot give the two tokens back.
//
// The same holds for cuts between any runs of tokens that are each what their bytes merge to
// alone, and a run less its first or last token is what the rest of its bytes merge to alone
// (by the same steps, at a place between two of its tokens, which nothing crosses). So where a
// check fails, the two tokens become a window merged alone, which takes in the token beside it
// on whichever side its own check then fails, until both pass. A window longer than k_window
// bytes, which long runs of one mark or of spaces make, leaves the piece to merge_large. The
// call's stop is read first and then every few thousand bytes (a stopped call merges no long
// piece, however short); a merge it ends gives the tokens settled so far and false.
template <class Emit>
bool Vocabulary::merge_long(Scratch& s, std::string_view piece, Emit& emit) const {
    constexpr std::uint32_t k_stretches_between_looks = 128;
    const char* p = piece.data();
    const auto n = static_cast<std::uint32_t>(piece.size());
    if (s.token.size() < n)
        s.token.resize(n);
    std::uint32_t* out = s.token.data(); // the tokens settled, bytes 0 to `begin` below
    std::uint32_t count = 0;
    std::uint32_t window[k_window];
    // The last check: its bytes and the tokens they merged alone into.
    std::uint32_t pair[k_window];
    std::uint32_t pair_parts = 0;
    std::uint32_t pair_from = 0;
    std::uint32_t pair_to = 0;
    // Whether the tokens `left` and `right`, the `size` bytes at `at`, merge alone as themselves.
    auto apart = [&](std::uint32_t at, std::uint32_t size, std::uint32_t left,
                     std::uint32_t right) {
        if (size > k_window || size > n - at)
            return false;
        pair_parts = merge_alone<k_window>(p + at, size, pair);
        pair_from = at;
        pair_to = at + size;
        return pair_parts == 2 && pair[0] == left && pair[1] == right;
    };
    std::uint32_t stretches[k_lanes][k_stretch];
    std::uint32_t parts[k_lanes];
    std::uint32_t looks = 0;
    for (std::uint32_t from = 0; from < n; from += k_stretch) {
        const std::uint32_t lane = from / k_stretch % k_lanes;
        if (lane == 0) {
            if (looks++ % (k_stretches_between_looks / k_lanes) == 0 && core::call_stopped()) {
                for (std::uint32_t i = 0; i < count; ++i)
                    emit(out[i]);
                return false;
            }
            std::uint32_t sizes[k_lanes];
            for (std::uint32_t g = 0; g < k_lanes; ++g) {
                const std::uint32_t at = from + g * k_stretch;
                sizes[g] = at < n ? std::min(n - at, k_stretch) : 0;
            }
            merge_stretches(p + from, sizes, stretches, parts);
        }
        const std::uint32_t* stretch = stretches[lane];
        const std::uint32_t m = parts[lane];
        // The window: bytes `begin` to `end`, its tokens window[0] to window[w - 1]; the stretch's
        // tokens from k on follow it. At first it is the stretch's first token, which the rest of
        // the stretch needs no check against.
        std::uint32_t begin = from;
        std::uint32_t end = from + token_length(stretch[0]);
        std::uint32_t w = 1;
        std::uint32_t k = 1;
        window[0] = stretch[0];
        bool merged_anew = false;
        // The check at the window's left end, against the last token settled.
        auto left_holds = [&] {
            const std::uint32_t left = out[count - 1];
            const std::uint32_t size = std::min(token_length(left), begin);
            return apart(begin - size, size + token_length(window[0]), left, window[0]);
        };
        // And at its right end, against the stretch's next token.
        auto right_holds = [&] {
            const std::uint32_t size = std::min(token_length(window[w - 1]), end);
            return apart(end - size, size + token_length(stretch[k]), window[w - 1], stretch[k]);
        };
        for (;;) {
            if (count > 0 && !left_holds()) {
                begin -= std::min(token_length(out[count - 1]), begin);
                --count;
            } else if (merged_anew && k < m && !right_holds()) {
                end += token_length(stretch[k]);
                ++k;
            } else {
                break;
            }
            if (end > n || end - begin > k_window)
                return merge_large(s, piece, emit);
            // A window of one token and the token beside it are the bytes just checked.
            if (pair_from == begin && pair_to == end) {
                std::copy(pair, pair + pair_parts, window);
                w = pair_parts;
            } else {
                w = merge_alone<k_window>(p + begin, end - begin, window);
            }
            merged_anew = true;
        }
        // A damaged layout's lengths could make more tokens than bytes.
        if (count + w + (m - k) > n)
            return merge_large(s, piece, emit);
        std::copy(window, window + w, out + count);
        count += w;
        std::copy(stretch + k, stretch + m, out + count);
        count += m - k;
    }
    for (std::uint32_t i = 0; i < count; ++i)
        emit(out[i]);
    return true;
}

// A whole long piece merged at once in O(m log m), for what its stretches cannot settle. A part
// is named by the byte it starts at and the parts form a linked list; a tree of minimums over the
// starts holds the rank of each part merged with the next, so the leftmost least pair is found,
// and each merge updated, in log m steps. One piece may be a whole text of megabytes (a word with
// no break), seconds of merging: the call's stop is read every few thousand steps, and a merge it
// ends gives the parts it got to and false.
template <class Emit>
bool Vocabulary::merge_large(Scratch& s, std::string_view piece, Emit& emit) const {
    constexpr std::uint32_t k_steps_between_looks = 4096;
    const char* p = piece.data();
    auto n = static_cast<std::uint32_t>(piece.size());
    std::uint32_t leaves = 1;
    while (leaves < n)
        leaves <<= 1;
    // A tree entry is rank << 32 | start, so the least entry is the leftmost of the least pairs.
    constexpr std::uint64_t k_no_pair = std::numeric_limits<std::uint64_t>::max();
    auto entry = [](std::uint32_t rank, std::uint32_t i) {
        return rank == k_none ? k_no_pair : std::uint64_t{rank} << 32 | i;
    };
    const MergeTables merges = m_merges;
    s.next.resize(n);
    s.prev.resize(n);
    s.token.resize(n);
    s.tree.resize(std::size_t{leaves} * 2);
    std::uint64_t* tree = s.tree.data();
    std::uint32_t* next = s.next.data();
    std::uint32_t* prev = s.prev.data();
    std::uint32_t* token = s.token.data();
    // In blocks between looks at the stop, each loop plain enough to be unrolled or vectorised.
    constexpr std::uint32_t k_block = 16 * k_steps_between_looks;
    for (std::uint32_t from = 0; from < n; from += k_block) {
        if (core::call_stopped())
            return false;
        const std::uint32_t to = std::min(n, from + k_block);
        for (std::uint32_t i = from; i < to; ++i) {
            next[i] = i + 1;
            prev[i] = i - 1; // k_none for the first
        }
        for (std::uint32_t i = from; i < to; ++i)
            token[i] = m_byte_rank[static_cast<unsigned char>(p[i])];
        for (std::uint32_t i = from; i < std::min(to, n - 1); ++i)
            tree[leaves + i] = entry(byte_pair_rank(p + i), i);
    }
    std::fill(tree + leaves + n - 1, tree + 2 * std::size_t{leaves}, k_no_pair);
    for (std::uint32_t k = leaves - 1; k > 0; --k)
        tree[k] = std::min(tree[2 * k], tree[2 * k + 1]);
    // Every level is walked, with the least so far in a register: a walk that stopped where
    // nothing changes would stop at a branch guessed wrong about as often as right.
    auto set = [&](std::uint32_t i, std::uint32_t rank) {
        std::uint32_t k = leaves + i;
        std::uint64_t least = entry(rank, i);
        tree[k] = least;
        for (; k > 1; k >>= 1) {
            least = std::min(least, tree[k ^ 1]);
            tree[k >> 1] = least;
        }
    };
    auto pair_rank = [&](std::uint32_t i) {
        const std::uint32_t j = next[i];
        return j >= n ? k_none : merges.merged(token[i], token[j]);
    };
    bool whole = true;
    for (std::uint32_t steps = 1; tree[1] != k_no_pair; ++steps) {
        if (steps % k_steps_between_looks == 0 && core::call_stopped()) {
            whole = false;
            break;
        }
        auto best = static_cast<std::uint32_t>(tree[1] >> 32);
        auto i = static_cast<std::uint32_t>(tree[1]);
        std::uint32_t j = next[i];
        token[i] = best;
        next[i] = next[j];
        if (next[j] < n)
            prev[next[j]] = i;
        set(j, k_none);
        set(i, pair_rank(i));
        if (std::uint32_t q = prev[i]; q != k_none)
            set(q, pair_rank(q));
    }
    for (std::uint32_t i = 0; i < n; i = next[i])
        emit(token[i]);
    return whole;
}

struct Slot {
    std::once_flag once;
    std::optional<Vocabulary> vocabulary;
    std::string error;
};

Slot& slot(Encoding encoding) {
    static Slot cl100k;
    static Slot o200k;
    bool is_cl100k = encoding == Encoding::cl100k_base;
    Slot& s = is_cl100k ? cl100k : o200k;
    std::call_once(s.once, [&] {
        Vocabulary& v = s.vocabulary.emplace();
        std::string error = is_cl100k ? v.open(tavrel_bpe_cl100k_begin, tavrel_bpe_cl100k_end, 0)
                                      : v.open(tavrel_bpe_o200k_begin, tavrel_bpe_o200k_end, 1);
        if (!error.empty()) {
            s.vocabulary.reset();
            s.error = std::move(error);
        }
    });
    return s;
}

// The emitter of the counts: the tokens themselves are not wanted, so a long piece's count may
// come from LongCounts.
struct Counter {
    std::size_t count = 0;
    void operator()(std::uint32_t) { ++count; }
    void add(std::size_t n) { count += n; }
};

// The id the vocabulary was opened with (Vocabulary::open), which the caches' keys hold.
std::uint32_t vocabulary_id(Encoding encoding) {
    return encoding == Encoding::cl100k_base ? 0 : 1;
}

struct SpecialToken {
    std::string_view text;
    std::uint32_t rank;
};
constexpr SpecialToken k_cl100k_special[] = {{"<|endoftext|>", 100257},
                                             {"<|fim_prefix|>", 100258},
                                             {"<|fim_middle|>", 100259},
                                             {"<|fim_suffix|>", 100260},
                                             {"<|endofprompt|>", 100276}};
constexpr SpecialToken k_o200k_special[] = {{"<|endoftext|>", 199999}, {"<|endofprompt|>", 200018}};

std::span<const SpecialToken> special_tokens(Encoding encoding) {
    if (encoding == Encoding::cl100k_base)
        return k_cl100k_special;
    return k_o200k_special;
}

// Every piece of the text in turn, until `more`, given the bytes not yet encoded, says no more are
// wanted or the call the count is for is stopped (read every 256 pieces: a count of megabytes ends
// within a millisecond); returns those bytes.
template <class Emit, class More>
std::size_t encode_ordinary(Encoding encoding, const Vocabulary& v, std::string_view text,
                            Emit& emit, const More& more) {
    auto piece_end =
        encoding == Encoding::cl100k_base ? bpe_scan::cl100k_piece_end : bpe_scan::o200k_piece_end;
    Scratch& s = scratch();
    std::size_t pos = 0;
    for (std::uint32_t pieces = 1; pos < text.size() && more(text.size() - pos); ++pieces) {
        if (pieces % 256 == 0 && core::call_stopped())
            break;
        std::size_t end = std::max(piece_end(text, pos), pos + 1);
        v.encode_piece(s, text.substr(pos, end - pos), emit);
        pos = end;
    }
    return text.size() - pos;
}

// Whether the stretch is ASCII digits alone. A stretch starts where a number would (after what
// is no digit, or where a piece of digits ended), so its pieces are its digits three by three.
bool all_digits(std::string_view text, std::size_t pos, std::size_t end) {
    for (; pos < end; ++pos)
        if (text[pos] < '0' || text[pos] > '9')
            return false;
    return true;
}

// The stretches of a text in turn, found 64 bytes at a time (bpe_scan::stretch_window), with
// whether each is digits alone.
class StretchCursor {
  public:
    explicit StretchCursor(std::string_view text) : m_text(text) {}

    // bpe_scan::stretch_end(text, pos, most), for `most` under 64.
    [[gnu::always_inline]] std::size_t end(std::size_t pos, std::size_t most) {
        std::uint64_t after =
            pos >= m_base && pos - m_base < 64 ? m_window.ends >> (pos - m_base) : 0;
        if (after == 0) {
            // The stretch goes past what was read, or was not read at all.
            m_base = pos;
            m_window = bpe_scan::stretch_window(m_text, pos);
            after = m_window.ends;
        }
        const std::size_t last = most < m_text.size() - pos ? pos + most + 1 : m_text.size();
        if (after == 0)
            return last;
        return std::min<std::size_t>(pos + 1 + static_cast<std::size_t>(std::countr_zero(after)),
                                     last);
    }

    // all_digits(text, pos, end) for the stretch end() found last.
    [[gnu::always_inline]] bool digits(std::size_t pos, std::size_t end) const {
        if (end - m_base > 64)
            return all_digits(m_text, pos, end);
        const std::uint64_t mask = (std::uint64_t{1} << (end - pos)) - 1;
        return (m_window.digits >> (pos - m_base) & mask) == mask;
    }

  private:
    std::string_view m_text;
    std::size_t m_base = std::string_view::npos;
    bpe_scan::StretchWindow m_window;
};

// The pieces of a number of `digits` digits.
std::size_t number_pieces(std::size_t digits) {
    return (digits + 2) / 3;
}

using PieceEnd = std::size_t (*)(std::string_view, std::size_t);

PieceEnd piece_end_of(Encoding encoding) {
    return encoding == Encoding::cl100k_base ? bpe_scan::cl100k_piece_end
                                             : bpe_scan::o200k_piece_end;
}

// Counts the pieces from `pos` on until one ends at or past `end`; gives where it ends.
std::size_t count_pieces(const Vocabulary& v, PieceEnd piece_end, Scratch& s, std::string_view text,
                         std::size_t pos, std::size_t end, Counter& count) {
    while (pos < end) {
        const std::size_t to = std::max(piece_end(text, pos), pos + 1);
        v.encode_piece(s, text.substr(pos, to - pos), count);
        pos = to;
    }
    return pos;
}

// A short stretch's count by one vocabulary: from its line, or counted and kept there. Gives
// where the pieces counted end: the stretch's end, unless stretch_end were at fault (a piece
// past it), when the count is right and none is kept.
std::size_t count_stretch(const Vocabulary& v, std::uint32_t id, PieceEnd piece_end, Scratch& s,
                          StretchCounts::Line& line, const StretchCounts::Key& key,
                          std::string_view text, std::size_t pos, std::size_t end, Counter& count) {
    if (StretchCounts::holds(line, key) && (line.known >> id & 1) != 0) {
        count.add(line.count[id]);
        return end;
    }
    Counter counted;
    const std::size_t to = count_pieces(v, piece_end, s, text, pos, end, counted);
    if (to == end)
        StretchCounts::keep(line, key, id, counted.count);
    count.add(counted.count);
    return to;
}

// The longest stretch both vocabularies count together: no longer than a short piece.
constexpr std::size_t k_stretch_together = k_small_piece;

// The same for a count alone, by stretches: a stretch of at most StretchCounts::k_most bytes is
// counted once per thread and vocabulary and then found, a longer one goes piece by piece (its
// stretch read once however many pieces it holds). A stretch ends a piece in both patterns, so
// the count of the pieces that end there is the stretch's count wherever it stands; `count` may
// hold a count of what came before `text` already.
template <class More>
std::size_t count_ordinary(Encoding encoding, const Vocabulary& v, std::string_view text,
                           Counter& count, const More& more) {
    const PieceEnd piece_end = piece_end_of(encoding);
    const std::uint32_t id = vocabulary_id(encoding);
    Scratch& s = scratch();
    std::size_t pos = 0;
    // A stretch is read only as far as a short one goes: past that, a piece at a time, each piece's
    // end a place a stretch may start, read again once the pieces are past what was read.
    std::size_t read_to = 0;
    StretchCursor stretches(text);
    for (std::uint32_t steps = 1; pos < text.size() && more(text.size() - pos); ++steps) {
        if (steps % 256 == 0 && core::call_stopped())
            break;
        if (pos >= read_to) {
            const std::size_t stretch = stretches.end(pos, StretchCounts::k_most);
            read_to = stretch;
            if (stretch - pos == 1 ||
                (v.numbers_whole() && stretch - pos <= StretchCounts::k_most &&
                 stretches.digits(pos, stretch))) {
                // One byte, one token: Vocabulary::open found a token for every byte; and the
                // same for every number of up to three digits, where it found one for those.
                count.add(number_pieces(stretch - pos));
                pos = stretch;
                continue;
            }
            if (stretch - pos <= StretchCounts::k_most) {
                StretchCounts::Key key;
                StretchCounts::Line& line = s.stretches.line(text, pos, stretch - pos, key);
                pos = count_stretch(v, id, piece_end, s, line, key, text, pos, stretch, count);
                continue;
            }
        }
        const std::size_t end = std::max(piece_end(text, pos), pos + 1);
        v.encode_piece(s, text.substr(pos, end - pos), count);
        pos = end;
    }
    return text.size() - pos;
}

template <class Emit>
void encode_ordinary(Encoding encoding, const Vocabulary& v, std::string_view text, Emit& emit) {
    (void)encode_ordinary(encoding, v, text, emit, [](std::size_t) { return true; });
}

std::atomic<bool> g_clocked{false};
std::atomic<std::int64_t> g_counting_ns{0};

// The processor time of one count, added to the total when the clock runs.
class ClockedCount {
  public:
    ClockedCount() : m_clocked(g_clocked.load(std::memory_order_relaxed)) {
        if (m_clocked)
            m_start = platform::thread_processor_time();
    }
    ~ClockedCount() {
        if (m_clocked)
            g_counting_ns.fetch_add((platform::thread_processor_time() - m_start).count(),
                                    std::memory_order_relaxed);
    }
    ClockedCount(const ClockedCount&) = delete;
    ClockedCount& operator=(const ClockedCount&) = delete;

  private:
    bool m_clocked;
    std::chrono::nanoseconds m_start{};
};

template <class Emit>
void encode_text(Encoding encoding, const Vocabulary& v, std::string_view text, Special special,
                 Emit&& emit) {
    if (special == Special::ordinary) {
        encode_ordinary(encoding, v, text, emit);
        return;
    }
    // The text between special tokens is split and merged on its own, as if the special tokens
    // were the ends of the text.
    std::size_t from = 0;
    for (std::size_t at = text.find("<|"); at != std::string_view::npos;
         at = text.find("<|", at + 1)) {
        for (const SpecialToken& t : special_tokens(encoding)) {
            if (text.substr(at, t.text.size()) != t.text)
                continue;
            encode_ordinary(encoding, v, text.substr(from, at - from), emit);
            emit(t.rank);
            from = at + t.text.size();
            at = from - 1;
            break;
        }
    }
    encode_ordinary(encoding, v, text.substr(from), emit);
}

} // namespace

std::string_view load_error(Encoding encoding) {
    return slot(encoding).error;
}

std::string source_sha256(Encoding encoding) {
    const Slot& s = slot(encoding);
    return s.vocabulary ? s.vocabulary->source_sha256() : std::string{};
}

void start_counting_clock() {
    g_counting_ns.store(0, std::memory_order_relaxed);
    g_clocked.store(true, std::memory_order_relaxed);
}

std::chrono::nanoseconds counting_time() {
    return std::chrono::nanoseconds(g_counting_ns.load(std::memory_order_relaxed));
}

std::size_t count_tokens(Encoding encoding, std::string_view text, Special special) {
    if (text.empty())
        return 0;
    const ClockedCount clocked;
    const Slot& s = slot(encoding);
    if (!s.vocabulary)
        return text.size() / 7 * 2 + (text.size() % 7 * 2 + 6) / 7; // bytes / 3.5, rounded up
    Counter count;
    if (special == Special::ordinary)
        (void)count_ordinary(encoding, *s.vocabulary, text, count,
                             [](std::size_t) { return true; });
    else
        encode_text(encoding, *s.vocabulary, text, special, count);
    return count.count;
}

std::size_t count_tokens_up_to(Encoding encoding, std::string_view text, std::size_t limit) {
    const Slot& s = slot(encoding);
    if (!s.vocabulary)
        return count_tokens(encoding, text);
    const ClockedCount clocked;
    Counter count;
    (void)count_ordinary(encoding, *s.vocabulary, text, count,
                         [&](std::size_t) { return count.count <= limit; });
    return count.count;
}

TokenBounds count_tokens_within(Encoding encoding, std::string_view text, std::size_t limit) {
    const Slot& s = slot(encoding);
    if (!s.vocabulary) {
        const std::size_t count = count_tokens(encoding, text);
        return {count, count};
    }
    const ClockedCount clocked;
    Counter count;
    const std::size_t left =
        count_ordinary(encoding, *s.vocabulary, text, count, [&](std::size_t rest) {
            return count.count <= limit && rest > limit - count.count;
        });
    return {count.count, count.count + left};
}

namespace {

// A short stretch not in its line, counted by both vocabularies and kept there, its counts put
// in `counted`; false when its pieces run past it (stretch_end at fault). Out of the loop that
// finds the stretches in their lines, which it would crowd.
[[gnu::noinline]] bool count_new_stretch(const Vocabulary* const vocabularies[2],
                                         const PieceEnd piece_ends[2], Scratch& s,
                                         StretchCounts::Line& line, const StretchCounts::Key& key,
                                         std::string_view text, std::size_t pos,
                                         std::size_t (&counted)[2]) {
    const std::size_t end = pos + key.size;
    for (std::uint32_t v = 0; v < 2; ++v) {
        Counter count;
        if (count_pieces(*vocabularies[v], piece_ends[v], s, text, pos, end, count) != end)
            return false;
        counted[v] = count.count;
    }
    for (std::uint32_t v = 0; v < 2; ++v)
        StretchCounts::keep(line, key, v, counted[v]);
    return true;
}

// The stretches of the 64 bytes from `pos` (a place a stretch starts) by both vocabularies at
// once, as far as the last of them that ends there, each count added to `count` (by vocabulary
// id); gives the bytes counted, 0 when none was (the stretch at `pos` is longer than the short
// ones the lines hold, or its pieces run past it). A text's count is the sum of its stretches',
// so they are summed by kind rather than in their order: the stretches of one byte by the bits
// of the window (one token each), the numbers by theirs (a token for each three digits, where
// every number of up to three digits is a token), and only the rest one at a time, from their
// lines or counted and kept there. A branch on the kind of each stretch would be guessed wrong
// at nearly every one. Apart from the loop over the windows, whose registers it would share.
[[gnu::noinline]] std::size_t count_window(const Vocabulary* const vocabularies[2],
                                           const PieceEnd piece_ends[2], bool numbers_whole,
                                           Scratch& s, std::string_view text, std::size_t pos,
                                           Counter count[2]) {
    const bpe_scan::StretchWindow window = bpe_scan::stretch_window(text, pos);
    // Bit j: a stretch ends at pos + j + 1.
    const std::uint64_t ends = window.ends;
    if (ends == 0)
        return 0;
    const auto below = [](std::size_t bits) {
        return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    };
    const auto size_at = [ends](std::size_t i) {
        return static_cast<std::size_t>(std::countr_zero(ends >> i)) + 1;
    };
    std::size_t span = 64 - static_cast<std::size_t>(std::countl_zero(ends));
    // Bit i: a stretch starts at pos + i.
    const std::uint64_t starts = (ends << 1 | 1) & below(span);
    const std::uint64_t longer = starts & ~ends;
    // The numbers, by their bits alone: stretches of digits of up to 16 bytes, a token for each
    // three digits, and the same after one space, which is a piece of its own before a digit
    // (the white space that \s+(?!\S) leaves it). Digits followed by a byte that ends no number
    // (an apostrophe, a byte beyond ASCII) take it into their stretch, and a longer number is no
    // short stretch: both are left to the rest, found by the runs of digits back from such a byte
    // and by 16 bytes with no place.
    const std::uint64_t digits = window.digits & below(span);
    std::uint64_t numbers = numbers_whole ? longer & digits : 0;
    std::uint64_t spaced = numbers_whole ? longer & window.spaces & digits >> 1 : 0;
    std::uint64_t broken = digits & ~ends & ~(digits >> 1);
    std::uint64_t run = digits;
    std::uint64_t open = ~ends;
    for (int step = 1; step < 16; step *= 2) {
        broken |= broken >> step & run;
        run &= run >> step;
        open &= open >> step;
    }
    const std::uint64_t not_numbers = numbers & (broken | open);
    const std::uint64_t not_spaced = spaced & (broken >> 1 | open);
    numbers &= ~not_numbers;
    spaced &= ~not_spaced;
    std::uint64_t rest = (longer & ~numbers & ~spaced) | not_numbers | not_spaced;
    // The first digit of each number and every third after it, and the space before one.
    std::uint64_t digit = numbers | spaced << 1;
    std::uint64_t pieces = digit | spaced;
    for (int offset = 1; offset < 16; ++offset) {
        digit = digit << 1 & digits;
        if (offset % 3 == 0)
            pieces |= digit;
    }
    // Both counts in one word, cl100k_base's in the low half: one register added to stretch by
    // stretch (a window's counts are at most 64 each).
    std::uint64_t known = 0;
    for (; rest != 0; rest &= rest - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(rest));
        const std::size_t size = size_at(i);
        if (size > StretchCounts::k_most) {
            span = i;
            break;
        }
        StretchCounts::Key key;
        StretchCounts::Line& line = s.stretches.line(text, pos + i, size, key);
        if (StretchCounts::holds(line, key) && line.known == 3) {
            known += line.count[0] | std::uint64_t{line.count[1]} << 32;
            continue;
        }
        std::size_t counted[2];
        if (!count_new_stretch(vocabularies, piece_ends, s, line, key, text, pos + i, counted)) {
            // stretch_end at fault: the stretch is left to the count piece by piece.
            span = i;
            break;
        }
        known += counted[0] | std::uint64_t{counted[1]} << 32;
    }
    const std::uint64_t within = below(span);
    const auto sum = static_cast<std::size_t>(std::popcount(((starts & ends) | pieces) & within));
    count[0].add((known & 0xffffffffu) + sum);
    count[1].add((known >> 32) + sum);
    return span;
}

} // namespace

std::array<TokenBounds, 2> count_both_within(std::string_view text, std::size_t limit) {
    const Slot& cl100k = slot(Encoding::cl100k_base);
    const Slot& o200k = slot(Encoding::o200k_base);
    if (!cl100k.vocabulary || !o200k.vocabulary)
        return {count_tokens_within(Encoding::cl100k_base, text, limit),
                count_tokens_within(Encoding::o200k_base, text, limit)};
    const ClockedCount clocked;
    // By vocabulary id.
    constexpr Encoding k_both[2] = {Encoding::cl100k_base, Encoding::o200k_base};
    const Vocabulary* vocabularies[2] = {&*cl100k.vocabulary, &*o200k.vocabulary};
    const PieceEnd piece_ends[2] = {piece_end_of(k_both[0]), piece_end_of(k_both[1])};
    Counter count[2];
    std::size_t at[2] = {0, 0}; // where each count has come to
    const auto wants = [&](std::size_t i) {
        const std::size_t rest = text.size() - at[i];
        return rest > 0 && count[i].count <= limit && rest > limit - count[i].count;
    };
    Scratch& s = scratch();
    const bool numbers_whole = vocabularies[0]->numbers_whole() && vocabularies[1]->numbers_whole();
    StretchCursor stretches(text);
    // Together, stretch by stretch, while both want more.
    bool stopped = false;
    // A text on its way past the limit by o200k_base's count so far is shown so by that count
    // alone (one after the other, o200k_base first), without the other's.
    const auto on_its_way_past = [&] {
        return at[1] >= 4096 &&
               static_cast<double>(count[1].count) * static_cast<double>(text.size()) >
                   1.125 * static_cast<double>(limit) * static_cast<double>(at[1]);
    };
    for (std::uint32_t steps = 1; at[0] == at[1] && wants(0) && wants(1); ++steps) {
        if (steps % 256 == 0 && core::call_stopped()) {
            stopped = true;
            break;
        }
        if (steps % 16 == 0 && on_its_way_past())
            break;
        if (const std::size_t counted =
                count_window(vocabularies, piece_ends, numbers_whole, s, text, at[0], count);
            counted != 0) {
            at[0] = at[1] = at[0] + counted;
            continue;
        }
        // First the stretches whose counts are known, as many as follow one another (up to a few
        // dozen, so that the limit is read often enough): a stretch of one byte is one token, as
        // Vocabulary::open found a token for every byte, a number a token for each three digits,
        // where it found every number of up to three digits a token, and the rest are in their
        // lines when they were counted before.
        std::size_t pos = at[0];
        std::size_t end = pos;
        std::size_t known[2] = {0, 0};
        for (int k = 0; k < 32 && pos < text.size(); ++k) {
            end = stretches.end(pos, k_stretch_together);
            const std::size_t size = end - pos;
            if (size == 1) {
                known[0] += 1;
                known[1] += 1;
            } else if (size > StretchCounts::k_most) {
                break;
            } else if (numbers_whole && stretches.digits(pos, end)) {
                known[0] += number_pieces(size);
                known[1] += number_pieces(size);
            } else {
                StretchCounts::Key key;
                const StretchCounts::Line& line = s.stretches.line(text, pos, size, key);
                if (!StretchCounts::holds(line, key) || line.known != 3)
                    break;
                known[0] += line.count[0];
                known[1] += line.count[1];
            }
            pos = end;
        }
        count[0].add(known[0]);
        count[1].add(known[1]);
        at[0] = at[1] = pos;
        if (pos == end)
            continue; // the run ended with a stretch counted
        if (end - pos <= StretchCounts::k_most) {
            StretchCounts::Key key;
            StretchCounts::Line& line = s.stretches.line(text, pos, end - pos, key);
            if (StretchCounts::holds(line, key) && line.known == 3) {
                count[0].add(line.count[0]);
                count[1].add(line.count[1]);
                at[0] = at[1] = end;
            } else {
                for (std::uint32_t i = 0; i < 2; ++i)
                    at[i] = count_stretch(*vocabularies[i], i, piece_ends[i], s, line, key, text,
                                          pos, end, count[i]);
            }
        } else if (end - pos <= k_stretch_together) {
            for (std::uint32_t i = 0; i < 2; ++i)
                at[i] = count_pieces(*vocabularies[i], piece_ends[i], s, text, pos, end, count[i]);
        } else {
            // A long stretch may be a long word of a text far over the limit, which one
            // vocabulary's count alone may show: from here on, one after the other.
            break;
        }
    }
    std::array<TokenBounds, 2> out;
    for (std::size_t i = 0; i < 2; ++i)
        out[i] = {count[i].count, count[i].count + (text.size() - at[i])};
    // Once one count is past the limit the text is over it: the other stays as far as it went.
    if (stopped || out[0].least > limit || out[1].least > limit)
        return out;
    // Then each alone, as far as it still wants, o200k_base first.
    for (const std::size_t i : {1, 0}) {
        if (out[i].most <= limit)
            continue;
        Counter alone = count[i];
        const std::size_t left = count_ordinary(
            k_both[i], *vocabularies[i], text.substr(at[i]), alone,
            [&](std::size_t rest) { return alone.count <= limit && rest > limit - alone.count; });
        out[i] = {alone.count, alone.count + left};
        if (out[i].least > limit)
            break;
    }
    return out;
}

LongPieceKey LongPieceKey::this_thread() {
    const LongCounts& counts = scratch().counts;
    LongPieceKey key;
    key.m_a = counts.seed_a;
    key.m_b = counts.seed_b;
    return key;
}

// The emitter of a count that notes its long pieces for the thread of the notes' key.
struct LongPieceNotes::Noter : Counter {
    LongPieceNotes& notes;

    explicit Noter(LongPieceNotes& into) : notes(into) {}
    void note(std::string_view piece, std::uint32_t vocabulary, std::uint32_t count) {
        const auto [first, second] = LongCounts::hash(notes.m_key.m_a, notes.m_key.m_b, piece);
        notes.m_notes.push_back({first, second, vocabulary, count});
        notes.m_merges += piece.size() > count ? piece.size() - count : 0;
    }
};

bool LongPieceNotes::note(std::string_view text, std::size_t longest) {
    const ClockedCount clocked;
    // Taken at the first long piece: a thread that finds none (prose, tables) holds no caches
    // of the counts for it.
    Scratch* s = nullptr;
    Noter noter(*this);
    for (const Encoding encoding : {Encoding::o200k_base, Encoding::cl100k_base}) {
        const Slot& loaded = slot(encoding);
        if (!loaded.vocabulary)
            continue;
        const Vocabulary& v = *loaded.vocabulary;
        const PieceEnd piece_end = piece_end_of(encoding);
        // As count_ordinary reads the text, with the stretches too short to hold a long piece
        // passed over: a stretch ends a piece in both patterns, so the pieces of the rest are
        // the ones a count of the text (or of a text this one stands in) merges.
        StretchCursor stretches(text);
        std::size_t pos = 0;
        std::size_t read_to = 0;
        for (std::uint32_t steps = 1; pos < text.size(); ++steps) {
            if (steps % 256 == 0 && core::call_stopped())
                return false;
            if (pos >= read_to) {
                const std::size_t stretch = stretches.end(pos, k_small_piece);
                read_to = stretch;
                if (stretch - pos <= k_small_piece) {
                    pos = stretch;
                    continue;
                }
            }
            const std::size_t end = std::max(piece_end(text, pos), pos + 1);
            if (end - pos > k_small_piece && end - pos <= longest) {
                if (s == nullptr)
                    s = &scratch();
                v.encode_piece(*s, text.substr(pos, end - pos), noter);
            }
            pos = end;
        }
        // A merge the stop ended leaves no note and no sign but the stop itself.
        if (core::call_stopped())
            return false;
    }
    return true;
}

std::size_t LongPieceNotes::keep() const {
    LongCounts& counts = scratch().counts;
    if (!(m_key == LongPieceKey::this_thread()))
        return 0;
    for (const Note& n : m_notes)
        if (!counts.find(n.first, n.second, n.vocabulary))
            counts.keep(n.first, n.second, n.vocabulary, n.count);
    return m_notes.size();
}

std::vector<std::uint32_t> encode(Encoding encoding, std::string_view text, Special special) {
    std::vector<std::uint32_t> tokens;
    if (text.empty())
        return tokens;
    const Slot& s = slot(encoding);
    if (!s.vocabulary)
        return tokens;
    encode_text(encoding, *s.vocabulary, text, special,
                [&](std::uint32_t rank) { tokens.push_back(rank); });
    return tokens;
}

std::string decode(Encoding encoding, const std::vector<std::uint32_t>& tokens) {
    std::string out;
    const Slot& s = slot(encoding);
    if (!s.vocabulary)
        return out;
    for (std::uint32_t t : tokens) {
        std::string_view bytes = s.vocabulary->bytes_of_rank(t);
        for (const SpecialToken& special : special_tokens(encoding))
            if (bytes.empty() && special.rank == t)
                bytes = special.text;
        out += bytes;
    }
    return out;
}

} // namespace tavrel::tokens
