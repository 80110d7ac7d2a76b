// The TOML reader: kinds of items and tables, document order, places, date-times, and the error
// texts with their display.
#include <cmath>

#include <gtest/gtest.h>

#include "codec/toml.hpp"

namespace toml_reader_test {

namespace toml = tavrel::codec::toml;
using toml::ArrayKind;
using toml::DatetimeKind;
using toml::ItemKind;
using toml::TableKind;

namespace {

// A failed parse is recorded and an empty table returned, because gtest's ASSERT macros need a
// function that returns void. The error is read only when the check fails.
toml::Table parsed(std::string_view text) {
    auto doc = toml::parse(text);
    EXPECT_TRUE(doc) << doc.error().display;
    return doc ? *doc : toml::Table{};
}

// Keeps the order of iteration and does not sort, as document order is what the callers check.
std::vector<std::string> keys_of(const toml::Table& t) {
    std::vector<std::string> keys;
    for (const toml::Entry& e : t)
        keys.push_back(e.key);
    return keys;
}

// A span is half open: `end` is one past the last byte, so its length is `end - begin`. The result
// is a view into `doc`, and the span makes sense only for the text it was parsed from.
std::string_view text_of(std::string_view doc, toml::Span span) {
    return doc.substr(span.begin, span.end - span.begin);
}

} // namespace

TEST(TomlReader, KeepsKindsOfTablesAndArraysApart) {
    // The second `[[servers]]` has no keys below it and still has to count as an element. `parent`
    // has no header of its own; it is named only on the way to `child`.
    const toml::Table doc = parsed(R"(dotted.key = 1
inline = { k = 1 }
list = [1, 2]
[parent.child]
[[servers]]
name = "a"
[[servers]]
)");
    EXPECT_EQ(doc.find("dotted")->as_table().kind(), TableKind::Dotted);
    EXPECT_EQ(doc.find("inline")->as_table().kind(), TableKind::Inline);
    EXPECT_EQ(doc.find("list")->as_array().kind(), ArrayKind::Inline);
    const toml::Table& parent = doc.find("parent")->as_table();
    // Implicit tells a table known just from a longer header from one that dotted keys made. The
    // difference matters later, because an implicit table may still get its own header.
    EXPECT_EQ(parent.kind(), TableKind::Implicit);
    EXPECT_EQ(parent.find("child")->as_table().kind(), TableKind::Standard);
    const toml::Array& servers = doc.find("servers")->as_array();
    EXPECT_EQ(servers.kind(), ArrayKind::OfTables);
    // Must hold before the elements are indexed below.
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].as_table().kind(), TableKind::Standard);
    EXPECT_EQ(servers[0].find("name")->as_string(), "a");
}

TEST(TomlReader, HeaderAfterItsSubTableMakesTheImplicitTableStandard) {
    // `[a.b]` creates `a` as Implicit, and `[a]` then claims it. This is no duplicate, unlike
    // `[a]` after `a.b = 1`, which is refused in the redefinition cases.
    const toml::Table doc = parsed("[a.b]\n[a]\nx = 1\n");
    EXPECT_EQ(doc.find("a")->as_table().kind(), TableKind::Standard);
}

TEST(TomlReader, KeepsEveryKindOfValueApart) {
    // Some of these start alike: `5`, `5.0` and `1979-05-27` all begin with a digit, so the kind
    // depends on what follows it.
    const toml::Table doc = parsed(R"(s = "x"
i = 5
f = 5.0
b = true
d = 1979-05-27
a = []
t = {}
)");
    const std::vector<std::pair<std::string, ItemKind>> cases = {
        {"s", ItemKind::String},  {"i", ItemKind::Integer},  {"f", ItemKind::Float},
        {"b", ItemKind::Boolean}, {"d", ItemKind::Datetime}, {"a", ItemKind::Array},
        {"t", ItemKind::Table},
    };
    for (const auto& [key, kind] : cases)
        EXPECT_EQ(doc.find(key)->kind(), kind) << key;
}

