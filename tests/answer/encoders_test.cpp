// The compact encoders: the choice by shape and gate, and each encoder's own rules (their golden
// outputs for the sample responses sit with the templates' in tests/pipeline/templates_test.cpp).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer/encoders.hpp"
#include "answer/shape.hpp"
#include "codec/json.hpp"

namespace tavrel::answer {
namespace encoders_test {
namespace {

namespace json = codec::json;

// The shape comes from the same text that is encoded, so a test going through here exercises
// detection and gates together. Tests that need a shape the text would not get call
// encode_with_format themselves.
std::optional<EncodedText> encode(const std::string& text, const MckpConfig& config = {}) {
    return encode_with_format(config, text, detect_shape(text));
}

// Replaces the whole list of enabled formats and leaves the shape thresholds at their defaults; an
// empty list turns every encoder off.
MckpConfig only(std::vector<std::string> formats) {
    MckpConfig config;
    config.formats_enabled = std::move(formats);
    return config;
}

// The indentation and line breaks give the compact encoders something to save: an encoding no
// shorter than its text would fail the size check in the test below.
std::string flat_object(int members) {
    std::string out = "{\n";
    for (int i = 0; i < members; ++i)
        out += "  \"field_" + std::to_string(i) + "\": \"value " + std::to_string(i) + "\"" +
               (i + 1 < members ? ",\n" : "\n");
    return out + "}";
}

std::string object_list(int count) {
    std::string out = "[\n";
    for (int i = 0; i < count; ++i)
        out += R"(  {"id": )" + std::to_string(i) + R"(, "name": "item )" + std::to_string(i) +
               R"(", "tags": ["a", "b"]})" + (i + 1 < count ? ",\n" : "\n");
    return out + "]";
}

TEST(EncodeWithFormat, PicksTheEncoderByShapeAndGate) {
    struct Case {
        const char* name;
        std::string text;
        MckpConfig config;
        std::optional<std::string_view> encoder;
    };
    const std::string table = "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n";
    MckpConfig wide_tables;
    wide_tables.shape_thresholds.markdown_table_min_cols = 3;
    MckpConfig any_flat;
    any_flat.shape_thresholds.flat_object_min_fields = 0;
    // Most gates are tried on both sides: eight flat members against seven, five objects against
    // three, two columns under a minimum of three. When the specific encoder is off or its gate is
    // missed, JSON falls back to the compact form, while a Markdown table, not being JSON, gets
    // nothing.
    const Case cases[] = {
        {"a table", table, {}, k_encoder_csv_from_md},
        {"a table under the column gate", table, wide_tables, std::nullopt},
        {"a table with csv_from_md off", table, only({"json_compact"}), std::nullopt},
        {"prose gets nothing", "just words, nothing else to see here", {}, std::nullopt},
        {"primitives get nothing", "[1, 2, 3, 4, 5, 6]", {}, std::nullopt},
        {"no encoder enabled", object_list(5), only({}), std::nullopt},
        {"eight flat members", flat_object(8), {}, k_encoder_kv},
        {"seven flat members", flat_object(7), {}, k_encoder_json_compact},
        {"kv off", flat_object(8), only({"json_compact"}), k_encoder_json_compact},
        {"no gate for kv", flat_object(1), any_flat, k_encoder_kv},
        {"a list of five", object_list(5), {}, k_encoder_csv},
        {"three are too few", object_list(3), {}, k_encoder_json_compact},
        {"csv off", object_list(5), only({"json_compact"}), k_encoder_json_compact},
        {"nested without a table member",
         R"({ "a": { "b": [ 1, 2 ] }, "c": 1 })",
         {},
         k_encoder_deep_mckp},
        {"nested with deep_mckp off", R"({ "a": { "b": 1 } })", only({"json_compact"}),
         k_encoder_json_compact},
        {"nested, compact not shorter", R"({"a":{"b":1}})", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = encode(c.text, c.config);
        if (!c.encoder) {
            // The streamed message is evaluated only when the expectation fails, that is when got
            // holds a value, so reading got->encoder here never touches an empty optional.
            EXPECT_FALSE(got) << c.name << ": " << got->encoder;
            continue;
        }
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->encoder, *c.encoder) << c.name;
        EXPECT_LT(got->text.size(), c.text.size()) << c.name;
    }
}

