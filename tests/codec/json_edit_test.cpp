// The format-preserving JSON edit: the exact text it writes around the other members, the
// documents it refuses (exactly those the parser refuses, with the parser's error), and what
// the result means (what a rebuilt tree would hold).
#include "codec/json_edit.hpp"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/paths.hpp"

namespace json_edit_test {

using namespace tavrel::codec::json;
namespace fs = std::filesystem;

namespace {

const std::string_view k_servers[] = {"mcpServers"};

Value entry() {
    return Object{{"command", "tavrel"}, {"args", Array{Value("mcp")}}};
}

// The edited text, or the error as text.
std::string edited(std::string_view document, const Value& value = entry()) {
    auto splice = set_member(document, k_servers, "tavrel", value);
    if (!splice) {
        if (splice.error().kind == EditError::Kind::Syntax)
            return "syntax: " + splice.error().syntax.to_string();
        return "not an object at depth " + std::to_string(splice.error().depth);
    }
    std::string text(document);
    splice->apply_to(text);
    return text;
}

// What the tree does with the same change: the last servers member counts, the entry is set.
std::string rebuilt(std::string_view document, Value& out, const Value& value = entry()) {
    auto parsed = parse(document);
    if (!parsed)
        return "syntax: " + parsed.error().to_string();
    if (!parsed->is_object())
        return "not an object at depth 0";
    Object& root = parsed->as_object();
    Value* servers = root.find("mcpServers");
    if (servers == nullptr)
        servers = &root.append("mcpServers", Object{});
    else if (!servers->is_object())
        return "not an object at depth 1";
    servers->as_object().set("tavrel", value);
    out = std::move(*parsed);
    return "ok";
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

TEST(JsonEdit, WritesOnlyTheMemberInTheLayoutAroundIt) {
    struct Case {
        const char* what;
        std::string document;
        std::string expected;
    };
    const Case cases[] = {
        {"an empty root gets the pretty form", "{}",
         "{\n  \"mcpServers\": {\n    \"tavrel\": {\n      \"command\": \"tavrel\",\n"
         "      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}"},
        {"the entry is replaced where it stands",
         "{\n  \"mcpServers\": {\n    \"tavrel\": {\"command\": \"old\"},\n    \"other\": {}\n"
         "  },\n  \"n\": 1.50E+3, \"e\": \"\\u00e9\"\n}\n",
         "{\n  \"mcpServers\": {\n    \"tavrel\": {\n      \"command\": \"tavrel\",\n"
         "      \"args\": [\n        \"mcp\"\n      ]\n    },\n    \"other\": {}\n"
         "  },\n  \"n\": 1.50E+3, \"e\": \"\\u00e9\"\n}\n"},
        {"a new entry goes last in the servers",
         "{\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"}\n  }\n}",
         "{\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"},\n    \"tavrel\": {\n"
         "      \"command\": \"tavrel\",\n      \"args\": [\n        \"mcp\"\n      ]\n    }\n"
         "  }\n}"},
        {"new servers go last in the root, four spaces a step",
         "{\n    \"a\": \"\\u00e9\",\n    \"b\": [1, 2]\n}\n",
         "{\n    \"a\": \"\\u00e9\",\n    \"b\": [1, 2],\n    \"mcpServers\": {\n"
         "        \"tavrel\": {\n            \"command\": \"tavrel\",\n            \"args\": [\n"
         "                \"mcp\"\n            ]\n        }\n    }\n}\n"},
        {"empty servers on lines of their own", "{\n  \"x\": 1,\n  \"mcpServers\": {}\n}",
         "{\n  \"x\": 1,\n  \"mcpServers\": {\n    \"tavrel\": {\n      \"command\": \"tavrel\",\n"
         "      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}"},
        {"a one-line document stays on its line", "{\"b\": 1, \"a\": 2}",
         "{\"b\": 1, \"a\": 2, \"mcpServers\": {\"tavrel\": {\"command\": \"tavrel\", "
         "\"args\": [\"mcp\"]}}}"},
        {"a compact one stays compact", "{\"a\":1}",
         "{\"a\":1,\"mcpServers\":{\"tavrel\":{\"command\":\"tavrel\",\"args\":[\"mcp\"]}}}"},
        {"a lone member on one line", "{\"mcpServers\": { }}",
         "{\"mcpServers\": {\"tavrel\": {\"command\": \"tavrel\", \"args\": [\"mcp\"]}}}"},
        {"one-line servers inside a pretty root",
         "{\n  \"mcpServers\": {\"other\": {\"command\": \"x\"}}\n}",
         "{\n  \"mcpServers\": {\"other\": {\"command\": \"x\"}, \"tavrel\": {\"command\": "
         "\"tavrel\", \"args\": [\"mcp\"]}}\n}"},
        {"line breaks of the file", "{\r\n  \"a\": 1\r\n}\r\n",
         "{\r\n  \"a\": 1,\r\n  \"mcpServers\": {\r\n    \"tavrel\": {\r\n"
         "      \"command\": \"tavrel\",\r\n      \"args\": [\r\n        \"mcp\"\r\n      ]\r\n"
         "    }\r\n  }\r\n}\r\n"},
        {"tabs", "{\n\t\"mcpServers\": {\n\t\t\"x\": 1\n\t}\n}",
         "{\n\t\"mcpServers\": {\n\t\t\"x\": 1,\n\t\t\"tavrel\": {\n\t\t\t\"command\": "
         "\"tavrel\",\n"
         "\t\t\t\"args\": [\n\t\t\t\t\"mcp\"\n\t\t\t]\n\t\t}\n\t}\n}"},
        {"spacing around the colon", "{\"a\" : 1, \"mcpServers\" : {}}",
         "{\"a\" : 1, \"mcpServers\" : {\"tavrel\" : {\"command\" : \"tavrel\", \"args\" : "
         "[\"mcp\"]}}}"},
        {"keys match once their escapes are read",
         "{\"mcp\\u0053ervers\": {\"t\\u0061vrel\": 1, \"z\": 2}}",
         "{\"mcp\\u0053ervers\": {\"t\\u0061vrel\": {\"command\": \"tavrel\", \"args\": "
         "[\"mcp\"]}, \"z\": 2}}"},
        {"the last servers count, and in them the first entry",
         "{\"mcpServers\": {\"tavrel\": 1}, \"mcpServers\": {\"tavrel\": 2, \"tavrel\": 3}}",
         "{\"mcpServers\": {\"tavrel\": 1}, \"mcpServers\": {\"tavrel\": {\"command\": "
         "\"tavrel\", \"args\": [\"mcp\"]}, \"tavrel\": 3}}"},
        {"servers deeper down are not the root's",
         "{\"projects\": {\"/p\": {\"mcpServers\": {\"tavrel\": 1}}}}",
         "{\"projects\": {\"/p\": {\"mcpServers\": {\"tavrel\": 1}}}, \"mcpServers\": "
         "{\"tavrel\": {\"command\": \"tavrel\", \"args\": [\"mcp\"]}}}"},
        {"white space around the root stays", " \n{\"a\": [1e2, -0]} \n\n",
         " \n{\"a\": [1e2, -0], \"mcpServers\": {\"tavrel\": {\"command\": \"tavrel\", "
         "\"args\": [\"mcp\"]}}} \n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edited(c.document), c.expected) << c.what;
}

TEST(JsonEdit, WritesWhateverTheValueHolds) {
    const Value value = Object{{"text", "a \"q\": b\n\u00e9"},
                               {"n", FloatNumber(1500, "1.50E+3")},
                               {"empty", Object{}},
                               {"list", Array{}},
                               {"deep", Object{{"k", Array{Value(1), Value(nullptr)}}}}};
    EXPECT_EQ(edited("{\"mcpServers\": {}}", value),
              "{\"mcpServers\": {\"tavrel\": {\"text\": \"a \\\"q\\\": b\\n\u00e9\", \"n\": "
              "1.50E+3, \"empty\": {}, \"list\": [], \"deep\": {\"k\": [1, null]}}}}");
    EXPECT_EQ(
        edited("{\n  \"mcpServers\": {\n    \"tavrel\": 1\n  }\n}", value),
        "{\n  \"mcpServers\": {\n    \"tavrel\": {\n      \"text\": \"a \\\"q\\\": b\\n\u00e9\",\n"
        "      \"n\": 1.50E+3,\n      \"empty\": {},\n      \"list\": [],\n      \"deep\": {\n"
        "        \"k\": [\n          1,\n          null\n        ]\n      }\n    }\n  }\n}");
}

TEST(JsonEdit, ALongerPathIsMadeWhereItIsMissing) {
    const std::string_view path[] = {"a", "b"};
    auto splice = set_member("{\"a\": {}, \"x\": 1}", path, "k", Value(1));
    ASSERT_TRUE(splice);
    std::string text = "{\"a\": {}, \"x\": 1}";
    splice->apply_to(text);
    EXPECT_EQ(text, "{\"a\": {\"b\": {\"k\": 1}}, \"x\": 1}");
    text = "{\"x\": 1}";
    splice = set_member(text, path, "k", Value(1));
    ASSERT_TRUE(splice);
    splice->apply_to(text);
    EXPECT_EQ(text, "{\"x\": 1, \"a\": {\"b\": {\"k\": 1}}}");
}

TEST(JsonEdit, ADocumentThatIsNotObjectsAlongThePathIsRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {"[1]", "not an object at depth 0"},
        {" \"text\" ", "not an object at depth 0"},
        {"null", "not an object at depth 0"},
        {"{\"mcpServers\": null}", "not an object at depth 1"},
        {"{\"mcpServers\": [{}]}", "not an object at depth 1"},
        {"{\"mcpServers\": {}, \"mcpServers\": 1}", "not an object at depth 1"},
        // A later document error outranks the shape.
        {"[1, }", "syntax: expected value at line 1 column 5"},
        {"{\"mcpServers\": 1, }", "syntax: trailing comma at line 1 column 19"},
    };
    for (const auto& [document, expected] : cases)
        EXPECT_EQ(edited(document), expected) << document;
    EXPECT_EQ(edited("{\"mcpServers\": [], \"mcpServers\": {}}"),
              "{\"mcpServers\": [], \"mcpServers\": {\"tavrel\": {\"command\": \"tavrel\", "
              "\"args\": [\"mcp\"]}}}");
}