TEST(TomlReader, EntriesFollowTheOrderKeysFirstAppear) {
    // `banana` first appears as the parent in `[banana.split]`, so it takes its place there,
    // before `cherry`, though its own header comes last.
    const toml::Table doc = parsed(R"(zebra = 1
apple = 2
[mango]
[banana.split]
[mango.inner]
[[cherry]]
[banana]
last = 1
first = 2
)");
    EXPECT_EQ(keys_of(doc),
              (std::vector<std::string>{"zebra", "apple", "mango", "banana", "cherry"}));
    // `split` was added by the earlier header; the keys under `[banana]` are appended after it.
    EXPECT_EQ(keys_of(doc.find("banana")->as_table()),
              (std::vector<std::string>{"split", "last", "first"}));
}

TEST(TomlReader, GivesThePlaceOfKeysValuesAndHeaders) {
    const std::string doc_text = "# c\n[tools.\"my tool\"]\ngithub = 5\nlist = [ 1, 2 ]\n"
                                 "dotted.part = 'x'\n[[aot]]\n";
    // The spans are byte offsets into `doc_text`, so the checks below have to cut from that same
    // string.
    const toml::Table doc = parsed(doc_text);
    const toml::Table& tool = doc.find("tools")->as_table().find("my tool")->as_table();
    const toml::Entry* github = tool.find_entry("github");
    EXPECT_EQ(text_of(doc_text, github->key_span), "github");
    EXPECT_EQ(text_of(doc_text, github->value.span()), "5");
    EXPECT_EQ(toml::position_of(doc_text, github->value.span().begin), (toml::Position{3, 10}));
    EXPECT_EQ(text_of(doc_text, tool.find("list")->span()), "[ 1, 2 ]");
    EXPECT_EQ(text_of(doc_text, tool.find("list")->as_array()[1].span()), "2");
    // A table with a header of its own is placed at the whole header, brackets included, while its
    // entry's key_span covers just the key, with its quotes.
    EXPECT_EQ(text_of(doc_text, doc.find("tools")->find("my tool")->span()), "[tools.\"my tool\"]");
    EXPECT_EQ(text_of(doc_text, doc.find("tools")->as_table().find_entry("my tool")->key_span),
              "\"my tool\"");
    // An implicit or dotted table is placed at the key that first named it.
    EXPECT_EQ(text_of(doc_text, doc.find("tools")->span()), "tools");
    EXPECT_EQ(text_of(doc_text, tool.find("dotted")->span()), "dotted");
    EXPECT_EQ(text_of(doc_text, tool.find("dotted")->find("part")->span()), "'x'");
    EXPECT_EQ(text_of(doc_text, doc.find("aot")->span()), "[[aot]]");
    // The array and its first element share the place of the first `[[aot]]` header.
    EXPECT_EQ(text_of(doc_text, doc.find("aot")->as_array()[0].span()), "[[aot]]");
}

TEST(TomlReader, ColumnsCountCharactersNotBytes) {
    const std::string text = "a = \"é€😀\" # x\n";
    // The three characters in the string take 2, 3 and 4 bytes. `#` is at byte offset 16, which
    // would be column 17 by bytes, but it is the 11th character.
    EXPECT_EQ(toml::position_of(text, text.find('#')), (toml::Position{1, 11}));
    // The offset one past the last byte is a valid place: after the final line break it is the
    // start of a second, empty line.
    EXPECT_EQ(toml::position_of(text, text.size()), (toml::Position{2, 1}));
}

