// Reading another program's answer into a record: members the record does not name are read over
// unbuilt and uncounted, lone surrogate escapes are read, an optional member whose own value does
// not read is left out and noted, ids come as text whether sent as numbers or strings, and a
// reply that would build more than its size allows is refused.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "codec/record.hpp"

namespace reply_demo {

namespace codec = tavrel::codec;

struct Person {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::uint32_t> age;
};
constexpr auto record_of(codec::Tag<Person>) {
    return codec::record<Person>("Person", codec::field("id", &Person::id).id_text(),
                                 codec::field("name", &Person::name),
                                 codec::field("age", &Person::age));
}

struct Item {
    std::string id;
    std::optional<std::string> parent;
    std::optional<std::string> title;
    std::optional<std::uint64_t> size;
    std::shared_ptr<const Item> parent_item;
    std::optional<Person> owner;
    std::vector<std::string> labels;
    std::optional<tavrel::codec::json::Value> extra;
};
constexpr auto record_of(codec::Tag<Item>) {
    return codec::record<Item>(
        "Item", codec::field("id", &Item::id).id_text(),
        codec::field("parent", &Item::parent).id_text(), codec::field("title", &Item::title),
        codec::field("size", &Item::size), codec::field("parentItem", &Item::parent_item),
        codec::field("owner", &Item::owner), codec::field("labels", &Item::labels).defaulted(),
        codec::field("extra", &Item::extra));
}

struct Page {
    std::vector<Item> items;
};
constexpr auto record_of(codec::Tag<Page>) {
    return codec::record<Page>("Page", codec::field("items", &Page::items));
}

// Lists a lenient read could leave out, and a map.
struct Crowd {
    std::optional<std::vector<Person>> people;
    std::optional<std::map<std::string, std::string>> names;
};
constexpr auto record_of(codec::Tag<Crowd>) {
    return codec::record<Crowd>("Crowd", codec::field("people", &Crowd::people),
                                codec::field("names", &Crowd::names));
}

// The same list read whole into records, and one element at a time into what is kept of each.
struct Tagged {
    std::string name;
    std::optional<std::uint32_t> rank;
};
constexpr auto record_of(codec::Tag<Tagged>) {
    return codec::record<Tagged>("Tagged", codec::field("name", &Tagged::name),
                                 codec::field("rank", &Tagged::rank));
}
inline std::string tagged_name(Tagged&& tagged) {
    return std::move(tagged.name);
}

struct WholeTags {
    std::vector<Tagged> tags;
    std::optional<std::string> title;
};
constexpr auto record_of(codec::Tag<WholeTags>) {
    return codec::record<WholeTags>("Tags", codec::field("tags", &WholeTags::tags).defaulted(),
                                    codec::field("title", &WholeTags::title));
}

struct KeptTags {
    std::vector<std::string> tags;
    std::optional<std::string> title;
};
constexpr auto record_of(codec::Tag<KeptTags>) {
    return codec::record<KeptTags>("Tags",
                                   codec::field("tags", &KeptTags::tags)
                                       .with<codec::ElementsKept<Tagged, &tagged_name>>()
                                       .defaulted(),
                                   codec::field("title", &KeptTags::title));
}

} // namespace reply_demo

namespace tavrel::codec {
namespace reply_reading_test {
namespace {

using reply_demo::Item;
using reply_demo::Page;

std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// A member nobody reads costs neither the nesting limit nor the call stack, however deep it goes;
// what is read keeps the limit.
TEST(ReplyReading, MembersTheRecordDoesNotNameAreReadOverUncounted) {
    ReadNotes notes;
    const std::string deep = R"({"items":[{"id":"a","unknown":)" + nested(200000) +
                             R"(,"more":{"x":)" + nested(5000) + R"(}}]})";
    auto page = read_reply<Page>(deep, notes);
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->items.size(), 1u);
    EXPECT_EQ(page->items[0].id, "a");

