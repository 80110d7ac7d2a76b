// Byte-pair encoder: the vocabularies' split patterns (PCRE2, JIT) and rank-ordered merging.
#include "pipeline/bpe.hpp"

// PCRE2 wants the width set before its header is included. Width 8 makes the unsuffixed names work
// on bytes, so every offset from a match can index the text directly.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "pipeline/bpe_data.hpp"

namespace tavrel::pipeline {
namespace {

// Stands for "no rank", "no token index" and "no preceding part" alike. No real rank can equal it,
// because build() accepts at most nine digits.
constexpr std::uint32_t k_none = std::numeric_limits<std::uint32_t>::max();

// The patterns as published, with \s spelled out as the Unicode White_Space set: PCRE2's \s also
// takes U+180E, which the reference tokeniser does not count as space.
#define TAVREL_WS                                                                                  \
    R"(\t\n\x{0B}\f\r\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})"
constexpr const char* k_cl100k_pattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^)" TAVREL_WS
    R"(\p{L}\p{N}]+[\r\n]*|[)" TAVREL_WS R"(]*[\r\n]+|[)" TAVREL_WS R"(]+(?![^)" TAVREL_WS
    R"(])|[)" TAVREL_WS R"(]+)";
constexpr const char* k_o200k_pattern =
    R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?)"
    R"(|[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?)"
    R"(|\p{N}{1,3}| ?[^)" TAVREL_WS R"(\p{L}\p{N}]+[\r\n/]*|[)" TAVREL_WS R"(]*[\r\n]+|[)" TAVREL_WS
    R"(]+(?![^)" TAVREL_WS R"(])|[)" TAVREL_WS R"(]+)";
#undef TAVREL_WS

// The last step folds high bits into the low ones, since the callers mask the hash down to its low
// bits.
std::uint64_t hash_bytes(std::string_view s) {
    // FNV-1a: tokens are short, so a simple byte loop beats anything wider.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h ^ (h >> 29);
}

int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Appends to `out` without clearing it, so build() can pack all tokens into one string. On false,
// `out` may already hold part of the token. Example: "SGk=" has the values 18, 6, 36; after two of
// them 12 bits are pending and the top 8 give 72 ('H'), after the third the next 8 give 105 ('i'),
// and the 2 bits left over are dropped.
bool decode_base64(std::string_view in, std::string& out) {
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t i = 0;
    for (; i < in.size() && in[i] != '='; ++i) {
        int v = base64_value(static_cast<unsigned char>(in[i]));
        if (v < 0)
            return false;
        // Old bits run off the top of the unsigned value harmlessly: at most 12 bits are ever
        // pending.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    // Once padding has begun, only more padding may follow.
    for (; i < in.size(); ++i)
        if (in[i] != '=')
            return false;
    return true;
}

struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};

