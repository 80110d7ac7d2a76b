// Byte-pair encoding against token ids of the published vocabularies, the pre-tokeniser against
// the split patterns run by PCRE2, and the data files' checksums.
#include "tokens/bpe.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "codec/json.hpp"
#include "core/call_stop.hpp"
#include "platform/crypto.hpp"
#include "support/paths.hpp"
#include "support/script_texts.hpp"
#include "tokens/bpe_data.hpp"
#include "tokens/bpe_layout.hpp"
#include "tokens/bpe_scan.hpp"

namespace tavrel::tokens {
namespace bpe_test {
namespace {

namespace json = codec::json;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using tavrel::platform::sha256_hex;
using tavrel::testing::long_word;

struct Named {
    Encoding encoding;
    const char* name;
};
constexpr std::array<Named, 2> k_encodings{
    {{Encoding::cl100k_base, "cl100k_base"}, {Encoding::o200k_base, "o200k_base"}}};

// Token ids from the pinned npm tiktoken package (tests/fixtures/bpe/generate.cjs writes them).
TEST(Bpe, EncodesLikeThePublishedVocabularies) {
    std::string text = read_file((tavrel::testing::fixtures_dir().string() + "/bpe/cases.json"));
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.has_value());
    const json::Value* cases = parsed->find("cases");
    ASSERT_TRUE(cases != nullptr && cases->is_array());
    ASSERT_GE(cases->as_array().size(), 30u);
    int special_cases = 0;
    for (const json::Value& c : cases->as_array()) {
        const std::string& input = c.find("text")->as_string();
        for (const Named& e : k_encodings) {
            std::vector<std::uint32_t> expected;
            for (const json::Value& id : c.find(e.name)->as_array())
                expected.push_back(static_cast<std::uint32_t>(id.as_uint()));
            EXPECT_EQ(encode(e.encoding, input), expected) << e.name << ": " << input;
            EXPECT_EQ(count_tokens(e.encoding, input), expected.size()) << e.name << ": " << input;
            // Counted again after the other vocabulary counted it: long pieces come from the
            // counts kept of them then, each vocabulary's its own.
            const Named& other =
                e.encoding == k_encodings[0].encoding ? k_encodings[1] : k_encodings[0];
            (void)count_tokens(other.encoding, input);
            EXPECT_EQ(count_tokens(e.encoding, input), expected.size()) << e.name << ": " << input;
            EXPECT_EQ(decode(e.encoding, expected), input) << e.name << ": " << input;
            if (const json::Value* special = c.find(std::string(e.name) + "_special")) {
                std::vector<std::uint32_t> with_special;
                for (const json::Value& id : special->as_array())
                    with_special.push_back(static_cast<std::uint32_t>(id.as_uint()));
                EXPECT_EQ(encode(e.encoding, input, Special::allowed), with_special)
                    << e.name << " with special tokens: " << input;
                EXPECT_EQ(count_tokens(e.encoding, input, Special::allowed), with_special.size());
                EXPECT_EQ(decode(e.encoding, with_special), input) << e.name << ": " << input;
                ++special_cases;
            }
        }
    }
    EXPECT_GE(special_cases, 6);
}

TEST(Bpe, VocabulariesLoad) {
    for (const Named& e : k_encodings)
        EXPECT_EQ(load_error(e.encoding), "") << e.name;
}

TEST(Bpe, EmptyTextHasNoTokens) {
    for (const Named& e : k_encodings) {
        EXPECT_EQ(count_tokens(e.encoding, ""), 0u) << e.name;
        EXPECT_TRUE(encode(e.encoding, "").empty()) << e.name;
    }
}

// Bytes that are not UTF-8 cannot come from the reference (it takes strings), so what must hold
// is that every byte is encoded: decoding gives the input back.
TEST(Bpe, InvalidUtf8IsEncodedByteForByte) {
    const std::vector<std::string> inputs{"\xff",
                                          "abc\xff\xfe def",
                                          "\xc3",
                                          "caf\xc3",
                                          "\xe2\x82 x \xf0\x9f\x98",
                                          "\x80\x80\x80",
                                          std::string("a\0b", 3),
                                          "ok \xed\xa0\x80 surrogate"};
    for (const Named& e : k_encodings) {
        for (const std::string& input : inputs) {
            std::vector<std::uint32_t> tokens = encode(e.encoding, input);
            EXPECT_EQ(decode(e.encoding, tokens), input) << e.name;
            EXPECT_EQ(count_tokens(e.encoding, input), tokens.size()) << e.name;
        }
    }
}

// Random bytes, valid UTF-8 or not, in runs long enough for both merge paths: every byte is
// encoded once, whatever the scanner makes of them.
TEST(Bpe, RandomBytesRoundTrip) {
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    auto random = [&](std::uint64_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % bound;
    };
    // Letters first: rounds of letters only make the long pieces.
    const std::vector<std::string> parts{
        "a",  "A", "s", "S", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", " ", "\n", "\r",
        "\t", "'", "0", "/", "\x80",     "\xff",         "\xe4\xb8"};
    for (int round = 0; round < 3000; ++round) {
        bool letters = round % 10 == 0;
        std::string text;
        std::uint64_t length = 1 + random(letters ? 300 : 40);
        for (std::uint64_t i = 0; i < length; ++i) {
            if (!letters && random(4) == 0)
                text += static_cast<char>(random(256));
            else
                text += parts[random(letters ? 6 : parts.size())];
        }
        for (const Named& e : k_encodings) {
            std::vector<std::uint32_t> tokens = encode(e.encoding, text);
            ASSERT_EQ(decode(e.encoding, tokens), text) << e.name;
            ASSERT_EQ(count_tokens(e.encoding, text), tokens.size()) << e.name;
        }
    }
}

// A long run of one character and a long whitespace run stress the merge heap and the matcher's
// backtracking. Counts from the npm tiktoken package.
TEST(Bpe, LongRuns) {
    struct Case {
        std::string text;
        std::size_t cl100k;
        std::size_t o200k;
    };
    const std::vector<Case> cases{{std::string(100000, 'a'), 12500, 12500},
                                  {std::string(100000, ' ') + "x", 783, 783},
                                  {std::string(50000, '\n'), 1563, 3125},
                                  {std::string(20000, '7'), 6667, 6667}};
    for (const Case& c : cases) {
        EXPECT_EQ(count_tokens(Encoding::cl100k_base, c.text), c.cl100k) << c.text.size();
        EXPECT_EQ(count_tokens(Encoding::o200k_base, c.text), c.o200k) << c.text.size();
        for (const Named& e : k_encodings)
            EXPECT_EQ(decode(e.encoding, encode(e.encoding, c.text)), c.text) << e.name;
    }
}

// Looked up by string_view without a copy.
struct BytesHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view bytes) const {
        return std::hash<std::string_view>{}(bytes);
    }
};
using RanksByBytes = std::unordered_map<std::string, std::uint32_t, BytesHash, std::equal_to<>>;

