// Token counts by kind and the conversions between characters and tokens.
#include "tokens/tokens.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tokens/bpe.hpp"

namespace tavrel::tokens {
namespace tokens_test {
namespace {

constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();

TEST(Tokens, HeuristicIsBytesOverThreeAndAHalfRoundedUp) {
    struct Case {
        std::string text;
        std::uint64_t tokens;
    };
    const std::vector<Case> cases{
        {"", 0},
        {"a", 1},
        {"1234567", 2},
        {"12345678", 3},
        {std::string(35, 'x'), 10},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
         4}, // seven two-byte characters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(heuristic_tokens(c.text), c.tokens) << c.text;
        EXPECT_EQ(count_tokens(TokenizerKind::heuristic, c.text), c.tokens) << c.text;
    }
}

TEST(Tokens, EmptyTextIsZeroWithEveryKind) {
    for (auto kind : {TokenizerKind::heuristic, TokenizerKind::cl100k_base,
                      TokenizerKind::o200k_base, static_cast<TokenizerKind>(7)})
        EXPECT_EQ(count_tokens(kind, ""), 0u);
}

TEST(Tokens, VocabularyKindsCountWithTheirVocabulary) {
    const std::string text = "Hello, World! How's it going?";
    EXPECT_EQ(count_tokens(TokenizerKind::cl100k_base, text), 9u);
    EXPECT_EQ(count_tokens(TokenizerKind::o200k_base, text), 9u);
    EXPECT_EQ(count_tokens(TokenizerKind::cl100k_base, text),
              count_tokens(Encoding::cl100k_base, text));
    // A kind beyond the known ones estimates.
    EXPECT_EQ(count_tokens(static_cast<TokenizerKind>(3), text), heuristic_tokens(text));
}

// Special-token texts are ordinary text: "<|endoftext|>" is seven tokens, not one.
TEST(Tokens, SpecialTokenTextsAreOrdinaryText) {
    EXPECT_EQ(count_tokens(TokenizerKind::cl100k_base, "<|endoftext|>"), 7u);
    EXPECT_EQ(count_tokens(TokenizerKind::o200k_base, "<|endoftext|>"), 7u);
}

// The count an agent's host may make is the larger of the two vocabularies'; a limit is judged by
// both, a count that stops past the limit still says it is past it.
TEST(Tokens, AgentTokensAreTheLargerCountAndALimitHoldsForBoth) {
    struct Case {
        std::string text;
        std::uint64_t o200k;
        std::uint64_t cl100k;
    };
    std::string cjk;
    for (int i = 0; i < 40; ++i)
        cjk += "\xF0\xA0\x80\x80"; // U+20000, split into byte tokens
    const std::vector<Case> cases{
        {"", 0, 0},
        {"hello world", 2, 2},
        {std::string(64, ' ') + "x", 2, 2},
        {cjk, count_tokens(Encoding::o200k_base, cjk), count_tokens(Encoding::cl100k_base, cjk)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(count_tokens(Encoding::o200k_base, c.text), c.o200k);
        EXPECT_EQ(count_tokens(Encoding::cl100k_base, c.text), c.cl100k);
        const std::uint64_t larger = std::max(c.o200k, c.cl100k);
        EXPECT_EQ(agent_tokens(c.text), larger);
        for (const std::uint64_t limit : {larger, larger + 1}) {
            if (limit != 0) {
                EXPECT_TRUE(within_agent_tokens(c.text, limit)) << limit;
            }
        }
        if (larger > 1) {
            EXPECT_FALSE(within_agent_tokens(c.text, larger - 1));
        }
        for (const Encoding e : {Encoding::o200k_base, Encoding::cl100k_base}) {
            const std::size_t exact = count_tokens(e, c.text);
            EXPECT_EQ(count_tokens_up_to(e, c.text, exact), exact);
            if (exact > 0) {
                EXPECT_GT(count_tokens_up_to(e, c.text, exact - 1), exact - 1);
            }
        }
    }
    // No limit is 0; the text's bytes bound its tokens.
    EXPECT_TRUE(within_agent_tokens(cjk, 0));
    EXPECT_GT(agent_tokens(cjk), 40u);
    EXPECT_LE(agent_tokens(cjk), cjk.size());
}

// A count against a limit stops once its answer is known, and says so by bounds that hold the
// exact count: within the limit, or past it. One text held against many limits answers each as a
// fresh count would, whichever order they come in.
TEST(Tokens, BoundedCountsAnswerEveryLimitAsTheExactCount) {
    std::string cjk;
    for (int i = 0; i < 300; ++i)
        cjk += "\xF0\xA0\x80\x80"; // U+20000, several tokens a character
    std::string word;
    for (int i = 0; i < 2000; ++i)
        word += static_cast<char>('a' + (i * 7 + i / 13) % 26);
    // A rendered list: short stretches of keys, numbers and marks, counted by both vocabularies
    // together, and the same with a long word amid it, from which they count one after the other.
    std::string list;
    for (int i = 0; i < 120; ++i)
        list += "  - key: gh#" + std::to_string(i) + "\n    title: \"Reran job #" +
                std::to_string(40000 + i * 37) + " (runner-" + std::to_string(i % 97) +
                "x3) src/core/mod_" + std::to_string(i) + ".cpp:" + std::to_string(i * 7) +
                ", 0.5s;\"\n    labels[2]: bug,docs\n    avatar: \"https://avatars." +
                "githubusercontent.com/u/1000?v=4\"\n";
    const std::string list_with_word =
        list.substr(0, list.size() / 2) + word + " " + list.substr(list.size() / 2);
    const std::vector<std::string> texts{"hello world " + word,  cjk,  word + "\n" + cjk,
                                         std::string(3000, 'a'), list, list_with_word};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        const std::uint64_t exact = agent_tokens(text);
        const std::size_t counts[2] = {count_tokens(Encoding::cl100k_base, text),
                                       count_tokens(Encoding::o200k_base, text)};
        std::vector<std::uint64_t> limits{1,         exact / 2,         exact - 1,
                                          exact,     exact + 1,         text.size(),
                                          exact / 3, exact + exact / 4, exact - 1};
        // Where one vocabulary's count is within the limit and the other's past it.
        for (const std::size_t count : counts)
            limits.insert(limits.end(), {count - 1, count, count + 1});
        for (const Encoding e : {Encoding::o200k_base, Encoding::cl100k_base}) {
            const std::size_t count = count_tokens(e, text);
            for (const std::uint64_t limit : limits) {
                const TokenBounds bounds = count_tokens_within(e, text, limit);
                EXPECT_LE(bounds.least, count) << limit;
                EXPECT_GE(bounds.most, count) << limit;
                EXPECT_TRUE(bounds.most <= limit || bounds.least > limit) << limit;
            }
        }
        // Both at once: each within its bounds, and either both within the limit or one past it.
        for (const std::uint64_t limit : limits) {
            const std::array<TokenBounds, 2> both = count_both_within(text, limit);
            for (std::size_t i = 0; i < 2; ++i) {
                EXPECT_LE(both[i].least, counts[i]) << i << " " << limit;
                EXPECT_GE(both[i].most, counts[i]) << i << " " << limit;
            }
            EXPECT_TRUE((both[0].most <= limit && both[1].most <= limit) || both[0].least > limit ||
                        both[1].least > limit)
                << limit;
        }
        AgentTokens kept;
        for (const std::uint64_t limit : limits) {
            EXPECT_EQ(kept.within(text, limit), exact <= limit) << limit;
            EXPECT_EQ(within_agent_tokens(text, limit), exact <= limit) << limit;
        }
        // What the counts so far decided is known without counting again.
        EXPECT_EQ(kept.known(text.size(), exact), std::optional<bool>(true));
        EXPECT_EQ(kept.known(text.size(), exact - 1), std::optional<bool>(false));
        EXPECT_EQ(AgentTokens{}.known(text.size(), text.size()), std::optional<bool>(true));
        EXPECT_EQ(AgentTokens{}.known(text.size(), exact), std::nullopt);
    }
}

// Both vocabularies counted together sum a text's stretches by kind, many at a time (those of one
// byte, the numbers, the rest from their lines): on texts of every kind of stretch side by side
// (numbers and what ends no number after them, words beyond ASCII, stretches longer than a line
// holds, ends of texts amid them), held against each count and one less, stop where the reference
// encoding's counts say, once with the stretches new and once known.
TEST(Tokens, CountsTogetherMatchTheEncodings) {
    const std::vector<std::string> parts{" 17",
                                         "2",
                                         "123456789012",
                                         "12345678901234567890",
                                         "9'",
                                         "12's",
                                         "7\xc3\xa9",
                                         "x5)",
                                         " (runner-",
                                         "\n    description: \"",
                                         "/core/mod_",
                                         ".cpp:",
                                         ", 20.900s;",
                                         "don't",
                                         " \xe6\x97\xa5\xe6\x9c\xac",
                                         "\xf0\x9f\x98\x80!",
                                         "\r\n",
                                         "\n\n  ",
                                         "   ",
                                         "abcdefghijklmnopqrstuvwxyzab",
                                         " Zürich",
                                         "'ll",
                                         "#",
                                         "\t-",
                                         "https://avatars.githubusercontent.com/u/1000?v=4"};
    std::uint64_t state = 7;
    const auto random = [&state](std::size_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>((state >> 33) % bound);
    };
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const std::size_t length = 1 + random(120);
        for (std::size_t i = 0; i < length; ++i)
            text += parts[random(parts.size())];
        const std::size_t counts[2] = {encode(Encoding::cl100k_base, text).size(),
                                       encode(Encoding::o200k_base, text).size()};
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < 2; ++i) {
                for (const std::size_t limit : {counts[i], counts[i] - 1}) {
                    if (limit == 0 || limit >= text.size())
                        continue;
                    const std::array<TokenBounds, 2> both = count_both_within(text, limit);
                    for (std::size_t k = 0; k < 2; ++k) {
                        ASSERT_LE(both[k].least, counts[k]) << k << " " << limit << " " << text;
                        ASSERT_GE(both[k].most, counts[k]) << k << " " << limit << " " << text;
                    }
                    // Within the limit by both, or past it by one, as the counts are.
                    if (std::max(counts[0], counts[1]) <= limit)
                        ASSERT_TRUE(both[0].most <= limit && both[1].most <= limit) << text;
                    else
                        ASSERT_TRUE(both[0].least > limit || both[1].least > limit) << text;
                }
            }
        }
    }
}