// Every document the parser refuses is refused with the parser's error, wherever the fault sits:
// in the root, on the path or in members the edit never reads.
TEST(JsonEdit, RefusesWhatTheParserRefusesWithItsError) {
    const std::string faults[] = {
        "",
        "{",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "[1 2]",
        "{1:2}",
        "tru",
        "trux",
        "nul",
        "-",
        "01",
        "-01",
        "1.",
        "1.x",
        "1e",
        "1e+",
        "1e400",
        "1.8e308",
        "-17976931348623159e292",
        "0.0001e312",
        "1" + repeat("0", 400),
        "\"\\x\"",
        "\"\\u12G4\"",
        "\"\\u12",
        "\"\\uDC00\"",
        "\"\\uD800\"",
        "\"\\uD800x\"",
        "\"\\uD800\\",
        "\"\\uD800\\u0041\"",
        "\"\\uD800\\uD800\"",
        "\"a\x01\"",
        "\"a\nb\"",
        "\"a\xFF\"",
        "\"\xED\xA0\x80\"",
        "\"\xF0\x9F\x98\"",
        "\"\xC3",
        "\"abc",
        "\xEF\xBB\xBF{}",
        "+1",
        ".5",
        "[\xFF]",
        "{} x",
        "{}}",
        "1.5.3",
        "{\"a\":1} // comment",
        repeat("[", 129),
        repeat("{\"a\":", 128) + "{",
        repeat("[{\"k\":", 64) + "[",
    };
    const std::string contexts[] = {
        "@",
        "{\"mcpServers\": @}",
        "{\"mcpServers\": {\"tavrel\": @}}",
        "{\n  \"other\": [@],\n  \"mcpServers\": {}\n}",
        "{\"mcpServers\": {\"x\": {\"deep\": @}}, \"after\": 1}",
    };
    for (const std::string& context : contexts) {
        for (const std::string& fault : faults) {
            std::string document = context;
            document.replace(document.find('@'), 1, fault);
            auto parsed = parse(document);
            auto splice = set_member(document, k_servers, "tavrel", entry());
            if (parsed) {
                EXPECT_TRUE(splice || splice.error().kind != EditError::Kind::Syntax) << document;
                continue;
            }
            ASSERT_FALSE(splice) << document;
            ASSERT_EQ(splice.error().kind, EditError::Kind::Syntax) << document;
            EXPECT_EQ(splice.error().syntax.to_string(), parsed.error().to_string()) << document;
        }
    }
}