TEST(TomlReader, ReadsStringsNumbersAndSpecialFloats) {
    // A raw literal, so the backslashes reach the parser as they stand and are not taken by C++.
    const toml::Table doc = parsed(R"(basic = "tab\t quote\" \u00e9 \U0001F600"
literal = 'C:\path'
multi = """
first \
    second"""
multi_literal = '''
raw \n '' '''
quotes = """""two quotes around""""" 
min = -9_223_372_036_854_775_808
max = 0x7FFF_FFFF_FFFF_FFFF
bin = 0b1010
oct = 0o17
exp = 1e3
tiny = 1e-400
tiny_long_exponent = 1e-0000000400
tiny_huge_exponent = 1e-99999999999999999999
pinf = +inf
ninf = -inf
nan = -nan
)");
    EXPECT_EQ(doc.find("basic")->as_string(), "tab\t quote\" é 😀");
    EXPECT_EQ(doc.find("literal")->as_string(), "C:\\path");
    // Two rules meet here: the line break right after the opening quotes is dropped, and a
    // backslash at the end of a line swallows the break and the indent of the next line.
    EXPECT_EQ(doc.find("multi")->as_string(), "first second");
    // In a literal string `\n` stays two characters, and two quotes in a row do not close it; the
    // three at the end do.
    EXPECT_EQ(doc.find("multi_literal")->as_string(), "raw \\n '' ");
    // There are five quotes on each side: three delimit the string and two belong to it.
    EXPECT_EQ(doc.find("quotes")->as_string(), "\"\"two quotes around\"\"");
    // The magnitude is one more than INT64_MAX, so a reader that took the digits as a positive
    // int64 and then negated them would fail on this value.
    EXPECT_EQ(doc.find("min")->as_integer(), INT64_MIN);
    EXPECT_EQ(doc.find("max")->as_integer(), INT64_MAX);
    EXPECT_EQ(doc.find("bin")->as_integer(), 10);
    // One eight plus seven.
    EXPECT_EQ(doc.find("oct")->as_integer(), 15);
    // An exponent alone makes a float, without a decimal point.
    EXPECT_EQ(doc.find("exp")->as_float(), 1000.0);
    // Too small for a double is zero; too large is refused (below).
    EXPECT_EQ(doc.find("tiny")->as_float(), 0.0);
    // The leading zeros do not count: this is the same exponent, 400, as in `tiny`.
    EXPECT_EQ(doc.find("tiny_long_exponent")->as_float(), 0.0);
    // The exponent itself is too large for a 64-bit integer, yet the value is still just too small
    // and not an error.
    EXPECT_EQ(doc.find("tiny_huge_exponent")->as_float(), 0.0);
    // std::isinf() holds for both signs, so the sign is checked apart.
    EXPECT_TRUE(std::isinf(doc.find("pinf")->as_float()) && doc.find("pinf")->as_float() > 0);
    EXPECT_TRUE(std::isinf(doc.find("ninf")->as_float()) && doc.find("ninf")->as_float() < 0);
    // NaN does not equal itself, so it cannot be compared with an expected value.
    EXPECT_TRUE(std::isnan(doc.find("nan")->as_float()));
}

TEST(TomlReader, CrLfLineBreaksAndAByteOrderMark) {
    // The mark is a literal of its own because `\xBF` directly followed by `a` would be read as
    // one longer hex escape.
    const toml::Table doc = parsed("\xEF\xBB\xBF"
                                   "a = \"\"\"\r\none\r\ntwo\"\"\"\r\n[t]\r\nb = 1\r\n");
    // The CRLF after the opening quotes is dropped as a plain line break would be, and the one
    // inside the string becomes a single `\n`.
    EXPECT_EQ(doc.find("a")->as_string(), "one\ntwo");
    EXPECT_EQ(doc.find("t")->find("b")->as_integer(), 1);
}

