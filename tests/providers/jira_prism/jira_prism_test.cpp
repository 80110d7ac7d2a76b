// Every Cloud request the Jira client sends, checked by Prism against Jira's own platform (REST v3)
// and agile descriptions.
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/asset.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/sprint.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/jira/client.hpp"
#include "support/call_outcome.hpp"
#include "support/prism.hpp"
#include "support/prism_calls.hpp"

namespace tavrel::providers::jira {
namespace jira_prism_test {
namespace {

// The site as the mock serves it: its paths carry the Cloud host suffix.
constexpr const char* k_site = "/acme.atlassian.net";

struct Call {
    const char* name;
    std::function<core::Result<void>(const JiraClient&)> run;
    // The requests Prism must have seen ("METHOD /path", query left out), in their order.
    std::vector<std::string> requests;
    // Empty: the call must succeed; otherwise a text of the error the made-up answer may cause.
    const char* allowed_error = "";
};

using testing::call_outcome;

std::string api(const std::string& method, const std::string& rest) {
    return method + " " + k_site + "/rest/api/3" + rest;
}

std::string agile(const std::string& method, const std::string& rest) {
    return method + " " + k_site + "/rest/agile/1.0" + rest;
}

class JiraPrism : public testing::PrismTestOf<testing::k_jira_peer> {
  protected:
    // The examples name Atlassian's hosts: whatever would leave the mock goes to a closed port.
    static void SetUpTestSuite() {
        ::setenv("all_proxy", "http://127.0.0.1:1", 1);
        ::setenv("no_proxy", "127.0.0.1", 1);
    }

    void SetUp() override {
        PrismTestOf::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_client.emplace(prism().base_url() + k_site, "DEV", "ann@example.com", "api-token");
        ASSERT_FALSE(m_client->self_hosted());
    }

    void check(const std::vector<Call>& calls) { testing::check_calls(prism(), *m_client, calls); }

