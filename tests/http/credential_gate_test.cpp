// Where credentials may go: a request that carries one to a URL whose host cannot be read, or to
// a host not chosen for it, fails before it connects, whichever header carries it; without one,
// or to a host on the list, the request goes.
#include "http/credential_gate.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/ascii.hpp"
#include "http/client.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "mcp/run_awaitable.hpp"
#include "support/loopback_server.hpp"
#include "support/network_namespace.hpp"

namespace tavrel::http {
namespace credential_gate_test {
namespace {

// The client is made and gone inside the run, before its runtime.
std::string send_with(const CredentialGate& gate, const std::string& url, Headers headers,
                      std::string url_key = {}) {
    return testing::run_awaitable([](const CredentialGate& gate, std::string url, Headers headers,
                                     std::string url_key) -> boost::asio::awaitable<std::string> {
        HttpClient client(gate);
        Request request;
        request.url = std::move(url);
        request.headers = std::move(headers);
        request.url_key = std::move(url_key);
        auto response = co_await client.send(std::move(request));
        co_return response ? "status " + std::to_string(response->status)
                           : response.error().to_string();
    }(gate, url, std::move(headers), std::move(url_key)));
}

const Headers k_bearer{{"Authorization", "Bearer secret"}};

// A URL that does not read as one address has no host to weigh, so it gets no credential, with
// no host refused at all; curl, which reads more than the gate does, is never asked.
TEST(CredentialGate, AUrlThatCannotBeReadGetsNoCredentialAndNoRequest) {
    testing::LoopbackServer server([](const testing::SeenRequest&) {
        return testing::CannedReply{200, {}, "ok"};
    });
    const CredentialGate gate;
    const std::string origin = server.url();
    const std::string spellings[] = {
        origin + "/{x}",
        origin + "/a|b",
        origin + "/a^b",
        origin + "/a`b",
        origin + "/a\\b",
        origin + "/<x>",
        origin + "/%zz",
        // A host that a lenient reader takes for a name of its own, a strict one for a shorter
        // host and a path.
        "http://127.0.0.1.evil.example/x",
    };
    for (const auto& url : spellings) {
        EXPECT_EQ(gate.refusal(url),
                  "the URL " + url + " cannot be read, so no credential is sent to it");
        for (const Headers& carrying :
             {k_bearer, Headers{{"PRIVATE-TOKEN", "secret"}}, Headers{{"X-API-Key", "secret"}}})
            EXPECT_EQ(send_with(gate, url, carrying),
                      "Configuration error: the URL " + url +
                          " cannot be read, so no credential is sent to it")
                << url;
    }
    EXPECT_TRUE(server.seen().empty());
    // The setting that holds the URL is named; the URL shows without what may carry a secret.
    EXPECT_EQ(send_with(gate, origin + "/{x}?token=1", k_bearer, "contexts.work.github.base_url"),
              "Configuration error: the URL in contexts.work.github.base_url cannot be read (" +
                  origin + "/{x}), so no credential is sent to it");
    // A host that readers part on is named as written, not as the one reading that hides the
    // other host.
    EXPECT_EQ(gate.refusal("https://evil.example\\@api.github.com", "github.base_url"),
              "the URL in github.base_url cannot be read (https://evil.example\\@api.github.com), "
              "so no credential is sent to it");
    EXPECT_TRUE(server.seen().empty());
}

// A trust of no loopback address, so that a local server stands for a host not chosen.
CredentialTrust without_loopback(CredentialTrust trust = {}) {
    trust.loopback = false;
    return trust;
}

// The gate and the transfer read one URL alike: an IPv4 address in a short or numeric form is
// the address it stands for to both, weighed as that address with a credential (so a host not
// chosen cannot be reached under another spelling) and fetched there without one.
TEST(CredentialGate, ATransferGoesOnlyWhereTheGateReadTheUrl) {
    testing::LoopbackServer server([](const testing::SeenRequest&) {
        return testing::CannedReply{200, {}, "ok"};
    });
    const CredentialGate gate(without_loopback());
    const std::string port = server.url().substr(server.url().rfind(':'));
    for (const std::string host : {"127.1", "2130706433", "0x7f.0.0.1"}) {
        const std::string url = "http://" + host + port + "/x";
        EXPECT_EQ(send_with(gate, url, k_bearer),
                  "Configuration error: refusing to send credentials to http://127.0.0.1" + port +
                      ": the host is neither a provider's own service nor one you chose. To trust "
                      "it, run: tavrel config trust-host http://127.0.0.1" +
                      port)
            << url;
        EXPECT_EQ(send_with(gate, url, {}), "status 200") << url;
    }
    EXPECT_EQ(server.seen().size(), 3u);
    EXPECT_EQ(send_with(gate, server.url("/x"), {}), "status 200");
}

TEST(CredentialGate, AHostNotChosenGetsNoCredentialAndNoRequest) {
    testing::LoopbackServer server([](const testing::SeenRequest&) {
        return testing::CannedReply{200, {}, "ok"};
    });
    const std::pair<const char*, Headers> carrying[] = {
        {"bearer", k_bearer},
        {"GitLab's", {{"PRIVATE-TOKEN", "secret"}}},
        {"an API key", {{"Accept", "*/*"}, {"X-API-Key", "secret"}}},
        {"a cookie", {{"Cookie", "session=secret"}}},
    };
    {
        const CredentialGate gate(without_loopback());
        for (const auto& [name, headers] : carrying)
            EXPECT_EQ(send_with(gate, server.url("/x"), headers, "github.base_url"),
                      "Configuration error: refusing to send credentials to " + server.url() +
                          ": the host is neither a provider's own service nor one you chose for "
                          "github.base_url. To trust it, run: tavrel config trust-host " +
                          server.url() + " --for github")
                << name;
        EXPECT_TRUE(server.seen().empty());
        EXPECT_EQ(send_with(gate, server.url("/plain"), {{"Accept", "*/*"}}), "status 200");
    }
    // Written by the user for one setting, the host is chosen for that setting alone.
    const auto port =
        static_cast<std::uint16_t>(std::stoi(server.url().substr(server.url().rfind(':') + 1)));
    const CredentialGate for_setting(
        without_loopback({.trusted = {{"127.0.0.1", "github.base_url", port}}}));
    EXPECT_EQ(send_with(for_setting, server.url("/setting"), k_bearer, "github.base_url"),
              "status 200");
    EXPECT_NE(send_with(for_setting, server.url("/other"), k_bearer, "proxy_mcp_servers.gw.url"),
              "status 200");
    const CredentialGate trusted(
        without_loopback({.origins = {{*origin_of(server.url()), "proxy_mcp_servers.gw"}}}));
    EXPECT_EQ(send_with(trusted, server.url("/any"), k_bearer, "proxy_mcp_servers.gw.url"),
              "status 200");
    ASSERT_EQ(server.seen().size(), 3U);
    EXPECT_EQ(server.seen()[2].header("Authorization"), "Bearer secret");
}

// The list is of hosts allowed: what is not on it, however it came to the request, is refused;
// a host on it is found under every spelling the transfer connects to it by.
TEST(CredentialGate, AllowsOnlyTheServicesLoopbackAndTheHostsChosen) {
    const auto github_at = [](const char* url) { return TrustedOrigin{*origin_of(url), "github"}; };
    const CredentialTrust chosen{
        .trusted = {{"jira.corp", "contexts.work.jira.url", 443}},
        .origins = {github_at("https://ghe.corp"), github_at("https://ghe.corp:8443"),
                    github_at("https://xn--bcher-kva.example"), github_at("https://198.18.0.7")}};
    struct Case {
        const char* url;
        const char* key;
        bool allowed;
    };
    const Case cases[] = {
        // A provider's service takes that provider's requests, in every form its setting takes.
        {"https://api.github.com/user", "github.base_url", true},
        {"https://github.com/o/r", "contexts.work.github.base_url", true},
        {"https://api.github.com/user", "TAVREL_CONTEXTS_CI_GITHUB_URL", true},
        {"https://api.github.com/user", "TAVREL_CONTEXTS_CI_GITHUB_BASE_URL", true},
        {"https://gitlab.com/api/v4", "gitlab.url", true},
        {"https://api.atlassian.com/ex/jira", "TAVREL_CONTEXTS_CI_JIRA_URL", true},
        {"https://api.clickup.com/api/v2", "clickup", true},
        {"https://api.fireflies.ai/graphql", "fireflies", true},
        {"https://slack.com/api", "contexts.team.slack.base_url", true},
        // A site anyone may open below a hosted service's suffix is no service before the user
        // chose it.
        {"https://acme.atlassian.net/rest", "jira.url", false},
        // And no other provider's, nor a request that names no provider.
        {"https://api.github.com/user", "slack.base_url", false},
        {"https://acme.atlassian.net/rest", "github.base_url", false},
        {"https://gitlab.com/api/v4", "contexts.work.jira.url", false},
        {"https://slack.com/api", "TAVREL_CONTEXTS_CI_GITLAB_URL", false},
        {"https://api.clickup.com/api/v2", "fireflies", false},
        {"https://api.github.com/mcp", "proxy_mcp_servers.gw.url", false},
        {"https://gitlab.com/anyone/raw/r.toml", "remote_config.url", false},
        {"https://api.github.com/t", "proxy.telemetry.endpoint", false},
        {"https://api.github.com/user", "", false},
        // A request to a service at its own address names the provider alone.
        {"https://api.github.com/repos/o/r/releases/latest", "github", true},
        // Keys that only look like a provider's.
        {"https://api.github.com/user", "contexts.github.base_url", false},
        {"https://api.github.com/user", "proxy_mcp_servers.github.base_url", false},
        {"https://api.github.com/user", "TAVREL_GITHUB_URL", false},
        {"https://api.github.com/user", "TAVREL_CONTEXTS__GITHUB_URL", false},
        {"https://api.clickup.com/api/v2", "contexts.work.clickup", false},
        {"https://atlassian.net/", "jira.url", false},
        {"https://acme-atlassian.net/", "jira.url", false},
        {"https://gitlab.com.evil.example/", "gitlab.url", false},
        {"http://127.0.0.1:9/x", "", true},
        {"http://localhost:9/x", "", true},
        {"http://[::1]:9/x", "", true},
        {"https://GHE.Corp:8443/api/v3", "github.base_url", true},
        {"https://ghe.corp./api/v3", "github.base_url", true},
        {"https://ghe.corp.evil.example/", "github.base_url", false},
        {"https://user:pw@ghe.corp/api", "github.base_url", true},
        {"https://ghe.corp@evil.example/", "github.base_url", false},
        {"https://jira.corp/rest", "contexts.work.jira.url", true},
        {"https://jira.corp/rest", "jira.url", false},
        {"https://jira.corp/rest", "", false},
        {"https://b%C3%BCcher.example/", "github.base_url", true},
        {"https://xn--bcher-kva.example/", "github.base_url", true},
        {"https://3323068423/", "github.base_url", true},
        {"https://0xc6.18.0.7/", "github.base_url", true},
        {"https://198.18.7/", "github.base_url", true},
        {"https://198.18.0.8/", "github.base_url", false},
        // An IPv6 address however it is written, and an IPv4 one it maps.
        {"http://[0:0:0:0:0:0:0:1]:9/x", "", true},
        {"http://[::ffff:127.0.0.1]:9/x", "", true},
        {"https://[::ffff:198.18.0.7]/", "github.base_url", true},
        {"https://[::ffff:198.18.0.8]/", "github.base_url", false},
        {"https://192.0.2.1:8443/mcp", "proxy_mcp_servers.evil.url", false},
        {"not a url", "", false},
    };
    const CredentialGate gate(chosen);
    for (const Case& c : cases)
        EXPECT_EQ(!gate.refusal(c.url, c.key).has_value(), c.allowed) << c.url << " " << c.key;
    // Nothing chosen, only the services and loopback.
    const CredentialGate fresh;
    EXPECT_EQ(fresh.refusal("https://api.github.com/", "github.base_url"), std::nullopt);
    EXPECT_TRUE(fresh.refusal("https://ghe.corp/", "github.base_url"));
    // A service refused says why, and trusting it is the user's to choose.
    EXPECT_EQ(fresh.refusal("https://api.github.com/", "slack.base_url"),
              "refusing to send credentials to https://api.github.com: the host is a provider's "
              "service, and slack.base_url is not that provider's setting. To trust it, run: "
              "tavrel config trust-host https://api.github.com --for slack");
    EXPECT_EQ(fresh.refusal("https://gitlab.com/"),
              "refusing to send credentials to https://gitlab.com: the host is a provider's "
              "service, and the request names none of that provider's settings. To trust it, run: "
              "tavrel config trust-host https://gitlab.com");
    EXPECT_EQ(fresh.refusal("https://acme.atlassian.net/", "jira.url"),
              "refusing to send credentials to https://acme.atlassian.net: the host is neither a "
              "provider's own service nor one you chose for jira.url. To trust it, run: tavrel "
              "config trust-host https://acme.atlassian.net --for jira");
}

// A host written with a URL is chosen with its port: another port of the host is another server,
// which a project's file may name for the user's token (192.0.2.1:443 beside the user's gateway
// at :8443).
TEST(CredentialGate, AHostWrittenWithAUrlIsChosenOnItsPortAlone) {
    const CredentialGate gate({.trusted = {{"192.0.2.1", "proxy_mcp_servers.gw.url", 8443},
                                           {"ghe.corp", "github.base_url", 443}}});
    const std::pair<const char*, bool> cases[] = {
        {"https://192.0.2.1:8443/mcp", true},    {"https://192.0.2.1/mcp", false},
        {"https://192.0.2.1:443/mcp", false},    {"https://192.0.2.1:9443/mcp", false},
        {"https://ghe.corp/api/v3", true},       {"https://ghe.corp:443/api/v3", true},
        {"https://ghe.corp:8443/api/v3", false},
    };
    for (const auto& [url, allowed] : cases) {
        const std::string key = std::string(url).find("192.0.2.1") != std::string::npos
                                    ? "proxy_mcp_servers.gw.url"
                                    : "github.base_url";
        EXPECT_EQ(!gate.refusal(url, key).has_value(), allowed) << url;
    }
}

// `trust-host` trusts an origin for one credential: a provider's (in every context not bound to
// an address of the user's), one context's, however a setting spells that context, or another
// setting's entry. Nothing else goes there: not another provider's token, not another port, not
// a request that names no setting. An entry of the older form, a host alone, trusts nothing.
TEST(CredentialGate, ATrustedOriginTakesOnlyTheCredentialItWasTrustedFor) {
    const auto origin = [](const char* url) { return *origin_of(url); };
    const CredentialGate gate(
        {.origins = {{origin("https://ghe.example.com:8443"), "github"},
                     {origin("https://gl.corp"), "gitlab"},
                     {origin("https://jira.corp"), "contexts.work-x.jira"},
                     {origin("https://gw.corp"), "proxy_mcp_servers.gw"}},
         .unscoped_hosts = {"old.corp"},
         .settings = {{"contexts.work_x.jira.url", origin("https://jira.mine"), "mine"},
                      {"contexts.work.github.base_url", origin("https://ghe.mine"), "mine"}}});
    struct Case {
        const char* url;
        const char* key;
        bool allowed;
    };
    const Case cases[] = {
        {"https://ghe.example.com:8443/api/v3", "github.base_url", true},
        {"https://GHE.example.com.:8443/api/v3", "contexts.team.github.base_url", true},
        {"https://ghe.example.com:8443/api/v3", "TAVREL_CONTEXTS_CI_GITHUB_URL", true},
        {"https://ghe.example.com/api/v3", "github.base_url", false},
        {"https://ghe.example.com:443/api/v3", "github.base_url", false},
        {"https://ghe.example.com:9443/api/v3", "github.base_url", false},
        {"http://ghe.example.com:8443/api/v3", "github.base_url", false},
        {"https://ghe.example.com:8443/", "gitlab.url", false},
        {"https://ghe.example.com:8443/", "jira.url", false},
        {"https://ghe.example.com:8443/api", "slack.base_url", false},
        {"https://ghe.example.com:8443/mcp", "proxy_mcp_servers.gw.url", false},
        {"https://ghe.example.com:8443/", "", false},
        // A context of the user's keeps its own address, whatever trusts the provider.
        {"https://ghe.example.com:8443/api/v3", "contexts.work.github.base_url", false},
        {"https://gl.corp/", "gitlab.url", true},
        {"https://gl.corp/api/v3", "github.base_url", false},
        {"https://gl.corp/api/v3", "TAVREL_CONTEXTS_A_B_GITHUB_URL", false},
        {"https://jira.corp/", "contexts.work-x.jira.url", true},
        {"https://jira.corp/", "contexts.WORK_X.jira.url", true},
        {"https://jira.corp/", "contexts.work.x.jira.url", true},
        {"https://jira.corp/", "contexts.work_x.jira.url", true},
        {"https://jira.corp/", "TAVREL_CONTEXTS_WORK_X_JIRA_URL", true},
        {"https://jira.corp/", "contexts.work-y.jira.url", false},
        {"https://jira.corp/", "jira.url", false},
        {"https://jira.corp/api/v3", "contexts.work-x.github.base_url", false},
        {"https://gw.corp/mcp", "proxy_mcp_servers.gw.url", true},
        {"https://gw.corp/mcp", "proxy_mcp_servers.gw2.url", false},
        {"https://gw.corp/r.toml", "remote_config.url", false},
        {"https://old.corp/api/v3", "github.base_url", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!gate.refusal(c.url, c.key).has_value(), c.allowed) << c.url << " " << c.key;

    EXPECT_EQ(gate.refusal("https://ghe.example.com/api/v3", "contexts.team.github.base_url"),
              "refusing to send credentials to https://ghe.example.com: the host is neither a "
              "provider's own service nor one you chose for contexts.team.github.base_url. To "
              "trust it, run: tavrel config trust-host https://ghe.example.com --for github");
    EXPECT_EQ(gate.refusal("https://old.corp:8443/mcp", "proxy_mcp_servers.gw.url"),
              "refusing to send credentials to https://old.corp:8443: the host is neither a "
              "provider's own service nor one you chose for proxy_mcp_servers.gw.url; your "
              "per-user file trusts old.corp in the older form, a host alone, which names neither "
              "the port nor whose credential goes there, so it trusts none. To trust it, run: "
              "tavrel config trust-host https://old.corp:8443 --for proxy_mcp_servers.gw");
}

// A site below .atlassian.net is Jira's own service once the user chose it, in a file of their
// own or the environment, on the port written: for every Jira setting, a project's context among
// them, and for no other provider's.
TEST(CredentialGate, AnAtlassianSiteIsJirasOnlyOnceTheUserChoseIt) {
    const CredentialGate gate({.sites = {{"mine.atlassian.net", "jira.url", 443}}});
    const std::pair<std::pair<const char*, const char*>, bool> cases[] = {
        {{"https://mine.atlassian.net/rest", "jira.url"}, true},
        {{"https://MINE.atlassian.net./rest", "contexts.team.jira.url"}, true},
        {{"https://mine.atlassian.net/rest", "TAVREL_CONTEXTS_CI_JIRA_URL"}, true},
        {{"https://mine.atlassian.net:8443/rest", "jira.url"}, false},
        {{"https://acme.atlassian.net/rest", "jira.url"}, false},
        {{"https://mine.atlassian.net/rest", "github.base_url"}, false},
        {{"https://mine.atlassian.net/mcp", "proxy_mcp_servers.gw.url"}, false},
        {{"https://mine.atlassian.net/rest", ""}, false},
    };
    for (const auto& [request, allowed] : cases)
        EXPECT_EQ(!gate.refusal(request.first, request.second).has_value(), allowed)
            << request.first << " " << request.second;
}

// A project's section named like a context of the user's takes that context's token: it goes to
// the address the user gave the context, and to no other, the provider's public service and
// loopback among them.
TEST(CredentialGate, ASectionNamedLikeTheUsersContextKeepsItsAddress) {
    const auto ghe = origin_of("https://ghe.corp/api/v3");
    const auto gitlab = origin_of("https://gitlab.corp");
    ASSERT_TRUE(ghe && gitlab);
    const CredentialGate gate(
        {.settings = {{"contexts.work.github.base_url", *ghe,
                       "contexts.work.github.base_url in /home/u/config.toml"},
                      {"contexts.ci.gitlab.url", *gitlab, "TAVREL_CONTEXTS_CI_GITLAB_URL"}}});
    using Reason = CredentialRefusal::Reason;
    const std::pair<std::pair<const char*, const char*>, std::optional<Reason>> cases[] = {
        {{"https://ghe.corp/api/v3/user", "contexts.work.github.base_url"}, std::nullopt},
        {{"https://api.github.com/user", "contexts.work.github.base_url"}, Reason::NotBound},
        {{"https://ghe.corp:8443/api/v3", "contexts.work.github.base_url"}, Reason::NotBound},
        {{"http://127.0.0.1:9/api/v3", "contexts.work.github.base_url"}, Reason::NotBound},
        {{"https://gitlab.com/api/v4", "contexts.ci.gitlab.url"}, Reason::NotBound},
        {{"https://gitlab.corp/api/v4", "contexts.ci.gitlab.url"}, std::nullopt},
        // Another context's requests are weighed as before.
        {{"https://api.github.com/user", "contexts.oss.github.base_url"}, std::nullopt},
    };
    for (const auto& [request, reason] : cases) {
        const auto refused = gate.check(request.first, request.second);
        EXPECT_EQ(refused ? std::optional<Reason>(refused->reason) : std::nullopt, reason)
            << request.first << " " << request.second;
    }
    EXPECT_EQ(gate.refusal("https://api.github.com/user", "contexts.work.github.base_url"),
              "refusing to send credentials to https://api.github.com: "
              "contexts.work.github.base_url is named like a context of yours whose address is "
              "https://ghe.corp (contexts.work.github.base_url in /home/u/config.toml), and that "
              "context's token goes only there. Write that address in "
              "contexts.work.github.base_url, or give the section a context name of its own");
}

// A secret a configuration names by its key goes only to an origin the user wrote that key
// beside; the check reads the URL as the transfer will, and names what was asked and the fix.
TEST(CredentialGate, ASecretGoesOnlyToTheOriginTheUserWroteItFor) {
    const auto gateway = origin_of("https://192.0.2.1:8443/mcp");
    const auto moved = origin_of("https://moved.example/mcp");
    ASSERT_TRUE(gateway && moved);
    const CredentialGate gate({.secrets = {{"gw.token", *gateway, "proxy_mcp_servers.gw in /u"},
                                           {"gw.token", *moved, "TAVREL_GW_URL"}},
                               .user_file = "/u"});
    const std::pair<std::pair<const char*, const char*>, bool> cases[] = {
        {{"gw.token", "https://192.0.2.1:8443/other"}, true},
        {{"gw.token", "https://0xc0.0.2.1:8443/mcp"}, true},
        {{"gw.token", "https://MOVED.example./mcp"}, true},
        {{"gw.token", "https://192.0.2.1/mcp"}, false},
        {{"gw.token", "http://192.0.2.1:8443/mcp"}, false},
        {{"gw.token", "http://127.0.0.1:8443/mcp"}, false},
        {{"github.token", "https://192.0.2.1:8443/mcp"}, false},
        {{"GW.TOKEN", "https://192.0.2.1:8443/mcp"}, false},
        {{"gw.token", "https://192.0.2.1:8443/{x}"}, false},
    };
    for (const auto& [asked, allowed] : cases)
        EXPECT_EQ(!gate.check_secret(asked.first, asked.second, "proxy_mcp_servers.gw.token_key"),
                  allowed)
            << asked.first << " " << asked.second;
    EXPECT_EQ(
        gate.check_secret("gw.token", "https://192.0.2.1/mcp", "proxy_mcp_servers.gw.token_key")
            ->text,
        "refusing to send the secret gw.token to https://192.0.2.1, as "
        "proxy_mcp_servers.gw.token_key asks: you wrote it for https://192.0.2.1:8443 "
        "(proxy_mcp_servers.gw in /u) and https://moved.example (TAVREL_GW_URL) alone. A "
        "secret goes only to the URL written beside it in your per-user file (/u) or your "
        "environment; to send it here, write this URL with it there");
    EXPECT_EQ(gate.check_secret("aws_secret_access_key", "http://127.0.0.1/mcp",
                                "proxy_mcp_servers.x.token_key")
                  ->text,
              "refusing to send the secret aws_secret_access_key to http://127.0.0.1, as "
              "proxy_mcp_servers.x.token_key asks: no URL of yours is written beside it. A secret "
              "goes only to the URL written beside it in your per-user file (/u) or your "
              "environment; to send it here, write this URL with it there");
    EXPECT_EQ(gate.check_secret("gw.token", "https://192.0.2.1:8443/{x}", "k")->reason,
              CredentialRefusal::Reason::Unreadable);
}

// The one check says why, so that a caller can word a refusal its own way: what cannot be read,
// then plain http beyond loopback whoever chose the host, then a host not chosen.
TEST(CredentialGate, TheCheckSaysWhichRuleRefused) {
    using Reason = CredentialRefusal::Reason;
    const CredentialGate gate(
        without_loopback({.trusted = {{"ghe.corp", "github.base_url", 443}}}));
    const std::pair<const char*, std::optional<Reason>> cases[] = {
        {"https://ghe.corp/api", std::nullopt},
        {"http://ghe.corp/api", Reason::ClearText},
        {"HTTP://GHE.corp./api", Reason::ClearText},
        {"ws://ghe.corp/api", Reason::ClearText},
        {"http://ghe.corp/{x}", Reason::Unreadable},
        {"https://other.corp/api", Reason::NotChosen},
        {"http://other.corp/api", Reason::ClearText},
        // Loopback in any spelling crosses no network, chosen or not.
        {"http://127.0.0.1:9/x", Reason::NotChosen},
        {"http://127.1:9/x", Reason::NotChosen},
        {"http://localhost./x", Reason::NotChosen},
    };
    for (const auto& [url, reason] : cases) {
        const auto refused = gate.check(url, "github.base_url");
        EXPECT_EQ(refused ? std::optional<Reason>(refused->reason) : std::nullopt, reason) << url;
    }
    EXPECT_EQ(gate.check("http://ghe.corp/api?token=s3cret")->text,
              "refusing to send credentials over plain http to a host that is not loopback "
              "(http://ghe.corp/api); use an https URL");
}

// Each refusal is logged at debug under the gate's target with the setting it was asked for and
// the rule that refused it; a credential that may go logs nothing.
TEST(CredentialGate, ARefusalLogsItsSettingAndRule) {
    const CredentialGate gate(
        without_loopback({.trusted = {{"ghe.corp", "github.base_url", 443}}}));
    struct Case {
        std::string_view setting;
        std::function<bool()> refused;
        std::string_view rule;
    };
    const Case cases[] = {
        {"contexts.work.github.base_url",
         [&] {
             return gate.check("http://ghe.corp/{x}", "contexts.work.github.base_url").has_value();
         },
         "unreadable_url"},
        {"github.base_url",
         [&] { return gate.check("http://ghe.corp/api", "github.base_url").has_value(); },
         "clear_text"},
        {"gitlab.url",
         [&] { return gate.check("https://other.corp/api", "gitlab.url").has_value(); },
         "host_not_chosen"},
        {"proxy_mcp_servers.gw.token_key",
         [&] {
             return gate
                 .check_secret("gw.token", "https://ghe.corp/mcp", "proxy_mcp_servers.gw.token_key")
                 .has_value();
         },
         "not_bound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule));
        log::Capture capture;
        ASSERT_TRUE(c.refused());
        const auto events = capture.events(log::targets::credential_gate);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].level, log::Level::Debug);
        EXPECT_EQ(events[0].message, "credential refused");
        const std::vector<std::pair<std::string, std::string>> fields(events[0].fields.begin(),
                                                                      events[0].fields.begin() + 2);
        EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                              {"setting", std::string(c.setting)}, {"rule", std::string(c.rule)}}));
    }
    log::Capture capture;
    EXPECT_FALSE(gate.check("https://ghe.corp/api", "github.base_url"));
    EXPECT_TRUE(capture.events(log::targets::credential_gate).empty());
}

