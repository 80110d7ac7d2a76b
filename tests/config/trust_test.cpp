// Which hosts of a project's configuration may receive the user's credentials, and what
// `config trust-host` takes as a host.
#include "config/trust.hpp"

#include <gtest/gtest.h>

namespace tavrel::config {
namespace trust_test {
namespace {

Config every_address() {
    Config c;
    c.github = GitHubConfig{"o", "r", "https://ghe.example/api/v3"};
    c.gitlab = GitLabConfig{};
    c.slack = SlackConfig{};
    c.slack->base_url = "https://slack.example/api";
    c.contexts["work"].jira = JiraConfig{"https://jira.example", "P", "e"};
    c.contexts["work"].github = GitHubConfig{"o", "r", std::nullopt};
    ProxyMcpServerConfig server;
    server.name = "gw";
    server.url = "https://gw.example/mcp";
    c.proxy_mcp_servers.push_back(server);
    c.remote_config = RemoteConfigSettings{"https://remote.example/c.toml", {}};
    c.proxy.telemetry.endpoint = "https://telemetry.example/in";
    return c;
}

TEST(CredentialUrls, EveryAddressACredentialMayGoToWithItsSetting) {
    std::vector<std::tuple<std::string, std::string, bool>> seen;
    for (const auto& url : credential_urls(every_address()))
        seen.emplace_back(url.key, url.url, url.provider);
    const std::vector<std::tuple<std::string, std::string, bool>> expected = {
        {"github.base_url", "https://ghe.example/api/v3", true},
        {"gitlab.url", "https://gitlab.com", true},
        {"slack.base_url", "https://slack.example/api", true},
        {"contexts.work.jira.url", "https://jira.example", true},
        {"proxy_mcp_servers.gw.url", "https://gw.example/mcp", false},
        {"remote_config.url", "https://remote.example/c.toml", false},
        {"proxy.telemetry.endpoint", "https://telemetry.example/in", false},
    };
    EXPECT_EQ(seen, expected);
}

TEST(UntrustedHosts, OnlyHostsNeitherTheServicesOwnNorLoopbackNorTrusted) {
    auto with_github = [](std::string base_url) {
        Config c;
        c.github = GitHubConfig{"o", "r", std::move(base_url)};
        return c;
    };
    auto with_upstream = [](Config c, std::string url) {
        ProxyMcpServerConfig server;
        server.name = "gw";
        server.url = std::move(url);
        c.proxy_mcp_servers.push_back(server);
        return c;
    };
    struct Case {
        const char* name;
        Config config;
        std::vector<std::string> trusted;
        std::vector<std::pair<std::string, std::string>> expected; // host, key
    };
    const Case cases[] = {
        {"GitHub's own API", with_github("https://api.github.com"), {}, {}},
        {"GitLab's own service, taken by default",
         [] {
             Config c;
             c.gitlab = GitLabConfig{};
             return c;
         }(),
         {},
         {}},
        {"loopback", with_github("http://127.0.0.1:18803"), {}, {}},
        {"localhost", with_upstream({}, "http://localhost:9/mcp"), {}, {}},
        {"a host of the file's own, read as the client reads it",
         with_github("https://GHE.Example:8443/api/v3"),
         {},
         {{"ghe.example", "github.base_url"}}},
        {"named twice, reported once by its first setting",
         with_upstream(with_github("https://ghe.example/api"), "https://ghe.example/mcp"),
         {},
         {{"ghe.example", "github.base_url"}}},
        {"trusted in any case", with_github("https://ghe.example/api"), {"GHE.example"}, {}},
        {"trusting another host changes nothing",
         with_github("https://ghe.example/api"),
         {"other.example"},
         {{"ghe.example", "github.base_url"}}},
        // A service is its own provider's: for another's setting it is a host like any other.
        {"another provider's service",
         with_github("https://acme.atlassian.net/api"),
         {},
         {{"acme.atlassian.net", "github.base_url"}}},
        {"a service for an upstream server",
         with_upstream({}, "https://gitlab.com/api/v4/mcp"),
         {},
         {{"gitlab.com", "proxy_mcp_servers.gw.url"}}},
        // No credential goes to an address without a readable host anyway.
        {"no readable host", with_github("ghe.example/api"), {}, {}},
        {"every kind of address",
         every_address(),
         {},
         {{"ghe.example", "github.base_url"},
          {"slack.example", "slack.base_url"},
          {"jira.example", "contexts.work.jira.url"},
          {"gw.example", "proxy_mcp_servers.gw.url"},
          {"remote.example", "remote_config.url"},
          {"telemetry.example", "proxy.telemetry.endpoint"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& host : untrusted_hosts(c.config, c.trusted))
            found.emplace_back(host.host, host.key);
        EXPECT_EQ(found, c.expected);
    }
}

// What the user writes in a file of their own is chosen for its setting, a provider's service
// written for another setting among it: the user's upstream server at gitlab.com takes its token.
TEST(UserTrust, EachHostTheUserWroteForItsSetting) {
    Config c;
    c.github = GitHubConfig{"o", "r", "https://api.github.com"};
    c.contexts["work"].gitlab = GitLabConfig{};
    c.contexts["work"].gitlab->url = "https://gitlab.example";
    ProxyMcpServerConfig server;
    server.name = "gl";
    server.url = "https://gitlab.com/api/v4/mcp";
    c.proxy_mcp_servers.push_back(server);
    c.trusted_hosts = {"GHE.example."};
    const http::CredentialTrust expected{.trusted = {{"ghe.example", ""},
                                                     {"gitlab.example", "contexts.work.gitlab.url"},
                                                     {"gitlab.com", "proxy_mcp_servers.gl.url"}}};
    EXPECT_EQ(user_trust(c), expected);
    const http::CredentialTrust environment{
        .trusted = {{"gitlab.com", "TAVREL_GL_URL"},
                    {"ghe.example", "TAVREL_CONTEXTS_CI_GITHUB_URL"},
                    {"clickup.gateway.example", "TAVREL_CLICKUP_API_ROOT"}}};
    EXPECT_EQ(environment_trust({{"TAVREL_GL_URL", "https://gitlab.com/api/v4/mcp"},
                                 {"TAVREL_CONTEXTS_CI_GITHUB_URL", "https://ghe.example/api/v3"},
                                 {"TAVREL_CONTEXTS_CI_GITLAB_URL", "https://gitlab.com"},
                                 {"TAVREL_CLICKUP_API_ROOT", "https://clickup.gateway.example/v2"},
                                 {"TAVREL_GITHUB_TOKEN", "https://ghe.example"}}),
              environment);
}

TEST(HostToTrust, AHostAnAddressOrAUrlOfOne) {
    const auto none = [](std::string_view text) {
        return "Not a host name, address or URL: '" + std::string(text) + "'";
    };
    const auto pattern = [](std::string_view text) {
        return "'" + std::string(text) +
               "' is a pattern, and hosts are trusted one by one: run tavrel config trust-host "
               "for each host a project's file names";
    };
    const std::pair<std::string, tl::expected<std::string, std::string>> cases[] = {
        {"ghe.example", "ghe.example"},
        {"GHE.Example:8443", "ghe.example"},
        {"https://ghe.example/api/v3?x=1", "ghe.example"},
        {"198.18.0.7", "198.18.0.7"},
        {"[FD00::1]", "[fd00::1]"},
        // As the transfer reads them: one host however it is spelled.
        {"GHE.example.", "ghe.example"},
        {"b\xC3\xBC"
         "cher.example",
         "xn--bcher-kva.example"},
        {"https://2130706433/x", "127.0.0.1"},
        {"", tl::unexpected(none(""))},
        {"ghe.example/api", tl::unexpected(none("ghe.example/api"))},
        {"me@ghe.example", tl::unexpected(none("me@ghe.example"))},
        {"https://", tl::unexpected(none("https://"))},
        // No wildcard: the list is compared host by host.
        {"*", tl::unexpected(pattern("*"))},
        {"*.example.com", tl::unexpected(pattern("*.example.com"))},
        {"https://*.example.com/api", tl::unexpected(pattern("https://*.example.com/api"))},
        {"ghe*", tl::unexpected(pattern("ghe*"))},
        {".example.com", tl::unexpected(pattern(".example.com"))},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(host_to_trust(text), expected) << text;
}

} // namespace
} // namespace trust_test
} // namespace tavrel::config
