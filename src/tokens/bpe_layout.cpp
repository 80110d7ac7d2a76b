// Building and checking the vocabulary layout (see bpe_layout.hpp).
#include "tokens/bpe_layout.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "platform/crypto.hpp"

namespace tavrel::tokens::bpe_layout {
namespace {

// One token of the vocabulary file: standard base64 with its padding.
bool decode_base64(std::string_view in, std::string& out) {
    auto decoded = platform::base64_decode(in);
    if (!decoded)
        return false;
    // Appending matters: build keeps every token's bytes back to back in one string and takes a
    // token's length from how much it grew. A failed decode leaves the string as it was.
    out += *decoded;
    return true;
}

// Packs each four digest bytes into a word with the first byte highest, so 12 34 56 78
// (hexadecimal) becomes 0x12345678 whatever the machine's byte order.
std::array<std::uint32_t, 8> sha256(std::string_view data) {
    const platform::Sha256Digest digest = platform::sha256(data);
    std::array<std::uint32_t, 8> words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = std::uint32_t{digest[4 * i]} << 24 | std::uint32_t{digest[4 * i + 1]} << 16 |
                   std::uint32_t{digest[4 * i + 2]} << 8 | std::uint32_t{digest[4 * i + 3]};
    return words;
}

std::string line_error(std::size_t line_no, const char* what) {
    return "line " + std::to_string(line_no) + " " + what;
}

// Three ranks: the bytes of merged are those of left followed by those of right.
struct Merge {
    std::uint32_t left;
    std::uint32_t right;
    std::uint32_t merged;
};

// The last merge of each token of two bytes or more, its bytes merged alone the plain way (the
// leftmost pair of least rank joins, until none is a token): the merge that reaches it wherever it
// is reached. A token its own bytes do not merge into has none, and is reached by no merge.
std::vector<Merge> last_merges(const std::vector<Entry>& tokens, const char* bytes) {
    // The keys are views into bytes, which must stay put while the map lives. If a token is listed
    // twice, emplace keeps the first rank; build reports the duplicate later, when it fills the
    // slots.
    std::unordered_map<std::string_view, std::uint32_t> ranks;
    for (Entry e : tokens)
        ranks.emplace(std::string_view(bytes + e.offset, entry_length(e)), entry_rank(e));
    std::vector<Merge> merges;
    std::vector<std::uint32_t> starts;
    for (Entry e : tokens) {
        const std::string_view token(bytes + e.offset, entry_length(e));
        if (token.size() < 2)
            continue;
        // The rank of the bytes between two boundaries, or k_empty when they are no token. The
        // search below starts from k_empty as its best, so such a pair can never be chosen.
        const auto rank = [&](std::size_t from, std::size_t to) {
            const auto found = ranks.find(token.substr(from, to - from));
            return found == ranks.end() ? k_empty : found->second;
        };
        // Boundaries of the current parts, the token's end included: a 3-byte token starts as 0,
        // 1, 2, 3. Part k runs from starts[k] to starts[k + 1], and the pair beginning at part k
        // ends at starts[k + 2].
        starts.clear();
        for (std::uint32_t i = 0; i <= token.size(); ++i)
            starts.push_back(i);
        Merge last{};
        while (starts.size() > 2) {
            std::uint32_t best = k_empty;
            std::size_t at = 0;
            // The strict comparison keeps the leftmost of pairs with equal rank.
            for (std::size_t k = 0; k + 2 < starts.size(); ++k)
                if (const std::uint32_t r = rank(starts[k], starts[k + 2]); r < best) {
                    best = r;
                    at = k;
                }
            if (best == k_empty)
                break;
            // Recorded before the erase, while the middle boundary still separates the two parts.
            // For "abc" where "ab" ranks below "bc", the first round leaves 0, 2, 3, and the
            // second records "ab" and "c" joining into "abc".
            last = {rank(starts[at], starts[at + 1]), rank(starts[at + 1], starts[at + 2]), best};
            starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        }
        // Two boundaries left means the whole token became one part. The rank can still differ
        // when the same bytes are listed twice, since the map then knows only the first listing's
        // rank.
        if (starts.size() == 2 && last.merged == entry_rank(e))
            merges.push_back(last);
    }
    return merges;
}

} // namespace

// Parses the vocabulary text, one base64 token and decimal rank a line, then sizes the header,
// builds the merge tables and fills the sections. On failure it returns no words and sets error;
// on success error is left untouched.
std::vector<std::uint32_t> build(std::string_view text, std::string& error) {
    // Taken first, because the loop below consumes text as it reads.
    std::array<std::uint32_t, 8> digest = sha256(text);
    std::string bytes;
    std::vector<Entry> tokens;
    std::uint32_t max_rank = 0;
    std::size_t max_token = 0;
    std::size_t line_no = 0;
    while (!text.empty()) {
        // Blank lines are counted too, so that errors give the line's true number.
        ++line_no;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still read: find gives npos, substr takes the rest, and
        // the emptied text ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty())
            continue;
        std::size_t space = line.find(' ');
        if (space == std::string_view::npos || space == 0) {
            error = line_error(line_no, "has no token");
            return {};
        }
        std::string_view digits = line.substr(space + 1);
        std::uint32_t rank = 0;
        // Seven digits reach at most 9999999, below 2^24 = 16777216, so the sum cannot overflow
        // and the rank fits the low 24 bits of an entry.
        if (digits.empty() || digits.size() > 7) {
            error = line_error(line_no, "has no rank below 2^24");
            return {};
        }
        for (char c : digits) {
            if (c < '0' || c > '9') {
                error = line_error(line_no, "has no rank");
                return {};
            }
            rank = rank * 10 + static_cast<std::uint32_t>(c - '0');
        }
        std::size_t before = bytes.size();
        // The length has only the top eight bits of an entry, hence the limit of 255 bytes. An
        // empty token is refused because a length of zero would fail the bounds that check
        // demands.
        if (!decode_base64(line.substr(0, space), bytes) || bytes.size() == before ||
            bytes.size() - before > 255 || rank > 0xffffffu) {
            error = line_error(line_no, "has a malformed token");
            return {};
        }
        std::size_t length = bytes.size() - before;
        // Length and rank share one word: 5 bytes at rank 1000 give 5 << 24 | 1000, which is
        // 0x050003e8.
        tokens.push_back(
            {static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(length << 24 | rank)});
        max_rank = std::max(max_rank, rank);
        max_token = std::max(max_token, length);
    }
    if (tokens.empty()) {
        error = "the vocabulary is empty";
        return {};
    }
    // Pads the bytes to whole words, as the layout is measured in words and check_header requires
    // a multiple of 4. No token's entry covers the padding.
    while (bytes.size() % 4 != 0)
        bytes.push_back('\0');

    Header h{};
    h.magic = k_magic;
    h.version = k_version;
    h.token_count = static_cast<std::uint32_t>(tokens.size());
    h.slot_count = 1;
    // The smallest power of two at least twice the token count, so 3 tokens get 8 slots. The power
    // of two lets a mask stand for the modulo, and the table being at most half full means each
    // probe meets an empty slot.
    while (h.slot_count < tokens.size() * 2)
        h.slot_count <<= 1;
    // Sections indexed by rank need a place for each rank up to the highest, gaps in the numbering
    // included.
    h.rank_count = max_rank + 1;
    h.max_token = static_cast<std::uint32_t>(max_token);
    h.byte_count = static_cast<std::uint32_t>(bytes.size());
    std::copy(digest.begin(), digest.end(), h.source_sha256);

    // Each left part's table of merges, in rank order after the shared empty slots: the fewest
    // homes from which each right part finds a slot within its window.
    const std::vector<Merge> merges = last_merges(tokens, bytes.data());
    std::vector<std::vector<Merge>> by_left(h.rank_count);
    for (const Merge& m : merges)
        by_left[m.left].push_back(m);
    // Every rank starts out pointing at the shared empty table at word 0, so a lookup for a left
    // part without merges needs no special case: it probes real slots and finds nothing.
    std::vector<std::uint32_t> heads(h.rank_count, merge_head(0, 0));
    std::vector<std::uint32_t> tables(2 * merge_slots(merge_head(0, 0)), k_empty);
    for (std::uint32_t rank = 0; rank < h.rank_count; ++rank) {
        const std::vector<Merge>& table = by_left[rank];
        if (table.empty())
            continue;
        const std::size_t first = tables.size();
        for (std::uint32_t bits = 0;; ++bits) {
            const std::uint32_t head = merge_head(static_cast<std::uint32_t>(first), bits);
            // Each home reaches k_merge_window slots, so fewer homes than the merges divided by
            // the window, rounded up, cannot hold them all. Those sizes are skipped untried.
            if (merge_mask(head) + std::size_t{1} <
                (table.size() + k_merge_window - 1) / k_merge_window)
                continue;
            const std::size_t slots = merge_slots(head);
            // A table is two runs of equal length: the right parts, then at the same positions the
            // ranks they merge into. Both start empty.
            tables.resize(first + 2 * slots, k_empty);
            bool placed = true;
            for (const Merge& m : table) {
                // Takes the first free slot from the right part's home. The window does not wrap
                // round, so merge_slots has to cover the last home's whole window, or right parts
                // would spill into the run of merged ranks.
                std::size_t at = first + (merge_home(m.right) & merge_mask(head));
                const std::size_t end = at + k_merge_window;
                while (at < end && tables[at] != k_empty)
                    ++at;
                if (at == end) {
                    placed = false;
                    break;
                }
                tables[at] = m.right;
                tables[at + slots] = m.merged;
            }
            if (placed) {
                heads[rank] = head;
                break;
            }
            // Drops the failed attempt entirely, so that the resize for the next size fills its
            // slots with k_empty again rather than keeping old merges.
            tables.resize(first);
        }
    }
    // A head keeps its size in the low five bits, which leaves 27 bits for the table's first word.
    if (tables.size() >= std::size_t{1} << 27) {
        error = "the vocabulary has too many merges";
        return {};
    }
    h.merge_words = static_cast<std::uint32_t>(tables.size());
    // Set last, since layout_words works from the counts above.
    h.total_words = static_cast<std::uint32_t>(layout_words(h));

    std::vector<std::uint32_t> words(h.total_words, 0);
    std::memcpy(words.data(), &h, sizeof h);
    auto* slots = reinterpret_cast<Slot*>(words.data() + slots_word(h));
    auto* by_rank = reinterpret_cast<Entry*>(words.data() + by_rank_word(h));
    // The words start as zero, which would read as filled entries, so emptiness has to be written
    // explicitly.
    std::fill(slots, slots + h.slot_count, Slot{0, {0, k_empty}});
    std::fill(by_rank, by_rank + h.rank_count, Entry{0, k_empty});
    std::memcpy(words.data() + bytes_word(h), bytes.data(), bytes.size());
    std::uint32_t mask = h.slot_count - 1;
    for (Entry e : tokens) {
        std::string_view token(bytes.data() + e.offset, entry_length(e));
        std::uint64_t first = head(token.data(), token.size());
        std::uint32_t slot =
            static_cast<std::uint32_t>(hash(first, token.data(), token.size())) & mask;
        // Linear probing, wrapping at the end of the table. Equal tokens hash alike and follow the
        // same path, so a duplicate always meets its earlier copy before an empty slot.
        while (slots[slot].entry.packed != k_empty) {
            Entry other = slots[slot].entry;
            if (std::string_view(bytes.data() + other.offset, entry_length(other)) == token) {
                error = "token of rank " + std::to_string(entry_rank(e)) + " is given twice";
                return {};
            }
            slot = (slot + 1) & mask;
        }
        slots[slot] = {first, e};
        if (by_rank[entry_rank(e)].packed != k_empty) {
            error = "rank " + std::to_string(entry_rank(e)) + " is given twice";
            return {};
        }
        by_rank[entry_rank(e)] = e;
    }
    std::uint32_t* pairs = words.data() + byte_pairs_word(h);
    // A direct table for two-byte tokens, indexed by first byte times 256 plus second: "ab" is at
    // 97 * 256 + 98 = 24930. Pairs that are no token stay k_empty.
    std::fill(pairs, pairs + 65536, k_empty);
    for (Entry e : tokens)
        if (entry_length(e) == 2)
            pairs[static_cast<unsigned char>(bytes[e.offset]) * 256 +
                  static_cast<unsigned char>(bytes[e.offset + 1])] = entry_rank(e);
    std::memcpy(words.data() + merge_heads_word(h), heads.data(), heads.size() * 4);
    std::memcpy(words.data() + merge_tables_word(h), tables.data(), tables.size() * 4);
    return words;
}

// Looks only at the header's numbers, so its cost does not grow with the vocabulary. Gives an
// empty string when they agree with each other and with word_count.
std::string check_header(const std::uint32_t* words, std::size_t word_count) {
    if (word_count < sizeof(Header) / 4)
        return "the layout is truncated";
    Header h;
    std::memcpy(&h, words, sizeof h);
    if (h.magic != k_magic || h.version != k_version)
        return "the layout has an unknown format";
    // The mask test accepts only powers of two: 8 & 7 is 0, while 6 & 5 is 4. A probe's mask
    // depends on it.
    if (h.slot_count == 0 || (h.slot_count & (h.slot_count - 1)) != 0 ||
        h.slot_count < h.token_count || h.byte_count % 4 != 0 || h.rank_count > 0x1000000u ||
        h.slot_count > 0x10000000u || h.total_words != word_count ||
        h.merge_words < 2 * merge_slots(merge_head(0, 0)) || h.merge_words >= 1u << 27 ||
        layout_words(h) != word_count || h.max_token > 255 || h.max_token > h.byte_count)
        return "the layout's sizes do not add up";
    return {};
}

// Verifies the whole layout and gives the first problem found, or an empty string. The order
// matters: the header bounds the sections, entries are bounded before their bytes are read, and
// the pair and merge checks look tokens up through by_rank only once it has passed.
std::string check(const std::uint32_t* words, std::size_t word_count) {
    if (std::string error = check_header(words, word_count); !error.empty())
        return error;
    Header h;
    std::memcpy(&h, words, sizeof h);
    const auto* slots = reinterpret_cast<const Slot*>(words + slots_word(h));
    const auto* by_rank = reinterpret_cast<const Entry*>(words + by_rank_word(h));
    // The reader trusts offsets and lengths from here on, so every one is checked once.
    const auto* bytes = reinterpret_cast<const char*>(words + bytes_word(h));
    // The sum is taken in 64 bits, so an offset near 2^32 cannot wrap round to a small end and
    // pass.
    auto in_bounds = [&](Entry e) {
        return e.packed == k_empty || (entry_length(e) > 0 && entry_length(e) <= h.max_token &&
                                       std::uint64_t{e.offset} + entry_length(e) <= h.byte_count);
    };
    std::uint32_t filled = 0;
    for (std::uint32_t i = 0; i < h.slot_count; ++i) {
        Entry e = slots[i].entry;
        if (!in_bounds(e))
            return "slot " + std::to_string(i) + " points outside the token bytes";
        if (e.packed != k_empty && slots[i].head != head(bytes + e.offset, entry_length(e)))
            return "slot " + std::to_string(i) + " does not hold its token's first bytes";
        filled += e.packed != k_empty;
    }
    // At least one slot must be empty, or a probe for a token the table lacks would never end.
    if (filled != h.token_count || filled == h.slot_count)
        return "the layout's table is not filled as its header says";
    for (std::uint32_t i = 0; i < h.rank_count; ++i)
        if (!in_bounds(by_rank[i]) || (by_rank[i].packed != k_empty && entry_rank(by_rank[i]) != i))
            return "the entry of rank " + std::to_string(i) + " is damaged";
    const std::uint32_t* pairs = words + byte_pairs_word(h);
    for (std::uint32_t i = 0; i < 65536; ++i) {
        if (pairs[i] == k_empty)
            continue;
        // The rank is bounded before it is used as an index; one out of range is treated as an
        // empty entry and reported.
        Entry e = pairs[i] < h.rank_count ? by_rank[pairs[i]] : Entry{0, k_empty};
        if (e.packed == k_empty || entry_length(e) != 2 ||
            static_cast<unsigned char>(bytes[e.offset]) != i >> 8 ||
            static_cast<unsigned char>(bytes[e.offset + 1]) != (i & 255))
            return "the byte pair " + std::to_string(i) + " is damaged";
    }
    // The reader bounds each table it follows by merge_words, so that damage here could only give
    // wrong merges: those are what is checked. Every slot holds a merge of its table's left part,
    // whose bytes are the two parts', within the window from its right part's home; and the merges
    // held are the tokens' last merges, each of them and no other.
    const std::uint32_t* heads = words + merge_heads_word(h);
    const std::uint32_t* tables = words + merge_tables_word(h);
    const std::uint32_t shared = 2 * merge_slots(merge_head(0, 0));
    if (h.merge_words < shared)
        return "the merge tables have no shared empty table";
    for (std::uint32_t i = 0; i < merge_slots(merge_head(0, 0)); ++i)
        if (tables[i] != k_empty)
            return "the shared empty merge table is filled";
    std::vector<std::uint8_t> owned(h.merge_words, 0);
    // Gives an empty view for a rank that is out of range or unused. No real token is mistaken for
    // that, as in_bounds has already refused zero lengths.
    auto token_bytes = [&](std::uint32_t rank) {
        const Entry e = rank < h.rank_count ? by_rank[rank] : Entry{0, k_empty};
        return e.packed == k_empty ? std::string_view{}
                                   : std::string_view(bytes + e.offset, entry_length(e));
    };
    std::size_t filled_merges = 0;
    for (std::uint32_t left = 0; left < h.rank_count; ++left) {
        const std::uint32_t head = heads[left];
        const std::string where = "the merges of rank " + std::to_string(left);
        // Many ranks share this table, so it is passed over before the overlap test, which would
        // otherwise reject the second of them.
        if (head == merge_head(0, 0))
            continue;
        const std::uint64_t first = merge_first(head);
        const std::uint64_t slots = merge_slots(head);
        if ((head & 31) > 26 || first < shared || first + 2 * slots > h.merge_words)
            return where + " lie outside the merge tables";
        const std::string_view left_bytes = token_bytes(left);
        for (std::uint64_t at = first; at < first + slots; ++at) {
            // Marks both runs' words as taken. The first repeat returns at once, so the byte
            // counters never go past 2.
            if (owned[at]++ != 0 || owned[at + slots]++ != 0)
                return where + " overlap another table";
            const std::uint32_t right = tables[at];
            if (right == k_empty)
                continue;
            const std::string_view right_bytes = token_bytes(right);
            const std::string_view merged_bytes = token_bytes(tables[at + slots]);
            const std::uint64_t home = first + (merge_home(right) & merge_mask(head));
            // The lengths adding up, together with the matching start and end, proves the merged
            // token is exactly left followed by right.
            if (left_bytes.empty() || right_bytes.empty() || at < home ||
                at >= home + k_merge_window ||
                merged_bytes.size() != left_bytes.size() + right_bytes.size() ||
                !merged_bytes.starts_with(left_bytes) || !merged_bytes.ends_with(right_bytes))
                return where + " hold a damaged merge";
            ++filled_merges;
        }
    }
    std::vector<Entry> tokens;
    for (std::uint32_t rank = 0; rank < h.rank_count; ++rank)
        if (by_rank[rank].packed != k_empty)
            tokens.push_back(by_rank[rank]);
    // Worked out afresh from the tokens, so the tables are compared with what the vocabulary
    // implies and not just with themselves.
    const std::vector<Merge> merges = last_merges(tokens, bytes);
    for (const Merge& m : merges) {
        const std::uint32_t head = heads[m.left];
        const std::uint32_t home = merge_first(head) + (merge_home(m.right) & merge_mask(head));
        std::uint32_t found = k_empty;
        // Runs from the window's far end down to its home, so the match nearest the home is
        // assigned last and wins.
        for (std::uint32_t k = k_merge_window; k-- > 0;)
            if (tables[home + k] == m.right)
                found = tables[home + k + merge_slots(head)]; // the first, as the reader takes it
        if (found != m.merged)
            return "the merge into rank " + std::to_string(m.merged) + " is missing";
    }
    // Every expected merge was found above, and different tokens give different pairs of parts, so
    // equal totals rule out extra or repeated merges.
    if (filled_merges != merges.size())
        return "the merge tables hold merges that are no token's last";
    return {};
}

} // namespace tavrel::tokens::bpe_layout