// The ranks of a vocabulary's tokens by their bytes, read from the embedded layout with none of
// the encoder's tables or caches.
RanksByBytes ranks_by_bytes(Encoding e) {
    const char* begin =
        e == Encoding::cl100k_base ? tavrel_bpe_cl100k_begin : tavrel_bpe_o200k_begin;
    const auto* words = reinterpret_cast<const std::uint32_t*>(begin);
    const auto& header = *reinterpret_cast<const bpe_layout::Header*>(words);
    const auto* by_rank =
        reinterpret_cast<const bpe_layout::Entry*>(words + bpe_layout::by_rank_word(header));
    const char* bytes = reinterpret_cast<const char*>(words + bpe_layout::bytes_word(header));
    RanksByBytes out;
    for (std::uint32_t rank = 0; rank < header.rank_count; ++rank)
        if (by_rank[rank].packed != bpe_layout::k_empty)
            out.emplace(
                std::string(bytes + by_rank[rank].offset, bpe_layout::entry_length(by_rank[rank])),
                rank);
    return out;
}

// The merge the plain way, a scan of every pair per step: a piece that is a token is that token;
// otherwise, from its bytes, the leftmost adjacent pair of parts whose bytes together are the
// token of least rank joins, until no pair is a token.
void reference_merge(const RanksByBytes& ranks, std::string_view piece,
                     std::vector<std::uint32_t>& out) {
    constexpr std::uint32_t k_no = 0xffffffffu;
    const auto rank = [&](std::size_t from, std::size_t to) {
        const auto found = ranks.find(piece.substr(from, to - from));
        return found == ranks.end() ? k_no : found->second;
    };
    if (const std::uint32_t whole = rank(0, piece.size()); whole != k_no) {
        out.push_back(whole);
        return;
    }
    std::vector<std::size_t> starts; // of each part, then the piece's end
    for (std::size_t i = 0; i <= piece.size(); ++i)
        starts.push_back(i);
    std::vector<std::uint32_t> pairs; // rank of parts k and k + 1 together
    for (std::size_t k = 0; k + 2 < starts.size(); ++k)
        pairs.push_back(rank(starts[k], starts[k + 2]));
    for (;;) {
        // A plain loop over the words: the scan is most of the test.
        const std::uint32_t* pair = pairs.data();
        std::size_t k = 0;
        for (std::size_t i = 1; i < pairs.size(); ++i)
            if (pair[i] < pair[k])
                k = i;
        if (pairs.empty() || pair[k] == k_no)
            break;
        starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(k));
        if (k < pairs.size())
            pairs[k] = rank(starts[k], starts[k + 2]);
        if (k > 0)
            pairs[k - 1] = rank(starts[k - 1], starts[k + 1]);
    }
    for (std::size_t k = 0; k + 1 < starts.size(); ++k)
        out.push_back(rank(starts[k], starts[k + 1]));
}

// A text split by the scanner and each piece merged the plain way.
std::vector<std::uint32_t> reference_encode(Encoding e, const RanksByBytes& ranks,
                                            std::string_view text) {
    std::vector<std::uint32_t> out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end =
            std::max(e == Encoding::cl100k_base ? bpe_scan::cl100k_piece_end(text, pos)
                                                : bpe_scan::o200k_piece_end(text, pos),
                     pos + 1);
        reference_merge(ranks, text.substr(pos, end - pos), out);
        pos = end;
    }
    return out;
}

