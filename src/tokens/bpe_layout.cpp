// Building and checking the vocabulary layout (see bpe_layout.hpp).
#include "tokens/bpe_layout.hpp"

#include <algorithm>
#include <array>

#include "platform/crypto.hpp"

namespace tavrel::tokens::bpe_layout {
namespace {

// One token of the vocabulary file: standard base64 with its padding.
bool decode_base64(std::string_view in, std::string& out) {
    auto decoded = platform::base64_decode(in);
    if (!decoded)
        return false;
    out += *decoded;
    return true;
}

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

} // namespace

std::vector<std::uint32_t> build(std::string_view text, std::string& error) {
    std::array<std::uint32_t, 8> digest = sha256(text);
    std::string bytes;
    std::vector<Entry> tokens;
    std::uint32_t max_rank = 0;
    std::size_t max_token = 0;
    std::size_t line_no = 0;
    while (!text.empty()) {
        ++line_no;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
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
        if (!decode_base64(line.substr(0, space), bytes) || bytes.size() == before ||
            bytes.size() - before > 255 || rank > 0xffffffu) {
            error = line_error(line_no, "has a malformed token");
            return {};
        }
        std::size_t length = bytes.size() - before;
        tokens.push_back(
            {static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(length << 24 | rank)});
        max_rank = std::max(max_rank, rank);
        max_token = std::max(max_token, length);
    }
    if (tokens.empty()) {
        error = "the vocabulary is empty";
        return {};
    }
    while (bytes.size() % 4 != 0)
        bytes.push_back('\0');

    Header h{};
    h.magic = k_magic;
    h.version = k_version;
    h.token_count = static_cast<std::uint32_t>(tokens.size());
    h.slot_count = 1;
    while (h.slot_count < tokens.size() * 2)
        h.slot_count <<= 1;
    h.rank_count = max_rank + 1;
    h.max_token = static_cast<std::uint32_t>(max_token);
    h.byte_count = static_cast<std::uint32_t>(bytes.size());
    std::copy(digest.begin(), digest.end(), h.source_sha256);
    h.total_words = static_cast<std::uint32_t>(bytes_word(h) + bytes.size() / 4);

    std::vector<std::uint32_t> words(h.total_words, 0);
    std::memcpy(words.data(), &h, sizeof h);
    auto* slots = reinterpret_cast<Slot*>(words.data() + slots_word(h));
    auto* by_rank = reinterpret_cast<Entry*>(words.data() + by_rank_word(h));
    std::fill(slots, slots + h.slot_count, Slot{0, {0, k_empty}});
    std::fill(by_rank, by_rank + h.rank_count, Entry{0, k_empty});
    std::memcpy(words.data() + bytes_word(h), bytes.data(), bytes.size());
    std::uint32_t mask = h.slot_count - 1;
    for (Entry e : tokens) {
        std::string_view token(bytes.data() + e.offset, entry_length(e));
        std::uint64_t first = head(token.data(), token.size());
        std::uint32_t slot =
            static_cast<std::uint32_t>(hash(first, token.data(), token.size())) & mask;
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
    std::fill(pairs, pairs + 65536, k_empty);
    for (Entry e : tokens)
        if (entry_length(e) == 2)
            pairs[static_cast<unsigned char>(bytes[e.offset]) * 256 +
                  static_cast<unsigned char>(bytes[e.offset + 1])] = entry_rank(e);
    return words;
}

std::string check_header(const std::uint32_t* words, std::size_t word_count) {
    if (word_count < sizeof(Header) / 4)
        return "the layout is truncated";
    Header h;
    std::memcpy(&h, words, sizeof h);
    if (h.magic != k_magic || h.version != k_version)
        return "the layout has an unknown format";
    if (h.slot_count == 0 || (h.slot_count & (h.slot_count - 1)) != 0 ||
        h.slot_count < h.token_count || h.byte_count % 4 != 0 || h.rank_count > 0x1000000u ||
        h.slot_count > 0x10000000u || h.total_words != word_count ||
        bytes_word(h) + h.byte_count / 4 != word_count || h.max_token > 255 ||
        h.max_token > h.byte_count)
        return "the layout's sizes do not add up";
    return {};
}

std::string check(const std::uint32_t* words, std::size_t word_count) {
    if (std::string error = check_header(words, word_count); !error.empty())
        return error;
    Header h;
    std::memcpy(&h, words, sizeof h);
    const auto* slots = reinterpret_cast<const Slot*>(words + slots_word(h));
    const auto* by_rank = reinterpret_cast<const Entry*>(words + by_rank_word(h));
    // The reader trusts offsets and lengths from here on, so every one is checked once.
    const auto* bytes = reinterpret_cast<const char*>(words + bytes_word(h));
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
    if (filled != h.token_count || filled == h.slot_count)
        return "the layout's table is not filled as its header says";
    for (std::uint32_t i = 0; i < h.rank_count; ++i)
        if (!in_bounds(by_rank[i]) || (by_rank[i].packed != k_empty && entry_rank(by_rank[i]) != i))
            return "the entry of rank " + std::to_string(i) + " is damaged";
    const std::uint32_t* pairs = words + byte_pairs_word(h);
    for (std::uint32_t i = 0; i < 65536; ++i) {
        if (pairs[i] == k_empty)
            continue;
        Entry e = pairs[i] < h.rank_count ? by_rank[pairs[i]] : Entry{0, k_empty};
        if (e.packed == k_empty || entry_length(e) != 2 ||
            static_cast<unsigned char>(bytes[e.offset]) != i >> 8 ||
            static_cast<unsigned char>(bytes[e.offset + 1]) != (i & 255))
            return "the byte pair " + std::to_string(i) + " is damaged";
    }
    return {};
}

} // namespace tavrel::tokens::bpe_layout
