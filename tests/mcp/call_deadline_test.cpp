// One deadline per tool call, from its start until its answer is made: the rendering of the
// answer reads it as the walks do, so a list a provider gave when the call's time was spent is
// answered in haste and says so; an upstream's attempt and a fallback to this process after it
// share it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "answer/format_options.hpp"
#include "codec/json.hpp"
#include "core/call_scope.hpp"
#include "mcp/handler.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/registry.hpp"
#include "mcp/routing.hpp"
#include "mcp/server_state.hpp"
#include "mcp/upstream.hpp"
#include "server_support.hpp"
#include "support/fake_providers.hpp"

namespace tavrel::mcp {
namespace call_deadline_test {
namespace {

using namespace std::chrono_literals;

core::ProviderResult<core::Comment> many_comments() {
    core::ProviderResult<core::Comment> out;
    for (int i = 0; i < 5000; ++i)
        out.items.push_back(core::Comment{std::to_string(i), std::string(100, 'b'), std::nullopt,
                                          "2024-01-01T00:00:00Z", std::nullopt, std::nullopt});
    return out;
}

std::string text_of(const ToolCallResult& result) {
    return result.content.empty() ? std::string()
                                  : std::get<TextContent>(result.content.front().value).text;
}

TEST(CallDeadline, TheAnswerIsMadeInHasteOnceTheCallsTimeIsSpent) {
    const std::string haste_line = "Listing stopped early (the time limit of one call was "
                                   "reached) with ";
    for (const bool spent : {false, true}) {
        SCOPED_TRACE(spent ? "the provider answers when the time is spent" : "in time");
        auto clock = std::chrono::steady_clock::time_point{};
        auto provider = std::make_shared<testing::FakeProvider>("github");
        provider->script.answer_with<core::ProviderResult<core::Comment>>(
            "get_comments", [&](const std::any&) {
                if (spent)
                    clock += 85s;
                return core::Result<core::ProviderResult<core::Comment>>(many_comments());
            });
        ContextRegistry registry;
        registry.add_provider("default", provider);
        const ServerState server({.local_executor = dispatch_executor()});
        // The call begins here, before the tool runs, and keeps its deadline however the tool's
        // own parts are nested.
        auto call = std::make_shared<core::CallBounds>(
            core::CallLimits{90s, core::k_call_reply_bytes, [&clock] { return clock; }});
        const auto outcome = testing::run_async(core::run_within(
            call, run_local_tool(registry, server, "get_issue_comments",
                                 codec::json::parse(R"({"key":"gh#1"})").value())));
        ASSERT_FALSE(outcome.failure);
        const std::string text = text_of(outcome.result);
        const std::size_t line = text.rfind(haste_line);
        if (!spent) {
            EXPECT_EQ(line, std::string::npos) << text.substr(text.size() - 300);
            continue;
        }
        ASSERT_NE(line, std::string::npos) << text.substr(text.size() - 300);
        EXPECT_TRUE(text.ends_with(" comments listed. The rest was left out of this answer."))
            << text;
        const std::size_t shown = std::stoul(text.substr(line + haste_line.size()));
        EXPECT_GT(shown, 0u);
        EXPECT_LT(shown, 5000u);
        EXPECT_LE(text.size(), answer::FormatOptions{}.budget_chars);
    }
}

// An upstream server that fails every call, noting the call it ran within.
class FailingUpstream final : public UpstreamClient {
  public:
    FailingUpstream() : UpstreamClient("srv", "srv") {}
    boost::asio::awaitable<core::Result<ToolCallResult>> call_tool(std::string,
                                                                   const CallArguments&) override {
        call = co_await core::running_call();
        co_return core::fail(core::CoreError::server_error(502, "bad gateway"));
    }
    std::shared_ptr<core::CallBounds> call;
};

// This process's side, answering a provider tool and noting the call it ran within.
class NotingExecutor final : public testing::ProviderToolExecutor {
  public:
    core::AsyncResult<RenderedOutput> execute_tool(std::string, executor::JsonArguments,
                                                   std::shared_ptr<core::Provider>) const override {
        call = co_await core::running_call();
        co_return RenderedOutput("local answer");
    }
    mutable std::shared_ptr<core::CallBounds> call;
};

// The call begins when the server takes it up, not when this process's side runs it: a fallback
// after an upstream's failure has only what is left of the same deadline.
TEST(CallDeadline, AnUpstreamAttemptAndTheFallbackAfterItShareOneDeadline) {
    ContextRegistry registry;
    registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
    auto executor = std::make_shared<NotingExecutor>();
    auto upstream = std::make_shared<FailingUpstream>();
    auto engine = std::make_shared<RoutingEngine>();
    engine->strategy = config::RoutingStrategy::RemoteFirst;
    engine->fallback_on_error = true;
    engine->tools["get_issue"] =
        ToolRoute{"get_issue", "srv", std::nullopt, true, true, SchemaCompatibility::Compatible};
    ServerState server(
        {.upstream_clients = {upstream}, .routing_engine = engine, .local_executor = executor});

    auto request = parse_request(
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_issue",)"
        R"("arguments":{"key":"gh#1"}}})");
    ASSERT_TRUE(request);
    const HandledRequest handled =
        testing::run_async(handle_request(registry, server, std::move(*request)));
    EXPECT_EQ(
        write_json(handled.response),
        R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"local answer"}]}})");
    ASSERT_NE(upstream->call, nullptr);
    EXPECT_EQ(executor->call, upstream->call);
}

} // namespace
} // namespace call_deadline_test
} // namespace tavrel::mcp