// Long pieces of every length up to 20,000 bytes, merged by the encoder (its paths for short and
// long pieces, and the counts kept of long ones) and by the plain merge above, split by the
// scanner (which the PCRE2 tests below hold to the patterns): random lowercase words, which are
// each one piece, words of letters in mixed case and scripts, which o200k_base splits at its
// capitals, base64 text, letters split by digits and marks, and the shapes below, which hold
// ties of equal pairs side by side and merges far from what words make.
TEST(Bpe, LongPiecesMergeAsThePlainMergeDoes) {
    std::uint64_t state = 0x5851f42d4c957f2dull;
    auto random = [&](std::uint64_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % bound;
    };
    const std::vector<std::string> lower{"a", "b", "c", "d", "e", "f", "g", "h", "i",
                                         "j", "k", "l", "m", "n", "o", "p", "q", "r",
                                         "s", "t", "u", "v", "w", "x", "y", "z"};
    const std::vector<std::string> mixed{
        "a",       "e", "n", "s", "t", "Q", "Z", "\xc3\xa9", "\xc3\x9f", "\xd0\xb4", "\xe4\xb8\xad",
        "\xcc\x81"};
    std::vector<std::string> base64;
    for (char c :
         std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
        base64.emplace_back(1, c);
    // Shapes a long piece takes that merge least like words: one letter over and over, short
    // cycles of letters, digits inside letters, letters of other scripts, and every byte value.
    const std::vector<std::string> a{"a"};
    const std::vector<std::string> z{"z"};
    const std::vector<std::string> two{"a", "b"};
    const std::vector<std::string> three{"a", "b", "c"};
    const std::vector<std::string> four{"t", "h", "e", "r"};
    const std::vector<std::string> syllables{"ab", "aba", "b"};
    std::vector<std::string> with_digits = lower;
    for (char c : std::string_view("0123456789"))
        with_digits.emplace_back(1, c);
    const std::vector<std::string> cyrillic{"\xd0\xb0", "\xd0\xb1", "\xd0\xb2", "\xd0\xbe",
                                            "\xd1\x82", "\xd0\xbd", "\xd0\xb8", "\xd0\xb5"};
    const std::vector<std::string> cjk{"\xe4\xb8\xad", "\xe6\x96\x87", "\xe5\xad\x97",
                                       "\xe7\x9a\x84", "\xe4\xba\xba"};
    const std::vector<std::string> accented{"e",        "\xc3\xa9", "\xc3\xa8", "\xc3\xaa",
                                            "\xc3\xb1", "\xc3\xbc", "n",        "s"};
    std::vector<std::string> bytes;
    for (int b = 0; b < 256; ++b)
        bytes.emplace_back(1, static_cast<char>(b));
    struct Case {
        const std::vector<std::string>* parts;
        std::size_t length; // in parts
        bool cycle = false; // the parts in turn, else at random
    };
    const std::vector<Case> cases{{&lower, 1},          {&lower, 2},        {&lower, 3},
                                  {&lower, 16},         {&lower, 17},       {&lower, 32},
                                  {&lower, 33},         {&lower, 100},      {&lower, 1000},
                                  {&lower, 2000},       {&lower, 4097},     {&lower, 20000},
                                  {&mixed, 40},         {&mixed, 700},      {&mixed, 6000},
                                  {&base64, 3000},      {&base64, 20000},   {&a, 33, true},
                                  {&a, 1000, true},     {&a, 20000, true},  {&z, 777, true},
                                  {&two, 33, true},     {&two, 5001, true}, {&three, 4000, true},
                                  {&four, 3000, true},  {&syllables, 2000}, {&two, 3000},
                                  {&with_digits, 3000}, {&cyrillic, 2000},  {&cyrillic, 2000, true},
                                  {&cjk, 1500},         {&accented, 3000},  {&bytes, 4000},
                                  {&bytes, 2560, true}};
    for (const Named& e : k_encodings) {
        const auto ranks = ranks_by_bytes(e.encoding);
        ASSERT_GT(ranks.size(), 100000u) << e.name;
        // Words of letters that split into two tokens in more than one way, and the two tokens
        // of each split: only one split of a token is the merge it is reached by, and a pair of
        // tokens whose bytes make a token by another split never joins.
        std::vector<std::string> splits;
        for (const auto& [token, rank] : ranks) {
            if (token.size() < 3 || token.size() > 8 ||
                !std::all_of(token.begin(), token.end(),
                             [](char c) { return c >= 'a' && c <= 'z'; }))
                continue;
            std::vector<std::string> halves;
            for (std::size_t at = 1; at < token.size(); ++at)
                if (ranks.contains(token.substr(0, at)) && ranks.contains(token.substr(at))) {
                    halves.push_back(token.substr(0, at));
                    halves.push_back(token.substr(at));
                }
            if (halves.size() >= 4 && splits.size() < 3000) {
                splits.push_back(token);
                splits.insert(splits.end(), halves.begin(), halves.end());
            }
        }
        ASSERT_GT(splits.size(), 1000u) << e.name;
        std::vector<Case> all = cases;
        all.push_back({&splits, 6});
        all.push_back({&splits, 3000});
        for (const Case& c : all) {
            std::string text;
            for (std::size_t i = 0; i < c.length; ++i)
                text += (*c.parts)[c.cycle ? i % c.parts->size() : random(c.parts->size())];
            SCOPED_TRACE(std::string(e.name) + ", " + std::to_string(text.size()) +
                         " bytes: " + text.substr(0, 40));
            const std::vector<std::uint32_t> expected = reference_encode(e.encoding, ranks, text);
            EXPECT_EQ(encode(e.encoding, text), expected);
            // Counted cold, then from the counts kept of its long pieces.
            EXPECT_EQ(count_tokens(e.encoding, text), expected.size());
            EXPECT_EQ(count_tokens(e.encoding, text), expected.size());
            // Against a limit at the count and one below it, each vocabulary alone and both at
            // once: the bounds hold the count, and are the count where the limit is the answer.
            for (const std::size_t limit : {expected.size(), expected.size() - 1}) {
                const TokenBounds alone = count_tokens_within(e.encoding, text, limit);
                const TokenBounds both =
                    count_both_within(text, limit)[e.encoding == Encoding::cl100k_base ? 0 : 1];
                for (const TokenBounds& b : {alone, both}) {
                    EXPECT_LE(b.least, expected.size()) << limit;
                    EXPECT_GE(b.most, expected.size()) << limit;
                }
                if (limit == expected.size())
                    EXPECT_EQ(alone.most, expected.size());
                else
                    EXPECT_EQ(alone.least, expected.size());
            }
        }
    }
}

// The published split patterns, for PCRE2, with \s spelled out as the Unicode White_Space set:
// PCRE2's \s also takes U+180E, which the tokeniser does not count as space.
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

class Pcre2 {
  public:
    explicit Pcre2(const char* pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                               PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
        m_match = pcre2_match_data_create(1, nullptr);
    }
    ~Pcre2() {
        pcre2_match_data_free(m_match);
        pcre2_code_free(m_code);
    }
    Pcre2(const Pcre2&) = delete;
    Pcre2& operator=(const Pcre2&) = delete;

    [[nodiscard]] bool ok() const { return m_code != nullptr; }

    // End of the match that starts at `offset`, or npos when the next match starts elsewhere.
    std::size_t match_end(std::string_view text, std::size_t offset) {
        int rc = pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset,
                             PCRE2_ANCHORED, m_match, nullptr);
        if (rc < 0)
            return std::string_view::npos;
        return pcre2_get_ovector_pointer(m_match)[1];
    }

  private:
    pcre2_code* m_code = nullptr;
    pcre2_match_data* m_match = nullptr;
};

