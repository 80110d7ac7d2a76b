// A service the user trusts that quotes the request's token in its error body: the real program
// shows the token nowhere, neither in the agent's answer nor in a verbose log line nor in a
// command's report, while the service's words around it stay.
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child.hpp"
#include "support/loopback_server.hpp"
#include "support/program_home.hpp"

namespace echoed_credentials_test {
namespace {

using tavrel::testing::CannedReply;
using tavrel::testing::ChildRun;
using tavrel::testing::LoopbackServer;
using tavrel::testing::SeenRequest;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* k_token = "glpat-EchoedByTheService1";

// GitLab's answer to a revoked token, naming the token it was sent.
CannedReply revoked(const SeenRequest& request) {
    return {401,
            {{"Content-Type", "application/json"}},
            R"({"message":"401 Unauthorized: PRIVATE-TOKEN )" +
                std::string(request.header("PRIVATE-TOKEN").value_or("")) + R"( is revoked"})"};
}

TEST(EchoedCredentials, AServiceQuotingTheTokenItWasSentShowsItNowhere) {
    LoopbackServer gitlab(revoked);
    tavrel::testing::ProgramHome home("echoed-credentials");
    home.write_config("[gitlab]\nurl = \"" + gitlab.url() + "\"\nproject_id = \"42\"\n");
    const auto requests = home.work().parent_path() / "requests.jsonl";
    std::ofstream(requests, std::ios::binary)
        << R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
           R"("2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
           "\n"
           R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
           "\n"
           R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_issues",)"
           R"("arguments":{}}})"
           "\n";
    const std::string session = "-v mcp < " + tavrel::testing::shell_quoted(requests.string());
    const std::string environment =
        "TAVREL_GITLAB_TOKEN=" + std::string(k_token) + " TAVREL_NO_UPDATE_CHECK=1";
    // The agent's answer, the server's WARN line, a command's error report and the doctor's.
    const char* commands[] = {session.c_str(), "test gitlab", "-v doctor --checks providers.gitlab",
                              "doctor --checks providers.gitlab --format json"};
    for (const char* arguments : commands) {
        SCOPED_TRACE(arguments);
        const std::size_t before = gitlab.seen().size();
        const ChildRun run = home.tavrel(arguments, environment);
        const std::string shown = run.out + run.err;
        // The service was asked, with the token, and its words came back.
        ASSERT_GT(gitlab.seen().size(), before) << shown;
        EXPECT_EQ(gitlab.seen().back().header("PRIVATE-TOKEN"), k_token);
        EXPECT_THAT(shown, HasSubstr("PRIVATE-TOKEN <redacted:credential> is revoked"));
        EXPECT_THAT(shown, Not(HasSubstr(k_token)));
        EXPECT_THAT(shown, Not(HasSubstr("EchoedByTheService1")));
    }
}

} // namespace
} // namespace echoed_credentials_test
