// The issue tools' `state` on each kind of tracker, called as an agent calls the tools, against
// loopback stand-ins of the services: GitHub and GitLab refuse a word they do not have before any
// request, Jira moves an issue through the transition to a status of its own, ClickUp sets and
// lists a status by its name.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/issue.hpp"
#include "executor/executor.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/clickup/client.hpp"
#include "providers/github/client.hpp"
#include "providers/gitlab/client.hpp"
#include "providers/jira/client.hpp"
#include "support/files.hpp"
#include "support/loopback_server.hpp"

namespace issue_states_test {
namespace {

using namespace tavrel;
namespace support = tavrel::testing;
using support::CannedReply;
using support::SeenRequest;

// Runs the real tool dispatcher against a provider client whose base URL is a local server, then
// compares three things: the answer, the requests the server saw, and the body of the change sent.
// The first test walks a table where a row gives the tool call, the replies to serve and the
// results to expect. The second crosses GitHub and GitLab with lists of words and expects an error
// with nothing sent. In both, the server is built before the client, since the client needs its
// URL, and the seen requests are read once the call has finished.
CannedReply json_reply(std::string body, int status = 200) {
    return CannedReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// "METHOD target" answered by the first route it starts with; anything else 599, which no row
// expects.
struct Route {
    // Matched as a prefix, so a query string can be left out here. When one route begins another,
    // the longer one has to stand earlier in the list.
    std::string start;
    // Returned as it is for each request that matches, so a route can answer more than once in a
    // row.
    CannedReply reply;
};

using MakeProvider = std::function<std::shared_ptr<core::Provider>(const std::string& url)>;

// The place of the URL differs between the four clients: last for GitHub and ClickUp, first for
// GitLab and Jira.
const MakeProvider k_github = [](const std::string& url) {
    return std::make_shared<providers::github::GitHubClient>("octo", "hello", "ghp_secret", url);
};
const MakeProvider k_gitlab = [](const std::string& url) {
    return std::make_shared<providers::gitlab::GitLabClient>(url, "group/project", "glpat-secret");
};
// Takes the bare server URL; the `/rest/api/2` seen in the Jira rows' requests is added by the
// client itself.
const MakeProvider k_jira = [](const std::string& url) {
    return std::make_shared<providers::jira::JiraClient>(url, "PROJ", "ann@example.com", "token");
};
// Here the API path is part of the base URL, so the ClickUp routes begin with `/api/v2` because of
// this line.
const MakeProvider k_clickup = [](const std::string& url) {
    return std::make_shared<providers::clickup::ClickUpClient>("901", "pk_secret", url + "/api/v2");
};

// The transition's own name, "Start review", differs from the status it leads to, "In Review". A
// row that asks for "In Review" and sees id 11 posted therefore shows that the match is made on
// the target status, not on the transition's name. The category key is the word in brackets in the
// refusal's list of available statuses.
const std::string k_transitions =
    R"({"transitions":[{"id":"11","name":"Start review","to":{"name":"In Review",)"
    R"("statusCategory":{"key":"indeterminate"}}}]})";
// What the issue reads as after the transition; its status name is the state the tool answers
// with.
const std::string k_in_review_issue =
    R"({"id":"1","key":"PROJ-7","fields":{"summary":"T","status":{"name":"In Review"}}})";
// A status of type "custom" is answered as the state "open", whatever its name, which is why the
// ClickUp rows expect "open" after asking for "in review". The same text serves as the reply to
// the change, as the task read back and as an item of the list.
const std::string k_review_task =
    R"({"id":"a","name":"T","status":{"status":"in review","type":"custom"},"url":"u"})";

TEST(IssueStates, EachTrackerTakesTheStatesItHasAndRefusesTheRest) {
    struct Row {
        const char* name;
        MakeProvider make;
        const char* tool;
        const char* args;
        // Tried in order, first match wins. Left empty where no request is expected.
        std::vector<Route> routes;
        // The state of the issue answered, or the error's text.
        std::string outcome;
        // Decides how `outcome` is read: as the issue's state when true, as the full error text
        // when false.
        bool answered;
        // Full request lines in the order sent, compared exactly, query string included, unlike
        // the prefixes in `routes`.
        std::vector<std::string> sent;
        // The body of the change sent, if any.
        std::string written = {};
    };
    // The two Jira rows differ in where they stop. The move reads the transitions, posts the
    // chosen id and reads the issue again; the unknown status costs two reads and no POST, so
    // nothing is changed.
    const Row rows[] = {
        {"GitHub refuses a state it has not",
         k_github,
         "update_issue",
         R"({"key":"gh#12","state":"purple"})",
         {},
         "Invalid data: invalid update_issue params: 'state': invalid value: string \"purple\", "
         "expected `open` or `closed`",
         false,
         {}},
        {"GitHub lists no issues by it",
         k_github,
         "get_issues",
         R"({"state":"purple"})",
         {},
         "Invalid data: invalid get_issues params: 'state': invalid value: string \"purple\", "
         "expected one of `open`, `closed`, `all`",
         false,
         {}},
        {"GitHub takes a listed one",
         k_github,
         "update_issue",
         R"({"key":"gh#12","state":"closed"})",
         {{"PATCH /repos/octo/hello/issues/12",
           json_reply(
               R"({"id":1,"number":12,"title":"T","state":"closed",)"
               R"("html_url":"https://github.com/octo/hello/issues/12",)"
               R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})")}},
         "closed",
         true,
         {"PATCH /repos/octo/hello/issues/12"},
         R"({"state":"closed"})"},
        // An empty state is no change of state, as agents write it: the rest of the change goes.
        {"GitHub leaves an empty state alone",
         k_github,
         "update_issue",
         R"({"key":"gh#12","state":"","title":"T"})",
         {{"PATCH /repos/octo/hello/issues/12",
           json_reply(
               R"({"id":1,"number":12,"title":"T","state":"open",)"
               R"("html_url":"https://github.com/octo/hello/issues/12",)"
               R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})")}},
         "open",
         true,
         {"PATCH /repos/octo/hello/issues/12"},
         R"({"title":"T"})"},
        {"GitLab refuses a state it has not",
         k_gitlab,
         "update_issue",
         R"({"key":"gitlab#7","state":"purple"})",
         {},
         "Invalid data: invalid update_issue params: 'state': invalid value: string \"purple\", "
         "expected `open` or `closed`",
         false,
         {}},
        {"GitLab lists no issues by it",
         k_gitlab,
         "get_issues",
         R"({"state":"purple"})",
         {},
         "Invalid data: invalid get_issues params: 'state': invalid value: string \"purple\", "
         "expected one of `open`, `closed`, `all`",
         false,
         {}},
        {"Jira moves to a status of its own",
         k_jira,
         "update_issue",
         R"({"key":"jira#PROJ-7","state":"In Review"})",
         {{"GET /rest/api/2/issue/PROJ-7/transitions", json_reply(k_transitions)},
          {"POST /rest/api/2/issue/PROJ-7/transitions", CannedReply{204, {}, ""}},
          {"GET /rest/api/2/issue/PROJ-7", json_reply(k_in_review_issue)}},
         "In Review",
         true,
         {"GET /rest/api/2/issue/PROJ-7/transitions", "POST /rest/api/2/issue/PROJ-7/transitions",
          "GET /rest/api/2/issue/PROJ-7"},
         R"({"transition":{"id":"11"}})"},
        {"Jira has no transition to a status it has not",
         k_jira,
         "update_issue",
         R"({"key":"jira#PROJ-7","state":"purple"})",
         {{"GET /rest/api/2/issue/PROJ-7/transitions", json_reply(k_transitions)},
          {"GET /rest/api/2/project/PROJ/statuses", json_reply("[]")}},
         "Invalid data: No transition to status 'purple' found for issue PROJ-7. Available: "
         "[\"In Review [indeterminate]\"]",
         false,
         {"GET /rest/api/2/issue/PROJ-7/transitions", "GET /rest/api/2/project/PROJ/statuses"}},
        {"ClickUp sets a status by its name",
         k_clickup,
         "update_issue",
         R"({"key":"CU-a","state":"in review"})",
         {{"PUT /api/v2/task/a", json_reply(k_review_task)},
          {"GET /api/v2/task/a", json_reply(k_review_task)}},
         "open",
         true,
         {"PUT /api/v2/task/a", "GET /api/v2/task/a"},
         R"({"status":"in review"})"},
        {"ClickUp lists by a status's name",
         k_clickup,
         "get_issues",
         R"({"state":"In Review"})",
         {{"GET /api/v2/list/901/task", json_reply(R"({"tasks":[)" + k_review_task + "]}")},
          {"GET /api/v2/list/901",
           json_reply(R"({"statuses":[{"status":"in review","type":"custom"}]})")}},
         "open",
         true,
         {"GET /api/v2/list/901",
          "GET /api/v2/list/901/task?include_closed=true&subtasks=true&page=0"}},
    };
    // Each row gets a server and a client of its own, so the requests recorded for one row cannot
    // leak into the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row is captured by reference, which holds because the server lives only inside this
        // pass of the loop.
        support::LoopbackServer server([&row](const SeenRequest& request) {
            const std::string line = request.method + " " + request.target;
            // Order matters for rows such as ClickUp's listing: `GET /api/v2/list/901/task?...`
            // also starts with `GET /api/v2/list/901`, so with the routes swapped the task request
            // would be given the list's statuses.
            for (const Route& route : row.routes) {
                if (line.starts_with(route.start))
                    return route.reply;
            }
            // The body names the request, so a call that goes astray can be recognised if the
            // reply's text reaches the error.
            return CannedReply{599, {}, "no route for " + line};
        });
        const auto provider = row.make(server.url());
        auto answer = support::run_awaitable(
            executor::execute_tool(row.tool, support::parse_json(row.args), *provider));
        std::vector<std::string> sent;
        std::string written;
        for (const SeenRequest& seen : server.seen()) {
            sent.push_back(seen.method + " " + seen.target);
            // Keeps the first non-empty body of a request other than GET. A refused row sends
            // none, so `written` stays empty and equals the row's default.
            if (seen.method != "GET" && written.empty())
                written = seen.body;
        }
        EXPECT_EQ(sent, row.sent);
        EXPECT_EQ(written, row.written);
        if (!row.answered) {
            // Guards the `error()` call below. An ASSERT leaves the whole test, so the rows after
            // a failing one are not run.
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().to_string(), row.outcome);
            continue;
        }
        ASSERT_TRUE(answer) << answer.error().to_string();
        // Stays empty if the output is neither a single issue nor a list, and then the comparison
        // fails, since no answered row expects an empty state.
        std::string state;
        if (const auto* one = answer->get_if<executor::ToolOutput::IssueDocument>())
            state = one->issue.state;
        else if (const auto* list = answer->get_if<executor::ToolOutput::Issues>())
            state = list->items.size() == 1 ? list->items[0].state : "not one issue";
        EXPECT_EQ(state, row.outcome);
    }
}

// GitHub's and GitLab's issues are open or closed and nothing else: any other word, listed for
// or moved to, is refused before a request, naming the argument and the listed words (a listed
// word would have gone out as open issues). Only the spellings their clients translate pass
// besides the listed ones; a key of another tracker's form is still refused as such first, so
// that the context's next provider is offered the call.
TEST(IssueStates, GitHubAndGitLabRefuseEveryOtherWordBeforeAnyRequest) {
    struct Row {
        const char* tracker;
        MakeProvider make;
        const char* tool;
        // Null for the listing tool, which is called without a key.
        const char* key;
        std::vector<std::string> refused;
        // The tail of the expected message: two words for a change, three for a listing, where
        // `all` is also allowed.
        const char* words;
    };
    // "monkey" holds the word "key", which a refusal of another provider's key is known by.
    const std::vector<std::string> listing = {"Closed", "ALL", "", "merged", "In Review", "monkey"};
    // The lists turn on small differences. "Closed" is refused although `closed` is listed, so
    // case counts; "all" is refused for a change but is a valid listing; the empty string is
    // refused for a listing, while a change takes it as no change of state.
    const Row rows[] = {
        {"GitHub",
         k_github,
         "update_issue",
         "gh#12",
         {"Closed", "reopen", "close", "all", "In Review", "monkey"},
         "`open` or `closed`"},
        {"GitHub", k_github, "get_issues", nullptr, listing, "one of `open`, `closed`, `all`"},
        {"GitLab",
         k_gitlab,
         "update_issue",
         "gitlab#7",
         {"Closed", "done", "all", "merged", "monkey"},
         "`open` or `closed`"},
        {"GitLab", k_gitlab, "get_issues", nullptr, listing, "one of `open`, `closed`, `all`"},
    };
    for (const Row& row : rows) {
        for (const std::string& state : row.refused) {
            SCOPED_TRACE(std::string(row.tracker) + " " + row.tool + " " + state);
            // Were a request to slip through, it would get an error status and also be recorded,
            // so the check on `seen()` at the end would catch it.
            support::LoopbackServer server([](const SeenRequest&) {
                return CannedReply{599, {}, "nothing is sent"};
            });
            const auto provider = row.make(server.url());
            // Built as a value rather than as text, so the words need no JSON escaping.
            codec::json::Object args{{"state", state}};
            if (row.key != nullptr)
                args.append("key", row.key);
            auto answer = support::run_awaitable(
                executor::execute_tool(row.tool, codec::json::Value(std::move(args)), *provider));
            ASSERT_FALSE(answer);
            // For `gh#12` with "reopen" this gives: Invalid data: invalid update_issue params:
            // 'state': invalid value: string "reopen", expected `open` or `closed`.
            EXPECT_EQ(answer.error().to_string(), "Invalid data: invalid " + std::string(row.tool) +
                                                      " params: 'state': invalid value: string \"" +
                                                      state + "\", expected " + row.words);
            // Checks the kind of the refusal besides its wording, as the text alone does not show
            // how the error is classed.
            EXPECT_TRUE(answer.error().is_refusal(core::CoreError::Refusal::ProviderArguments));
            // The value is this tracker's to judge: no other provider of the context gets it.
            EXPECT_FALSE(core::should_try_next_provider(answer.error()));
            EXPECT_TRUE(server.seen().empty());
        }
    }
    // "In Review" would be refused by both trackers as a state, so an error that lets the next
    // provider try shows that the foreign key was judged before the state.
    for (const auto& make : {k_github, k_gitlab}) {
        support::LoopbackServer server([](const SeenRequest&) {
            return CannedReply{599, {}, "nothing is sent"};
        });
        const auto provider = make(server.url());
        auto answer = support::run_awaitable(executor::execute_tool(
            "update_issue", support::parse_json(R"({"key":"jira#PROJ-7","state":"In Review"})"),
            *provider));
        ASSERT_FALSE(answer);
        // The opposite of the expectation in the loop above: here another provider may own the
        // key, so the call has to remain open to it.
        EXPECT_TRUE(core::should_try_next_provider(answer.error())) << answer.error().to_string();
        EXPECT_TRUE(server.seen().empty());
    }
}

} // namespace
} // namespace issue_states_test