std::string utf8(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return out;
}

// The piece ends of a text: by the scanner, or by PCRE2 (npos when PCRE2 skips a character).
std::vector<std::size_t> scanner_pieces(Encoding e, std::string_view text) {
    std::vector<std::size_t> ends;
    for (std::size_t pos = 0; pos < text.size();) {
        pos = e == Encoding::cl100k_base ? bpe_scan::cl100k_piece_end(text, pos)
                                         : bpe_scan::o200k_piece_end(text, pos);
        ends.push_back(pos);
    }
    return ends;
}

std::vector<std::size_t> pcre2_pieces(Pcre2& re, std::string_view text) {
    std::vector<std::size_t> ends;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = re.match_end(text, pos);
        ends.push_back(end);
        if (end == std::string_view::npos || end == pos)
            break;
        pos = end;
    }
    return ends;
}

// Texts for the scanner to split, short and full of the characters that steer the patterns, drawn
// from a pool of characters whose classes PCRE2 (whose Unicode tables here are older than the
// tokeniser's) and the tokeniser agree on; the newer characters are covered by the counts of the
// fixture above.
class SplitCorpus {
  public:
    SplitCorpus() {
        std::array<Pcre2, 5> class_patterns{
            Pcre2(R"(\p{L})"), Pcre2(R"(\p{N})"), Pcre2(R"([\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}])"),
            Pcre2(R"([\p{Ll}\p{Lm}\p{Lo}\p{M}])"), Pcre2("[" TAVREL_WS "]")};
        auto consider = [&](std::uint32_t cp) {
            if (cp >= 0xd800 && cp <= 0xdfff)
                return;
            std::string c = utf8(cp);
            std::uint8_t bits = 0;
            for (std::size_t i = 0; i < class_patterns.size(); ++i)
                if (class_patterns[i].match_end(c, 0) == c.size())
                    bits |= static_cast<std::uint8_t>(1u << i);
            if (bits == bpe_scan::classes(cp))
                m_pool.push_back(cp);
            else
                ++m_disagree;
        };
        for (std::uint32_t cp = 0x80; cp < 0x3400; ++cp)
            consider(cp);
        for (std::uint32_t cp = 0x3400; cp < 0x110000; cp += 97)
            consider(cp);
        for (std::uint32_t cp = 0x1f300; cp < 0x1fb00; ++cp)
            consider(cp);
    }

    [[nodiscard]] std::size_t pool_size() const { return m_pool.size(); }
    [[nodiscard]] std::size_t disagree() const { return m_disagree; }

    // Characters that steer the patterns, drawn more often than the rest.
    std::string next() {
        static constexpr std::string_view k_steering =
            "aZkSsTtRrEeVvLlMmDd09 \t\n\r'/.-_\"!?:;,(){}[]<>#@`~+=*&^%$|\\";
        std::string text;
        std::uint64_t length = 1 + random(24);
        for (std::uint64_t i = 0; i < length; ++i) {
            switch (random(6)) {
            case 0:
                text += utf8(m_pool[random(m_pool.size())]);
                break;
            case 1:
                text += " ";
                break;
            default:
                text += k_steering[random(k_steering.size())];
            }
        }
        return text;
    }

  private:
    std::uint64_t random(std::uint64_t bound) {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return (m_state >> 33) % bound;
    }

    std::vector<std::uint32_t> m_pool;
    std::size_t m_disagree = 0;
    std::uint64_t m_state = 0x243f6a8885a308d3ull;
};

// The scanner against PCRE2 on a large generated corpus.
TEST(BpeScanner, SplitsLikeThePatterns) {
    Pcre2 cl100k(k_cl100k_pattern);
    Pcre2 o200k(k_o200k_pattern);
    ASSERT_TRUE(cl100k.ok() && o200k.ok());
    SplitCorpus corpus;
    ASSERT_GT(corpus.pool_size(), 20000u);
    EXPECT_LT(corpus.disagree(), corpus.pool_size() / 20);
    std::size_t texts = 0;
    for (int round = 0; round < 40000; ++round) {
        const std::string text = corpus.next();
        for (auto [e, re] :
             {std::pair{Encoding::cl100k_base, &cl100k}, std::pair{Encoding::o200k_base, &o200k}}) {
            std::vector<std::size_t> want = pcre2_pieces(*re, text);
            std::vector<std::size_t> got = scanner_pieces(e, text);
            ASSERT_EQ(got, want) << (e == Encoding::cl100k_base ? "cl100k_base: " : "o200k_base: ")
                                 << text;
        }
        ++texts;
    }
    EXPECT_EQ(texts, 40000u);
}