    // A member that is read (kept whole as a JSON value) still counts its levels from the top.
    auto kept = read_reply<Page>(R"({"items":[{"id":"a","extra":)" + nested(200) + "}]}", notes);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message.substr(0, 24), "recursion limit exceeded");
    EXPECT_TRUE(notes.empty());
}

// Read over is not let off: a member that is no JSON fails the text as it would if it were read,
// with the same words and position.
TEST(ReplyReading, MembersReadOverAreCheckedAsJson) {
    const std::string broken[] = {
        "[1,]", "[1 2]", R"({"k" 1})", R"({"k":1,})", R"({1:2})",  "\"\\x\"", "\"\\u12G4\"", "tru",
        "01",   "[",     "{\"k\":",    "\"a\x01\"",   "\"\xC3(\"", "[1,2",    "-",           "nul",
    };
    for (const std::string& value : broken) {
        SCOPED_TRACE(value);
        const std::string text = R"({"items":[{"id":"a","skipped":)" + value + "}]}";
        ReadNotes notes;
        auto page = read_reply<Page>(text, notes);
        ASSERT_FALSE(page);
        auto whole = json::parse(text);
        ASSERT_FALSE(whole);
        EXPECT_EQ(page.error().message, whole.error().to_string());
    }
}

TEST(ReplyReading, LoneSurrogateEscapesReadAsReplacementCharacters) {
    struct Case {
        const char* escaped;
        std::string text;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {R"(CU-\ud800)", "CU-" + fffd},
        {R"(\udc00)", fffd},
        {R"(\ud800\u0041)", fffd + "A"},
        {R"(\ud800\ud800)", fffd + fffd},
        {R"(\ud800x)", fffd + "x"},
        {R"(\ud800\n)", fffd + "\n"},
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
    };
    json::ParseOptions lenient;
    lenient.lone_surrogates_as_replacement = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        const std::string text = std::string("\"") + c.escaped + "\"";
        auto value = json::parse(text, lenient);
        ASSERT_TRUE(value) << value.error().to_string();
        EXPECT_EQ(value->as_string(), c.text);
        ReadNotes notes;
        auto item = read_reply<Item>(R"({"id":)" + text + "}", notes);
        ASSERT_TRUE(item) << item.error().message;
        EXPECT_EQ(item->id, c.text);
    }
    // Files keep the strict reading: a text read and written back is never changed.
    EXPECT_FALSE(json::parse(R"("\ud800")"));
}

// The optional member whose own value does not read is left out and noted; a required member, a
// list, and a failure inside a nested record keep failing the whole read.
TEST(ReplyReading, AnOptionalMemberWhoseValueDoesNotReadIsLeftOut) {
    struct Case {
        const char* name;
        std::string members;
        // The note, or the error when `fails`.
        std::string expected;
        bool fails = false;
    };
    const Case cases[] = {
        {"a number for a text", R"("title":5)",
         "Item.title: invalid type: integer `5`, expected a string"},
        {"a text for a count", R"("size":"23123")",
         R"(Item.size: invalid type: string "23123", expected u64)"},
        {"a count out of range", R"("size":-1)",
         "Item.size: invalid value: integer `-1`, expected u64"},
        {"a nested optional record of the wrong kind", R"("owner":"ann")",
         R"(Item.owner: invalid type: string "ann", expected struct Person)"},
        {"a member of a nested record", R"("owner":{"id":1,"age":"old"})",
         R"(Person.age: invalid type: string "old", expected u32)"},
        {"a nested record without its required member", R"("parentItem":{"title":"t"})",
         "missing field `id`", true},
        {"a required member", R"("id":1.5)",
         "invalid type: floating point `1.5`, expected a string or an integer", true},
        {"a list", R"("labels":["a",2])", "invalid type: integer `2`, expected a string", true},
        {"a list given as null", R"("labels":null)", "invalid type: null, expected a sequence",
         true},
        {"a member twice", R"("title":"a","title":"b")", "duplicate field `title`", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadNotes notes;
        const std::string text = R"({"id":"x",)" + c.members + "}";
        // A repeated id is the reading's own business; the first id stays the record's.
        auto item = read_reply<Item>(
            c.members.starts_with(R"("id")") ? "{" + c.members + "}" : text, notes);
        if (c.fails) {
            ASSERT_FALSE(item);
            EXPECT_EQ(item.error().message, c.expected);
            continue;
        }
        ASSERT_TRUE(item) << item.error().message;
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].member + ": " + notes[0].reason, c.expected);
        EXPECT_FALSE(item->title);
        EXPECT_FALSE(item->size);
    }
    // The strict reading of the same value still refuses it.
    auto strict = from_json<Item>(*json::parse(R"({"id":"x","title":5})"));
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().message, "invalid type: integer `5`, expected a string");
}