// Tokens are known by their index in file order; the hash table and the rank table both store that
// index, not the bytes. A build() that fails late leaves the members partly filled, so the object
// must then be dropped, as slot() does. After a successful build the lookups and encode() only
// read the members; working memory lives in Scratch.
class Vocabulary {
  public:
    // Empty on success, otherwise the reason the vocabulary could not be built.
    std::string build(std::string_view text, const char* pattern) {
        std::string bytes;
        std::vector<std::uint32_t> offsets{0};
        std::vector<std::uint32_t> ranks;
        std::size_t line_no = 0;
        while (!text.empty()) {
            ++line_no;
            // A last line without a newline gives npos, and substr then takes the rest of the
            // text.
            std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
            if (line.empty())
                continue;
            std::size_t space = line.find(' ');
            if (space == std::string_view::npos || space == 0)
                return "line " + std::to_string(line_no) + " has no token";
            std::uint64_t rank = 0;
            std::string_view digits = line.substr(space + 1);
            // Nine digits at most keep the rank within 32 bits. Anything but digits after the
            // space, even a carriage return, fails the loop below.
            if (digits.empty() || digits.size() > 9)
                return "line " + std::to_string(line_no) + " has no rank";
            for (char c : digits) {
                if (c < '0' || c > '9')
                    return "line " + std::to_string(line_no) + " has no rank";
                rank = rank * 10 + static_cast<std::uint64_t>(c - '0');
            }
            // An unchanged size means the token decoded to nothing. Empty tokens are refused,
            // which lets bytes_of_rank() use an empty view for "unknown".
            if (!decode_base64(line.substr(0, space), bytes) || bytes.size() == offsets.back())
                return "line " + std::to_string(line_no) + " has a malformed token";
            // The end of this token is the start of the next: tokens of 1 and 2 bytes give the
            // offsets 0, 1, 3.
            offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
            ranks.push_back(static_cast<std::uint32_t>(rank));
        }
        if (ranks.empty())
            return "the vocabulary is empty";
        m_bytes = std::move(bytes);
        m_offsets = std::move(offsets);
        m_ranks = std::move(ranks);

        // A power of two lets a mask replace the modulo, and twice the token count leaves at least
        // half the slots free, so every probe reaches an empty one. Three tokens give 8 slots.
        std::size_t capacity = 1;
        while (capacity < m_ranks.size() * 2)
            capacity <<= 1;
        m_mask = capacity - 1;
        m_slots.assign(capacity, k_none);
        std::uint32_t max_rank = *std::max_element(m_ranks.begin(), m_ranks.end());
        m_by_rank.assign(static_cast<std::size_t>(max_rank) + 1, k_none);
        for (std::uint32_t i = 0; i < m_ranks.size(); ++i) {
            std::string_view token = token_bytes(i);
            m_max_token = std::max(m_max_token, token.size());
            std::size_t slot = hash_bytes(token) & m_mask;
            // Linear probing: an equal token stored earlier lies on this same chain, so a
            // duplicate is met before the free slot.
            while (m_slots[slot] != k_none) {
                if (token_bytes(m_slots[slot]) == token)
                    return "token " + std::to_string(m_ranks[i]) + " is given twice";
                slot = (slot + 1) & m_mask;
            }
            m_slots[slot] = i;
            if (m_by_rank[m_ranks[i]] != k_none)
                return "rank " + std::to_string(m_ranks[i]) + " is given twice";
            m_by_rank[m_ranks[i]] = i;
        }
        // Merging starts from single bytes, so each of the 256 needs a rank; otherwise
        // encode_piece() could emit k_none for a byte that never merged. This check needs the
        // finished hash table.
        for (int b = 0; b < 256; ++b) {
            char c = static_cast<char>(b);
            if (rank_of({&c, 1}) == k_none)
                return "byte " + std::to_string(b) + " has no token";
        }

        int error = 0;
        PCRE2_SIZE error_offset = 0;
        // PCRE2_MATCH_INVALID_UTF makes matching pass over malformed bytes instead of returning an
        // error; encode() counts on this to find the gaps.
        m_code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error,
                                   &error_offset, nullptr));
        if (!m_code) {
            std::array<PCRE2_UCHAR, 256> message{};
            pcre2_get_error_message(error, message.data(), message.size());
            return "the split pattern does not compile: " +
                   std::string(reinterpret_cast<const char*>(message.data()));
        }
        // Without JIT the interpreter still matches correctly, only slower.
        pcre2_jit_compile(m_code.get(), PCRE2_JIT_COMPLETE);
        return {};
    }

    // The view points into m_bytes and is good only while this object stays in place and alive.
    [[nodiscard]] std::string_view token_bytes(std::uint32_t index) const {
        return std::string_view(m_bytes).substr(m_offsets[index],
                                                m_offsets[index + 1] - m_offsets[index]);
    }

    // Needs a successful build(). The length test comes first so that a long piece is turned down
    // without hashing it; an empty slot ends the search.
    [[nodiscard]] std::uint32_t rank_of(std::string_view bytes) const {
        if (bytes.size() > m_max_token)
            return k_none;
        std::size_t slot = hash_bytes(bytes) & m_mask;
        while (m_slots[slot] != k_none) {
            if (token_bytes(m_slots[slot]) == bytes)
                return m_ranks[m_slots[slot]];
            slot = (slot + 1) & m_mask;
        }
        return k_none;
    }

    [[nodiscard]] std::string_view bytes_of_rank(std::uint32_t rank) const {
        if (rank >= m_by_rank.size() || m_by_rank[rank] == k_none)
            return {};
        return token_bytes(m_by_rank[rank]);
    }

    // Calls emit(rank) for each token of the text, in order.
    template <class Emit> void encode(std::string_view text, Emit&& emit) const;

  private:
    template <class Emit> void encode_piece(std::string_view piece, Emit& emit) const;

    std::string m_bytes;
    // One entry more than there are tokens: token i spans m_offsets[i] up to m_offsets[i + 1].
    std::vector<std::uint32_t> m_offsets;
    std::vector<std::uint32_t> m_ranks;
    // Open-addressing hash table of token indices; k_none marks a free slot.
    std::vector<std::uint32_t> m_slots;
    // Token index for each rank up to the highest; ranks the file skips hold k_none.
    std::vector<std::uint32_t> m_by_rank;
    std::size_t m_mask = 0;
    // Length in bytes of the longest token.
    std::size_t m_max_token = 0;
    std::unique_ptr<pcre2_code, CodeDeleter> m_code;
};

