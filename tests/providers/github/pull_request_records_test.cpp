// Pull-request, review-comment, review and changed-file records: the "pr#" key, strict decoding,
// and the mapping onto the shared records.
#include <gtest/gtest.h>

#include <limits>

#include "github_stub.hpp"
#include "providers/github/pull_request_records.hpp"

namespace tavrel::providers::github::test {
namespace pull_request_records_test {
namespace {

namespace json = codec::json;
using core::CoreError;

// A pull request in GitHub's shape, with `extra` members spliced in before the closing brace.
std::string pull_json(std::string_view extra = {}) {
    // The base text leaves out `body`, `user`, `labels`, `draft`, `merged` and `merged_at`, so a
    // test can add any of them without repeating a member. `extra` is pasted in as it stands, so
    // it must be empty or begin with a comma. A name the base already has, such as `title`, gives
    // a repeated member, which the refusal test relies on.
    return std::string(
               R"({"id":9001,"number":42,"title":"Add the parser","state":"open",)"
               R"("html_url":"https://github.com/octo/hello/pull/42",)"
               R"("head":{"ref":"feature/x","sha":"aaa111","label":"octo:feature/x"},)"
               R"("base":{"ref":"main","sha":"bbb222"},)"
               R"("created_at":"2024-02-01T10:00:00Z","updated_at":"2024-02-02T11:30:00Z")") +
           std::string(extra) + "}";
}

// Turns a decode error into an InvalidData CoreError that keeps the decoder's message, so a
// failing test can print it through `to_string()`. The result must be checked before it is
// dereferenced, as each mapping test does with ASSERT_TRUE.
core::Result<GitHubPullRequest> decode_pull(std::string_view text) {
    auto typed = codec::from_json<GitHubPullRequest>(testing::parse_json(text));
    if (!typed)
        return core::fail(CoreError::invalid_data(typed.error().message));
    return *typed;
}

// One leading plus and any leading zeros are dropped, so several keys can name one pull request:
// "pr#42", "pr#+42" and "pr#0042" all give 42. Zero passes, as the parser checks the form and not
// whether such a pull request can exist. The last case is the largest 64-bit value, 2^64 - 1.
TEST(GitHubPullRequestKey, AcceptsPrefixedDecimalNumbers) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"pr#42", 42},   {"pr#+42", 42},
        {"pr#0042", 42}, {"pr#007", 7},
        {"pr#0", 0},     {"pr#18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& [key, number] : cases) {
        auto parsed = parse_pr_key(key);
        ASSERT_TRUE(parsed) << key;
        EXPECT_EQ(*parsed, number) << key;
    }
}

// The prefix is matched with its case, spaces are not trimmed on either side, and after one
// optional plus only digits may follow up to the end. The last number is one past the 64-bit
// maximum: it must be refused, since wrapping round would turn it into pull request 0.
TEST(GitHubPullRequestKey, RefusesEveryOtherFormWithTheKeyUnchanged) {
    const char* cases[] = {"pr#",    "pr#+",   "pr#-1", "pr#4a",  "pr# 42",
                           "PR#42",  "42",     "gh#42", " pr#42", "pr#42 ",
                           "pr#++1", "pr#+-1", "mr#12", "",       "pr#18446744073709551616"};
    for (const char* key : cases) {
        auto parsed = parse_pr_key(key);
        ASSERT_FALSE(parsed) << key;
        EXPECT_TRUE(parsed.error().is(CoreError::Kind::InvalidData)) << key;
        // The message quotes the key exactly as given, outer spaces included. For the empty key it
        // therefore reads "Invalid PR key: . Expected the form pr#N".
        EXPECT_EQ(parsed.error().message(),
                  std::string("Invalid PR key: ") + key + ". Expected the form pr#N");
    }
}

// Merged wins over closed, closed over draft, and what is left is open. Merged means that `merged`
// is true or that `merged_at` is present and not null; even an empty merge time counts, because
// its presence is tested and not its text. The draft flag is copied on its own, so a merged draft
// reports state "merged" with draft still true.
TEST(GitHubPullRequestMapping, StateFollowsMergedThenClosedThenDraft) {
    struct Case {
        std::string extra;
        std::string state;
        bool draft;
    };
    const Case cases[] = {
        {"", "open", false},
        {R"(,"draft":false)", "open", false},
        {R"(,"draft":true)", "draft", true},
        {R"(,"merged":true)", "merged", false},
        // The list reply has no `merged` member: the merge time alone tells.
        {R"(,"merged_at":"2024-02-03T09:00:00Z")", "merged", false},
        {R"(,"merged_at":"")", "merged", false},
        {R"(,"merged_at":null)", "open", false},
        {R"(,"draft":true,"merged":true)", "merged", true},
    };
    for (const auto& c : cases) {
        auto pull = decode_pull(pull_json(c.extra));
        ASSERT_TRUE(pull) << c.extra << ": " << pull.error().to_string();
        auto mapped = map_github_pull_request(*pull);
        EXPECT_EQ(mapped.state, c.state) << c.extra;
        EXPECT_EQ(mapped.draft, c.draft) << c.extra;
    }

    // These replace the `state` member instead of adding to it. Only the exact text "closed"
    // counts: "Closed" falls through to "open", and an unknown state with the draft flag falls
    // through to "draft". The merge time still wins over "closed".
    const std::pair<const char*, const char*> closed_cases[] = {
        {R"("state":"closed")", "closed"},
        {R"("state":"closed","draft":true)", "closed"},
        {R"("state":"closed","merged_at":"2024-02-03T09:00:00Z")", "merged"},
        {R"("state":"Closed")", "open"},
        {R"("state":"weird","draft":true)", "draft"},
    };
    for (const auto& [members, state] : closed_cases) {
        std::string text = pull_json();
        // 14 is the length of `"state":"open"`: seven characters for the quoted name, one colon
        // and six for the quoted value. Swapping the member in place avoids a second `state`, and
        // the comma after it stays, so a replacement may hold several members but must not end
        // with a comma.
        text.replace(text.find(R"("state":"open")"), 14, members);
        auto pull = decode_pull(text);
        ASSERT_TRUE(pull) << members;
        EXPECT_EQ(map_github_pull_request(*pull).state, state) << members;
    }
}

// The users and labels are GitHub's own recorded objects, with all their members.
TEST(GitHubPullRequestMapping, FillsEveryFieldFromRecordedUsersAndLabels) {
    // The first recorded reply is an issue object that holds a `user`; the second is the label
    // array itself. The user is written back to text so that it can be pasted into the pull
    // request, and the labels go in as they were recorded.
    auto issue = testing::parse_json(octokit_response("add-labels-to-issue", 0));
    std::string user = json::write(*issue.find("user"));
    std::string labels = octokit_response("add-labels-to-issue", 1);
    // The same user serves as author, as the one assignee and twice as reviewer, which shows that
    // the lists are copied without removing duplicates. `node_id`, `locked` and `auto_merge` are
    // members the record does not take, and they must not make decoding fail.
    auto pull = decode_pull(pull_json(R"(,"body":"Fixes the parser.","user":)" + user +
                                      R"(,"assignees":[)" + user + R"(],"requested_reviewers":[)" +
                                      user + "," + user + R"(],"labels":)" + labels +
                                      R"(,"node_id":"PR_x","locked":false,"auto_merge":null)"));
    ASSERT_TRUE(pull) << pull.error().to_string();

    // The numeric id becomes decimal text, and the two unset values are the name and the email, in
    // that order.
    core::User author{"1000", "octokit-fixture-user-a", std::nullopt, std::nullopt,
                      "https://avatars.githubusercontent.com/u/1000?v=4"};
    core::MergeRequest expected;
    expected.key = "pr#42";
    expected.title = "Add the parser";
    expected.description = "Fixes the parser.";
    expected.state = "open";
    expected.source = "github";
    expected.source_branch = "feature/x";
    expected.target_branch = "main";
    expected.author = author;
    expected.assignees = {author};
    expected.reviewers = {author, author};
    expected.labels = {"Foo", "bAr", "baZ"};
    expected.draft = false;
    expected.url = "https://github.com/octo/hello/pull/42";
    expected.created_at = "2024-02-01T10:00:00Z";
    expected.updated_at = "2024-02-02T11:30:00Z";
    EXPECT_EQ(map_github_pull_request(*pull), expected);
    // Ties the two directions together: the key that the mapping writes must be readable by
    // `parse_pr_key`. With `value_or(0)` a refused key shows up as 0 against 42, so no error
    // result is dereferenced.
    EXPECT_EQ(parse_pr_key(expected.key).value_or(0), 42u);
}

// A missing and a null `body` or `user` both give an unset value, while missing lists give empty
// ones. An empty body is different: it stays a set, empty description, so a caller can tell "no
// text" from "not given".
TEST(GitHubPullRequestMapping, AbsentMembersGiveEmptyValues) {
    auto bare = decode_pull(pull_json());
    ASSERT_TRUE(bare);
    auto mapped = map_github_pull_request(*bare);
    EXPECT_EQ(mapped.description, std::nullopt);
    EXPECT_EQ(mapped.author, std::nullopt);
    EXPECT_TRUE(mapped.assignees.empty());
    EXPECT_TRUE(mapped.reviewers.empty());
    EXPECT_TRUE(mapped.labels.empty());

    auto nulls = decode_pull(pull_json(R"(,"body":null,"user":null)"));
    ASSERT_TRUE(nulls);
    EXPECT_EQ(map_github_pull_request(*nulls).description, std::nullopt);
    EXPECT_EQ(map_github_pull_request(*nulls).author, std::nullopt);

    auto empty = decode_pull(pull_json(R"(,"body":"")"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(map_github_pull_request(*empty).description, "");
}

// Optional texts and objects may be null, but `draft`, `merged` and the lists may only be left out
// or hold a proper value. Known members must not repeat, labels must be objects, `number` must be
// a whole number that is not negative, and `head` needs its `sha`.
TEST(GitHubPullRequestDecoding, RefusesWrongShapes) {
    std::string no_head = pull_json();
    // Cuts from `"head"` up to `"base"`, which takes the comma between them too. The text stays
    // valid JSON, so the refusal comes from the missing member and not from broken syntax.
    no_head.erase(no_head.find(R"("head")"), no_head.find(R"("base")") - no_head.find(R"("head")"));
    const std::string cases[] = {
        no_head,
        pull_json(R"(,"draft":null)"),
        pull_json(R"(,"merged":null)"),
        pull_json(R"(,"merged":"true")"),
        pull_json(R"(,"labels":null)"),
        pull_json(R"(,"assignees":null)"),
        pull_json(R"(,"requested_reviewers":null)"),
        pull_json(R"(,"title":"again")"),
        pull_json(R"(,"labels":["bug"])"),
        R"({"id":1,"number":-1,"title":"t","state":"open","html_url":"u","head":{"ref":"a","sha":"b"},)"
        R"("base":{"ref":"a","sha":"b"},"created_at":"c","updated_at":"d"})",
        R"({"id":1,"number":1.5,"title":"t","state":"open","html_url":"u","head":{"ref":"a","sha":"b"},)"
        R"("base":{"ref":"a","sha":"b"},"created_at":"c","updated_at":"d"})",
        R"({"id":1,"number":1,"title":"t","state":"open","html_url":"u","head":{"ref":"a"},)"
        R"("base":{"ref":"a","sha":"b"},"created_at":"c","updated_at":"d"})",
    };
    for (const auto& text : cases)
        EXPECT_FALSE(decode_pull(text)) << text;
}

// Decodes and maps in one step. `members` follows the same comma rule as `extra` in `pull_json`.
// After a failed decode the test is marked as failed and an empty comment is returned, so the
// caller's loop can go on to its other cases.
core::Comment review_comment(std::string_view members) {
    auto typed = codec::from_json<GitHubReviewComment>(testing::parse_json(
        R"({"id":7,"body":"Why?","created_at":"2024-03-01T00:00:00Z","path":"src/a.cpp")" +
        std::string(members) + "}"));
    EXPECT_TRUE(typed) << members << ": " << (typed ? "" : typed.error().message);
    return typed ? map_github_review_comment(*typed) : core::Comment{};
}

TEST(GitHubReviewCommentMapping, PlacesTheCommentOnItsLineSideAndCommit) {
    struct Case {
        std::string members;
        std::optional<core::CodePosition> position;
    };
    // The path is fixed to the one in `review_comment`'s base text; the two must change together.
    auto at = [](std::uint32_t line, std::string type, std::optional<std::string> commit) {
        return core::CodePosition{"src/a.cpp", line, std::move(type), std::move(commit)};
    };
    const Case cases[] = {
        {R"(,"line":10,"side":"LEFT")", at(10, "old", std::nullopt)},
        {R"(,"line":10,"side":"RIGHT")", at(10, "new", std::nullopt)},
        {R"(,"line":10,"side":null)", at(10, "new", std::nullopt)},
        {R"(,"line":10,"side":"left")", at(10, "new", std::nullopt)},
        {R"(,"line":10,"side":"LEFT ")", at(10, "new", std::nullopt)},
        {R"(,"line":10,"original_line":7)", at(10, "new", std::nullopt)},
        {R"(,"line":null,"original_line":7)", at(7, "new", std::nullopt)},
        {R"(,"line":0)", at(0, "new", std::nullopt)},
        {R"(,"line":null,"original_line":null,"side":"LEFT","commit_id":"c1")", std::nullopt},
        {R"(,"line":1,"commit_id":"c1","original_commit_id":"c0")", at(1, "new", "c1")},
        {R"(,"line":1,"original_commit_id":"c0")", at(1, "new", "c0")},
        {R"(,"line":1,"commit_id":"","original_commit_id":"c0")", at(1, "new", "")},
        // An outdated comment: its old line, the current commit.
        {R"(,"line":null,"original_line":12,"commit_id":"c1","original_commit_id":"c0")",
         at(12, "new", "c1")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(review_comment(c.members).position, c.position) << c.members;
}

// Without `line` and `original_line` the extra members here, `position` among them, must still let
// the comment decode. A null `updated_at` stays unset and is not filled from `created_at`.
TEST(GitHubReviewCommentMapping, CopiesIdentityTextsAndAuthor) {
    auto comment = review_comment(R"(,"user":null,"updated_at":null,"position":3,"diff_hunk":"@@")"
                                  R"(,"in_reply_to_id":5,"pull_request_url":"x")");
    EXPECT_EQ(comment.id, "7");
    EXPECT_EQ(comment.body, "Why?");
    EXPECT_EQ(comment.author, std::nullopt);
    EXPECT_EQ(comment.created_at, "2024-03-01T00:00:00Z");
    EXPECT_EQ(comment.updated_at, std::nullopt);

    auto issue = testing::parse_json(octokit_response("add-labels-to-issue", 0));
    auto with_user = review_comment(R"(,"user":)" + json::write(*issue.find("user")) +
                                    R"(,"updated_at":"2024-03-02T00:00:00Z")");
    ASSERT_TRUE(with_user.author);
    EXPECT_EQ(with_user.author->username, "octokit-fixture-user-a");
    EXPECT_EQ(with_user.updated_at, "2024-03-02T00:00:00Z");

    // Ids cover the whole unsigned 64-bit range and must come out digit for digit. A detour
    // through a double would round the second one up to 18446744073709551616. These texts are
    // decoded directly because `review_comment` already sets id 7.
    const std::pair<const char*, const char*> ids[] = {
        {R"({"id":0,"body":"","created_at":"t","path":"p"})", "0"},
        {R"({"id":18446744073709551615,"body":"","created_at":"t","path":"p"})",
         "18446744073709551615"},
    };
    for (const auto& [text, id] : ids) {
        auto typed = codec::from_json<GitHubReviewComment>(testing::parse_json(text));
        ASSERT_TRUE(typed) << text;
        EXPECT_EQ(map_github_review_comment(*typed).id, id);
    }
}

// Lines are unsigned 32-bit numbers, so 4294967296, one past the maximum, is refused and not cut
// down to 0. `path` is required, and `body` must be a text: null is refused here, although a
// review's body may be null.
TEST(GitHubReviewRecords, RefuseWrongShapesAndReadArraysByPosition) {
    // Left without its closing brace; each case that uses it adds a comma, one member and the
    // brace.
    const std::string base = R"({"id":7,"body":"b","created_at":"t","path":"p")";
    const std::string bad_comments[] = {
        base + R"(,"line":-1})",
        base + R"(,"line":1.5})",
        base + R"(,"line":4294967296})",
        base + R"(,"in_reply_to_id":-3})",
        base + R"(,"body":"again"})",
        R"({"id":7,"body":"b","created_at":"t"})",
        R"({"id":7,"body":null,"created_at":"t","path":"p"})",
    };
    for (const auto& text : bad_comments)
        EXPECT_FALSE(codec::from_json<GitHubReviewComment>(testing::parse_json(text))) << text;

    // A pending review has not been submitted, so it has no `submitted_at` and still has to
    // decode.
    auto pending = codec::from_json<GitHubReview>(
        testing::parse_json(R"({"id":3,"user":null,"body":null,"state":"PENDING"})"));
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->submitted_at, std::nullopt);
    EXPECT_FALSE(codec::from_json<GitHubReview>(testing::parse_json(R"({"id":3,"body":"x"})")));

    // A record can also be read from an array, in the order id, user, body, state, submission
    // time. That makes the declared member order part of the format: body and state are both
    // texts, so swapping them would still decode but put "APPROVED" into the body.
    auto by_position = codec::from_json<GitHubReview>(
        testing::parse_json(R"([4,null,"Looks good","APPROVED","2024-03-01T00:00:00Z"])"));
    ASSERT_TRUE(by_position);
    EXPECT_EQ(by_position->id, 4u);
    EXPECT_EQ(by_position->body, "Looks good");
    EXPECT_EQ(by_position->state, "APPROVED");
}

// Exactly "added", "removed" and "renamed" each set their own flag; "modified", "copied" and the
// capitalised "Added" set none. The previous name is copied whatever the status, as the "copied"
// case shows, and a missing or null patch becomes an empty diff.
TEST(GitHubFileMapping, StatusSetsTheFlagsAndThePatchIsTheDiff) {
    struct Case {
        std::string members;
        core::FileDiff expected;
    };
    // Fixes the path and the counts, 3 additions and 1 deletion, to match the JSON built in the
    // loop below.
    auto diff = [](std::optional<std::string> old_path, bool added, bool removed, bool renamed,
                   std::string patch) {
        return core::FileDiff{"src/b.cpp", std::move(old_path), added, removed,
                              renamed,     std::move(patch),    3u,    1u};
    };
    const Case cases[] = {
        {R"("status":"added","patch":"@@ -0,0 +1 @@")",
         diff(std::nullopt, true, false, false, "@@ -0,0 +1 @@")},
        {R"("status":"removed")", diff(std::nullopt, false, true, false, "")},
        {R"("status":"renamed","previous_filename":"src/a.cpp","patch":null)",
         diff("src/a.cpp", false, false, true, "")},
        {R"("status":"modified","patch":"@@")", diff(std::nullopt, false, false, false, "@@")},
        {R"("status":"copied","previous_filename":"src/a.cpp")",
         diff("src/a.cpp", false, false, false, "")},
        {R"("status":"Added")", diff(std::nullopt, false, false, false, "")},
    };
    for (const auto& c : cases) {
        // This base text already ends with a comma, so `members` begins without one, unlike the
        // pieces passed to `pull_json`.
        auto typed = codec::from_json<GitHubFile>(testing::parse_json(
            R"({"sha":"abc","filename":"src/b.cpp","additions":3,"deletions":1,"changes":4,)"
            R"("blob_url":"x",)" +
            c.members + "}"));
        ASSERT_TRUE(typed) << c.members;
        EXPECT_EQ(map_github_file(*typed), c.expected) << c.members;
    }
}

// GitHub sends a null `sha` for some entries; it is unused and must not cost the list.
TEST(GitHubFileDecoding, TakesANullOrMissingShaAndRefusesBadCounts) {
    // The last entry holds the largest 32-bit count, 4294967295, which must still fit.
    const std::string good[] = {
        R"({"sha":null,"filename":"f","status":"modified","additions":0,"deletions":0,"changes":0})",
        R"({"filename":"f","status":"modified","additions":0,"deletions":0,"changes":0})",
        R"({"sha":"s","filename":"f","status":"modified","additions":4294967295,"deletions":0,"changes":0})",
    };
    for (const auto& text : good)
        EXPECT_TRUE(codec::from_json<GitHubFile>(testing::parse_json(text))) << text;

    // The counts are strict: one past the 32-bit maximum, a negative number and even 1.0, though
    // it is whole, are refused. `filename`, `status` and `additions` are required, and a second
    // `filename` is an error, so neither value silently wins.
    const std::string bad[] = {
        R"({"sha":"s","status":"modified","additions":0,"deletions":0,"changes":0})",
        R"({"sha":"s","filename":"f","additions":0,"deletions":0,"changes":0})",
        R"({"sha":"s","filename":"f","status":"modified","deletions":0,"changes":0})",
        R"({"sha":"s","filename":"f","status":"modified","additions":4294967296,"deletions":0,"changes":0})",
        R"({"sha":"s","filename":"f","status":"modified","additions":-1,"deletions":0,"changes":0})",
        R"({"sha":"s","filename":"f","status":"modified","additions":1.0,"deletions":0,"changes":0})",
        R"({"sha":"s","filename":"f","filename":"g","status":"modified","additions":0,"deletions":0,"changes":0})",
    };
    for (const auto& text : bad)
        EXPECT_FALSE(codec::from_json<GitHubFile>(testing::parse_json(text))) << text;
}

// Members are written in their declared order. An unset text is left out while an empty one is
// written, so the two stay apart on the wire.
TEST(GitHubPullRequestBodies, WriteMembersInOrderAndLeaveUnsetOnesOut) {
    EXPECT_EQ(
        json::write(codec::to_json(CreatePullRequestBody{"T", std::nullopt, "h", "b", false})),
        R"({"title":"T","head":"h","base":"b"})");
    EXPECT_EQ(json::write(codec::to_json(CreatePullRequestBody{"T", "", "h", "b", true})),
              R"({"title":"T","body":"","head":"h","base":"b","draft":true})");
    // In an update each member is optional, and `draft` too: unset leaves it out, while false is
    // written. In the create body above `draft` is a plain flag, where false leaves the member
    // out.
    EXPECT_EQ(json::write(codec::to_json(UpdatePullRequestBody{})), "{}");
    EXPECT_EQ(json::write(codec::to_json(UpdatePullRequestBody{"T", "B", "open", false})),
              R"({"title":"T","body":"B","state":"open","draft":false})");
    EXPECT_EQ(json::write(codec::to_json(CreateReviewCommentBody{"x", "c", "p", 3, "LEFT", 9})),
              R"({"body":"x","commit_id":"c","path":"p","line":3,"side":"LEFT","in_reply_to":9})");
}

} // namespace
} // namespace pull_request_records_test
} // namespace tavrel::providers::github::test
