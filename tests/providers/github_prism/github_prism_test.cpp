// Every request the GitHub client sends, checked by Prism against GitHub's own REST description.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/asset.hpp"
#include "core/ci.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/merge_request.hpp"
#include "core/merge_request_inputs.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/github/client.hpp"
#include "providers/github/pull_requests.hpp"
#include "support/loopback_server.hpp"
#include "support/prism.hpp"
#include "support/prism_calls.hpp"

namespace tavrel::providers::github {
namespace github_prism_test {
namespace {

namespace asio = boost::asio;
using ::testing::AnyOf;
using ::testing::HasSubstr;

// Where requests that leave the mock go; curl names it in the error.
constexpr const char* k_closed_port = "http://127.0.0.1:1";
constexpr const char* k_left_the_mock = "127.0.0.1 port 1";

constexpr const char* k_example_issue_is_a_pull_request = "gh#1347 is a pull request, not an issue";

// One operation of the client, through the provider interfaces, with the inputs it is called with.
struct Call {
    const char* name;
    std::function<core::Result<void>(const core::Provider&)> run;
    // The requests Prism must have seen ("METHOD /path", query left out), in their order.
    std::vector<std::string> requests;
    // Empty: the call must succeed. Otherwise a text of the error it may end with, mostly because
    // the answer Prism makes up from GitHub's examples is not what the client asked for (the
    // comment beside each says why); a broken request fails whatever this says.
    const char* allowed_error = "";
};

class GitHubPrism : public testing::PrismTest {
  protected:
    // The mocked answers name GitHub's own hosts (a job log's storage): any request beyond the
    // mock goes to a closed port here rather than out of the machine.
    static void SetUpTestSuite() {
        ::setenv("all_proxy", k_closed_port, 1);
        ::setenv("no_proxy", "127.0.0.1", 1);
    }

    void SetUp() override {
        testing::PrismTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_client.emplace("octo", "hello", "ghp_prism", prism().base_url());
    }

    // Runs one operation to its end and keeps only whether it succeeded.
    template <class T> core::Result<void> run(core::AsyncResult<T> task) {
        return testing::run_to_outcome(m_io, std::move(task));
    }

    void check(const std::vector<Call>& calls) { testing::check_calls(prism(), *m_client, calls); }

