// The document `init` writes from a plan.
#include <string>

#include <gtest/gtest.h>

#include "onboarding/setup_plan.hpp"
#include "scratch.hpp"

namespace tavrel::onboarding {
namespace setup_plan_test {
namespace {

// Takes a plan through both steps, config_from_plan and then init_document. EXPECT_TRUE is used
// because an ASSERT cannot stand in a function that returns a value; on failure the empty string
// comes back, so the caller's comparisons fail instead of reading a result that isn't there.
std::string document(const SetupPlan& plan) {
    auto text = init_document(config_from_plan(plan));
    EXPECT_TRUE(text);
    return text ? *text : "";
}

TEST(InitDocument, WithNothingIsTheCommentedTemplate) {
    // The plan has a name but no sections, and a name alone brings out no table: the template is
    // all there is.
    SetupPlan plan;
    plan.context_name = "unused";
    const std::string text = document(plan);
    // Length, line count, first lines and last line together pin the template, so a change to its
    // wording usually means new numbers here.
    EXPECT_EQ(text.size(), 440U);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
    EXPECT_TRUE(text.starts_with("# Tavrel tools configuration\n#\n"));
    EXPECT_TRUE(text.ends_with("# See `tavrel --help` for the full command surface.\n"));
}

TEST(InitDocument, HoldsTheContextTheServerAndTheRemoteConfiguration) {
    SetupPlan plan;
    // The space matters: a bare TOML key cannot hold one, so the name has to come out quoted in
    // each table header.
    plan.context_name = "my app";
    plan.sections.github = config::GitHubConfig{"acme", "widgets", "https://github.corp/api/v3"};
    config::GitLabConfig gitlab;
    gitlab.project_id = "g/p";
    plan.sections.gitlab = gitlab;
    config::ProxyMcpServerConfig server;
    server.name = "proxy";
    server.url = "https://mcp.example.com";
    server.auth_type = "bearer";
    server.token_key = "proxy.proxy.token";
    server.transport = "streamable-http";
    plan.proxy_server = server;
    plan.remote_config =
        config::RemoteConfigSettings{"https://cfg.example.com", "remote_config.token"};
    plan.tokens.emplace_back("proxy.proxy.token", "secret-never-written");
    const std::string text = document(plan);
    // Comparing the whole text also fixes the order of the tables, the single blank line between
    // them and the absence of one at the end.
    EXPECT_EQ(text, "[contexts.\"my app\".github]\n"
                    "owner = \"acme\"\n"
                    "repo = \"widgets\"\n"
                    "base_url = \"https://github.corp/api/v3\"\n"
                    "\n"
                    "[contexts.\"my app\".gitlab]\n"
                    "url = \"https://gitlab.com\"\n"
                    "project_id = \"g/p\"\n"
                    "\n"
                    "[[proxy_mcp_servers]]\n"
                    "name = \"proxy\"\n"
                    "url = \"https://mcp.example.com\"\n"
                    "auth_type = \"bearer\"\n"
                    "token_key = \"proxy.proxy.token\"\n"
                    "transport = \"streamable-http\"\n"
                    "\n"
                    "[remote_config]\n"
                    "url = \"https://cfg.example.com\"\n"
                    "token_key = \"remote_config.token\"\n");
    // The comparison above already implies this; it is kept apart so the rule still holds if the
    // expected text is edited.
    EXPECT_EQ(text.find("secret-never-written"), std::string::npos);
}

} // namespace
} // namespace setup_plan_test
} // namespace tavrel::onboarding
