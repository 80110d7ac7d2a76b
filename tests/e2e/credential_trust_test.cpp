// A project's .tavrel.toml names where the user's credentials go only for hosts the user trusts:
// the real program in a network of its own, where a host that is not loopback listens and counts
// every connection made to it.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/child.hpp"
#include "support/files.hpp"
#include "support/network_namespace.hpp"
#include "support/program_home.hpp"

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

// What the initialize, initialized and tools/list requests of an agent are, as one file.
std::filesystem::path write_session(const std::filesystem::path& folder) {
    const auto requests = folder / "requests.jsonl";
    write_text(
        requests,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
        "\n");
    return requests;
}

class ProjectFileHosts : public ::testing::Test {
  protected:
    // `before` and `after` run with the project file `project(listener)` in place, before and
    // after `tavrel config trust-host` of the listener's host; the answer holds both runs and the
    // connections the listener counted during each.
    json::Value run_around_trust(const std::function<std::string(const ClosingListener&)>& project,
                                 const std::string& arguments) {
        auto answer = tavrel::testing::run_in_network_namespace([&] {
            ClosingListener listener(k_namespace_address);
            write_text(m_home.work() / ".tavrel.toml", project(listener));
            const ChildRun refused = m_home.tavrel(arguments, k_environment);
            const std::size_t refused_connections = listener.connections();
            const ChildRun trust =
                m_home.tavrel("config trust-host " + std::string(k_namespace_address));
            const ChildRun trusted = m_home.tavrel(arguments, k_environment);
            return json::write(json::Object{
                {"refused", run_of(refused)},
                {"refused_connections", refused_connections},
                {"trust", run_of(trust)},
                {"trusted", run_of(trusted)},
                {"trusted_connections", listener.connections() - refused_connections}});
        });
        if (!answer)
            return {};
        auto parsed = json::parse(*answer);
        EXPECT_TRUE(parsed) << *answer;
        return parsed ? std::move(*parsed) : json::Value{};
    }

