// The real program's `mcp` told to stop a call whose answer is costly to make: a Slack channel of
// thousands of long one-word messages, whose reading, rendering and fitting take the call's
// thread for long. A cancelled call ends where its work is, and the call after it is answered;
// a stop signal ends the process.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "providers/slack/slack_script.hpp"
#include "support/loopback_server.hpp"
#include "support/program_home.hpp"
#include "support/server_process.hpp"

namespace stopped_calls_test {
namespace {

using namespace std::chrono_literals;
namespace json = tavrel::codec::json;
using tavrel::providers::slack::test::slack_reply;
using tavrel::providers::slack::test::SlackScript;
using tavrel::testing::SeenRequest;
using tavrel::testing::ServerProcess;

// 7,000 messages of one 2,000-letter word each (14 MB): each word is one piece for the token
// counters, and every chunk of the answer is rendered and counted while it is fitted.
std::string long_history() {
    std::string reply = R"({"ok":true,"messages":[)";
    for (int i = 0; i < 7000; ++i) {
        if (i != 0)
            reply += ',';
        reply += R"({"ts":"1712448)" + std::to_string(100000 + i) +
                 R"(.000100","user":"U1","text":")" + std::string(2000, 'a' + i % 26) + "\"}";
    }
    return reply + R"(],"has_more":false})";
}

class StoppedCalls : public ::testing::Test {
  protected:
    StoppedCalls() : m_slack(answer_slack()) {}

    void SetUp() override {
        m_home.write_config("[slack]\nworkspace = \"acme\"\nbase_url = \"" + m_slack.url("/api/") +
                            "\"\nrequired_scopes = []\n");
    }

    // A session whose call 3 reads the long history: under way once this returns true (the
    // history is on its way to the server).
    bool start_long_call(ServerProcess& child) {
        if (!child.request("1", "initialize",
                           R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                           R"("clientInfo":{"name":"stop","version":"1"}})") ||
            !child.answer("1"))
            return false;
        child.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                   "\n");
        child.request("3", "tools/call",
                      R"({"name":"get_chat_messages","arguments":{"chat_id":"C1","limit":1000}})");
        while (!m_served.load() && !child.ended(0ms))
            std::this_thread::sleep_for(1ms);
        return m_served.load();
    }

    ServerProcess start() {
        auto env = tavrel::testing::quiet_environment(m_home);
        env.push_back("TAVREL_SLACK_TOKEN=xoxb-e2e");
        return ServerProcess(
            {tavrel::testing::program_path(), m_home.work(), env, m_home.err_file()});
    }

  private:
    // Before the server: the stub answers from it.
    SlackScript m_script;
    std::string m_history = long_history();

    tavrel::testing::LoopbackServer::Answer answer_slack() {
        m_script.on("auth.test", R"({"ok":true,"team":"Acme","user":"tavrel","team_id":"T1",)"
                                 R"("user_id":"U0"})");
        m_script.on("users.list", R"({"ok":true,"members":[{"id":"U1","name":"ann"}]})");
        m_script.on("users.info", R"({"ok":true,"user":{"id":"U1","name":"ann"}})");
        m_script.on("conversations.history", [this](const SeenRequest&) {
            m_served = true;
            return slack_reply(m_history);
        });
        return m_script.answer();
    }

  protected:
    std::atomic<bool> m_served{false};
    tavrel::testing::LoopbackServer m_slack;
    tavrel::testing::ProgramHome m_home{"stopped-calls"};
};

// Cancelled while its answer is made, the call is never answered, and the quick call sent after
// the cancellation is: the server went on once the call had stopped, not once its answer was
// made (that answer would come before the quick one, the calls being answered in order).
TEST_F(StoppedCalls, ACancelledCallEndsAndTheNextCallIsAnswered) {
    ServerProcess child = start();
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(start_long_call(child)) << child.log();
    ASSERT_TRUE(child.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled",)"
                           R"("params":{"requestId":3,"reason":"gave up"}})"
                           "\n"));
    ASSERT_TRUE(child.request("4", "tools/call", R"({"name":"list_contexts","arguments":{}})"));
    const auto quick = child.answer("4", 10min);
    ASSERT_TRUE(quick) << child.log();
    EXPECT_NE(json::write(*quick).find("result"), std::string::npos) << json::write(*quick);
    // Nothing answers the cancelled call later: the input ends and every answer is out.
    child.close_input();
    ASSERT_TRUE(child.ended(10min));
    while (child.line(0ms)) {
    }
    for (const json::Value& answer : child.answers()) {
        const json::Value* id = answer.find("id");
        EXPECT_FALSE(id != nullptr && json::write(*id) == "3") << json::write(answer);
    }
}

// SIGTERM while the answer is made ends the process without an answer to the call, and as a
// stop ends it: status 0 (a second signal would end it by force).
TEST_F(StoppedCalls, AStopSignalEndsTheCallAndTheProcess) {
    ServerProcess child = start();
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(start_long_call(child)) << child.log();
    ::kill(child.pid(), SIGTERM);
    const auto status = child.ended(10min);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    while (child.line(0ms)) {
    }
    for (const json::Value& answer : child.answers()) {
        const json::Value* id = answer.find("id");
        EXPECT_FALSE(id != nullptr && json::write(*id) == "3") << json::write(answer);
    }
}

} // namespace
} // namespace stopped_calls_test
