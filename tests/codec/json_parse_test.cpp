// The JSON parser: what it accepts, the values it builds, and the exact text of every refusal.
#include "codec/json.hpp"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/paths.hpp"

namespace json_parse_test {

using namespace tavrel::codec::json;
namespace fs = std::filesystem;

namespace {

using tavrel::testing::read_file;

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string error_text(std::string_view input) {
    auto r = parse(input);
    return r ? std::string("(parsed)") : r.error().to_string();
}

const fs::path k_suite = tavrel::testing::fixtures_dir() / "json" / "test_parsing";

} // namespace

TEST(JsonParse, ErrorTexts) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::string ctl = "control character (\\u0000-\\u001F) found while parsing a string";
    const Case cases[] = {
        // End of input: the column is the length of the last line.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[\n  1,\n", "EOF while parsing a value at line 3 column 0"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        {"\"\\uD800\\", "EOF while parsing a string at line 1 column 8"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e-", "EOF while parsing a value at line 1 column 3"},
        // Everything else points at the offending byte.
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[\n  1,\n  2\n  3\n]", "expected `,` or `]` at line 4 column 3"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"[nul]", "expected ident at line 1 column 5"},
        {"[fals]", "expected ident at line 1 column 6"},
        {"x", "expected value at line 1 column 1"},
        {"[1,x]", "expected value at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\U0041\"", "invalid escape at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-01", "invalid number at line 1 column 3"},
        {"-x", "invalid number at line 1 column 2"},
        {"[1.x]", "invalid number at line 1 column 4"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1.5e99999]", "number out of range at line 1 column 11"},
        {"[1" + repeat("0", 400) + "]", "number out of range at line 1 column 402"},
        {"\"a\x01\"", ctl + " at line 1 column 3"},
        {"\"\x1f\"", ctl + " at line 1 column 2"},
        {"[\"a\nb\"]", ctl + " at line 2 column 0"},
        {"[\"a\tb\"]", ctl + " at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
        {"{null:1}", "key must be a string at line 1 column 2"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1,\n]", "trailing comma at line 2 column 1"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{}}", "trailing characters at line 1 column 3"},
        {"1.5.3", "trailing characters at line 1 column 4"},
        {repeat("[", 129), "recursion limit exceeded at line 1 column 129"},
        {repeat("{\"a\":", 128) + "{", "recursion limit exceeded at line 1 column 641"},
        {repeat("[{\"k\":", 64) + "[", "recursion limit exceeded at line 1 column 385"},
        // Input bytes that are not UTF-8 never become a string; the column is the first byte.
        {"\"a\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xC3\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xC3(\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xE0\x80\xAF\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xF0\x9F\x98\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xE2\x82", "invalid unicode code point at line 1 column 2"},
        {"{\"k\x80\":1}", "invalid unicode code point at line 1 column 4"},
        {"[\xFF]", "expected value at line 1 column 2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_text(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(JsonParse, ValuesAndTheirKinds) {
    struct Case {
        std::string input;
        Value expected;
    };
    const Case cases[] = {
        {"0", Value(0u)},
        {" \t\r\n7\n", Value(7u)},
        {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
        {"-1", Value(-1)},
        {"-9223372036854775808", Value(std::numeric_limits<long long>::min())},
        // Integers beyond 64 bits become the nearest double.
        {"18446744073709551616", Value(18446744073709551616.0)},
        {"-9223372036854775809", Value(-9223372036854775808.0)},
        {"123456789012345678901234567890", Value(1.2345678901234568e29)},
        {"1.0", Value(1.0)},
        {"1E2", Value(100.0)},
        {"1e+2", Value(100.0)},
        {"-2.5e-3", Value(-0.0025)},
        {"0.1", Value(0.1)},
        {"2.2250738585072011e-308", Value(2.2250738585072011e-308)},
        {"1.7976931348623157e308", Value(1.7976931348623157e308)},
        {"4.9e-324", Value(4.9e-324)},
        {"123e-10000000", Value(0.0)},
        {"true", Value(true)},
        {"false", Value(false)},
        {"null", Value(nullptr)},
        {"\"\"", Value("")},
        {"\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\"", Value("\" \\ / \b \f \n \r \t")},
        {"\"\\u0000\"", Value(std::string(1, '\0'))},
        {"\"\\u00e9\\u20AC\"", Value("\xC3\xA9\xE2\x82\xAC")},
        {"\"\\ud83d\\ude00\"", Value("\xF0\x9F\x98\x80")},
        {"\"\xF0\x9F\x98\x80\x7F\"", Value("\xF0\x9F\x98\x80\x7F")},
        {"\"abcdefghijklmnopqrstuvwxyz\\n\xC3\xA9"
         "abcdefghijklmnopqrstuvwxyz\"",
         Value("abcdefghijklmnopqrstuvwxyz\n\xC3\xA9"
               "abcdefghijklmnopqrstuvwxyz")},
        {"[]", Value(Array{})},
        {"{}", Value(Object{})},
        {"[1,\"a\",null,[true,{}]]",
         Value(Array{1, "a", nullptr, Value(Array{true, Value(Object{})})})},
        {"{\"b\":1,\"a\":{\"c\":[]}}",
         Value(Object{{"b", 1}, {"a", Value(Object{{"c", Value(Array{})}})}})},
        // Repeated members are all kept, in order.
        {"{\"a\":1,\"b\":2,\"a\":3}", Value(Object{{"a", 1}, {"b", 2}, {"a", 3}})},
    };
    for (const Case& c : cases) {
        auto r = parse(c.input);
        ASSERT_TRUE(r) << c.input << ": " << r.error().to_string();
        EXPECT_EQ(r->kind(), c.expected.kind()) << c.input;
        EXPECT_EQ(*r, c.expected) << c.input;
    }
}

TEST(JsonParse, NegativeZeroIsAFloat) {
    for (const char* input : {"-0", "-0.0", "-0e5", "-1e-400"}) {
        auto r = parse(input);
        ASSERT_TRUE(r && r->is_float()) << input;
        EXPECT_TRUE(std::signbit(r->as_float())) << input;
    }
}

TEST(JsonParse, RepeatedMembersFindTheLast) {
    auto r = parse(R"({"a":1,"a":2})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->as_object().size(), 2u);
    EXPECT_EQ(*r->find("a"), Value(2));
}

TEST(JsonParse, NestingLimit) {
    EXPECT_TRUE(parse(repeat("[", 128) + repeat("]", 128)));
    EXPECT_TRUE(parse(repeat("{\"a\":", 127) + "[1]" + repeat("}", 127)));
    // Far past the limit, closed or not: refused at the first bracket too many, no crash.
    for (const std::string& input :
         {repeat("[", 1'000'000), repeat("[", 500'000) + repeat("]", 500'000),
          repeat("{\"a\":[", 300'000)}) {
        auto r = parse(input);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "recursion limit exceeded");
    }
}

// JSONTestSuite: every y_ case parses, every n_ case is refused, i_ cases only must not crash.
TEST(JsonParse, TestSuite) {
    ASSERT_TRUE(fs::is_directory(k_suite)) << k_suite;
    std::size_t accepted = 0;
    std::size_t refused = 0;
    std::vector<std::string> wrong;
    for (const auto& entry : fs::directory_iterator(k_suite)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".json")
            continue;
        auto r = parse(read_file(entry.path()));
        if (name.starts_with("y_")) {
            if (!r)
                wrong.push_back(name + " refused: " + r.error().to_string());
            ++accepted;
        } else if (name.starts_with("n_")) {
            if (r)
                wrong.push_back(name + " accepted");
            ++refused;
        }
    }
    EXPECT_EQ(accepted, 95u);
    EXPECT_EQ(refused, 188u);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);

    EXPECT_EQ(error_text(read_file(k_suite / "n_structure_100000_opening_arrays.json")),
              "recursion limit exceeded at line 1 column 129");
}

// A member kept as its text is read as strictly as a built one: every suite case, as the value of
// such a member, is accepted or refused as it is on its own, and the kept text is the value as
// written, white space around it left out.
TEST(JsonParse, AMemberKeptAsTextIsCheckedAsStrictlyAsABuiltOne) {
    static const ReadShape text_shape{ReadShape::Form::Text, {}, nullptr};
    static constexpr ShapeMember members[] = {
        {"t", []() -> const ReadShape& { return text_shape; }}};
    static const ReadShape record{ReadShape::Form::Record, members, nullptr};
    ParseOptions options;
    options.shape = &record;
    std::vector<std::string> wrong;
    for (const auto& entry : fs::directory_iterator(k_suite)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("y_") && !name.starts_with("n_"))
            continue;
        const std::string text = read_file(entry.path());
        auto alone = parse(text);
        auto kept = parse("{\"t\":" + text + "}", options);
        if (alone.has_value() != kept.has_value()) {
            wrong.push_back(name);
            continue;
        }
        if (!kept)
            continue;
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        const std::size_t last = text.find_last_not_of(" \t\r\n");
        if (kept->find("t")->as_string() != text.substr(first, last + 1 - first))
            wrong.push_back(name + " kept otherwise");
    }
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    // Its nesting counts against the limit from where it stands.
    options.max_nesting = 4;
    EXPECT_TRUE(parse(R"({"t":[[[1]]]})", options));
    auto deep = parse(R"({"t":[[[[1]]]]})", options);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().to_string(), "recursion limit exceeded at line 1 column 9");
}

// The compact text is the one write() makes of the built value, for every suite case that reads,
// and a case that does not read has none, refused with the same words at the same place.
TEST(JsonParse, CompactTextIsTheWrittenFormOfTheBuiltValue) {
    std::vector<std::string> wrong;
    for (const auto& entry : fs::directory_iterator(k_suite)) {
        const std::string name = entry.path().filename().string();
        const std::string text = read_file(entry.path());
        for (const bool replaced : {false, true}) {
            ParseOptions options;
            options.lone_surrogates_as_replacement = replaced;
            auto built = parse(text, options);
            auto compacted = compact(text, options);
            if (built.has_value() != compacted.has_value())
                wrong.push_back(name + (built ? " refused" : " accepted"));
            else if (built && write(*built) != *compacted)
                wrong.push_back(name + " written otherwise");
            else if (!built && built.error().to_string() != compacted.error().to_string())
                wrong.push_back(name + ": " + compacted.error().to_string());
        }
    }
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    EXPECT_EQ(*compact(" { \"a\" : [ 1.50E+3 , -0 , \"\\u0041\\/\" ] } ", {}),
              R"({"a":[1.50E+3,-0,"A/"]})");
    // The stop ends it as it ends a parse.
    std::string dense = "[";
    for (int i = 0; i < 100000; ++i)
        dense += "0,";
    dense += "0]";
    const std::atomic<bool> stop{true};
    ParseOptions stopped;
    stopped.stop = &stop;
    auto ended = compact(dense, stopped);
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().stopped);
}

