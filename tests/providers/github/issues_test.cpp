// Listing, reading, creating and updating issues: the requests sent and the records returned.
#include <gtest/gtest.h>

#include "core/issue_inputs.hpp"
#include "github_stub.hpp"

namespace tavrel::providers::github::test {
namespace issues_test {
namespace {

using core::CoreError;

// The id is the number plus 1000, so a key built from the wrong field would show: issue 3 has id
// 1003 and must come back as gh#3. The extra text is spliced in after the last field, just before
// the closing brace, so it has to start with a comma, as in ,"pull_request":{}.
std::string issue_json(std::uint64_t number, std::string_view extra = {}) {
    return R"({"id":)" + std::to_string(number + 1000) + R"(,"number":)" + std::to_string(number) +
           R"(,"title":"Issue )" + std::to_string(number) +
           R"(","state":"open","html_url":"https://github.com/octo/hello/issues/)" +
           std::to_string(number) +
           R"(","created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z")" +
           std::string(extra) + "}";
}

// Starts from a default filter and lets the callback set a few fields, so a table row names just
// what it changes and the rest stay unset.
core::IssueFilter filter_of(std::function<void(core::IssueFilter&)> fill) {
    core::IssueFilter filter;
    fill(filter);
    return filter;
}

// Each row compares the whole query string, which checks the order of the parameters and the
// absence of unset ones along with the values. A filter that yields no parameters gives an empty
// string, without a lone question mark.
TEST(GitHubIssueQuery, FilterBecomesTheQueryInGitHubsOrder) {
    using F = core::IssueFilter;
    struct Case {
        core::IssueFilter filter;
        std::string query;
    };
    // State matching is case-sensitive: "closed" and "all" pass through, while "ALL" and "Closed"
    // end up as open. A sort field without a mapping, such as "priority", becomes updated, but the
    // sort direction is passed on as given and only percent-encoded. An empty label list adds no
    // parameter, while an empty assignee still sends "assignee=".
    const Case cases[] = {
        {F{}, ""},
        {filter_of([](F& f) {
             f.state = "opened";
             // The commas that join labels stay literal, while a comma inside a label is encoded
             // as %2C; otherwise "a&b,c#d" would read as two labels.
             f.labels = {{"bug", "good first issue", "a&b,c#d"}};
             f.assignee = "octo cat";
             f.limit = 20;
             // Offsets become page numbers by whole division: 45 / 20 is 2, plus 1 gives page 3.
             // That page starts at offset 40, so an offset that is no multiple of the limit is
             // rounded down to the start of its page.
             f.offset = 45;
             f.sort_by = "created_at";
             f.sort_order = "asc";
             f.search = "ignored";
         }),
         "?state=open&labels=bug,good%20first%20issue,a%26b%2Cc%23d&assignee=octo%20cat"
         "&per_page=20&page=3&sort=created&direction=asc"},
        {filter_of([](F& f) { f.state = "closed"; }), "?state=closed"},
        {filter_of([](F& f) { f.state = "all"; }), "?state=all"},
        {filter_of([](F& f) { f.state = "ALL"; }), "?state=open"},
        {filter_of([](F& f) { f.state = "Closed"; }), "?state=open"},
        {filter_of([](F& f) { f.labels = std::vector<std::string>{}; }), ""},
        {filter_of([](F& f) {
             f.labels = {{"a", "b"}};
         }),
         "?labels=a,b"},
        {filter_of([](F& f) { f.assignee = ""; }), "?assignee="},
        {filter_of([](F& f) { f.limit = 250; }), "?per_page=100"},
        {filter_of([](F& f) { f.limit = 5; }), "?per_page=5"},
        {filter_of([](F& f) { f.offset = 0; }), "?page=1"},
        {filter_of([](F& f) { f.offset = 60; }), "?page=3"},
        {filter_of([](F& f) {
             // A limit of zero is sent as it is but cannot be the divisor for the page. Page 3 is
             // 60 / 30 + 1, the same page that offset 60 gives when no limit is set.
             f.limit = 0;
             f.offset = 60;
         }),
         "?per_page=0&page=3"},
        {filter_of([](F& f) {
             f.limit = 150;
             f.offset = 150;
         }),
         "?per_page=100&page=2"},
        {filter_of([](F& f) {
             // The largest 32-bit offset at one item a page gives page 4294967296, one more than
             // 32 bits can hold. The page number has to be computed in a wider type, or it would
             // wrap to 0.
             f.limit = 1;
             f.offset = 4294967295u;
         }),
         "?per_page=1&page=4294967296"},
        {filter_of([](F& f) { f.sort_by = "created"; }), "?sort=created"},
        {filter_of([](F& f) { f.sort_by = "updated_at"; }), "?sort=updated"},
        {filter_of([](F& f) { f.sort_by = "priority"; }), "?sort=updated"},
        {filter_of([](F& f) { f.sort_order = "DESC"; }), "?direction=DESC"},
        {filter_of([](F& f) { f.sort_order = "a&b=c"; }), "?direction=a%26b%3Dc"},
        {filter_of([](F& f) { f.search = "text"; }), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(issue_list_query(c.filter), c.query) << c.query;
}

// The reply mixes a plain issue, a pull request and an issue whose pull_request is null. An object
// there marks a pull request and drops the item; null counts as an issue, so 3 and 1 remain, in
// the order of the reply.
TEST(GitHubIssues, ListingSendsOneGetAndDropsPullRequests) {
    const std::string reply = "[" + issue_json(3) + "," +
                              issue_json(2, R"(,"pull_request":{"url":"x"})") + "," +
                              issue_json(1, R"(,"pull_request":null)") + "]";
    // The lambda refers to the reply string instead of copying it, so the string must be declared
    // before the stub and outlive it.
    StubbedGitHub github([&](const SeenRequest&) { return json_reply(reply); });
    core::IssueFilter filter;
    filter.state = "all";
    // Three are asked for and two come back once the pull request is dropped. The pagination below
    // still reports the limit asked for, not the number of items left.
    filter.limit = 3;
    auto issues = github.run(github.client.get_issues(filter));
    ASSERT_TRUE(issues) << issues.error().to_string();
    // This has to be an assertion that stops the test, because the next lines index both items.
    ASSERT_EQ(issues->items.size(), 2u);
    EXPECT_EQ(issues->items[0].key, "gh#3");
    EXPECT_EQ(issues->items[1].key, "gh#1");
    // No Link to a next page: nothing more.
    EXPECT_EQ(issues->pagination, (core::Pagination{0, 3, std::nullopt, false, std::nullopt}));
    EXPECT_EQ(issues->sort_info, std::nullopt);

    // If the client had sent no request or several, this would hold the method "none or several",
    // and the check on GET would fail.
    auto seen = github.only_request();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/repos/octo/hello/issues?state=all&per_page=3");
    EXPECT_EQ(seen.body, "");
}

// GitHub says more exist by a Link to the next page; the offset of that page reads on, in pages
// of the size asked for, whatever pull requests the page held.
TEST(GitHubIssues, ALinkToTheNextPageSaysMoreExistAndWhereTheyStart) {
    struct Case {
        std::optional<std::uint32_t> limit;
        std::optional<std::uint32_t> offset;
        std::string link;
        bool has_more;
        std::optional<std::uint32_t> next_offset;
    };
    // The header carries two relations, so the next link has to be picked out by its rel value.
    // Its page number does not set the expected offset: page 4 at 30 a page would start at 90, yet
    // the row without limit and offset expects 30.
    const std::string next = R"(<https://api.github.com/repos/o/r/issues?page=4>; rel="next", )"
                             R"(<https://api.github.com/repos/o/r/issues?page=9>; rel="last")";
    // The next offset is the start of the page after the one requested. For limit 20 and offset 45
    // that is page 3, starting at 40, so the next starts at 60. Without a limit the size is 30,
    // and 250 is capped to 100. In the last row the next page would start at 4294967300, which
    // does not fit 32 bits, so more items are reported but no offset is given.
    const Case cases[] = {
        {20, 45, next, true, 60u},
        {std::nullopt, std::nullopt, next, true, 30u},
        {250, 0, next, true, 100u},
        {20, 45, R"(<https://api.github.com/repos/o/r/issues?page=1>; rel="first")", false, {}},
        {20, 4294967290u, next, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        StubbedGitHub github([&](const SeenRequest&) {
            // The page's single item is a pull request, so the issue list is empty in every row
            // while the Link header alone decides whether more exist.
            CannedReply reply = json_reply("[" + issue_json(2, R"(,"pull_request":{})") + "]");
            reply.headers.emplace_back("Link", c.link);
            return reply;
        });
        core::IssueFilter filter;
        filter.limit = c.limit;
        filter.offset = c.offset;
        auto issues = github.run(github.client.get_issues(filter));
        ASSERT_TRUE(issues) << issues.error().to_string();
        // An empty list is not the end of the listing: a caller has to go by has_more, or it would
        // stop at a page that held nothing but pull requests.
        EXPECT_TRUE(issues->items.empty());
        ASSERT_TRUE(issues->pagination);
        EXPECT_EQ(issues->pagination->has_more, c.has_more);
        EXPECT_EQ(issues->pagination->next_offset, c.next_offset);
    }
}

// Decodes a recorded GitHub reply instead of the small hand-written one, so fields that issue_json
// leaves out are present too. The default filter must leave the request path without a query.
TEST(GitHubIssues, RecordedPageDecodes) {
    StubbedGitHub github(
        [](const SeenRequest&) { return json_reply(octokit_response("paginate-issues", 4)); });
    auto issues = github.run(github.client.get_issues({}));
    ASSERT_TRUE(issues) << issues.error().to_string();
    ASSERT_EQ(issues->items.size(), 1u);
    EXPECT_EQ(issues->items[0].key, "gh#1");
    EXPECT_EQ(github.only_request().target, "/repos/octo/hello/issues");
}

// An empty array is a success with no items. One item that does not decode fails the whole listing
// instead of being skipped, and a single object in place of an array is refused as well; both give
// InvalidData.
TEST(GitHubIssues, EmptyListAndOneBadItem) {
    StubbedGitHub empty([](const SeenRequest&) { return json_reply("[]"); });
    auto none = empty.run(empty.client.get_issues({}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->items.empty());

    StubbedGitHub bad([](const SeenRequest&) {
        return json_reply("[" + issue_json(1) + R"(,{"id":2,"number":-2}])");
    });
    auto failed = bad.run(bad.client.get_issues({}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), CoreError::Kind::InvalidData);

    StubbedGitHub object([](const SeenRequest&) { return json_reply(issue_json(1)); });
    auto not_a_list = object.run(object.client.get_issues({}));
    ASSERT_FALSE(not_a_list);
    EXPECT_EQ(not_a_list.error().kind(), CoreError::Kind::InvalidData);
}

TEST(GitHubIssues, GetIssueReadsOneAndRefusesPullRequests) {
    // The stub picks its reply by the end of the path, so one server covers a pull request (9), an
    // issue with a null pull_request (8) and a plain issue for anything else.
    StubbedGitHub github([](const SeenRequest& seen) {
        if (seen.target.ends_with("/issues/9"))
            return json_reply(issue_json(9, R"(,"pull_request":{})"));
        if (seen.target.ends_with("/issues/8"))
            return json_reply(issue_json(8, R"(,"pull_request":null)"));
        return json_reply(issue_json(42));
    });
    // The number in a key is parsed, not copied: "gh#0042" requests /issues/42, and the returned
    // key is built from the reply as gh#42.
    auto issue = github.run(github.client.get_issue("gh#0042"));
    ASSERT_TRUE(issue) << issue.error().to_string();
    EXPECT_EQ(issue->key, "gh#42");
    // The stub keeps the requests of all calls in this test, so the latest is read from the back;
    // only_request would not fit once a second call is made.
    EXPECT_EQ(github.server.seen().back().target, "/repos/octo/hello/issues/42");

    // A plus sign is accepted and the request goes to /issues/9. The refusal can come only after
    // the reply, since the key does not tell a pull request from an issue, and its message quotes
    // the key as the caller wrote it.
    auto pull = github.run(github.client.get_issue("gh#+9"));
    ASSERT_FALSE(pull);
    EXPECT_EQ(pull.error().kind(), CoreError::Kind::InvalidData);
    EXPECT_EQ(pull.error().message(), "gh#+9 is a pull request, not an issue");

    EXPECT_TRUE(github.run(github.client.get_issue("gh#8")));
}

// Four methods that take an issue key are each given a different bad form: no prefix, the wrong
// prefix, no number, and nothing after the hash. All must fail with the same message, quoting the
// key.
TEST(GitHubIssues, BadKeysFailBeforeAnyRequest) {
    StubbedGitHub github([](const SeenRequest&) { return json_reply(issue_json(1)); });
    auto read = github.run(github.client.get_issue("#1"));
    auto updated = github.run(github.client.update_issue("pr#1", {}));
    auto comments = github.run(github.client.get_comments("gh#x"));
    auto added = github.run(github.client.add_comment("gh#", "text"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "Invalid issue key: #1. Expected the form gh#N");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message(), "Invalid issue key: pr#1. Expected the form gh#N");
    ASSERT_FALSE(comments);
    EXPECT_EQ(comments.error().message(), "Invalid issue key: gh#x. Expected the form gh#N");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message(), "Invalid issue key: gh#. Expected the form gh#N");
    // The stub would have answered any request with a valid issue, so the empty record shows that
    // the keys were rejected before anything was sent.
    EXPECT_TRUE(github.server.seen().empty());
}

TEST(GitHubIssues, CreateSendsOnlyWhatIsGiven) {
    struct Case {
        core::CreateIssueInput input;
        std::string body;
    };
    // Each input also carries a priority and a component, so every row checks that neither reaches
    // the request body.
    auto input = [](std::string title, std::optional<std::string> description,
                    std::vector<std::string> labels, std::vector<std::string> assignees) {
        core::CreateIssueInput in;
        in.title = std::move(title);
        in.description = std::move(description);
        in.labels = std::move(labels);
        in.assignees = std::move(assignees);
        in.priority = "high";
        in.components = {"ignored"};
        return in;
    };
    // An unset description is left out, while an empty one is sent as "body":"". Empty label and
    // assignee lists are left out, and an empty title is sent without complaint. The bodies are
    // compared as text, so the order of the fields counts too.
    const Case cases[] = {
        {input("Only a title", {}, {}, {}), R"({"title":"Only a title"})"},
        {input("", "", {}, {}), R"({"title":"","body":""})"},
        {input("T", "line\n\"quoted\"", {"bug", "ui"}, {"octocat"}),
         R"({"title":"T","body":"line\n\"quoted\"","labels":["bug","ui"],"assignees":["octocat"]})"},
        {input("T", {}, {}, {"a", "b"}), R"({"title":"T","assignees":["a","b"]})"},
    };
    for (const auto& c : cases) {
        // A new stub for each row keeps only_request valid, since it expects exactly one request
        // per server.
        StubbedGitHub github([](const SeenRequest&) { return json_reply(issue_json(5), 201); });
        auto created = github.run(github.client.create_issue(c.input));
        ASSERT_TRUE(created) << created.error().to_string();
        EXPECT_EQ(created->key, "gh#5");
        auto seen = github.only_request();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, "/repos/octo/hello/issues");
        EXPECT_EQ(seen.header("Content-Type"), "application/json");
        EXPECT_EQ(seen.body, c.body);
    }
}

// The key and title must come from the recorded reply. The missing description has to decode to no
// value, not to an empty string.
TEST(GitHubIssues, CreateDecodesTheRecordedReply) {
    StubbedGitHub github([](const SeenRequest&) {
        return json_reply(octokit_response("add-labels-to-issue", 0), 201);
    });
    core::CreateIssueInput input;
    input.title = "Issue without a label";
    auto created = github.run(github.client.create_issue(input));
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_EQ(created->key, "gh#1");
    EXPECT_EQ(created->title, "Issue without a label");
    EXPECT_EQ(created->description, std::nullopt);
}

TEST(GitHubIssues, RecordedValidationFailureIsAnApiError) {
    // The same string serves as the reply and as the expected message, which shows that the error
    // carries the response body unchanged.
    const std::string body = octokit_response("errors", 0);
    StubbedGitHub github([&](const SeenRequest&) { return json_reply(body, 422); });
    core::CreateIssueInput input;
    input.title = "x";
    auto created = github.run(github.client.create_issue(input));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind(), CoreError::Kind::Api);
    EXPECT_EQ(created.error().status(), 422);
    EXPECT_EQ(created.error().message(), body);
}

TEST(GitHubIssues, UpdateSendsPresentFieldsAndTranslatesOpened) {
    using U = core::UpdateIssueInput;
    auto update = [](std::function<void(U&)> fill) {
        U in;
        fill(in);
        return in;
    };
    struct Case {
        core::UpdateIssueInput input;
        std::string body;
    };
    // Presence decides what is sent, so an update with nothing set still sends a PATCH with "{}".
    // Unlike in create_issue, an empty label list is sent as "labels":[], which GitHub takes as
    // removing all labels; leaving it out would keep them.
    const Case cases[] = {
        {U{}, "{}"},
        {update([](U& u) { u.state = "opened"; }), R"({"state":"open"})"},
        {update([](U& u) { u.state = "open"; }), R"({"state":"open"})"},
        {update([](U& u) { u.state = "closed"; }), R"({"state":"closed"})"},
        {update([](U& u) { u.labels = std::vector<std::string>{}; }), R"({"labels":[]})"},
        {update([](U& u) {
             // The fields are set in the reverse of the order expected in the body, and the
             // priority must not appear there at all.
             u.assignees = {{"x"}};
             u.labels = {{"l"}};
             u.state = "closed";
             u.description = "d";
             u.title = "t";
             u.priority = "ignored";
         }),
         R"({"title":"t","body":"d","state":"closed","labels":["l"],"assignees":["x"]})"},
    };
    for (const auto& c : cases) {
        StubbedGitHub github([](const SeenRequest&) { return json_reply(issue_json(12)); });
        auto updated = github.run(github.client.update_issue("gh#12", c.input));
        ASSERT_TRUE(updated) << updated.error().to_string();
        EXPECT_EQ(updated->key, "gh#12");
        auto seen = github.only_request();
        EXPECT_EQ(seen.method, "PATCH");
        EXPECT_EQ(seen.target, "/repos/octo/hello/issues/12");
        EXPECT_EQ(seen.header("Content-Type"), "application/json");
        EXPECT_EQ(seen.body, c.body);
    }
}

// The same reply would make get_issue fail with InvalidData. Here the pull_request field is not
// checked, and the updated record is returned under its gh# key.
TEST(GitHubIssues, UpdateOfAPullRequestNumberIsNotRefused) {
    StubbedGitHub github(
        [](const SeenRequest&) { return json_reply(issue_json(3, R"(,"pull_request":{})")); });
    auto updated = github.run(github.client.update_issue("gh#3", {}));
    ASSERT_TRUE(updated) << updated.error().to_string();
    EXPECT_EQ(updated->key, "gh#3");
}

} // namespace
} // namespace issues_test
} // namespace tavrel::providers::github::test
