// Lists packed in one buffer: the values they give back, their reading against a std::vector's
// reading of the same value, and the text a record holding them is written as, which is the
// value form's text whatever the record holds.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "codec/packed_list.hpp"
#include "codec/record.hpp"
#include "codec/text_list.hpp"
#include "kept_source.hpp"

namespace packed_list_test {
namespace {

namespace codec = tavrel::codec;
namespace json = tavrel::codec::json;
using codec::PackedList;

struct Entry {
    std::string name;
    std::optional<std::string> field;
    std::optional<std::uint32_t> width;
    std::int64_t offset = 0;
    bool shown = false;
    std::optional<std::string> formula;
    friend bool operator==(const Entry&, const Entry&) = default;
};

constexpr auto record_of(codec::Tag<Entry>) {
    return codec::record<Entry>(
        "Entry", codec::field("name", &Entry::name), codec::field("field", &Entry::field),
        codec::field("width", &Entry::width).omit_when_absent(),
        codec::field("offset", &Entry::offset), codec::field("shown", &Entry::shown),
        codec::field("formula", &Entry::formula).omit_when_absent());
}

// Every value given back as it went in, in order, whatever it packs to; a copy is equal, a list
// moved from is empty.
template <class T> void holds_as_pushed(const std::vector<T>& values) {
    PackedList<T> list;
    for (const T& value : values)
        list.push_back(value);
    EXPECT_EQ(list.size(), values.size());
    EXPECT_EQ(list.empty(), values.empty());
    EXPECT_EQ(list, values);
    EXPECT_EQ(list.to_vector(), values);
    EXPECT_EQ(PackedList<T>(values), list);
    PackedList<T> copy = list;
    EXPECT_EQ(copy, list);
    PackedList<T> moved = std::move(copy);
    EXPECT_EQ(moved, values);
    EXPECT_TRUE(copy.empty()); // NOLINT(bugprone-use-after-move): what a move leaves is the point
    EXPECT_EQ(copy.begin(), copy.end());
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
}

TEST(PackedList, GivesBackWhatWasPushed) {
    constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();
    holds_as_pushed<std::uint64_t>({});
    holds_as_pushed<std::uint64_t>({0, 1, 127, 128, 16383, 16384, k_max, k_max - 1, 0});
    holds_as_pushed<std::int64_t>({0, -1, 1, -64, 64, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max()});
    holds_as_pushed<std::uint32_t>({0, 300, std::numeric_limits<std::uint32_t>::max()});
    holds_as_pushed<bool>({true, false, true});
    holds_as_pushed<std::string>(
        {"", "ab", std::string("nul\0byte", 8), std::string(300, 'x'), "😀", ""});
    holds_as_pushed<std::optional<std::string>>({std::nullopt, "", "a", std::nullopt});
    holds_as_pushed<Entry>({
        {},
        {"a", "summary", 120, -5, true, "=1"},
        {"", std::nullopt, 0, std::numeric_limits<std::int64_t>::min(), false, std::nullopt},
        {std::string(200, 'n'), std::string(), std::nullopt, 7, true, std::string(129, 'f')},
    });
}

TEST(PackedList, EqualsOnlyTheSameValuesInOrder) {
    EXPECT_FALSE((PackedList<std::uint64_t>{1, 2}) == (PackedList<std::uint64_t>{2, 1}));
    EXPECT_FALSE((PackedList<std::uint64_t>{1}) == (std::vector<std::uint64_t>{1, 0}));
    // The same bytes parted otherwise are other texts.
    EXPECT_FALSE((PackedList<std::string>{"ab", "c"}) == (PackedList<std::string>{"a", "bc"}));
    EXPECT_FALSE((PackedList<std::optional<std::string>>{std::nullopt}) ==
                 (PackedList<std::optional<std::string>>{""}));
}

// Each value read as a list of ids, built and kept as its text, gives what a vector of ids gives,
// or its error; a kept element at fault is named by its place.
TEST(PackedList, ReadsAsAVectorOfIds) {
    using Ids = std::vector<std::uint64_t>;
    struct Case {
        const char* json;
        std::optional<std::size_t> item = std::nullopt;
    };
    const Case cases[] = {
        {"[]"},
        {"[0]"},
        {" [ 1 , 128 , 18446744073709551615 ] "},
        {"[18446744073709551616]", 0},
        {"[1,-1]", 1},
        {"[1,1.5]", 1},
        {R"([1,"2"])", 1},
        {"[1,2,null]", 2},
        {"[[1]]", 0},
        {R"([1,{"a":1}])", 1},
    };
    for (const Case& c : cases)
        tavrel::testing::expect_reads_as<PackedList<std::uint64_t>, Ids>(c.json, c.item);
    for (const char* other : {"null", "\"1\"", "3", "{}"})
        tavrel::testing::expect_refused_as<PackedList<std::uint64_t>, Ids>(other);
}

// A member written through a codec of its own, unlike its type's: a count as text.
struct CountAsText {
    template <class Src> static codec::Decoded<std::uint64_t> read(const Src& src) {
        return codec::Codec<std::uint64_t>::read(src);
    }
    static json::Value write(std::uint64_t n) { return json::Value(std::to_string(n)); }
};

struct Body {
    std::uint64_t id = 0;
    std::uint64_t count = 0;
    PackedList<std::uint64_t> rows;
    PackedList<Entry> entries;
    std::vector<Entry> listed;
    codec::TextList labels;
    std::optional<std::vector<PackedList<std::string>>> groups;
    std::optional<Entry> first;
    std::string note;
    json::Value extra;
};

constexpr auto record_of(codec::Tag<Body>) {
    return codec::record<Body>(
        "Body", codec::field("id", &Body::id),
        codec::field("count", &Body::count).with<CountAsText>(), codec::field("rows", &Body::rows),
        codec::field("entries", &Body::entries), codec::field("listed", &Body::listed),
        codec::field("labels", &Body::labels),
        codec::field("groups", &Body::groups).omit_when_absent(),
        codec::field("first", &Body::first), codec::field("na\"me", &Body::note),
        codec::field("extra", &Body::extra).omit_when([](const json::Value& v) {
            return v.is_null();
        }));
}

// The text form written a member at a time, and its measured length, are the value form's text:
// lists packed or not, nested records, members with codecs of their own, members left out and
// names that need escapes.
TEST(PackedList, RecordsHoldingListsWriteTheValueFormsText) {
    const Entry full{"a", "summary", 120, -5, true, "=1"};
    Body all;
    all.id = 7;
    all.count = 12;
    all.rows = {0, 1, 300};
    all.entries = {Entry{}, full};
    all.listed = {full, Entry{"b\n", std::nullopt, std::nullopt, 1, false, std::nullopt}};
    all.labels = {"bug", "", "q\"\\\u0001"};
    all.groups = std::vector<PackedList<std::string>>{{}, {"x", "y\"z"}};
    all.first = full;
    all.note = "tab\there";
    all.extra = *json::parse(R"({"k":[1,{"m":null}]})");
    Body bodies[] = {Body{}, all};
    for (const Body& body : bodies) {
        const std::string expected = json::write(codec::to_json(body));
        const std::string text = codec::to_json_text(body);
        EXPECT_EQ(text, expected);
        EXPECT_EQ(codec::detail::text_size(body), expected.size());
    }
    EXPECT_NE(codec::to_json_text(all).find(R"("count":"12")"), std::string::npos);
}

} // namespace
} // namespace packed_list_test
