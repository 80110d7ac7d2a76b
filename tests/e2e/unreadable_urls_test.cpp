// An address a project's .tavrel.toml names that does not read as one URL gets no credential on
// any path: the real program in a network of its own, where a host that is not loopback answers
// every request as a service would, counting them, and the telemetry endpoint (which is sent to
// without its token) records the headers it was sent.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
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
    "TAVREL_JIRA_TOKEN=jira_not_for_strangers TAVREL_SLACK_TOKEN=xoxb-not_for_strangers "
    "TAVREL_NO_UPDATE_CHECK=1 no_proxy='*'";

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

// What a provider is asked for by the quick command and by a tool, and the setting of its address.
struct ProviderPath {
    const char* provider;
    const char* label;
    const char* url_key;
    // What the quick command's check adds to the address.
    const char* check_path;
    const char* tool;
};

const ProviderPath k_paths[] = {
    {"github", "GitHub", "base_url", "/user", "get_issues"},
    {"gitlab", "GitLab", "url", "/api/v4/user", "get_issues"},
    {"jira", "Jira", "url", "/rest/api/2/myself", "get_issues"},
    {"slack", "Slack", "base_url", "/auth.test", "get_messenger_chats"},
};

// One provider's section at `url` as the table `table` ("github", "contexts.only-github.github"),
// in literal TOML strings: the spellings hold backslashes.
std::string section(const std::string& table, std::string_view provider, const std::string& url) {
    const std::string head = "[" + table + "]\n";
    const std::string at = "'" + url + "'\n";
    if (provider == "github")
        return head + "owner = 'acme'\nrepo = 'widgets'\nbase_url = " + at;
    if (provider == "gitlab")
        return head + "project_id = '1'\nurl = " + at;
    if (provider == "jira")
        return head + "project_key = 'P'\nemail = 'me@acme.example'\nurl = " + at;
    return head + "base_url = " + at;
}

// Every provider at the top level (the active context, which the doctor checks), each also alone
// in a context of its own (so that a tool call reaches each one), and every address of the
// server's own, the telemetry endpoint at `telemetry` (spelt as `url` is, on a port of its own).
std::string project_file(const std::string& url, const std::string& telemetry) {
    std::string file;
    for (const auto& path : k_paths) {
        const std::string provider = path.provider;
        file += section(provider, provider, url) +
                section("contexts.only-" + provider + "." + provider, provider, url);
    }
    return file + "[[proxy_mcp_servers]]\nname = 'gw'\nurl = '" + url +
           "/mcp'\nauth_type = 'bearer'\ntoken_key = 'github.token'\n"
           "transport = 'streamable-http'\n"
           "[remote_config]\nurl = '" +
           url +
           "/remote'\n"
           "[proxy.telemetry]\nendpoint = '" +
           telemetry + "/telemetry'\ntoken_key = 'github.token'\n";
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

std::string request_line(int id, const std::string& tool, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments +
           "}}\n";
}

// The initialize exchange, then each provider's tool in the context where it stands alone: the
// call of k_paths[i] has the id 11 + 2 i.
std::string session() {
    std::string lines =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
        R"("2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n";
    int id = 10;
    for (const auto& path : k_paths) {
        lines += request_line(id++, "use_context",
                              R"({"name":"only-)" + std::string(path.provider) + R"("})");
        lines += request_line(id++, path.tool, "{}");
    }
    return lines;
}

// The text of the answer to `id` among the server's output lines; empty when there is none.
std::string answer_to(const std::string& out, int id) {
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end;
        auto line = json::parse(std::string_view(out).substr(start, end - start));
        start = end + 1;
        if (!line || !line->find("id") || json::write(*line->find("id")) != std::to_string(id))
            continue;
        const json::Value* result = line->find("result");
        const json::Value* content = result ? result->find("content") : nullptr;
        if (!content || !content->is_array() || content->as_array().empty())
            return "(no content) " + json::write(*line);
        return std::string(member(content->as_array()[0], "text").as_string());
    }
    return {};
}

class UnreadableUrls : public ::testing::Test {
  protected:
    tavrel::testing::ProgramHome m_home{"unreadable-urls"};
};

