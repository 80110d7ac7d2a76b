// Follow-up arguments projected from results, and the plain text of JSON values.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "pipeline/projections.hpp"
#include "support/files.hpp"

namespace tavrel::pipeline {
namespace projections_test {
namespace {

namespace json = codec::json;

json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

// Compares values by their written JSON, so a test can list its expected results as plain strings
// and a mismatch prints readable text.
std::vector<std::string> texts_of(const std::vector<json::Value>& values) {
    std::vector<std::string> out;
    for (const auto& v : values)
        out.push_back(json::write(v));
    return out;
}

// The limit counts results, not items looked at: with a limit of 1, the number 3 and the object
// whose url is 5 are passed over and u1 still comes out.
TEST(ProjectUrlValues, SkipsItemsWithoutAStringUrlAndStopsAtTheLimit) {
    json::Value items = parse(R"([3, {"url": 5}, {"url": "u1"}, {"url": "u2"}, {"title": "x"}])");
    const auto& list = items.as_array();
    EXPECT_EQ(texts_of(project_url_values(list, "url", 1).collect()),
              (std::vector<std::string>{R"({"url":"u1"})"}));
    // The second argument names only the member written out; the value is still read from "url". A
    // limit above the two matches just ends with the list.
    EXPECT_EQ(texts_of(project_url_values(list, "target", 5).collect()),
              (std::vector<std::string>{R"({"target":"u1"})", R"({"target":"u2"})"}));
    EXPECT_TRUE(project_url_values(list, "url", 0).collect().empty());
}

// A path that is not a string does not end the search in its item: {"path": 7} falls through to
// match_path and gives c.txt. Items with neither a usable string nor member add nothing, and the
// order of the list is kept.
TEST(ProjectPathValues, StringsThenPathThenMatchPath) {
    json::Value items = parse(
        R"(["a.txt", {"path": "b.txt"}, {"path": 7, "match_path": "c.txt"}, {"name": "d"}, 4])");
    std::vector<std::string> paths;
    for (const auto& p : project_path_values(items.as_array()))
        paths.push_back(p);
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// The carriage return of a CRLF ending goes with the trimming, and a last line without a newline
// still counts.
TEST(ProjectLines, TrimmedNonBlankLines) {
    EXPECT_EQ(project_lines("  x.txt  \n\t \ny.txt\r\n").collect(),
              (std::vector<std::string>{"x.txt", "y.txt"}));
    // Unicode white space is trimmed too (no-break space, ideographic space).
    EXPECT_EQ(project_lines("\xC2\xA0z.txt\xE3\x80\x80\nlast").collect(),
              (std::vector<std::string>{"z.txt", "last"}));
    // Empty input gives no lines at all, not one empty line.
    EXPECT_TRUE(project_lines("").collect().empty());
}

TEST(CollectMemberValues, Table) {
    struct Case {
        std::string json;
        std::string member;
        std::vector<std::string> expected;
        bool complete;
    };
    // A null value is still a match, but a bare string equal to the name is not, since only member
    // names are compared.
    const Case cases[] = {
        // Five matches: the first three, then the walk stops.
        {R"([{"id":1},{"id":2},{"id":3},{"id":4},{"id":5}])",
         "id",
         {R"({"arg":1})", R"({"arg":2})", R"({"arg":3})"},
         false},
        // A match inside a match's value comes right after it.
        {R"({"id":{"id":"inner"},"next":{"id":"later"}})",
         "id",
         {R"({"arg":{"id":"inner"}})", R"({"arg":"inner"})", R"({"arg":"later"})"},
         false},
        {R"({"a":[{"id":"x"}],"b":{"c":{"id":null}}})",
         "id",
         {R"({"arg":"x"})", R"({"arg":null})"},
         true},
        // Names match byte for byte.
        {R"({"ID":1,"Id":2})", "id", {}, true},
        {R"("id")", "id", {}, true},
    };
    for (const auto& c : cases) {
        std::vector<json::Value> out;
        // The result turns false as soon as the third match is taken, even when nothing is left to
        // find: the second case holds exactly three matches and still reports false.
        bool complete = collect_member_values(parse(c.json), c.member, "arg", out);
        EXPECT_EQ(texts_of(out), c.expected) << c.json;
        EXPECT_EQ(complete, c.complete) << c.json;
    }
}

// Strings come out unquoted and unescaped and null as empty text, while numbers keep their
// spelling (1e2 does not become 100) and containers are written compactly.
TEST(JsonValueText, Table) {
    struct Case {
        std::string json;
        std::string expected;
    };
    const Case cases[] = {
        {"null", ""},
        {"true", "true"},
        {"false", "false"},
        {"-12", "-12"},
        {"1e2", "1e2"},
        {"0.5", "0.5"},
        {R"("say \"hi\"\n")", "say \"hi\"\n"},
        {"[1, 2]", "[1,2]"},
        {R"({ "a" : [ ] , "b":"c" })", R"({"a":[],"b":"c"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_value_text(parse(c.json)), c.expected) << c.json;
}

TEST(JsonObjectWithEntry, OneMember) {
    EXPECT_EQ(json::write(json_object_with_entry("file_path", json::Value("a.rs"))),
              R"({"file_path":"a.rs"})");
}

} // namespace
} // namespace projections_test
} // namespace tavrel::pipeline
