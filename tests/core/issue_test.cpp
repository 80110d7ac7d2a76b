// Issue and user records: the members each form writes, and every read failure word for word.
#include "core/issue.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace issue_test {
namespace {

using namespace tavrel::core;
namespace json = tavrel::codec::json;

// Hands back a plain value with no error to check, so the failures asserted below come from the
// record readers and not from the parser.
json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

// Sets four strings and leaves every optional unset and every list empty. The exact text in the
// first write test and the member counts further down rest on this, so a new value here changes
// them.
Issue minimal_issue() {
    Issue i;
    i.key = "gh#1";
    i.title = "Crash";
    i.state = "open";
    i.source = "github";
    return i;
}

// Gives every member a value, picked from the awkward ones: escapes, non-ASCII bytes, an empty
// label, an empty date and two levels of subtasks. The round-trip test needs all of them to
// survive unchanged.
Issue full_issue() {
    Issue i = minimal_issue();
    i.description = "line1\nline2 \"quoted\" caf\xc3\xa9 \x01";
    i.priority = "high";
    i.labels = {"bug", ""};
    i.author = User{"42", "octo", "Octo Cat", std::nullopt, "https://a/x.png"};
    i.assignees = {User{"7", "dev", std::nullopt, "dev@example.com", std::nullopt}};
    i.url = "https://example.com/1";
    i.created_at = "2024-01-02T03:04:05Z";
    // An empty string is still a set value and has to come back as "", not as null.
    i.updated_at = "";
    // The largest 32-bit unsigned number; one more, 4294967296, is refused in the failure cases.
    i.attachments_count = 4294967295u;
    i.parent = "gh#0";
    Issue child = minimal_issue();
    child.key = "gh#2";
    // The child gets its own subtask before it is listed under the issue, because the braces on
    // the next line copy it; a later change to `child` would not reach `i`.
    child.subtasks = {minimal_issue()};
    i.subtasks = {child};
    return i;
}

std::vector<std::string> member_names(const json::Value& v) {
    std::vector<std::string> names;
    for (const auto& m : v.as_object())
        names.push_back(m.key);
    return names;
}

// Compares the whole text, so it fixes the member order, the two-space indent and the short form
// of empty lists, along with which members appear. An absent optional is written as null, while
// attachments_count, parent and subtasks are left out.
TEST(IssueWrite, MinimalIssueHasTwelveMembersInFieldOrder) {
    EXPECT_EQ(write_issues_json({minimal_issue()}), R"([
  {
    "key": "gh#1",
    "title": "Crash",
    "description": null,
    "state": "open",
    "source": "github",
    "priority": null,
    "labels": [],
    "author": null,
    "assignees": [],
    "url": null,
    "created_at": null,
    "updated_at": null
  }
])");
    // An empty list has no line break between its brackets.
    EXPECT_EQ(write_issues_json({}), "[]");
}

TEST(IssueWrite, LastThreeMembersOnlyWhenTheyHoldSomething) {
    Issue i = minimal_issue();
    // Zero and the empty string count as holding something, because the optionals are set. Only an
    // unset optional or an empty subtask list drops its member.
    i.attachments_count = 0;
    i.parent = "";
    json::Value v = issue_to_value(i);
    // Twelve fixed members plus attachments_count and parent make 14. It is an ASSERT because the
    // next lines dereference what find() returns.
    ASSERT_EQ(v.as_object().size(), 14u);
    EXPECT_EQ(*v.find("attachments_count"), json::Value(0u));
    // Pins the stored kind as well as the number, so the count stays an unsigned integer in the
    // value tree.
    EXPECT_EQ(v.find("attachments_count")->kind(), json::Kind::UInt);
    EXPECT_EQ(*v.find("parent"), json::Value(""));
    EXPECT_EQ(v.find("subtasks"), nullptr);

    Issue parent = minimal_issue();
    Issue child = minimal_issue();
    child.key = "gh#2";
    // Built from the inside out, since each braced list copies the issue put into it.
    child.subtasks = {minimal_issue()};
    parent.subtasks = {child};
    json::Value pv = issue_to_value(parent);
    const json::Value& c = pv.find("subtasks")->as_array()[0];
    EXPECT_EQ(c.find("key")->as_string(), "gh#2");
    const json::Value& grandchild = c.find("subtasks")->as_array()[0];
    // The rule for leaving members out holds at every depth: the grandchild has no subtasks, so it
    // is back to twelve members.
    EXPECT_EQ(grandchild.find("subtasks"), nullptr);
    EXPECT_EQ(member_names(grandchild).size(), 12u);
}