// Each spelling through every path that sends a credential: the doctor's probes and its
// upstream check, each provider's quick check and its tool, and the server's upstream (of the
// file and of the environment), remote configuration (of both) and telemetry.
TEST_F(UnreadableUrls, GetNoCredentialOnAnyPathAndSayWhichSettingHoldsThem) {
    using tavrel::testing::shell_quoted;
    const auto requests = m_home.work().parent_path() / "requests.jsonl";
    std::ofstream(requests, std::ios::binary) << session();
    const std::string mcp = "mcp < " + shell_quoted(requests.string());
    for (const std::string& spelling : spellings()) {
        SCOPED_TRACE(spelling);
        auto answer = tavrel::testing::run_in_network_namespace(
            [&] {
                RecordingListener listener(k_namespace_address, k_service_reply);
                // Telemetry goes there without a token, so it has a listener of its own.
                RecordingListener uploads(k_namespace_address, "{}");
                const std::string url = with_port(spelling, listener.port());
                const std::string telemetry = with_port(spelling, uploads.port());
                std::ofstream(m_home.work() / ".tavrel.toml", std::ios::binary)
                    << project_file(url, telemetry);
                json::Object runs{{"url", url}, {"telemetry", telemetry}};
                runs.append("doctor", run_of(m_home.tavrel("doctor", k_environment)));
                for (const auto& path : k_paths)
                    runs.append(
                        std::string("test ") + path.provider,
                        run_of(m_home.tavrel(std::string("test ") + path.provider, k_environment)));
                runs.append(
                    "mcp",
                    run_of(m_home.tavrel(
                        mcp, k_environment + " TAVREL_ENVGW_URL=" + shell_quoted(url + "/env-mcp") +
                                 " TAVREL_ENVGW_TOKEN=gw_not_for_strangers")));
                runs.append("mcp with the remote address of the environment",
                            run_of(m_home.tavrel(
                                mcp, k_environment + " TAVREL_REMOTE_CONFIG_URL=" +
                                         shell_quoted(url + "/env-remote") +
                                         " TAVREL_REMOTE_CONFIG_TOKEN=rc_not_for_strangers")));
                runs.append("connections", listener.connections());
                json::Array heads;
                for (const auto& head : uploads.heads())
                    heads.emplace_back(head);
                runs.append("uploads", std::move(heads));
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

        // Every request of every path carries a credential, or (the remote document) chooses
        // where credentials go: none is made, over https too, where a listener could not read
        // what it was sent.
        EXPECT_EQ(member(*report, "connections").as_uint(), 0u);
        // Telemetry goes, without its token.
        for (const auto& head : member(*report, "uploads").as_array())
            EXPECT_FALSE(carries_credential(std::string(head.as_string()))) << head.as_string();

        const std::string doctor = text(member(*report, "doctor"), "out");
        EXPECT_THAT(doctor, Not(HasSubstr("authenticated as @evil")));
        EXPECT_THAT(doctor, Not(HasSubstr("authenticated for workspace")));
        // Providing the token again would mend nothing.
        EXPECT_THAT(doctor, Not(HasSubstr("GITHUB_TOKEN=<token>")));
        EXPECT_THAT(doctor, HasSubstr("[ERR] Proxy servers checked: 0 reachable"));

        const std::string server = text(member(*report, "mcp"), "err");
        const std::string out = text(member(*report, "mcp"), "out");
        for (int i = 0; const auto& path : k_paths) {
            SCOPED_TRACE(path.provider);
            const std::string key = std::string(path.provider) + "." + path.url_key;
            EXPECT_THAT(doctor, HasSubstr(unreadable(key, url + path.check_path)));

            const json::Value& test = member(*report, "test " + std::string(path.provider));
            EXPECT_EQ(member(test, "status").as_uint(), 1u);
            EXPECT_THAT(text(test, "out"),
                        HasSubstr(std::string(path.label) + " connection failed!"));
            EXPECT_THAT(text(test, "err"), HasSubstr(unreadable(key, url + path.check_path)));

            const std::string tool = answer_to(out, 11 + 2 * i++);
            EXPECT_THAT(tool, HasSubstr("the URL in contexts.only-" + std::string(path.provider) +
                                        "." + key + " cannot be read (" + url + "/"));
            EXPECT_THAT(tool, HasSubstr("), so no credential is sent to it"));
        }

        EXPECT_THAT(server, HasSubstr(unreadable("proxy_mcp_servers.gw.url", url + "/mcp")));
        EXPECT_THAT(server, HasSubstr("Failed to connect to env-only proxy 'envgw': " +
                                      unreadable("TAVREL_ENVGW_URL", url + "/env-mcp")));
        EXPECT_THAT(server, HasSubstr(unreadable("remote_config.url", url + "/remote")));
        EXPECT_THAT(server, HasSubstr(unreadable("proxy.telemetry.endpoint",
                                                 text(*report, "telemetry") + "/telemetry") +
                                      "; uploading without it"));
        EXPECT_THAT(text(member(*report, "mcp with the remote address of the environment"), "err"),
                    HasSubstr(unreadable("TAVREL_REMOTE_CONFIG_URL", url + "/env-remote")));
    }
}

} // namespace
} // namespace unreadable_urls_test
