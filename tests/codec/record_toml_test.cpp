// Records read from TOML trees (forms, error texts, where errors are shown) and written back.
#include "codec/record_toml.hpp"

#include <gtest/gtest.h>

namespace tomldemo {

namespace codec = tavrel::codec;

// A defaulted field before a required one, as configuration sections have.
struct Site {
    // Each text or table that leaves out `url` ends up with this value, which is why it turns up
    // in the expected records below.
    std::string url = "https://default";
    std::string key;
    std::optional<std::string> note;
    friend bool operator==(const Site&, const Site&) = default;
};
// The order of the fields here is also their position in the array form: `["a", "b", "c"]` fills
// url, key and note in turn. Moving a field changes the expected lengths and first-field errors
// below. The function stands in the namespace of Site, where argument-dependent lookup on
// Tag<Site> reaches it.
constexpr auto record_of(codec::Tag<Site>) {
    return codec::record<Site>("Site", codec::field("url", &Site::url).defaulted(),
                               codec::field("key", &Site::key),
                               codec::field("note", &Site::note).defaulted());
}

struct Strict {
    std::uint64_t count = 3;
    friend bool operator==(const Strict&, const Strict&) = default;
};
// Unlike Site, this record refuses a key it does not declare. `{ other = 1 }` therefore fails the
// whole read, while `{}` still reads, with count at 3.
constexpr auto record_of(codec::Tag<Strict>) {
    return codec::record<Strict>("Strict", codec::field("count", &Strict::count).defaulted())
        .deny_unknown_fields();
}

// True for exactly the list that Doc::tags starts with, and the two must stay equal. If they
// differed, a list left out when writing would come back as another list. An empty list is not the
// default, so it does not count as one.
bool is_default_tags(const std::vector<std::string>& v) {
    return v == std::vector<std::string>{"x"};
}

struct Doc {
    // Empty when the key is absent, which differs from a table that is present but holds only
    // defaults.
    std::optional<Site> site;
    std::optional<Strict> strict;
    std::vector<Site> sites;
    std::map<std::string, std::string> names;
    std::vector<std::string> tags{"x"};
    float rate = 0;
    std::optional<bool> flag;
    friend bool operator==(const Doc&, const Doc&) = default;
};
// The order given here is the order of the known names that skipped keys report. In written text
// the tables keep it among themselves, but `rate` comes out ahead of them although it is declared
// later.
constexpr auto record_of(codec::Tag<Doc>) {
    return codec::record<Doc>(
        "Doc", codec::field("site", &Doc::site).defaulted(),
        codec::field("strict", &Doc::strict).defaulted(),
        codec::field("sites", &Doc::sites).defaulted().omit_when_empty(),
        codec::field("names", &Doc::names).defaulted().omit_when_empty(),
        codec::field("tags", &Doc::tags).defaulted().omit_when(&is_default_tags),
        codec::field("rate", &Doc::rate).defaulted(), codec::field("flag", &Doc::flag).defaulted());
}

// Every field defaulted: any table reads as one, a date-time too.
struct Loose {
    std::int64_t level = 1;
    friend bool operator==(const Loose&, const Loose&) = default;
};
constexpr auto record_of(codec::Tag<Loose>) {
    return codec::record<Loose>("Loose", codec::field("level", &Loose::level).defaulted());
}

// Gives a date-time a place where it can stand for a table and the read still succeeds. In Doc it
// cannot: Site then lacks its required key, and Strict refuses the private key.
struct Holder {
    std::optional<Loose> loose;
    friend bool operator==(const Holder&, const Holder&) = default;
};
constexpr auto record_of(codec::Tag<Holder>) {
    return codec::record<Holder>("Holder", codec::field("loose", &Holder::loose).defaulted());
}

} // namespace tomldemo

