// Text from bytes that may not be UTF-8.
#include <gtest/gtest.h>

#include "codec/utf8.hpp"

namespace tavrel::codec::utf8 {
namespace utf8_test {
namespace {

TEST(Utf8Lossy, ReplacesEachBrokenByte) {
    EXPECT_EQ(lossy("plain ü"), "plain ü");
    EXPECT_EQ(lossy("a\xFF"
                    "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(lossy("\xC3"), "\xEF\xBF\xBD");
    EXPECT_EQ(lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Every offset of a bad or good sequence within and across the runs of ASCII checked eight bytes
// at a time.
TEST(Utf8Valid, AtEveryOffsetOfAnAsciiRun) {
    const std::pair<std::string_view, bool> sequences[] = {
        {"\xC3\xBC", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xFF", false},
        {"\xC3", false},
        {"\xED\xA0\x80", false},
        {"\xC0\xAF", false},
        {"\xF4\x90\x80\x80", false},
    };
    for (const auto& [sequence, valid] : sequences) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (const std::size_t after : {0, 1, 7, 8, 9}) {
                const std::string text =
                    std::string(before, 'a') + std::string(sequence) + std::string(after, 'b');
                EXPECT_EQ(is_valid(text), valid) << before << " " << after;
                // A bad sequence is found where it starts, past the ASCII before it.
                EXPECT_EQ(first_invalid(text), valid ? text.size() : before)
                    << before << " " << after;
            }
        }
    }
    EXPECT_TRUE(is_valid(""));
    EXPECT_TRUE(is_valid(std::string(100, 'x')));
    EXPECT_EQ(first_invalid(""), 0u);
}

// Echoed input in messages: short texts whole, long ones cut where a character begins.
TEST(Utf8Excerpt, KeepsShortTextsAndCutsLongOnesOnACharacter) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"", 3, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc\xE2\x80\xA6 (4 bytes)"},
        {"a\xC3\xA9z", 2, "a\xE2\x80\xA6 (4 bytes)"},
        {"a\xC3\xA9z", 3, "a\xC3\xA9\xE2\x80\xA6 (4 bytes)"},
        {"\xF0\x9F\x98\x80x", 2, "\xE2\x80\xA6 (5 bytes)"},
        {std::string(300, 'x'), 200, std::string(200, 'x') + "\xE2\x80\xA6 (300 bytes)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(excerpt(c.text, c.max_bytes), c.expected) << c.text;
}

} // namespace
} // namespace utf8_test
} // namespace tavrel::codec::utf8