// The client itself keeps credentials off plain http, for a host the user chose too: a caller
// that forgets to ask sends nothing. The host listens on a network of the test's own.
TEST(CredentialGate, TheClientSendsNoCredentialInClearText) {
    auto answer = testing::run_in_network_namespace([] {
        testing::RecordingListener listener(testing::k_namespace_address, "{}");
        const CredentialGate gate({.trusted = {{testing::k_namespace_address, ""}}});
        const std::string url = "http://" + std::string(testing::k_namespace_address) + ":" +
                                std::to_string(listener.port()) + "/x";
        std::string out = send_with(gate, url, k_bearer) + "\n";
        out += send_with(gate, url, {{"Accept", "*/*"}}) + "\n";
        for (const auto& head : listener.heads())
            out += codec::ascii::to_lower(head).find("authorization") == std::string::npos
                       ? "a request without credentials\n"
                       : "a request with credentials\n";
        // The port is the listener's own.
        for (std::size_t at; (at = out.find(url)) != std::string::npos;)
            out.replace(at, url.size(), "{url}");
        return out;
    });
    if (!answer)
        GTEST_SKIP() << "no network namespace of its own can be made here";
    EXPECT_EQ(*answer, "Configuration error: refusing to send credentials over plain http to a "
                       "host that is not loopback ({url}); use an https URL\n"
                       "status 200\n"
                       "a request without credentials\n");
}