namespace record_toml_test {
namespace {

using tavrel::codec::read_toml_document;
using tomldemo::Doc;
using tomldemo::Site;
namespace toml = tavrel::codec::toml;

// Gives the bare message, without the place that `display` adds. A text that reads gives "ok", so
// a case that wrongly succeeds shows up as a mismatch and the error of a good result is never
// touched.
std::string message_of(std::string_view text) {
    auto r = read_toml_document<Doc>(text);
    return r ? std::string("ok") : r.error().message;
}

TEST(RecordToml, ReadErrorsAreWordForWord) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A value of the wrong kind is an "invalid type", while one of the right kind but out of range
    // is an "invalid value": for the u64 count, `1.5` gives the first and `-1` the second. The
    // date-time cases show that it is read as a table with one private key, which Site passes over
    // before missing `key` and Strict names in its refusal.
    const Case cases[] = {
        {"site = 5", "invalid type: integer `5`, expected struct Site"},
        {"site = \"a\\\"b\"", "invalid type: string \"a\\\"b\", expected struct Site"},
        {"site = 1.5", "invalid type: floating point `1.5`, expected struct Site"},
        {"site = true", "invalid type: boolean `true`, expected struct Site"},
        {"[site]\nurl = \"u\"", "missing field `key`"},
        {"site = { key = 1 }", "invalid type: integer `1`, expected a string"},
        // The array form counts the missing field by its position: `url` took its default.
        {"site = []", "invalid length 1, expected struct Site with 3 elements"},
        {"site = [\"u\"]", "invalid length 1, expected struct Site with 3 elements"},
        // An array of tables fills the first field with a whole table.
        {"[[site]]\nkey = \"k\"", "invalid type: map, expected a string"},
        {"site = 1979-05-27", "missing field `key`"},
        {"strict = 1979-05-27", "unknown field `$__tavrel_datetime`, expected `count`"},
        {"strict = { count = -1 }", "invalid value: integer `-1`, expected u64"},
        {"strict = { count = 1.5 }", "invalid type: floating point `1.5`, expected u64"},
        {"strict = { other = 1 }", "unknown field `other`, expected `count`"},
        {"names = [1]", "invalid type: sequence, expected a map"},
        {"names = { a = 1 }", "invalid type: integer `1`, expected a string"},
        {"tags = \"x\"", "invalid type: string \"x\", expected a sequence"},
        {"tags = [1979-05-27]", "invalid type: datetime, expected a string"},
        {"rate = \"x\"", "invalid type: string \"x\", expected f32"},
        {"flag = 1", "invalid type: integer `1`, expected a boolean"},
        {"sites = [[\"u\"]]", "invalid length 1, expected struct Site with 3 elements"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

TEST(RecordToml, FormsThatRead) {
    struct Case {
        const char* text;
        // Compared whole, so a case also checks that the fields its text leaves out hold their
        // defaults.
        Doc expected;
    };
    Doc strict_defaults;
    // `strict = {}` must give a present record with count 3, not the empty optional that an absent
    // key leaves.
    strict_defaults.strict = tomldemo::Strict{};
    Doc arrays;
    arrays.site = Site{"a", "b", "c"};
    arrays.sites = {Site{"u", "k", std::nullopt}, Site{"https://default", "t", std::nullopt}};
    Doc tables;
    tables.site = Site{"https://default", "k", std::nullopt};
    tables.names = {{"b", "2"}, {"a", "1"}};
    // An empty list in the text has to replace the default {"x"}, not fall back to it.
    tables.tags = {};
    // The text has the integer `1`, which a float field accepts.
    tables.rate = 1.0f;
    const Case cases[] = {
        {"", Doc{}},
        {"unknown = 5\n[other]\nx = [1, \"a\"]", Doc{}},
        // Lenient records read a date-time as a table of defaults.
        {"strict = {}", strict_defaults},
        // Surplus elements of an array form are ignored.
        {"site = [\"a\", \"b\", \"c\", \"surplus\", 5]\n"
         "[[sites]]\nurl = \"u\"\nkey = \"k\"\n[[sites]]\nkey = \"t\"",
         arrays},
        {"names = { b = \"2\", a = \"1\" }\ntags = []\nrate = 1\n[site]\nkey = \"k\"\nother = 1",
         tables},
    };
    for (const Case& c : cases) {
        auto r = read_toml_document<Doc>(c.text);
        // The assertion ends the test before the result is dereferenced, so the cases after a
        // failing one do not run.
        ASSERT_TRUE(r) << c.text << ": " << r.error().display;
        EXPECT_EQ(*r, c.expected) << c.text;
    }
}

} // namespace
} // namespace record_toml_test

namespace tavrel::codec {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// SkippedKey and not in the test's own. It prints only the number of known names, so two keys that
// differ just in those names print alike.
void PrintTo(const SkippedKey& key, std::ostream* os) {
    *os << toml::join_keys(key.table) << " / " << key.key << " (line " << key.line << ", "
        << key.known.size() << " known)";
}
} // namespace tavrel::codec

namespace record_toml_test {
namespace {

// What a reader skipped, to tell the user a key had no effect: where it stands, and the names
// the record there declares. Entries of a map are data, not keys of a record.
TEST(RecordToml, TheKeysNoRecordDeclaresAreListedWhereTheyStand) {
    using tavrel::codec::SkippedKey;
    // These names follow the order in which record_of declares them, as do those for Site below.
    const std::vector<std::string_view> doc = {"site", "strict", "sites", "names",
                                               "tags", "rate",   "flag"};
    const std::vector<std::string_view> site = {"url", "key", "note"};
    struct Case {
        const char* text;
        std::vector<SkippedKey> expected;
    };
    const Case cases[] = {
        {"flag = true\nnames = { b = \"2\" }\n[site]\nkey = \"k\"", {}},
        {"unknown = 5\nflag = true\n[site]\nkey = \"k\"\nother = 1\n[[sites]]\nkey = "
         "\"t\"\n[[sites]]\nkey = \"u\"\nextra = [1]\n",
         {{{}, "unknown", 1, doc}, {{"site"}, "other", 5, site}, {{"sites"}, "extra", 10, site}}},
        {"site = { key = \"k\", \"odd key\" = 1 }", {{{"site"}, "odd key", 1, site}}},
        // A record that refuses the key fails the read, which lists nothing; so does a syntax
        // error.
        {"spare = 1\n[strict]\ncount = 1\nx = 1", {}},
        {"spare = 1\nx = = 1", {}},
    };
    for (const Case& c : cases) {
        // Left from an earlier read: replaced whatever this one gives.
        std::vector<SkippedKey> skipped{{{"stale"}, "left from before", 9, {}}};
        (void)read_toml_document<Doc>(c.text, &skipped);
        EXPECT_EQ(skipped, c.expected) << c.text;
    }
    // The private key of a date-time that stands for a table is none of the document's.
    std::vector<SkippedKey> skipped;
    auto dated = read_toml_document<tomldemo::Holder>("loose = 1979-05-27\nmore = 1", &skipped);
    ASSERT_TRUE(dated) << dated.error().display;
    EXPECT_EQ(skipped, (std::vector<SkippedKey>{{{}, "more", 2, {"loose"}}}));
}

TEST(RecordToml, ErrorsAreShownAtTheFailingValue) {
    auto r = read_toml_document<Doc>("flag = true\n[site]\nkey = 42\n");
    ASSERT_FALSE(r);
    // `key = ` takes six characters, so the value starts at column 7, and the two carets span
    // `42`.
    EXPECT_EQ(r.error().display, "TOML parse error at line 3, column 7\n"
                                 "  |\n"
                                 "3 | key = 42\n"
                                 "  |       ^^\n"
                                 "invalid type: integer `42`, expected a string\n");
    // A missing field is shown at the table that lacks it.
    auto m = read_toml_document<Doc>("[site]\nurl = \"u\"\n");
    ASSERT_FALSE(m);
    // There is no value to point at, so the carets cover the six characters of the header.
    EXPECT_EQ(m.error().display, "TOML parse error at line 1, column 1\n"
                                 "  |\n"
                                 "1 | [site]\n"
                                 "  | ^^^^^^\n"
                                 "missing field `key`\n");
    // Syntax errors are the TOML reader's own.
    auto s = read_toml_document<Doc>("a = = 1");
    ASSERT_FALSE(s);
    // Searching backwards from position 0 can match only at the very start, so this checks a
    // prefix and leaves the column and the syntax message open.
    EXPECT_EQ(s.error().display.rfind("TOML parse error at line 1, column ", 0), 0u);
}

TEST(RecordToml, ErrorsWithoutAPlaceNameTheKeyPath) {
    // A tree built in code has no source text, so the error can give no line or column and names
    // the keys leading to the value instead.
    toml::Table site;
    site.set("key", toml::Item(5));
    toml::Table root;
    root.set("site", toml::Item(std::move(site)));
    auto r = tavrel::codec::read_toml_root<Doc>(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display, "invalid type: integer `5`, expected a string in `site.key`");

    toml::Item item(toml::Array{toml::Item("u")});
    // The last argument is the path at which the item stands, and the error starts from it. `a.b`
    // is a single key and comes out quoted, since bare it would read as two. The length 1 is the
    // position of the missing `key`, after `url` took "u".
    auto a = tavrel::codec::read_toml<Site>(item, {}, {"contexts", "a.b", "site"});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().display,
              "invalid length 1, expected struct Site with 3 elements in `contexts.\"a.b\".site`");
}

TEST(RecordToml, WritesFieldsInOrderWithTheOmissions) {
    // `strict` and `flag` stay empty and `tags` keeps its default, so none of the three may appear
    // in the text.
    Doc d;
    d.sites = {Site{"u", "k", std::nullopt}, Site{"v", "l", "n"}};
    d.names = {{"b", "2"}, {"a", "1"}};
    d.site = Site{"w", "m", std::nullopt};
    d.rate = 0.1f;
    auto text = tavrel::codec::to_toml_text(d);
    ASSERT_TRUE(text) << text.error().display;
    // The float 0.1f is written with the digits of its value as a double, hence
    // 0.10000000149011612. `rate` has to precede the headers, because in TOML a key after `[site]`
    // would belong to that table. The names come out sorted, as std::map holds them, and only the
    // second of the sites has a note to write.
    EXPECT_EQ(*text, "rate = 0.10000000149011612\n"
                     "\n"
                     "[site]\n"
                     "url = \"w\"\n"
                     "key = \"m\"\n"
                     "\n"
                     "[[sites]]\n"
                     "url = \"u\"\n"
                     "key = \"k\"\n"
                     "\n"
                     "[[sites]]\n"
                     "url = \"v\"\n"
                     "key = \"l\"\n"
                     "note = \"n\"\n"
                     "\n"
                     "[names]\n"
                     "a = \"1\"\n"
                     "b = \"2\"\n");
    // Both now differ from what an absent key would give, so they must be written to survive the
    // round trip. A false flag is not an empty one.
    d.tags = {"y", "z"};
    d.flag = false;
    auto back = read_toml_document<Doc>(*tavrel::codec::to_toml_text(d));
    ASSERT_TRUE(back) << back.error().display;
    // Equality is exact even for `rate`: widening a float to a double and narrowing it back gives
    // the same float.
    EXPECT_EQ(*back, d);
}

TEST(RecordToml, UnsignedValuesBeyondTheTomlRangeFailToWrite) {
    Doc d;
    // This is 2^63, one more than the largest signed 64-bit integer, which is the top of the range
    // written here.
    d.strict = tomldemo::Strict{9223372036854775808ull};
    auto text = tavrel::codec::to_toml_text(d);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "value has no TOML form");
    EXPECT_EQ(text.error().display, "value has no TOML form in `strict.count`");

    toml::Table t;
    auto w = tavrel::codec::write_toml_member(t, "strict", d.strict);
    ASSERT_FALSE(w);
    // A failed write must leave no partial `strict` behind, since the same table is used again
    // below.
    EXPECT_TRUE(t.empty());
    // 2^63 - 1 is the largest count that can still be written.
    d.strict->count = 9223372036854775807ull;
    ASSERT_TRUE(tavrel::codec::write_toml_member(t, "strict", d.strict));
    ASSERT_TRUE(tavrel::codec::write_toml_member(t, "absent", std::optional<Site>()));
    // Writing the empty optional succeeded but added nothing, so `absent` does not appear.
    EXPECT_EQ(*toml::write(t), "[strict]\ncount = 9223372036854775807\n");
}

} // namespace
} // namespace record_toml_test