// A count adds up the counts of a text's stretches, each as if it were a text of its own: so every
// stretch must end a piece of both patterns, and the pieces of its bytes alone must be the
// text's pieces there. Each text is also cut at every place a piece ends before its stretches
// are read, as a count stopped there and resumed would be.
TEST(BpeScanner, StretchesSplitAsTextsOfTheirOwn) {
    Pcre2 cl100k(k_cl100k_pattern);
    Pcre2 o200k(k_o200k_pattern);
    ASSERT_TRUE(cl100k.ok() && o200k.ok());
    SplitCorpus corpus;
    std::size_t inner = 0;
    for (int round = 0; round < 40000; ++round) {
        // Every fourth text holds a long run of letters between two others: a long stretch is read
        // eight letters at a time, and must not take for letters the bytes beyond ASCII and the
        // marks that fall in the same eight (those that follow a line break or not).
        const std::string run(20, 'q');
        const std::vector<std::string> fixed{run + "\xc3\xa9@\nx",    run + "ab\xc3\xa9`\n1",
                                             run + "abcdef@\n/",      run + "abcdefgh@\n/",
                                             run + "\xe2\x80\xa8@\n", run + "Z[\n\n9"};
        std::string text = round < static_cast<int>(fixed.size()) ? fixed[round] : corpus.next();
        if (round % 4 == 0 && round >= static_cast<int>(fixed.size())) {
            for (int i = 0; i < 9 + round % 37; ++i)
                text += static_cast<char>((round + i) % 3 == 0 ? 'A' + i % 26 : 'a' + i * 7 % 26);
            text += corpus.next();
        }
        for (auto [e, re] :
             {std::pair{Encoding::cl100k_base, &cl100k}, std::pair{Encoding::o200k_base, &o200k}}) {
            const char* name = e == Encoding::cl100k_base ? "cl100k_base: " : "o200k_base: ";
            const std::vector<std::size_t> whole = pcre2_pieces(*re, text);
            // From the start, and from every end of a piece.
            std::vector<std::size_t> starts{0};
            starts.insert(starts.end(), whole.begin(), whole.end() - 1);
            for (const std::size_t start : starts) {
                for (std::size_t pos = start; pos < text.size();) {
                    const std::size_t end = bpe_scan::stretch_end(text, pos);
                    ASSERT_GT(end, pos) << name << text;
                    // Read no further than a few bytes, a stretch says it is longer.
                    ASSERT_EQ(bpe_scan::stretch_end(text, pos, 3),
                              std::min({end, pos + 4, text.size()}))
                        << name << text;
                    std::vector<std::size_t> alone =
                        pcre2_pieces(*re, std::string_view(text).substr(pos, end - pos));
                    for (std::size_t& at : alone)
                        at += pos;
                    std::vector<std::size_t> there;
                    for (const std::size_t at : whole)
                        if (at > pos && at <= end)
                            there.push_back(at);
                    ASSERT_EQ(alone, there) << name << "the stretch at " << pos << " of " << text;
                    inner += end < text.size();
                    pos = end;
                }
            }
        }
    }
    // The stretches end within texts, not only at their ends.
    EXPECT_GT(inner, 40000u);
}

// The places a window holds are those stretch_end finds one at a time, from every start, in texts
// longer than a window and in the last bytes of a text, where the window reads past its end.
TEST(BpeScanner, WindowsHoldTheStretchEnds) {
    SplitCorpus corpus;
    std::size_t places = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int part = 0; part < 1 + round % 9; ++part)
            text += corpus.next();
        for (std::size_t pos = 0; pos < text.size(); ++pos) {
            const bpe_scan::StretchWindow window = bpe_scan::stretch_window(text, pos);
            for (std::size_t j = 0; j < 64; ++j) {
                const std::size_t at = pos + 1 + j;
                // A place, as stretch_end reads the two bytes around it.
                const bool place =
                    at <= text.size() && bpe_scan::stretch_end(text, at - 1, 1) == at;
                ASSERT_EQ((window.ends >> j & 1) != 0, place)
                    << "place " << at << " from " << pos << " of " << text;
                const bool digit =
                    pos + j < text.size() && text[pos + j] >= '0' && text[pos + j] <= '9';
                ASSERT_EQ((window.digits >> j & 1) != 0, digit)
                    << "byte " << pos + j << " of " << text;
                ASSERT_EQ((window.spaces >> j & 1) != 0,
                          pos + j < text.size() && text[pos + j] == ' ')
                    << "byte " << pos + j << " of " << text;
                places += place;
            }
        }
    }
    EXPECT_GT(places, 100000u);
}

#undef TAVREL_WS