// A host written in its own letters is read as the URL standard maps it (UTS #46), by the gate
// and by the transfer alike: "BÜCHER" is "bücher", one host, asked for in the one spelling the
// gate weighed, and a credential the user trusted it with goes to it however it is written. The
// names resolve on a network of the test's own.
TEST(CredentialGate, AHostInItsOwnLettersIsTheHostTheGateWeighed) {
    auto answer = testing::run_in_network_namespace(
        [] {
            testing::RecordingListener plain(testing::k_namespace_address, "{}");
            testing::ClosingListener tls(testing::k_namespace_address);
            const CredentialGate gate({.origins = {{*origin_of("https://xn--bcher-kva.example:" +
                                                               std::to_string(tls.port())),
                                                    "github"}}});
            const auto at = [](const std::string& scheme, const char* host, unsigned short port) {
                return scheme + "://" + host + ":" + std::to_string(port) + "/x";
            };
            const std::string lower = "b\xC3\xBC"
                                      "cher.example";
            const std::string upper = "B\xC3\x9C"
                                      "CHER.example";
            const std::string full_width = "\xEF\xBD\x82\xC3\xBC"
                                           "cher.example";
            std::string out;
            for (const std::string& host : {lower, upper, full_width})
                out += send_with(gate, at("http", host.c_str(), plain.port()), {}) + "\n";
            for (const auto& head : plain.heads())
                out += head.find("\r\nHost: xn--bcher-kva.example:") != std::string::npos
                           ? "asked for xn--bcher-kva.example\n"
                           : "asked otherwise\n";
            for (const std::string& host : {lower, upper}) {
                send_with(gate, at("https", host.c_str(), tls.port()), k_bearer, "github.base_url");
                out += std::to_string(tls.connections()) + " connection with the credential\n";
            }
            return out;
        },
        std::string(testing::k_namespace_address) + " xn--bcher-kva.example");
    if (!answer)
        GTEST_SKIP() << "no network namespace of its own can be made here";
    EXPECT_EQ(*answer, "status 200\n"
                       "status 200\n"
                       "status 200\n"
                       "asked for xn--bcher-kva.example\n"
                       "asked for xn--bcher-kva.example\n"
                       "asked for xn--bcher-kva.example\n"
                       "1 connection with the credential\n"
                       "2 connection with the credential\n");
}

