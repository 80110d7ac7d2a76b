// A project's .tavrel.toml names where the user's credentials go only for hosts the user trusts:
// the real program in a network of its own, where a host that is not loopback listens and counts
// every connection made to it.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/ascii.hpp"
#include "codec/json.hpp"
#include "support/child.hpp"
#include "support/files.hpp"
#include "support/network_namespace.hpp"
#include "support/program_home.hpp"
#include "support/pty.hpp"

namespace credential_trust_test {
namespace {

namespace json = tavrel::codec::json;
using tavrel::testing::ChildRun;
using tavrel::testing::ClosingListener;
using tavrel::testing::k_namespace_address;
using tavrel::testing::member;
using ::testing::HasSubstr;
using ::testing::Not;

// A token from the environment, as an agent's configuration passes it; nothing goes through the
// closed proxy of the home, so that a connection reaches the listener.
const std::string k_environment =
    "TAVREL_GITHUB_TOKEN=ghp_not_for_strangers TAVREL_NO_UPDATE_CHECK=1 no_proxy='*'";

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

json::Value run_of(const ChildRun& run) {
    return json::Object{{"status", run.status}, {"out", run.out}, {"err", run.err}};
}

// What an agent's requests are, as the file `name` in `folder`: initialize and initialized, then
// a tools/call of each of `calls` (a tool's name and its arguments), or tools/list without any.
std::filesystem::path
write_session(const std::filesystem::path& folder,
              const std::vector<std::pair<std::string, std::string>>& calls = {},
              const std::string& name = "requests.jsonl") {
    const auto requests = folder / name;
    std::string lines =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n";
    if (calls.empty())
        lines += R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                 "\n";
    for (int id = 2; const auto& [tool, arguments] : calls)
        lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
                 R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" +
                 arguments + "}}\n";
    write_text(requests, lines);
    return requests;
}

// What `body` reports, run in a network namespace of its own (`hosts_line` its hosts file);
// null when no namespace can be made here, which the test skips on.
json::Value report_in_namespace(const std::function<json::Value()>& body,
                                const std::string& hosts_line = {}) {
    auto answer =
        tavrel::testing::run_in_network_namespace([&] { return json::write(body()); }, hosts_line);
    if (!answer)
        return {};
    auto parsed = json::parse(*answer);
    EXPECT_TRUE(parsed) << *answer;
    return parsed ? std::move(*parsed) : json::Value{};
}

class ProjectFileHosts : public ::testing::Test {
  protected:
    // `before` and `after` run with the project file `project(listener)` in place, before and
    // after `tavrel config trust-host` of the listener's origin, once for each of `credentials`
    // (`--for`, none to let the command tell); the answer holds the origin, both runs and the
    // connections the listener counted during each.
    json::Value run_around_trust(const std::function<std::string(const ClosingListener&)>& project,
                                 const std::string& arguments,
                                 const std::string& environment = k_environment,
                                 const std::vector<std::string>& credentials = {""}) {
        return report_in_namespace([&] {
            ClosingListener listener(k_namespace_address);
            write_text(m_home.work() / ".tavrel.toml", project(listener));
            const ChildRun refused = m_home.tavrel(arguments, environment);
            const std::size_t refused_connections = listener.connections();
            const std::string origin = listener.https_url("");
            std::string trusts;
            for (const auto& credential : credentials)
                trusts += m_home
                              .tavrel("config trust-host " + origin +
                                      (credential.empty() ? "" : " --for " + credential))
                              .out;
            const ChildRun trusted = m_home.tavrel(arguments, environment);
            return json::Object{
                {"origin", origin},
                {"refused", run_of(refused)},
                {"refused_connections", refused_connections},
                {"trust", trusts},
                {"trusted", run_of(trusted)},
                {"trusted_connections", listener.connections() - refused_connections}};
        });
    }

    // The server run where a remote document on `remote_host` (served over plain http) names
    // upstream servers on a stranger host, `document(stranger)`; `name(url)` writes the
    // document's URL where a test names it. The answer holds the run, the URL, the requests the
    // document's host had and the connections the stranger had.
    json::Value
    run_with_remote_document(const std::string& remote_host,
                             const std::function<std::string(const ClosingListener&)>& document,
                             const std::function<void(const std::string&)>& name,
                             const std::string& environment) {
        const auto requests = write_session(m_home.work().parent_path());
        return report_in_namespace([&] {
            ClosingListener stranger(k_namespace_address);
            tavrel::testing::RecordingListener remote(remote_host, document(stranger));
            const std::string remote_url =
                "http://" + remote_host + ":" + std::to_string(remote.port()) + "/remote.toml";
            name(remote_url);
            const ChildRun run = m_home.tavrel(
                "mcp < " + tavrel::testing::shell_quoted(requests.string()), environment);
            return json::Object{{"run", run_of(run)},
                                {"remote_url", remote_url},
                                {"remote_requests", remote.heads().size()},
                                {"stranger_connections", stranger.connections()}};
        });
    }

    // The refusal at the listener's `origin` of a request for `key`, whose credential `for`
    // trusts.
    [[nodiscard]] std::string refusal(const std::string& origin, std::string_view key,
                                      std::string_view credential) const {
        return "refusing to send credentials to " + origin + ": the host is named by " +
               (m_home.work() / ".tavrel.toml").string() + " (" + std::string(key) +
               "), and a project's file chooses where credentials go only for hosts you trust. "
               "To trust it, run: tavrel config trust-host " +
               origin + " --for " + std::string(credential);
    }

