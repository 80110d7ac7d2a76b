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

// The path from the root to the object that receives the member: a single step, so depth 0 in a
// refusal is the root and depth 1 is the value found under this name.
const std::string_view k_servers[] = {"mcpServers"};

// The value most tests write. The order of its members matters, because the expected texts list
// command before args.
Value entry() {
    return Object{{"command", "tavrel"}, {"args", Array{Value("mcp")}}};
}

// An edit's refusal as text.
std::string refusal(const EditError& error) {
    // The wording for syntax and shape errors is the same as in rebuilt(), so that a refusal by
    // the edit and one by the tree can be compared as plain strings.
    switch (error.kind) {
    case EditError::Kind::Syntax:
        return "syntax: " + error.syntax.to_string();
    case EditError::Kind::NotAnObject:
        return "not an object at depth " + std::to_string(error.depth);
    case EditError::Kind::NotUtf8:
        return "not UTF-8 in " + std::string(error.in);
    }
    return "?";
}

// The edited text, or the error as text.
std::string edited(std::string_view document, const Value& value = entry()) {
    // The edit does not touch the document; it returns a change that is then applied to a copy of
    // the very text it was computed from.
    auto splice = set_member(document, k_servers, "tavrel", value);
    if (!splice) {
        return refusal(splice.error());
    }
    std::string text(document);
    splice->apply_to(text);
    return text;
}

// What the tree does with the same change: the last servers member counts, and in it the last
// entry takes the value where it stands while the earlier ones go (`removed` of them).
std::string rebuilt(std::string_view document, Value& out, std::size_t& removed,
                    const Value& value = entry()) {
    // Syntax is judged before shape, the order the edit is held to as well: a document with both
    // faults reports the syntax error.
    auto parsed = parse(document);
    if (!parsed)
        return "syntax: " + parsed.error().to_string();
    if (!parsed->is_object())
        return "not an object at depth 0";
    Object& root = parsed->as_object();
    // A root without servers gets an empty object appended, so that the new member stands last,
    // where the edit puts it too.
    Value* servers = root.find("mcpServers");
    if (servers == nullptr)
        servers = &root.append("mcpServers", Object{});
    else if (!servers->is_object())
        return "not an object at depth 1";
    const auto& members = servers->as_object().members();
    const std::size_t count = static_cast<std::size_t>(std::count_if(
        members.begin(), members.end(), [](const Member& m) { return m.key == "tavrel"; }));
    // Set only once the shape is known to be right. Along with out, which is filled at the very
    // end, it is left untouched when a refusal is returned, so callers look at the result first.
    removed = count == 0 ? 0 : count - 1;
    Object kept;
    // Counts the entries met so far, so that only the last one is kept, with the new value and in
    // its own place. For tavrel, x, tavrel the count is 2: the first is skipped, x is copied, the
    // second takes the value, and removed is 1. Other names keep their repeats.
    std::size_t seen = 0;
    for (const Member& m : members) {
        if (m.key != "tavrel")
            kept.append(m.key, m.value);
        else if (++seen == count)
            kept.append(m.key, value);
    }
    // Has to run before the move below: members refers into the object that the move replaces.
    if (count == 0)
        kept.append("tavrel", value);
    *servers = std::move(kept);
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
        {"the last servers count, and in them the last entry",
         "{\"mcpServers\": {\"tavrel\": 1}, \"mcpServers\": {\"tavrel\": 2, \"tavrel\": 3}}",
         "{\"mcpServers\": {\"tavrel\": 1}, \"mcpServers\": {\"tavrel\": {\"command\": "
         "\"tavrel\", \"args\": [\"mcp\"]}}}"},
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
    // Each member tries one thing a writer can get wrong: a quote and a line feed that need
    // escapes, a non-ASCII character written as it is, a number that keeps its given spelling,
    // empty containers, and an array nested in an object.
    const Value value = Object{{"text", "a \"q\": b\n\u00e9"},
                               {"n", FloatNumber(1500, "1.50E+3")},
                               {"empty", Object{}},
                               {"list", Array{}},
                               {"deep", Object{{"k", Array{Value(1), Value(nullptr)}}}}};
    EXPECT_EQ(edited("{\"mcpServers\": {}}", value),
              "{\"mcpServers\": {\"tavrel\": {\"text\": \"a \\\"q\\\": b\\n\u00e9\", \"n\": "
              "1.50E+3, \"empty\": {}, \"list\": [], \"deep\": {\"k\": [1, null]}}}}");
    // The same value in a document laid out on lines. Empty containers stay {} and [] on their
    // line, while filled ones open a new level, down to ten spaces for the elements of k.
    EXPECT_EQ(
        edited("{\n  \"mcpServers\": {\n    \"tavrel\": 1\n  }\n}", value),
        "{\n  \"mcpServers\": {\n    \"tavrel\": {\n      \"text\": \"a \\\"q\\\": b\\n\u00e9\",\n"
        "      \"n\": 1.50E+3,\n      \"empty\": {},\n      \"list\": [],\n      \"deep\": {\n"
        "        \"k\": [\n          1,\n          null\n        ]\n      }\n    }\n  }\n}");
}

