// File diff, comment and discussion lists, their forms, and the weight of one comment.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer/diff_render.hpp"
#include "codec/json.hpp"

namespace tavrel::answer {
namespace diff_render_test {
namespace {

namespace json = codec::json;

// Email and avatar_url stay unset and render as null. The id is a string of digits, which TOON has
// to quote so that it does not read back as a number.
core::User bob() {
    return core::User{"9", "bob", std::string("Bob"), std::nullopt, std::nullopt};
}

core::Comment bare_comment(std::string id, std::string body) {
    core::Comment c;
    c.id = std::move(id);
    c.body = std::move(body);
    return c;
}

// All members of a file diff are primitives, so the list takes TOON's tabular form: the header
// gives the count and the member names once, and the row holds the values in that order, null for
// each unset one.
TEST(EncodeFileDiff, NewFileWithoutCounts) {
    core::FileDiff d;
    d.file_path = "src/a.rs";
    d.new_file = true;
    d.diff = "+fn a() {}";
    auto text = encode_file_diff({d});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "[1]{file_path,old_path,new_file,deleted_file,renamed_file,diff,additions,"
                     "deletions}:\n  src/a.rs,null,true,false,false,\"+fn a() {}\",null,null");
    std::string out;
    write_file_diff_json(d, out);
    EXPECT_EQ(out, R"({"file_path":"src/a.rs","old_path":null,"new_file":true,)"
                   R"("deleted_file":false,"renamed_file":false,"diff":"+fn a() {}",)"
                   R"("additions":null,"deletions":null})");
    // Counts that are present are written, 0 included.
    d.additions = 0;
    d.deletions = 3;
    // Zero is a count, not an absence: it must come out as 0, where the unset count above came out
    // as null.
    EXPECT_EQ(*file_diff_value(d).find("additions"), json::Value(0));
    EXPECT_EQ(file_diff_to_value(d), file_diff_value(d));
}

TEST(Renderers, EmptyListsAreTheEncodedEmptyArray) {
    // An empty list has no first record to take member names from, so the text is the bare array,
    // with neither a header nor a trailing colon.
    EXPECT_EQ(*encode_file_diff({}), "[]");
    EXPECT_EQ(*render_comments({}), "[]");
    EXPECT_EQ(*render_discussions({}), "[]");
}

// The second comment's author and position are objects, which a table row cannot hold, so both
// comments are written out member by member. Comments made of primitives alone become a table, as
// inside the discussion d2 below.
TEST(RenderComments, AbsentMembersAreNull) {
    core::Comment plain = bare_comment("c1", "Looks good");
    core::Comment inline_comment = bare_comment("c2", "nit");
    inline_comment.author = bob();
    inline_comment.created_at = "2024-01-02";
    inline_comment.position = core::CodePosition{"src/a.rs", 12, "new", std::nullopt};
    auto text = render_comments({plain, inline_comment});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([2]:
  - id: c1
    body: Looks good
    author: null
    created_at: null
    updated_at: null
    position: null
  - id: c2
    body: nit
    author:
      id: "9"
      username: bob
      name: Bob
      email: null
      avatar_url: null
    created_at: 2024-01-02
    updated_at: null
    position:
      file_path: src/a.rs
      line: 12
      line_type: new
      commit_sha: null)");
}

TEST(WriteCommentJson, CompactWithPositionWriter) {
    core::Comment c = bare_comment("c2", "a \"quoted\" word");
    c.position = core::CodePosition{"b.rs", 3, "old", std::string("abc123")};
    std::string out;
    write_comment_json(c, out);
    EXPECT_EQ(out, R"({"id":"c2","body":"a \"quoted\" word","author":null,"created_at":null,)"
                   R"("updated_at":null,"position":{"file_path":"b.rs","line":3,)"
                   R"("line_type":"old","commit_sha":"abc123"}})");

    // The writer appends key and value to the string it is given, and puts a comma first unless it
    // directly follows the opening brace. Calling it twice shows both cases, so the repeated key
    // here is expected.
    std::string member = "{";
    serialize_code_position(std::nullopt, member);
    serialize_code_position(c.position, member);
    member += "}";
    EXPECT_EQ(member, R"({"position":null,"position":{"file_path":"b.rs","line":3,)"
                      R"("line_type":"old","commit_sha":"abc123"}})");
}

TEST(RenderDiscussions, UnresolvedWithoutComments) {
    core::Discussion open;
    open.id = "d1";
    core::Discussion done;
    done.id = "d2";
    done.resolved = true;
    done.resolved_by = bob();
    // The author, times and position of this comment are null, which counts as primitive, so even
    // a single comment is written as a table with a header and one row.
    done.comments = {bare_comment("c1", "fixed")};
    json::Value v = discussion_value(open);
    EXPECT_EQ(json::write(v), R"({"id":"d1","resolved":false,"resolved_by":null,)"
                              R"("comments":[],"position":null})");
    EXPECT_EQ(discussion_value(done), core::discussion_to_value(done));
    auto text = render_discussions({open, done});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([2]:
  - id: d1
    resolved: false
    resolved_by: null
    comments: []
    position: null
  - id: d2
    resolved: true
    resolved_by:
      id: "9"
      username: bob
      name: Bob
      email: null
      avatar_url: null
    comments[1]{id,body,author,created_at,updated_at,position}:
      c1,fixed,null,null,null,null
    position: null)");
}

TEST(MeasureComment, HeuristicTokensOfTheSingleObjectToon) {
    // The TOON of a comment with only id and body is 73 bytes plus their lengths:
    // 77 bytes are exactly 22 tokens, 78 round up to 23.
    EXPECT_EQ(measure_comment(bare_comment("c1", "ok")), 22u);
    // A token is 3.5 bytes here: 77 / 3.5 is exactly 22, while 78 / 3.5 is about 22.3. One more
    // byte must therefore add a token, which rounding down or to the nearest would miss.
    EXPECT_EQ(measure_comment(bare_comment("c1", "ok!")), 23u);
}

} // namespace
} // namespace diff_render_test
} // namespace tavrel::answer
