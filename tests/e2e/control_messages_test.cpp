// The real program's `mcp` while the requests it read wait behind a call that holds: it reads on,
// answers pings, acts on cancellations, and refuses what its queue has no room for.
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/loopback_server.hpp"
#include "support/program_home.hpp"
#include "support/server_process.hpp"

namespace control_messages_test {
namespace {

using namespace std::chrono_literals;
namespace json = tavrel::codec::json;
using tavrel::testing::ServerProcess;

std::string call_line(int id, const std::string& tool, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments +
           "}}\n";
}

std::string cancel_line(int id) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
           std::to_string(id) + R"(,"reason":"gave up"}})" + "\n";
}

// Where among the answers read the response of id `id` is; -1 when none.
int position(const std::vector<json::Value>& answers, const std::string& id) {
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const json::Value* got = answers[i].find("id");
        if (got != nullptr && json::write(*got) == id)
            return static_cast<int>(i);
    }
    return -1;
}

// Behind a GitHub call whose service never answers, the queue fills (by its 256 requests, or by
// its 32 MiB in two requests) and the server reads on: each request beyond is refused at once
// under its own id, the limit named (and the log says so once); a ping is answered before any
// queued request; a cancellation drops the queued request it names and stops the running call,
// neither of which is ever answered; the queued requests are then answered in order.
TEST(ControlMessages, AreReadAndActedOnWhileTheQueueIsFull) {
    struct Case {
        const char* name;
        // Requests that fill the queue, each with this much padding, then those refused.
        int queued;
        std::size_t padding;
        int refused;
    };
    const Case cases[] = {
        {"300 small requests", 256, 0, 43},
        {"two requests of 17 MiB", 2, std::size_t{17} << 20, 3},
    };
    for (const Case& c : cases) {
        tavrel::testing::LoopbackServer github([](const tavrel::testing::SeenRequest&) {
            return tavrel::testing::CannedReply{
                200, {{"Content-Type", "application/json"}}, "[]", std::chrono::minutes(2)};
        });
        tavrel::testing::ProgramHome home("control-messages");
        const auto env = tavrel::testing::quiet_environment(home);
        home.write_config("[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"" + github.url() +
                          "\"\n");
        ServerProcess child({tavrel::testing::program_path(), home.work(), env, home.err_file()});
        ASSERT_GT(child.pid(), 0) << c.name;
        ASSERT_TRUE(child.request(R"("init")", "initialize",
                                  R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                                  R"("clientInfo":{"name":"control","version":"1"}})"))
            << c.name;
        ASSERT_TRUE(child.answer(R"("init")")) << c.name;
        ASSERT_TRUE(child.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                               "\n"));
        ASSERT_TRUE(child.send(call_line(1, "get_issues", "{}"))) << c.name;
        // The call holds: its request is at the service, which does not answer.
        for (int waited = 0; github.seen().empty() && waited < 3000; ++waited)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(github.seen().size(), 1u) << c.name << ": the call never reached the service";

        const int first_refused = 2 + c.queued;
        const int last = first_refused + c.refused - 1;
        {
            std::string lines;
            const std::string pad = R"({"pad":")" + std::string(c.padding, 'p') + "\"}";
            for (int id = 2; id < first_refused; ++id)
                lines += call_line(id, "list_contexts", pad);
            ASSERT_TRUE(child.send(lines)) << c.name;
        }
        std::string lines;
        for (int id = first_refused; id <= last; ++id)
            lines += call_line(id, "list_contexts", "{}");
        lines += R"({"jsonrpc":"2.0","id":"p","method":"ping"})"
                 "\n";
        lines += cancel_line(3);
        lines += cancel_line(1);
        ASSERT_TRUE(child.send(lines)) << c.name;

        ASSERT_TRUE(child.answer(R"("p")", 30s)) << c.name << ": the ping was not answered";
        const int last_answered = first_refused - 1 == 3 ? 2 : first_refused - 1;
        ASSERT_TRUE(child.answer(std::to_string(last_answered), 60s))
            << c.name << ": the queued requests were not answered";
        // Whatever was still to come for the cancelled ones would be out before this answer.
        ASSERT_TRUE(child.request(R"("end")", "ping")) << c.name;
        ASSERT_TRUE(child.answer(R"("end")", 30s)) << c.name;

        const auto& answers = child.answers();
        EXPECT_EQ(position(answers, "1"), -1) << c.name << ": the stopped call was answered";
        EXPECT_EQ(position(answers, "3"), -1) << c.name << ": the dropped request was answered";
        int previous = position(answers, R"("p")");
        for (int id = 2; id < first_refused; ++id) {
            if (id == 3)
                continue;
            const int at = position(answers, std::to_string(id));
            ASSERT_GE(at, 0) << c.name << ": " << id;
            EXPECT_NE(answers[at].find("result"), nullptr) << c.name << ": " << id;
            // After the ping, and in the order sent.
            EXPECT_GT(at, previous) << c.name << ": " << id;
            previous = at;
        }
        for (int id = first_refused; id <= last; ++id) {
            const int at = position(answers, std::to_string(id));
            ASSERT_GE(at, 0) << c.name << ": " << id;
            const json::Value* error = answers[at].find("error");
            ASSERT_NE(error, nullptr) << c.name << ": " << json::write(answers[at]);
            EXPECT_EQ(error->find("code")->as_double(), -32000) << c.name;
            EXPECT_NE(error->find("message")->as_string().find(
                          "the requests waiting to be answered reach the limit of 256 requests "
                          "or 32 MiB"),
                      std::string::npos)
                << c.name << ": " << json::write(answers[at]);
        }
        child.close_input();
        const auto status = child.ended(30s);
        ASSERT_TRUE(status) << c.name << ": the server did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.name;
        const std::string log = child.log();
        const std::string told = "refusing more until they are answered";
        const auto first = log.find(told);
        EXPECT_NE(first, std::string::npos) << c.name;
        EXPECT_EQ(log.find(told, first + 1), std::string::npos) << c.name << ": told twice";
        // The service was asked once: the cancelled call was not tried again.
        EXPECT_EQ(github.seen().size(), 1u) << c.name;
    }
}

} // namespace
} // namespace control_messages_test
