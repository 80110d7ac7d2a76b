// The real program against Prism mocking GitHub: an official MCP client calls `tavrel mcp`'s
// GitHub tools, and `tavrel issues`, `tavrel mrs` and `tavrel test github` run as child processes,
// all with one throw-away home whose configuration points the GitHub client at the mock.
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

namespace github_mock_test {
namespace {

namespace json = tavrel::codec::json;
using tavrel::testing::member;
using tavrel::testing::QuickCase;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* k_token = "ghp_e2e_mock";

class GitHubMock : public tavrel::testing::PrismTest {
  protected:
    // The mocked answers name GitHub's own hosts (a job log's storage): whatever would leave the
    // mock goes to a closed port instead, in this program and in every child it starts.
    static void SetUpTestSuite() {
        ::setenv("all_proxy", "http://127.0.0.1:1", 1);
        ::setenv("no_proxy", "127.0.0.1", 1);
    }

    void SetUp() override {
        PrismTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The top-level section: the quick commands read it, and the server makes it the
        // context "default".
        m_home.write_config("[github]\nowner = \"octo\"\nrepo = \"hello\"\nbase_url = \"" +
                            prism().base_url() + "\"\n");
    }

    tavrel::testing::ProgramHome m_home{"github-mock"};
};

TEST_F(GitHubMock, TheMcpToolsAnswerFromTheMock) {
    if (tavrel::testing::mcp_sdk_missing())
        GTEST_SKIP() << "the MCP SDK is not installed under tests/peers (npm ci there)";
    const auto client = m_home.script("github_mock.mjs", {k_token});
    ASSERT_TRUE(client.report) << client.failure;
    const json::Value& report = *client.report;

    tavrel::testing::expect_tools_listed(
        report, {"get_issues", "get_issue", "get_merge_requests", "get_pipeline"});

    struct Row {
        const char* name;
        bool is_error;
        // Lines the answer starts with, then texts it holds somewhere after them.
        std::vector<std::string> first_lines;
        std::vector<std::string> holds;
    };
    const Row rows[] = {
        // GitHub's example issue list holds only the issue side of a pull request, which the
        // list leaves out.
        {"issues", false, {"[]"}, {}},
        // The example issue is that same pull request.
        {"issue", true, {"Invalid data: gh#1347 is a pull request, not an issue"}, {}},
        // The example pull request is open but has a merge time, and merged is what it is.
        {"mergeRequests",
         false,
         {"[1]:", "  - key: pr#1347", "    title: Amazing new feature",
          "    description: Please pull these awesome changes in!", "    state: merged"},
         {"\n    source_branch: new-topic\n    target_branch: master\n",
          "\n    assignees[2]{id,username,name,email,avatar_url}:\n"
          "      \"1\",octocat,null,null,\"https://github.com/images/error/octocat_happy.gif\"\n",
          "\n    labels[1]: bug\n",
          "\n    url: \"https://github.com/octocat/Hello-World/pull/1347\"\n"}},
        // The run is still queued while its one job has passed; the pull request names the
        // branch.
        {"pipeline",
         false,
         {"# Pipeline 30433642", "",
          "\u23f3 **Status:** pending | **Ref:** `new-topic` | **SHA:** `acb5820c`"},
         {"**Summary:** 1 total | \u2705 1 | \u274c 0",
          "\n## Build\n\n\u2705 **build** (119s) \u2014 "
          "[logs](https://github.com/octo-org/octo-repo/runs/29679449/jobs/399444496)"}},
        {"pipelineNoLogs",
         false,
         {"# Pipeline 30433642", "",
          "\u23f3 **Status:** pending | **Ref:** `main` | **SHA:** `acb5820c`"},
         {"\u2705 **build** (119s)"}},
    };
    const json::Value& cases = member(report, "cases");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = tavrel::testing::answer_text(cases, row.name, row.is_error);
        std::string expected_start;
        for (const auto& line : row.first_lines)
            expected_start += line + "\n";
        EXPECT_THAT(text + "\n", StartsWith(expected_start));
        for (const auto& part : row.holds)
            EXPECT_THAT(text, HasSubstr(part));
    }
    // The pull request's pipeline is looked for from its branch.
    const std::string repo = "/repos/octo/hello";
    std::vector<std::string> requests;
    for (const char* path : {"/issues", "/issues/1347", "/pulls", "/pulls/1347", "/actions/runs",
                             "/actions/runs", "/actions/runs/30433642/jobs", "/actions/runs",
                             "/actions/runs", "/actions/runs/30433642/jobs"})
        requests.push_back("GET " + repo + path);
    tavrel::testing::expect_requests_in_order(prism(), requests);
}

TEST_F(GitHubMock, TheQuickCommandsAnswerFromTheMock) {
    const QuickCase rows[] = {
        {"issues", true, 0, "No issues found with state: open\n", ""},
        {"mrs", true, 0,
         "Pull Requests (1):\n\n  [M] pr#1347 - Amazing new feature (new-topic -> master)\n", ""},
        {"test github", true, 0,
         "Testing GitHub connection...\n"
         "  Repository: octo/hello\n"
         "  Authenticated as: octocat (monalisa octocat)\n"
         "\n"
         "GitHub connection successful!\n",
         ""},
        // Refused before any request.
        {"test github", false, 1, "",
         "GitHub token not set. Set TAVREL_GITHUB_TOKEN=<token> in the environment "
         "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)"},
    };
    for (const QuickCase& row : rows) {
        SCOPED_TRACE(row.label());
        prism().forget();
        tavrel::testing::expect_quick_case(m_home, std::string("TAVREL_GITHUB_TOKEN=") + k_token,
                                           row);
        EXPECT_EQ(prism().violations(), std::vector<std::string>{}) << prism().output();
    }
}

} // namespace
} // namespace github_mock_test
