// The doctor's provider probes, each one's request checked by Prism against its service's own
// description, and each one's reading of the mocked answer.
#include <gtest/gtest.h>

#include "cli/cmd_doctor.hpp"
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

class DoctorJiraPrism : public tavrel::testing::PrismTestOf<tavrel::testing::k_jira_peer> {};

// The mock serves the site under a path holding the Cloud host suffix, so the probe takes it for
// Jira Cloud: REST v3 and Basic e-mail and token.
TEST_F(DoctorJiraPrism, JiraCloudProbeSendsWhatJiraDescribes) {
    auto store = std::make_shared<FakeStore>();
    store->values["jira.token"] = "api-token";
    auto context = context_with("[jira]\nurl = \"" + prism().base_url() +
                                    "/acme.atlassian.net/\"\nproject_key = \"DEV\"\n"
                                    "email = \"ann@example.com\"\n",
                                store, true);
    auto result = run_check("providers.jira", context);
    EXPECT_EQ(result.status, CheckStatus::Pass) << result.message;
    // The example user's name is empty, so the account id stands for the handle.
    EXPECT_EQ(result.message, "Jira API authenticated as @5b10a2844c20165700ede21g");
    ASSERT_TRUE(result.details && result.details->find("user"));
    EXPECT_EQ(codec::json::write(*result.details->find("user")),
              R"({"username":"5b10a2844c20165700ede21g","name":"Mia Krystof",)"
              R"("email":"mia@example.com"})");
    const std::string output = prism().output();
    EXPECT_NE(output.find("GET /acme.atlassian.net/rest/api/3/myself info Request received"),
              std::string::npos)
        << output;
    EXPECT_EQ(prism().violations(), std::vector<std::string>{}) << output;
}

class DoctorClickUpPrism : public ::testing::Test {
  protected:
    void SetUp() override {
        auto description = tavrel::testing::clickup_description();
        if (!description)
            GTEST_SKIP() << "ClickUp's API description (shared/apis/clickup) is not beside the "
                            "tree; the probe was not checked";
        m_prism = &tavrel::testing::clickup_prism(*description);
        if (m_prism->node_missing())
            GTEST_SKIP() << m_prism->failure();
        ASSERT_TRUE(m_prism->ready()) << m_prism->failure();
        m_prism->forget();
    }

    tavrel::testing::PrismServer* m_prism = nullptr;
};

TEST_F(DoctorClickUpPrism, ClickUpProbeSendsWhatClickUpDescribes) {
    auto store = std::make_shared<FakeStore>();
    store->values["clickup.token"] = "pk_prism";
    auto context = context_with("[clickup]\nlist_id = \"901\"\n", store, true);
    // The description's paths sit under ClickUp's version root.
    context.services.clickup_api_root = m_prism->base_url() + "/v2";
    auto result = run_check("providers.clickup", context);
    EXPECT_EQ(result.status, CheckStatus::Pass) << result.message;
    EXPECT_EQ(result.message, "ClickUp API authenticated for list 901");
    const std::string output = m_prism->output();
    EXPECT_NE(output.find("GET /v2/list/901/task info Request received"), std::string::npos)
        << output;
    EXPECT_EQ(m_prism->violations(), std::vector<std::string>{}) << output;
}

class DoctorSlackPrism : public tavrel::testing::PrismTestOf<tavrel::testing::k_slack_peer> {};

// Through the program's own Slack client, as the command runs the check.
TEST_F(DoctorSlackPrism, SlackProbeSendsWhatSlackDescribes) {
    auto store = std::make_shared<FakeStore>();
    store->values["slack.token"] = "xoxb-prism";
    // Prism sends no x-oauth-scopes header, so every required scope would be missing: none is
    // required here.
    auto context = context_with(
        "[slack]\nrequired_scopes = []\nbase_url = \"" + prism().base_url() + "/\"\n", store, true);
    context.services.slack_auth_test = &cli::slack_auth_test;
    auto result = run_check("providers.slack", context);
    EXPECT_EQ(result.status, CheckStatus::Pass) << result.message;
    EXPECT_EQ(result.message, "Slack API authenticated for workspace Subarachnoid Workspace");
    ASSERT_TRUE(result.details && result.details->find("user"));
    EXPECT_EQ(codec::json::write(*result.details->find("user")),
              R"({"username":"grace","name":"W12345678","email":null})");
    const std::string output = prism().output();
    EXPECT_NE(output.find("/auth.test info Request received"), std::string::npos) << output;
    EXPECT_EQ(prism().violations(), std::vector<std::string>{}) << output;
}

} // namespace
} // namespace doctor_prism_test
} // namespace tavrel::doctor
