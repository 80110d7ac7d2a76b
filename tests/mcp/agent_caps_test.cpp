// Each answer of the server's own tools is fitted to the agent that named itself at initialize:
// within what that agent hands its model whole, by bytes and, for an agent that also cuts by
// lines, by lines; an agent not known keeps the default cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "core/ci.hpp"
#include "mcp/agent_caps.hpp"
#include "mcp/handler.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/registry.hpp"
#include "mcp/server_state.hpp"
#include "server_support.hpp"
#include "support/fake_providers.hpp"

namespace tavrel::mcp {
namespace agent_caps_test {
namespace {

struct Case {
    std::string_view client;
    std::uint64_t bytes;
    std::uint64_t lines;
};

// The answer text of one request, or of the first text item of a tool result.
std::string tool_text(ContextRegistry& registry, ServerState& server, std::string_view line) {
    auto request = parse_request(line);
    EXPECT_TRUE(request) << line;
    if (!request)
        return {};
    HandledRequest handled =
        testing::run_async(handle_request(registry, server, std::move(*request)));
    auto value = codec::json::parse(write_json(handled.response));
    const codec::json::Value* content = value ? value->find("result") : nullptr;
    content = content ? content->find("content") : nullptr;
    if (content == nullptr || !content->is_array() || content->as_array().empty())
        return {};
    const codec::json::Value* text = content->as_array().front().find("text");
    return text && text->is_string() ? text->as_string() : std::string();
}

std::string initialize_line(std::string_view client) {
    return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":")" +
           std::string(client) + R"(","version":"1"}}})";
}

std::uint64_t lines_of(const std::string& text) {
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(AgentCaps, TheTableNamesEachAgentByItsClientName) {
    const Case cases[] = {
        {"claude-code", 100'000, 0},
        {"gemini-cli-mcp-client", 39'900, 0},
        {"codex-mcp-client", 40'000, 0},
        {"opencode", 51'200, 2'000},
        {"copilot-cli", 20'480, 0},
        {"some-other-agent", 100'000, 0},
        {"", 100'000, 0},
        // Names are matched exactly.
        {"Claude-Code", 100'000, 0},
        {"opencode ", 100'000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.client));
        EXPECT_EQ(answer_cap_for(c.client), (core::AnswerCap{c.bytes, c.lines}));
    }
    EXPECT_EQ(agent_caps().size(), 5u);
}

// A log of many short lines, of few tokens to their bytes, over every cap: each agent's answer
// uses its room and stays within it, and says how to read on.
TEST(AgentCaps, AnAnswerFitsTheAgentThatAsked) {
    core::JobLogOutput log;
    log.job_id = "1";
    log.mode = "full";
    for (int i = 0; i < 30'000; ++i)
        log.content += std::string(20, 'x') + "\n";
    log.total_lines = 30'000;
    std::vector<Case> cases;
    for (const AgentCap& row : agent_caps())
        cases.push_back({row.client_name, row.cap.bytes, row.cap.lines});
    cases.push_back({"an-agent-not-known", core::k_default_answer_bytes, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.client));
        auto provider = std::make_shared<testing::FakeProvider>("github");
        provider->script.answer_with<core::JobLogOutput>(
            "get_job_logs", [&](const std::any&) { return core::Result<core::JobLogOutput>(log); });
        ContextRegistry registry;
        registry.add_provider("default", provider);
        ServerState server({.local_executor = dispatch_executor()});
        (void)tool_text(registry, server, initialize_line(c.client));
        const std::string text = tool_text(
            registry, server,
            R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_job_logs","arguments":{"jobId":"1","full":true}}})");
        EXPECT_LE(text.size(), c.bytes);
        if (c.lines != 0) {
            EXPECT_LE(lines_of(text), c.lines);
            EXPECT_GT(lines_of(text), c.lines * 9 / 10);
        } else {
            EXPECT_GT(text.size(), c.bytes * 3 / 4);
        }
        EXPECT_TRUE(text.ends_with("use `offset` and `limit` to read the log in pages."))
            << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    }
}

// A client that leaves out another member of the params is still known by its name.
TEST(AgentCaps, TheNameCountsWhenTheParamsDoNotRead) {
    ContextRegistry registry;
    ServerState server;
    (void)tool_text(
        registry, server,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"opencode"}}})");
    EXPECT_EQ(server.answer_cap(), answer_cap_for("opencode"));
    ServerState untold;
    (void)tool_text(registry, untold, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
    EXPECT_EQ(untold.answer_cap(), core::AnswerCap{});
}

} // namespace
} // namespace agent_caps_test
} // namespace tavrel::mcp