// One string of megabytes is a single value, and its copy alone takes tens of milliseconds: the
// stop is read within it, escaped or plain.
TEST(JsonParse, TheStopIsReadWithinALongString) {
    std::string line(99, 'p');
    std::string escaped;
    while (escaped.size() < (std::size_t{4} << 20))
        escaped += line + "\\n";
    const std::string texts[] = {"[\"" + escaped + "\"]",
                                 "{\"patch\":\"" + std::string(std::size_t{4} << 20, 'x') + "\"}"};
    const std::atomic<bool> stop{true};
    ParseOptions stopped;
    stopped.stop = &stop;
    for (const std::string& text : texts) {
        auto ended = parse(text, stopped);
        ASSERT_FALSE(ended);
        EXPECT_TRUE(ended.error().stopped);
        EXPECT_TRUE(parse(text, ParseOptions{}));
    }
}

// A member shaped as a scalar is built when it is one; an array or an object in its place is
// read over, checked as strictly as a built one, and built empty; a record's elements past its
// members are kept as their text.
TEST(JsonParse, ScalarShapesBuildContainersEmptyAndRecordsKeepSurplusAsText) {
    static const ReadShape scalar{ReadShape::Form::Scalar, {}, nullptr};
    static constexpr ShapeMember members[] = {{"s", []() -> const ReadShape& { return scalar; }}};
    static const ReadShape record{ReadShape::Form::Record, members, nullptr};
    ParseOptions options;
    options.shape = &record;
    struct Case {
        std::string text;
        std::string built; // written form; empty: refused
    };
    const Case cases[] = {
        {R"({"s":"x","o":[1]})", R"({"s":"x"})"},
        {R"({"s":12})", R"({"s":12})"},
        {R"({"s":null})", R"({"s":null})"},
        {R"({"s":[0,0,[0,{"a":1}]]})", R"({"s":[]})"},
        {R"({"s":{"a":[1,2]}})", R"({"s":{}})"},
        {R"({"s":[0,]})", ""},
        {R"({"s":{"a"}})", ""},
        {R"(["x",[1,2],{"b":3},"t"])", R"(["x","[1,2]","{\"b\":3}","\"t\""])"},
        {R"([[1],2])", R"([[],"2"])"},
    };
    for (const Case& c : cases) {
        auto read = parse(c.text, options);
        if (c.built.empty()) {
            EXPECT_FALSE(read) << c.text;
            continue;
        }
        ASSERT_TRUE(read) << c.text << ": " << read.error().to_string();
        EXPECT_EQ(write(*read), c.built) << c.text;
    }
    // Its nesting counts against the limit from where it stands.
    options.max_nesting = 3;
    EXPECT_TRUE(parse(R"({"s":[[1]]})", options));
    EXPECT_FALSE(parse(R"({"s":[[[1]]]})", options));
}