    std::optional<JiraClient> m_client;
};

TEST_F(JiraPrism, UsersAndSearch) {
    core::IssueFilter structured;
    structured.state = "open";
    structured.search = "crash \"now\"";
    structured.labels = {{"ui", "a b"}};
    structured.assignee = "5b10a2844c20165700ede21g";
    structured.sort_by = "priority";
    structured.sort_order = "asc";
    structured.limit = 10;
    structured.offset = 0;
    core::IssueFilter native;
    native.native_query = "status = Done OR status = Closed ORDER BY rank";
    core::GetUsersOptions project_users;
    project_users.project_key = "DEV";
    core::GetUsersOptions search;
    search.search = "ann lee";
    search.start_at = 5;
    search.max_results = 10;
    check({
        {"current user",
         [](const JiraClient& c) { return call_outcome(c.get_current_user()); },
         {api("GET", "/myself")}},
        {"structured search",
         [&](const JiraClient& c) { return call_outcome(c.get_issues(structured)); },
         {api("GET", "/search/jql")}},
        {"native search",
         [&](const JiraClient& c) { return call_outcome(c.get_issues(native)); },
         {api("GET", "/search/jql")}},
        {"assignable users",
         [&](const JiraClient& c) { return call_outcome(c.get_users(project_users)); },
         {api("GET", "/user/assignable/search")}},
        {"user search",
         [&](const JiraClient& c) { return call_outcome(c.get_users(search)); },
         {api("GET", "/user/search")}},
    });
}

TEST_F(JiraPrism, IssuesAndTheirWorkflow) {
    core::CreateIssueInput create;
    create.title = "Crash on start";
    create.description = "Steps:\n1. open\n\nExpected: no crash";
    create.labels = {"crash"};
    create.priority = "urgent";
    create.assignees = {"5b10a2844c20165700ede21g"};
    create.components = {"UI"};
    create.issue_type = "Bug";
    auto custom = codec::json::parse(R"({"customfield_10010":5})");
    create.custom_fields = *custom;
    core::UpdateIssueInput update;
    update.title = "Crash on start (Windows)";
    update.description = "More detail";
    update.labels = std::vector<std::string>{};
    update.state = "in progress";
    check({
        {"one issue",
         [](const JiraClient& c) { return call_outcome(c.get_issue("jira#ED-1")); },
         {api("GET", "/issue/ED-1")}},
        {"create",
         [&](const JiraClient& c) { return call_outcome(c.create_issue(create)); },
         {api("POST", "/issue"), api("GET", "/issue/ED-24")}},
        // The example transition "Close Issue" leads to In Progress; the example issue read
        // back shows no status, so the move does not pass for done.
        {"update with a state",
         [&](const JiraClient& c) { return call_outcome(c.update_issue("jira#ED-1", update)); },
         {api("GET", "/issue/ED-1/transitions"), api("PUT", "/issue/ED-1"),
          api("POST", "/issue/ED-1/transitions"), api("GET", "/issue/ED-1")},
         "state is \"unknown\", not \"In Progress\""},
        {"statuses",
         [](const JiraClient& c) { return call_outcome(c.get_statuses()); },
         {api("GET", "/project/DEV/statuses")}},
        {"relations",
         [](const JiraClient& c) { return call_outcome(c.get_issue_relations("ED-1")); },
         {api("GET", "/issue/ED-1")}},
        {"link",
         [](const JiraClient& c) { return call_outcome(c.link_issues("ED-1", "ED-2", "blocks")); },
         {api("POST", "/issueLink")}},
    });
}

TEST_F(JiraPrism, CommentsAndAttachments) {
    check({
        {"comments",
         [](const JiraClient& c) { return call_outcome(c.get_comments("ED-1")); },
         {api("GET", "/issue/ED-1/comment")}},
        {"add a comment",
         [](const JiraClient& c) {
             return call_outcome(c.add_comment("ED-1", "Seen it.\n\nThanks"));
         },
         {api("POST", "/issue/ED-1/comment")}},
        {"attachments",
         [](const JiraClient& c) { return call_outcome(c.get_issue_attachments("ED-1")); },
         {api("GET", "/issue/ED-1")}},
        {"upload",
         [](const JiraClient& c) {
             return call_outcome(
                 c.upload_attachment("ED-1", "trace.log", core::Bytes{'l', 'o', 'g'}));
         },
         {api("POST", "/issue/ED-1/attachments")},
         // The second attachment of the description's example has no id, which Jira always
         // sends; the answer is read whole, so it fails.
         "missing field `id`"},
        {"download",
         [](const JiraClient& c) { return call_outcome(c.download_attachment("", "10000")); },
         {api("GET", "/attachment/content/10000")}},
        {"delete",
         [](const JiraClient& c) { return call_outcome(c.delete_attachment("", "10000")); },
         {api("DELETE", "/attachment/10000")}},
    });
}

TEST_F(JiraPrism, Sprints) {
    check({
        {"a board's closed sprints",
         [](const JiraClient& c) {
             return call_outcome(c.get_board_sprints(7, core::SprintState::Closed));
         },
         {agile("GET", "/board/7/sprint")}},
        {"every sprint of a board",
         [](const JiraClient& c) { return call_outcome(c.get_board_sprints(7, std::nullopt)); },
         {agile("GET", "/board/7/sprint")}},
        {"assign to a sprint",
         [](const JiraClient& c) {
             return call_outcome(c.assign_to_sprint({42, {"jira#ED-1", "ED-2"}}));
         },
         {agile("POST", "/sprint/42/issue")}},
    });
}

// The check has teeth: a request the description does not allow is reported.
TEST_F(JiraPrism, ABrokenRequestIsAViolation) {
    auto page = testing::run_awaitable(
        m_client->get<codec::json::Value>(m_client->api_base() + "/search/jql?maxResults=many"));
    EXPECT_FALSE(page);
    EXPECT_NE(prism().violations(), std::vector<std::string>{}) << prism().output();
}

// Jira's descriptions with their examples as Atlassian wrote them: numbers stay numbers where the
// schema has a text, such as the attachment id 10000 of the issue examples.
class ExamplesAsWritten {
  protected:
    ExamplesAsWritten() { ::setenv("TAVREL_PRISM_EXAMPLES", "as-written", 1); }
};

struct AsWrittenPrism : ExamplesAsWritten {
    AsWrittenPrism() { ::unsetenv("TAVREL_PRISM_EXAMPLES"); }
    testing::PrismServer server{"prism-jira", {}};
};

testing::PrismServer& as_written_prism() {
    static AsWrittenPrism prism;
    return prism.server;
}

// An id that comes as a number is read as its text, and a member of an unexpected type costs the
// member, not the answer: every issue answer of the description reads.
TEST(JiraPrismAsWritten, IssueAnswersReadAsJirasDescriptionShowsThem) {
    testing::PrismServer& prism = as_written_prism();
    if (prism.node_missing())
        GTEST_SKIP() << prism.failure();
    ASSERT_TRUE(prism.ready()) << prism.failure();
    ::setenv("all_proxy", "http://127.0.0.1:1", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    const JiraClient client(prism.base_url() + k_site, "DEV", "ann@example.com", "api-token");
    core::CreateIssueInput create;
    create.title = "Crash on start";
    core::UpdateIssueInput update;
    update.title = "Crash on start (Windows)";
    const std::vector<Call> calls = {
        {"one issue",
         [](const JiraClient& c) { return call_outcome(c.get_issue("jira#ED-1")); },
         {api("GET", "/issue/ED-1")}},
        {"a search",
         [](const JiraClient& c) { return call_outcome(c.get_issues(core::IssueFilter{})); },
         {api("GET", "/search/jql")}},
        {"create",
         [&](const JiraClient& c) { return call_outcome(c.create_issue(create)); },
         {api("POST", "/issue"), api("GET", "/issue/ED-24")}},
        {"update",
         [&](const JiraClient& c) { return call_outcome(c.update_issue("jira#ED-1", update)); },
         {api("PUT", "/issue/ED-1"), api("GET", "/issue/ED-1")}},
        {"attachments",
         [](const JiraClient& c) { return call_outcome(c.get_issue_attachments("ED-1")); },
         {api("GET", "/issue/ED-1")}},
    };
    testing::check_calls(prism, client, calls);
}

} // namespace
} // namespace jira_prism_test
} // namespace tavrel::providers::jira
