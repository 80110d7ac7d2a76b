// The GitHub client as contexts and the quick commands build it: repository, token, API root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/provider_sections.hpp"
#include "providers/github/client.hpp"
#include "storage/credential_store.hpp"
#include "support/context_providers.hpp"

namespace tavrel::providers::github {
namespace make_provider_test {
namespace {

TEST(GitHubProvider, TheSectionsBaseUrlIsTheApiRoot) {
    struct Case {
        std::optional<std::string> base_url;
        std::string api_root;
    };
    const Case cases[] = {
        {std::nullopt, "https://api.github.com"},
        {"", "https://api.github.com"},
        {"https://ghe.example/api/v3/", "https://ghe.example/api/v3"},
    };
    for (const auto& c : cases) {
        auto built = make_provider(config::GitHubConfig{"octo", "hello", c.base_url}, "t");
        // The factory returns a general provider, so the root and the URL can be read only after a
        // cast to the client. The assertion below ends the test before a null pointer is used.
        const auto* client = dynamic_cast<const GitHubClient*>(built.get());
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->base_url(), c.api_root);
        EXPECT_EQ(client->repo_url("/issues"), c.api_root + "/repos/octo/hello/issues");
    }
}

TEST(GitHubProvider, AContextWithAGitHubSectionAndATokenGetsTheClient) {
    storage::MemoryStore store;
    // The token is filed under the context's name and the provider's name. Without this entry the
    // GitHub section would be in the same position as the GitLab one below.
    ASSERT_TRUE(store.store("contexts.work.github.token", "ghp_work"));
    config::ContextConfig context;
    context.github = config::GitHubConfig{"octo", "hello", "https://ghe.example/api/v3"};
    context.gitlab = config::GitLabConfig{};

    const auto providers = testing::context_providers(&make_provider, store, context);
    // GitLab has a section but no token; GitHub is the one provider built.
    ASSERT_EQ(providers.size(), 1U);
    const auto* client = dynamic_cast<const GitHubClient*>(providers[0].get());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->owner(), "octo");
    EXPECT_EQ(client->repo(), "hello");
    EXPECT_EQ(client->base_url(), "https://ghe.example/api/v3");
}

} // namespace
} // namespace make_provider_test
} // namespace tavrel::providers::github