// An array walked element by element hands over each element as parse() builds it, and stops
// when told; the count of a checked array's elements is that of the built array.
TEST(JsonParse, ArraysElementByElement) {
    const char* arrays[] = {
        "[]",
        " [ ] ",
        "[1]",
        R"([1,"a,]",{"k":[1,2]},[[],[3]],null,"\\\"",true])",
        R"( [ {"a" : "}"} , [ "]" ] ] )",
    };
    for (const char* text : arrays) {
        SCOPED_TRACE(text);
        auto whole = parse(text);
        ASSERT_TRUE(whole) << whole.error().to_string();
        std::vector<Value> elements;
        auto walked = parse_elements(text, ParseOptions{}, [&](Value&& element) {
            elements.push_back(std::move(element));
            return true;
        });
        ASSERT_TRUE(walked) << walked.error().to_string();
        EXPECT_TRUE(*walked);
        EXPECT_EQ(Value(Array(std::move(elements))), *whole);
        EXPECT_EQ(count_elements(text), whole->as_array().size());
    }
    std::size_t seen = 0;
    auto stopped = parse_elements("[1,2,3]", ParseOptions{}, [&](Value&&) { return ++seen < 2; });
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(*stopped);
    EXPECT_EQ(seen, 2u);
    for (const char* broken : {"[1,]", "[1 2]", "{}", "[1]x", "[", ""}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(parse_elements(broken, ParseOptions{}, [](Value&&) { return true; }));
    }
}