TEST(EncodeWithFormat, AListOfObjectsFallsBackToCompactJsonOnlyWhenItParses) {
    // Ten objects with a name each of their own: the CSV header and the empty cells make the CSV
    // longer than the compact JSON, which is then the answer when it is shorter than the text.
    std::string sparse = "[";
    // Each object is 8 bytes, so the compact JSON is 80 + 9 commas + 2 brackets = 91 bytes. As CSV
    // the header line takes 30 bytes and each of the ten rows 11 (one digit, nine commas, a line
    // break), 140 in all.
    for (int i = 0; i < 10; ++i)
        sparse += (i ? "," : "") + std::string(R"({"k)") + std::to_string(i) + R"(":1})";
    sparse += "]";
    ShapeInfo shape = detect_shape(sparse);
    ASSERT_EQ(shape.kind, ShapeKind::array_of_objects);
    shape.key_stability = 1.0f; // past the gate, whatever the names
    EXPECT_FALSE(encode_with_format(MckpConfig{}, sparse, shape)); // compact is the text itself
    // Two spaces of padding make the text 93 bytes, so the 91 bytes of compact JSON are now
    // shorter and are returned. The shape found for the unpadded text, with its raised stability,
    // is reused.
    auto padded = encode_with_format(MckpConfig{}, " " + sparse + " ", shape);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->encoder, k_encoder_json_compact);
    EXPECT_EQ(padded->text, sparse);
    // A text that does not parse gives nothing at all.
    EXPECT_FALSE(encode_with_format(MckpConfig{}, "[{oops", shape));
}

TEST(Csv, QuotesOnlyWhatNeedsIt) {
    const std::string text = R"([
      {"a": "say \"hi\"", "b": "a,b", "c,d": 1},
      {"a": "cr\ronly", "b": "line\nbreak", "c,d": 2},
      {"a": null, "b": [1, 2], "c,d": 3},
      {"a": 1.5, "b": true}
    ])";
    auto got = encode(text);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->encoder, k_encoder_csv);
    // A cell holding a comma, a quote or a line feed is quoted, with inner quotes doubled. An
    // array is written as compact JSON and then quoted for its comma. Null and a missing member
    // both give an empty cell, so the CSV does not tell them apart.
    EXPECT_EQ(got->text, "a,b,c,d\n"
                         "\"say \"\"hi\"\"\",\"a,b\",1\n"
                         "cr\ronly,\"line\nbreak\",2\n"
                         ",\"[1,2]\",3\n"
                         "1.5,true,\n");
}

TEST(Csv, ColumnsComeFromTheFirstTwoHundredElements) {
    std::string text = "[";
    for (int i = 0; i < 200; ++i)
        text += R"({"a":1},)";
    // Element 201 still gets its row, but its new member "late" comes after the columns are
    // settled, so the value 3 does not appear in the output.
    text += R"({"a":2,"late":3}])";
    ShapeInfo shape = detect_shape(text);
    auto got = encode_with_format(MckpConfig{}, text, shape);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->text.starts_with("a\n1\n"));
    EXPECT_TRUE(got->text.ends_with("\n2\n"));
}

TEST(CsvFromMarkdown, TheFirstTableOnly) {
    const std::string text = "intro\n"
                             "| name | note |\n"
                             "| :--- | ---: |\n"
                             "| a | x, y |\n"
                             "not a row\n"
                             "| b | c | extra |\n"
                             "| d |\n"
                             "\n"
                             "| other | table |\n"
                             "|---|---|\n"
                             "| 1 | 2 |\n";
    // The line without bars is skipped and does not end the table; the blank line does, so the
    // second table is left out. The header fixes the width at two: "extra" is cut off, and the row
    // with only "d" is padded with an empty cell.
    EXPECT_EQ(encode_csv_from_md(text, ShapeKind::markdown_table),
              "name,note\na,\"x, y\"\nb,c\nd,\n");
    // The kind passed in decides, not the text: the same table passed as prose gives nothing.
    EXPECT_FALSE(encode_csv_from_md(text, ShapeKind::prose));
    // The separator line must hold something once trimmed.
    EXPECT_FALSE(encode_csv_from_md("| a |\n   \n", ShapeKind::markdown_table));
}