TEST(TomlReader, DatetimesKeepKindFieldsAndText) {
    // `text` is the spelling in the document and `normalised` the one that to_string() builds from
    // the fields.
    struct Case {
        std::string text;
        DatetimeKind kind;
        std::string normalised;
    };
    // Normalising turns a space or `t` between date and time into `T` and a zero offset into `Z`.
    // A fraction is cut to nine digits: `.1234567891` becomes `.123456789`. Second 60 is accepted,
    // as leap seconds need it; 61 is refused in the next test.
    const std::vector<Case> cases = {
        {"1979-05-27T07:32:00Z", DatetimeKind::OffsetDateTime, "1979-05-27T07:32:00Z"},
        {"1979-05-27 07:32:00.999999-07:00", DatetimeKind::OffsetDateTime,
         "1979-05-27T07:32:00.999999-07:00"},
        {"1979-05-27t07:32:00.5+00:00", DatetimeKind::OffsetDateTime, "1979-05-27T07:32:00.5Z"},
        {"1979-05-27T00:32:00.1234567891", DatetimeKind::LocalDateTime,
         "1979-05-27T00:32:00.123456789"},
        {"2000-02-29", DatetimeKind::LocalDate, "2000-02-29"},
        {"23:59:60", DatetimeKind::LocalTime, "23:59:60"},
    };
    for (const Case& c : cases) {
        const toml::Table doc = parsed("d = " + c.text + "\n");
        const toml::Datetime& d = doc.find("d")->as_datetime();
        EXPECT_EQ(d.kind, c.kind) << c.text;
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.to_string(), c.normalised);
        // Shows that equality ignores the spelling: `d` was read with a space, a `t` or a tenth
        // digit in some rows, and still equals the value parsed from the normalised text.
        EXPECT_EQ(toml::Datetime::parse(c.normalised), d) << c.text;
    }
    const toml::Datetime d = *toml::Datetime::parse("1979-05-27T07:32:01.25-07:30");
    // Put into vectors so one comparison covers six fields and a failure prints them together.
    EXPECT_EQ(std::vector<int>({d.year, d.month, d.day, d.hour, d.minute, d.second}),
              std::vector<int>({1979, 5, 27, 7, 32, 1}));
    // The digits are a fraction of a second, not a count: `.25` is 250000000 nanoseconds, not 25.
    EXPECT_EQ(d.nanosecond, 250000000u);
    // The sign covers the minutes too: -(7 * 60 + 30) is -450, where -7 * 60 + 30 would give -390.
    EXPECT_EQ(d.offset_minutes, -450);
}

TEST(TomlReader, RefusesDatesThatDoNotExist) {
    // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 has one and is
    // accepted above. The others break a range (hour 24, minute 60, offset hour 24) or the shape:
    // no seconds, a one-digit month, nothing after the `T`.
    for (const char* text : {"1900-02-29", "2023-02-29", "2024-04-31", "2024-13-01", "2024-00-10",
                             "2024-01-01T24:00:00", "2024-01-01T10:60:00", "2024-01-01T10:00:61",
                             "2024-01-01T10:00:00+24:00", "10:00", "2024-1-01", "2024-01-01T"}) {
        EXPECT_FALSE(toml::Datetime::parse(text)) << text;
        // Goes through the document reader as well: the texts start like dates or times, so they
        // must be reported as such and not as bad numbers.
        auto doc = toml::parse(std::string("d = ") + text);
        ASSERT_FALSE(doc) << text;
        EXPECT_EQ(doc.error().message, "invalid datetime") << text;
    }
}