TEST(Tokens, ProfileRate) {
    struct Case {
        std::size_t bytes;
        float chars_per_token;
        std::uint64_t tokens;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases{
        {0, 4.0f, 0},
        {10, 4.0f, 3},
        {7, 3.5f, 2},
        {8, 3.5f, 3},
        {7, 0.0f, 2},
        {8, -1.0f, 3},
        {8, nan, 3},
        // 3.8 as a 32-bit float lies just below 3.8, so 38 bytes make a little over 10 tokens.
        {38, 3.8f, 11},
        {40, 3.8f, 11},
    };
    for (const Case& c : cases)
        EXPECT_EQ(heuristic_tokens(std::string(c.bytes, 'x'), c.chars_per_token), c.tokens)
            << c.bytes << " / " << c.chars_per_token;
}

TEST(Tokens, CharactersAndTokens) {
    struct Case {
        std::uint64_t chars;
        std::uint64_t tokens;
    };
    for (Case c : std::vector<Case>{
             {0, 0}, {1, 1}, {7, 2}, {8, 3}, {100000, 28572}, {k_max, 5270498306774157312ull}})
        EXPECT_EQ(tokens_for_chars(c.chars), c.tokens) << c.chars;
    for (Case c :
         std::vector<Case>{{0, 0}, {3, 1}, {7, 2}, {10, 3}, {100002, 28572}, {k_max, k_max}})
        EXPECT_EQ(chars_for_tokens(c.tokens), c.chars) << c.tokens;
}

TEST(Tokens, SaturatingConversion) {
    struct Case {
        double value;
        std::uint64_t result;
    };
    const std::vector<Case> cases{{0.0, 0},
                                  {-1.5, 0},
                                  {std::numeric_limits<double>::quiet_NaN(), 0},
                                  {2.9, 2},
                                  {18446744073709549568.0, 18446744073709549568ull},
                                  {18446744073709551616.0, k_max},
                                  {std::numeric_limits<double>::infinity(), k_max}};
    for (const Case& c : cases)
        EXPECT_EQ(saturate_to_u64(c.value), c.result) << c.value;
}

} // namespace
} // namespace tokens_test
} // namespace tavrel::tokens
