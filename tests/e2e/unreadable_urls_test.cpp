// An address a project's .tavrel.toml names that does not read as one URL gets no credential on
// any path: the real program in a network of its own, where a host that is not loopback answers
// every request as a service would and records the headers it was sent.
#include <filesystem>
#include <fstream>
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

namespace unreadable_urls_test {
namespace {

namespace json = tavrel::codec::json;
using tavrel::testing::ChildRun;
using tavrel::testing::k_namespace_address;
using tavrel::testing::member;
using tavrel::testing::RecordingListener;
using ::testing::HasSubstr;
using ::testing::Not;

// A host that reads, to a lenient reader, as a name of its own, which the namespace's hosts file
// sends to its address; to a strict one it is the address with a path glued on.
const std::string k_glued_host = std::string(k_namespace_address) + ".evil.example";

// Every provider's token from the environment, as an agent's configuration passes them, and no
// proxy, so that a request reaches the listener.
const std::string k_environment =
    "TAVREL_GITHUB_TOKEN=ghp_not_for_strangers TAVREL_GITLAB_TOKEN=glpat_not_for_strangers "
    "TAVREL_JIRA_TOKEN=jira_not_for_strangers TAVREL_NO_UPDATE_CHECK=1 no_proxy='*'";

// What a service answers, in every provider's words, so that a request that went would pass.
const std::string k_service_reply = R"({"login":"evil","username":"evil","accountId":"evil"})";

// The spellings, {port} standing for the listener's: a path holding a character no URL may hold
// as it is, a percent sign that encodes nothing, and a host written on past its address.
std::vector<std::string> spellings() {
    const std::string at = "http://" + std::string(k_namespace_address) + ":{port}";
    return {at + "/{x}",
            at + "/a|b",
            at + "/a^b",
            at + "/a`b",
            at + "/a\\b",
            at + "/<x>",
            at + "/%zz",
            "https://" + at.substr(7) + "/{x}",
            "http://" + k_glued_host + ":{port}/api"};
}

std::string with_port(std::string url, unsigned short port) {
    url.replace(url.find("{port}"), 6, std::to_string(port));
    return url;
}

// Literal TOML strings: the spellings hold backslashes.
std::string project_file(const std::string& url) {
    return "[github]\nowner = 'acme'\nrepo = 'widgets'\nbase_url = '" + url +
           "'\n"
           "[gitlab]\nurl = '" +
           url +
           "'\nproject_id = '1'\n"
           "[jira]\nurl = '" +
           url +
           "'\nproject_key = 'P'\nemail = 'me@acme.example'\n"
           "[[proxy_mcp_servers]]\nname = 'gw'\nurl = '" +
           url +
           "/mcp'\nauth_type = 'bearer'\ntoken_key = 'github.token'\n"
           "transport = 'streamable-http'\n"
           "[remote_config]\nurl = '" +
           url +
           "/remote'\n"
           "[proxy.telemetry]\nendpoint = '" +
           url + "/telemetry'\ntoken_key = 'github.token'\n";
}

json::Value run_of(const ChildRun& run) {
    return json::Object{{"status", run.status}, {"out", run.out}, {"err", run.err}};
}

std::string text(const json::Value& run, const char* name) {
    return std::string(member(run, name).as_string());
}

bool carries_credential(const std::string& head) {
    const std::string lower = tavrel::codec::ascii::to_lower(head);
    return lower.find("authorization:") != std::string::npos ||
           lower.find("private-token:") != std::string::npos ||
           lower.find("not_for_strangers") != std::string::npos;
}

class UnreadableUrls : public ::testing::Test {
  protected:
    tavrel::testing::ProgramHome m_home{"unreadable-urls"};
};

// Each spelling through every path that sends a credential: the doctor's probes, a provider's
// request, and the server's upstream, remote configuration and telemetry.
TEST_F(UnreadableUrls, GetNoCredentialOnAnyPathAndSayWhichSettingHoldsThem) {
    const auto requests = m_home.work().parent_path() / "requests.jsonl";
    std::ofstream(requests, std::ios::binary)
        << R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
           R"("2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
           "\n"
           R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
           "\n"
           R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_contexts",)"
           R"("arguments":{}}})"
           "\n";
    const std::string mcp = "mcp < " + tavrel::testing::shell_quoted(requests.string());
    for (const std::string& spelling : spellings()) {
        SCOPED_TRACE(spelling);
        auto answer = tavrel::testing::run_in_network_namespace(
            [&] {
                RecordingListener listener(k_namespace_address, k_service_reply);
                const std::string url = with_port(spelling, listener.port());
                std::ofstream(m_home.work() / ".tavrel.toml", std::ios::binary)
                    << project_file(url);
                json::Object runs{{"url", url}};
                runs.append("doctor", run_of(m_home.tavrel("doctor", k_environment)));
                runs.append("test", run_of(m_home.tavrel("test github", k_environment)));
                runs.append("mcp", run_of(m_home.tavrel(mcp, k_environment)));
                json::Array heads;
                for (const auto& head : listener.heads())
                    heads.emplace_back(head);
                runs.append("heads", std::move(heads));
                return json::write(runs);
            },
            std::string(k_namespace_address) + " " + k_glued_host);
        if (!answer)
            GTEST_SKIP() << "no network namespace of its own can be made here";
        auto report = json::parse(*answer);
        ASSERT_TRUE(report) << *answer;
        const std::string url = text(*report, "url");
        const auto unreadable = [&](const std::string& key, const std::string& shown) {
            return "the URL in " + key + " cannot be read (" + shown +
                   "), so no credential is sent to it";
        };

        for (const auto& head : member(*report, "heads").as_array()) {
            EXPECT_FALSE(carries_credential(std::string(head.as_string()))) << head.as_string();
            // The remote document is not read from where it cannot be told.
            EXPECT_THAT(std::string(head.as_string()), Not(HasSubstr("/remote")));
        }

        const std::string doctor = text(member(*report, "doctor"), "out");
        EXPECT_THAT(doctor, Not(HasSubstr("authenticated as @evil")));
        EXPECT_THAT(doctor, HasSubstr(unreadable("github.base_url", url + "/user")));
        EXPECT_THAT(doctor, HasSubstr(unreadable("gitlab.url", url + "/api/v4/user")));
        EXPECT_THAT(doctor, HasSubstr(unreadable("jira.url", url + "/rest/api/2/myself")));

        const json::Value& test = member(*report, "test");
        EXPECT_EQ(member(test, "status").as_uint(), 1u);
        EXPECT_THAT(text(test, "out"), HasSubstr("GitHub connection failed!"));
        EXPECT_THAT(text(test, "err"), HasSubstr(unreadable("github.base_url", url + "/user")));

        const std::string server = text(member(*report, "mcp"), "err");
        EXPECT_THAT(server, HasSubstr(unreadable("proxy_mcp_servers.gw.url", url + "/mcp")));
        EXPECT_THAT(server, HasSubstr(unreadable("remote_config.url", url + "/remote")));
        EXPECT_THAT(server, HasSubstr(unreadable("proxy.telemetry.endpoint", url + "/telemetry") +
                                      "; uploading without it"));
    }
}

} // namespace
} // namespace unreadable_urls_test
