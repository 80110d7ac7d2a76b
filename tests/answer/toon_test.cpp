// The TOON encoder: every encode case in tests/fixtures/toon (an array written a row at a time
// as well), then the cases they cannot express (non-finite numbers, exponent forms, repeated names,
// folding edge cases).
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "answer/toon.hpp"
#include "codec/json.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"

namespace tavrel::answer {
namespace toon_test {
namespace {

using codec::json::Array;
using codec::json::Object;
using codec::json::Value;

const std::filesystem::path k_fixtures = tavrel::testing::fixtures_dir() / "toon";

// Reads a case's options; false when `defaults_only` and it asks for anything but the
// defaults, or when it names an option this encoder does not know.
bool read_options(const Value& test, bool defaults_only, ToonOptions& options) {
    const Value* given = test.find("options");
    if (given == nullptr)
        return true;
    for (const auto& m : given->as_object()) {
        if (m.key == "delimiter" && m.value.is_string() && m.value.as_string().size() == 1) {
            options.delimiter = m.value.as_string()[0];
            if (defaults_only && options.delimiter != ',')
                return false;
        } else if (m.key == "indent" && m.value.is_uint()) {
            options.indent = m.value.as_uint();
            if (defaults_only && options.indent != 2)
                return false;
        } else if (m.key == "keyFolding" && m.value.is_string()) {
            options.key_folding = m.value.as_string() == "safe";
            if (defaults_only && options.key_folding)
                return false;
        } else if (m.key == "flattenDepth" && m.value.is_uint()) {
            options.flatten_depth = m.value.as_uint();
            if (defaults_only)
                return false;
        } else {
            ADD_FAILURE() << "unknown option " << m.key;
            return false;
        }
    }
    return true;
}

// Runs every encode case the options allow; returns how many ran.
int run_fixtures(bool defaults_only) {
    int ran = 0;
    for (const auto& entry : std::filesystem::directory_iterator(k_fixtures)) {
        if (entry.path().extension() != ".json")
            continue;
        const Value file = testing::parse_json(testing::read_file(entry.path()));
        if (!file.is_object() || file.find("category") == nullptr ||
            *file.find("category") != Value("encode")) {
            ADD_FAILURE() << entry.path() << " is not an encode fixture";
            continue;
        }
        for (const Value& test : file.find("tests")->as_array()) {
            ToonOptions options;
            if (!read_options(test, defaults_only, options))
                continue;
            ++ran;
            const Value& input = *test.find("input");
            const std::string& expected = test.find("expected")->as_string();
            EXPECT_EQ(encode_toon(input, options), expected)
                << entry.path().filename() << ": " << test.find("name")->as_string();
            // An array written a row at a time is the same text, table or not.
            if (input.is_array()) {
                const Array& rows = input.as_array();
                EXPECT_EQ(encode_toon_rows(
                              rows.size(), [&](std::size_t i) { return rows[i]; }, options),
                          expected)
                    << entry.path().filename() << " by rows: " << test.find("name")->as_string();
            }
        }
    }
    return ran;
}

TEST(ToonFixtures, DefaultOptionCasesPass) {
    const int ran = run_fixtures(true);
    EXPECT_GT(ran, 0) << "no fixture case ran";
    std::cout << "[toon] default-option fixture cases run: " << ran << '\n';
}

TEST(ToonFixtures, EveryCasePassesWithItsOptions) {
    const int ran = run_fixtures(false);
    EXPECT_GT(ran, 0) << "no fixture case ran";
    std::cout << "[toon] fixture cases run with their own options: " << ran << '\n';
}

struct Case {
    Value input;
    const char* expected;
};

TEST(ToonNumbers, CanonicalAndExponentForms) {
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {Value(1e-7), "1e-7"},
        {Value(-1.5e-7), "-1.5e-7"},
        {Value(1e21), "1e+21"},
        {Value(1.2345e300), "1.2345e+300"},
        {Value(999999999999999900000.0), "999999999999999900000"},
        {Value(0.1), "0.1"},
        {Value(1.0), "1"},
        {Value(-0.0), "0"},
        {Value(123.456), "123.456"},
        {Value(std::nan("")), "null"},
        {Value(inf), "null"},
        {Value(-inf), "null"},
        {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encode_toon(Object{{"n", c.input}}), std::string("n: ") + c.expected)
            << c.expected;
}

TEST(ToonStrings, QuotedWhereAReaderWouldMisreadThem) {
    const Case cases[] = {
        {Value("1E+5"), "\"1E+5\""},
        {Value("1.5.2"), "1.5.2"},
        {Value("\xc2\xa0lead"), "\"\xc2\xa0lead\""},           // no-break space
        {Value("trail\xe3\x80\x80"), "\"trail\xe3\x80\x80\""}, // ideographic space
        {Value("caf\xc3\xa9"), "caf\xc3\xa9"},
        {Value(std::string("a\x01\x1f"
                           "b")),
         "\"a\\u0001\\u001fb\""},
        {Value("a|b\tc"), "\"a|b\\tc\""},
        {Value("a|b"), "a|b"},
        {Value("True"), "True"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encode_toon(c.input), c.expected) << c.expected;
}

TEST(ToonStructure, RepeatedNamesKeepFirstPlaceAndLastValue) {
    Object obj(std::vector<codec::json::Member>{{"a", 1}, {"b", 2}, {"a", 3}});
    EXPECT_EQ(encode_toon(obj), "a: 3\nb: 2");
    // In a table the row cells and the columns both follow the same reading.
    Object row(std::vector<codec::json::Member>{{"id", 1}, {"id", 5}});
    EXPECT_EQ(encode_toon(Array{row, Object{{"id", 2}}}), "[2]{id}:\n  5\n  2");
}

// Rows written one at a time read as the whole array does: a table whose cells need quotes or are
// null, repeated names, rows alike in names but in another order, and rows that stop being a table
// after the first (a nested value, a missing name, one that is no object).
TEST(ToonRows, ReadAsTheWholeArray) {
    Object repeated(std::vector<codec::json::Member>{{"id", 1}, {"id", 5}, {"t", "x"}});
    const Value cases[] = {
        testing::parse_json(R"([{"f":"a,b","d":"@@ -1 +1 @@\n-x\n+y","n":null,"k":3},)"
                            R"({"f":"c","d":"","n":null,"k":-1}])"),
        Value(Array{repeated, Object{{"t", "y"}, {"id", 2}}}),
        testing::parse_json(R"([{"a":1,"b":2},{"a":1,"b":{"c":3}}])"),
        testing::parse_json(R"([{"a":1,"b":2},{"a":1}])"),
        testing::parse_json(R"([{"a":1},"text",{"a":2}])"),
        testing::parse_json(R"([{}])"),
    };
    for (const Value& input : cases) {
        const Array& rows = input.as_array();
        for (const char delimiter : {',', '|'}) {
            ToonOptions options;
            options.delimiter = delimiter;
            EXPECT_EQ(encode_toon_rows(
                          rows.size(), [&](std::size_t i) { return rows[i]; }, options),
                      encode_toon(input, options))
                << codec::json::write(input);
        }
    }
}

TEST(ToonStructure, ListItemNesting) {
    const Value v = testing::parse_json(R"([{"o": {"x": 1}, "y": 2}, [[1], {"k": []}], []])");
    EXPECT_EQ(encode_toon(v), "[3]:\n"
                              "  - o:\n"
                              "      x: 1\n"
                              "    y: 2\n"
                              "  - [2]:\n"
                              "    - [1]: 1\n"
                              "    - k: []\n"
                              "  - [0]:");
}

TEST(ToonKeyFolding, FoldsOnlyWhereTheDottedKeyReadsBackTheSame) {
    ToonOptions folding;
    folding.key_folding = true;
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        // A chain opening into several members stays nested.
        {R"({"a": {"b": {"c": 1, "d": 2}}})", "a:\n  b:\n    c: 1\n    d: 2"},
        // A dotted name cannot be one part of a dotted key.
        {R"({"a": {"b.c": 1}})", "a:\n  b.c: 1"},
        {R"({"a": {"b": 1}, "a.b": 2})", "a:\n  b: 1\na.b: 2"},
        // Inside list items and below arrays folding goes on.
        {R"({"l": [{"x": {"y": 1}, "z": {"w": [{"p": {"q": 2}}]}}]})",
         "l[1]:\n  - x.y: 1\n    z.w[1]:\n      - p.q: 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_toon(testing::parse_json(c.input), folding), c.expected) << c.input;
}

} // namespace
} // namespace toon_test
} // namespace tavrel::answer
