// The shared argument decoders: priority text, lenient base64, attachments, Structure items.
#include "executor/decoders.hpp"

#include <string>
#include <vector>

#include "support/files.hpp"
#include <gtest/gtest.h>

namespace decoders_test {
namespace {

using namespace tavrel::executor;
using tavrel::core::CoreError;
using tavrel::core::StructureRowItem;
using tavrel::core::StructureViewColumn;
namespace json = tavrel::codec::json;

// Case inputs are JSON source, so a string case carries its own quotes inside the raw literal:
// R"("High")" reaches the decoder as a JSON string of four characters, while R"(null)" would be
// the JSON null and not a text.
json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

// The braces still pick the iterator-range constructor, because a string_view iterator does not
// convert to a byte. A view made from a literal ends at its first NUL, so an expected output with
// a zero byte in it has to be listed byte by byte.
std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Of these kinds null alone gives nullopt; an empty string stays a present, empty text, and outer
// spaces are kept. Numbers keep the form they were written in, so 3.0 does not become 3 and 1e16
// is not expanded. Arrays and objects come back as compact JSON with their members in the given
// order: "b" stays ahead of "a".
TEST(JsonValueToString, EachKind) {
    struct Case {
        const char* input;
        // Optional, so that a case can tell "no text" (nullopt) from the empty text; comparing
        // against a plain string would merge the two.
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"null", std::nullopt},
        {R"("High")", "High"},
        {R"("")", ""},
        {R"("  x ")", "  x "},
        {"3", "3"},
        {"-1", "-1"},
        {"3.0", "3.0"},
        {"2.5", "2.5"},
        {"1e16", "1e16"},
        {"true", "true"},
        {"false", "false"},
        {R"([1, "a"])", R"([1,"a"])"},
        {R"({ "b": 1, "a": "x\ny" })", R"({"b":1,"a":"x\ny"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_value_to_string(parse(c.input)), c.text) << c.input;
}

// White space is trimmed at the ends, then the text may use either the standard or the URL-safe
// alphabet. Input that is empty, or empty once trimmed, decodes to no bytes and is not an error.
TEST(DecodeBase64Lenient, AcceptedTexts) {
    struct Case {
        std::string input;
        std::vector<std::uint8_t> output;
    };
    // The Unicode case is split into several literals because a \x escape swallows every hex digit
    // after it: "\xA0aGV" would read the "a" as part of the escape. In "+/8=" the symbols stand
    // for 62, 63 and 60, the bits 111110 111111 111100, which give 0xFB, 0xFF and two zero bits
    // left over; "-_8=" spells the same values in the other alphabet.
    const Case cases[] = {
        {"aGVsbG8=", bytes("hello")},
        {" \t\naGVsbG8=\r\n ", bytes("hello")},
        // U+00A0 before, U+3000 and U+2028 after: Unicode white space is trimmed too.
        {"\xC2\xA0"
         "aGVsbG8="
         "\xE3\x80\x80\xE2\x80\xA8",
         bytes("hello")},
        {"aGVsbA==", bytes("hell")},
        {"aGVs", bytes("hel")},
        {"+/8=", {0xFB, 0xFF}},
        {"-_8=", {0xFB, 0xFF}},
        {"", {}},
        {" \n\t ", {}},
    };
    for (const auto& c : cases) {
        auto r = decode_base64_lenient(c.input);
        // The assertion must come before *r is read; the streamed error is evaluated only when the
        // assertion fails, so r.error() is not asked of a success.
        ASSERT_TRUE(r) << c.input << ": " << r.error().to_string();
        EXPECT_EQ(*r, c.output) << c.input;
    }
}

TEST(DecodeBase64Lenient, RefusedTexts) {
    struct Case {
        const char* input;
        const char* message;
    };
    // The symbol numbers are decimal byte values (32 a space, 61 "=", 194 the first byte of
    // U+00A0) and the offsets count bytes from 0. Leftover bits must be zero: in "QR==" the R is
    // 17, 010001, whose low four bits do not fit in the one byte, and in "QUJ=" the J is 9,
    // 001001, with two bits over. Five symbols cannot be right with any padding, since the fifth
    // carries only six bits.
    const Case cases[] = {
        {"aGVsbG8", "invalid base64: Invalid padding"},
        {"aGVsbA=", "invalid base64: Invalid padding"},
        {"aGVs bG8=", "invalid base64: Invalid symbol 32, offset 4."},
        // Mixed alphabets: the reason is the URL-safe attempt's, which stops at the "+".
        {"+-8=", "invalid base64: Invalid symbol 43, offset 0."},
        {"aGVsb", "invalid base64: Invalid input length: 5"},
        {"QR==", "invalid base64: Invalid last symbol 82, offset 1."},
        {"QUJ=", "invalid base64: Invalid last symbol 74, offset 2."},
        {"Q===", "invalid base64: Invalid symbol 61, offset 1."},
        {"QQ=A", "invalid base64: Invalid symbol 61, offset 2."},
        {"QQ==QQ==", "invalid base64: Invalid symbol 61, offset 2."},
        {"aGVs\xC2\xA0"
         "bG8=",
         "invalid base64: Invalid symbol 194, offset 4."},
    };
    for (const auto& c : cases) {
        auto r = decode_base64_lenient(c.input);
        ASSERT_FALSE(r) << c.input;
        EXPECT_TRUE(r.error().is(CoreError::Kind::InvalidData));
        EXPECT_EQ(r.error().message(), c.message) << c.input;
    }
}

TEST(DecodeBase64Lenient, LengthLimitCountsTheTrimmedText) {
    // The limit is a multiple of 4, so this many symbols need no padding, and each group of four
    // decodes to three bytes. With two spaces before and a newline after, the argument is three
    // characters over the limit and is still accepted.
    std::string at_limit(k_max_base64_chars, 'A');
    auto ok = decode_base64_lenient("  " + at_limit + "\n");
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(ok->size(), k_max_base64_chars / 4 * 3);

    // One symbol more also breaks the multiple of 4, yet the answer speaks of the size: the limit
    // is checked before the text is decoded.
    auto too_large = decode_base64_lenient(at_limit + "A");
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().message(),
              "base64 input too large (13981021 chars), max decoded size is 10485760 bytes");
}

TEST(ReadAttachmentParams, Forms) {
    struct Case {
        const char* input;
        std::vector<AttachmentParam> records;
        // An empty message marks a case that must succeed; only then is `records` compared.
        const char* error;
    };
    // An item may be an object, an array in the order fileData, filename, or a string holding the
    // JSON text of an object. Unknown members such as "x" are passed over, and values are taken as
    // they stand, so " d " keeps its spaces. Items are numbered from 1, and an object missing both
    // members is refused for `fileData` first.
    const Case cases[] = {
        {"[]", {}, ""},
        {R"([{"fileData":"aGk=","filename":"a.txt","x":1}])", {{"aGk=", "a.txt"}}, ""},
        {R"([["aGk=","a.txt"],{"filename":"b","fileData":" d "}])",
         {{"aGk=", "a.txt"}, {" d ", "b"}},
         ""},
        // The schema advertises string items: the JSON text of an attachment object.
        {R"(["{\"fileData\":\"aGk=\",\"filename\":\"a.txt\"}"])", {{"aGk=", "a.txt"}}, ""},
        {"null",
         {},
         "'attachments': invalid type: null, expected a list of attachments, each an object "
         "{fileData, filename} or its JSON text"},
        {R"("aGk=")",
         {},
         "'attachments': invalid type: string, expected a list of attachments, each an object "
         "{fileData, filename} or its JSON text"},
        {R"([{"fileData":"aGk="}])", {}, "'attachments': item 1: missing field `filename`"},
        {R"([{}])", {}, "'attachments': item 1: missing field `fileData`"},
        {R"(["aGk="])",
         {},
         "'attachments': item 1: invalid type: string, expected an object {fileData, filename} "
         "or the JSON text of one"},
        {R"([{"fileData":"aGk=","filename":"a"},"{\"fileData\":\"x\"}"])",
         {},
         "'attachments': item 2: missing field `filename`"},
        {R"([["aGk="]])",
         {},
         "'attachments': item 1: invalid length 1, expected an attachment [fileData, filename] "
         "with 2 elements"},
        {R"([5])",
         {},
         "'attachments': item 1: invalid type: integer `5`, expected an object {fileData, "
         "filename}"},
    };
    for (const auto& c : cases) {
        auto r = read_attachment_params(parse(c.input));
        // Looks at the first character only: the NUL of an empty message is false and selects the
        // success branch.
        if (*c.error) {
            ASSERT_FALSE(r) << c.input;
            EXPECT_EQ(r.error().message, c.error) << c.input;
        } else {
            ASSERT_TRUE(r) << c.input << ": " << r.error().message;
            EXPECT_EQ(*r, c.records) << c.input;
        }
    }
}

TEST(ParseStructureRowItem, Forms) {
    struct Case {
        const char* input;
        StructureRowItem item;
        const char* error;
    };
    // A string is an item id unless it holds a JSON object: "[1,2]" and the unclosed "{unbalanced"
    // stay ids, while {"key":"PROJ-1"} does parse and is then refused for its missing `item_id`.
    // Faults inside such text are reported with the word JSON in the prefix, faults of a direct
    // value without it. Both spellings of one member count as a duplicate.
    const Case cases[] = {
        {R"("PROJ-123")", {"PROJ-123", ""}, ""},
        {R"("")", {"", ""}, ""},
        {R"("{\"item_id\":\"PROJ-1\",\"item_type\":\"issue\"}")", {"PROJ-1", "issue"}, ""},
        {R"(" {\"item_id\":\"PROJ-1\"} ")", {"PROJ-1", ""}, ""},
        // The schema's own example spells the members in camelCase.
        {R"("{\"itemId\":\"PROJ-1\",\"itemType\":\"issue\"}")", {"PROJ-1", "issue"}, ""},
        {R"({"itemId":"PROJ-2"})", {"PROJ-2", ""}, ""},
        {R"("42")", {"42", ""}, ""},
        {R"("[1,2]")", {"[1,2]", ""}, ""},
        {R"("{unbalanced")", {"{unbalanced", ""}, ""},
        {R"({"item_id":"PROJ-3","item_type":null})", {"PROJ-3", ""}, ""},
        {R"(["PROJ-4","issue"])", {"PROJ-4", "issue"}, ""},
        {R"("{\"key\":\"PROJ-1\"}")",
         {},
         "invalid structure row item JSON: missing field `item_id`"},
        {R"({"item_id":"A","itemId":"B"})",
         {},
         "invalid structure row item: duplicate field `item_id`"},
        {"5",
         {},
         "invalid structure row item: invalid type: integer `5`, expected struct "
         "StructureRowItem"},
        {R"(["PROJ-4"])",
         {},
         "invalid structure row item: invalid length 1, expected struct StructureRowItem with 2 "
         "elements"},
    };
    for (const auto& c : cases) {
        auto r = parse_structure_row_item(parse(c.input));
        if (*c.error) {
            ASSERT_FALSE(r) << c.input;
            EXPECT_TRUE(r.error().is(CoreError::Kind::InvalidData));
            EXPECT_EQ(r.error().message(), c.error) << c.input;
        } else {
            ASSERT_TRUE(r) << c.input << ": " << r.error().to_string();
            EXPECT_EQ(*r, c.item) << c.input;
        }
    }
}

TEST(ParseStructureColumnSpec, Forms) {
    const auto none = std::nullopt;
    struct Case {
        const char* input;
        // Filled by position in the order id, field, formula, width, which is also the order of
        // the array form.
        StructureViewColumn column;
        const char* error;
    };
    // A plain string names the field, and a string holding a JSON object is read as the whole
    // column. Every member is optional, so "{}" and [] give an empty column, and an array may stop
    // early: three elements leave the width unset. A fifth element has no member to go to and is
    // refused.
    const Case cases[] = {
        {R"("summary")", {none, "summary", none, none}, ""},
        {R"("{\"formula\":\"SUM(x)\",\"width\":100}")", {none, none, "SUM(x)", 100u}, ""},
        {R"("{}")", {none, none, none, none}, ""},
        {R"("{oops")", {none, "{oops", none, none}, ""},
        {R"({"id":"c1","field":"status"})", {"c1", "status", none, none}, ""},
        {R"(["c1",null,"f"])", {"c1", none, "f", none}, ""},
        {R"([])", {none, none, none, none}, ""},
        {R"("{\"width\":-1}")",
         {},
         "invalid structure column spec JSON: invalid value: integer `-1`, expected u32"},
        {"null",
         {},
         "invalid structure column spec: invalid type: null, expected struct "
         "StructureViewColumn"},
        {"true",
         {},
         "invalid structure column spec: invalid type: boolean `true`, expected "
         "struct StructureViewColumn"},
        {R"(["a","b","c",1,2])",
         {},
         "invalid structure column spec: invalid length 5, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto r = parse_structure_column_spec(parse(c.input));
        if (*c.error) {
            ASSERT_FALSE(r) << c.input;
            EXPECT_EQ(r.error().message(), c.error) << c.input;
        } else {
            ASSERT_TRUE(r) << c.input << ": " << r.error().to_string();
            EXPECT_EQ(*r, c.column) << c.input;
        }
    }
}

// An empty list is a success with no columns. In the last call both the second and the third item
// are unreadable, and the message is about the 5, so reading went in order and ended there,
// without giving back the "summary" column already read.
TEST(ParseStructureColumns, StopsAtTheFirstFailure) {
    auto empty = parse_structure_columns({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto two = parse_structure_columns({json::Value("summary"), json::Value("status")});
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ(two->to_vector()[1].field, "status");

    auto bad = parse_structure_columns({json::Value("summary"), json::Value(5), json::Value(true)});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid structure column spec: invalid type: integer `5`, "
                                     "expected struct StructureViewColumn");
}

} // namespace
} // namespace decoders_test