// Numbers at the edge of the doubles: beyond the largest is refused, below the smallest is zero.
TEST(JsonEdit, AcceptsTheNumbersTheParserAccepts) {
    const std::string numbers[] = {"1.7976931348623157e308",
                                   "1e308",
                                   "9.9e307",
                                   "1e-400",
                                   "-1e-99999",
                                   "0.000000001e-400",
                                   "0e99999",
                                   "0.0e123456789",
                                   "-0",
                                   "18446744073709551616",
                                   "-9223372036854775809",
                                   "1E+2",
                                   "1" + repeat("0", 300),
                                   "0." + repeat("0", 400) + "1e400"};
    for (const std::string& number : numbers) {
        const std::string document = "{\"n\": " + number + "}";
        ASSERT_TRUE(parse(document)) << document;
        EXPECT_TRUE(set_member(document, k_servers, "tavrel", entry())) << document;
    }
}

TEST(JsonEdit, AgreesWithTheParserOnTheConformanceSuite) {
    const fs::path suite = tavrel::testing::fixtures_dir() / "json" / "test_parsing";
    ASSERT_TRUE(fs::is_directory(suite)) << suite;
    std::size_t checked = 0;
    for (const auto& file : fs::directory_iterator(suite)) {
        if (file.path().extension() != ".json")
            continue;
        const std::string document = tavrel::testing::read_file(file.path());
        auto parsed = parse(document);
        auto splice = set_member(document, k_servers, "tavrel", entry());
        const bool refused = !splice && splice.error().kind == EditError::Kind::Syntax;
        ASSERT_EQ(refused, !parsed) << file.path().filename();
        if (refused) {
            EXPECT_EQ(splice.error().syntax.to_string(), parsed.error().to_string())
                << file.path().filename();
        }
        ++checked;
    }
    EXPECT_GT(checked, 300u);
}