// An array read by place builds its elements up to the record's members and counts the rest;
// what is read over is checked as a built element is, with the same refusals, nesting included.
// Each of `broken` refused read by place in the words, line and column of a whole parse.
void expect_refused_as_parsed(std::initializer_list<const char*> broken,
                              const ParseOptions& options) {
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        auto placed = parse_by_place(text, options);
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().to_string(), parse(text).error().to_string());
    }
}

// `within` read by place at the options' nesting limit, and `deeper` refused as a parse does.
void expect_nesting_as_parsed(const char* within, const char* deeper, const ParseOptions& options) {
    EXPECT_TRUE(parse_by_place(within, options));
    auto deep = parse_by_place(deeper, options);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().to_string(), parse(deeper, options).error().to_string());
}

TEST(JsonParse, ArraysReadByPlaceBuildWhatARecordTakesAndCountTheRest) {
    static constexpr ShapeMember members[] = {{"a", nullptr}, {"b", nullptr}};
    static const ReadShape record{ReadShape::Form::Record, members, nullptr};
    ParseOptions options;
    options.shape = &record;
    struct Case {
        std::string text;
        std::string built; // written form
        std::size_t elements;
    };
    const Case cases[] = {
        {"[]", "[]", 0},
        {" [ ] ", "[]", 0},
        {R"(["x"])", R"(["x"])", 1},
        {R"(["x",[1,{"k":2}]])", R"(["x",[1,{"k":2}]])", 2},
        {R"(["x",[1,2],{"b":3},"t"])", R"(["x",[1,2]])", 4},
        {" [ 1 , 2 , [ ] , { } , 3 ] ", "[1,2]", 5},
        {"[0," + repeat("0,", 99'998) + "0]", "[0,0]", 100'000},
        // Any other value is read as parse() reads it with the shape.
        {R"({"a":1,"o":[1],"b":2})", R"({"a":1,"b":2})", 0},
        {R"("text")", R"("text")", 0},
        {"7", "7", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto read = parse_by_place(c.text, options);
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(write(read->value), c.built);
        EXPECT_EQ(read->elements, c.elements);
    }
    // Without a record's shape every element is built.
    auto whole = parse_by_place("[1,2,3]", ParseOptions{});
    ASSERT_TRUE(whole);
    EXPECT_EQ(write(whole->value), "[1,2,3]");
    EXPECT_EQ(whole->elements, 3u);
    // An element read over is refused as the built one is, in the same words at the same place.
    std::vector<std::string> wrong;
    for (const auto& entry : fs::directory_iterator(k_suite)) {
        const std::string name = entry.path().filename().string();
        const std::string text = "[0,0," + read_file(entry.path()) + "]";
        auto built = parse(text);
        auto placed = parse_by_place(text, options);
        if (built.has_value() != placed.has_value())
            wrong.push_back(name + (built ? " refused" : " accepted"));
        else if (built && placed->elements != built->as_array().size())
            wrong.push_back(name + " counted otherwise");
        else if (!built && built.error().to_string() != placed.error().to_string())
            wrong.push_back(name + ": " + placed.error().to_string());
    }
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    expect_refused_as_parsed({"[1,]", "[1 2]", "[1,2,3", "[1,2,3,]", "[1,2,3]x", "[1,2,[3,]]"},
                             options);
    options.max_nesting = 3;
    expect_nesting_as_parsed("[0,0,[[1]]]", "[0,0,[[[1]]]]", options);
    // The stop ends it as it ends a parse, in the elements read over too.
    const std::atomic<bool> stop{true};
    options.stop = &stop;
    options.max_nesting = 128;
    auto ended = parse_by_place("[" + repeat("0,", 100'000) + "0]", options);
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().stopped);
}

const ReadShape& scalar() {
    static const ReadShape shape{ReadShape::Form::Scalar, {}, nullptr};
    return shape;
}

// A record's places, when it has them, shape its array form in place of its members, which shape
// only the object form: as many elements are built as there are places, each to its own.
TEST(JsonParse, ARecordsPlacesShapeItsArrayFormAlone) {
    static constexpr ShapeMember members[] = {{"a", nullptr}, {"b", &scalar}, {"c", nullptr}};
    static constexpr ShapeOf places[] = {&scalar, nullptr};
    static const ReadShape record{ReadShape::Form::Record, members, nullptr, places};
    ParseOptions options;
    options.shape = &record;
    struct Case {
        std::string text;
        std::string built; // written form
        std::size_t elements;
    };
    const Case cases[] = {
        {R"(["x",[1]])", R"(["x",[1]])", 2},
        {R"([[1,[2]],{"k":[3]},[4]])", R"([[],{"k":[3]}])", 3},
        {"[{\"k\":" + repeat("[", 100) + repeat("]", 100) + "},0]", "[{},0]", 2},
        {R"({"a":[1],"b":[2],"c":{"d":3}})", R"({"a":[1],"b":[],"c":{"d":3}})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = parse_by_place(c.text, options);
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(write(read->value), c.built);
        EXPECT_EQ(read->elements, c.elements);
        // Read whole with the shape, those past the places are kept as their text.
        auto shaped = parse(c.text, options);
        ASSERT_TRUE(shaped);
        if (shaped->is_array()) {
            EXPECT_EQ(write(shaped->as_array()[0]), write(read->value.as_array()[0]));
        }
    }
    // What a scalar place reads over is refused as the built element is.
    expect_refused_as_parsed({"[[1,]]", "[{\"k\" 1}]", "[[1,2,[3,]]]", "[{\"a\":[}]"}, options);
    options.max_nesting = 3;
    expect_nesting_as_parsed("[[[1]]]", "[[[[1]]]]", options);
}

} // namespace json_parse_test