// A reader takes the last member of a name: that one is written, and no earlier one is left to
// mislead whoever reads the file, nor the lines they stood on.
TEST(JsonEdit, TheLastMemberOfTheNameIsWrittenAndTheEarlierOnesGo) {
    struct Case {
        const char* what;
        std::string document;
        std::string expected;
        std::size_t removed;
    };
    // The count covers the entries taken out, not the last one, which is overwritten. In the
    // second case there are three entries, one of them spelled with an escape, so two go and the
    // new value stands after x. In the last case the root's own tavrel members are off the path
    // and stay, so the count is 0.
    const Case cases[] = {
        {"lines of their own",
         "{\n  \"mcpServers\": {\n    \"tavrel\": {\"command\": \"old\"},\n    \"other\": {},\n"
         "    \"tavrel\": {\"command\": \"older\"}\n  }\n}\n",
         "{\n  \"mcpServers\": {\n    \"other\": {},\n    \"tavrel\": {\n"
         "      \"command\": \"tavrel\",\n      \"args\": [\n        \"mcp\"\n      ]\n    }\n"
         "  }\n}\n",
         1},
        {"one line, and escaped names alike",
         "{\"mcpServers\": {\"tavrel\": 1, \"t\\u0061vrel\": 2, \"x\": 0, \"tavrel\": 3}}",
         "{\"mcpServers\": {\"x\": 0, \"tavrel\": {\"command\": \"tavrel\", \"args\": "
         "[\"mcp\"]}}}",
         2},
        {"line breaks of the file",
         "{\"mcpServers\": {\r\n  \"tavrel\": 1,\r\n  \"tavrel\": 2\r\n}}",
         "{\"mcpServers\": {\r\n  \"tavrel\": {\r\n    \"command\": \"tavrel\",\r\n"
         "    \"args\": [\r\n      \"mcp\"\r\n    ]\r\n  }\r\n}}",
         1},
        {"a comma on the next line, and the member written on the line of the last",
         "{\"mcpServers\": {\n  \"tavrel\": 1\n  , \"tavrel\": 2\n}}",
         "{\"mcpServers\": {\n  \"tavrel\": {\"command\": \"tavrel\", \"args\": [\"mcp\"]}\n}}", 1},
        {"only the servers' own", "{\"tavrel\": 1, \"mcpServers\": {\"tavrel\": 2}, \"tavrel\": 3}",
         "{\"tavrel\": 1, \"mcpServers\": {\"tavrel\": {\"command\": \"tavrel\", \"args\": "
         "[\"mcp\"]}}, \"tavrel\": 3}",
         0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(edited(c.document), c.expected) << c.what;
        // A second run of the same edit, because edited() hands back the text alone and not the
        // count.
        auto edit = set_member(c.document, k_servers, "tavrel", entry());
        ASSERT_TRUE(edit) << c.what;
        EXPECT_EQ(edit->removed, c.removed) << c.what;
    }
}

namespace {

// Starts from the default dialect, which is strict JSON, and turns on the one switch named by the
// member pointer, so a case shows the effect of that switch by itself.
Dialect with(bool Dialect::*flag) {
    Dialect dialect;
    dialect.*flag = true;
    return dialect;
}

// Comments plus the given switches, for those that matter only where comments are read, such as
// how a line comment ends.
Dialect commented(std::initializer_list<bool Dialect::*> more = {}) {
    Dialect dialect;
    dialect.comments = true;
    for (bool Dialect::*flag : more)
        dialect.*flag = true;
    return dialect;
}

// "ok", or the refusal as text.
std::string accepted(std::string_view document, const Dialect& dialect) {
    // Tells only whether the document is taken; the edit is not applied, so the text it would
    // write is not looked at here.
    auto edit = set_member(document, k_servers, "tavrel", entry(), dialect);
    if (edit)
        return "ok";
    // Syntax errors come without the "syntax: " that refusal() adds, so the table can state the
    // reader's message alone.
    if (edit.error().kind == EditError::Kind::Syntax)
        return edit.error().syntax.to_string();
    return refusal(edit.error());
}

} // namespace

// Each switch of a dialect lets through one thing its reader takes, and nothing else; without
// one the document is JSON as the parser reads it.
TEST(JsonEdit, ADialectTakesWhatItsReaderTakesAndNoMore) {
    struct Case {
        const char* what;
        Dialect dialect;
        std::string document;
        std::string outcome;
    };
    // Balanced arrays 200 levels deep, used in the javascript_values case to show that the dialect
    // takes such nesting.
    const std::string deep = repeat("[", 200) + repeat("]", 200);
    const Case cases[] = {
        {"strict: a comment",
         {},
         "{/* a */\"mcpServers\": {}}",
         "key must be a string at line 1 column 2"},
        {"comments wherever white space may stand", commented(),
         "// head\n{/* a */\"mcpServers\" /* b */: // c\n{/**/}/***/}\n// tail", "ok"},
        {"a comment is white space, never inside a token", commented(), "{\"n\": -/**/1}",
         "invalid number at line 1 column 8"},
        {"a lone slash", commented(), "{\"mcpServers\": {} /}",
         "expected `,` or `}` at line 1 column 19"},
        {"strings hold no comment", commented(), "{\"a\": \"// /*\", \"mcpServers\": {}}", "ok"},
        {"a line comment goes on past a carriage return", commented(), "{// c\r\"mcpServers\": {}}",
         "EOF while parsing an object at line 1 column 23"},
        {"unless it ends there", commented({&Dialect::comment_ends_at_return}),
         "{// c\r\"mcpServers\": {}}", "ok"},
        {"an open block comment", commented(), "{\"mcpServers\": {}} /* open",
         "EOF while parsing a comment at line 1 column 26"},
        {"runs to the end where allowed", commented({&Dialect::open_comment_runs_to_end}),
         "{\"mcpServers\": {}} /* open", "ok"},
        {"comments do not allow trailing commas", commented(), "{\"mcpServers\": {},}",
         "trailing comma at line 1 column 19"},
        {"trailing commas", with(&Dialect::trailing_commas), "{\"a\": [1,], \"mcpServers\": {},}",
         "ok"},
        {"but not two", with(&Dialect::trailing_commas), "{\"mcpServers\": {},,}",
         "key must be a string at line 1 column 19"},
        {"nor one alone", with(&Dialect::trailing_commas), "{\"a\": [,], \"mcpServers\": {}}",
         "expected value at line 1 column 8"},
        {"strict: a byte order mark", {}, "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"a byte order mark first", with(&Dialect::byte_order_mark), "\xEF\xBB\xBF{}", "ok"},
        {"and nowhere else", with(&Dialect::byte_order_mark), "{} \xEF\xBB\xBF",
         "trailing characters at line 1 column 4"},
        {"strict: a lone surrogate",
         {},
         "{\"s\": \"\\ud800\"}",
         "unexpected end of hex escape at line 1 column 14"},
        {"JavaScript's strings and numbers", with(&Dialect::javascript_values),
         "{\"s\": \"\\ud800 \\udc00\", \"n\": 1e400, \"d\": " + deep + "}", "ok"},
        {"but text is UTF-8", with(&Dialect::javascript_values), "{\"s\": \"\xFF\"}",
         "invalid unicode code point at line 1 column 8"},
        {"but no control character", with(&Dialect::javascript_values), "{\"s\": \"\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {"nor a bad escape", with(&Dialect::javascript_values), "{\"s\": \"\\u12\"}",
         "invalid escape at line 1 column 12"},
        {"nor a bad byte outside a string", with(&Dialect::javascript_values), "{\xFF}",
         "key must be a string at line 1 column 2"},
        {"a line comment is UTF-8", commented(), "{// caf\xC3\xA9 \x8A\n\"mcpServers\": {}}",
         "invalid unicode code point at line 1 column 11"},
        {"a block comment too", commented(), "{/* \xED\xA0\x80 */\"mcpServers\": {}}",
         "invalid unicode code point at line 1 column 5"},
        {"one that runs to the end too", commented({&Dialect::open_comment_runs_to_end}),
         "{\"mcpServers\": {}} /* \xC3", "invalid unicode code point at line 1 column 23"},
        {"whatever else its reader takes", commented({&Dialect::javascript_values}),
         "{\"mcpServers\": {}} // \xFF", "invalid unicode code point at line 1 column 23"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accepted(c.document, c.dialect), c.outcome) << c.what;
}

// In a document with comments, the comments outside the member written stay where they stand:
// the new member goes after those that end its neighbour's line, and after a trailing comma it
// keeps one of its own.
TEST(JsonEdit, CommentsAndTrailingCommasStayWhereTheyStand) {
    // Both switches are on for the whole table, because several cases have a comment and a
    // trailing comma side by side.
    const Dialect dialect = commented({&Dialect::trailing_commas});
    // Writes the plain value 1, so the expected texts show where the member and its comma go and
    // little else.
    const auto edited_in = [&](std::string_view document) {
        auto edit = set_member(document, k_servers, "tavrel", Value(1), dialect);
        if (!edit)
            return "error: " + edit.error().syntax.to_string();
        std::string text(document);
        edit->apply_to(text);
        return text;
    };
    struct Case {
        const char* what;
        std::string document;
        std::string expected;
    };
    // The comma goes straight after the neighbour's value and the member after the comment: "x": 1
    // // mine becomes "x": 1, // mine with tavrel on the next line. Put at the end of the line
    // instead, the comma would be part of the comment. For the same reason a line comment in a
    // one-line object forces a line break before the new member. When an earlier entry goes, its
    // comma goes with it, but a comment beside it stays.
    const Case cases[] = {
        {"after the comment that ends the last member's line",
         "{\n  \"mcpServers\": {\n    \"x\": 1 // mine\n  }\n}",
         "{\n  \"mcpServers\": {\n    \"x\": 1, // mine\n    \"tavrel\": 1\n  }\n}"},
        {"after block comments on that line",
         "{\n  \"mcpServers\": {\n    \"x\": 1 /* a */ /* b */\n  }\n}",
         "{\n  \"mcpServers\": {\n    \"x\": 1, /* a */ /* b */\n    \"tavrel\": 1\n  }\n}"},
        {"a comment's line break stays whole", "{\r\n  \"x\": 1 // mine\r\n}",
         "{\r\n  \"x\": 1, // mine\r\n  \"mcpServers\": {\r\n    \"tavrel\": 1\r\n  }\r\n}"},
        {"after a trailing comma", "{\n  \"mcpServers\": {\n    \"x\": 1, // mine\n  },\n}",
         "{\n  \"mcpServers\": {\n    \"x\": 1, // mine\n    \"tavrel\": 1,\n  },\n}"},
        {"on one line, after a trailing comma", "{\"mcpServers\": {\"x\": 1,}}",
         "{\"mcpServers\": {\"x\": 1, \"tavrel\": 1,}}"},
        {"a line comment on a one-line object makes a new line", "{\"x\": 1 // mine\n}",
         "{\"x\": 1, // mine\n\"mcpServers\": {\"tavrel\": 1}\n}"},
        {"comments in an empty object stay above the member",
         "{\n  \"mcpServers\": {\n    // none yet\n  }\n}",
         "{\n  \"mcpServers\": {\n    // none yet\n    \"tavrel\": 1\n  }\n}"},
        {"and beside it on one line", "{\"mcpServers\": { /* none */ }}",
         "{\"mcpServers\": { /* none */ \"tavrel\": 1}}"},
        {"comments do not shape the layout",
         "{\n  \"mcpServers\": {\n    /* old */ \"x\" /* k */ : 1\n  }\n}",
         "{\n  \"mcpServers\": {\n    /* old */ \"x\" /* k */ : 1,\n    \"tavrel\": 1\n  }\n}"},
        {"an entry replaced keeps the comments around it",
         "{\"mcpServers\": {\n  // ours\n  \"tavrel\" /* k */ : {\"old\": 1} // was\n}}",
         "{\"mcpServers\": {\n  // ours\n  \"tavrel\" /* k */ : 1 // was\n}}"},
        {"an earlier entry goes, the comments around it stay",
         "{\"mcpServers\": {\n  // first\n  \"tavrel\": 0, // old\n  \"tavrel\": 2\n}}",
         "{\"mcpServers\": {\n  // first\n  // old\n  \"tavrel\": 1\n}}"},
        {"its whole line when it has one",
         "{\"mcpServers\": {\n  \"tavrel\": 0,\n  // the real one\n  \"tavrel\": 2,\n}}",
         "{\"mcpServers\": {\n  // the real one\n  \"tavrel\": 1,\n}}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edited_in(c.document), c.expected) << c.what;
}

// What would be written must be text a reader takes back: a byte that starts no UTF-8 sequence,
// anywhere in the value or in a name, refuses the edit (the TOML writer refuses the same bytes).
TEST(JsonEdit, RefusesToWriteBytesThatAreNotUtf8) {
    // Bytes that are no UTF-8: a continuation byte alone, a sequence cut short, an overlong
    // form, a surrogate, a code point past U+10FFFF, a byte no sequence starts with.
    const std::string faults[] = {
        "\x8A", "\xB1", "\xC3", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"};
    for (const std::string& bad : faults) {
        // The faults are raw bytes, so they are printed in escaped form to keep the trace
        // readable.
        SCOPED_TRACE(::testing::PrintToString(bad));
        // Places the fault between sound characters. The blank after it is no continuation byte,
        // so a sequence cut short stays cut short.
        const std::string text = "caf\xC3\xA9 " + bad + " end";
        struct Case {
            const char* what;
            Value value;
            std::string_view key;
            std::string expected;
        };
        // The refusal names the place as a string or a key, and a member's name inside the value
        // counts as a key just like the name being written.
        const Case cases[] = {
            {"a string", Value(text), "tavrel", "not UTF-8 in string"},
            {"a string deep down",
             Object{{"args", Array{Value("mcp"), Object{{"env", Array{Value(text)}}}}}}, "tavrel",
             "not UTF-8 in string"},
            {"a member's name", Object{{"env", Object{{text, "1"}}}}, "tavrel", "not UTF-8 in key"},
            {"the key", entry(), text, "not UTF-8 in key"},
        };
        for (const Case& c : cases) {
            // The document itself is sound here, so a refusal can come only from the value or the
            // key.
            auto edit = set_member("{\"mcpServers\": {}}", k_servers, c.key, c.value);
            EXPECT_EQ(edit ? "written" : refusal(edit.error()), c.expected) << c.what;
        }
        // The root is empty, so the edit would have to write this path name itself, which makes it
        // subject to the same rule as the key.
        const std::string_view path[] = {text};
        auto edit = set_member("{}", path, "tavrel", entry());
        EXPECT_EQ(edit ? "written" : refusal(edit.error()), "not UTF-8 in key") << "a path's name";
    }
    // Text of every length of sequence is written as it is.
    EXPECT_EQ(edited("{\"mcpServers\": {}}", Value("\x7F \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")),
              "{\"mcpServers\": {\"tavrel\": \"\x7F \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}}");
}

TEST(JsonEdit, ALongerPathIsMadeWhereItIsMissing) {
    // First a exists and b does not, then both are missing. The missing steps are made as nested
    // objects inside one new member, added at the end of the deepest object that is there: inside
    // a in the first edit, after x in the root in the second.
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
    // The depth is the number of path steps taken before a value that is no object: 0 for the
    // root, 1 for the value of mcpServers. With repeated servers the last one decides, so a good
    // first one does not help.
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
    // The reverse case: an earlier mcpServers of the wrong kind is neither read as the target nor
    // changed, because the last one is an object.
    EXPECT_EQ(edited("{\"mcpServers\": [], \"mcpServers\": {}}"),
              "{\"mcpServers\": [], \"mcpServers\": {\"tavrel\": {\"command\": \"tavrel\", "
              "\"args\": [\"mcp\"]}}}");
}

// Every document the parser refuses is refused with the parser's error, wherever the fault sits:
// in the root, on the path or in members the edit never reads.
TEST(JsonEdit, RefusesWhatTheParserRefusesWithItsError) {
    // Some entries are faults only by their size: -17976931348623159e292 is about
    // -1.7976931348623159e308, just past the largest double, and a 1 with 400 zeros gets there
    // without an exponent. The last three open 129 levels, of arrays, of objects and of both in
    // turn (64 times 2, plus 1), and never close them.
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
    // The @ marks where the fault goes: as the whole document, as the servers, as the entry to be
    // replaced, in an unrelated member on the second line so that line numbers count too, and deep
    // inside a neighbour of the entry.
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
            // Not every pair is a fault: the empty text inside "other": [@] leaves a sound empty
            // array. The edit may then still refuse the document for its shape, but not for its
            // syntax.
            if (parsed) {
                EXPECT_TRUE(splice || splice.error().kind != EditError::Kind::Syntax) << document;
                continue;
            }
            // These two stop the test at once, because the error text compared below can be read
            // only from a refusal of the syntax kind.
            ASSERT_FALSE(splice) << document;
            ASSERT_EQ(splice.error().kind, EditError::Kind::Syntax) << document;
            EXPECT_EQ(splice.error().syntax.to_string(), parsed.error().to_string()) << document;
        }
    }
}

// Numbers at the edge of the doubles: beyond the largest is refused, below the smallest is zero.
TEST(JsonEdit, AcceptsTheNumbersTheParserAccepts) {
    // 1.7976931348623157e308 is the largest double, and the two long integers lie one past the
    // 64-bit ranges, unsigned and signed. Zero stays zero whatever its exponent. The last number
    // has an exponent of 400 but 400 zeros after the point, so its value is 0.1: a check on the
    // exponent alone would wrongly refuse it.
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
    // Counted so that a folder with few or no JSON files fails the test instead of passing without
    // a comparison.
    std::size_t checked = 0;
    for (const auto& file : fs::directory_iterator(suite)) {
        if (file.path().extension() != ".json")
            continue;
        const std::string document = tavrel::testing::read_file(file.path());
        auto parsed = parse(document);
        auto splice = set_member(document, k_servers, "tavrel", entry());
        // A refusal for shape does not count: a document such as [1] parses well and is refused
        // only because its root is no object.
        const bool refused = !splice && splice.error().kind == EditError::Kind::Syntax;
        // Compares both ways: the edit may neither refuse what the parser takes nor take what it
        // refuses. Stopping here also keeps the error texts below from being read when one side
        // has none.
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
    // Holds a bit of everything a change can break: numbers of several forms, literals, a
    // surrogate pair written as escapes, raw characters of two, three and four bytes, an escaped
    // key, and LF, CR LF and tab between tokens.
    const std::string sound =
        "{\n  \"a\": [1.5, -0, 1e2, true, false, null, \"\\u00e9\\uD83D\\uDE00\\n\"],\n"
        "  \"mcp\\u0053ervers\": {\"tavrel\": {\"command\": \"x\"}, \"b\": {}},\r\n"
        "\t\"c\": \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}";
    // Brackets and separators, pieces of numbers, escapes and literals, a control character, and
    // UTF-8 bytes that are a lead, a continuation and neither. The list has no closing null, so
    // sizeof is the number of choices.
    const char inserts[] = {'"', '\\', ',', ':', '{',  '}', '[', ']',    '0',    '-',    'e',
                            '.', 'u',  'D', ' ', '\n', 't', 'x', '\x01', '\xC3', '\x80', '\xFF'};
    // The seed is fixed and the draws use % instead of a library distribution, whose results may
    // differ between standard libraries, so the same documents come up on every run.
    std::mt19937 random(20240501);
    std::size_t refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string document = sound;
        // One to three changes by round: rounds 0, 1 and 2 make 1, 2 and 3, then it starts over.
        for (int change = 0; change < 1 + round % 3; ++change) {
            // May be the position just past the end, where an insertion appends. Erasing and
            // replacing have no byte there, so they check the position first and then leave the
            // text as it is.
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
    // Makes sure that more than a quarter of the 4000 rounds really compared error texts.
    EXPECT_GT(refused, 1000u);
}

namespace {

// Documents of every shape the edit meets: keys that are and are not the path's (escaped too),
// repeats, values of each kind, and all sorts of white space.
class DocumentMaker {
  public:
    // With `comments`, the white space holds numbered comments too, "/*kN*/" or "//kN" where they
    // must survive an edit and "/*gN*/" or "//gN" inside a member named tavrel (which an edit may
    // replace or remove); with `trailing_commas`, objects and arrays may end in a comma.
    explicit DocumentMaker(unsigned seed, bool comments = false, bool trailing_commas = false)
        : m_random(seed), m_comments(comments), m_trailing_commas(trailing_commas) {}

    // About one document in ten starts from a value of random kind, which brings in roots that are
    // arrays or scalars and so the refusals at depth 0.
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
    bool m_comments;
    bool m_trailing_commas;
    // Not set back between documents, so no two comments from one maker have the same text. The
    // test of kept comments relies on this to match them one by one.
    unsigned m_numbered = 0;
    // How many members named tavrel the text being made is inside.
    int m_in_tavrel = 0;

    // A number from 0 to n - 1; n must not be 0, as the remainder would then be undefined.
    unsigned pick(unsigned n) { return static_cast<unsigned>(m_random() % n); }

    // The empty string is listed twice so that tokens often touch. A line comment brings its own
    // line feed, without which it would swallow the tokens after it.
    std::string space() {
        static const char* const k_spaces[] = {"", "", " ", "\n  ", "\n    ", "\r\n\t", "\n", "  "};
        std::string out = k_spaces[pick(std::size(k_spaces))];
        if (m_comments && pick(3) == 0) {
            const std::string id = (m_in_tavrel > 0 ? "g" : "k") + std::to_string(++m_numbered);
            out += pick(2) == 0 ? "/*" + id + "*/" : "//" + id + "\n";
            out += k_spaces[pick(std::size(k_spaces))];
        }
        return out;
    }

    // Nothing is added to an empty container, because a comma on its own is refused even where
    // trailing commas are allowed.
    void trailing_comma(std::string& out, unsigned entries) {
        if (m_trailing_commas && entries > 0 && pick(2) == 0)
            out += "," + space();
    }

    void object(std::string& out, int depth) {
        // Two spellings each of mcpServers and tavrel, a near miss in lower case, and the empty
        // name. With eight keys and up to five members in the root, repeats come up by themselves.
        static const char* const k_keys[] = {
            "\"mcpServers\"", "\"tavrel\"",  "\"mcp\\u0053ervers\"", "\"t\\u0061vrel\"",
            "\"a\"",          "\"\\u00e9\"", "\"mcpservers\"",       "\"\""};
        out += '{';
        const unsigned members = pick(depth == 0 ? 6 : 4);
        for (unsigned i = 0; i < members; ++i) {
            out += i == 0 ? "" : ",";
            out += space();
            const std::string_view key = k_keys[pick(std::size(k_keys))];
            // Compares the key as it is written in the document, quotes and escape included, so
            // both spellings have to be listed.
            const bool tavrel = key == "\"tavrel\"" || key == "\"t\\u0061vrel\"";
            out += key;
            // Raised after the key, so the comment before a key is still numbered as one to keep,
            // while those around the colon, in the value and after it are marked as ones that may
            // go. It is a counter and not a flag because a tavrel member can hold another: leaving
            // the inner one must not end the outer one.
            m_in_tavrel += tavrel ? 1 : 0;
            out += space();
            out += ':';
            out += space();
            value(out, depth + 1);
            out += space();
            m_in_tavrel -= tavrel ? 1 : 0;
        }
        trailing_comma(out, members);
        out += '}';
    }

    void value(std::string& out, int depth) {
        static const char* const k_scalars[] = {
            "1",     "-0",   "1.50E+3", "12345678901234567890123",
            "true",  "null", "\"s\"",   "\"\\\"q\\\": \\u00e9\"",
            "false", "0.1"};
        // Beyond depth 4 the kind is fixed to a scalar, which ends the recursion. Otherwise 0
        // makes an object, 1 an array, and 2 or 3 a scalar, so about half the values end there.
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
            trailing_comma(out, elements);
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
        std::size_t removed = 0;
        // The tree is the measure: it states the outcome, the expected content and the number of
        // entries removed, and the edit has to match all three.
        const std::string outcome = rebuilt(document, expected, removed);
        const std::string text = edited(document);
        // A refusal has to be the same on both sides, down to the depth, since edited() returns it
        // in the same words.
        if (outcome != "ok") {
            EXPECT_EQ(text, outcome) << document;
            continue;
        }
        auto read_back = parse(text);
        ASSERT_TRUE(read_back) << document << "\n=>\n" << text;
        // Compares meaning and not text: layout is the business of the tables above, and here a
        // lost, moved or doubled member would show.
        EXPECT_EQ(*read_back, expected) << document << "\n=>\n" << text;
        EXPECT_EQ(set_member(document, k_servers, "tavrel", entry())->removed, removed) << document;
        ++edits;
    }
    // Refused documents skip the comparison, so this requires that more than half of the 3000
    // rounds got as far as an edit.
    EXPECT_GT(edits, 1500u);
}

namespace {

// A document of comments and trailing commas as JSON: each comment made white space (and kept,
// in order, in `comments`), each comma before a closing bracket dropped.
std::string as_json(std::string_view text, std::vector<std::string>& comments) {
    // Expects text whose strings and block comments are closed, as DocumentMaker makes it; the
    // scan does not check for an open one.
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out += c;
            // The byte after a backslash is copied along with it, so an escaped quote does not end
            // the string and a // after it is not taken for a comment.
            if (c == '\\')
                out += text[++i];
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (text.substr(i, 2) == "/*") {
            // The end lies past the closing mark, and i is set one short of it because the loop
            // adds one. The blank in place of the comment keeps the tokens on its two sides apart.
            const std::size_t end = text.find("*/", i + 2) + 2;
            comments.emplace_back(text.substr(i, end - i));
            out += ' ';
            i = end - 1;
        } else if (text.substr(i, 2) == "//") {
            // Stops before the line break, which is then copied as ordinary white space. The
            // comment is thus recorded without it, and its text stays equal even if the break
            // after it changes.
            const std::size_t end = text.find_first_of("\r\n", i);
            comments.emplace_back(text.substr(i, end - i));
            out += ' ';
            i = end - 1;
        } else if (c == ',') {
            // Past white space and comments: a closing bracket makes the comma a trailing one.
            std::size_t next = i + 1;
            while (next < text.size()) {
                if (text[next] == ' ' || text[next] == '\t' || text[next] == '\r' ||
                    text[next] == '\n')
                    ++next;
                else if (text.substr(next, 2) == "/*")
                    next = text.find("*/", next + 2) + 2;
                else if (text.substr(next, 2) == "//")
                    next = text.find_first_of("\r\n", next);
                else
                    break;
            }
            // A comma at the very end of the text is copied, so the parser gets to see it and
            // refuse it.
            if (next >= text.size() || (text[next] != '}' && text[next] != ']'))
                out += c;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// With comments and trailing commas, the edited text still means the rebuilt tree once they are
// read as white space, and every comment outside the members named as the key is kept, in order.
TEST(JsonEdit, ADocumentWithCommentsMeansWhatItsTreeMeansAndKeepsThem) {
    for (const bool trailing_commas : {false, true}) {
        SCOPED_TRACE(trailing_commas ? "trailing commas" : "comments only");
        Dialect dialect;
        dialect.comments = true;
        dialect.trailing_commas = trailing_commas;
        // The trailing commas are made under the same setting the dialect has, so no document
        // holds a comma that its dialect would refuse.
        DocumentMaker maker(11, true, trailing_commas);
        std::size_t edits = 0;
        for (int round = 0; round < 1500; ++round) {
            const std::string document = maker.document();
            std::vector<std::string> before;
            // The tree is made from this plain form, while the edit gets the document with its
            // comments; the list records them in order for the comparison further down.
            const std::string plain = as_json(document, before);
            Value expected;
            std::size_t removed = 0;
            const std::string outcome = rebuilt(plain, expected, removed);
            auto edit = set_member(document, k_servers, "tavrel", entry(), dialect);
            if (outcome != "ok") {
                ASSERT_FALSE(edit) << document;
                // The expected words cover the wrong shape alone, so a syntax error in the plain
                // form fails here: what the maker writes has to be sound once it is stripped.
                EXPECT_EQ(outcome, "not an object at depth " + std::to_string(edit.error().depth))
                    << document;
                continue;
            }
            ASSERT_TRUE(edit) << document;
            std::string text = document;
            edit->apply_to(text);
            std::vector<std::string> after;
            auto read_back = parse(as_json(text, after));
            // Stripping the edited text also tests where the member went: inside a line comment it
            // would vanish from the tree, and a comma lost to a comment would break the parse.
            ASSERT_TRUE(read_back) << document << "\n=>\n" << text;
            EXPECT_EQ(*read_back, expected) << document << "\n=>\n" << text;
            EXPECT_EQ(edit->removed, removed) << document;
            // The comments left are the document's, in order, and none but those inside a member
            // named tavrel is missing.
            std::size_t next = 0;
            // Walks both lists at once. With k1, g2, k3 before and k1, k3 after, k1 matches, g2
            // does not and is allowed to be missing, then k3 matches. The letter is at index 2,
            // behind the two characters that open the comment.
            for (const std::string& comment : before) {
                if (next < after.size() && after[next] == comment)
                    ++next;
                else
                    EXPECT_EQ(comment[2], 'g') << comment << " lost from\n"
                                               << document << "\n=>\n"
                                               << text;
            }
            // Each comment left must have been matched in turn: one that was doubled, altered or
            // moved out of order would leave next short of the end.
            EXPECT_EQ(next, after.size()) << document << "\n=>\n" << text;
            ++edits;
        }
        // Asked of each of the two settings by itself, so that neither can pass on refusals alone.
        EXPECT_GT(edits, 700u);
    }
}

} // namespace json_edit_test