    // Declared before the client, so it outlives the client's transfer thread.
    asio::io_context m_io;
    std::optional<GitHubClient> m_client;
};

// The repository every request names, as the client writes its paths.
constexpr const char* k_repo = "/repos/octo/hello";

std::string repo(const std::string& rest) {
    return k_repo + rest;
}

std::string get(const std::string& rest) {
    return "GET " + repo(rest);
}

core::IssueFilter
issue_filter(std::optional<std::string> state, std::optional<std::vector<std::string>> labels,
             std::optional<std::string> assignee, std::optional<std::uint32_t> limit,
             std::optional<std::uint32_t> offset, std::optional<std::string> sort_by,
             std::optional<std::string> sort_order) {
    core::IssueFilter filter;
    filter.state = std::move(state);
    filter.labels = std::move(labels);
    filter.assignee = std::move(assignee);
    filter.limit = limit;
    filter.offset = offset;
    filter.sort_by = std::move(sort_by);
    filter.sort_order = std::move(sort_order);
    return filter;
}

TEST_F(GitHubPrism, Issues) {
    using Labels = std::vector<std::string>;
    auto list = [this](core::IssueFilter filter) {
        return
            [this, filter](const core::Provider& client) { return run(client.get_issues(filter)); };
    };
    auto create = [this](core::CreateIssueInput input) {
        return
            [this, input](const core::Provider& client) { return run(client.create_issue(input)); };
    };
    auto update = [this](core::UpdateIssueInput input) {
        return [this, input](const core::Provider& client) {
            return run(client.update_issue("gh#1347", input));
        };
    };

    core::CreateIssueInput full;
    full.title = "Login fails with SSO";
    full.description = "Steps:\n1. Sign in with SSO\n2. See \"500\"";
    full.labels = {"bug", "needs triage"};
    full.assignees = {"octocat"};
    core::CreateIssueInput bare;
    bare.title = "Flaky test";

    core::UpdateIssueInput close;
    close.state = "closed";
    core::UpdateIssueInput reopen;
    reopen.state = "open";
    core::UpdateIssueInput rewrite;
    rewrite.title = "Login fails with SSO on Safari";
    rewrite.description = "Only Safari 17.";
    rewrite.labels = Labels{"bug", "browser: safari"};
    rewrite.assignees = Labels{"octocat", "hubot"};
    core::UpdateIssueInput clear;
    clear.labels = Labels{};
    clear.assignees = Labels{};

    check({
        {"current user",
         [this](const core::Provider& client) { return run(client.get_current_user()); },
         {"GET /user"}},
        {"list, no filter", list({}), {get("/issues")}},
        {"list, every filter",
         list(issue_filter("open", Labels{"bug", "needs triage"}, "octocat", 50, 100, "created",
                           "asc")),
         {get("/issues")}},
        {"list, all states, page size above the cap",
         list(issue_filter("all", std::nullopt, std::nullopt, 500, std::nullopt, "updated_at",
                           "desc")),
         {get("/issues")}},
        {"list, closed, second page at the default size",
         list(issue_filter("closed", std::nullopt, "none", std::nullopt, 30, std::nullopt,
                           std::nullopt)),
         {get("/issues")}},
        // GitHub's example issue is the issue side of a pull request, which the client refuses to
        // pass for an issue.
        {"get",
         [this](const core::Provider& client) { return run(client.get_issue("gh#1347")); },
         {get("/issues/1347")},
         k_example_issue_is_a_pull_request},
        {"create with everything", create(full), {"POST " + repo("/issues")}},
        {"create with a title only", create(bare), {"POST " + repo("/issues")}},
        {"close", update(close), {"PATCH " + repo("/issues/1347")}},
        {"reopen", update(reopen), {"PATCH " + repo("/issues/1347")}},
        {"rewrite", update(rewrite), {"PATCH " + repo("/issues/1347")}},
        {"clear labels and assignees", update(clear), {"PATCH " + repo("/issues/1347")}},
    });
}

TEST_F(GitHubPrism, CommentsAndAttachments) {
    check({
        // The example Link names a next page on every page, so the listing reads on page by page
        // (to its page cap): the later pages' requests are checked too.
        {"comments",
         [this](const core::Provider& client) { return run(client.get_comments("gh#1347")); },
         {get("/issues/1347/comments"), get("/issues/1347/comments")}},
        {"add a comment",
         [this](const core::Provider& client) {
             return run(client.add_comment("gh#1347", "Fixed in #1348.\n\n```\nok\n```"));
         },
         {"POST " + repo("/issues/1347/comments")}},
        // The example issue is a pull request, so the listing stops before the comments (asked for
        // above already).
        {"issue attachments",
         [this](const core::Provider& client) {
             return run(client.get_issue_attachments("gh#1347"));
         },
         {get("/issues/1347")},
         k_example_issue_is_a_pull_request},
    });
}

core::MergeRequestFilter pull_filter(std::optional<std::string> state,
                                     std::optional<std::string> source,
                                     std::optional<std::string> target,
                                     std::optional<std::uint32_t> limit) {
    core::MergeRequestFilter filter;
    filter.state = std::move(state);
    filter.source_branch = std::move(source);
    filter.target_branch = std::move(target);
    filter.limit = limit;
    return filter;
}

TEST_F(GitHubPrism, PullRequests) {
    auto list = [this](core::MergeRequestFilter filter) {
        return [this, filter](const core::Provider& client) {
            return run(client.get_merge_requests(filter));
        };
    };
    auto create = [this](core::CreateMergeRequestInput input) {
        return [this, input](const core::Provider& client) {
            return run(client.create_merge_request(input));
        };
    };
    auto update = [this](core::UpdateMergeRequestInput input) {
        return [this, input](const core::Provider& client) {
            return run(client.update_merge_request("pr#1347", input));
        };
    };

    core::CreateMergeRequestInput plain;
    plain.title = "Amazing new feature";
    plain.description = "Please pull these awesome changes in!";
    plain.source_branch = "new-topic";
    plain.target_branch = "master";
    core::CreateMergeRequestInput draft = plain;
    draft.draft = true;
    draft.labels = {"bug", "ui"};
    draft.reviewers = {"octocat", "hubot"};

    // The mocked pull request is GitHub's example: these changes are ones it already shows.
    core::UpdateMergeRequestInput same;
    same.title = "Amazing new feature";
    same.description = "Please pull these awesome changes in!";
    same.state = "reopen";
    core::UpdateMergeRequestInput relabel;
    relabel.labels = std::vector<std::string>{"bug"};
    core::UpdateMergeRequestInput close;
    close.state = "close";
    core::UpdateMergeRequestInput make_draft;
    make_draft.draft = true;

    check({
        {"list, no filter", list({}), {get("/pulls")}},
        {"list, branches and page size",
         list(pull_filter("open", "octo:feature/login", "main", 10)),
         {get("/pulls")}},
        {"list, merged",
         list(pull_filter("merged", std::nullopt, std::nullopt, 500)),
         {get("/pulls")}},
        {"list, all",
         list(pull_filter("all", std::nullopt, std::nullopt, std::nullopt)),
         {get("/pulls")}},
        {"get",
         [this](const core::Provider& client) { return run(client.get_merge_request("pr#1347")); },
         {get("/pulls/1347")}},
        {"create", create(plain), {"POST " + repo("/pulls")}},
        {"create a draft with labels and reviewers",
         create(draft),
         {"POST " + repo("/pulls"), "POST " + repo("/issues/1347/labels"),
          "POST " + repo("/pulls/1347/requested_reviewers"), get("/pulls/1347")}},
        {"update title, description and state", update(same), {"PATCH " + repo("/pulls/1347")}},
        {"replace labels",
         update(relabel),
         {"PATCH " + repo("/pulls/1347"), "PUT " + repo("/issues/1347/labels"),
          get("/pulls/1347")}},
        // The mock answers every update with the same open pull request, so the client reports
        // the close as not taken.
        {"close",
         update(close),
         {"PATCH " + repo("/pulls/1347")},
         "state is \"open\", not \"closed\""},
        // GitHub ignores the draft flag on an update, and the client says so.
        {"make a draft",
         update(make_draft),
         {"PATCH " + repo("/pulls/1347")},
         "GitHub's REST API does not change the draft flag"},
    });
}

TEST_F(GitHubPrism, ReviewsDiscussionsAndFiles) {
    auto comment = [this](core::CreateCommentInput input) {
        return [this, input](const core::Provider& client) {
            return run(client.add_merge_request_comment("pr#1347", input));
        };
    };
    core::CreateCommentInput general;
    general.body = "Looks good to me.";
    core::CreateCommentInput inline_new;
    inline_new.body = "Typo here.";
    inline_new.position = core::CodePosition{"file1.txt", 2, "new", std::nullopt};
    core::CreateCommentInput inline_old = inline_new;
    inline_old.position =
        core::CodePosition{"file1.txt", 1, "old", "6dcb09b5b57875f334f61aebed695e2e4193db5e"};
    core::CreateCommentInput reply = inline_new;
    reply.body = "Agreed.";
    reply.discussion_id = "thread-10";

    check({
        {"discussions",
         [this](const core::Provider& client) { return run(client.get_discussions("pr#1347")); },
         {get("/pulls/1347/reviews"), get("/pulls/1347/comments"), get("/issues/1347/comments")}},
        {"changed files",
         [this](const core::Provider& client) { return run(client.get_diffs("pr#1347")); },
         {get("/pulls/1347/files")}},
        {"general comment",
         comment(general),
         {get("/pulls/1347"), "POST " + repo("/issues/1347/comments")}},
        {"inline comment on the new side",
         comment(inline_new),
         {get("/pulls/1347"), "POST " + repo("/pulls/1347/comments")}},
        {"inline comment on the old side of a named commit",
         comment(inline_old),
         {get("/pulls/1347"), "POST " + repo("/pulls/1347/comments")}},
        {"reply in a thread",
         comment(reply),
         {get("/pulls/1347"), "POST " + repo("/pulls/1347/comments")}},
        {"pull request attachments",
         [this](const core::Provider& client) { return run(client.get_mr_attachments("pr#1347")); },
         {get("/pulls/1347"), get("/pulls/1347/reviews"), get("/pulls/1347/comments"),
          get("/issues/1347/comments")}},
    });
}

TEST_F(GitHubPrism, PipelinesAndJobLogs) {
    auto pipeline = [this](core::CiRunQuery input) {
        return
            [this, input](const core::Provider& client) { return run(client.get_pipeline(input)); };
    };
    auto logs = [this](core::JobLogOptions options) {
        return [this, options](const core::Provider& client) {
            return run(client.get_job_logs("399444496", options));
        };
    };
    core::CiRunQuery branch;
    branch.branch = "feature/login";
    core::CiRunQuery pull_request;
    pull_request.mr_key = "pr#1347";
    pull_request.include_failed_logs = false;
    const std::vector<std::string> runs = {get("/actions/runs"), get("/actions/runs"),
                                           get("/actions/runs/30433642/jobs")};
    std::vector<std::string> pull_request_runs = runs;
    pull_request_runs.insert(pull_request_runs.begin(), get("/pulls/1347"));

    // GitHub answers a log request with a redirect to its log storage, which the mock names and
    // this program does not reach: the request to the API is what is checked here.
    check({
        {"pipeline of main", pipeline({}), runs},
        {"pipeline of a branch", pipeline(branch), runs},
        {"pipeline of a pull request", pipeline(pull_request), pull_request_runs},
        {"job log, smart",
         logs({core::JobLogOptions::Smart{}}),
         {get("/actions/jobs/399444496/logs")},
         k_left_the_mock},
        {"job log, search",
         logs({core::JobLogOptions::Search{"error|failed", 3, 10}}),
         {get("/actions/jobs/399444496/logs")},
         k_left_the_mock},
        {"job log, a page",
         logs({core::JobLogOptions::Paginated{200, 100}}),
         {get("/actions/jobs/399444496/logs")},
         k_left_the_mock},
        {"job log, whole",
         logs({core::JobLogOptions::Full{}}),
         {get("/actions/jobs/399444496/logs")},
         k_left_the_mock},
    });
}

// What GitHub's description says it reads otherwise than a plain reading of the request shows;
// Prism cannot see these (a query value's form, a parameter left out).

// GitHub filters by head only in its "owner:branch" form and ignores a bare branch name, so the
// list filtered by source branch is every pull request of the repository.
TEST(GitHubRequestFaults, PullRequestListNamesTheHeadBranchWithItsOwner) {
    tavrel::testing::LoopbackServer server([](const tavrel::testing::SeenRequest&) {
        return tavrel::testing::CannedReply{200, {{"Content-Type", "application/json"}}, "[]"};
    });
    GitHubClient client("octo", "hello", "ghp_prism", server.url());
    auto listed = tavrel::testing::run_awaitable(client.get_merge_requests(
        pull_filter(std::nullopt, "feature/login", std::nullopt, std::nullopt)));
    ASSERT_TRUE(listed) << listed.error().debug();
    ASSERT_EQ(server.seen().size(), 1U);
    EXPECT_THAT(server.seen()[0].target, AnyOf(HasSubstr("head=octo:feature%2Flogin&"),
                                               HasSubstr("head=octo%3Afeature%2Flogin&")));
}

// The list names no page, so every offset answers with the first page again.
TEST(GitHubRequestFaults, PullRequestListAsksForThePageOfTheOffset) {
    core::MergeRequestFilter filter = pull_filter("open", std::nullopt, std::nullopt, 20);
    filter.offset = 40;
    EXPECT_THAT(pull_request_list_query(filter, "octo"), HasSubstr("&page=3&"));
}

// Above GitHub's largest page the page number is counted in pages of the size asked for, not of
// the size sent, so offset 200 with limit 500 lists the first hundred issues again.
TEST(GitHubRequestFaults, IssueListCountsPagesInThePageSizeItSends) {
    core::IssueFilter filter = issue_filter(std::nullopt, std::nullopt, std::nullopt, 500, 200,
                                            std::nullopt, std::nullopt);
    EXPECT_EQ(issue_list_query(filter), "?per_page=100&page=3");
}

} // namespace
} // namespace github_prism_test
} // namespace tavrel::providers::github
