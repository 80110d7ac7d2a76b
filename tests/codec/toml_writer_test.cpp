// The TOML writer: the layout of sections and arrays, the spelling of values and keys, sorted
// mode.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "codec/toml.hpp"

namespace toml_writer_test {

namespace toml = tavrel::codec::toml;

namespace {

// A failed write is recorded and gives an empty text, so the caller's comparison fails as well
// instead of reading a missing result.
std::string written(const toml::Table& root, bool sorted = false) {
    auto text = toml::write(root, toml::WriteOptions{sorted});
    EXPECT_TRUE(text) << text.error().display;
    return text ? *text : "";
}

toml::Table table(std::initializer_list<std::pair<std::string, toml::Item>> entries,
                  toml::TableKind kind = toml::TableKind::Standard) {
    // The kind is chosen at construction because the writer goes by it: Standard gives a section,
    // Inline gives braces.
    toml::Table t(kind);
    for (const auto& [k, v] : entries)
        t.set(k, v);
    return t;
}

toml::Array tables(std::initializer_list<toml::Table> elements) {
    // Without this kind the elements would be written as one inline array and not under `[[...]]`
    // headers.
    toml::Array a(toml::ArrayKind::OfTables);
    for (const toml::Table& t : elements)
        a.push_back(t);
    return a;
}

} // namespace

// The shape of a configuration document as the records put it into the tree.
TEST(TomlWriter, SectionsFollowTheTreeWithPlainValuesFirst) {
    toml::Table root;
    root.set("github", table({{"token_key", "github.token"}, {"repo", "a/b"}}));
    root.set("fireflies", toml::Table{});
    // `contexts` holds nothing but tables, so it gets no header of its own; neither does
    // `work.eu`. The empty table gets one, or it would be lost when the text is read back.
    root.set("contexts",
             table({{"empty", toml::Table{}},
                    {"work.eu",
                     table({{"gitlab", table({{"url", "https://x"}, {"token_key", "t"}})}})}}));
    // Set after three tables but written first: below a header the line would belong to that
    // section.
    root.set("active_context", "work.eu");
    // The same rule inside an element: `url` is set after `routing` but must stand before
    // `[proxy_mcp_servers.routing]`. The two tags are spread over lines, while the one-element
    // `disabled` stays on one.
    root.set(
        "proxy_mcp_servers",
        tables({table({{"name", "a"}, {"routing", table({{"strategy", "local"}})}, {"url", "u"}}),
                table({{"name", "b"}, {"tags", toml::Array{"x", "y"}}})}));
    root.set("builtin_tools", table({{"disabled", toml::Array{"a"}}}));
    // An empty array of tables has no element to carry a `[[...]]` header, so it is written as the
    // value `[]`, among the plain values.
    root.set("proxy", table({{"routing",
                              table({{"strategy", "remote"},
                                     {"tool_overrides", toml::Array(toml::ArrayKind::OfTables)}})},
                             {"secrets", table({{"cache_ttl_secs", 300}})}}));
    root.set("sentry", toml::Table{});
    EXPECT_EQ(written(root), R"(active_context = "work.eu"

[github]
token_key = "github.token"
repo = "a/b"

[fireflies]

[contexts.empty]

[contexts."work.eu".gitlab]
url = "https://x"
token_key = "t"

[[proxy_mcp_servers]]
name = "a"
url = "u"

[proxy_mcp_servers.routing]
strategy = "local"

[[proxy_mcp_servers]]
name = "b"
tags = [
    "x",
    "y",
]

[builtin_tools]
disabled = ["a"]

[proxy.routing]
strategy = "remote"
tool_overrides = []

[proxy.secrets]
cache_ttl_secs = 300

[sentry]
)");
}

TEST(TomlWriter, SortedKeysPutValuesThenArraysOfTablesThenTables) {
    toml::Table root;
    // Keys are set in reverse on purpose, so insertion order cannot pass for sorted order.
    root.set("zeta", table({{"b", 1}, {"a", toml::Array{}}}));
    root.set("B", 1);
    // Elements keep their order even in sorted mode, as it is part of the value. The empty one
    // still gets its header.
    root.set("a", tables({table({{"x", 1}}), toml::Table{}}));
    root.set("c", toml::Table{});
    root.set("A", "s");
    EXPECT_EQ(written(root, true), R"(A = "s"
B = 1

[[a]]
x = 1

[[a]]

[c]

[zeta]
a = []
b = 1
)");
}

TEST(TomlWriter, AServerEntryOfAnotherProgramsFile) {
    toml::Table root;
    // `command` is set first and comes out second, because sorting reaches nested tables too.
    root.set("mcp_servers",
             table({{"tavrel", table({{"command", "tavrel"}, {"args", toml::Array{"mcp"}}})}}));
    EXPECT_EQ(written(root, true),
              "[mcp_servers.tavrel]\nargs = [\"mcp\"]\ncommand = \"tavrel\"\n");
}

TEST(TomlWriter, EmptyRootIsEmptyText) {
    EXPECT_EQ(written(toml::Table{}), "");
}

TEST(TomlWriter, SpellsValuesSoTheyReadBack) {
    // Built from fields, without a source text, so the writer has to spell it itself.
    toml::Datetime made;
    made.kind = toml::DatetimeKind::LocalDate;
    made.year = 2024;
    made.month = 2;
    made.day = 29;
    toml::Datetime stale = *toml::Datetime::parse("1979-05-27 07:32:00Z");
    // The kept text still says 07:32. The writer must see that it no longer matches the fields and
    // write 08:32 from them; the untouched value beside it keeps its own spelling, space included.
    stale.hour = 8;
    // `1.0` keeps its fraction because a bare `1` would read back as an integer. The table `t` has
    // the default kind, but inside an inline table it must be in braces as well.
    const std::vector<std::pair<toml::Item, std::string>> cases = {
        {"plain é", R"("plain é")"},
        {"q\" b\\ \b\t\n\f\r \x01\x1f\x7f", R"("q\" b\\ \b\t\n\f\r \u0001\u001f\u007f")"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {1.0, "1.0"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {100000.0, "100000.0"},
        {1e300, "1e300"},
        {1.5e-7, "1.5e-7"},
        {std::nan(""), "nan"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {false, "false"},
        {made, "2024-02-29"},
        {*toml::Datetime::parse("1979-05-27 07:32:00Z"), "1979-05-27 07:32:00Z"},
        {stale, "1979-05-27T08:32:00Z"},
        {toml::Array{}, "[]"},
        {toml::Array{toml::Array{1, 2}}, "[[1, 2]]"},
        {toml::Array{1, "two"}, "[\n    1,\n    \"two\",\n]"},
        {table({}), "{}"},
        {table({{"a", 1}, {"b c", toml::Array{1, 2}}, {"t", table({{"x", true}})}},
               toml::TableKind::Inline),
         R"({ a = 1, "b c" = [1, 2], t = { x = true } })"},
    };
    for (const auto& [value, text] : cases) {
        toml::Table root;
        if (value.is_table()) {
            toml::Table t = value.as_table();
            // As a Standard table `v` would be written as a `[v]` section, not on the one line
            // expected below.
            t.set_kind(toml::TableKind::Inline);
            root.set("v", t);
        } else {
            root.set("v", value);
        }
        const std::string out = written(root);
        EXPECT_EQ(out, "v = " + text + "\n");
        auto again = toml::parse(out);
        ASSERT_TRUE(again) << out;
        // The text could be as expected and still mean something else, so it is also read back and
        // compared.
        EXPECT_EQ(*again, root) << out;
    }
}

TEST(TomlWriter, QuotesKeysThatCannotBeBare) {
    // The empty key needs quotes as well, since nothing would stand before the `=`.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A-z_09", "A-z_09"}, {"a b", "\"a b\""}, {"", "\"\""},
        {"é", "\"é\""},       {"a.b", "\"a.b\""}, {"x\"y", "\"x\\\"y\""},
    };
    for (const auto& [key, text] : cases) {
        toml::Table root;
        root.set(key, 1);
        EXPECT_EQ(written(root), text + " = 1\n");
        EXPECT_EQ(toml::quote_key(key), text);
    }
    // The parts are quoted one by one, so the dot inside `work.eu` stays apart from the dots that
    // join the path.
    EXPECT_EQ(toml::join_keys({"contexts", "work.eu", "gitlab"}), "contexts.\"work.eu\".gitlab");
}

TEST(TomlWriter, RefusesTextThatIsNotUtf8) {
    toml::Table root;
    // The byte 0xFF occurs in no valid UTF-8 text.
    root.set("a", table({{"b", "\xff"}}));
    auto text = toml::write(root);
    ASSERT_FALSE(text);
    // The fault is named by its key path, since a tree built in code has no line or column.
    EXPECT_EQ(text.error().display, "invalid UTF-8 in string in `a.b`");
}

} // namespace toml_writer_test
