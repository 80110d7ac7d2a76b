// The GitLab client as contexts and the quick commands build it: server URL, project, token, and
// the operations it leaves unsupported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/provider_sections.hpp"
#include "core/issue_inputs.hpp"
#include "providers/gitlab/client.hpp"
#include "storage/credential_store.hpp"
#include "stubbed_client.hpp"
#include "support/context_providers.hpp"

namespace tavrel::providers::gitlab {
namespace make_provider_test {
namespace {

// Both the shared token and the context's own are in the store, so the header below shows which
// one wins.
TEST(GitLabProvider, AContextsGitLabSectionBuildsTheClientWithItsOwnToken) {
    storage::MemoryStore store;
    ASSERT_TRUE(store.store("gitlab.token", "glpat-shared"));
    ASSERT_TRUE(store.store("contexts.work.gitlab.token", "glpat-work"));
    config::ContextConfig context;
    // The slash at the end of the URL is dropped, or the paths joined to it would start with two.
    // The project keeps its slash in project_id() and has it escaped as %2F in URLs, where it has
    // to be a single segment.
    context.gitlab = config::GitLabConfig{"https://gitlab.example.com/", "group/project"};

    const auto providers = testing::context_providers(&make_provider, store, context);
    ASSERT_EQ(providers.size(), 1U);
    // The providers come back behind their common interface; the checks below need the GitLab
    // client itself.
    const auto* client = dynamic_cast<const GitLabClient*>(providers[0].get());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->base_url(), "https://gitlab.example.com");
    EXPECT_EQ(client->project_id(), "group/project");
    EXPECT_EQ(client->project_url("/issues"),
              "https://gitlab.example.com/api/v4/projects/group%2Fproject/issues");
    EXPECT_EQ(client->api_url("/user"), "https://gitlab.example.com/api/v4/user");
    EXPECT_EQ(client->http().request("GET", "x").headers,
              (http::Headers{{"PRIVATE-TOKEN", "glpat-work"}}));
    EXPECT_EQ(providers[0]->provider_name(), "gitlab");
}

// What GitLab does not offer answers at once, naming the provider and the operation.
TEST(GitLabProvider, UnofferedOperationsAreUnsupported) {
    // No stub stands behind this client, as the operations here are expected to answer without a
    // request.
    GitLabClient client("https://gitlab.example.com", "1", "t");
    auto run = [](auto task) { return testing::run_awaitable(std::move(task)); };
    const std::pair<std::string, core::Result<void>> cases[] = {
        {"get_statuses",
         [&]() -> core::Result<void> {
             // This result carries a value on success, so it is reduced to success or error to fit
             // the table with the others.
             auto r = run(client.get_statuses());
             return r ? core::Result<void>{} : core::fail(std::move(r).error());
         }()},
        {"link_issues", run(client.link_issues("gitlab#1", "gitlab#2", "relates"))},
        {"delete_mr_attachment", run(client.delete_mr_attachment("mr#1", "x"))},
    };
    for (const auto& [operation, result] : cases) {
        ASSERT_FALSE(result) << operation;
        EXPECT_EQ(result.error().kind(), core::CoreError::Kind::ProviderUnsupported);
        EXPECT_EQ(result.error().to_string(), "Provider 'gitlab' does not support: " + operation);
    }
    auto releases = run(client.get_releases());
    ASSERT_FALSE(releases);
    EXPECT_EQ(releases.error().to_string(), "Provider 'gitlab' does not support: get_releases");
    // With no fields given there is nothing to refuse, so this call succeeds.
    EXPECT_TRUE(run(client.set_custom_fields("gitlab#1", {})));
}

} // namespace
} // namespace make_provider_test
} // namespace tavrel::providers::gitlab
