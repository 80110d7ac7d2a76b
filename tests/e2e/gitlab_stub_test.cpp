// The real program against the loopback stub of GitLab's API: an official MCP client calls
// `tavrel mcp`'s tools with a context whose GitLab section points at the stub, and `tavrel
// issues`, `tavrel mrs` and `tavrel test gitlab` run as child processes against it, all with one
// throw-away home.
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "providers/gitlab/gitlab_stub.hpp"
#include "support/child.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "support/program_home.hpp"

namespace gitlab_stub_test {
namespace {

namespace json = tavrel::codec::json;
using tavrel::providers::gitlab::test::GitLabStub;
using tavrel::testing::AnswerCase;
using tavrel::testing::QuickCase;
using ::testing::StartsWith;

constexpr const char* k_context_token = "glpat-work";
constexpr const char* k_shared_token = "glpat-shared";

class GitLabEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The context "work" is the active one, of the server and the quick commands alike; the
        // top-level section is the context "default".
        m_home.write_config("active_context = \"work\"\n[gitlab]\nurl = \"" + m_stub.url() +
                            "\"\nproject_id = \"42\"\n[contexts.work.gitlab]\nurl = \"" +
                            m_stub.url("/") + "\"\nproject_id = \"my-group/my-project\"\n");
    }

    GitLabStub m_stub;
    tavrel::testing::ProgramHome m_home{"gitlab-stub"};
};

TEST_F(GitLabEndToEnd, TheMcpToolsAnswerFromTheStub) {
    if (tavrel::testing::mcp_sdk_missing())
        GTEST_SKIP() << "the MCP SDK is not installed under tests/peers (npm ci there)";
    const auto client = m_home.script("gitlab_stub.mjs", {k_context_token, k_shared_token});
    ASSERT_TRUE(client.report) << client.failure;
    const json::Value& report = *client.report;
    if (std::getenv("TAVREL_E2E_PRINT"))
        std::cerr << json::write(report) << "\n";

    tavrel::testing::expect_tools_listed(report, {"get_issues", "get_issue", "get_merge_requests",
                                                  "get_merge_request_diffs", "get_pipeline",
                                                  "get_job_logs"});

    const AnswerCase rows[] = {
        {"issues", false, {"gitlab#7", "Consequatur vero maxime", "backend"}},
        {"issue", false, {"gitlab#7", "\"state\": \"opened\"", "eileen.lowe", "closed, see"}},
        {"comments", false, {"302", "closed, see"}},
        {"comment", false, {"Comment added to gitlab#7 (id: 303)"}},
        {"mergeRequests", false, {"mr#13", "Fix the login redirect", "merged"}},
        {"mergeRequest", false, {"mr#12", "Draft: Add the cache layer", "feature/cache"}},
        {"discussions", false, {"87805b7c09016a7058e91bdbe7b29d1f284a39e6", "package.json"}},
        {"diffs", false, {"src/cache.rs", "docs/cache.md", "+use std::time::Duration;"}},
        {"pipeline", false, {"# Pipeline 47", "rspec:other", "error[E0425]"}},
        {"jobLog", false, {"# Job Log (7)", "smart", "exit code 101"}},
        {"jobSearch", false, {"--- Match at line 7 ---", ">>> 7: error: could not compile"}},
        {"assets", false, {"/uploads/66dbcd21ec5d24ed6ea225176098d52b/screen.png"}},
        // The stub's upload (six bytes) lands in the attachment cache of the context's home.
        {"download", false, {"\"local_path\": \"/", "gitlab_7", "\"size\": 6"}},
        {"refusedDownload",
         true,
         {"Refusing to download /uploads/../../../api/v4/user: only the project's uploads"}},
        {"upload",
         false,
         {"/-/project/1234/uploads/66dbcd21ec5d24ed6ea225176098d52b/screen.png", "\"size\": 4"}},
        {"otherKey", true, {}},
    };
    tavrel::testing::expect_answers(report, rows);

    // Every request went to the context's project with the context's own token, the refused
    // download not at all; the comment and the upload with its note are the writes.
    const std::string project = "/api/v4/projects/my-group%2Fmy-project";
    std::vector<std::string> writes;
    for (const auto& seen : m_stub.seen()) {
        EXPECT_EQ(seen.header("PRIVATE-TOKEN"), k_context_token) << seen.target;
        EXPECT_THAT(seen.target, StartsWith(project + "/"));
        EXPECT_EQ(seen.target.find(".."), std::string::npos);
        if (seen.method != "GET")
            writes.push_back(seen.method + " " + seen.target);
    }
    EXPECT_EQ(writes, (std::vector<std::string>{"POST " + project + "/issues/7/notes",
                                                "POST " + project + "/uploads",
                                                "POST " + project + "/issues/7/notes"}));
}

TEST_F(GitLabEndToEnd, TheQuickCommandsAnswerFromTheStub) {
    const QuickCase rows[] = {
        {"issues", true, 0,
         "Issues (1):\n\n  gitlab#7 - Consequatur vero maxime deserunt laboriosam est voluptas "
         "dolorem. [bug, backend]\n",
         ""},
        {"mrs --state all", true, 0,
         "Merge Requests (1):\n\n  [M] mr#13 - Fix the login redirect (fix/login -> main)\n", ""},
        {"test gitlab", true, 0,
         "Testing GitLab connection...\n"
         "  URL: " +
             m_stub.url("/") +
             "\n"
             "  Project: my-group/my-project\n"
             "  Authenticated as: john_smith (John Smith)\n"
             "\n"
             "GitLab connection successful!\n",
         ""},
        {"test gitlab", false, 1, "",
         "GitLab token not set. Set TAVREL_GITLAB_TOKEN=<token> in the environment "
         "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)"},
    };
    for (const QuickCase& row : rows) {
        SCOPED_TRACE(row.label());
        const std::size_t before = m_stub.seen().size();
        tavrel::testing::expect_quick_case(
            m_home, std::string("TAVREL_GITLAB_TOKEN=") + k_shared_token, row);
        const auto seen = m_stub.seen();
        for (std::size_t i = before; i < seen.size(); ++i)
            EXPECT_EQ(seen[i].header("PRIVATE-TOKEN"), k_shared_token) << seen[i].target;
    }
}

} // namespace
} // namespace gitlab_stub_test
