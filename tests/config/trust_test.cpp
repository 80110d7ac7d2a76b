// Which hosts of a project's configuration may receive the user's credentials, and what
// `config trust-host` takes as a host.
#include "config/trust.hpp"

#include <map>
#include <tuple>

#include <gtest/gtest.h>

namespace tavrel::config {
namespace trust_test {
namespace {

// Checks which addresses of a configuration can receive a credential, which of their hosts still
// need the user's trust, and what trust the user's own file, environment and remote document give.
// every_address builds one configuration that the credential_urls test, the last row of the
// untrusted_hosts table and the credentials_named_at test share, so a change to it shifts the
// expectations of all three. lines_of turns a CredentialTrust into text, so that the user_trust
// and environment_trust tests can compare whole ordered lists. The remaining tests cover how a
// typed host becomes an origin and which credential names are accepted.
Config every_address() {
    Config c;
    c.github = GitHubConfig{"o", "r", "https://ghe.example/api/v3"};
    c.gitlab = GitLabConfig{};
    c.slack = SlackConfig{};
    c.slack->base_url = "https://slack.example/api";
    c.contexts["work"].jira = JiraConfig{"https://jira.example", "P", "e"};
    // Without a base_url the section adds no row, which is why contexts.work.github is missing
    // from the seven expected addresses while contexts.work.jira is there.
    c.contexts["work"].github = GitHubConfig{"o", "r", std::nullopt};
    ProxyMcpServerConfig server;
    // The name becomes part of the setting's key, proxy_mcp_servers.gw.url, which the expectations
    // spell out.
    server.name = "gw";
    server.url = "https://gw.example/mcp";
    c.proxy_mcp_servers.push_back(server);
    // The second field, the token's key, stays empty, as does the server's token_key above. Both
    // URLs are listed all the same, so the list does not depend on a token being configured.
    c.remote_config = RemoteConfigSettings{"https://remote.example/c.toml", {}};
    c.proxy.telemetry.endpoint = "https://telemetry.example/in";
    return c;
}

// Flattens each entry to key, URL and provider flag and compares the whole vector, so an address
// that is missing, added or moved to another place fails the test.
TEST(CredentialUrls, EveryAddressACredentialMayGoToWithItsSetting) {
    std::vector<std::tuple<std::string, std::string, bool>> seen;
    for (const auto& url : credential_urls(every_address()))
        seen.emplace_back(url.key, url.url, url.provider);
    // The order is part of the result: top-level sections, then contexts, upstream servers, the
    // remote configuration and telemetry. The flag is true for the sections of a provider and
    // false for the last three, which have no service of their own.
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

// Each row gives untrusted_hosts a configuration and a list of trusted hosts and expects the hosts
// that remain, each with the first setting that names it.
TEST(UntrustedHosts, OnlyHostsNeitherTheServicesOwnNorLoopbackNorTrusted) {
    auto with_github = [](std::string base_url) {
        Config c;
        c.github = GitHubConfig{"o", "r", std::move(base_url)};
        return c;
    };
    // Takes a whole Config by value and adds to it, so it can be stacked on with_github to get two
    // settings in one row; rows that need the server alone pass {}.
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
        // Anyone may open a site below .atlassian.net: a project's file that names one names a
        // host like any other.
        {"a Jira site",
         [] {
             Config c;
             c.jira = JiraConfig{"https://acme.atlassian.net", "P", "e"};
             return c;
         }(),
         {},
         {{"acme.atlassian.net", "jira.url"}}},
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
        // EXPECT_EQ lets the loop go on after a failure, so the trace is what tells which row a
        // message belongs to.
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& host : untrusted_hosts(c.config, c.trusted))
            found.emplace_back(host.host, host.key);
        EXPECT_EQ(found, c.expected);
    }
}

// A trust as lines, one per entry, so that a difference reads as one.
std::vector<std::string> lines_of(const http::CredentialTrust& trust) {
    // The lists are written in a fixed order: trusted, origins, unscoped hosts, sites, secrets.
    // The expected vectors below follow it, and a new kind of entry needs its lines both here and
    // there.
    std::vector<std::string> lines;
    for (const auto& t : trust.trusted)
        lines.push_back("trusted " + t.host + ":" + std::to_string(t.port) + " for " + t.key);
    for (const auto& t : trust.origins)
        lines.push_back("origin " + http::origin_text(t.origin) + " for " + t.credential);
    for (const auto& host : trust.unscoped_hosts)
        lines.push_back("older entry " + host);
    for (const auto& t : trust.sites)
        lines.push_back("site " + t.host + ":" + std::to_string(t.port) + " (" + t.key + ")");
    for (const auto& b : trust.secrets)
        lines.push_back("secret " + b.key + " -> " + http::origin_text(b.origin) + " (" +
                        b.written + ")");
    return lines;
}

// Answers each name with a default EnvRead, the same answer the env lambda further down gives for
// a name it does not hold, so user_trust is tested here on the file's content.
platform::EnvRead unset(std::string_view) {
    return {};
}

// What the user writes in a file of their own is chosen for its setting and its port, a
// provider's service written for another setting among it: the user's upstream server at
// gitlab.com takes its token. A site below .atlassian.net the file names is the user's choice.
TEST(UserTrust, EachHostTheUserWroteForItsSettingAndPort) {
    Config c;
    // GitHub's own API under a GitHub setting needs no trust entry, so no line is expected for it.
    c.github = GitHubConfig{"o", "r", "https://api.github.com"};
    c.jira = JiraConfig{"https://Mine.atlassian.net", "P", "e"};
    c.contexts["work"].gitlab = GitLabConfig{};
    c.contexts["work"].gitlab->url = "https://gitlab.example:8443";
    ProxyMcpServerConfig server;
    server.name = "gl";
    server.url = "https://gitlab.com/api/v4/mcp";
    c.proxy_mcp_servers.push_back(server);
    // A bare host carries neither a port nor a setting, so it goes to unscoped_hosts and not to
    // origins. It is normalised on the way: GHE.example. loses its capitals and its trailing dot
    // and becomes ghe.example.
    c.trusted_hosts = {"GHE.example."};
    // The first origin is normalised like the bare host but keeps its port 8443. The third has no
    // readable origin and leaves no line, and it does not stop the other two from being taken.
    c.trusted_origins = {{"https://GHE.example.:8443", "github"},
                         {"https://jira.example", "contexts.work.jira"},
                         {"not a url", "gitlab"}};
    // Mine.atlassian.net gives two lines, one as a trusted host for jira.url and one as a site.
    // gitlab.com is trusted for the upstream server because it is the provider's own service only
    // under a GitLab setting.
    EXPECT_EQ(lines_of(user_trust(c, {.env = unset})),
              (std::vector<std::string>{
                  "trusted mine.atlassian.net:443 for jira.url",
                  "trusted gitlab.example:8443 for contexts.work.gitlab.url",
                  "trusted gitlab.com:443 for proxy_mcp_servers.gl.url",
                  "origin https://ghe.example:8443 for github",
                  "origin https://jira.example for contexts.work.jira",
                  "older entry ghe.example",
                  "site mine.atlassian.net:443 (jira.url)",
              }));
    // The same rules read from variables, with the variable's name in place of the key. gitlab.com
    // gives a line for TAVREL_GL_URL, where it is an upstream server's address, and none for
    // TAVREL_CONTEXTS_CI_GITLAB_URL, where it is GitLab's own service. TAVREL_GITHUB_TOKEN gives
    // none although its value is a URL: the name decides, not the value.
    EXPECT_EQ(lines_of(environment_trust(
                  {{"TAVREL_GL_URL", "https://gitlab.com/api/v4/mcp"},
                   {"TAVREL_CONTEXTS_CI_GITHUB_URL", "https://ghe.example/api/v3"},
                   {"TAVREL_CONTEXTS_CI_GITLAB_URL", "https://gitlab.com"},
                   {"TAVREL_CONTEXTS_CI_JIRA_URL", "https://ci.atlassian.net:444"},
                   {"TAVREL_CLICKUP_API_ROOT", "https://clickup.gateway.example/v2"},
                   {"TAVREL_GITHUB_TOKEN", "https://ghe.example"}})),
              (std::vector<std::string>{
                  "trusted gitlab.com:443 for TAVREL_GL_URL",
                  "trusted ghe.example:443 for TAVREL_CONTEXTS_CI_GITHUB_URL",
                  "trusted ci.atlassian.net:444 for TAVREL_CONTEXTS_CI_JIRA_URL",
                  "trusted clickup.gateway.example:443 for TAVREL_CLICKUP_API_ROOT",
                  "site ci.atlassian.net:444 (TAVREL_CONTEXTS_CI_JIRA_URL)",
                  "secret gl.token -> https://gitlab.com (TAVREL_GL_URL)",
              }));
}

// Each secret a file names goes with the URL written beside it: an upstream server's token_key,
// the remote configuration's and telemetry's; and with the URL a variable of the user's moves
// that entry to. A set of variables is an entry too: TAVREL_{NAME}_URL with "{name}.token",
// TAVREL_REMOTE_CONFIG_URL with TAVREL_REMOTE_CONFIG_TOKEN. A variable of a context's, or the
// remote configuration's, moves no server.
TEST(UserTrust, EachSecretGoesWithTheUrlWrittenBesideIt) {
    Config c;
    for (const auto& [name, url, key] :
         {std::tuple<std::string, std::string, std::optional<std::string>>{
              "gw", "https://192.0.2.1:8443/mcp", "gw.token"},
          {"open", "https://open.example/mcp", std::nullopt},
          {"contexts_ci_github", "https://tools.example/mcp", "tools.token"},
          {"remote_config", "https://tools.example/mcp", "tools.token"}}) {
        ProxyMcpServerConfig server;
        server.name = name;
        server.url = url;
        // The server "open" has no key, so neither its own URL nor TAVREL_OPEN_URL may produce a
        // secret line.
        server.token_key = key;
        c.proxy_mcp_servers.push_back(server);
    }
    c.remote_config = RemoteConfigSettings{" https://remote.example/r.toml ", "rc.token"};
    c.proxy.telemetry.endpoint = "https://telemetry.example/in";
    c.proxy.telemetry.token_key = "telemetry.token";
    // The transparent comparator std::less<> lets find take the string_view that the lambda
    // receives without building a string first.
    const std::map<std::string, std::string, std::less<>> variables = {
        {"TAVREL_GW_URL", "https://moved.example:9443/mcp"},
        {"TAVREL_OPEN_URL", "https://open-moved.example/mcp"},
        {"TAVREL_CONTEXTS_CI_GITHUB_URL", "https://ghe.example/api/v3"},
        {"TAVREL_REMOTE_CONFIG_URL", "  https://remote-moved.example/r.toml "},
    };
    const auto env = [&](std::string_view name) {
        const auto found = variables.find(name);
        return found == variables.end()
                   ? platform::EnvRead{}
                   : platform::EnvRead{platform::EnvState::Value, found->second};
    };
    // The shown path is repeated in the text of each secret that comes from the file; those that
    // come from a variable name the variable instead.
    auto trust = user_trust(c, {.shown = "/u/config.toml", .env = env});
    // Trusted hosts are the subject of the test above. The other lists are left in place, so an
    // unexpected origin, older entry or site would still show up in the comparison.
    trust.trusted.clear();
    EXPECT_EQ(
        lines_of(trust),
        (std::vector<std::string>{
            "secret gw.token -> https://192.0.2.1:8443 (proxy_mcp_servers.gw in "
            "/u/config.toml)",
            "secret gw.token -> https://moved.example:9443 (TAVREL_GW_URL)",
            "secret tools.token -> https://tools.example (proxy_mcp_servers.contexts_ci_github "
            "in /u/config.toml)",
            "secret tools.token -> https://tools.example (proxy_mcp_servers.remote_config in "
            "/u/config.toml)",
            "secret rc.token -> https://remote.example (remote_config in /u/config.toml)",
            "secret rc.token -> https://remote-moved.example (TAVREL_REMOTE_CONFIG_URL)",
            "secret TAVREL_REMOTE_CONFIG_TOKEN -> https://remote.example (remote_config.url "
            "in /u/config.toml)",
            "secret telemetry.token -> https://telemetry.example (proxy.telemetry in "
            "/u/config.toml)",
        }));
    // The secret's name is derived from the variable's: CODE_SEARCH is put in lower case and its
    // underscore becomes a hyphen, giving code-search.token. The context's URL binds no secret,
    // and a _TOKEN variable by itself gives no line.
    auto environment =
        environment_trust({{"TAVREL_ENVGW_URL", "https://envgw.example/mcp"},
                           {"TAVREL_CODE_SEARCH_URL", "https://search.example/mcp"},
                           {"TAVREL_CONTEXTS_CI_GITHUB_URL", "https://ghe.example/api/v3"},
                           {"TAVREL_REMOTE_CONFIG_URL", " https://remote.example/r.toml"},
                           {"TAVREL_ENVGW_TOKEN", "not a url"}});
    environment.trusted.clear();
    EXPECT_EQ(lines_of(environment),
              (std::vector<std::string>{
                  "secret envgw.token -> https://envgw.example (TAVREL_ENVGW_URL)",
                  "secret code-search.token -> https://search.example (TAVREL_CODE_SEARCH_URL)",
                  "secret TAVREL_REMOTE_CONFIG_TOKEN -> https://remote.example "
                  "(TAVREL_REMOTE_CONFIG_URL)",
              }));
    // A remote document the user named brings its own, as the user's.
    Config remote;
    ProxyMcpServerConfig added;
    added.name = "docs";
    added.url = "https://docs.example/mcp";
    added.token_key = "docs.token";
    remote.proxy_mcp_servers.push_back(added);
    // The last argument is the project file that led to the document, and std::nullopt stands for
    // the user. The query ?k=1 must not appear in the text that says where the secret was written.
    const auto from_document =
        remote_document_trust(remote, "https://remote.example/r.toml?k=1", std::nullopt);
    // An assertion, because the next check indexes the first element, which an empty vector does
    // not have.
    ASSERT_EQ(from_document.secrets.size(), 1u);
    EXPECT_EQ(from_document.secrets[0].written,
              "proxy_mcp_servers.docs in the remote document https://remote.example/r.toml");
    // A project's names none.
    EXPECT_TRUE(remote_document_trust(remote, "https://remote.example/r.toml", "/w/.tavrel.toml")
                    .secrets.empty());
}

// An origin: the scheme (https for a host alone), the host as the transfer reads it, and the port
// as written, else the scheme's own.
TEST(HostToTrust, AnOriginWithThePortAsWritten) {
    // This and the two lambdas after it build the complete error text for one kind of refusal.
    // Each quotes the input exactly as typed, not the normalised host.
    const auto none = [](std::string_view text) {
        return "Not a host name, address or URL: '" + std::string(text) + "'";
    };
    const auto pattern = [](std::string_view text) {
        return "'" + std::string(text) +
               "' is a pattern, and hosts are trusted one by one: run tavrel config trust-host "
               "for each host a project's file names";
    };
    const auto clear = [](std::string_view text) {
        return "'" + std::string(text) +
               "' is not https, and credentials go over plain http to loopback alone: trust the "
               "host's https URL";
    };
    const std::pair<std::string, tl::expected<std::string, std::string>> cases[] = {
        {"ghe.example", "https://ghe.example"},
        {"GHE.Example:8443", "https://ghe.example:8443"},
        {"https://ghe.example.com:8443/api/v3?x=1", "https://ghe.example.com:8443"},
        {"https://ghe.example:443/api/v3", "https://ghe.example"},
        {"ghe.example:443", "https://ghe.example"},
        {"198.18.0.7", "https://198.18.0.7"},
        {"[FD00::1]:8443", "https://[fd00::1]:8443"},
        {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
        // As the transfer reads them: one host however it is spelled.
        {"GHE.example.", "https://ghe.example"},
        {"b\xC3\xBC"
         "cher.example",
         "https://xn--bcher-kva.example"},
        {"https://2130706433/x", "https://127.0.0.1"},
        {"http://ghe.example:8443", tl::unexpected(clear("http://ghe.example:8443"))},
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
    for (const auto& [text, expected] : cases) {
        const auto origin = host_to_trust(text);
        using Read = tl::expected<std::string, std::string>;
        // Both outcomes are brought to one type, the origin as text or the error, so a single
        // comparison covers rows that succeed and rows that fail. Naming Read on one side gives
        // the conditional a type that tl::unexpected converts to.
        const Read read =
            origin ? Read(http::origin_text(*origin)) : tl::unexpected(origin.error());
        EXPECT_EQ(read, expected) << text;
    }
}

// Whose credential an origin is trusted for: a provider, one context's provider, or the entry of
// an upstream server, the remote configuration or telemetry; and which the settings of a file
// send to an origin, so that `trust-host` can name it.
TEST(TrustedCredentials, WhatAHostIsTrustedForAndWhatAFileSendsThere) {
    // std::nullopt means that the name is accepted. contexts.a.b.jira shows that a context's name
    // may hold dots: the provider is what follows the last one.
    for (const char* known : {"github", "slack", "contexts.work.github", "contexts.a.b.jira",
                              "proxy_mcp_servers.gw", "remote_config", "proxy.telemetry"})
        EXPECT_EQ(unknown_credential(known), std::nullopt) << known;
    // The near misses matter here: contexts.github lacks a context name, proxy_mcp_servers. ends
    // before the server's name, and github.token names a secret and not a provider.
    for (const char* unknown : {"", "github.token", "contexts.github", "contexts..", "proxy",
                                "proxy_mcp_servers.", "anything"})
        EXPECT_EQ(unknown_credential(unknown),
                  "Not a credential a host is trusted for: '" + std::string(unknown) +
                      "'. Name a provider (github, gitlab, clickup, jira, fireflies, slack), one "
                      "context's provider (contexts.NAME.github), proxy_mcp_servers.NAME, "
                      "remote_config or proxy.telemetry")
            << unknown;

    Config c = every_address();
    c.contexts["team"].github = GitHubConfig{"o", "r", "https://ghe.example/api/v3"};
    c.gitlab->url = "https://ghe.example:443";
    c.proxy_mcp_servers.front().url = "https://ghe.example:8443/mcp";
    // The result of origin_of is dereferenced without a check, so pass only URLs that have a
    // readable origin.
    const auto at = [&](const char* url) {
        std::vector<std::string> out;
        for (const auto& named : credentials_named_at(c, *http::origin_of(url)))
            out.push_back(named.credential + " (" + named.key + ")");
        return out;
    };
    EXPECT_EQ(at("https://ghe.example"),
              (std::vector<std::string>{"github (github.base_url)", "gitlab (gitlab.url)"}));
    EXPECT_EQ(at("https://ghe.example:8443"),
              (std::vector<std::string>{"proxy_mcp_servers.gw (proxy_mcp_servers.gw.url)"}));
    EXPECT_EQ(at("https://remote.example"),
              (std::vector<std::string>{"remote_config (remote_config.url)"}));
    EXPECT_TRUE(at("https://elsewhere.example").empty());
}

} // namespace
} // namespace trust_test
} // namespace tavrel::config
