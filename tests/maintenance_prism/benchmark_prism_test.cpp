// The benchmark's requests checked by Prism against GitHub's REST description, on the answers
// Prism makes up from GitHub's own examples.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "maintenance/benchmark.hpp"
#include "mcp/run_awaitable.hpp"
#include "support/prism.hpp"

namespace tavrel::maintenance {
namespace benchmark_prism_test {
namespace {

using ::testing::HasSubstr;

class BenchmarkPrism : public testing::PrismTest {
  protected:
    // Nothing the mocked answers name may leave the machine.
    static void SetUpTestSuite() {
        ::setenv("all_proxy", "http://127.0.0.1:1", 1);
        ::setenv("no_proxy", "127.0.0.1", 1);
    }
};

TEST_F(BenchmarkPrism, EveryListingIsARequestGitHubTakes) {
    BenchmarkRequest request;
    request.owner = "octo";
    request.repo = "hello";
    request.budget = 50;
    request.limit = 5;
    request.token = "ghp_prism";
    request.api_root = prism().base_url();
    std::ostringstream out;
    auto result = tavrel::testing::run_awaitable(run_benchmark(request, out));
    ASSERT_TRUE(result) << result.error().to_string() << "\n" << out.str();
    const std::string report = out.str();
    EXPECT_THAT(report, HasSubstr("Source:   github.com/octo/hello\nBudget:   50 tokens\n"));
    // GitHub's example issue is a pull request, which an issue list leaves out; its example pull
    // request is merged, so no files are fetched.
    EXPECT_THAT(report, HasSubstr("Fetching issues...\n  No issues found.\n"));
    EXPECT_THAT(report, HasSubstr("Fetching pull requests...\n  Pull Requests (1 items):\n"));
    EXPECT_THAT(report, HasSubstr("    -> CPU: JSON "));
    EXPECT_TRUE(report.ends_with(std::string(65, '=') + "\n"));

    const std::string log = prism().output();
    for (const char* seen : {"[HTTP SERVER] GET /repos/octo/hello/issues info Request received",
                             "[HTTP SERVER] GET /repos/octo/hello/pulls info Request received"})
        EXPECT_THAT(log, HasSubstr(seen));
    EXPECT_EQ(prism().violations(), std::vector<std::string>{}) << log;
}

} // namespace
} // namespace benchmark_prism_test
} // namespace tavrel::maintenance