// A reply is read whatever its shape: dense values, many small records, a map of many members,
// each far more than a value for every few dozen bytes, are read whole (what a reply costs is
// bounded by its bytes, never by a count of what it holds).
TEST(ReplyReading, ADenseReplyIsReadWhole) {
    constexpr std::size_t k_count = 400'000;
    struct Case {
        const char* name;
        // The text's members, holding `count` small values or objects.
        std::function<std::string(std::size_t count)> members;
        std::function<Decoded<std::size_t>(const std::string& text, ReadNotes& notes)> read;
    };
    const auto repeat = [](std::size_t count, const std::string& one) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i)
            out += (i == 0 ? "" : ",") + one;
        return out;
    };
    const Case cases[] = {
        {"numbers in a member kept whole",
         [&](std::size_t n) { return R"("id":"a","extra":[)" + repeat(n, "0") + "]"; },
         [](const std::string& text, ReadNotes& notes) -> Decoded<std::size_t> {
             auto item = read_reply<Item>(text, notes);
             if (!item)
                 return tl::unexpected(item.error());
             return item->extra->as_array().size();
         }},
        {"records in a list",
         [&](std::size_t n) { return R"("items":[)" + repeat(n, R"({"id":"a"})") + "]"; },
         [](const std::string& text, ReadNotes& notes) -> Decoded<std::size_t> {
             auto page = read_reply<Page>(text, notes);
             if (!page)
                 return tl::unexpected(page.error());
             return page->items.size();
         }},
        {"records in an optional list",
         [&](std::size_t n) { return R"("people":[)" + repeat(n, R"({"id":"a"})") + "]"; },
         [](const std::string& text, ReadNotes& notes) -> Decoded<std::size_t> {
             auto crowd = read_reply<reply_demo::Crowd>(text, notes);
             if (!crowd)
                 return tl::unexpected(crowd.error());
             return crowd->people ? crowd->people->size() : 0;
         }},
        {"members of a map",
         [&](std::size_t n) {
             std::string members;
             for (std::size_t i = 0; i < n; ++i)
                 members += (i == 0 ? "\"" : ",\"") + std::to_string(i) + R"(":"a")";
             return R"("names":{)" + members + "}";
         },
         [](const std::string& text, ReadNotes& notes) -> Decoded<std::size_t> {
             auto crowd = read_reply<reply_demo::Crowd>(text, notes);
             if (!crowd)
                 return tl::unexpected(crowd.error());
             return crowd->names ? crowd->names->size() : 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadNotes notes;
        auto read = c.read("{" + c.members(k_count) + "}", notes);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, k_count);
        EXPECT_TRUE(notes.empty());
    }
}

// A list read one element at a time reads as the list read whole: the same elements kept, the
// same notes, the same failure in the same words, whatever the list holds or fails by.
TEST(ReplyReading, AListReadElementByElementReadsAsTheWholeList) {
    const std::string cases[] = {
        R"([])",
        R"( [ {"name":"a"} , {"name":"b","rank":1} ] )",
        R"([{"name":"a","deep":)" + nested(5000) + R"(},["c",2],{"rank":"x","name":"d"}])",
        R"([{"name":"\ud800x"},{"name":"e","rank":-1}])",
        R"([{"rank":1}])",
        R"([{"name":"a"},"x"])",
        R"([{"name":"a","name":"b"}])",
        R"([{"name":"a"},])",
        R"([{"name":"a"} {"name":"b"}])",
        R"("x")",
        R"(null)",
        R"(7)",
        R"({"name":"a","more":[1,2,3]})",
        R"({"name":)",
    };
    for (const std::string& tags : cases) {
        SCOPED_TRACE(tags);
        const std::string text = R"({"title":"t","tags":)" + tags + "}";
        ReadNotes whole_notes;
        ReadNotes kept_notes;
        auto whole = read_reply<reply_demo::WholeTags>(text, whole_notes);
        auto kept = read_reply<reply_demo::KeptTags>(text, kept_notes);
        ASSERT_EQ(bool(whole), bool(kept)) << (whole ? kept.error() : whole.error()).message;
        if (!whole) {
            EXPECT_EQ(kept.error().message, whole.error().message);
            continue;
        }
        std::vector<std::string> names;
        for (const auto& tagged : whole->tags)
            names.push_back(tagged.name);
        EXPECT_EQ(kept->tags, names);
        EXPECT_EQ(kept->title, whole->title);
        EXPECT_EQ(kept_notes, whole_notes);
    }
    // An element's member nested past the limit fails too, its levels and position counted
    // within the list's own text.
    ReadNotes notes;
    auto deep =
        read_reply<reply_demo::KeptTags>(R"({"tags":[{"name":)" + nested(200) + "}]}", notes);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message.substr(0, 24), "recursion limit exceeded");
    // A tree built whole reads its list from the tree.
    auto tree = json::parse(R"({"tags":[{"name":"a"},{"name":"b"}]})");
    ASSERT_TRUE(tree);
    auto from_tree = from_json<reply_demo::KeptTags>(*tree);
    ASSERT_TRUE(from_tree) << from_tree.error().message;
    EXPECT_EQ(from_tree->tags, (std::vector<std::string>{"a", "b"}));
}

TEST(ReplyReading, IdsReadAsTextFromNumbersOrStrings) {
    struct Case {
        std::string text;
        std::optional<std::string> id;
        std::optional<std::string> parent;
    };
    const Case cases[] = {
        {R"({"id":10000})", "10000", std::nullopt},
        {R"({"id":"10000","parent":null})", "10000", std::nullopt},
        {R"({"id":-7,"parent":42})", "-7", "42"},
        {R"({"id":18446744073709551615,"parent":"p"})", "18446744073709551615", "p"},
        {R"({"id":1e3})", std::nullopt, std::nullopt},
        {R"({"id":true})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto strict = from_json<Item>(*json::parse(c.text));
        ASSERT_EQ(strict.has_value(), c.id.has_value());
        if (!strict) {
            EXPECT_NE(strict.error().message.find("expected a string or an integer"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(strict->id, *c.id);
        EXPECT_EQ(strict->parent, c.parent);
    }
}

} // namespace
} // namespace reply_reading_test
} // namespace tavrel::codec