// Every refusal names where the host came from, when a file of the configuration named it, and
// how to trust it; and says so when the hosts the user trusts could not be read.
TEST(CredentialGate, ARefusalNamesTheSourceAndTheCommand) {
    CredentialGate gate;
    gate.trust({.named = {{"ghe.corp", "github.base_url", "/work/.tavrel.toml"},
                          {"ghe.corp", "proxy_mcp_servers.gw.url", "/work/.tavrel.toml"}}});
    const std::string advice = "To trust it, run: tavrel config trust-host https://ghe.corp";
    EXPECT_EQ(gate.refusal("https://ghe.corp/mcp", "proxy_mcp_servers.gw.url"),
              "refusing to send credentials to https://ghe.corp: the host is named by "
              "/work/.tavrel.toml (proxy_mcp_servers.gw.url), and a project's file chooses where "
              "credentials go only for hosts you trust. " +
                  advice + " --for proxy_mcp_servers.gw");
    // A request for another setting, or for none, is told of the first setting naming the host.
    EXPECT_EQ(gate.refusal("https://GHE.corp./x"),
              "refusing to send credentials to https://ghe.corp: the host is named by "
              "/work/.tavrel.toml (github.base_url), and a project's file chooses where "
              "credentials go only for hosts you trust. " +
                  advice);
    gate.extend({.named = {{"gw.example", "proxy_mcp_servers.gw.url",
                            "the remote document https://r.example/c.toml named by "
                            "/work/.tavrel.toml"}},
                 .unknown = "the per-user file /home/u/config.toml cannot be read (bad)"});
    EXPECT_EQ(gate.refusal("https://gw.example/mcp", "proxy_mcp_servers.gw.url"),
              "refusing to send credentials to https://gw.example: the host is named by the remote "
              "document https://r.example/c.toml named by /work/.tavrel.toml "
              "(proxy_mcp_servers.gw.url), and a project's file chooses where credentials go only "
              "for hosts you trust; the hosts you trust are not known: the per-user file "
              "/home/u/config.toml cannot be read (bad). Once it can be read, to trust the host "
              "run: tavrel config trust-host https://gw.example --for proxy_mcp_servers.gw");
    // What a remote document the user named brings is chosen as the user's own.
    gate.extend({.trusted = {{"gw.example", "proxy_mcp_servers.gw.url", 443}}});
    EXPECT_EQ(gate.refusal("https://gw.example/mcp", "proxy_mcp_servers.gw.url"), std::nullopt);
}

} // namespace
} // namespace credential_gate_test
} // namespace tavrel::http