// Documents damaged a byte at a time: the edit refuses exactly what the parser refuses, with
// the same error.
TEST(JsonEdit, AgreesWithTheParserOnDamagedDocuments) {
    const std::string sound =
        "{\n  \"a\": [1.5, -0, 1e2, true, false, null, \"\\u00e9\\uD83D\\uDE00\\n\"],\n"
        "  \"mcp\\u0053ervers\": {\"tavrel\": {\"command\": \"x\"}, \"b\": {}},\r\n"
        "\t\"c\": \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}";
    const char inserts[] = {'"', '\\', ',', ':', '{',  '}', '[', ']',    '0',    '-',    'e',
                            '.', 'u',  'D', ' ', '\n', 't', 'x', '\x01', '\xC3', '\x80', '\xFF'};
    std::mt19937 random(20240501);
    std::size_t refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string document = sound;
        for (int change = 0; change < 1 + round % 3; ++change) {
            const std::size_t at = random() % (document.size() + 1);
            const char c = inserts[random() % sizeof inserts];
            switch (random() % 3) {
            case 0:
                document.insert(at, 1, c);
                break;
            case 1:
                if (at < document.size())
                    document.erase(at, 1);
                break;
            default:
                if (at < document.size())
                    document[at] = c;
            }
        }
        auto parsed = parse(document);
        auto splice = set_member(document, k_servers, "tavrel", entry());
        const bool syntax = !splice && splice.error().kind == EditError::Kind::Syntax;
        ASSERT_EQ(syntax, !parsed) << document;
        if (syntax) {
            ++refused;
            ASSERT_EQ(splice.error().syntax.to_string(), parsed.error().to_string()) << document;
        }
    }
    EXPECT_GT(refused, 1000u);
}

