// The list of texts in one buffer: its items as written, and its reading, from a built list and
// from a list kept as its text, against a std::vector<std::string>'s reading of the same value.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "codec/text_list.hpp"
#include "kept_source.hpp"

namespace text_list_test {
namespace {

namespace codec = tavrel::codec;
using codec::TextList;
using Strings = std::vector<std::string>;

TEST(TextList, HoldsItsItemsAsWritten) {
    const Strings cases[] = {
        {},
        {""},
        {"one"},
        {"", "x", ""},
        {"bug", "Ärger", "😀", std::string("nul\0byte", 8), "tab\there"},
    };
    for (const Strings& items : cases) {
        const TextList list(items);
        EXPECT_EQ(list.size(), items.size());
        EXPECT_EQ(list.empty(), items.empty());
        EXPECT_EQ(list, items);
        EXPECT_EQ(list.strings(), items);
        std::size_t i = 0;
        for (std::string_view item : list)
            EXPECT_EQ(item, items[i++]);
        EXPECT_EQ(static_cast<std::size_t>(list.end() - list.begin()), items.size());
        TextList pushed;
        for (const std::string& item : items)
            pushed.push_back(item);
        EXPECT_EQ(pushed, list);
    }
    // The same bytes parted otherwise are another list.
    EXPECT_FALSE(TextList({"ab", "c"}) == TextList({"a", "bc"}));
    EXPECT_FALSE(TextList({"a"}) == (Strings{"a", ""}));
}

// Each value read as a list of texts, built and kept as its text, gives what a vector of strings
// gives, or its error; a kept item at fault is named by its place.
TEST(TextList, ReadsAsAVectorOfStrings) {
    struct Case {
        const char* json;
        std::optional<std::size_t> item = std::nullopt;
    };
    const Case cases[] = {
        {R"([])"},
        {R"(["a"])"},
        {R"( [ "a" , "b" ] )"},
        {R"(["", "\u00e9", "\ud83d\ude00", "q\"\\"])"},
        {R"([1])", 0},
        {R"(["a",null])", 1},
        {R"(["a","b",["c"]])", 2},
        {R"(["a",{"b":1}])", 1},
        {R"(["a",1.5])", 1},
    };
    for (const Case& c : cases)
        tavrel::testing::expect_reads_as<TextList, Strings>(c.json, c.item);
    for (const char* other : {"null", "\"a\"", "3", "{}"})
        tavrel::testing::expect_refused_as<TextList, Strings>(other);
}

} // namespace
} // namespace text_list_test
