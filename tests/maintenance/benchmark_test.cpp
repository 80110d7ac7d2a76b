// The benchmark's report lines and its run against a loopback GitHub: what it fetches, what it
// prints, where it stops.
#include "maintenance/benchmark.hpp"

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "mcp/run_awaitable.hpp"
#include "platform/env.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::maintenance {
namespace benchmark_test {
namespace {

namespace json = codec::json;
using testing::CannedReply;
using ::testing::HasSubstr;
using testing::LoopbackServer;
using testing::SeenRequest;
using ::testing::StartsWith;

TEST(BenchmarkReport, RowsAndPercentages) {
    EXPECT_EQ(benchmark_row("JSON", {250, 875, 3, 41, 1024}),
              "    JSON                 250 tokens      875 chars   3 pages      41us");
    EXPECT_EQ(benchmark_row("TOON", {123456789, 987654321, 1234, 1234567, 0}),
              "    TOON            123456789 tokens 987654321 chars 1234 pages  1234567us");

    struct Case {
        double percent;
        const char* savings;
        const char* cpu;
    };
    for (const Case& c : std::vector<Case>{
             {12.4, "12", "+12"},
             {12.5, "12", "+12"},
             {13.5, "14", "+14"},
             {-12.4, "-12", "-12"},
             {0.0, "0", "+0"},
             {-0.3, "-0", "-0"},
             {99.96, "100", "+100"},
         }) {
        EXPECT_EQ(savings_text(c.percent), c.savings) << c.percent;
        EXPECT_EQ(cpu_change_text(c.percent), c.cpu) << c.percent;
    }
}

TEST(BenchmarkReport, PagesSavedOnlyWhenTheyAre) {
    // Budget 100: 250 JSON tokens are 3 pages, 180 TOON tokens 2.
    EXPECT_EQ(benchmark_report("Issues", 30, {250, 875, 3, 40, 1024}, {180, 630, 2, 50, 700}),
              "  Issues (30 items):\n"
              "    JSON                 250 tokens      875 chars   3 pages      40us\n"
              "    TOON                 180 tokens      630 chars   2 pages      50us  (28% "
              "savings)\n"
              "    -> TOON saves 1 pages (2 vs 3)\n"
              "    -> CPU: JSON 40us vs TOON 50us (+25%), Memory: JSON 1024 vs TOON 700 bytes\n");
    const std::string equal =
        benchmark_report("Diffs", 2, {100, 350, 1, 0, 400}, {110, 385, 1, 9, 400});
    EXPECT_EQ(equal.find("TOON saves"), std::string::npos);
    // No JSON time: no CPU change, whatever TOON took; more TOON tokens: negative savings.
    EXPECT_THAT(equal, HasSubstr("(-10% savings)"));
    EXPECT_THAT(equal, HasSubstr("(+0%)"));
    EXPECT_THAT(benchmark_report("X", 1, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}),
                HasSubstr("(0% savings)"));
}

std::string github_user(int id) {
    return R"({"login":"user)" + std::to_string(id) + R"(","id":)" + std::to_string(id) + "}";
}

std::string issue_json(int number) {
    return R"({"id":)" + std::to_string(number) + R"(,"number":)" + std::to_string(number) +
           R"(,"title":"Issue )" + std::to_string(number) +
           R"(","body":"Something is broken in the cache step.","state":"open","html_url":"https://github.com/o/r/issues/)" +
           std::to_string(number) + R"(","user":)" + github_user(number) +
           R"(,"labels":[{"id":1,"name":"bug"}],"created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-02T00:00:00Z"})";
}

std::string pull_json(int number, bool draft, bool merged) {
    return R"({"id":)" + std::to_string(number) + R"(,"number":)" + std::to_string(number) +
           R"(,"title":"Pull )" + std::to_string(number) + R"(","body":null,"state":")" +
           (merged ? "closed" : "open") + R"(","html_url":"https://github.com/o/r/pull/)" +
           std::to_string(number) + R"(","draft":)" + (draft ? "true" : "false") +
           R"(,"merged_at":)" + (merged ? R"("2025-01-03T00:00:00Z")" : "null") + R"(,"user":)" +
           github_user(number) +
           R"(,"head":{"ref":"feature","sha":"abc"},"base":{"ref":"main","sha":"def"},"created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-02T00:00:00Z"})";
}

