// Comments, discussions and code positions: written members and read failures word for word.
#include "core/comment.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace comment_test {
namespace {

using namespace tavrel::core;
namespace json = tavrel::codec::json;

json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

TEST(CommentWrite, EveryMemberAlwaysWritten) {
    Comment c{"c1", "hello", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(
        json::write(comment_to_value(c)),
        R"({"id":"c1","body":"hello","author":null,"created_at":null,"updated_at":null,"position":null})");
    // The nested position keeps the same rule: its empty commit_sha appears as null.
    c.position = CodePosition{"a.cpp", 0, "new", std::nullopt};
    EXPECT_EQ(json::write(*comment_to_value(c).find("position")),
              R"({"file_path":"a.cpp","line":0,"line_type":"new","commit_sha":null})");
    EXPECT_EQ(write_comments_json({}), "[]");
    EXPECT_EQ(write_discussions_json({}), "[]");
}

// The list writers indent by two spaces per level, and the expected texts are compared whole, so
// spacing and member order count too. An empty list stays on one line as [], while a filled one
// opens a level of its own.
TEST(DiscussionWrite, NestedValuesIndentedOneLevelDeeper) {
    Discussion d;
    d.id = "d1";
    EXPECT_EQ(write_discussions_json({d}), R"([
  {
    "id": "d1",
    "resolved": false,
    "resolved_by": null,
    "comments": [],
    "position": null
  }
])");
    d.resolved = true;
    d.resolved_by = User{"1", "u", std::nullopt, std::nullopt, std::nullopt};
    d.comments = {Comment{"c", "b", std::nullopt, "t", std::nullopt, std::nullopt}};
    d.position = CodePosition{"f", 3, "old", "abc"};
    EXPECT_EQ(write_discussions_json({d}), R"([
  {
    "id": "d1",
    "resolved": true,
    "resolved_by": {
      "id": "1",
      "username": "u",
      "name": null,
      "email": null,
      "avatar_url": null
    },
    "comments": [
      {
        "id": "c",
        "body": "b",
        "author": null,
        "created_at": "t",
        "updated_at": null,
        "position": null
      }
    ],
    "position": {
      "file_path": "f",
      "line": 3,
      "line_type": "old",
      "commit_sha": "abc"
    }
  }
])");
    // A default Discussion goes along to show that its empty id, false flag and empty list are
    // still written, since the reader would refuse a discussion without `resolved` or `comments`.
    auto back = read_discussions(parse(write_discussions_json({d, Discussion{}})));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, (std::vector<Discussion>{d, Discussion{}}));
}

// One row of the read tables for positions, comments and discussions below.
struct Case {
    const char* input;
    const char* expected; // "" when the read succeeds
};

// An object may leave out commit_sha, but an array is positional and needs all four elements, so
// ["f",1,"new"] fails where the matching object reads. Missing members are reported in declaration
// order: {"line":1} names `file_path`, not `line_type`. A repeated key is refused before missing
// ones are looked for. The line must be an integer from 0 to 4294967295, so 4294967296 is one too
// many, and neither 12.0 nor "12" is converted.
TEST(CodePositionRead, Cases) {
    const Case cases[] = {
        {"null", ""},
        {R"({"file_path":"f","line":1,"line_type":"new"})", ""},
        {R"(["f",1,"new",null])", ""},
        {R"({"file_path":"f","line_type":"new"})", "missing field `line`"},
        {R"({"line":1})", "missing field `file_path`"},
        {R"({"file_path":"f","line":1})", "missing field `line_type`"},
        {R"({"file_path":"f","line":-1,"line_type":"new"})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"file_path":"f","line":4294967296,"line_type":"new"})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"file_path":"f","line":12.0,"line_type":"new"})",
         "invalid type: floating point `12.0`, expected u32"},
        {R"({"file_path":"f","line":"12","line_type":"new"})",
         "invalid type: string \"12\", expected u32"},
        {R"({"file_path":"f","file_path":"g"})", "duplicate field `file_path`"},
        {R"(["f",1,"new"])", "invalid length 3, expected struct CodePosition with 4 elements"},
        {R"(["f",1])", "invalid length 2, expected struct CodePosition with 4 elements"},
        {R"(["f",1,"new",null,5])", "invalid length 5, expected fewer elements in array"},
        {R"("f:1")", "invalid type: string \"f:1\", expected struct CodePosition"},
    };
    for (const auto& c : cases) {
        auto r = CodePosition::deserialize(parse(c.input));
        // Success is mapped to an empty string, so one comparison covers both outcomes and the
        // input is printed when it fails.
        EXPECT_EQ(r ? std::string() : r.error().message, c.expected) << c.input;
    }
    // The table shows just that null reads without an error; this shows that the result is an
    // empty optional and not a position with default members.
    EXPECT_EQ(CodePosition::deserialize(parse("null")).value(), std::nullopt);
}