// The displays users see, byte for byte.
TEST(TomlReader, ErrorsNameTheFaultAndShowItsPlace) {
    struct Case {
        std::string doc;
        std::string display;
    };
    // A tab before the place is repeated in the caret row, so the caret lines up whatever the tab
    // width. In the long lines the window starts 40 bytes before the place where it can: 38 `x`,
    // the quote and a space are 40. With the two-byte `é` it is 36 `x` and still 40 bytes, but 39
    // columns, so the caret is padded by 39. The extra space before that padding stands for the
    // ellipsis.
    const std::vector<Case> cases = {
        {"[github]\n[github]\n", "TOML parse error at line 2, column 2\n"
                                 "  |\n"
                                 "2 | [github]\n"
                                 "  |  ^^^^^^\n"
                                 "duplicate key `github` in document root\n"},
        {"[proxy]\nrouting.strategy = 'a'\nrouting.strategy = 'b'\n",
         "TOML parse error at line 3, column 9\n"
         "  |\n"
         "3 | routing.strategy = 'b'\n"
         "  |         ^^^^^^^^\n"
         "duplicate key `strategy` in table `proxy.routing`\n"},
        {"[\"a b\".c]\nx = 1\nx = 2\n", "TOML parse error at line 3, column 1\n"
                                        "  |\n"
                                        "3 | x = 2\n"
                                        "  | ^\n"
                                        "duplicate key `x` in table `\"a b\".c`\n"},
        {"name = \"x\"\nname.first = 1\n",
         "TOML parse error at line 2, column 1\n"
         "  |\n"
         "2 | name.first = 1\n"
         "  | ^^^^\n"
         "dotted key `name` attempted to extend non-table type (string)\n"},
        {"t = { a = 1 }\n[t.b]\n",
         "TOML parse error at line 2, column 2\n"
         "  |\n"
         "2 | [t.b]\n"
         "  |  ^\n"
         "dotted key `t` attempted to extend non-table type (inline table)\n"},
        {"key = \"open\n", "TOML parse error at line 1, column 7\n"
                           "  |\n"
                           "1 | key = \"open\n"
                           "  |       ^^^^^\n"
                           "unterminated string\n"},
        {"k = 0x\n", "TOML parse error at line 1, column 5\n"
                     "  |\n"
                     "1 | k = 0x\n"
                     "  |     ^^\n"
                     "invalid number\n"},
        {"k = \"bad \\q\"\n", "TOML parse error at line 1, column 10\n"
                              "  |\n"
                              "1 | k = \"bad \\q\"\n"
                              "  |          ^^\n"
                              "invalid escape sequence\n"},
        {"k = 1 2\n", "TOML parse error at line 1, column 7\n"
                      "  |\n"
                      "1 | k = 1 2\n"
                      "  |       ^\n"
                      "expected newline\n"},
        {"\tk", "TOML parse error at line 1, column 3\n"
                "  |\n"
                "1 | \tk\n"
                "  | \t ^\n"
                "expected `=`\n"},
        {"k =", "TOML parse error at line 1, column 4\n"
                "  |\n"
                "1 | k =\n"
                "  |    ^\n"
                "expected a value\n"},
        // A long line is shown by a window of 120 bytes around the place, cut on each side
        // where it was cut.
        {"k = @" + std::string(200000, 'y') + "\n", "TOML parse error at line 1, column 5\n"
                                                    "  |\n"
                                                    "1 | k = @" +
                                                        std::string(115, 'y') +
                                                        "\xE2\x80\xA6\n"
                                                        "  |     ^\n"
                                                        "expected a value\n"},
        {"k = \"" + std::string(200000, 'x') + "\" 2\n",
         "TOML parse error at line 1, column 200008\n"
         "  |\n"
         "1 | \xE2\x80\xA6" +
             std::string(38, 'x') +
             "\" 2\n"
             "  |  " +
             std::string(40, ' ') +
             "^\n"
             "expected newline\n"},
        {"a = 1\nk = \"" + std::string(100, 'x') + "\xC3\xA9\" 2" + std::string(500, ' ') + "#\n",
         "TOML parse error at line 2, column 109\n"
         "  |\n"
         "2 | \xE2\x80\xA6" +
             std::string(36, 'x') + "\xC3\xA9\" 2" + std::string(79, ' ') +
             "\xE2\x80\xA6\n"
             "  |  " +
             std::string(39, ' ') +
             "^\n"
             "expected newline\n"},
    };
    for (const Case& c : cases) {
        auto doc = toml::parse(c.doc);
        ASSERT_FALSE(doc) << c.doc;
        // Compares the full text, so gutter, caret row and the final line break are part of what
        // must not change.
        EXPECT_EQ(doc.error().display, c.display) << c.doc;
    }
}

