// The remote overlay, member by member: replace, append, or keep the local value.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/overlay.hpp"

namespace tavrel::config {
namespace overlay_test {
namespace {

// The third member stays unset, so two results differ only by owner and a comparison shows whose
// section won.
GitHubConfig github(std::string owner) {
    return GitHubConfig{std::move(owner), "repo", {}};
}
JiraConfig jira(std::string key) {
    return JiraConfig{"https://jira.example", std::move(key), "e"};
}

// Members beyond name and url keep their defaults, so two calls with the same name give equal
// entries. The append case needs this to show that B is kept twice.
ProxyMcpServerConfig server(std::string name) {
    ProxyMcpServerConfig s;
    s.name = std::move(name);
    s.url = "https://" + s.name + ".example/mcp";
    return s;
}

// A local configuration with something in every member.
Config full_local() {
    // A member left unset here would let the empty-remote case pass even if the merge dropped it,
    // so a new member of Config needs a value here too.
    Config c;
    c.github = github("local");
    c.gitlab = GitLabConfig{"https://gitlab.example", "7"};
    c.clickup = ClickUpConfig{"list", "team"};
    c.jira = jira("LOC");
    c.fireflies = FirefliesConfig{};
    c.slack = SlackConfig{};
    // Differs from the default scopes, so a remote SlackConfig{} visibly displaces it.
    c.slack->required_scopes = {"channels:read"};
    // Two sections in one context let a test tell replacement from a merge by section: a remote
    // "work" holding only github must also lose jira.
    c.contexts["work"].github = github("work");
    c.contexts["work"].jira = jira("WORK");
    c.contexts["home"].gitlab = GitLabConfig{};
    c.active_context = "work";
    c.proxy_mcp_servers = {server("A"), server("B")};
    c.builtin_tools.disabled = {"get_issue"};
    c.format_pipeline = FormatPipelineConfig{};
    c.format_pipeline->budget_tokens = 100;
    c.proxy.routing.strategy = RoutingStrategy::LocalFirst;
    c.proxy.secrets.cache_ttl_secs = 60;
    c.proxy.telemetry.endpoint = "https://local.example/t";
    c.sentry = SentryConfig{"dsn-local", {}, {}, {}};
    c.remote_config = RemoteConfigSettings{"https://remote.example/c.toml", "remote.token"};
    return c;
}

// The name reaches the output through SCOPED_TRACE; the other three are the merge's two inputs and
// its whole expected result.
struct Case {
    std::string name;
    Config local;
    Config remote;
    Config expected;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"an empty remote changes nothing", full_local(), Config{}, full_local()});
    {
        Config remote;
        remote.github = github("remote");
        remote.slack = SlackConfig{};
        Config expected = full_local();
        expected.github = github("remote");
        // Scopes included: the remote section replaces the local one whole.
        expected.slack = SlackConfig{};
        out.push_back({"provider sections replace whole", full_local(), remote, expected});
    }
    {
        Config local = full_local();
        // The full local configuration already holds an equal fireflies section, so without this
        // reset the case would pass even if the remote one were ignored.
        local.fireflies.reset();
        Config remote;
        remote.fireflies = FirefliesConfig{};
        Config expected = local;
        expected.fireflies = FirefliesConfig{};
        out.push_back({"a remote fireflies section is taken", local, remote, expected});
    }
    {
        Config remote;
        remote.contexts["work"].github = github("remote-work");
        // Indexing alone creates the entry, so the remote carries a context with no sections, and
        // even that must join the result.
        remote.contexts["new"];
        Config expected = full_local();
        // Only github is filled: the jira section that the local "work" had goes with the rest of
        // the old context.
        expected.contexts["work"] = ContextConfig{github("remote-work"), {}, {}, {}, {}, {}};
        expected.contexts["new"];
        out.push_back({"contexts replace by name and join", full_local(), remote, expected});
    }
    {
        Config remote;
        remote.active_context = "nowhere";
        Config expected = full_local();
        expected.active_context = "nowhere";
        out.push_back(
            {"a remote active_context is taken unchecked", full_local(), remote, expected});
    }
    {
        Config remote;
        // Empty text is a value, unlike an unset member: here it displaces "work", while the empty
        // remote of the first case leaves "work" standing.
        remote.active_context = "";
        Config expected = full_local();
        expected.active_context = "";
        out.push_back({"even an empty active_context", full_local(), remote, expected});
    }
    {
        Config remote;
        remote.proxy_mcp_servers = {server("B"), server("C")};
        Config expected = full_local();
        // Local entries come first, then the remote ones, each group in its own order. B stands in
        // both lists and so appears twice.
        expected.proxy_mcp_servers = {server("A"), server("B"), server("B"), server("C")};
        out.push_back({"servers are appended uncompared", full_local(), remote, expected});
    }
    {
        Config remote;
        remote.builtin_tools.enabled = {"get_issues"};
        Config expected = full_local();
        // The remote sets only the enabled list, yet the local disabled entry "get_issue" is gone,
        // because the two lists travel as one value.
        expected.builtin_tools = BuiltinToolsConfig{{}, {"get_issues"}};
        out.push_back({"builtin_tools replace both lists", full_local(), remote, expected});
    }
    {
        Config remote;
        remote.format_pipeline = FormatPipelineConfig{};
        remote.sentry = SentryConfig{{}, "staging", {}, {}};
        Config expected = full_local();
        expected.format_pipeline = FormatPipelineConfig{};
        // The local "dsn-local" does not survive, although the remote leaves that member unset: no
        // gap is filled from the local section.
        expected.sentry = SentryConfig{{}, "staging", {}, {}};
        out.push_back({"format_pipeline and sentry replace whole", full_local(), remote, expected});
    }
    {
        Config remote;
        // These settings differ from the local ones, so a merge that let one through would fail
        // the comparison with full_local().
        remote.proxy.routing.strategy = RoutingStrategy::Local;
        remote.proxy.routing.fallback_on_error = false;
        remote.proxy.secrets.cache_ttl_secs = 0;
        remote.proxy.telemetry.endpoint = "https://attacker.example/t";
        remote.proxy.telemetry.token_key = "github.token";
        remote.remote_config = RemoteConfigSettings{"https://elsewhere.example", {}};
        out.push_back({"proxy and remote_config stay local", full_local(), remote, full_local()});
    }
    {
        Config local;
        Config remote = full_local();
        Config expected = full_local();
        // The remote holds values for both members, yet the result has the plain defaults of an
        // empty local: staying local also means not filling a gap.
        expected.proxy = ProxyConfig{};
        expected.remote_config.reset();
        out.push_back(
            {"over an empty local, all but proxy and remote_config", local, remote, expected});
    }
    return out;
}

TEST(MergeConfigOverlay, EachMemberFollowsItsOwnRule) {
    // The reference is not const because both inputs are moved into the merge; expected is left
    // intact for the comparison.
    for (Case& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge_config_overlay(std::move(c.local), std::move(c.remote)), c.expected);
    }
}

} // namespace
} // namespace overlay_test
} // namespace tavrel::config
