// A client's tools/call arguments through the loop: an upstream server is sent them as the client
// wrote them, and a tool of this process answers them as it did when they were built whole,
// whatever else they carry.
#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "log/log.hpp"
#include "mcp/handler.hpp"
#include "mcp/local_execution.hpp"
#include "mcp/registry.hpp"
#include "mcp/routing.hpp"
#include "mcp/server_loop.hpp"
#include "mcp/server_state.hpp"
#include "mcp/server_support.hpp"
#include "mcp/transport.hpp"
#include "mcp/upstream.hpp"
#include "mcp/upstream_connect.hpp"
#include "support/fake_providers.hpp"
#include "support/raw_peer.hpp"

namespace tavrel::mcp {
namespace call_arguments_test {
namespace {

using tavrel::testing::RawPeer;
using tavrel::testing::RawRequest;

std::string run_loop(ContextRegistry& registry, ServerState& server, std::string input) {
    std::istringstream in(std::move(input));
    std::ostringstream out;
    StdioTransport transport(std::make_unique<StreamLineReader>(in),
                             std::make_unique<StreamWriter>(out));
    log::Capture quiet;
    testing::run_async(run_server_loop(registry, server, transport));
    return out.str();
}

std::string call_line(std::string_view tool, std::string_view arguments) {
    return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" +
           std::string(tool) + R"(","arguments":)" + std::string(arguments) + "}}\n";
}

// A member of a million numbers, and one of items nested 120 deep: what a client may add that no
// tool of this process takes.
std::string dense_member() {
    std::string array = "[0";
    for (int i = 1; i < 1'000'000; ++i)
        array += ",0";
    return R"("vector":)" + array + "]";
}

std::string nested_member() {
    std::string open;
    std::string close;
    for (int level = 0; level < 60; ++level) {
        open += R"([{"a":)";
        close.insert(0, "}]");
    }
    return R"("tree":[)" + open + "0" + close + "," + open + "{}" + close + "]";
}

// The answer to the call of the request `body`, under its id.
std::string call_reply(const std::string& body) {
    const std::size_t id = body.find(R"("id":)") + 5;
    return R"({"jsonrpc":"2.0","id":)" + body.substr(id, body.find(',', id) - id) +
           R"(,"result":{"content":[{"type":"text","text":"done upstream"}]}})";
}

// Answers the handshake and every tools/call, and keeps every tools/call body whole.
struct KeepingUpstream {
    std::mutex mutex;
    std::vector<std::string> bodies;
    RawPeer peer{[this](int fd, const RawRequest& request) {
        using tavrel::testing::raw_head;
        using tavrel::testing::send_all;
        if (auto sent = tavrel::testing::answer_mcp_unless(fd, request, "tools/call"))
            return *sent;
        {
            const std::lock_guard lock(mutex);
            bodies.push_back(request.body);
        }
        const std::string reply = call_reply(request.body);
        return send_all(fd, raw_head("application/json", reply.size())) && send_all(fd, reply);
    }};
};

} // namespace

// White space, escapes, numbers the writer spells otherwise, a lone surrogate, repeated names:
// the upstream's request carries the arguments exactly as the line did, whether the tool is
// routed there by the engine or by its prefix alone.
TEST(CallArguments, AnUpstreamIsSentTheArgumentsByteForByteAsWritten) {
    const std::vector<std::string> written = {
        R"({ "key" : "gh#1" ,	"n":1.50E+3, "s":"\u0041\/\ud800", "key":"twice" })",
        "[ 0 , -0 , 1E+300 , [ ] , { } ]",
        R"("just a text")",
        "{" + dense_member() + "," + nested_member() + "}",
    };
    KeepingUpstream upstream;
    for (const bool routed : {true, false}) {
        SCOPED_TRACE(routed ? "routed by the engine" : "by its prefix");
        ServerState::Parts parts;
        parts.local_executor = dispatch_executor();
        if (routed) {
            auto engine = std::make_shared<RoutingEngine>();
            engine->strategy = config::RoutingStrategy::Remote;
            engine->tools["get_issue"] = ToolRoute{
                "get_issue", "big", std::nullopt, true, true, SchemaCompatibility::Compatible};
            parts.routing_engine = engine;
        }
        auto client = tavrel::testing::connect_streamable(upstream.peer.url("/mcp"));
        ASSERT_TRUE(client);
        parts.upstream_clients = {client};
        ContextRegistry registry;
        ServerState server(std::move(parts));
        for (const std::string& arguments : written) {
            const std::size_t before = upstream.bodies.size();
            const std::string out = run_loop(
                registry, server, call_line(routed ? "get_issue" : "big__get_issue", arguments));
            EXPECT_NE(out.find("done upstream"), std::string::npos) << out.substr(0, 300);
            ASSERT_EQ(upstream.bodies.size(), before + 1);
            const std::string& body = upstream.bodies.back();
            EXPECT_NE(body.find(R"(,"arguments":)" + arguments + "}"), std::string::npos)
                << body.substr(0, 300);
        }
    }
}