TEST(TomlReader, SyntaxErrorMessages) {
    // `0xFFFFFFFFFFFFFFFF` would fit an unsigned 64-bit integer, but must be refused and not wrap
    // to -1. The last two cases show that nesting is limited both for brackets and for dotted
    // keys, where the depth comes from the number of key parts.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"= 1", "invalid key"},
        {"a = @", "expected a value"},
        {"a = truth", "invalid value"},
        {"a = 99999999999999999999", "integer out of range"},
        {"a = 0xFFFFFFFFFFFFFFFF", "integer out of range"},
        {"a = 1e400", "float out of range"},
        // 1e399 written with many digits: the exponent's length is no measure of its size.
        {"a = 1" + std::string(400, '0') + "e-1", "float out of range"},
        {"a = 1" + std::string(400, '0') + "e-0000000001", "float out of range"},
        {"a = -1" + std::string(400, '0') + "e-00000000000000000000000000001",
         "float out of range"},
        {"a = 1e+0000000400", "float out of range"},
        {"a = 01", "invalid number"},
        {"a = 1__0", "invalid number"},
        {"a = +0x1", "invalid number"},
        {"a = \"\\uD800\"", "invalid unicode escape"},
        {"a = \"x\x01\"", "invalid control character in string"},
        {"a = '''x\x7f'''", "invalid control character in string"},
        {"# \x7f", "invalid control character in comment"},
        {"a = 1\r", "stray carriage return"},
        {"a = \"\xC3\"", "invalid UTF-8"},
        {"a = [1 2]", "expected `,` or `]`"},
        {"a = {b = 1 c = 2}", "expected `,` or `}`"},
        {"a = {b = 1,}", "trailing comma in inline table"},
        {"a = {b = 1,\nc = 2}", "newline in inline table"},
        {"[a", "expected `]`"},
        {"[[a]", "expected `]]`"},
        {"\"\"\"a\"\"\" = 1", "a key cannot be a multi-line string"},
        {"a = [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
         "too deeply nested"},
        {"a" +
             [] {
                 std::string s;
                 // With the leading `a` this makes a key of 129 parts.
                 for (int i = 0; i < 128; ++i)
                     s += ".a";
                 return s;
             }() +
             " = 1",
         "too deeply nested"},
    };
    for (const auto& [doc, message] : cases) {
        auto parsed_doc = toml::parse(doc);
        ASSERT_FALSE(parsed_doc) << doc;
        // Only the bare message is compared; places and layout are covered by the display cases
        // above.
        EXPECT_EQ(parsed_doc.error().message, message) << doc;
    }
}

TEST(TomlReader, RedefinitionsAreRefused) {
    // A clash at the last key is a duplicate. A path that leads through something that cannot be
    // extended names that key and its type instead, so `[a.b]` fails on the array `a`, not on `b`.
    // A table that has its own header counts as a duplicate even when a dotted key merely leads
    // through it, as `b.c = 1` does after `[a.b]`.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // A table made by dotted keys cannot get a header later, nor the reverse.
        {"a.b = 1\n[a]\n", "duplicate key `a` in document root"},
        {"[a.b]\n[a]\nb.c = 1\n", "duplicate key `b` in table `a`"},
        // Appending to an array written inline.
        {"a = []\n[[a]]\n", "duplicate key `a` in document root"},
        {"[[a]]\n[a]\n", "duplicate key `a` in document root"},
        {"a = [{}]\n[a.b]\n", "dotted key `a` attempted to extend non-table type (array)"},
        {"a = {b = {}}\na.b.c = 1\n",
         "dotted key `a` attempted to extend non-table type (inline table)"},
        {"x = {a = 1, a.b = 2}\n", "dotted key `a` attempted to extend non-table type (integer)"},
        {"x = {a = 1, a = 2}\n", "duplicate key `a` in table `x`"},
    };
    for (const auto& [doc, message] : cases) {
        auto parsed_doc = toml::parse(doc);
        ASSERT_FALSE(parsed_doc) << doc;
        EXPECT_EQ(parsed_doc.error().message, message) << doc;
    }
    // A parent named only by a header may still take dotted keys, and sub-tables below tables
    // that dotted keys made may get headers.
    EXPECT_TRUE(toml::parse("[a.b.c]\n[a]\nb.d = 1\n"));
    // `apple` was made by a dotted key, so a header for `apple` itself would clash; one for a new
    // table below it does not.
    EXPECT_TRUE(
        toml::parse("[fruit]\napple.color = 'red'\n[fruit.apple.texture]\nsmooth = true\n"));
}

