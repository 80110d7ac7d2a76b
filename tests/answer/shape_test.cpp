// Response shape detection: one table of texts with their whole ShapeInfo, then the content
// tests and the markdown table measure on their own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer/shape.hpp"
#include "codec/json.hpp"

namespace tavrel::answer {
namespace shape_test {
namespace {

using IF = InnerFormat;
using SK = ShapeKind;

// The expected value leaves out the byte count, which the loop below fills in from the text, so
// the table has no lengths to keep up to date.
struct ShapeCase {
    const char* name;
    std::string text;
    ShapeInfo expected;
};

// Measurements not set here stay unset in the expected value. As whole ShapeInfo values are
// compared, each case also checks that a shape carries no measurement that doesn't belong to it.
ShapeInfo info(SK kind, std::vector<IF> formats = {}) {
    ShapeInfo i;
    i.kind = kind;
    i.inner_formats = std::move(formats);
    return i;
}

// Takes and returns the value by copy, so calls can be nested inside a table row without changing
// a shared ShapeInfo.
ShapeInfo with_items(ShapeInfo i, std::uint64_t items) {
    i.item_count = items;
    return i;
}

ShapeInfo with_fields(ShapeInfo i, std::uint64_t fields) {
    i.field_count = fields;
    return i;
}

// Puts a newline after each line, the last one included, so a text built here never ends in the
// middle of a line.
std::string lines(std::initializer_list<const char*> list) {
    std::string out;
    for (const char* line : list) {
        out += line;
        out += '\n';
    }
    return out;
}

// Objects {"k0":..,"k1":..} with the first `same` of them alike and the rest with other names.
std::string object_array(int count, int same) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out += ',';
        // For object_array(30, 20) the first twenty elements share the names a and b, and the
        // other ten hold just z, with values 20 to 29.
        out += i < same ? R"({"a":1,"b":2})" : R"({"z":)" + std::to_string(i) + "}";
    }
    return out + "]";
}

TEST(DetectShape, EveryKindWithItsMeasurements) {
    // Of the two names in [{"a":1},{"a":1,"b":2}], just a is in both objects, which gives 0.5.
    // That value and 1.0 are exact in a float, so comparing for equality is sound.
    ShapeInfo stability_half = with_items(info(SK::array_of_objects), 2);
    stability_half.key_stability = 0.5f;
    ShapeInfo stability_one = with_items(info(SK::array_of_objects), 1);
    stability_one.key_stability = 1.0f;
    // Objects without any names count as fully stable; there is no name to divide by.
    ShapeInfo two_empty = with_items(info(SK::array_of_objects), 2);
    two_empty.key_stability = 1.0f;
    // The item count covers all thirty elements, while the stability stays 1.0 because the ten
    // differing ones come after the twenty that are looked at.
    ShapeInfo thirty = with_items(info(SK::array_of_objects), 30);
    thirty.key_stability = 1.0f;
    // The field count takes in the top level alone, here just "o", while the depth counts both
    // objects.
    ShapeInfo nested_depth = with_fields(info(SK::nested_object), 1);
    nested_depth.max_depth = 2;
    // The header and the separator are not rows, so a text of four lines has two.
    ShapeInfo table = info(SK::markdown_table);
    table.table_cols = 2;
    table.table_rows = 2;
    // The same header without its indent gives two columns; with the indent the count is three.
    ShapeInfo indented_table = info(SK::markdown_table);
    indented_table.table_cols = 3;
    indented_table.table_rows = 1;
    ShapeInfo objects_of_objects = with_items(info(SK::array_of_objects), 2);
    objects_of_objects.key_stability = 1.0f;
    // Rows 1 and 2 count although "note" stands between them. The blank line ends the table, so
    // row 3 is left out.
    ShapeInfo gapped_table = info(SK::markdown_table);
    gapped_table.table_cols = 1;
    gapped_table.table_rows = 2;

    // The arrows of the numbered lines are UTF-8 bytes in hex escapes, and the letter after each
    // is a separate literal because a, b and c are hex digits and would be taken into the escape.
    // The near misses pin the thresholds: three bullets make a list and two do not, and a lone
    // fence is still prose.
    const ShapeCase cases[] = {
        {"empty array", "[]", with_items(info(SK::empty), 0)},
        {"empty object", "{}", with_fields(info(SK::empty), 0)},
        {"primitives", "[1, 2, 3]", with_items(info(SK::array_of_primitives), 3)},
        {"array in array", "[1, [2]]", with_items(info(SK::nested_object), 2)},
        {"object in array", "[1, {}]", with_items(info(SK::nested_object), 2)},
        {"stability half", R"([{"a":1},{"a":1,"b":2}])", stability_half},
        {"one object", R"([{"a":1}])", stability_one},
        {"two empty objects", "[{},{}]", two_empty},
        {"only the first twenty count", object_array(30, 20), thirty},
        {"objects of objects", R"([{"a":{"b":1}},{"a":{"c":2}}])", objects_of_objects},
        {"nested depth", R"({"o":{"n":1}})", nested_depth},
        {"flat", R"({"n":1,"s":"x"})", with_fields(info(SK::flat_object), 2)},
        {"blanks around", "  [1,2]  ", with_items(info(SK::array_of_primitives), 2)},
        {"not one document", "[1,2] extra", info(SK::prose)},
        {"scalar document is text", "42", info(SK::prose)},
        {"table", lines({"| a | b |", "|---|---|", "| 1 | 2 |", "| 3 | 4 |"}), table},
        {"header without separator", lines({"| a | b |", "| 1 | 2 |"}), info(SK::prose)},
        {"indented header", lines({"  | a | b |", "|---|---|", "| 1 | 2 |"}), indented_table},
        {"rows skip other lines, stop at a blank",
         lines({"| a |", "| - |", "| 1 |", "note", "| 2 |", "", "| 3 |"}), gapped_table},
        {"two fences", lines({"```", "x", "```"}), info(SK::code_block)},
        {"one fence", lines({"```", "x"}), info(SK::prose)},
        {"numbered",
         lines({"     1\xE2\x86\x92"
                "a",
                "     2\xE2\x86\x92"
                "b",
                "     3\xE2\x86\x92"
                "c"}),
         info(SK::numbered_list)},
        {"dotted numbers", lines({"1. a", "2. b", "3. c"}), info(SK::prose)},
        {"bullets", lines({"- a", "* b", "  - c"}), info(SK::bullet_list)},
        {"two bullets", lines({"- a", "- b"}), info(SK::prose)},
        {"no space after dash", lines({"-a", "-b", "-c"}), info(SK::prose)},
        {"url and log", "see https://x.test\n2024-01-02 10:00:00 started\n",
         info(SK::prose, {IF::url, IF::log})},
        {"blank", "  \n ", info(SK::prose)},
        {"leading no-break space before JSON", "\xC2\xA0[1]",
         with_items(info(SK::array_of_primitives), 1)},
        {"json strings: short ignored, url found",
         R"({"a":"abc","b":"see http://x","c":{"d":"deadbeef00"}})",
         with_fields(
             [] {
                 // "abc" is too short to be classified, so just the other two strings leave a
                 // format, url before hash. The three fields are a, b and c; the object under c
                 // brings the depth to 2.
                 ShapeInfo i = info(SK::nested_object, {IF::url, IF::hash});
                 i.max_depth = 2;
                 return i;
             }(),
             3)},
        {"json string six levels down",
         R"({"a":{"b":{"c":{"d":{"e":{"f":"https://deep.test"}}}}}})",
         with_fields(
             [] {
                 // Depth is measured all the way down to 6, but the search for formats in strings
                 // ends earlier, so the URL under f leaves no inner format.
                 ShapeInfo i = info(SK::nested_object);
                 i.max_depth = 6;
                 return i;
             }(),
             1)},
    };
    for (const ShapeCase& c : cases) {
        // Works on a copy because the cases are const. The size is that of the whole text,
        // including blanks around the JSON.
        ShapeInfo expected = c.expected;
        expected.text_bytes = c.text.size();
        EXPECT_EQ(detect_shape(c.text), expected) << c.name;
    }
}

TEST(DetectShape, HandsWhatItReadOnOnlyForJson) {
    // One variable serves all four calls, so the last two also prove that a result left by an
    // earlier call is cleared when the text is not JSON.
    std::optional<JsonResponse> json;
    (void)detect_shape(R"( {"a":[1]} )", json);
    ASSERT_TRUE(json && json->document);
    // An object is handed on as a parsed document, so writing it gives compact JSON without the
    // blanks of the input.
    EXPECT_EQ(codec::json::write(*json->document), R"({"a":[1]})");
    // An array is held as its elements' texts.
    (void)detect_shape(" [ 1 , {\"b\" : [2]} ,\"x\"] ", json);
    ASSERT_TRUE(json && json->elements);
    // Blanks around an element are cut off, but those within it stay, as in {"b" : [2]}. The
    // elements are views, so the text they point into must outlive them; a string literal does.
    EXPECT_EQ(*json->elements, (std::vector<std::string_view>{"1", "{\"b\" : [2]}", "\"x\""}));
    (void)detect_shape("| a |\n| - |\n", json);
    EXPECT_FALSE(json);
    (void)detect_shape("[1,2] extra", json);
    EXPECT_FALSE(json);
}

// An array is read element by element; what counts as JSON is still exactly what the JSON reader
// takes as one document.
TEST(DetectShape, ArraysReadByElementAcceptWhatTheReaderAccepts) {
    // Valid and broken texts are mixed without marking which is which, since the JSON reader
    // decides that at run time. A new text needs no expected result, but it must start as an array
    // because of the item count check below.
    const char* texts[] = {
        "[]",           "[ ]",           "[1,2]",         "[1,]",
        "[,1]",         "[1 2]",         "[1,2",          "[[1],[2,[3]]]",
        "[\"a\\\"b\"]", "[\"a\\\"]",     "[{\"a\":1,}]",  "[{\"a\" 1}]",
        "[{1:2}]",      "[tru]",         "[true]",        "[01]",
        "[1e5,-0.5]",   "[\"\\u00e9\"]", "[\"\\ud800\"]", "[\"tab\there\"]",
        "[1]\n\t ",     "[1] x",         "[\"\xFF\"]",    "[{\"a\":[1,{\"b\":null}]},2]"};
    for (const char* text : texts) {
        const bool reader = codec::json::parse(text).has_value();
        EXPECT_EQ(read_json_response(text).has_value(), reader) << text;
        const ShapeInfo shape = detect_shape(text);
        // An item count is set exactly when the text was read as an array, so it serves as a
        // second sign of acceptance.
        EXPECT_EQ(shape.item_count.has_value(), reader) << text;
        if (reader) {
            // Reading by element and measuring the whole parsed document must give the same shape.
            // The byte count is passed in because a parsed document no longer knows the length of
            // its text.
            EXPECT_EQ(shape, shape_of_document(*codec::json::parse(text), shape.text_bytes))
                << text;
        }
    }
    // Nesting: 128 levels are read, 129 are not.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    // One level more than the text above, to catch a limit that is off by one in either reader.
    const std::string deeper = std::string(129, '[') + std::string(129, ']');
    EXPECT_TRUE(codec::json::parse(deep) && read_json_response(deep));
    EXPECT_FALSE(codec::json::parse(deeper) || read_json_response(deeper));
}

TEST(ContentTests, EachFormatAndItsNearMisses) {
    struct Case {
        std::string text;
        std::vector<IF> expected;
    };
    // The hash cases mark the length limits from both sides: 7 and 40 hex digits are accepted, 6
    // and 41 are not. The other near misses show that "at" needs its indent, "@@" needs a closing
    // pair, and a URL scheme is matched in lower case.
    const Case cases[] = {
        {"deadbee", {IF::hash}},
        {"facade", {}},
        {std::string(41, 'a'), {}},
        {std::string(40, 'a'), {IF::hash}},
        {"x\n    at Foo.bar (a.js:1)", {IF::stack_trace}},
        {"at Foo.bar", {}},
        {"Traceback (most recent call last):\n", {IF::stack_trace}},
        {"  @@ -1 +1 @@\n-a\n+b", {IF::diff}},
        {"@@ no closing", {}},
        {"diff --git a/x b/x", {IF::diff}},
        {"2024-05-01T12:00:00Z", {IF::log}},
        // The stamp needs 19 bytes from its start, though only 14 are read.
        {"2024-05-01 12:00:0", {}},
        {"ftp://x and http://y", {IF::url}},
        {"HTTPS://x", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify_text(c.text), c.expected) << c.text;
}

TEST(ContentTests, LogTimestampsSkipNineteenBytesAfterAHit) {
    // The second stamp starts at byte 20, just past the 19 skipped after the first, so both are
    // counted.
    EXPECT_EQ(count_log_timestamps("2024-05-01 12:00:00 2024-05-01 12:00:00 "), 2u);
    // The first stamp is cut to 16 bytes, so the second starts at byte 16. Skipping 19 lands
    // inside the second one, which is therefore missed, and the count stays 1.
    EXPECT_EQ(count_log_timestamps("2024-05-01 12:002024-05-01 12:00:00"), 1u);
    EXPECT_EQ(count_log_timestamps(""), 0u);
}

TEST(ContentTests, JsonStringsFindTablesAndStopAtTheirBounds) {
    // In the raw literal \n is two characters that the JSON reader turns into a newline, so the
    // walk sees a real table of three lines inside the string.
    InnerFormatSet found;
    classify_json_strings(*codec::json::parse(R"(["| a |\n| - |\n| 1 |"])"), found);
    EXPECT_EQ(found.list(), std::vector<IF>{IF::md_table});

    // Only the first 100 elements of an array are walked.
    std::string many = "[";
    // Fills indexes 0 to 99 with text that has no format. The URL then lands at index 100, the
    // first one not walked.
    for (int i = 0; i < 100; ++i)
        many += R"("plain text",)";
    many += R"("https://late.test"])";
    InnerFormatSet late;
    classify_json_strings(*codec::json::parse(many), late);
    EXPECT_TRUE(late.empty());
}

TEST(JsonDepth, ScalarsAreZeroContainersOneMore) {
    EXPECT_EQ(json_depth(*codec::json::parse("3")), 0u);
    EXPECT_EQ(json_depth(*codec::json::parse("[]")), 1u);
    EXPECT_EQ(json_depth(*codec::json::parse(R"({"a":1})")), 1u);
    // Two objects and one array make 3; the number inside adds nothing.
    EXPECT_EQ(json_depth(*codec::json::parse(R"({"a":{"b":[1]}})")), 3u);
}

TEST(Names, ShapesAndFormatsAsTelemetryWritesThem) {
    EXPECT_EQ(shape_kind_name(SK::array_of_primitives), "array_of_primitives");
    EXPECT_EQ(shape_kind_name(SK::unknown), "unknown");
    EXPECT_EQ(inner_format_name(IF::md_with_code), "md_with_code");
    EXPECT_EQ(inner_format_name(IF::stack_trace), "stack_trace");
    EXPECT_EQ(inner_format_name(IF::prose), "prose");
}

} // namespace
} // namespace shape_test
} // namespace tavrel::answer
