// Issue and merge-request tables at each detail level, and the record forms under them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer/renderers.hpp"
#include "codec/json.hpp"
#include "core/issue.hpp"

namespace tavrel::answer {
namespace renderers_test {
namespace {

namespace json = codec::json;

// The id is text made only of digits, so the table form writes it quoted as "7"; unquoted it would
// read back as a number. The three unset members show up as null in the full form.
core::User ann() {
    return core::User{"7", "ann", std::nullopt, std::nullopt, std::nullopt};
}

// Sets the optional members but leaves assignees and both timestamps alone, so the full form of
// one issue covers set values, an empty list and nulls together.
core::Issue rich_issue() {
    core::Issue i;
    i.key = "gh#1";
    i.title = "Fix login";
    i.state = "open";
    i.source = "github";
    i.priority = "high";
    i.labels = {"bug", "ui"};
    i.description = "Login fails";
    i.author = ann();
    i.url = "https://x/1";
    return i;
}

// Nothing optional: the standard level keeps exactly key, title, state and source.
core::Issue bare_issue() {
    // The comma in the title is deliberate: it is the row delimiter of the table form, so this
    // title must come out quoted while "Fix login" does not.
    core::Issue i;
    i.key = "gh#2";
    i.title = "Add a, b";
    i.state = "closed";
    i.source = "github";
    return i;
}

// Keeps the object's own member order, so comparing the result checks the order of the members as
// well as their presence.
std::vector<std::string> member_names(const json::Value& v) {
    std::vector<std::string> names;
    for (const auto& m : v.as_object())
        names.push_back(m.key);
    return names;
}

// The full level writes the same twelve members for both issues, with null for an absent value and
// [] for an empty list. Since author can be an object and labels a list, the rows can't be put
// under one column header and are written as list items. The comparison is exact, so indentation
// and the missing final newline count.
const std::string k_issues_full = R"([2]:
  - key: gh#1
    title: Fix login
    description: Login fails
    state: open
    source: github
    priority: high
    labels[2]: bug,ui
    author:
      id: "7"
      username: ann
      name: null
      email: null
      avatar_url: null
    assignees: []
    url: "https://x/1"
    created_at: null
    updated_at: null
  - key: gh#2
    title: "Add a, b"
    description: null
    state: closed
    source: github
    priority: null
    labels: []
    author: null
    assignees: []
    url: null
    created_at: null
    updated_at: null)";

// The standard level drops absent members, so the second issue has four lines and the first nine.
// The rows then differ in their names, which again rules out a column header. The author shrinks
// to the username, and description moves behind labels, unlike in the full form.
const std::string k_issues_standard = R"([2]:
  - key: gh#1
    title: Fix login
    state: open
    source: github
    priority: high
    labels[2]: bug,ui
    description: Login fails
    author: ann
    url: "https://x/1"
  - key: gh#2
    title: "Add a, b"
    state: closed
    source: github)";

// With just three scalar members that both issues have, the names move into the header and each
// issue takes one line.
const std::string k_issues_minimal = R"([2]{key,title,state}:
  gh#1,Fix login,open
  gh#2,"Add a, b",closed)";

TEST(RenderIssueTable, EachLevelByte) {
    // The level is a plain byte so that values with no named level can be tried too. The expected
    // text is held by reference, which works because the strings it is bound to live at namespace
    // scope.
    struct Case {
        std::uint8_t level;
        const std::string& expected;
    };
    // Bytes above 2 must render as the minimal level: 3 is the first value past it and 255 the
    // largest a byte can hold.
    const Case cases[] = {
        {0, k_issues_full},    {1, k_issues_standard},  {2, k_issues_minimal},
        {3, k_issues_minimal}, {255, k_issues_minimal},
    };
    std::vector<core::Issue> issues{rich_issue(), bare_issue()};
    for (const auto& c : cases) {
        auto text = render_issue_table(issues, static_cast<TrimLevel>(c.level));
        // Stops before the result is dereferenced below. The level is cast to int because a
        // std::uint8_t would be printed as a character.
        ASSERT_TRUE(text) << int(c.level);
        EXPECT_EQ(*text, c.expected) << "level " << int(c.level);
    }
}

TEST(RenderIssueTable, EmptyListIsTheEncodedEmptyArray) {
    // With no rows there is nothing to trim, so the three levels must agree on the text.
    for (auto level : {TrimLevel::full, TrimLevel::standard, TrimLevel::minimal}) {
        auto text = render_issue_table({}, level);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, "[]");
    }
}

