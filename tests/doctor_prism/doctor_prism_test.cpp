// The doctor's GitHub probe, its one request checked by Prism against GitHub's REST description.
#include <gtest/gtest.h>

#include "doctor/doctor_test_support.hpp"
#include "support/prism.hpp"

namespace tavrel::doctor {
namespace doctor_prism_test {
namespace {

using namespace testing;

class DoctorPrism : public tavrel::testing::PrismTest {};

TEST_F(DoctorPrism, GitHubProbeSendsWhatGitHubDescribes) {
    auto store = std::make_shared<FakeStore>();
    store->values["github.token"] = "ghp_prism";
    auto context = context_with("[github]\nowner = \"octo\"\nrepo = \"hello\"\nbase_url = \"" +
                                    prism().base_url() + "/\"\n",
                                store, true);
    auto result = run_check("providers.github", context);
    EXPECT_EQ(result.status, CheckStatus::Pass) << result.message;
    EXPECT_TRUE(result.message.starts_with("GitHub API authenticated as @")) << result.message;
    EXPECT_EQ(prism().violations(), std::vector<std::string>{}) << prism().output();
}

} // namespace
} // namespace doctor_prism_test
} // namespace tavrel::doctor