// Per-thread scratch space, kept between calls so the hot path allocates nothing once warm.
struct Scratch {
    struct Deleter {
        void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
        void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
        void operator()(pcre2_jit_stack* s) const { pcre2_jit_stack_free(s); }
    };
    // One offset pair is enough: the patterns have no capturing groups, so only the whole match is
    // read.
    std::unique_ptr<pcre2_match_data, Deleter> match{pcre2_match_data_create(1, nullptr)};
    std::unique_ptr<pcre2_match_context, Deleter> context{pcre2_match_context_create(nullptr)};
    // Long runs of whitespace backtrack deeply through "\s+(?!\S)"; the default JIT stack is
    // too small for them.
    std::unique_ptr<pcre2_jit_stack, Deleter> stack{
        pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr)};
    std::vector<std::uint32_t> start; // byte offset of each part
    std::vector<std::uint32_t> next;  // index of the following part (size() = end)
    std::vector<std::uint32_t> prev;  // index of the preceding part (k_none = first)
    std::vector<std::uint32_t> pair;  // rank of this part merged with the next, or k_none
    std::vector<std::pair<std::uint32_t, std::uint32_t>> heap; // (rank, part), min first

    Scratch() {
        if (context && stack)
            pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
    }
};

// encode() and encode_piece() share this one object on a thread: the first uses the match members,
// the second the part lists and heap. An `emit` callback must therefore not start another
// encoding, which would overwrite the lists still being walked.
Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// Cuts the text into consecutive pieces without gaps or overlaps, so each byte reaches
// encode_piece() exactly once.
template <class Emit> void Vocabulary::encode(std::string_view text, Emit&& emit) const {
    Scratch& s = scratch();
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::size_t offset = 0;
    while (offset < text.size()) {
        int rc = pcre2_match(m_code.get(), subject, text.size(), offset, 0, s.match.get(),
                             s.context.get());
        // When even the larger JIT stack runs out, the same search is repeated by the interpreter,
        // which does not use that stack.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = pcre2_match(m_code.get(), subject, text.size(), offset, PCRE2_NO_JIT,
                             s.match.get(), nullptr);
        // These defaults hold when nothing matches or the match fails: the rest of the text then
        // becomes one piece and the loop ends.
        std::size_t begin = text.size();
        std::size_t end = text.size();
        if (rc >= 0) {
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(s.match.get());
            begin = ovector[0];
            // Takes at least one byte, so the loop moves forward even on an empty match.
            end = std::max<std::size_t>(ovector[1], begin + 1);
        }
        // Bytes skipped over are invalid UTF-8 (every character matches some alternative); they
        // are still text the caller sent, so they are encoded as a piece of their own.
        if (begin > offset)
            encode_piece(text.substr(offset, begin - offset), emit);
        if (begin < text.size())
            encode_piece(text.substr(begin, end - begin), emit);
        offset = end;
    }
}

// Suppose "ab" has rank 300, "bc" rank 290 and "abc" none. For the piece "abc" the heap gives "bc"
// first; joining it makes the pair (a, bc) unknown, the entry for "ab" goes stale, and the ranks
// of "a" and "bc" are emitted.
template <class Emit> void Vocabulary::encode_piece(std::string_view piece, Emit& emit) const {
    if (std::uint32_t whole = rank_of(piece); whole != k_none) {
        emit(whole);
        return;
    }
    // Merge the adjacent pair of lowest rank (leftmost among equals) until none is in the
    // vocabulary. Parts form a linked list; the heap holds one entry per live pair and stale
    // entries are skipped when they surface, which keeps a piece of m bytes at O(m log m).
    Scratch& s = scratch();
    auto n = static_cast<std::uint32_t>(piece.size());
    s.start.resize(n + 1);
    s.next.resize(n);
    s.prev.resize(n);
    s.pair.resize(n);
    s.heap.clear();
    for (std::uint32_t i = 0; i <= n; ++i)
        s.start[i] = i;
    // Rank of part i joined with the part after it, or k_none when i is the last part or the
    // joined bytes are no token.
    auto pair_rank = [&](std::uint32_t i) {
        std::uint32_t j = s.next[i];
        if (j >= n)
            return k_none;
        std::uint32_t stop = s.next[j] >= n ? n : s.start[s.next[j]];
        return rank_of(piece.substr(s.start[i], stop - s.start[i]));
    };
    auto greater = [](const auto& a, const auto& b) { return a > b; };
    // All links must be set before the first pair_rank() call, which reads the link of the
    // following part as well.
    for (std::uint32_t i = 0; i < n; ++i) {
        s.next[i] = i + 1;
        s.prev[i] = i == 0 ? k_none : i - 1;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        s.pair[i] = pair_rank(i);
        if (s.pair[i] != k_none)
            s.heap.emplace_back(s.pair[i], i);
    }
    // With `greater` the standard heap yields its smallest entry; equal ranks are ordered by part
    // index, hence leftmost first.
    std::make_heap(s.heap.begin(), s.heap.end(), greater);
    while (!s.heap.empty()) {
        std::pop_heap(s.heap.begin(), s.heap.end(), greater);
        auto [rank, i] = s.heap.back();
        s.heap.pop_back();
        // A part's pair only grows longer and ranks are unique, so a different rank here means the
        // pair has changed since the entry was pushed.
        if (s.pair[i] != rank)
            continue;
        // Part i takes over the bytes of j simply by linking past it; its own start does not move.
        std::uint32_t j = s.next[i];
        s.next[i] = s.next[j];
        if (s.next[j] < n)
            s.prev[s.next[j]] = i;
        s.pair[j] = k_none; // j is gone; its entries are stale from now on
        s.pair[i] = pair_rank(i);
        if (s.pair[i] != k_none) {
            s.heap.emplace_back(s.pair[i], i);
            std::push_heap(s.heap.begin(), s.heap.end(), greater);
        }
        // Only two pairs change in a merge: the one starting at i and the one ending in i. The
        // latter belongs to the preceding part.
        if (std::uint32_t p = s.prev[i]; p != k_none) {
            s.pair[p] = pair_rank(p);
            if (s.pair[p] != k_none) {
                s.heap.emplace_back(s.pair[p], p);
                std::push_heap(s.heap.begin(), s.heap.end(), greater);
            }
        }
    }
    // Part 0 is never the one absorbed, so the walk can start there. Each part left is a single
    // byte or a merged token, so its rank exists.
    for (std::uint32_t i = 0; i < n; i = s.next[i]) {
        std::uint32_t stop = s.next[i] >= n ? n : s.start[s.next[i]];
        emit(rank_of(piece.substr(s.start[i], stop - s.start[i])));
    }
}