TEST(IssueValue, OptionalTailMembersAppearOnlyWhenPresent) {
    // Even an issue with nothing optional gives twelve members, since those that are null or empty
    // are still written.
    core::Issue i = bare_issue();
    EXPECT_EQ(member_names(issue_value(i)),
              (std::vector<std::string>{"key", "title", "description", "state", "source",
                                        "priority", "labels", "author", "assignees", "url",
                                        "created_at", "updated_at"}));

    // Zero is a set value here, so the member must appear; its presence depends on the count being
    // set, not on it being above zero. Together with parent and subtasks this makes 12 + 3 = 15
    // members.
    i.attachments_count = 0;
    i.parent = "gh#9";
    core::Issue sub = bare_issue();
    sub.key = "gh#3";
    // Gives a second level of nesting: gh#3 sits under the issue and gh#2 under gh#3, which the
    // lookups below follow.
    sub.subtasks = {bare_issue()};
    i.subtasks = {sub};
    json::Value v = issue_value(i);
    EXPECT_EQ(member_names(v).size(), 15u);
    EXPECT_EQ(*v.find("attachments_count"), json::Value(0));
    EXPECT_EQ(*v.find("parent"), json::Value("gh#9"));
    // Subtasks nest in the same form, their own subtasks included.
    const json::Value& nested = v.find("subtasks")->as_array()[0];
    // The reference points into v, so v has to stay alive and unchanged while it is in use.
    EXPECT_EQ(*nested.find("key"), json::Value("gh#3"));
    EXPECT_EQ(*nested.find("subtasks")->as_array()[0].find("key"), json::Value("gh#2"));
    // The same form the shared record codec gives.
    EXPECT_EQ(v, core::issue_to_value(i));
}

// Shows both rules in one text: url is absent but written as null, while parent and subtasks are
// absent and leave no member at all.
TEST(WriteIssueJson, CompactFullForm) {
    core::Issue i = bare_issue();
    i.attachments_count = 2;
    i.author = ann();
    std::string out;
    write_issue_json(i, out);
    EXPECT_EQ(out, R"({"key":"gh#2","title":"Add a, b","description":null,"state":"closed",)"
                   R"("source":"github","priority":null,"labels":[],"author":{"id":"7",)"
                   R"("username":"ann","name":null,"email":null,"avatar_url":null},)"
                   R"("assignees":[],"url":null,"created_at":null,"updated_at":null,)"
                   R"("attachments_count":2})");
}

// Sets draft to true and gives no labels, assignees, reviewers or description, so the full form
// shows three empty lists.
core::MergeRequest draft_mr() {
    core::MergeRequest m;
    m.key = "mr#4";
    m.title = "Speed up";
    m.state = "opened";
    m.source = "gitlab";
    m.source_branch = "fast";
    m.target_branch = "main";
    m.author = ann();
    m.draft = true;
    return m;
}

TEST(RenderMergeRequestTable, EachLevel) {
    struct Case {
        std::uint8_t level;
        std::string expected;
    };
    // The full form needs list items because author is an object. At level 1 the author is a
    // username and the remaining members are scalars, so a single merge request already gets a
    // column header. Level 2 also drops source, draft and author, and 7 has to match it.
    const Case cases[] = {
        {0, R"([1]:
  - key: mr#4
    title: Speed up
    description: null
    state: opened
    source: gitlab
    source_branch: fast
    target_branch: main
    author:
      id: "7"
      username: ann
      name: null
      email: null
      avatar_url: null
    assignees: []
    reviewers: []
    labels: []
    draft: true
    url: null
    created_at: null
    updated_at: null)"},
        {1, R"([1]{key,title,state,source,source_branch,target_branch,draft,author}:
  mr#4,Speed up,opened,gitlab,fast,main,true,ann)"},
        {2, R"([1]{key,title,state,source_branch,target_branch}:
  mr#4,Speed up,opened,fast,main)"},
        {7, R"([1]{key,title,state,source_branch,target_branch}:
  mr#4,Speed up,opened,fast,main)"},
    };
    for (const auto& c : cases) {
        auto text = render_merge_request_table({draft_mr()}, static_cast<TrimLevel>(c.level));
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.expected) << "level " << int(c.level);
    }
}

TEST(WriteMergeRequestJson, AllFifteenMembersAndTheValueFormAgrees) {
    core::MergeRequest m = draft_mr();
    // One label is enough to tell a filled list from the empty assignees and reviewers beside it.
    m.labels = {"perf"};
    std::string out;
    write_merge_request_json(m, out);
    EXPECT_EQ(out, R"({"key":"mr#4","title":"Speed up","description":null,"state":"opened",)"
                   R"("source":"gitlab","source_branch":"fast","target_branch":"main",)"
                   R"("author":{"id":"7","username":"ann","name":null,"email":null,)"
                   R"("avatar_url":null},"assignees":[],"reviewers":[],"labels":["perf"],)"
                   R"("draft":true,"url":null,"created_at":null,"updated_at":null})");
    // The text written directly and the text made by way of a JSON value must match byte for byte,
    // so a change to the members or their order has to be made in both.
    EXPECT_EQ(json::write(merge_request_json_value(m)), out);
    EXPECT_EQ(merge_request_value(m), core::merge_request_to_value(m));
}

TEST(WriteJsonFieldOpt, OpensOrContinuesAnObject) {
    // The caller supplies both braces. The first field follows "{" with no comma, the second needs
    // one, and an absent user is written as null, not skipped.
    std::string out = "{";
    write_json_field_opt("author", ann(), out);
    write_json_field_opt("resolved_by", std::nullopt, out);
    out += "}";
    EXPECT_EQ(out, R"({"author":{"id":"7","username":"ann","name":null,"email":null,)"
                   R"("avatar_url":null},"resolved_by":null})");
}

} // namespace
} // namespace renderers_test
} // namespace tavrel::answer
