// Byte-pair encoding against token ids of the published vocabularies, and the data files'
// checksums.
#include "pipeline/bpe.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/json.hpp"

namespace tavrel::pipeline {
namespace {

namespace json = codec::json;

// A file that cannot be opened gives an empty string and no error, so callers have to notice that
// themselves. Binary mode keeps the bytes as stored, which the checksums depend on.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// SHA-256 (FIPS 180-4), small enough to keep the test free of a crypto library.
std::string sha256_hex(std::string_view data) {
    static constexpr std::array<std::uint32_t, 64> k{
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    // The running state. Each 64-byte block is mixed into it, and after the last block it is the
    // digest.
    std::array<std::uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string msg(data);
    // Taken from the input and not from msg, which is about to grow by the padding.
    std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    msg += static_cast<char>(0x80);
    // Leaves exactly 8 bytes of the last block for the length. For "abc" the text and the marker
    // make 4 bytes, 52 zeros bring it to 56, and the length completes one block of 64. A text of
    // 56 bytes no longer fits and takes two blocks.
    while (msg.size() % 64 != 56)
        msg += '\0';
    // The length goes in with its highest byte first.
    for (int i = 7; i >= 0; --i)
        msg += static_cast<char>((bits >> (i * 8)) & 0xff);
    // Valid for n from 1 to 31 only, as a shift by 32 is undefined; the calls below use 2 to 25.
    auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (std::size_t block = 0; block < msg.size(); block += 64) {
        std::array<std::uint32_t, 64> w{};
        // Words are read with the highest byte first. The cast matters where char is signed: a
        // byte from 0x80 up would be extended with ones and overwrite the bytes already shifted
        // in. The array must start at zero for the same reason.
        for (int i = 0; i < 16; ++i)
            for (int b = 0; b < 4; ++b)
                w[i] = (w[i] << 8) | static_cast<unsigned char>(msg[block + i * 4 + b]);
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::array<std::uint32_t, 8> v = h;
        for (int i = 0; i < 64; ++i) {
            std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            std::uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
            std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            std::uint32_t t2 = s0 + maj;
            // The right side is built completely from the old values before it is assigned, so the
            // shift by one place needs no temporaries.
            v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        // Additions wrap at 2^32, as the algorithm requires.
        for (int i = 0; i < 8; ++i)
            h[i] += v[i];
    }
    std::string hex;
    // Taking the high digit first and never skipping zeros gives 64 characters for any input.
    for (std::uint32_t x : h)
        for (int shift = 28; shift >= 0; shift -= 4)
            hex += "0123456789abcdef"[(x >> shift) & 15];
    return hex;
}

// The name is used in failure messages, as the key of the expected ids in cases.json and as the
// stem of the data file, so it must match all of them.
struct Named {
    Encoding encoding;
    const char* name;
};
constexpr std::array<Named, 2> k_encodings{
    {{Encoding::cl100k_base, "cl100k_base"}, {Encoding::o200k_base, "o200k_base"}}};

// Token ids from the pinned npm tiktoken package (tests/fixtures/bpe/generate.cjs writes them).
TEST(Bpe, EncodesLikeThePublishedVocabularies) {
    std::string text = read_file(TAVREL_FIXTURES "/bpe/cases.json");
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.has_value());
    const json::Value* cases = parsed->find("cases");
    ASSERT_TRUE(cases != nullptr && cases->is_array());
    // A fixture that had shrunk or become empty would let the loop below pass without checking
    // much.
    ASSERT_GE(cases->as_array().size(), 30u);
    for (const json::Value& c : cases->as_array()) {
        const std::string& input = c.find("text")->as_string();
        for (const Named& e : k_encodings) {
            std::vector<std::uint32_t> expected;
            for (const json::Value& id : c.find(e.name)->as_array())
                expected.push_back(static_cast<std::uint32_t>(id.as_uint()));
            // The ids are compared with the reference, the separate counting function must agree
            // with their number, and decoding is given the expected ids, so that it is tested even
            // if encoding is wrong.
            EXPECT_EQ(encode(e.encoding, input), expected) << e.name << ": " << input;
            EXPECT_EQ(count_tokens(e.encoding, input), expected.size()) << e.name << ": " << input;
            EXPECT_EQ(decode(e.encoding, expected), input) << e.name << ": " << input;
        }
    }
}

// An empty error text means the vocabulary was loaded. Otherwise the text itself appears in the
// failure.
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
    // Among them are sequences cut short after one, two or three bytes, continuation bytes without
    // a start, and an encoded surrogate. The text with a zero byte needs its length given, because
    // it would otherwise end at that byte.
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

// A long run of one character and a long whitespace run stress the merge heap and the matcher's
// backtracking. Counts from the npm tiktoken package.
TEST(Bpe, LongRuns) {
    struct Case {
        std::string text;
        std::size_t cl100k;
        std::size_t o200k;
    };
    // The counts show how runs are split: 100000 letters in 12500 tokens are 8 each, 20000 digits
    // go in threes with a remainder and make 6667, and 50000 line breaks take 16 a token in o200k
    // but 32 in cl100k, where 1562.5 becomes 1563.
    const std::vector<Case> cases{{std::string(100000, 'a'), 12500, 12500},
                                  {std::string(100000, ' ') + "x", 783, 783},
                                  {std::string(50000, '\n'), 1563, 3125},
                                  {std::string(20000, '7'), 6667, 6667}};
    for (const Case& c : cases) {
        // The message gives the length, as the text would flood the output.
        EXPECT_EQ(count_tokens(Encoding::cl100k_base, c.text), c.cl100k) << c.text.size();
        EXPECT_EQ(count_tokens(Encoding::o200k_base, c.text), c.o200k) << c.text.size();
        for (const Named& e : k_encodings)
            EXPECT_EQ(decode(e.encoding, encode(e.encoding, c.text)), c.text) << e.name;
    }
}

// The hash function is first tried on a known digest, so that a mistake in it is not taken for a
// damaged data file.
TEST(Bpe, DataFilesMatchTheirChecksums) {
    ASSERT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string sums = read_file(TAVREL_SOURCE_DIR "/data/bpe/SHA256SUMS");
    ASSERT_FALSE(sums.empty());
    for (const Named& e : k_encodings) {
        std::string file = std::string(e.name) + ".tiktoken";
        std::string on_disk = read_file(TAVREL_SOURCE_DIR "/data/bpe/" + file);
        // Hash, two spaces and the name, as sha256sum writes them. The line break is part of the
        // search, so the name has to match to its end.
        std::string line = sha256_hex(on_disk) + "  " + file + "\n";
        EXPECT_NE(sums.find(line), std::string::npos) << file;
        // The program must carry the very bytes that were checked.
        EXPECT_EQ(sha256_hex(vocabulary_text(e.encoding)), sha256_hex(on_disk)) << file;
    }
}

} // namespace
} // namespace tavrel::pipeline