TEST(TomlReader, DisplayOfAnyPlace) {
    // The span is given by hand here, so places that no parse error produces can be shown too.
    struct Case {
        std::string text;
        toml::Span span;
        std::string display;
    };
    const std::string ten_lines = "a = 1\n\n\n\n\n\n\n\n\nbad = 2\r\nnext = 3\n";
    // The first span runs on into the next line, yet gets seven carets, the length of `bad = 2`.
    // In the second, byte 9 is column 9 because offsets count from 0 and `é` takes two bytes. The
    // third span is empty and still gets one caret, past the end of the text.
    const std::vector<Case> cases = {
        // The caret row stops at the end of the line; the gutter widens with the number.
        {ten_lines,
         {ten_lines.find("bad"), ten_lines.size()},
         "TOML parse error at line 10, column 1\n"
         "   |\n"
         "10 | bad = 2\n"
         "   | ^^^^^^^\n"
         "oops\n"},
        {"k = \"é\" = x",
         {9, 10},
         "TOML parse error at line 1, column 9\n"
         "  |\n"
         "1 | k = \"é\" = x\n"
         "  |         ^\n"
         "oops\n"},
        {"end",
         {3, 3},
         "TOML parse error at line 1, column 4\n"
         "  |\n"
         "1 | end\n"
         "  |    ^\n"
         "oops\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toml::display_error(c.text, c.span, "oops"), c.display);
    }
    // Used where there is no source text to show: the place is a key path, and there is no final
    // line break.
    EXPECT_EQ(toml::display_error_at_path("missing field `token_key`", "proxy.telemetry"),
              "missing field `token_key` in `proxy.telemetry`");
    // An empty path stands for the root and adds nothing, not a pair of empty backquotes.
    EXPECT_EQ(toml::display_error_at_path("missing field `x`", ""), "missing field `x`");
}

TEST(TomlReader, DescribesFoundValuesForInvalidTypeMessages) {
    const toml::Table doc = parsed(R"(s = "a\"b\\c\nd\te\u0001"
i = -5
f = 12.0
g = 1.5
h = nan
j = -inf
b = true
d = 1979-05-27
a = [1]
aot = [{}]
t = {}
[u]
)");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"s", "string \"a\\\"b\\\\c\\nd\\te\\u{1}\""},
        {"i", "integer `-5`"},
        {"f", "floating point `12.0`"},
        {"g", "floating point `1.5`"},
        {"h", "floating point `NaN`"},
        {"j", "floating point `-inf`"},
        {"b", "boolean `true`"},
        {"d", "datetime"},
        {"a", "sequence"},
        {"aot", "sequence"},
        {"t", "map"},
        {"u", "map"},
    };
    for (const auto& [key, text] : cases)
        EXPECT_EQ(toml::describe_item(*doc.find(key)), text);
}

TEST(TomlTable, LargeTablesKeepOrderAndLookups) {
    toml::Table t;
    // Keys go in from k999 down to k0 with values counting up, so key kN holds 999 - N. Insertion
    // order is thus neither numeric nor alphabetic, and a table that sorted its keys would fail
    // below.
    for (int i = 0; i < 1000; ++i)
        t.set("k" + std::to_string(999 - i), i);
    EXPECT_EQ(t.size(), 1000u);
    EXPECT_EQ(t.begin()->key, "k999");
    EXPECT_EQ(t.find("k0")->as_integer(), 999);
    // Replaces the value of a key already present; the key is not added a second time.
    t.set("k500", "replaced");
    // Erasing the first entry moves the place of those after it, so the lookup of k500 below shows
    // that finding by key still works afterwards.
    EXPECT_TRUE(t.erase("k999"));
    // A key that is gone is reported by the return value, not as an error.
    EXPECT_FALSE(t.erase("k999"));
    EXPECT_EQ(t.find("k500")->as_string(), "replaced");
    EXPECT_EQ(t.begin()->key, "k998");
    const toml::Table copy = t;
    // The lookup must work in the copy as well, not just the iteration: k1 holds 999 - 1.
    EXPECT_EQ(copy.find("k1")->as_integer(), 998);
    EXPECT_EQ(copy, t);
}

TEST(TomlTable, EqualityIsByValue) {
    // Holds a NaN on purpose: as doubles two NaNs differ, but as table values they must be equal,
    // or a document with one could not equal its own copy.
    const toml::Table a = parsed("x = 1\ny = { z = nan }\nd = 1979-05-27T07:32:00+00:00\n");
    const toml::Table b = parsed("[y]\nz = nan\n[x_]\n");
    EXPECT_NE(a, b);
    const toml::Table c = parsed("d = 1979-05-27 07:32:00Z\ny.z = nan\nx = 1\n");
    // The two differ in key order, in an inline table against a dotted key, and in the spelling of
    // the same instant; none of these counts.
    EXPECT_EQ(a, c);
}

} // namespace toml_reader_test
