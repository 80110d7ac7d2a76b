// Shortening texts to a number of characters.
#include <string>

#include <gtest/gtest.h>

#include "answer/truncate.hpp"

namespace tavrel::answer {
namespace truncate_test {
namespace {

TEST(TruncateChars, Table) {
    struct Case {
        std::string text;
        std::size_t max_chars;
        std::string expected;
    };
    const Case cases[] = {
        // At or under the limit: unchanged, no marker.
        {"abcdefghij", 10, "abcdefghij"},
        {"abc", 3, "abc"},
        {"", 0, ""},
        // Limits below 4 leave only the marker.
        {"abcd", 0, "..."},
        {"abcd", 1, "..."},
        {"abcd", 3, "..."},
        // Prefix "hello w": the space at byte 5 lies past the middle (3).
        {"hello world foo", 10, "hello..."},
        // No break in the prefix "ab".
        {"abcdefghij", 5, "ab..."},
        // 10-byte prefix: a space at byte 5 (the middle) is not used, one at byte 6 is.
        {"abcde fghijkl", 13, "abcde fghijkl"},
        {"abcde fghijklmn", 13, "abcde fghi..."},
        {"abcdef ghijklmn", 13, "abcdef..."},
        // A line feed past the middle wins over a later space.
        {"abcdef\ngh ijklmnop", 13, "abcdef..."},
        // Other white space is no break.
        {"abcdef\tghijklmnop", 13, "abcdef\tghi..."},
        // Multi-byte characters count once each and are never split; the middle test is in
        // bytes: prefix "ééé é" is 9 bytes, its space at byte 6 lies past 4.
        {"ééé ééééé", 8, "ééé..."},
        {"ééééééé", 7, "ééééééé"},
        {"éééééééé", 7, "éééé..."},
        {"日本語のテキストです", 6, "日本語..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncate_chars(c.text, c.max_chars), c.expected)
            << "text \"" << c.text << "\" limit " << c.max_chars;
    }
}

TEST(TruncateChars, ShortenedTextsKeepWithinTheLimit) {
    std::string text = "word word word word word word word word";
    for (std::size_t limit = 4; limit < text.size(); ++limit)
        EXPECT_LE(char_count(truncate_chars(text, limit)), limit) << limit;
}

// The same rule to a number of bytes, for cuts to a byte budget: a multi-byte text cut to a
// limit in characters would be several times the budget.
TEST(TruncateBytes, Table) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"abcdefghij", 10, "abcdefghij"},
        {"abcd", 3, "..."},
        {"abcd", 2, ".."},
        {"abcd", 0, ""},
        {"hello world foo", 10, "hello..."},
        {"abcdefghij", 5, "ab..."},
        // "é" is two bytes: seven bytes hold two of them and the marker, never half of one.
        {"éééééééé", 7, "éé..."},
        {"éééééééé", 8, "éé..."},
        {"ééé ééééé", 12, "ééé..."},
        // Three-byte characters: 12 bytes hold three and the marker.
        {"日本語のテキストです", 12, "日本語..."},
        {"日本語のテキストです", 11, "日本..."},
    };
    for (const auto& c : cases) {
        const std::string cut = truncate_bytes(c.text, c.max_bytes);
        EXPECT_EQ(cut, c.expected) << "text \"" << c.text << "\" limit " << c.max_bytes;
        EXPECT_LE(cut.size(), c.max_bytes);
    }
}

TEST(CharCount, CountsCharactersNotBytes) {
    EXPECT_EQ(char_count(""), 0u);
    EXPECT_EQ(char_count("abc"), 3u);
    EXPECT_EQ(char_count("é日😀"), 3u);
}

} // namespace
} // namespace truncate_test
} // namespace tavrel::answer