constexpr const char* k_files =
    R"([{"sha":"1","filename":"src/a.cpp","status":"modified","additions":2,"deletions":1,"changes":3,"patch":"@@ -1 +1,2 @@\n-a\n+b\n+c"}])";

class Benchmark : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto token = platform::env_value("GITHUB_TOKEN"))
            m_saved_token = *token;
        platform::unset_env("GITHUB_TOKEN");
    }
    void TearDown() override {
        platform::unset_env("GITHUB_TOKEN");
        if (m_saved_token)
            platform::set_env("GITHUB_TOKEN", *m_saved_token);
    }

    struct Run {
        core::Result<void> result;
        std::string out;
    };
    Run run(BenchmarkRequest request) {
        request.api_root = m_server.url();
        std::ostringstream out;
        auto result = tavrel::testing::run_awaitable(run_benchmark(std::move(request), out));
        return Run{std::move(result), out.str()};
    }
    BenchmarkRequest request() const {
        BenchmarkRequest r;
        r.owner = "o";
        r.repo = "r";
        r.budget = 100;
        r.limit = 30;
        r.token = "ghp_given";
        return r;
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> seen;
        for (const auto& s : m_server.seen())
            seen.push_back(s.target);
        return seen;
    }

    std::string m_issues = "[" + issue_json(1) + "," + issue_json(2) + "]";
    std::string m_pulls = "[" + pull_json(9, true, false) + "," + pull_json(8, false, true) + "," +
                          pull_json(7, false, false) + "," + pull_json(6, false, false) + "]";
    CannedReply m_files{200, {}, k_files};
    int m_issue_status = 200;
    LoopbackServer m_server{[this](const SeenRequest& seen) {
        const std::string path = seen.target.substr(0, seen.target.find('?'));
        if (path == "/repos/o/r/issues")
            return CannedReply{m_issue_status, {}, m_issue_status == 200 ? m_issues : "boom"};
        if (path == "/repos/o/r/pulls")
            return CannedReply{200, {}, m_pulls};
        if (path == "/repos/o/r/pulls/7/files")
            return m_files;
        return CannedReply{404, {}, R"({"message":"Not Found"})"};
    }};
    std::optional<std::string> m_saved_token;
};

// The figures that vary from run to run (times) are matched, the rest is exact.
TEST_F(Benchmark, IssuesPullRequestsAndTheFirstOpenPullRequestsFiles) {
    auto r = run(request());
    ASSERT_TRUE(r.result) << r.result.error().to_string();
    const std::string rule(65, '=');
    EXPECT_THAT(r.out, StartsWith("Format Pipeline Benchmark\n" + rule +
                                  "\nSource:   github.com/o/r\nBudget:   100 tokens\n\n"
                                  "Fetching issues...\n  Issues (2 items):\n    JSON   "));
    EXPECT_THAT(r.out, HasSubstr("\n\nFetching pull requests...\n  Pull Requests (4 items):\n"));
    // The draft (9) and the merged one (8) are passed over.
    EXPECT_THAT(r.out, HasSubstr("\n\nFetching diffs for pr#7...\n  Diffs (1 items):\n"));
    EXPECT_TRUE(r.out.ends_with("bytes\n\n" + rule + "\n")) << r.out;
    EXPECT_EQ(r.out.find("Note:"), std::string::npos);
    const std::regex row(R"(    (JSON|TOON) {11} +\d+ tokens +\d+ chars +\d+ pages  +\d+us.*)");
    std::size_t rows = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("    JSON ") || line.starts_with("    TOON ")) {
            ++rows;
            EXPECT_TRUE(std::regex_match(line, row)) << line;
        }
    EXPECT_EQ(rows, 6u);

    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "/repos/o/r/issues?state=all&per_page=30",
                             "/repos/o/r/pulls?state=all&per_page=30&sort=updated&direction=desc",
                             "/repos/o/r/pulls/7/files?per_page=100&page=1"}));
    for (const auto& seen : m_server.seen())
        EXPECT_EQ(seen.header("Authorization"), "Bearer ghp_given");
}

