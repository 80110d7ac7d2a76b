// GitHub's wire records decoded from recorded and hand-made replies, and their mapping.
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "github_stub.hpp"
#include "providers/github/records.hpp"

namespace tavrel::providers::github::test {
namespace records_test {
namespace {

using core::CoreError;
namespace json = codec::json;

// Folds a syntax error into the same DecodeError as a wrong shape, so callers have one result to
// check. The cost is that a typing mistake in a test's JSON looks like a refusal, so texts that
// are expected to fail must be valid JSON apart from the point they test.
template <class T> codec::Decoded<T> decode(std::string_view text) {
    auto value = json::parse(text);
    if (!value)
        return tl::unexpected(codec::DecodeError{value.error().to_string()});
    return codec::from_json<T>(*value);
}

// A minimal valid issue with `extra` spliced in before the closing brace.
std::string issue_json(std::string_view extra = {}) {
    // Holds just the required members; the test on missing members renames each of them in this
    // text. `extra` must be empty or begin with a comma.
    return std::string(
               R"({"id":1,"number":42,"title":"T","state":"open",)"
               R"("html_url":"https://github.com/o/r/issues/42",)"
               R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-02T00:00:00Z")") +
           std::string(extra) + "}";
}

// The recorded page holds three issues. The first has no body and no pull request marker, so it
// also shows that unset values pass through the mapping without defaults being made up.
TEST(GitHubRecords, RecordedIssueListsDecodeAndMap) {
    auto issues = decode<std::vector<GitHubIssue>>(octokit_response("paginate-issues", 0));
    ASSERT_TRUE(issues) << issues.error().message;
    ASSERT_EQ(issues->size(), 3u);
    const auto& first = (*issues)[0];
    EXPECT_EQ(first.number, 13u);
    EXPECT_EQ(first.body, std::nullopt);
    EXPECT_EQ(first.pull_request, std::nullopt);

    // The second argument is the web root, which the mapping uses to recognise attachment links in
    // the body. The key is built from the issue's number, not from its id.
    auto issue = map_github_issue(first, "https://github.com");
    EXPECT_EQ(issue.key, "gh#13");
    EXPECT_EQ(issue.title, "Test issue 13");
    EXPECT_EQ(issue.description, std::nullopt);
    EXPECT_EQ(issue.state, "open");
    EXPECT_EQ(issue.source, "github");
    EXPECT_EQ(issue.priority, std::nullopt);
    EXPECT_TRUE(issue.labels.empty());
    ASSERT_TRUE(issue.author);
    // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside would split the macro's arguments.
    EXPECT_EQ(*issue.author,
              (core::User{"1000", "octokit-fixture-user-a", std::nullopt, std::nullopt,
                          "https://avatars.githubusercontent.com/u/1000?v=4"}));
    EXPECT_TRUE(issue.assignees.empty());
    EXPECT_EQ(issue.url, "https://github.com/octokit-fixture-org/paginate-issues/issues/13");
    EXPECT_EQ(issue.created_at, "2017-10-10T16:00:00Z");
    EXPECT_EQ(issue.updated_at, "2017-10-10T16:00:00Z");
    // Without a body the count is unset, not 0.
    EXPECT_EQ(issue.attachments_count, std::nullopt);
    EXPECT_EQ(issue.parent, std::nullopt);
    EXPECT_TRUE(issue.subtasks.empty());
}

// The array's order is kept, so the first and last names can be checked by position. Colours
// arrive as bare hex digits without a leading "#".
TEST(GitHubRecords, RecordedLabelsDecode) {
    auto labels = decode<std::vector<GitHubLabel>>(octokit_response("labels", 0));
    ASSERT_TRUE(labels) << labels.error().message;
    ASSERT_EQ(labels->size(), 9u);
    EXPECT_EQ((*labels)[4].name, "good first issue");
    EXPECT_EQ((*labels)[4].color, "7057ff");
    auto names = github_label_names(*labels);
    EXPECT_EQ(names.front(), "bug");
    EXPECT_EQ(names.back(), "wontfix");
}

// Names are neither sorted nor merged: b, a, b comes out as b, a, b. The empty braces leave colour
// and description unset.
TEST(GitHubRecords, LabelsKeepOrderAndDuplicates) {
    std::vector<GitHubLabel> labels{{1, "b", {}, {}}, {2, "a", {}, {}}, {3, "b", {}, {}}};
    EXPECT_EQ(github_label_names(labels), (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_TRUE(github_label_names({}).empty());
}

// `labels` and `assignees` may be left out but not be null, while `user`, `body` and `closed_at`
// may be either. A repeated member is an error only if the record knows it: a second `number`
// fails, a second `node_id` is skipped. Nested labels and users are checked just as strictly, so
// one bad entry refuses the whole issue.
TEST(GitHubRecords, IssueMembersAndTheirAbsence) {
    struct Case {
        std::string extra;
        bool decodes;
        std::string what;
    };
    const Case cases[] = {
        {"", true, "labels and assignees may be missing"},
        {R"(,"labels":null)", false, "labels null"},
        {R"(,"assignees":null)", false, "assignees null"},
        {R"(,"user":null,"body":null,"closed_at":null)", true, "optional members null"},
        {R"(,"labels":[{"id":1,"name":"bug"}])", true, "label without color and description"},
        {R"(,"labels":[{"id":1,"name":"bug","color":null,"description":null}])", true,
         "label with both null"},
        {R"(,"labels":[{"id":1}])", false, "label without name"},
        {R"(,"labels":[{"name":"bug"}])", false, "label without id"},
        {R"(,"labels":["bug"])", false, "label as a plain string"},
        {R"(,"number":43)", false, "number repeated"},
        {R"(,"node_id":"x","node_id":"y","reactions":{"+1":0},"comments":3)", true,
         "unknown members, even repeated, are skipped"},
        {R"(,"user":{"login":"a"})", false, "user without id"},
        {R"(,"assignees":[{"login":"a","id":-3}])", false, "negative user id"},
    };
    for (const auto& c : cases) {
        auto issue = decode<GitHubIssue>(issue_json(c.extra));
        EXPECT_EQ(bool(issue), c.decodes) << c.what;
    }
    // Each pass hides one required member by renaming it: the opening quote becomes `"x_`, so
    // `"id"` turns into `"x_id"`. The text stays valid JSON and the new name is skipped as
    // unknown, which leaves the absence as the reason for the refusal.
    for (const char* required : {"\"id\"", "\"number\"", "\"title\"", "\"state\"", "\"html_url\"",
                                 "\"created_at\"", "\"updated_at\""}) {
        std::string text = issue_json();
        auto at = text.find(required);
        text.replace(at, 1, "\"x_");
        EXPECT_FALSE(decode<GitHubIssue>(text)) << required << " missing";
    }
    // An empty body is kept as an empty description and still gives no attachment count.
    auto empty_body = decode<GitHubIssue>(issue_json(R"(,"body":"")"));
    ASSERT_TRUE(empty_body);
    auto mapped = map_github_issue(*empty_body, "https://github.com");
    EXPECT_EQ(mapped.description, "");
    EXPECT_EQ(mapped.attachments_count, std::nullopt);
}

// GitHub lists pull requests among the issues and marks them with this member. Its presence is the
// signal, so an empty object counts as set while null counts as not set.
TEST(GitHubRecords, PullRequestMarkerCountsOnlyWhenNotNull) {
    auto null_marker = decode<GitHubIssue>(issue_json(R"(,"pull_request":null)"));
    ASSERT_TRUE(null_marker);
    EXPECT_FALSE(null_marker->pull_request);
    auto empty_marker = decode<GitHubIssue>(issue_json(R"(,"pull_request":{})"));
    ASSERT_TRUE(empty_marker);
    EXPECT_TRUE(empty_marker->pull_request);
}

// The state is copied as text, labels shrink to their names, and assignees keep their order.
// Members a user lacks, or has as null, stay unset, and without a `user` there is no author.
TEST(GitHubRecords, IssueMappingCarriesLabelsUsersAndState) {
    auto closed = decode<GitHubIssue>(
        R"({"id":1,"number":7,"title":"T","state":"closed","html_url":"u",)"
        R"("created_at":"c","updated_at":"u2","closed_at":"2024-02-01T00:00:00Z",)"
        R"("labels":[{"id":1,"name":"bug"},{"id":2,"name":"ui"}],)"
        R"("assignees":[{"login":"b","id":2},{"login":"c","id":3,"name":null}]})");
    ASSERT_TRUE(closed) << closed.error().message;
    auto mapped = map_github_issue(*closed, "https://github.com");
    EXPECT_EQ(mapped.state, "closed");
    EXPECT_EQ(mapped.labels, (std::vector<std::string>{"bug", "ui"}));
    ASSERT_EQ(mapped.assignees.size(), 2u);
    EXPECT_EQ(mapped.assignees[1],
              (core::User{"3", "c", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(mapped.author, std::nullopt);
}

// Counts different links, not mentions: the same image twice gives 1. Links to other hosts are
// passed over, so the first body has three links but a count of 2. When nothing matches the result
// is unset and not 0.
TEST(GitHubRecords, AttachmentCountOnlyCountsGitHubLinks) {
    struct Case {
        std::string body;
        std::optional<std::uint32_t> count;
    };
    const Case cases[] = {
        {"![a](https://github.com/user-attachments/assets/1-2) and "
         "[log](https://github.com/user-attachments/files/9/log.txt) and "
         "[site](https://example.com/assets/x.png)",
         2},
        {"see [docs](https://example.com/x)", std::nullopt},
        {"![a](https://private-user-images.githubusercontent.com/1/a.png) twice "
         "![a](https://private-user-images.githubusercontent.com/1/a.png)",
         1},
        // The web root counts its own "/assets/" paths; the API host's are not counted.
        {"[x](https://github.com/o/r/assets/5/y) [z](https://api.github.com/o/assets/1)", 1},
    };
    for (const auto& c : cases) {
        // A default-made issue with just a body is enough here, because the mapping takes the
        // record and needs no decoded reply.
        GitHubIssue issue;
        issue.body = c.body;
        EXPECT_EQ(map_github_issue(issue, "https://github.com").attachments_count, c.count)
            << c.body;
    }
}

// Ids become decimal text over the whole unsigned 64-bit range, 0 included. An empty login is
// accepted as it is, a null name stays unset, and the unknown `type` is skipped.
TEST(GitHubRecords, UsersMapWithDecimalIds) {
    struct Case {
        std::string text;
        core::User user;
    };
    const Case cases[] = {
        {R"({"login":"zero","id":0})", {"0", "zero", {}, {}, {}}},
        {R"({"login":"max","id":18446744073709551615})",
         {"18446744073709551615", "max", {}, {}, {}}},
        {R"({"login":"","id":5,"name":null})", {"5", "", {}, {}, {}}},
        {R"({"login":"n","id":9,"name":"N","email":"n@x","avatar_url":"a","type":"User"})",
         {"9", "n", "N", "n@x", "a"}},
    };
    for (const auto& c : cases) {
        auto user = decode<GitHubUser>(c.text);
        ASSERT_TRUE(user) << c.text;
        EXPECT_EQ(map_github_user(*user), c.user) << c.text;
    }
    EXPECT_EQ(map_optional_github_user(std::nullopt), std::nullopt);
}

// The last two unset values in the first expected comment are the edit time and the code position;
// an issue comment has no place in a diff. Its id, 1234567890123, is too large for 32 bits.
TEST(GitHubRecords, CommentsMap) {
    auto comment = decode<GitHubComment>(
        R"({"id":1234567890123,"body":"Looks good","user":null,"created_at":"2024-01-01T00:00:00Z",)"
        R"("author_association":"OWNER"})");
    ASSERT_TRUE(comment) << comment.error().message;
    auto mapped = map_github_comment(*comment);
    EXPECT_EQ(mapped, (core::Comment{"1234567890123", "Looks good", std::nullopt,
                                     "2024-01-01T00:00:00Z", std::nullopt, std::nullopt}));

    auto edited =
        decode<GitHubComment>(R"({"id":18446744073709551615,"body":"","user":{"login":"u","id":1},)"
                              R"("created_at":"c","updated_at":"d"})");
    ASSERT_TRUE(edited);
    auto mapped_edited = map_github_comment(*edited);
    EXPECT_EQ(mapped_edited.id, "18446744073709551615");
    EXPECT_EQ(mapped_edited.updated_at, "d");
    ASSERT_TRUE(mapped_edited.author);
    EXPECT_EQ(mapped_edited.author->username, "u");

    // Id, body and creation time are all required. A null body is refused although the empty one
    // above is accepted, and a repeated id fails.
    for (const char* bad : {R"({"body":"b","created_at":"c"})", R"({"id":1,"created_at":"c"})",
                            R"({"id":1,"body":"b"})", R"({"id":1,"body":null,"created_at":"c"})",
                            R"({"id":1,"id":2,"body":"b","created_at":"c"})"})
        EXPECT_FALSE(decode<GitHubComment>(bad)) << bad;
}

// Follows the digit rules of `parse_pr_key` with another prefix. Each parser refuses the other's
// keys, so "pr#42" can never be taken for issue 42.
TEST(GitHubIssueKey, ParsesOnlyTheGitHubForm) {
    struct Good {
        std::string key;
        std::uint64_t number;
    };
    // `Good` is spelled out in each entry because the loop has to deduce the list's element type,
    // which it cannot do from bare braces.
    for (const auto& c :
         {Good{"gh#42", 42}, Good{"gh#0042", 42}, Good{"gh#+42", 42}, Good{"gh#0", 0},
          Good{"gh#18446744073709551615", 18446744073709551615u}}) {
        auto number = parse_github_issue_key(c.key);
        ASSERT_TRUE(number) << c.key;
        EXPECT_EQ(*number, c.number) << c.key;
    }
    // The number after the prefix is decimal only, so "gh#0x10" stops at the x and is refused; it
    // is read neither as 0 nor as 16. The one value past the 64-bit maximum must fail and not wrap
    // to 0.
    for (const char* key :
         {"gh#", "gh#+", "gh#-1", "gh# 42", "gh#42 ", " gh#42", "GH#42", "42", "#42", "pr#42",
          "gitlab#42", "gh#18446744073709551616", "gh#++4", "gh#4a", "gh#0x10"}) {
        auto number = parse_github_issue_key(key);
        ASSERT_FALSE(number) << key;
        EXPECT_EQ(number.error().kind(), CoreError::Kind::InvalidData);
        // The refused key is quoted untouched, so " gh#42" keeps its leading space in the message.
        EXPECT_EQ(number.error().message(),
                  std::string("Invalid issue key: ") + key + ". Expected the form gh#N");
    }
}

} // namespace
} // namespace records_test
} // namespace tavrel::providers::github::test