TEST(IssueWrite, TextFormEscapesAndKeepsUtf8) {
    Issue i = minimal_issue();
    i.description = "a\"b\\c\nd\te\x01\x1f caf\xc3\xa9";
    std::string text = write_issues_json({i});
    EXPECT_NE(text.find(R"("description": "a\"b\\c\nd\te\u0001\u001f caf)"
                        "\xc3\xa9\""),
              std::string::npos)
        << text;
}

TEST(UserWrite, AlwaysFiveMembers) {
    // All three optionals are unset and still appear as null, unlike the last three members of an
    // issue.
    User u{"1", "me", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(json::write(u.serialize()),
              R"({"id":"1","username":"me","name":null,"email":null,"avatar_url":null})");
}

// The same issues go through two routes: text, which also exercises the writer's escaping and the
// parser, and the value tree alone. A failure in the first loop-free part only therefore points at
// the text side.
TEST(IssueRoundTrip, BothFormsReadBackEqual) {
    const std::vector<Issue> issues = {minimal_issue(), full_issue()};
    auto from_text = read_issues(parse(write_issues_json(issues)));
    // Stops the test here on a failed read, since the next line dereferences the result.
    ASSERT_TRUE(from_text) << from_text.error().message;
    EXPECT_EQ(*from_text, issues);
    for (const auto& i : issues) {
        auto from_value = Issue::deserialize(issue_to_value(i));
        ASSERT_TRUE(from_value) << from_value.error().message;
        EXPECT_EQ(*from_value, i);
    }
}

// Subtasks nest as deep as the parser lets a document go (an object and an array per level).
TEST(IssueRoundTrip, DeepSubtaskChain) {
    Issue root = minimal_issue();
    Issue* at = &root;
    // 62 rounds give 63 issues. Each one adds an array and an object, so the innermost issue sits
    // 126 containers deep and its empty labels list makes 127. Another round would add two more.
    for (int depth = 0; depth < 62; ++depth) {
        at->subtasks = {minimal_issue()};
        // `at` points into the vector just assigned. That stays valid because later rounds only
        // replace the subtasks of the newest issue, never a list further up.
        at = &at->subtasks[0];
    }
    auto back = read_issues(parse(write_issues_json({root})));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->at(0), root);
}

// `input` owns its text because many cases build it with issue_with(); `name` only labels a failed
// check.
struct ReadCase {
    const char* name;
    std::string input;
    const char* expected; // error text, or "" when the read succeeds
};

// Members every valid issue needs; cases add to or take from it.
std::string issue_with(std::string_view extra, std::string_view without = "") {
    // Both parameters take part in replacing a member: name it in `without` and give the new JSON
    // text in `extra`, as "labels null" does. Giving it in `extra` alone writes it twice, which is
    // how "title twice" gets its duplicate. The default `without` matches no member and so removes
    // none.
    std::vector<std::pair<std::string, std::string>> members = {
        {"key", R"("k")"},    {"title", R"("t")"}, {"state", R"("open")"},
        {"source", R"("s")"}, {"labels", "[]"},    {"assignees", "[]"},
    };
    std::string out = "{";
    for (const auto& [k, v] : members) {
        if (k == without)
            continue;
        // Anything beyond the opening brace means a member was already written. Testing the text
        // rather than the loop position keeps the commas right when the first member, key, is the
        // one left out.
        if (out.size() > 1)
            out += ",";
        out += "\"" + k + "\":" + v;
    }
    if (!extra.empty())
        out += std::string(out.size() > 1 ? "," : "") + std::string(extra);
    return out + "}";
}