// After the one-time build either `vocabulary` is set or `error` is non-empty, never both.
struct Slot {
    std::once_flag once;
    std::optional<Vocabulary> vocabulary;
    std::string error;
};

// Builds an encoding on its first use; other threads asking for it wait in call_once. A reported
// failure is kept as well and not tried again.
Slot& slot(Encoding encoding) {
    static Slot cl100k;
    static Slot o200k;
    Slot& s = encoding == Encoding::cl100k_base ? cl100k : o200k;
    std::call_once(s.once, [&] {
        Vocabulary v;
        const char* pattern =
            encoding == Encoding::cl100k_base ? k_cl100k_pattern : k_o200k_pattern;
        if (std::string error = v.build(vocabulary_text(encoding), pattern); !error.empty())
            s.error = std::move(error);
        else
            s.vocabulary.emplace(std::move(v));
    });
    return s;
}

} // namespace

std::string_view vocabulary_text(Encoding encoding) {
    if (encoding == Encoding::cl100k_base)
        return {tavrel_bpe_cl100k_begin,
                static_cast<std::size_t>(tavrel_bpe_cl100k_end - tavrel_bpe_cl100k_begin)};
    return {tavrel_bpe_o200k_begin,
            static_cast<std::size_t>(tavrel_bpe_o200k_end - tavrel_bpe_o200k_begin)};
}

// Triggers the build if needed. Empty means the vocabulary loaded; the view refers to static
// storage.
std::string_view load_error(Encoding encoding) {
    return slot(encoding).error;
}

// Without a vocabulary the count is estimated at 3.5 bytes per token, rounded up: 10 bytes give 3.
std::size_t count_tokens(Encoding encoding, std::string_view text) {
    if (text.empty())
        return 0;
    const Slot& s = slot(encoding);
    if (!s.vocabulary)
        return static_cast<std::size_t>(std::ceil(static_cast<double>(text.size()) / 3.5));
    std::size_t count = 0;
    s.vocabulary->encode(text, [&](std::uint32_t) { ++count; });
    return count;
}

// An empty result means empty text or a vocabulary that failed to load; load_error() tells them
// apart.
std::vector<std::uint32_t> encode(Encoding encoding, std::string_view text) {
    std::vector<std::uint32_t> tokens;
    if (text.empty())
        return tokens;
    const Slot& s = slot(encoding);
    if (!s.vocabulary)
        return tokens;
    s.vocabulary->encode(text, [&](std::uint32_t rank) { tokens.push_back(rank); });
    return tokens;
}

// Ranks not in the vocabulary add nothing. A token can end inside a character, so a partial list
// may decode to incomplete UTF-8.
std::string decode(Encoding encoding, const std::vector<std::uint32_t>& tokens) {
    std::string out;
    const Slot& s = slot(encoding);
    if (!s.vocabulary)
        return out;
    for (std::uint32_t t : tokens)
        out += s.vocabulary->bytes_of_rank(t);
    return out;
}

} // namespace tavrel::pipeline
