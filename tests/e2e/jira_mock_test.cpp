// The real program against Prism mocking Jira Cloud: an official MCP client calls `tavrel mcp`'s
// issue-tracker tools, and `tavrel test jira` and `tavrel issues` run as child processes, all with
// one throw-away home whose configuration points the Jira client at the mock.
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "codec/json.hpp"
#include "support/child.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "support/prism.hpp"
#include "support/program_home.hpp"

namespace jira_mock_test {
namespace {

using tavrel::testing::member;
using tavrel::testing::QuickCase;

namespace json = tavrel::codec::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* k_token = "jira-e2e-token";

class JiraMock : public tavrel::testing::PrismTestOf<tavrel::testing::k_jira_peer> {
  protected:
    static void SetUpTestSuite() {
        ::setenv("all_proxy", "http://127.0.0.1:1", 1);
        ::setenv("no_proxy", "127.0.0.1", 1);
    }

    void SetUp() override {
        PrismTestOf::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The top-level section: the quick commands read it, and the server makes it the
        // context "default". The path holds the Cloud host suffix, so the client speaks Cloud.
        m_home.write_config("[jira]\nurl = \"" + prism().base_url() +
                            "/acme.atlassian.net/\"\nproject_key = \"DEV\"\nemail = "
                            "\"ann@example.com\"\n");
    }

    tavrel::testing::ProgramHome m_home{"jira-mock"};
};

TEST_F(JiraMock, TheMcpToolsAnswerFromTheMock) {
    if (tavrel::testing::mcp_sdk_missing())
        GTEST_SKIP() << "the MCP SDK is not installed under tests/peers (npm ci there)";
    const auto client = m_home.script("jira_mock.mjs", {k_token});
    ASSERT_TRUE(client.report) << client.failure;
    const json::Value& report = *client.report;

    tavrel::testing::expect_tools_listed(report,
                                         {"get_issues", "get_issue", "create_issue", "update_issue",
                                          "link_issues", "get_issue_relations", "get_users"});

    struct Row {
        const char* name;
        // Texts the answer holds.
        std::vector<std::string> holds;
        bool is_error = false;
    };
    // Prism answers every read of an issue with the same example, so the session's pipeline
    // answers the repeats with a reference to the first answer.
    const std::vector<std::string> repeat = {"[ref: ", ", byte-identical to ",
                                             "call compact_pipeline_cache and repeat this call]"};
    const Row rows[] = {
        {"issues", {"jira#ED-1"}},
        {"nativeQuery", repeat},
        {"issue", {"jira#ED-1", "Main order flow broken", "/acme.atlassian.net/browse/ED-1"}},
        {"create", repeat},
        // The issue read back after the update is the example too, whose title is not the one
        // set and which shows no status: the move takes the transition, and the update does not
        // pass for done.
        {"transition",
         {"Not every change to jira#ED-1 took effect: title is \"\", not \"Renamed\"; state is "
          "\"unknown\", not \"In Progress\""},
         true},
        {"statuses", {"In Progress", "Closed"}},
        {"addComment", {"10000"}},
        {"comments", {"Lorem ipsum dolor sit amet"}},
        {"link", {"Linked jira#ED-1 -> ED-2 (type: blocks)"}},
        {"relations", {"jira#PR-2", "Dependent"}},
        {"users", {"Mia Krystof"}},
        {"assets", {"picture.jpg"}},
    };
    const json::Value& cases = member(report, "cases");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = tavrel::testing::answer_text(cases, row.name, row.is_error);
        for (const auto& part : row.holds)
            EXPECT_THAT(text, HasSubstr(part));
    }

    // Every request in its order, the mend's JQL among them.
    const std::string api = "/acme.atlassian.net/rest/api/3";
    const std::vector<std::string> requests = {
        "GET " + api + "/search/jql",          "GET " + api + "/search/jql",
        "GET " + api + "/issue/ED-1",          "POST " + api + "/issue",
        "GET " + api + "/issue/ED-24",         "GET " + api + "/issue/ED-1/transitions",
        "PUT " + api + "/issue/ED-1",          "POST " + api + "/issue/ED-1/transitions",
        "GET " + api + "/issue/ED-1",          "GET " + api + "/project/DEV/statuses",
        "POST " + api + "/issue/ED-1/comment", "GET " + api + "/issue/ED-1/comment",
        "POST " + api + "/issueLink",          "GET " + api + "/issue/ED-1",
        "GET " + api + "/user/search",         "GET " + api + "/issue/ED-1",
    };
    tavrel::testing::expect_requests_in_order(prism(), requests);
}

TEST_F(JiraMock, TheQuickCommandsAnswerFromTheMock) {
    const QuickCase rows[] = {
        {"test jira", true, 0,
         "Testing Jira connection...\n"
         "  URL: " +
             prism().base_url() +
             "/acme.atlassian.net/\n"
             "  Project: DEV\n"
             "  Email: ann@example.com\n"
             // The example's user has an empty "name", which counts as present, so the
             // user name is empty and only the display name shows.
             "  Authenticated as:  (Mia Krystof)\n"
             "\n"
             "Jira connection successful!\n",
         ""},
        {"issues", true, 0, "Issues (1):\n\n  jira#ED-1 - \n", ""},
        {"test jira", false, 1, "",
         "Jira token not set. Set TAVREL_JIRA_TOKEN=<token> in the environment "
         "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)"},
    };
    for (const QuickCase& row : rows) {
        SCOPED_TRACE(row.label());
        prism().forget();
        tavrel::testing::expect_quick_case(m_home, std::string("TAVREL_JIRA_TOKEN=") + k_token,
                                           row);
        EXPECT_EQ(prism().violations(), std::vector<std::string>{}) << prism().output();
    }
}

} // namespace
} // namespace jira_mock_test