// Keys are case-sensitive and unknown ones are skipped, so "Body" leads to a missing `body` and
// not to a complaint about the key. Failures inside author or position come up with their own
// text, without naming the member they came from. The array form needs its trailing nulls: five
// elements are too few, six read, seven are too many.
TEST(CommentRead, Cases) {
    const Case cases[] = {
        {R"({"id":"1","body":"b"})", ""},
        {R"({"id":"1","body":"b","position":null,"author":null})", ""},
        {R"({"id":"1"})", "missing field `body`"},
        {R"({})", "missing field `id`"},
        {R"({"id":"1","Body":"b"})", "missing field `body`"},
        {R"({"id":null,"body":"b"})", "invalid type: null, expected a string"},
        {R"({"id":"1","body":"b","author":[]})",
         "invalid length 0, expected struct User with 5 elements"},
        {R"({"id":"1","body":"b","position":["f",1,"new"]})",
         "invalid length 3, expected struct CodePosition with 4 elements"},
        {R"({"id":"1","body":"b","created_at":1})", "invalid type: integer `1`, expected a string"},
        {R"(["1","b",null,null,null])",
         "invalid length 5, expected struct Comment with 6 elements"},
        {R"(["1","b",null,null,null,null])", ""},
        {R"(["1","b",null,null,null,null,null])",
         "invalid length 7, expected fewer elements in array"},
        {"7", "invalid type: integer `7`, expected struct Comment"},
    };
    for (const auto& c : cases) {
        auto r = Comment::deserialize(parse(c.input));
        EXPECT_EQ(r ? std::string() : r.error().message, c.expected) << c.input;
    }
    // An explicit null leaves the position empty.
    auto no_position = Comment::deserialize(parse(R"({"id":"1","body":"b","position":null})"));
    ASSERT_TRUE(no_position);
    EXPECT_FALSE(no_position->position);
}

// `resolved` and `comments` must be present even when they would be false or empty, and null does
// not pass for an empty list. `resolved_by` and `position` may be left out of an object but not
// out of an array, which needs all five elements.
TEST(DiscussionRead, Cases) {
    const Case cases[] = {
        {R"({"id":"d","resolved":false,"comments":[]})", ""},
        {R"({"id":"d","resolved":"true","comments":[]})",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"id":"d","resolved":false})", "missing field `comments`"},
        {R"({"id":"d","comments":[]})", "missing field `resolved`"},
        {R"({"id":"d","resolved":false,"comments":[{"id":"c"}]})", "missing field `body`"},
        {R"({"id":"d","resolved":false,"comments":null})",
         "invalid type: null, expected a sequence"},
        {R"(["d",false,null,[]])", "invalid length 4, expected struct Discussion with 5 elements"},
        {R"(["d",false,null,[],null])", ""},
        {"[]", "invalid length 0, expected struct Discussion with 5 elements"},
        {R"("d")", "invalid type: string \"d\", expected struct Discussion"},
    };
    for (const auto& c : cases) {
        auto r = Discussion::deserialize(parse(c.input));
        EXPECT_EQ(r ? std::string() : r.error().message, c.expected) << c.input;
    }
}

// A list is read only from an array: a lone comment object is not taken as a list of one, nor null
// as an empty list.
TEST(CommentListRead, NeedsAnArrayAndStopsAtTheFirstFailure) {
    EXPECT_EQ(read_comments(parse(R"({"id":"1","body":"b"})")).error().message,
              "invalid type: map, expected a sequence");
    EXPECT_EQ(read_discussions(parse("null")).error().message,
              "invalid type: null, expected a sequence");
    // The second item lacks `body` and the third lacks `id` first of all. Getting the `body`
    // message shows that reading ended at the second.
    EXPECT_EQ(read_comments(parse(R"([{"id":"1","body":"b"},{"id":"2"},{}])")).error().message,
              "missing field `body`");
    // The second item has its keys in another order and an unknown `x`, and both are accepted.
    auto ok = read_comments(parse(R"([{"id":"1","body":"b"},{"body":"c","id":"2","x":1}])"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 2u);
}

} // namespace
} // namespace comment_test