namespace {

// Documents of every shape the edit meets: keys that are and are not the path's (escaped too),
// repeats, values of each kind, and all sorts of white space.
class DocumentMaker {
  public:
    explicit DocumentMaker(unsigned seed) : m_random(seed) {}

    std::string document() {
        std::string out = space();
        if (pick(10) == 0)
            value(out, 0);
        else
            object(out, 0);
        out += space();
        return out;
    }

  private:
    std::mt19937 m_random;

    unsigned pick(unsigned n) { return static_cast<unsigned>(m_random() % n); }

    std::string space() {
        static const char* const k_spaces[] = {"", "", " ", "\n  ", "\n    ", "\r\n\t", "\n", "  "};
        return k_spaces[pick(std::size(k_spaces))];
    }

    void object(std::string& out, int depth) {
        static const char* const k_keys[] = {
            "\"mcpServers\"", "\"tavrel\"",  "\"mcp\\u0053ervers\"", "\"t\\u0061vrel\"",
            "\"a\"",          "\"\\u00e9\"", "\"mcpservers\"",       "\"\""};
        out += '{';
        const unsigned members = pick(depth == 0 ? 6 : 4);
        for (unsigned i = 0; i < members; ++i) {
            out += i == 0 ? "" : ",";
            out += space();
            out += k_keys[pick(std::size(k_keys))];
            out += space();
            out += ':';
            out += space();
            value(out, depth + 1);
            out += space();
        }
        out += '}';
    }

    void value(std::string& out, int depth) {
        static const char* const k_scalars[] = {
            "1",     "-0",   "1.50E+3", "12345678901234567890123",
            "true",  "null", "\"s\"",   "\"\\\"q\\\": \\u00e9\"",
            "false", "0.1"};
        const unsigned kind = depth > 4 ? 2 : pick(4);
        if (kind == 0) {
            object(out, depth);
        } else if (kind == 1) {
            out += '[';
            const unsigned elements = pick(3);
            for (unsigned i = 0; i < elements; ++i) {
                out += i == 0 ? "" : ",";
                out += space();
                value(out, depth + 1);
            }
            out += space();
            out += ']';
        } else {
            out += k_scalars[pick(std::size(k_scalars))];
        }
    }
};

} // namespace

// Whatever the document, its edited text reads as the tree made from it with the change.
TEST(JsonEdit, MeansWhatTheRebuiltTreeMeans) {
    DocumentMaker maker(7);
    std::size_t edits = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::string document = maker.document();
        Value expected;
        const std::string outcome = rebuilt(document, expected);
        const std::string text = edited(document);
        if (outcome != "ok") {
            EXPECT_EQ(text, outcome) << document;
            continue;
        }
        auto read_back = parse(text);
        ASSERT_TRUE(read_back) << document << "\n=>\n" << text;
        EXPECT_EQ(*read_back, expected) << document << "\n=>\n" << text;
        ++edits;
    }
    EXPECT_GT(edits, 1500u);
}

} // namespace json_edit_test
