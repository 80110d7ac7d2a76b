// The session's readings kept for their chunks: found by provider, tool and arguments whatever
// the chunk, gone once their minutes or the bytes are spent, and dropped by a write of what they
// read.
#include "executor/reading_cache.hpp"

#include "executor/argument_shape.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace tavrel::executor {
namespace reading_cache_test {
namespace {

namespace json = codec::json;
using namespace std::chrono_literals;

json::Value args(const char* text) {
    return *json::parse(text);
}

std::shared_ptr<const ToolOutput> reading(std::string text) {
    return std::make_shared<const ToolOutput>(ToolOutput::Text{std::move(text)});
}

const int k_github = 1;
const int k_jira = 2;
const void* const github = &k_github;
const void* const jira = &k_jira;

TEST(ReadingCache, AReadingServesEveryChunkOfItsCallAlone) {
    ReadingCache cache;
    cache.keep(reading_key(github, "get_issue_comments", args(R"({"key":"gh#1"})")),
               reading("comments"), 100);
    struct Case {
        const void* provider;
        const char* tool;
        const char* arguments;
        bool found;
    };
    const Case cases[] = {
        {github, "get_issue_comments", R"({"key":"gh#1","chunk":2})", true},
        {github, "get_issue_comments", R"({"chunk":7,"key":"gh#1"})", true},
        {github, "get_issue_comments", R"({"key":"gh#1"})", true},
        {github, "get_issue_comments", R"({"key":"gh#2","chunk":2})", false},
        {github, "get_issue", R"({"key":"gh#1","chunk":2})", false},
        // The same call in another context is another provider's reading.
        {jira, "get_issue_comments", R"({"key":"gh#1","chunk":2})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        const auto found = cache.find(reading_key(c.provider, c.tool, args(c.arguments)));
        EXPECT_EQ(found != nullptr, c.found);
        if (found) {
            EXPECT_EQ(found->get_if<ToolOutput::Text>()->text, "comments");
        }
    }
}

// Long arguments are read by the tools' shape, which keeps a list of labels as its text: that
// call keys apart from one giving the same text as a string, which the tool refuses, whether
// the string came in a short call or a long one.
TEST(ReadingCache, AListKeptAsItsTextKeysApartFromThatTextAsAString) {
    const json::ReadShape* shape = arguments_shape("get_issues");
    ASSERT_NE(shape, nullptr);
    json::ParseOptions options;
    options.shape = shape;
    const std::string padding(70 * 1024, ' ');
    const auto kept = json::parse_by_place(R"({"labels":["a"]})" + padding, options);
    const auto kept_string = json::parse_by_place(R"({"labels":"[\"a\"]"})" + padding, options);
    const auto place = json::parse_by_place(R"([null,null,null,["a"]])" + padding, options);
    ASSERT_TRUE(kept && kept_string && place);
    ASSERT_EQ(json::write(kept->value), R"({"labels":"[\"a\"]"})");
    const ReadingKey of_list =
        reading_key(github, "get_issues", JsonArguments(kept->value, kept->elements, shape));
    const ReadingKey of_place =
        reading_key(github, "get_issues", JsonArguments(place->value, place->elements, shape));
    const ReadingKey of_strings[] = {
        reading_key(github, "get_issues", args(R"({"labels":"[\"a\"]"})")),
        reading_key(github, "get_issues",
                    JsonArguments(kept_string->value, kept_string->elements, shape)),
    };
    for (const ReadingKey& of_string : of_strings)
        EXPECT_FALSE(of_list == of_string) << of_string.arguments;
    EXPECT_FALSE(of_place ==
                 reading_key(github, "get_issues", args(R"([null,null,null,"[\"a\"]"])")));
    // The same long call keys alike.
    EXPECT_TRUE(of_list == reading_key(github, "get_issues",
                                       JsonArguments(kept->value, kept->elements, shape)));
}

TEST(ReadingCache, AWriteDropsTheReadingsOfWhatItMayHaveChanged) {
    struct Case {
        const char* what;
        const void* provider;
        const char* written;
        std::vector<bool> kept; // the issue's comments, another issue's, the list of issues
    };
    const Case cases[] = {
        {"a comment on the issue", github, R"({"key":"gh#1","body":"x"})", {false, true, false}},
        {"the key in other letters", github, R"({"key":"GH#1"})", {false, true, false}},
        {"a link naming it",
         github,
         R"({"sourceIssueKey":"gh#9","targetIssueKey":"gh#1"})",
         {false, true, false}},
        {"a new issue", github, R"({"title":"t"})", {true, true, false}},
        {"another provider's", jira, R"({"key":"gh#1"})", {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadingCache cache;
        const ReadingKey keys[] = {
            reading_key(github, "get_issue_comments", args(R"({"key":"gh#1"})")),
            reading_key(github, "get_issue_comments", args(R"({"key":"gh#2"})")),
            reading_key(github, "get_issues", args(R"({"state":"open"})")),
        };
        for (const ReadingKey& key : keys)
            cache.keep(key, reading("r"), 10);
        cache.drop_written(c.provider, args(c.written));
        for (std::size_t i = 0; i < std::size(keys); ++i)
            EXPECT_EQ(cache.find(keys[i]) != nullptr, c.kept[i]) << i;
    }
}

TEST(ReadingCache, ReadingsGoOldestFirstOnceTheirBytesOrMinutesAreSpent) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    ReadingCache cache({.bytes = 1'000, .age = 10min, .now = [&now] { return now; }});
    const auto key = [](int n) {
        return reading_key(github, "get_issue_comments",
                           args(("{\"key\":\"gh#" + std::to_string(n) + "\"}").c_str()));
    };
    // A reading is counted with its key.
    const std::uint64_t k = key(1).arguments.size();
    cache.keep(key(1), reading("1"), 400);
    now += 1min;
    cache.keep(key(2), reading("2"), 400);
    EXPECT_EQ(cache.bytes(), 800 + 2 * k);
    // Over the bytes: the oldest goes.
    cache.keep(key(3), reading("3"), 400);
    EXPECT_EQ(cache.find(key(1)), nullptr);
    EXPECT_NE(cache.find(key(2)), nullptr);
    EXPECT_EQ(cache.bytes(), 800 + 2 * k);
    // Kept again, a reading replaces the earlier one of its call.
    now += 1min;
    cache.keep(key(3), reading("3 again"), 100);
    EXPECT_EQ(cache.bytes(), 500 + 2 * k);
    EXPECT_EQ(cache.find(key(3))->get_if<ToolOutput::Text>()->text, "3 again");
    // One over the whole bound is not kept, and leaves the others.
    cache.keep(key(4), reading("4"), 1'001 - k);
    EXPECT_EQ(cache.find(key(4)), nullptr);
    EXPECT_EQ(cache.size(), 2u);
    // Ten minutes after it was kept, a reading is read anew.
    now += 9min;
    EXPECT_EQ(cache.find(key(2)), nullptr);
    EXPECT_NE(cache.find(key(3)), nullptr);
    now += 1min;
    EXPECT_EQ(cache.find(key(3)), nullptr);
    EXPECT_EQ(cache.bytes(), 0u);
}

} // namespace
} // namespace reading_cache_test
} // namespace tavrel::executor
