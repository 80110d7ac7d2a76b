// UTF-8 validity, White_Space trimming, Unicode case mapping and the UTF-16 conversions.
#include "platform/unicode.hpp"

#include <gtest/gtest.h>

namespace tavrel::platform {
namespace unicode_test {
namespace {

// Holds the conversions of platform/unicode.hpp to exact bytes, written as hex escapes where a
// character is not ASCII. The first three tests walk a table and use expectations that do not stop
// the test, so one failing row does not hide the rest. The tests share no state and need no order.
// The last one shows that the two UTF-16 directions treat malformed input differently.
TEST(Utf8Validity, AcceptsWellFormedAndRefusesEverythingElse) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // A hex escape takes in every hex digit that follows it, so \x9F directly before an e would be
    // read as one longer escape. Such literals are split there and joined again by the compiler.
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"stra\xC3\x9F"
         "e",
         true},                      // ß
        {"\xE2\x82\xAC", true},      // €
        {"\xF0\x9F\x98\x80", true},  // U+1F600
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xFF", false},             // never a UTF-8 byte
        {"\xC3", false},             // cut short
        {"\xC0\xAF", false},         // overlong "/"
        {"\xE0\x80\xAF", false},     // overlong "/"
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"ok\x80", false},           // a lone continuation byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(WhiteSpace, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
    struct Case {
        std::string in;
        std::string out;
    };
    // U+200A is trimmed and U+200B is not, though they differ only in their last byte, so whole
    // characters have to be compared. The \xFF row shows that a malformed byte is kept and does
    // not stop the trimming around it.
    const Case cases[] = {
        {"  Yes  ", "Yes"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\xC2\x85"
         "a"
         "\xC2\xA0",
         "a"}, // U+0085, U+00A0
        {"\xE1\x9A\x80"
         "a"
         "\xE2\x80\x8A",
         "a"}, // U+1680, U+200A
        {"\xE2\x80\xA8\xE2\x80\xA9"
         "a"
         "\xE2\x80\xAF",
         "a"}, // U+2028, U+2029, U+202F
        {"\xE2\x81\x9F"
         "a"
         "\xE3\x80\x80",
         "a"}, // U+205F, U+3000
        {"\xE2\x80\x8B"
         "a"
         "\xE2\x80\x8B",
         "\xE2\x80\x8B"
         "a"
         "\xE2\x80\x8B"}, // U+200B is not
        {"\xEF\xBB\xBF"
         "a",
         "\xEF\xBB\xBF"
         "a"}, // nor is the byte-order mark
        {"a b", "a b"},
        {"   ", ""},
        {" \xFF ", "\xFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
    // A space in the middle counts here, though trimming leaves it alone.
    EXPECT_TRUE(contains_white_space("http://a b"));
    EXPECT_TRUE(contains_white_space("x\xE3\x80\x80"));
    EXPECT_FALSE(contains_white_space("https://example.com/x?y=1"));
}

TEST(CaseMapping, UsesTheFullUnicodeMappingsWithoutLanguageRules) {
    struct Case {
        std::string in;
        std::string upper;
    };
    // The result may have more characters than the input: ß becomes SS, and the single ligature
    // becomes FI.
    const Case cases[] = {
        {"github.token", "GITHUB.TOKEN"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE"},
        {"\xC3\xA9quipe", "\xC3\x89QUIPE"}, // é
        {"\xEF\xAC\x81", "FI"},             // the ligature ﬁ
        {"i", "I"},                         // never the Turkish dotted capital
        {"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", "\xD0\x9A\xD0\x9B\xD0\xAE\xD0\xA7"}, // ключ
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
    EXPECT_EQ(to_lower("WORK.\xC3\x89QUIPE"), "work.\xC3\xA9quipe");
}

TEST(Utf16, RoundTripsAndRefusesUnpairedSurrogates) {
    const std::string text = "a\xC3\x9F\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::u16string units = utf8_to_utf16(text);
    // U+1F600 less 0x10000 is 0xF600. Its high ten bits, 0x3D, go onto 0xD800 and its low ten,
    // 0x200, onto 0xDC00.
    EXPECT_EQ(units, (std::u16string{u'a', 0x00DF, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(utf16_to_utf8(units), text);
    // A high surrogate at the end, a low one with nothing before it, and a high one followed by a
    // letter.
    EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xD83D}), std::nullopt);
    EXPECT_EQ(utf16_to_utf8(std::u16string{0xDE00, u'a'}), std::nullopt);
    EXPECT_EQ(utf16_to_utf8(std::u16string{0xD83D, u'a'}), std::nullopt);
    // This direction does not fail: the bad byte becomes U+FFFD, the replacement character.
    EXPECT_EQ(utf8_to_utf16("\xFF"), std::u16string{0xFFFD});
}

} // namespace
} // namespace unicode_test
} // namespace tavrel::platform