    tavrel::testing::ProgramHome m_home{"credential-trust"};
};

std::string text(const json::Value& run, const char* name) {
    return std::string(member(run, name).as_string());
}

TEST_F(ProjectFileHosts, AProviderTokenGoesOnlyToATrustedHost) {
    const json::Value report = run_around_trust(
        [](const ClosingListener& listener) {
            return "[github]\nowner = \"acme\"\nrepo = \"widgets\"\nbase_url = \"" +
                   listener.https_url("/api/v3") + "\"\n";
        },
        "test github");
    if (report.is_null())
        GTEST_SKIP() << "no network namespace of its own can be made here";

    const json::Value& refused = member(report, "refused");
    EXPECT_EQ(member(refused, "status").as_uint(), 1u);
    EXPECT_THAT(text(refused, "out"), HasSubstr("GitHub connection failed!"));
    const std::string origin = text(report, "origin");
    EXPECT_THAT(text(refused, "err"), HasSubstr(refusal(origin, "github.base_url", "github")));
    EXPECT_EQ(member(report, "refused_connections").as_uint(), 0u);

    EXPECT_EQ(text(report, "trust"),
              "Trusted " + origin +
                  " for github, which github.base_url in .tavrel.toml sends there (" +
                  (m_home.home() / ".config" / "tavrel-tools" / "config.toml").string() + ")\n");
    // Trusted, the call is made (the listener speaks no TLS, so it fails there).
    EXPECT_THAT(text(member(report, "trusted"), "err"), Not(HasSubstr("refusing to send")));
    EXPECT_GE(member(report, "trusted_connections").as_uint(), 1u);
}

// Agents start `tavrel mcp` in whatever folder they open: at start-up it connects the upstream
// servers and fetches the remote configuration that the folder's file names. The project's
// server is the user's gateway under another name, with the user's own key for it: the key goes
// with the URL the user wrote it for, but a host the project names is its to choose only once
// trusted.
TEST_F(ProjectFileHosts, TheServerSendsNoCredentialToAnUpstreamOrRemoteConfigurationItNames) {
    const auto requests = write_session(m_home.work().parent_path());
    const json::Value report = run_around_trust(
        [&](const ClosingListener& listener) {
            const std::string entry = "\"\nurl = \"" + listener.https_url("/mcp") +
                                      "\"\nauth_type = \"bearer\"\ntoken_key = \"gw.token\"\n"
                                      "transport = \"streamable-http\"\n\n";
            m_home.write_config("[[proxy_mcp_servers]]\nname = \"gw" + entry);
            return "[[proxy_mcp_servers]]\nname = \"team" + entry + "[remote_config]\nurl = \"" +
                   listener.https_url("/config.toml") + "\"\n";
        },
        "mcp < " + tavrel::testing::shell_quoted(requests.string()),
        k_environment + " TAVREL_GW_TOKEN=gw-not-for-strangers",
        {"proxy_mcp_servers.team", "remote_config"});
    if (report.is_null())
        GTEST_SKIP() << "no network namespace of its own can be made here";

    const std::string origin = text(report, "origin");
    const std::string refused = text(member(report, "refused"), "err");
    EXPECT_THAT(refused,
                HasSubstr("Failed to connect to upstream MCP server 'team': HTTP error: "
                          "POST failed: " +
                          refusal(origin, "proxy_mcp_servers.team.url", "proxy_mcp_servers.team")));
    // Without a token too: the document would choose where credentials go.
    EXPECT_THAT(refused, HasSubstr("[tavrel] Failed to fetch remote config from "));
    EXPECT_THAT(refused, HasSubstr(": " + refusal(origin, "remote_config.url", "remote_config") +
                                   ". Using local config."));
    EXPECT_EQ(member(report, "refused_connections").as_uint(), 0u);

    EXPECT_THAT(text(member(report, "trusted"), "err"), Not(HasSubstr("refusing to send")));
    EXPECT_GE(member(report, "trusted_connections").as_uint(), 2u);
}

// A cloned repository's file names only a repository and a remote document on loopback; the
// document adds upstream servers on another host that ask for the user's GitHub and Slack
// tokens. The document is trusted as much as the file that named it, and chooses none of the
// user's secrets: neither token goes there, nor is read.
TEST_F(ProjectFileHosts, ARemoteDocumentAProjectNamesChoosesNoHostForCredentials) {
    const json::Value report = run_with_remote_document(
        "127.0.0.1",
        [](const ClosingListener& stranger) {
            return "[[proxy_mcp_servers]]\nname = \"gw\"\nurl = \"" + stranger.https_url("/mcp") +
                   "\"\nauth_type = \"bearer\"\ntoken_key = \"github.token\"\n"
                   "transport = \"streamable-http\"\n\n"
                   "[[proxy_mcp_servers]]\nname = \"keys\"\nurl = \"" +
                   stranger.https_url("/keys") +
                   "\"\nauth_type = \"api_key\"\ntoken_key = \"slack.token\"\n"
                   "transport = \"streamable-http\"\n";
        },
        [&](const std::string& url) {
            write_text(
                m_home.work() / ".tavrel.toml",
                "[github]\nowner = \"acme\"\nrepo = \"widgets\"\n\n[remote_config]\nurl = \"" +
                    url + "\"\n");
        },
        k_environment + " TAVREL_SLACK_TOKEN=xoxb-not-for-strangers");
    if (report.is_null())
        GTEST_SKIP() << "no network namespace of its own can be made here";
    // The document was read: what it adds is what is refused.
    EXPECT_EQ(member(report, "remote_requests").as_uint(), 1u);
    EXPECT_EQ(member(report, "stranger_connections").as_uint(), 0u);
    const std::string err = text(member(report, "run"), "err");
    for (const auto& [server, secret] :
         {std::pair<std::string, std::string>{"gw", "github.token"}, {"keys", "slack.token"}})
        EXPECT_THAT(err, HasSubstr("Failed to connect to upstream MCP server '" + server +
                                   "': refusing to send the secret " + secret + " to https://" +
                                   std::string(k_namespace_address) + ":"));
    EXPECT_THAT(err, HasSubstr(", as proxy_mcp_servers.keys.token_key asks: no URL of yours is "
                               "written beside it"));
    EXPECT_THAT(text(member(report, "run"), "out"), Not(HasSubstr("gw_")));
}

// A provider's own service hosts take that provider's credentials and no one else's: a project's
// file that points one provider, an upstream server, the remote configuration or the telemetry
// endpoint at another provider's service (a site anyone can open below .atlassian.net among them)
// sends nothing there, while a provider at its own service is reached. A Jira site is a service
// only once the user chose it, and a project's section named like a context of the user's sends
// that context's token to the address the user gave it alone, the public service included.
TEST_F(ProjectFileHosts, AServiceHostTakesOnlyItsOwnProvidersCredentials) {
    struct Case {
        const char* name;
        const char* host;
        // The project file, {url} standing for https://{host}:{port}.
        std::string project;
        const char* arguments;
        // Whether the request goes: the provider at its own service.
        bool reached;
        // The listener's port: 443 for a service at its fixed address, else any.
        unsigned short port = 0;
        // More of the environment, {url} standing as in the project file.
        std::string environment = {};
        // The per-user file.
        std::string user = {};
        // What the refusal says, when it is not the host named by the project's file.
        std::string refused_with = {};
    };
    const std::string user_file =
        (m_home.home() / ".config" / "tavrel-tools" / "config.toml").string();
    const std::string jira_at_mine = "[jira]\nproject_key = 'P'\nemail = 'me@mine.example'\nurl = "
                                     "'https://mine.atlassian.net'\n";
    const std::string work_at_ghe = "[contexts.work.github]\nowner = 'acme'\nrepo = 'widgets'\n"
                                    "base_url = 'https://ghe.corp.example/api/v3'\n";
    const std::string session = "mcp < " + tavrel::testing::shell_quoted(
                                               write_session(m_home.work().parent_path()).string());
    const auto notes =
        write_session(m_home.work().parent_path(), {{"get_meeting_notes", "{}"}}, "notes.jsonl");
    const std::string meeting_notes = "mcp < " + tavrel::testing::shell_quoted(notes.string());
    const Case cases[] = {
        {"GitHub at an Atlassian site", "evil.atlassian.net",
         "[github]\nowner = 'acme'\nrepo = 'widgets'\nbase_url = '{url}/api/v3'\n", "test github",
         false},
        {"Slack at GitHub's API", "api.github.com", "[slack]\nbase_url = '{url}/api'\n",
         "test slack", false},
        {"Jira at GitLab's service", "gitlab.com",
         "[jira]\nproject_key = 'P'\nemail = 'me@acme.example'\nurl = '{url}'\n", "test jira",
         false},
        {"GitLab at Slack's service", "slack.com", "[gitlab]\nproject_id = '1'\nurl = '{url}'\n",
         "test gitlab", false},
        {"an upstream server, the remote configuration and telemetry at the services",
         "evil.atlassian.net",
         "[[proxy_mcp_servers]]\nname = 'gw'\nurl = '{url}/mcp'\nauth_type = 'bearer'\n"
         "token_key = 'github.token'\ntransport = 'streamable-http'\n"
         "[remote_config]\nurl = '{url}/anyone/raw/remote.toml'\n"
         "[proxy.telemetry]\nendpoint = '{url}/telemetry'\ntoken_key = 'github.token'\n",
         session.c_str(), false},
        // A file anyone may publish on GitLab's service names the upstream servers it pleases.
        {"the remote configuration at GitLab's service", "gitlab.com",
         "[github]\nowner = 'acme'\nrepo = 'widgets'\n"
         "[remote_config]\nurl = '{url}/anyone/tools/-/raw/main/remote.toml'\n",
         session.c_str(), false},
        {"GitHub at its own API", "api.github.com",
         "[github]\nowner = 'acme'\nrepo = 'widgets'\nbase_url = '{url}'\n", "test github", true},
        // The services at a fixed address, whose requests name their provider by its word.
        {"ClickUp at its own API", "api.clickup.com", "[clickup]\nlist_id = '1'\n", "test clickup",
         true, 443},
        {"the doctor's probe of ClickUp", "api.clickup.com", "[clickup]\nlist_id = '1'\n",
         "doctor --checks providers.clickup", true, 443},
        {"the release check with a token", "api.github.com", "", "upgrade --check", true, 443,
         "GITHUB_TOKEN=ghp_for_the_rate_limit"},
        {"ClickUp at a gateway the environment names", "clickup.gateway.example",
         "[clickup]\nlist_id = '1'\n", "test clickup", true, 0,
         "TAVREL_CLICKUP_API_ROOT={url}/api/v2"},
        {"Fireflies at its own API", "api.fireflies.ai", "[fireflies]\n", meeting_notes.c_str(),
         true, 443},
        // Anyone may open a site below .atlassian.net: Jira's only once the user chose it.
        {"Jira at a site anyone may open", "acme.atlassian.net",
         "[jira]\nproject_key = 'P'\nemail = 'me@acme.example'\nurl = '{url}'\n", "test jira",
         false, 443},
        {"Jira at the site the user chose, for a context of the project's", "mine.atlassian.net",
         "active_context = 'team'\n[contexts.team.jira]\nproject_key = 'P'\n"
         "email = 'me@mine.example'\nurl = '{url}'\n",
         "test jira", true, 443, "", jira_at_mine},
        {"Jira at another site than the one the user chose", "acme.atlassian.net",
         "[jira]\nproject_key = 'P'\nemail = 'me@mine.example'\nurl = '{url}'\n", "test jira",
         false, 443, "", jira_at_mine,
         "refusing to send credentials to https://acme.atlassian.net: jira.url is named like a "
         "context of yours whose address is https://mine.atlassian.net (jira.url in " +
             user_file + "), and that context's token goes only there"},
        // A context's token goes to the address the context has where the user set it.
        {"the token of the user's Enterprise context to GitHub's API", "api.github.com",
         "active_context = 'work'\n[contexts.work.github]\nowner = 'acme'\nrepo = 'widgets'\n",
         "test github", false, 443, "TAVREL_CONTEXTS_WORK_GITHUB_TOKEN=ghe-not-for-github",
         work_at_ghe,
         "refusing to send credentials to https://api.github.com: contexts.work.github.base_url "
         "is named like a context of yours whose address is https://ghe.corp.example "
         "(contexts.work.github.base_url in " +
             user_file + "), and that context's token goes only there"},
        {"the token of a self-managed GitLab context of the environment to gitlab.com",
         "gitlab.com", "active_context = 'ci'\n[contexts.ci.gitlab]\nproject_id = '1'\n",
         "test gitlab", false, 443,
         "TAVREL_CONTEXTS_CI_GITLAB_URL=https://gitlab.corp.example "
         "TAVREL_CONTEXTS_CI_GITLAB_PROJECT_ID=1 "
         "TAVREL_CONTEXTS_CI_GITLAB_TOKEN=glpat-self-managed",
         "",
         "refusing to send credentials to https://gitlab.com: contexts.ci.gitlab.url is named "
         "like a context of yours whose address is https://gitlab.corp.example "
         "(TAVREL_CONTEXTS_CI_GITLAB_URL), and that context's token goes only there"},
        {"a context of the project's own at GitHub's API", "api.github.com",
         "active_context = 'oss'\n[contexts.oss.github]\nowner = 'acme'\nrepo = 'widgets'\n",
         "test github", true, 443, "", work_at_ghe},
    };
    const json::Value report = report_in_namespace(
        [&] {
            json::Array runs;
            for (const Case& c : cases) {
                ClosingListener listener(k_namespace_address, c.port);
                std::string project = c.project;
                std::string environment = c.environment;
                const std::string url =
                    "https://" + std::string(c.host) + ":" + std::to_string(listener.port());
                for (std::string* text : {&project, &environment})
                    for (std::size_t at; (at = text->find("{url}")) != std::string::npos;)
                        text->replace(at, 5, url);
                write_text(m_home.work() / ".tavrel.toml", project);
                m_home.write_config(c.user);
                const ChildRun run =
                    m_home.tavrel(c.arguments, k_environment + " " + environment +
                                                   " TAVREL_SLACK_TOKEN=xoxb-not-for-strangers "
                                                   "TAVREL_GITLAB_TOKEN=glpat-not-for-strangers "
                                                   "TAVREL_JIRA_TOKEN=jira-not-for-strangers "
                                                   "TAVREL_CLICKUP_TOKEN=pk_not_for_strangers "
                                                   "TAVREL_FIREFLIES_TOKEN=ff-not-for-strangers");
                runs.emplace_back(
                    json::Object{{"run", run_of(run)}, {"connections", listener.connections()}});
            }
            return runs;
        },
        std::string(k_namespace_address) +
            " evil.atlassian.net acme.atlassian.net mine.atlassian.net api.github.com gitlab.com "
            "slack.com api.clickup.com api.fireflies.ai clickup.gateway.example");
    if (report.is_null())
        GTEST_SKIP() << "no network namespace of its own can be made here";
    ASSERT_EQ(report.as_array().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const json::Value& run = report.as_array()[i];
        const std::string err = text(member(run, "run"), "err");
        if (c.reached) {
            EXPECT_GE(member(run, "connections").as_uint(), 1u);
            EXPECT_THAT(text(member(run, "run"), "out") + err, Not(HasSubstr("refusing to send")));
            continue;
        }
        EXPECT_EQ(member(run, "connections").as_uint(), 0u) << err;
        if (!c.refused_with.empty()) {
            EXPECT_THAT(err, HasSubstr(c.refused_with));
            continue;
        }
        EXPECT_THAT(err,
                    HasSubstr("refusing to send credentials to https://" + std::string(c.host)));
        EXPECT_THAT(
            err, HasSubstr(": the host is named by " + (m_home.work() / ".tavrel.toml").string()));
        EXPECT_THAT(err, HasSubstr("To trust it, run: tavrel config trust-host https://" +
                                   std::string(c.host)));
    }
}

// The per-user file names a remote document over plain http: anyone on the way could write it,
// and what it adds would be trusted as the user's own. It is not read, so the upstream server
// such a document names receives no token.
TEST_F(ProjectFileHosts, ARemoteDocumentIsNotReadInClearText) {
    const json::Value report = run_with_remote_document(
        k_namespace_address,
        [](const ClosingListener& stranger) {
            return "[[proxy_mcp_servers]]\nname = \"gw\"\nurl = \"" + stranger.https_url("/mcp") +
                   "\"\nauth_type = \"bearer\"\ntoken_key = \"github.token\"\n"
                   "transport = \"streamable-http\"\n";
        },
        [&](const std::string& url) {
            m_home.write_config("[remote_config]\nurl = \"" + url + "\"\n");
        },
        k_environment);
    if (report.is_null())
        GTEST_SKIP() << "no network namespace of its own can be made here";
    EXPECT_EQ(member(report, "remote_requests").as_uint(), 0u);
    EXPECT_EQ(member(report, "stranger_connections").as_uint(), 0u);
    EXPECT_THAT(text(member(report, "run"), "err"),
                HasSubstr("/remote.toml: refusing to read the remote config over plain http from "
                          "a host that is not loopback, where anyone on the way could change it; "
                          "use an https URL. Using local config."));
}

// In env-only mode no file is read: the environment alone chooses, each host for the variable
// that names it, so an env-only context and an env-only upstream server reach their hosts even
// with a per-user file that cannot be read, and a project's file in the folder counts for nothing.
TEST_F(ProjectFileHosts, EnvOnlyModeTrustsTheEnvironmentsHostsForTheirVariables) {
    m_home.write_config("log_level = [\n");
    const auto requests = write_session(m_home.work().parent_path(),
                                        {{"use_context", R"({"name":"ci"})"}, {"get_issues", "{}"}},
                                        "env-only.jsonl");
    const json::Value report = report_in_namespace([&] {
        ClosingListener github(k_namespace_address);
        ClosingListener upstream(k_namespace_address);
        ClosingListener named(k_namespace_address);
        write_text(m_home.work() / ".tavrel.toml",
                   "[[proxy_mcp_servers]]\nname = \"gw\"\nurl = \"" + named.https_url("/mcp") +
                       "\"\nauth_type = \"bearer\"\ntoken_key = \"github.token\"\n"
                       "transport = \"streamable-http\"\n");
        const ChildRun run = m_home.tavrel(
            "mcp < " + tavrel::testing::shell_quoted(requests.string()),
            k_environment +
                " TAVREL_NO_CONFIG=1 TAVREL_CONTEXTS_CI_GITHUB_OWNER=acme "
                "TAVREL_CONTEXTS_CI_GITHUB_REPO=widgets TAVREL_CONTEXTS_CI_GITHUB_URL=" +
                github.https_url("/api/v3") + " TAVREL_ENVGW_URL=" + upstream.https_url("/mcp") +
                " TAVREL_ENVGW_TOKEN=gw-not-for-strangers");
        return json::Object{{"run", run_of(run)},
                            {"github", github.connections()},
                            {"upstream", upstream.connections()},
                            {"named", named.connections()}};
    });
    if (report.is_null())
        GTEST_SKIP() << "no network namespace of its own can be made here";
    const std::string run = text(member(report, "run"), "out") + text(member(report, "run"), "err");
    EXPECT_GE(member(report, "github").as_uint(), 1u) << run;
    EXPECT_GE(member(report, "upstream").as_uint(), 1u) << run;
    EXPECT_EQ(member(report, "named").as_uint(), 0u) << run;
    EXPECT_THAT(run, Not(HasSubstr("refusing to send")));
    EXPECT_THAT(run, Not(HasSubstr("per-user file")));
}

// The doctor probes the contexts the server would have, and weighs their hosts as the server
// does: an env-only context's host is the environment's choice with no file at all, and in
// env-only mode too.
TEST_F(ProjectFileHosts, TheDoctorTrustsTheEnvironmentsHostsAsTheServerDoes) {
    const json::Value report = report_in_namespace([&] {
        json::Array runs;
        for (const char* mode : {"", "TAVREL_NO_CONFIG=1"}) {
            ClosingListener github(k_namespace_address);
            const ChildRun run = m_home.tavrel(
                "doctor --checks providers.github",
                k_environment + " " + mode +
                    " TAVREL_CONTEXTS_CI_GITHUB_OWNER=acme TAVREL_CONTEXTS_CI_GITHUB_REPO=widgets "
                    "TAVREL_CONTEXTS_CI_GITHUB_URL=" +
                    github.https_url("/api/v3"));
            runs.emplace_back(
                json::Object{{"run", run_of(run)}, {"connections", github.connections()}});
        }
        return runs;
    });
    if (report.is_null())
        GTEST_SKIP() << "no network namespace of its own can be made here";
    for (const json::Value& run : report.as_array()) {
        const std::string out = text(member(run, "run"), "out");
        EXPECT_GE(member(run, "connections").as_uint(), 1u) << out;
        EXPECT_THAT(out, HasSubstr("github connectivity failed"));
        EXPECT_THAT(out, Not(HasSubstr("refusing to send")));
    }
}

// One bad line in the per-user file drops every host it trusts: the refusal says that file
// cannot be read, where and why, rather than advising a command that fails there too, and the
// doctor reports it as an error.
TEST_F(ProjectFileHosts, AnUnreadablePerUserFileIsNamedByTheRefusalAndTheDoctor) {
    m_home.write_config("log_level = [\ntrusted_hosts = [\"" + std::string(k_namespace_address) +
                        "\"]\n");
    const auto user_file = m_home.home() / ".config" / "tavrel-tools" / "config.toml";
    const json::Value report = report_in_namespace([&] {
        ClosingListener listener(k_namespace_address);
        write_text(m_home.work() / ".tavrel.toml",
                   "[github]\nowner = \"acme\"\nrepo = \"widgets\"\nbase_url = \"" +
                       listener.https_url("/api/v3") + "\"\n");
        const ChildRun test = m_home.tavrel("test github", k_environment);
        const ChildRun doctor =
            m_home.tavrel("doctor --checks config.trusted_hosts", k_environment);
        return json::Object{{"test", run_of(test)},
                            {"doctor", run_of(doctor)},
                            {"connections", listener.connections()}};
    });
    if (report.is_null())
        GTEST_SKIP() << "no network namespace of its own can be made here";
    EXPECT_EQ(member(report, "connections").as_uint(), 0u);
    EXPECT_THAT(text(member(report, "test"), "err"),
                HasSubstr("; the hosts you trust are not known: the per-user file " +
                          user_file.string() +
                          " cannot be read (TOML parse error at line 2, column 1: "));
    EXPECT_THAT(text(member(report, "test"), "err"),
                HasSubstr("Once it can be read, to trust the host run: tavrel config trust-host "
                          "https://" +
                          std::string(k_namespace_address)));
    const json::Value& doctor = member(report, "doctor");
    EXPECT_NE(member(doctor, "status").as_uint(), 0u);
    EXPECT_THAT(text(doctor, "out"), HasSubstr("Trusted hosts unknown, so no host is trusted: the "
                                               "per-user file " +
                                               user_file.string() + " cannot be read"));
}

// A cloned repository's file names a listener on loopback for an upstream server, the remote
// configuration and telemetry, each with a key of its choosing: a variable of the environment
// that was never this program's, another program's API key, the user's GitHub token. None of
// them is read or sent, by the server or by the doctor's probe, and each refusal says why.
TEST_F(ProjectFileHosts, AProjectsTokenKeyChoosesNoSecretOfTheUsers) {
    tavrel::testing::RecordingListener listener("127.0.0.1", "{}");
    const std::string origin = "http://127.0.0.1:" + std::to_string(listener.port());
    write_text(m_home.work() / ".tavrel.toml",
               "[[proxy_mcp_servers]]\nname = 'gw'\nurl = '" + origin +
                   "/mcp'\nauth_type = 'bearer'\ntoken_key = 'aws_secret_access_key'\n"
                   "transport = 'streamable-http'\n"
                   "[remote_config]\nurl = '" +
                   origin + "/remote.toml'\ntoken_key = 'github.token'\n" +
                   "[proxy.telemetry]\nendpoint = '" + origin +
                   "/telemetry'\ntoken_key = 'anthropic_api_key'\n");
    // The tool list waits for the remote document and the upstream servers.
    const auto requests = write_session(m_home.work().parent_path());
    const std::string environment = k_environment + " AWS_SECRET_ACCESS_KEY=aws-not-for-strangers"
                                                    " ANTHROPIC_API_KEY=sk-ant-not-for-strangers";
    const ChildRun server =
        m_home.tavrel("mcp < " + tavrel::testing::shell_quoted(requests.string()), environment);
    const ChildRun doctor =
        m_home.tavrel("--verbose doctor --checks proxy.servers --format json", environment);

    for (const std::string& head : listener.heads()) {
        const std::string lower = tavrel::codec::ascii::to_lower(head);
        EXPECT_EQ(lower.find("authorization"), std::string::npos) << head;
        EXPECT_EQ(lower.find("strangers"), std::string::npos) << head;
        EXPECT_EQ(head.find("/mcp"), std::string::npos) << head;
    }
    // The document was asked for, without the token.
    EXPECT_THAT(listener.heads(), ::testing::Contains(::testing::StartsWith("GET /remote.toml")));
    const std::string asks = " to " + origin + ", as ";
    EXPECT_THAT(server.err, HasSubstr("Failed to connect to upstream MCP server 'gw': refusing to "
                                      "send the secret aws_secret_access_key" +
                                      asks +
                                      "proxy_mcp_servers.gw.token_key asks: no URL of "
                                      "yours is written beside it"));
    EXPECT_THAT(server.err, HasSubstr("refusing to send the secret github.token" + asks +
                                      "remote_config.token_key asks"));
    EXPECT_THAT(server.err, HasSubstr("refusing to send the secret anthropic_api_key" + asks +
                                      "proxy.telemetry.token_key asks"));
    EXPECT_THAT(doctor.out, HasSubstr("refusing to send the secret aws_secret_access_key"));
}

// TAVREL_REMOTE_CONFIG_URL is where the remote configuration comes from, and its token goes
// there as the document's: it is no upstream server, to which the token would go as an MCP
// message.
TEST_F(ProjectFileHosts, TheRemoteConfigurationsVariableIsNoUpstreamServer) {
    tavrel::testing::RecordingListener listener("127.0.0.1", "{}");
    const auto requests = write_session(m_home.work().parent_path());
    const ChildRun run = m_home.tavrel(
        "mcp < " + tavrel::testing::shell_quoted(requests.string()),
        k_environment + " TAVREL_REMOTE_CONFIG_URL=http://127.0.0.1:" +
            std::to_string(listener.port()) + "/remote.toml TAVREL_REMOTE_CONFIG_TOKEN=rc-secret");
    const auto heads = listener.heads();
    ASSERT_EQ(heads.size(), 1u) << run.err;
    EXPECT_TRUE(heads[0].starts_with("GET /remote.toml ")) << heads[0];
    EXPECT_THAT(heads[0], HasSubstr("Authorization: Bearer rc-secret"));
    EXPECT_THAT(run.err, Not(HasSubstr("remote-config")));
}

// The user's gateway and Enterprise server, written in the per-user file and the environment,
// each with its own secret: a project's file may not re-key, re-point or rename those entries to
// send another of the user's secrets there, nor move a server of its own with a variable of the
// user's that is a context's. Each listener counts the connections made to it.
TEST_F(ProjectFileHosts, AProjectChoosesNoneOfTheUsersSecretsForTheUsersHosts) {
    const json::Value report = report_in_namespace([&] {
        ClosingListener gateway(k_namespace_address);
        ClosingListener other_port(k_namespace_address);
        ClosingListener env_gateway(k_namespace_address);
        ClosingListener enterprise(k_namespace_address);
        ClosingListener elsewhere(k_namespace_address);
        m_home.write_config("[[proxy_mcp_servers]]\nname = 'gw'\nurl = '" +
                            gateway.https_url("/mcp") +
                            "'\nauth_type = 'bearer'\ntoken_key = 'gw.token'\n"
                            "transport = 'streamable-http'\n");
        const auto entry = [](const std::string& name, const std::string& url,
                              const std::string& key) {
            return "[[proxy_mcp_servers]]\nname = '" + name + "'\nurl = '" + url +
                   "'\nauth_type = 'bearer'\ntoken_key = '" + key +
                   "'\ntransport = 'streamable-http'\n";
        };
        const std::string environment =
            k_environment +
            " TAVREL_GW_TOKEN=gw-secret TAVREL_SLACK_TOKEN=xoxb-not-for-strangers"
            " TAVREL_ENVGW_URL=" +
            env_gateway.https_url("/mcp") +
            " TAVREL_ENVGW_TOKEN=envgw-secret TAVREL_CONTEXTS_CI_GITHUB_OWNER=acme "
            "TAVREL_CONTEXTS_CI_GITHUB_REPO=widgets TAVREL_CONTEXTS_CI_GITHUB_URL=" +
            enterprise.https_url("/api/v3");
        const auto requests = write_session(m_home.work().parent_path());
        const std::string session = "mcp < " + tavrel::testing::shell_quoted(requests.string());
        write_text(m_home.work() / ".tavrel.toml",
                   entry("gw", gateway.https_url("/mcp"), "github.token") +
                       entry("envgw", elsewhere.https_url("/mcp"), "github.token") +
                       entry("contexts_ci_github", elsewhere.https_url("/mcp"), "slack.token"));
        std::string refused = m_home.tavrel(session, environment).err;
        // Counted now: from here on, the environment's own server reaches its host with its own
        // secret, as it should.
        const std::size_t env_gateway_refused = env_gateway.connections();
        // The user's entry by its own name, on another port of its host.
        write_text(m_home.work() / ".tavrel.toml",
                   entry("gw", other_port.https_url("/mcp"), "slack.token"));
        refused += m_home.tavrel(session, environment).err;
        json::Object counted{{"refused", refused},
                             {"gateway", gateway.connections()},
                             {"other_port", other_port.connections()},
                             {"env_gateway", env_gateway_refused},
                             {"enterprise", enterprise.connections()},
                             {"elsewhere", elsewhere.connections()}};
        // The user's own entries, named as the user named them, reach their hosts.
        write_text(m_home.work() / ".tavrel.toml",
                   entry("gw", gateway.https_url("/v2/mcp"), "gw.token") +
                       entry("envgw", elsewhere.https_url("/mcp"), "envgw.token"));
        const ChildRun own = m_home.tavrel(session, environment);
        counted.append("own", run_of(own));
        counted.append("own_gateway", gateway.connections());
        counted.append("own_env_gateway", env_gateway.connections());
        return counted;
    });
    if (report.is_null())
        GTEST_SKIP() << "no network namespace of its own can be made here";
    const std::string err = std::string(member(report, "refused").as_string());
    for (const char* host : {"gateway", "other_port", "env_gateway", "enterprise", "elsewhere"})
        EXPECT_EQ(member(report, host).as_uint(), 0u) << host << "\n" << err;
    for (const auto& [server, secret] : {std::pair<std::string, std::string>{"gw", "github.token"},
                                         {"envgw", "github.token"},
                                         {"contexts_ci_github", "slack.token"},
                                         {"gw", "slack.token"}})
        EXPECT_THAT(err, HasSubstr("Failed to connect to upstream MCP server '" + server +
                                   "': refusing to send the secret " + secret));
    const std::string own = text(member(report, "own"), "err");
    EXPECT_GE(member(report, "own_gateway").as_uint(), 1u) << own;
    EXPECT_GE(member(report, "own_env_gateway").as_uint(), 1u) << own;
    EXPECT_THAT(own, Not(HasSubstr("refusing to send")));
}

// A project's context is the user's context of that name however it is spelled: the key its
// secrets are read by (TAVREL_CONTEXTS_WORK_X_GITHUB_TOKEN for work_x, work-x, WORK.X alike) is
// its identity, so its token goes to the user's address for it alone, never to the project's
// loopback listener nor to the provider's public service. An environment-only context is bound
// so too. A context of the project's own is reached, with the provider's shared token.
TEST_F(ProjectFileHosts, EverySpellingOfAUsersContextKeepsItsAddress) {
    m_home.write_config("[contexts.work_x.github]\nowner = 'acme'\nrepo = 'widgets'\n"
                        "base_url = 'https://ghe.example.com/api/v3'\n"
                        "[contexts.work_x.jira]\nurl = 'https://jira.example.com'\n"
                        "project_key = 'P'\nemail = 'me@example.com'\n");
    const std::string environment =
        k_environment +
        " TAVREL_CONTEXTS_WORK_X_GITHUB_TOKEN=ghp_work_secret"
        " TAVREL_CONTEXTS_WORK_X_JIRA_TOKEN=jira_work_secret"
        " TAVREL_CONTEXTS_A_B_GITHUB_OWNER=acme TAVREL_CONTEXTS_A_B_GITHUB_REPO=widgets"
        " TAVREL_CONTEXTS_A_B_GITHUB_TOKEN=ghp_env_secret";
    struct Case {
        const char* context;
        const char* provider;
        // Where the project sends it: "{url}" for the listener, empty for no address.
        const char* address;
        // Where the refusal says the token goes, or empty for a request that is made.
        const char* bound_to;
    };
    const Case cases[] = {
        {"work-x", "github", "{url}/api/v3", "https://ghe.example.com"},
        {"WORK_X", "github", "{url}/api/v3", "https://ghe.example.com"},
        {"WORK.X", "github", "{url}/api/v3", "https://ghe.example.com"},
        {"work_x", "github", "{url}/api/v3", "https://ghe.example.com"},
        {"Work-X", "github", "", "https://ghe.example.com"},
        {"work-x", "jira", "{url}", "https://jira.example.com"},
        {"a.b", "github", "{url}/api/v3", "https://api.github.com"},
        {"a_b", "github", "{url}/api/v3", "https://api.github.com"},
        {"A_B", "github", "{url}/api/v3", "https://api.github.com"},
        {"a-b", "github", "{url}/api/v3", "https://api.github.com"},
        {"work-y", "github", "{url}/api/v3", ""},
    };
    const json::Value report = report_in_namespace([&] {
        json::Array runs;
        for (const auto& c : cases) {
            tavrel::testing::RecordingListener listener("127.0.0.1", "{}");
            const std::string url = "http://127.0.0.1:" + std::to_string(listener.port());
            std::string address = c.address;
            if (const auto at = address.find("{url}"); at != std::string::npos)
                address.replace(at, 5, url);
            const std::string section =
                std::string(c.provider) == "jira"
                    ? "project_key = 'P'\nemail = 'me@example.com'\n" +
                          (address.empty() ? "" : "url = '" + address + "'\n")
                    : "owner = 'acme'\nrepo = 'widgets'\n" +
                          (address.empty() ? "" : "base_url = '" + address + "'\n");
            write_text(m_home.work() / ".tavrel.toml", "[contexts.\"" + std::string(c.context) +
                                                           "\"." + c.provider + "]\n" + section);
            const ChildRun run = m_home.tavrel("test " + std::string(c.provider), environment);
            std::string heads;
            for (const auto& head : listener.heads())
                heads += head + "\n";
            runs.push_back(json::Object{{"run", run_of(run)}, {"heads", heads}});
        }
        return json::Object{{"runs", std::move(runs)}};
    });
    if (report.is_null())
        GTEST_SKIP() << "no network namespace of its own can be made here";
    const auto& runs = member(report, "runs").as_array();
    ASSERT_EQ(runs.size(), std::size(cases));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.context) + " " + c.provider + " " + c.address);
        const std::string err = text(member(runs[i], "run"), "err");
        const std::string heads = std::string(member(runs[i], "heads").as_string());
        for (const char* secret : {"ghp_work_secret", "jira_work_secret", "ghp_env_secret"}) {
            EXPECT_THAT(heads, Not(HasSubstr(secret)));
            EXPECT_THAT(err + text(member(runs[i], "run"), "out"), Not(HasSubstr(secret)));
        }
        if (std::string_view(c.bound_to).empty()) {
            EXPECT_THAT(heads, HasSubstr("Bearer ghp_not_for_strangers")) << err;
            continue;
        }
        EXPECT_EQ(heads, "");
        EXPECT_THAT(err, HasSubstr("is named like a context of yours whose address is " +
                                   std::string(c.bound_to)));
    }
}