TEST_F(Benchmark, WhatIsMissingOrFailsOnTheWay) {
    // No open pull request: no diffs are fetched.
    m_pulls = "[" + pull_json(9, true, false) + "," + pull_json(8, false, true) + "]";
    auto drafts = run(request());
    ASSERT_TRUE(drafts.result);
    EXPECT_EQ(drafts.out.find("Fetching diffs"), std::string::npos);
    EXPECT_EQ(targets().size(), 2u);

    // A failing changed-file listing is a line, and the run goes on to the end.
    m_pulls = "[" + pull_json(7, false, false) + "]";
    m_files = CannedReply{500, {}, R"({"message":"boom"})"};
    auto failing = run(request());
    ASSERT_TRUE(failing.result);
    EXPECT_THAT(failing.out,
                HasSubstr("\n\nFetching diffs for pr#7...\n  Failed to fetch diffs: "));
    EXPECT_TRUE(failing.out.ends_with(std::string(65, '=') + "\n"));

    m_files = CannedReply{200, {}, "[]"};
    m_issues = "[]";
    m_pulls = "[" + pull_json(7, false, false) + "]";
    auto empty = run(request());
    ASSERT_TRUE(empty.result);
    EXPECT_THAT(empty.out, HasSubstr("Fetching issues...\n  No issues found.\n"));
    EXPECT_THAT(empty.out, HasSubstr("Fetching diffs for pr#7...\n  No diffs in this PR.\n"));
    m_pulls = "[]";
    EXPECT_THAT(run(request()).out,
                HasSubstr("Fetching pull requests...\n  No pull requests found.\n\n" +
                          std::string(65, '=')));

    // A failing issue listing ends the run right there.
    m_issue_status = 500;
    auto stopped = run(request());
    ASSERT_FALSE(stopped.result);
    EXPECT_TRUE(stopped.out.ends_with("Fetching issues...\n")) << stopped.out;
}

TEST_F(Benchmark, TheTokenAndTheLimit) {
    // An empty --token counts as given: the note, and GITHUB_TOKEN is not read.
    platform::set_env("GITHUB_TOKEN", "ghp_environment");
    auto given_empty = request();
    given_empty.token = "";
    auto r = run(given_empty);
    ASSERT_TRUE(r.result);
    EXPECT_THAT(r.out, HasSubstr("Budget:   100 tokens\n\nNote: No GITHUB_TOKEN set. Set it for "
                                 "higher rate limits.\n\nFetching issues...\n"));
    EXPECT_EQ(m_server.seen().back().header("Authorization"), std::nullopt);

    auto from_environment = request();
    from_environment.token.reset();
    from_environment.limit = 0;
    r = run(from_environment);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.out.find("Note:"), std::string::npos);
    EXPECT_EQ(m_server.seen().back().header("Authorization"), "Bearer ghp_environment");
    EXPECT_EQ(m_server.seen()[m_server.seen().size() - 2].target,
              "/repos/o/r/pulls?state=all&per_page=0&sort=updated&direction=desc");

    platform::set_env("GITHUB_TOKEN", "");
    EXPECT_THAT(run(from_environment).out, HasSubstr("Note: No GITHUB_TOKEN set."));
}

TEST_F(Benchmark, ABudgetOfZeroIsRefusedBeforeAnything) {
    auto zero = request();
    zero.budget = 0;
    auto r = run(zero);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().to_string(), "Budget must be at least 1 token.");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(m_server.seen().empty());
}

} // namespace
} // namespace benchmark_test
} // namespace tavrel::maintenance