TEST(SplitMarkdownRow, CellsTrimmedOuterBarsGone) {
    // Whole runs of bars are stripped at both ends, so they leave no empty cells. A backslash does
    // not protect a bar: the row splits there and the backslash stays in its cell.
    EXPECT_EQ(split_markdown_row("  || a |b\\| c ||  "),
              (std::vector<std::string>{"a", "b\\", "c"}));
    // Stripping leaves nothing, yet the row still counts as one empty cell, not as no cells.
    EXPECT_EQ(split_markdown_row("|"), std::vector<std::string>{""});
    EXPECT_EQ(csv_row({"a,b", "c"}), "\"a,b\",c");
}

TEST(InnerTable, ThePartsExample) {
    const std::string text = R"({"project": "x", "total": 2,
        "items": [{"id": 1, "title": "a"}, {"id": 2, "state": "open"}]})";
    // Scalar members come first as "key: value" lines, then the table under its member's name. Its
    // columns are the keys of all rows in order of first appearance, so "state", met only in the
    // second row, comes last and is empty in the first.
    EXPECT_EQ(encode_deep_mckp_inner_table(text), "project: x\n"
                                                  "total: 2\n"
                                                  "\n"
                                                  "## items\n"
                                                  "\n"
                                                  "| id | title | state |\n"
                                                  "| --- | --- | --- |\n"
                                                  "| 1 | a |  |\n"
                                                  "| 2 |  | open |\n");
}

TEST(InnerTable, WhichMemberBecomesTheTable) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> heading;
    };
    // Four objects of five (80%) make a table and three of four (75%) do not. The first-element
    // case has the same four of five, so only the position of the 1 rules it out. Among members
    // that qualify, the longest array wins, and the earlier one on a tie.
    const Case cases[] = {
        {"one element is no table", R"({"a":[{"x":1}]})", std::nullopt},
        {"four objects of five qualify", R"({"a":[{"x":1},{"x":2},{"x":3},{"x":4},5]})", "## a"},
        {"three of four do not", R"({"a":[{"x":1},{"x":2},{"x":3},4]})", std::nullopt},
        {"the first element must be an object", R"({"a":[1,{"x":1},{"x":2},{"x":3},{"x":4}]})",
         std::nullopt},
        {"the longest wins", R"({"a":[{"x":1},{"x":2}],"b":[{"y":1},{"y":2},{"y":3}]})", "## b"},
        {"the first of equals", R"({"a":[{"x":1},{"x":2}],"b":[{"y":1},{"y":2}]})", "## a"},
        {"empty objects give no columns", R"({"a":[{},{}]})", std::nullopt},
        {"not an object", R"([{"x":1},{"x":2}])", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = encode_deep_mckp_inner_table(c.text);
        if (!c.heading) {
            EXPECT_FALSE(got) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name;
        // The line break after the heading keeps it from matching a longer member name that starts
        // the same way.
        EXPECT_NE(got->find(*c.heading + "\n"), std::string::npos) << c.name << "\n" << *got;
    }
    // A table row must stay on one line with its bars intact, so a bar in a cell is escaped and
    // line feeds and carriage returns become spaces. A null scalar keeps its key with nothing
    // after the colon and space.
    EXPECT_EQ(encode_deep_mckp_inner_table(R"({"n":null,"t":[{"v":"a|b\nc\rd"},{"v":1}]})"),
              "n: \n\n## t\n\n| v |\n| --- |\n| a\\|b c d |\n| 1 |\n");
}

} // namespace
} // namespace encoders_test
} // namespace tavrel::answer