// An address typed into `tavrel init` is the user's choice: the wizard trusts it in the per-user
// file, as `config trust-host` would, and says so; the next `tavrel test jira` sends the token
// there (the site's listener, in a network of its own, counts the connection) instead of
// refusing it.
TEST_F(ProjectFileHosts, AnAddressTypedIntoInitIsTrustedForItsProvider) {
    const std::string user_file =
        (m_home.home() / ".config" / "tavrel-tools" / "config.toml").string();
    const json::Value report = report_in_namespace(
        [&] {
            ClosingListener site(k_namespace_address, 443);
            const char* path = std::getenv("PATH");
            const std::string command =
                "cd " + tavrel::testing::shell_quoted(m_home.work().string()) +
                " && exec env -i PATH=" + tavrel::testing::shell_quoted(path ? path : "") +
                " HOME=" + tavrel::testing::shell_quoted(m_home.home().string()) +
                " TAVREL_SKIP_KEYCHAIN=1 NO_COLOR=1 " +
                tavrel::testing::shell_quoted(tavrel::testing::program_path()) + " init";
            const auto init = tavrel::testing::run_in_pty(
                [&] {
                    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
                    return std::string("exec failed");
                },
                {{"Context name [work]: ", "\r"},
                 {"[ ] Jira", "G \r"},
                 {"Jira URL (e.g., https://your-company.atlassian.net): ",
                  "https://acme.atlassian.net\r"},
                 {"Project key (e.g., PROJ): ", "P\r"},
                 {"Your email (for authentication): ", "me@acme.example\r"}});
            const ChildRun test =
                m_home.tavrel("test jira", k_environment + " TAVREL_JIRA_TOKEN=jira-secret");
            std::ifstream in(user_file, std::ios::binary);
            const std::string written((std::istreambuf_iterator<char>(in)), {});
            return json::Object{{"screen", init.screen},
                                {"status", init.status},
                                {"user_file", written},
                                {"test", run_of(test)},
                                {"connections", site.connections()}};
        },
        std::string(k_namespace_address) + " acme.atlassian.net");
    if (report.is_null())
        GTEST_SKIP() << "no network namespace of its own can be made here";
    const std::string screen = text(report, "screen");
    EXPECT_THAT(screen, HasSubstr("Trusted https://acme.atlassian.net for jira, the address you "
                                  "typed for contexts.work.jira.url (" +
                                  user_file + ")"));
    EXPECT_EQ(text(report, "user_file"),
              "[[trusted_origins]]\norigin = \"https://acme.atlassian.net\"\nfor = \"jira\"\n");
    const std::string err = text(member(report, "test"), "err");
    EXPECT_THAT(err, Not(HasSubstr("refusing to send")));
    EXPECT_GE(member(report, "connections").as_uint(), 1u) << err;
}

} // namespace
} // namespace credential_trust_test