// Each call here, alone and with members no tool takes (a million numbers, items nested deep,
// a long text) before and after its own: the answer is the same, its faults in the same words,
// and the provider is asked the same.
TEST(CallArguments, AToolAnswersAsBeforeWhateverUnreadMembersTheArgumentsCarry) {
    struct Case {
        std::string tool;
        std::string members; // the call's own, inside the braces
        std::string answer;  // a part of the answer's text
    };
    const std::vector<Case> cases = {
        {"get_issue", R"("key":"gh#1")", "The answer"},
        {"get_issue", R"("key":7)", "invalid type: integer `7`, expected a string"},
        {"get_issue", R"("key":"gh#1","key":"gh#2")", "duplicate field `key`"},
        {"get_issue", R"("nokey":"gh#1")", "missing field `key`"},
        {"get_issues", R"("limit":0)", "expected a whole number from 1 to 100"},
        {"get_issue", R"("key":"gh#1","chunk":"x")", "'chunk'"},
    };
    const std::string unread =
        dense_member() + "," + nested_member() + R"(,"text":")" + std::string(100'000, 't') + "\"";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + " {" + c.members + "}");
        std::vector<std::string> answers;
        for (const std::string& arguments :
             {"{" + c.members + "}", "{" + unread + "," + c.members + "}",
              "{" + c.members + "," + unread + "}"}) {
            auto provider = std::make_shared<tavrel::testing::FakeProvider>("github");
            core::Issue issue;
            issue.key = "gh#1";
            issue.title = "The answer";
            provider->script.answer("get_issue", issue);
            ContextRegistry registry;
            registry.add_provider("default", provider);
            ServerState server({.local_executor = dispatch_executor()});
            std::string out = run_loop(registry, server, call_line(c.tool, arguments));
            EXPECT_NE(out.find(c.answer), std::string::npos) << out.substr(0, 400);
            if (provider->script.count("get_issue") > 0)
                out += "asked for " + provider->script.arg<std::string>("get_issue");
            answers.push_back(std::move(out));
        }
        EXPECT_EQ(answers[1], answers[0]);
        EXPECT_EQ(answers[2], answers[0]);
    }
}

// Arguments that are themselves an array of a million elements, too long to be built whole: each
// call is answered as the array built whole is, refused by its first element or by its true
// count, and a tool that takes no arguments of its own answers as it does a short array.
TEST(CallArguments, ABareArrayOfAMillionElementsIsAnsweredByItsTrueCount) {
    const auto million = [](std::string_view first, std::string_view rest) {
        std::string array = "[" + std::string(first);
        for (int i = 1; i < 1'000'000; ++i)
            array.append(",").append(rest);
        return array + "]";
    };
    struct Case {
        std::string tool;
        std::string arguments;
        std::string answer; // a part of the answer's text
    };
    const std::vector<Case> cases = {
        {"get_issues", million("null", "null"),
         "invalid get_issues params: invalid length 1000000, expected at most 13 elements: "
         "`state`, "},
        {"get_merge_request", million(R"("mr#1")", "null"),
         "invalid length 1000000, expected at most 2 elements: `key`, `budget`"},
        {"get_issue", million("0", "0"), "invalid type: integer `0`, expected a string"},
        {"get_available_statuses", million("0", "0"), ""},
    };
    const auto answer = [](const Case& c, const std::string& arguments) {
        auto provider = std::make_shared<tavrel::testing::FakeProvider>("github");
        ContextRegistry registry;
        registry.add_provider("default", provider);
        ServerState server({.local_executor = dispatch_executor()});
        std::string out = run_loop(registry, server, call_line(c.tool, arguments));
        for (const auto& call : provider->script.calls())
            out += "; asked " + call.op;
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.arguments.substr(0, 20));
        const std::string out = answer(c, c.arguments);
        EXPECT_NE(out.find(c.answer), std::string::npos) << out.substr(0, 400);
        if (c.answer.empty()) {
            EXPECT_EQ(out, answer(c, "[0]"));
        }
    }
}

} // namespace call_arguments_test
} // namespace tavrel::mcp