TEST(IssueRead, Failures) {
    // Names match by exact case, so "Key" is an unknown member and key counts as missing, while
    // "KEY":5 is skipped without a look at its type. Null is fine for an optional such as
    // description but not for a list. In array form the last three elements may be absent, so 12
    // are enough; 11 fail with a message that still speaks of 15, and 16 fail with a different
    // one.
    const ReadCase cases[] = {
        {"all required present", issue_with(""), ""},
        {"labels missing", issue_with("", "labels"), "missing field `labels`"},
        {"labels null", issue_with(R"("labels":null)", "labels"),
         "invalid type: null, expected a sequence"},
        {"key in other case", issue_with(R"("Key":"k")", "key"), "missing field `key`"},
        {"first missing in field order", R"({"labels":[],"assignees":[]})", "missing field `key`"},
        {"state missing", issue_with("", "state"), "missing field `state`"},
        {"title twice", issue_with(R"("title":"again")"), "duplicate field `title`"},
        {"description null", issue_with(R"("description":null)"), ""},
        {"unknown members skipped", issue_with(R"("extra":{"x":[1,{"y":null}]},"KEY":5)"), ""},
        {"count -1", issue_with(R"("attachments_count":-1)"),
         "invalid value: integer `-1`, expected u32"},
        {"count too large", issue_with(R"("attachments_count":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {"count fraction", issue_with(R"("attachments_count":1.5)"),
         "invalid type: floating point `1.5`, expected u32"},
        {"count string", issue_with(R"("attachments_count":"3")"),
         "invalid type: string \"3\", expected u32"},
        {"count max", issue_with(R"("attachments_count":4294967295)"), ""},
        {"subtasks null", issue_with(R"("subtasks":null)"),
         "invalid type: null, expected a sequence"},
        {"subtask error passes up", issue_with(R"("subtasks":[{"key":"c"}])"),
         "missing field `title`"},
        {"author not a user", issue_with(R"("author":"me")"),
         "invalid type: string \"me\", expected struct User"},
        {"author lacks username", issue_with(R"("author":{"id":"1"})"), "missing field `username`"},
        {"assignee wrong kind", issue_with(R"("assignees":[5])", "assignees"),
         "invalid type: integer `5`, expected struct User"},
        {"labels element", issue_with(R"("labels":[true])", "labels"),
         "invalid type: boolean `true`, expected a string"},
        {"twelve elements", R"(["k","t",null,"open","s",null,[],null,[],null,null,null])", ""},
        {"eleven elements", R"(["k","t",null,"open","s",null,[],null,[],null,null])",
         "invalid length 11, expected struct Issue with 15 elements"},
        {"sixteen elements",
         R"(["k","t",null,"open","s",null,[],null,[],null,null,null,1,"p",[],0])",
         "invalid length 16, expected fewer elements in array"},
        {"string", R"("gh#1")", "invalid type: string \"gh#1\", expected struct Issue"},
        {"null", "null", "invalid type: null, expected struct Issue"},
        {"number", "3", "invalid type: integer `3`, expected struct Issue"},
    };
    for (const auto& c : cases) {
        auto r = Issue::deserialize(parse(c.input));
        // A successful read is turned into "", so one comparison serves both outcomes, and a case
        // that should fail but succeeds shows up as an empty text against the expected message.
        EXPECT_EQ(r ? std::string() : r.error().message, c.expected) << c.name;
    }
}

TEST(IssueRead, ArrayFormLeavesTheLastThreeEmpty) {
    // Elements are matched by position, so the nulls must stay in place for description, priority,
    // author, url and the two dates. After the twelfth, the members keep their defaults.
    auto r =
        Issue::deserialize(parse(R"(["k","t",null,"open","s",null,[],null,[],null,null,null])"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->attachments_count);
    EXPECT_FALSE(r->parent);
    EXPECT_TRUE(r->subtasks.empty());
    // With all fifteen elements, 3, "par" and [] land in attachments_count, parent and subtasks.
    auto full = Issue::deserialize(
        parse(R"(["k","t","d","open","s","p",["l"],null,[],"u","c","m",3,"par",[]])"));
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->attachments_count, 3u);
    EXPECT_EQ(full->parent, "par");
}

TEST(IssueRead, ListFailsAsAWholeAtTheFirstBadElement) {
    // The third element lacks state and the fourth lacks key. Getting the message about state
    // shows that reading stops at the first bad element, with no partial list returned.
    std::string list = "[" + issue_with("") + "," + issue_with("") + "," + issue_with("", "state") +
                       "," + issue_with("", "key") + "]";
    auto r = read_issues(parse(list));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "missing field `state`");
    // A single issue object is not taken as a list of one.
    EXPECT_EQ(read_issues(parse(issue_with(""))).error().message,
              "invalid type: map, expected a sequence");
    EXPECT_EQ(read_issues(parse("[]"))->size(), 0u);
}

TEST(UserRead, Failures) {
    // Only id and username are required in object form, and a number is not converted to a text
    // id. A repeated member is refused even when its first value was null. The array form needs
    // exactly five elements; nothing may be left off the end as it may for an issue.
    const ReadCase cases[] = {
        {"id and username", R"({"username":"u","id":"1"})", ""},
        {"name null", R"({"id":"1","username":"u","name":null})", ""},
        {"id missing", R"({"username":"u"})", "missing field `id`"},
        {"both missing", R"({})", "missing field `id`"},
        {"username missing", R"({"id":"1"})", "missing field `username`"},
        {"numeric id", R"({"id":1,"username":"u"})",
         "invalid type: integer `1`, expected a string"},
        {"repeated", R"({"id":"1","username":"u","email":null,"email":"x"})",
         "duplicate field `email`"},
        {"five elements", R"(["1","u",null,null,null])", ""},
        {"four elements", R"(["1","u",null,null])",
         "invalid length 4, expected struct User with 5 elements"},
        {"six elements", R"(["1","u",null,null,null,null])",
         "invalid length 6, expected fewer elements in array"},
        {"flag", "true", "invalid type: boolean `true`, expected struct User"},
    };
    for (const auto& c : cases) {
        auto r = User::deserialize(parse(c.input));
        EXPECT_EQ(r ? std::string() : r.error().message, c.expected) << c.name;
    }
}

TEST(IssueValueHelpers, SetMembersKeepTheirPlace) {
    json::Object o;
    // The null is there to be overwritten. With "z" after it, a helper that removed and appended
    // the member would move it behind "z" and fail the order check.
    o.append("assignees", json::Value(nullptr));
    o.append("z", 1);
    value_map_field_assignees(o, "assignees", {User{"1", "u", {}, {}, {}}});
    // The second argument is the member name, so the same helper can write another list of users.
    value_map_field_assignees(o, "reviewers", {});
    // No author still writes a member, holding null.
    value_map_field_author(o, std::nullopt);
    value_map_field_attachments_count(o, 0);
    serialize_subtasks(o, {minimal_issue()});
    EXPECT_EQ(json::write(*o.find("assignees")),
              R"([{"id":"1","username":"u","name":null,"email":null,"avatar_url":null}])");
    EXPECT_EQ(*o.find("author"), json::Value(nullptr));
    std::vector<std::string> names;
    for (const auto& m : o)
        names.push_back(m.key);
    // The two members already present come first, then the new ones in the order of the calls. The
    // extra parentheses are needed because the macro would otherwise split its arguments at the
    // commas inside the braces.
    EXPECT_EQ(names, (std::vector<std::string>{"assignees", "z", "reviewers", "author",
                                               "attachments_count", "subtasks"}));
    EXPECT_EQ(o.find("subtasks")->as_array()[0], issue_to_value(minimal_issue()));
}

} // namespace
} // namespace issue_test