TEST(BpeLayout, RefusesMalformedVocabularies) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases{
        {"", "the vocabulary is empty"},
        {"\n\n", "the vocabulary is empty"},
        {"YQ==\n", "line 1 has no token"},
        {" 0\n", "line 1 has no token"},
        {"YQ== 0\nYg== x\n", "line 2 has no rank"},
        {"YQ== 123456789\n", "line 1 has no rank below 2^24"},
        {"!! 0\n", "line 1 has a malformed token"},
        {"= 0\n", "line 1 has a malformed token"},
        {"YQ== 0\nYQ== 1\n", "token of rank 1 is given twice"},
        {"YQ== 0\nYg== 0\n", "rank 0 is given twice"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(bpe_layout::build(c.text, error).empty()) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// The embedded layout is read in place, so a damaged one must be caught before any lookup.
TEST(BpeLayout, ChecksCatchDamage) {
    std::string error;
    std::vector<std::uint32_t> good = bpe_layout::build("YQ== 0\nYg== 1\nYWI= 5\n", error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(bpe_layout::check(good.data(), good.size()), "");
    bpe_layout::Header h;
    std::memcpy(&h, good.data(), sizeof h);
    EXPECT_EQ(h.token_count, 3u);
    EXPECT_EQ(h.rank_count, 6u);
    EXPECT_EQ(h.max_token, 2u);

    struct Case {
        std::size_t word;
        std::uint32_t value;
        std::string error;
    };
    std::size_t slots = bpe_layout::slots_word(h);
    std::size_t by_rank = bpe_layout::by_rank_word(h);
    std::size_t pairs = bpe_layout::byte_pairs_word(h);
    // The first filled slot: four words, the token's first bytes, its offset, length and rank.
    std::size_t filled = slots;
    while (good[filled + 3] == bpe_layout::k_empty)
        filled += 4;
    std::string slot = "slot " + std::to_string((filled - slots) / 4);
    const std::vector<Case> cases{
        {0, 0x12345678, "the layout has an unknown format"},
        {1, 99, "the layout has an unknown format"},
        {3, 6, "the layout's sizes do not add up"},
        {6, h.byte_count + 4, "the layout's sizes do not add up"},
        {7, h.total_words + 1, "the layout's sizes do not add up"},
        {filled, 0x7a7a, slot + " does not hold its token's first bytes"},
        {filled + 2, 1000, slot + " points outside the token bytes"},
        {filled + 3, (200u << 24) | 1, slot + " points outside the token bytes"},
        {filled + 3, bpe_layout::k_empty, "the layout's table is not filled as its header says"},
        {by_rank + 2 * 5 + 1, (2u << 24) | 4, "the entry of rank 5 is damaged"},
        {pairs + 'a' * 256 + 'b', 0,
         "the byte pair " + std::to_string('a' * 256 + 'b') + " is damaged"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> bad = good;
        bad[c.word] = c.value;
        EXPECT_EQ(bpe_layout::check(bad.data(), bad.size()), c.error) << "word " << c.word;
    }
    EXPECT_EQ(bpe_layout::check(good.data(), 4), "the layout is truncated");
    EXPECT_EQ(bpe_layout::check(good.data(), good.size() - 1), "the layout's sizes do not add up");
}

// The merge tables hold each token's last merge and no other: "abc" merges as "ab" then "abc",
// so (ab, c) is held and (a, bc), whose bytes make the same token, is not. Damage to a table, and
// a merge no token is reached by, are caught.
TEST(BpeLayout, MergeTablesHoldTheLastMergesAlone) {
    std::string error;
    const std::vector<std::uint32_t> good =
        bpe_layout::build("YQ== 0\nYg== 1\nYw== 2\nYWI= 3\nYmM= 4\nYWJj 5\n", error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(bpe_layout::check(good.data(), good.size()), "");
    bpe_layout::Header h;
    std::memcpy(&h, good.data(), sizeof h);
    const std::size_t heads = bpe_layout::merge_heads_word(h);
    const std::size_t tables = bpe_layout::merge_tables_word(h);
    // The word of the slot of `left`'s table that holds `right`, or where it would go.
    const auto slot_of = [&](std::uint32_t left, std::uint32_t right) {
        const std::uint32_t head = good[heads + left];
        std::size_t at = tables + bpe_layout::merge_first(head) +
                         (bpe_layout::merge_home(right) & bpe_layout::merge_mask(head));
        while (good[at] != right && good[at] != bpe_layout::k_empty)
            ++at;
        return at;
    };
    const auto slots = [&](std::uint32_t left) {
        return bpe_layout::merge_slots(good[heads + left]);
    };
    struct Merge {
        std::uint32_t left;
        std::uint32_t right;
        std::uint32_t merged;
    };
    // Held: a+b, b+c and ab+c; not a+bc, nor any merge from c, abc or bc.
    for (const Merge m : {Merge{0, 1, 3}, Merge{1, 2, 4}, Merge{3, 2, 5}}) {
        ASSERT_EQ(good[slot_of(m.left, m.right)], m.right) << m.left;
        EXPECT_EQ(good[slot_of(m.left, m.right) + slots(m.left)], m.merged) << m.left;
    }
    EXPECT_EQ(good[slot_of(0, 4)], bpe_layout::k_empty);
    for (const std::uint32_t left : {2u, 4u, 5u})
        EXPECT_EQ(good[heads + left], bpe_layout::merge_head(0, 0)) << left;

    struct Case {
        std::size_t word;
        std::uint32_t value;
        std::string error;
    };
    const std::size_t a_b = slot_of(0, 1);
    const std::size_t a_bc = slot_of(0, 4);
    const std::vector<Case> cases{
        {heads, bpe_layout::merge_head(h.merge_words, 0),
         "the merges of rank 0 lie outside the merge tables"},
        {heads + 2, good[heads], "the merges of rank 2 overlap another table"},
        {tables, 1, "the shared empty merge table is filled"},
        {a_b + slots(0), 4, "the merges of rank 0 hold a damaged merge"},
        {a_b, bpe_layout::k_empty, "the merge into rank 3 is missing"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> bad = good;
        bad[c.word] = c.value;
        EXPECT_EQ(bpe_layout::check(bad.data(), bad.size()), c.error) << "word " << c.word;
    }
    // (a, bc) where the reader would find it: its bytes make abc, but abc is not reached so.
    std::vector<std::uint32_t> extra = good;
    extra[a_bc] = 4;
    extra[a_bc + slots(0)] = 5;
    EXPECT_EQ(bpe_layout::check(extra.data(), extra.size()),
              "the merge tables hold merges that are no token's last");
}

TEST(Bpe, DataFilesMatchTheirChecksums) {
    ASSERT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string sums = read_file((tavrel::testing::source_dir().string() + "/data/bpe/SHA256SUMS"));
    ASSERT_FALSE(sums.empty());
    for (const Named& e : k_encodings) {
        std::string file = std::string(e.name) + ".tiktoken";
        std::string on_disk =
            read_file((tavrel::testing::source_dir().string() + "/data/bpe/") + file);
        std::string line = sha256_hex(on_disk) + "  " + file + "\n";
        EXPECT_NE(sums.find(line), std::string::npos) << file;
        // The program must carry a layout of the very bytes that were checked.
        EXPECT_EQ(source_sha256(e.encoding), sha256_hex(on_disk)) << file;
    }
}

// A long piece is merged in stretches cut every few dozen bytes, joined where the two tokens
// beside a cut, merged alone, come back as themselves, and otherwise through a window merged
// alone that grows around the cut, or by the whole piece's merge when the window grows long.
// Shapes whose tokens join across the cuts, each with its first 0 to 96 bytes dropped so that
// every place in it falls on a cut, merge as the plain merge does: words of long tokens side by
// side, runs and short cycles of one mark, letters of scripts whose characters a cut splits,
// digits inside letters, runs of marks and spaces, and bytes that are not UTF-8.
TEST(Bpe, LongPiecesMergeAlikeWhereverTheirCutsFall) {
    std::uint64_t state = 0x2545f4914f6cdd1dull;
    auto random = [&](std::uint64_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % bound;
    };
    // The given parts at random, or in turn, up to `bytes` bytes.
    auto shape = [&](const std::vector<std::string>& parts, std::size_t bytes, bool cycle) {
        std::string text;
        for (std::size_t i = 0; text.size() < bytes; ++i)
            text += parts[cycle ? i % parts.size() : random(parts.size())];
        return text;
    };
    auto each_byte = [](std::string_view bytes) {
        std::vector<std::string> out;
        for (char c : bytes)
            out.emplace_back(1, c);
        return out;
    };
    const std::vector<std::string> lower = each_byte("abcdefghijklmnopqrstuvwxyz");
    std::vector<std::string> high;
    for (int b = 0x80; b < 0x100; ++b)
        high.emplace_back(1, static_cast<char>(b));
    for (const Named& e : k_encodings) {
        const auto ranks = ranks_by_bytes(e.encoding);
        // Long tokens of lowercase letters: side by side, the tokens at each cut join with what
        // is across it more often than not.
        std::vector<std::string> long_tokens;
        for (const auto& [token, rank] : ranks)
            if (token.size() >= 7 && token.size() <= 12 &&
                std::all_of(token.begin(), token.end(),
                            [](char c) { return c >= 'a' && c <= 'z'; }))
                long_tokens.push_back(token);
        std::sort(long_tokens.begin(), long_tokens.end());
        ASSERT_GT(long_tokens.size(), 1000u) << e.name;
        const std::vector<std::string> shapes{
            shape(long_tokens, 400, false),
            shape(lower, 400, false),
            std::string(400, 'a'),
            shape({"a", "b"}, 400, true),
            shape({"a", "a", "b"}, 400, true),
            shape({"ab", "aba", "b", "abab"}, 400, false),
            shape({"\xd0\xb0", "\xd0\xb1", "\xd0\xbe", "\xd1\x82", "\xd0\xbd"}, 400, false),
            shape({"\xe4\xb8\xad", "\xe6\x96\x87", "\xe5\xad\x97", "\xe7\x9a\x84"}, 400, false),
            shape({"e", "\xc3\xa9", "\xcc\x81", "n", "\xc3\xb1", "Q"}, 400, false),
            shape(each_byte("ab1c22d333"), 400, false),
            shape(each_byte("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"), 400, false),
            std::string(400, '='),
            shape({"=", "-"}, 400, true),
            std::string(400, ' ') + "x",
            shape(high, 400, false),
            shape({"\xff", "\xfe", "a"}, 400, false)};
        for (std::size_t which = 0; which < shapes.size(); ++which) {
            for (std::size_t drop = 0; drop <= 96; ++drop) {
                const std::string_view text = std::string_view(shapes[which]).substr(drop);
                SCOPED_TRACE(std::string(e.name) + ", shape " + std::to_string(which) +
                             ", from byte " + std::to_string(drop));
                const std::vector<std::uint32_t> expected =
                    reference_encode(e.encoding, ranks, text);
                ASSERT_EQ(encode(e.encoding, text), expected);
                ASSERT_EQ(count_tokens(e.encoding, text), expected.size());
            }
        }
    }
}

// A count for a call that was stopped ends within a few hundred pieces of where it was: a long
// text counted for a cancelled call holds its thread no longer.
TEST(Bpe, ACountForAStoppedCallEnds) {
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += " word";
    for (const Named& e : k_encodings) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(count_tokens_up_to(e.encoding, text, text.size()), 100000U);
        std::atomic<bool> stop{true};
        const core::CallStopScope scope(&stop);
        EXPECT_LT(count_tokens_up_to(e.encoding, text, text.size()), 256U);
    }
}

// A word with no break is one piece, whose merge of a megabyte takes seconds: a count of it for a
// stopped call ends inside the merge, and the part it got to is not kept as the word's count, so
// the next count of the word is whole.
TEST(Bpe, AStoppedMergeOfOneLongWordIsNotKeptAsItsCount) {
    for (const Named& e : k_encodings) {
        SCOPED_TRACE(e.name);
        std::string word = std::string("stopped") + e.name;
        for (std::size_t i = 0; word.size() < 300'000; ++i)
            word += "qwertzuiopasdfghjklyxcvbnm"[(i * 7 + i / 26) % 26];
        const std::size_t whole = encode(e.encoding, word, Special::ordinary).size();
        ASSERT_GT(whole, 1000U);
        {
            std::atomic<bool> stop{true};
            const core::CallStopScope scope(&stop);
            EXPECT_LT(count_tokens_up_to(e.encoding, word, word.size()), whole);
        }
        EXPECT_EQ(count_tokens_up_to(e.encoding, word, word.size()), whole);
    }
}

// Under a set stop a long piece this thread has no count of is cut short in its merge, and one
// it keeps is found whole: whether `word` is kept here, by both vocabularies.
bool kept_here(const std::string& word) {
    for (const Named& e : k_encodings) {
        const std::size_t whole = encode(e.encoding, word, Special::ordinary).size();
        std::atomic<bool> stop{true};
        const core::CallStopScope scope(&stop);
        if (count_tokens_up_to(e.encoding, word, word.size()) != whole)
            return false;
    }
    return true;
}

template <class Work> void on_another_thread(Work work) {
    std::thread(work).join();
}

// The long pieces of texts counted on another thread and kept on this one: the counts here find
// them without merging, and every count stays the one a fresh thread makes. The texts hold long
// words alone, among prose, beside marks and digits, with bytes that are no UTF-8, or none.
TEST(Bpe, LongPiecesNotedOnAnotherThreadAreKeptOnThisOne) {
    struct Case {
        const char* name;
        std::string text;
        // Long words of the text, each one piece, that the notes must make kept here.
        std::vector<std::string> words;
        std::size_t least_notes;
    };
    const std::string a = long_word(101, 2'000);
    const std::string b = long_word(102, 700);
    const std::string c = long_word(103, 33);
    const std::string d = long_word(104, 5'000);
    const std::string e = long_word(105, 1'500);
    const std::string f = long_word(106, 3'000);
    const Case cases[] = {
        {"one long word", a, {a}, 2},
        {"long words among prose", "Hello there, " + b + " and then " + c + "; the end.\n", {}, 4},
        {"long words beside marks and digits",
         "**" + d + "** 12345 (" + e + ")\n\t- " + e + "!",
         {},
         6},
        {"bytes that are no UTF-8", "\xff\xfe" + f + "\xc3", {}, 2},
        {"prose alone", "A short line of prose, with words of every day.", {}, 0},
        {"nothing", "", {}, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // What a fresh thread counts, before this one has counted anything of the text.
        std::size_t fresh[2] = {0, 0};
        on_another_thread([&] {
            for (std::size_t i = 0; i < k_encodings.size(); ++i)
                fresh[i] = count_tokens(k_encodings[i].encoding, t.text);
        });
        for (const std::string& word : t.words)
            EXPECT_FALSE(kept_here(word));
        LongPieceNotes notes(LongPieceKey::this_thread());
        bool whole = false;
        on_another_thread([&] { whole = notes.note(t.text); });
        EXPECT_TRUE(whole);
        EXPECT_GE(notes.size(), t.least_notes);
        // A text that is one piece merges its bytes down to its tokens by each vocabulary.
        if (t.words.size() == 1 && t.words[0] == t.text) {
            EXPECT_EQ(notes.merges(), 2 * t.text.size() - fresh[0] - fresh[1]);
        }
        if (notes.size() == 0) {
            EXPECT_EQ(notes.merges(), 0U);
        }
        EXPECT_EQ(notes.keep(), notes.size());
        for (const std::string& word : t.words)
            EXPECT_TRUE(kept_here(word));
        for (std::size_t i = 0; i < k_encodings.size(); ++i) {
            EXPECT_EQ(count_tokens(k_encodings[i].encoding, t.text), fresh[i])
                << k_encodings[i].name;
            EXPECT_EQ(count_tokens(k_encodings[i].encoding, t.text),
                      encode(k_encodings[i].encoding, t.text, Special::ordinary).size())
                << k_encodings[i].name;
        }
    }
}

// Notes for another thread's counts mean nothing here and are not kept; notes a stop cut short
// hold no count of a merge it ended, and the text still counts whole where they are kept.
TEST(Bpe, NotesAreKeptOnlyWholeAndOnlyByTheirThread) {
    const std::string word = long_word(201, 4'000);
    LongPieceKey elsewhere;
    on_another_thread([&] { elsewhere = LongPieceKey::this_thread(); });
    ASSERT_FALSE(elsewhere == LongPieceKey::this_thread());
    LongPieceNotes foreign(elsewhere);
    on_another_thread([&] { EXPECT_TRUE(foreign.note(word)); });
    EXPECT_GE(foreign.size(), 2U);
    EXPECT_EQ(foreign.keep(), 0U);
    EXPECT_FALSE(kept_here(word));

    // A piece longer than the notes are asked to hold is left uncounted, the others noted.
    LongPieceNotes within(LongPieceKey::this_thread());
    const std::string shorter = long_word(202, 400);
    on_another_thread([&] { EXPECT_TRUE(within.note(word + " " + shorter, 1'000)); });
    EXPECT_EQ(within.size(), 2U);
    EXPECT_EQ(within.keep(), 2U);
    EXPECT_FALSE(kept_here(word));

    LongPieceNotes stopped(LongPieceKey::this_thread());
    on_another_thread([&] {
        std::atomic<bool> stop{true};
        const core::CallStopScope scope(&stop);
        EXPECT_FALSE(stopped.note(word));
    });
    EXPECT_EQ(stopped.size(), 0U);
    (void)stopped.keep();
    EXPECT_FALSE(kept_here(word));
    for (const Named& e : k_encodings)
        EXPECT_EQ(count_tokens(e.encoding, word),
                  encode(e.encoding, word, Special::ordinary).size())
            << e.name;
}

} // namespace
} // namespace bpe_test
} // namespace tavrel::tokens