    [[nodiscard]] std::string refusal(std::string_view key) const {
        return "refusing to send credentials to " + std::string(k_namespace_address) +
               ": the host is named by " + (m_home.work() / ".tavrel.toml").string() + " (" +
               std::string(key) +
               "), and a project's file chooses where credentials go only for hosts you trust. "
               "To trust it, run: tavrel config trust-host " +
               k_namespace_address;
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
    EXPECT_THAT(text(refused, "err"), HasSubstr(refusal("github.base_url")));
    EXPECT_EQ(member(report, "refused_connections").as_uint(), 0u);

    EXPECT_EQ(text(member(report, "trust"), "out"),
              "Trusted " + std::string(k_namespace_address) +
                  " with credentials named by project files (" +
                  (m_home.home() / ".config" / "tavrel-tools" / "config.toml").string() + ")\n");
    // Trusted, the call is made (the listener speaks no TLS, so it fails there).
    EXPECT_THAT(text(member(report, "trusted"), "err"), Not(HasSubstr("refusing to send")));
    EXPECT_GE(member(report, "trusted_connections").as_uint(), 1u);
}

// Agents start `tavrel mcp` in whatever folder they open: at start-up it connects the upstream
// servers and fetches the remote configuration that the folder's file names.
TEST_F(ProjectFileHosts, TheServerSendsNoCredentialToAnUpstreamOrRemoteConfigurationItNames) {
    const auto requests = write_session(m_home.work().parent_path());
    const json::Value report = run_around_trust(
        [](const ClosingListener& listener) {
            return "[[proxy_mcp_servers]]\nname = \"gw\"\nurl = \"" + listener.https_url("/mcp") +
                   "\"\nauth_type = \"bearer\"\ntoken_key = \"github.token\"\n"
                   "transport = \"streamable-http\"\n\n"
                   "[remote_config]\nurl = \"" +
                   listener.https_url("/config.toml") + "\"\n";
        },
        "mcp < " + tavrel::testing::shell_quoted(requests.string()));
    if (report.is_null())
        GTEST_SKIP() << "no network namespace of its own can be made here";

    const std::string refused = text(member(report, "refused"), "err");
    EXPECT_THAT(refused, HasSubstr("Failed to connect to upstream MCP server 'gw': HTTP error: "
                                   "POST failed: " +
                                   refusal("proxy_mcp_servers.gw.url")));
    // Without a token too: the document would choose where credentials go.
    EXPECT_THAT(refused, HasSubstr("[tavrel] Failed to fetch remote config from "));
    EXPECT_THAT(refused, HasSubstr(": " + refusal("remote_config.url") + ". Using local config."));
    EXPECT_EQ(member(report, "refused_connections").as_uint(), 0u);

    EXPECT_THAT(text(member(report, "trusted"), "err"), Not(HasSubstr("refusing to send")));
    EXPECT_GE(member(report, "trusted_connections").as_uint(), 2u);
}

// A cloned repository's file names only a repository and a remote document on loopback; the
// document adds upstream servers on another host that ask for the user's GitHub and Slack
// tokens. The document is trusted as much as the file that named it: neither token goes there.
TEST_F(ProjectFileHosts, ARemoteDocumentAProjectNamesChoosesNoHostForCredentials) {
    const auto requests = write_session(m_home.work().parent_path());
    auto answer = tavrel::testing::run_in_network_namespace([&] {
        ClosingListener stranger(k_namespace_address);
        const std::string document = "[[proxy_mcp_servers]]\nname = \"gw\"\nurl = \"" +
                                     stranger.https_url("/mcp") +
                                     "\"\nauth_type = \"bearer\"\ntoken_key = \"github.token\"\n"
                                     "transport = \"streamable-http\"\n\n"
                                     "[[proxy_mcp_servers]]\nname = \"keys\"\nurl = \"" +
                                     stranger.https_url("/keys") +
                                     "\"\nauth_type = \"api_key\"\ntoken_key = \"slack.token\"\n"
                                     "transport = \"streamable-http\"\n";
        tavrel::testing::RecordingListener remote("127.0.0.1", document);
        const std::string remote_url =
            "http://127.0.0.1:" + std::to_string(remote.port()) + "/remote.toml";
        write_text(m_home.work() / ".tavrel.toml",
                   "[github]\nowner = \"acme\"\nrepo = \"widgets\"\n\n[remote_config]\nurl = \"" +
                       remote_url + "\"\n");
        const ChildRun run =
            m_home.tavrel("mcp < " + tavrel::testing::shell_quoted(requests.string()),
                          k_environment + " TAVREL_SLACK_TOKEN=xoxb-not-for-strangers");
        return json::write(json::Object{{"run", run_of(run)},
                                        {"remote_url", remote_url},
                                        {"remote_requests", remote.heads().size()},
                                        {"stranger_connections", stranger.connections()}});
    });
    if (!answer)
        GTEST_SKIP() << "no network namespace of its own can be made here";
    const auto report = json::parse(*answer);
    ASSERT_TRUE(report) << *answer;
    // The document was read: what it adds is what is refused.
    EXPECT_EQ(member(*report, "remote_requests").as_uint(), 1u);
    EXPECT_EQ(member(*report, "stranger_connections").as_uint(), 0u);
    const std::string err = text(member(*report, "run"), "err");
    const std::string named = "refusing to send credentials to " +
                              std::string(k_namespace_address) +
                              ": the host is named by the remote document " +
                              std::string(member(*report, "remote_url").as_string()) +
                              " named by " + (m_home.work() / ".tavrel.toml").string();
    EXPECT_THAT(err, HasSubstr("Failed to connect to upstream MCP server 'gw': HTTP error: POST "
                               "failed: " +
                               named + " (proxy_mcp_servers.gw.url)"));
    EXPECT_THAT(err, HasSubstr("Failed to connect to upstream MCP server 'keys': HTTP error: POST "
                               "failed: " +
                               named + " (proxy_mcp_servers.keys.url)"));
    EXPECT_THAT(err, HasSubstr("tavrel config trust-host " + std::string(k_namespace_address)));
    EXPECT_THAT(text(member(*report, "run"), "out"), Not(HasSubstr("gw_")));
}

// One bad line in the per-user file drops every host it trusts: the refusal says that file
// cannot be read, where and why, rather than advising a command that fails there too, and the
// doctor reports it as an error.
TEST_F(ProjectFileHosts, AnUnreadablePerUserFileIsNamedByTheRefusalAndTheDoctor) {
    m_home.write_config("log_level = [\ntrusted_hosts = [\"" + std::string(k_namespace_address) +
                        "\"]\n");
    const auto user_file = m_home.home() / ".config" / "tavrel-tools" / "config.toml";
    auto answer = tavrel::testing::run_in_network_namespace([&] {
        ClosingListener listener(k_namespace_address);
        write_text(m_home.work() / ".tavrel.toml",
                   "[github]\nowner = \"acme\"\nrepo = \"widgets\"\nbase_url = \"" +
                       listener.https_url("/api/v3") + "\"\n");
        const ChildRun test = m_home.tavrel("test github", k_environment);
        const ChildRun doctor =
            m_home.tavrel("doctor --checks config.trusted_hosts", k_environment);
        return json::write(json::Object{{"test", run_of(test)},
                                        {"doctor", run_of(doctor)},
                                        {"connections", listener.connections()}});
    });
    if (!answer)
        GTEST_SKIP() << "no network namespace of its own can be made here";
    const auto report = json::parse(*answer);
    ASSERT_TRUE(report) << *answer;
    EXPECT_EQ(member(*report, "connections").as_uint(), 0u);
    EXPECT_THAT(text(member(*report, "test"), "err"),
                HasSubstr("; the hosts you trust are not known: the per-user file " +
                          user_file.string() +
                          " cannot be read (TOML parse error at line 2, column 1: "));
    EXPECT_THAT(text(member(*report, "test"), "err"),
                HasSubstr("Once it can be read, to trust the host run: tavrel config trust-host " +
                          std::string(k_namespace_address)));
    const json::Value& doctor = member(*report, "doctor");
    EXPECT_NE(member(doctor, "status").as_uint(), 0u);
    EXPECT_THAT(text(doctor, "out"), HasSubstr("Trusted hosts unknown, so no host is trusted: the "
                                               "per-user file " +
                                               user_file.string() + " cannot be read"));
}

} // namespace
} // namespace credential_trust_test
