// The server's loop over the line transport: lines in, lines out, log events beside them; what
// it reads while a call runs, what it answers, and what a delivered answer leaves in the session.
#include "mcp/server_loop.hpp"

#include <algorithm>
#include <csignal>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "mcp/deferred_init.hpp"
#include "mcp/local_execution.hpp"
#include "mcp/registry.hpp"
#include "mcp/server_state.hpp"
#include "mcp/server_support.hpp"
#include "mcp/telemetry.hpp"
#include "mcp/transport.hpp"
#include "pipeline/session_state.hpp"
#include "platform/stop_signals.hpp"
#include "support/fake_providers.hpp"

namespace tavrel::mcp {
namespace server_loop_test {
namespace {

struct LoopRun {
    std::string out;
    std::vector<log::Event> events;

    bool logged(log::Level level, std::string_view message) const {
        for (const auto& e : events)
            if (e.level == level && e.message == message)
                return true;
        return false;
    }
};

LoopRun run_loop(ContextRegistry& registry, ServerState& server, std::string input) {
    std::istringstream in(std::move(input));
    std::ostringstream out;
    StdioTransport transport(std::make_unique<StreamLineReader>(in),
                             std::make_unique<StreamWriter>(out));
    log::Capture capture;
    testing::run_async(run_server_loop(registry, server, transport));
    return {out.str(), capture.events()};
}

TEST(ServerLoop, AnswersEachRequestLineWithOneResponseLine) {
    ContextRegistry registry;
    ServerState server;
    const std::string input = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n"
                              "\n"
                              " \t\xC2\xA0\n"
                              "{oops\n"
                              "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
                              "\xFF\xFE\n"
                              "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"nope\"}";
    const LoopRun run = run_loop(registry, server, input);
    EXPECT_EQ(run.out,
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse "
              "error: Invalid JSON-RPC message: {oops\"}}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse "
              "error: stream did not contain valid UTF-8\"}}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"Invalid "
              "request: id must be a string or a number, not null\"}}\n");
    EXPECT_TRUE(run.logged(log::Level::Error, "Transport error: Invalid JSON-RPC message: {oops"));
    EXPECT_TRUE(run.logged(log::Level::Info, "EOF received, shutting down"));
    EXPECT_EQ(run.events.back().message, "MCP server stopped");
}

// A long line that is not a message comes back by its beginning only, once in the answer and
// once in each log event, and the next request is answered: a ping read after it first, as the
// long line is read beside the loop.
TEST(ServerLoop, ALongBadLineIsEchoedShortAndTheLoopGoesOn) {
    ContextRegistry registry;
    ServerState server;
    const std::string bad(300000, '{');
    const LoopRun run =
        run_loop(registry, server, bad + "\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    const std::string shown = std::string(200, '{') + "\xE2\x80\xA6 (300000 bytes)";
    EXPECT_EQ(run.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"
                       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":"
                       "\"Parse error: Invalid JSON-RPC message: " +
                           shown + "\"}}\n");
    EXPECT_TRUE(
        run.logged(log::Level::Error, "Transport error: Invalid JSON-RPC message: " + shown));
    for (const auto& e : run.events)
        EXPECT_LT(e.message.size(), 1000u) << e.message.substr(0, 100);
}

// A lone surrogate escape in a request is the agent's text, not a broken line: it reads as U+FFFD
// and the request is answered under its own id (a parse error under id null left the agent
// waiting out its own time limit).
TEST(ServerLoop, ALoneSurrogateEscapeIsReadAndAnsweredUnderTheRequestsId) {
    struct Case {
        const char* name;
        std::string line;
        std::string response;
    };
    const Case cases[] = {
        {"in the params of a ping",
         R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"key":"CU-\ud800"}})",
         R"({"jsonrpc":"2.0","id":5,"result":{}})"},
        {"in a tool's arguments",
         R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"use_context",)"
         R"("arguments":{"name":"CU-\ud800x\udfff"}}})",
         R"({"jsonrpc":"2.0","id":"c","result":{"content":[{"type":"text","text":)"
         "\"Configuration error: Context 'CU-\xEF\xBF\xBDx\xEF\xBF\xBD' not found\"}],"
         R"("isError":true}})"},
    };
    for (const auto& c : cases) {
        ContextRegistry registry;
        ServerState server;
        EXPECT_EQ(run_loop(registry, server, c.line + "\n").out, c.response + "\n") << c.name;
    }
}

// Every request gets an answer the client can match: a number id that is no 64-bit integer is
// echoed as written, and so is a string id with an escaped lone surrogate; a null id (which MCP
// gives no request), an id of another type, or an id given twice, is refused as an invalid request
// under id null.
TEST(ServerLoop, EveryRequestIsAnsweredUnderTheIdItWasSent) {
    const std::string not_found = R"("error":{"code":-32601,"message":"Method not found: nope"}})";
    const std::string invalid =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: )";
    struct Case {
        std::string id;
        std::string answer;
    };
    const Case cases[] = {
        {"1.5", R"({"jsonrpc":"2.0","id":1.5,)" + not_found},
        {"1e3", R"({"jsonrpc":"2.0","id":1e3,)" + not_found},
        {"-0", R"({"jsonrpc":"2.0","id":-0,)" + not_found},
        {"9223372036854775808", R"({"jsonrpc":"2.0","id":9223372036854775808,)" + not_found},
        {R"("e\ud800f")", R"({"jsonrpc":"2.0","id":"e\ud800f",)" + not_found},
        {"[1]", invalid + R"(id must be a string or a number"}})"},
        {"{}", invalid + R"(id must be a string or a number"}})"},
        {"true", invalid + R"(id must be a string or a number"}})"},
        {R"(1,"id":2)", invalid + R"(duplicate field `id`"}})"},
        {"null", invalid + R"(id must be a string or a number, not null"}})"},
    };
    for (const Case& c : cases) {
        ContextRegistry registry;
        ServerState server;
        EXPECT_EQ(
            run_loop(registry, server, R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"nope"})")
                .out,
            c.answer + "\n")
            << c.id;
    }
}

// A call whose params hold a million small numbers is read and answered under its own id, and
// so is the next request.
TEST(ServerLoop, ParamsOfManyValuesAreReadAndAnswered) {
    std::string numbers = "[1";
    for (std::size_t i = 1; i < 1'000'000; ++i)
        numbers += ",1";
    numbers += ']';
    const std::string params = R"({"name":"list_contexts","arguments":{"a":)" + numbers + "}}";
    ContextRegistry registry;
    ServerState server;
    const LoopRun run =
        run_loop(registry, server,
                 R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + "}\n" +
                     R"({"jsonrpc":"2.0","id":2,"method":"nope"})" + "\n");
    EXPECT_EQ(run.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"type\":"
                       "\"text\",\"text\":\"No contexts configured. Run: tavrel init, or tavrel "
                       "config set github.owner <owner>\"}]}}\n"
                       "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32601,\"message\":"
                       "\"Method not found: nope\"}}\n");
}

TEST(ServerLoop, StartsByNamingTheContextsAndTheActiveOne) {
    ContextRegistry registry;
    ServerState server;
    registry.ensure_context("a");
    registry.ensure_context("b");
    ASSERT_TRUE(registry.set_active_context("a"));
    const LoopRun run = run_loop(registry, server, "");
    ASSERT_FALSE(run.events.empty());
    // Only the contexts that were made: no "default" stands beside them.
    EXPECT_EQ(run.events.front().message, "Starting MCP server with 2 contexts (active: a)");
    EXPECT_EQ(run.out, "");

    ContextRegistry none;
    ServerState nothing;
    const LoopRun empty = run_loop(none, nothing, "");
    ASSERT_FALSE(empty.events.empty());
    EXPECT_EQ(empty.events.front().message, "Starting MCP server with 0 contexts (active: none)");
}

TEST(ServerLoop, TakesTheInitializedNotificationUnderBothNames) {
    ContextRegistry registry;
    ServerState server;
    const LoopRun run = run_loop(registry, server,
                                 "{\"jsonrpc\":\"2.0\",\"method\":\"initialized\"}\n"
                                 "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
                                 "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\"}\n"
                                 "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/other\"}\n");
    EXPECT_EQ(run.out, "");
    int initialized = 0;
    for (const auto& e : run.events)
        initialized += e.message == "Client initialized";
    EXPECT_EQ(initialized, 2);
    EXPECT_TRUE(run.logged(log::Level::Debug, "Request cancelled by client"));
    EXPECT_TRUE(run.logged(log::Level::Debug, "Ignoring notification: notifications/other"));
    EXPECT_FALSE(server.initialized());
}

class CountingPipeline final : public SessionPipeline {
  public:
    void advance_partition() override { ++partitions; }
    void invalidate_file(std::string_view) override {}
    int partitions = 0;
};

TEST(ServerLoop, TheCompactionSignalAdvancesThePipelinePartition) {
    ContextRegistry registry;
    auto pipeline = std::make_shared<CountingPipeline>();
    ServerState server({.pipeline = pipeline});
    const std::string compact =
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/tavrel/compact\"}\n";
    const LoopRun run = run_loop(registry, server, compact + compact);
    EXPECT_EQ(pipeline->partitions, 2);
    EXPECT_TRUE(
        run.logged(log::Level::Info,
                   "Host compaction signal received \xE2\x80\x94 advancing dedup partition"));
}

// Accepts nothing: the agent has closed its end. Counts the lines it was handed.
class ClosedWriter final : public ByteWriter {
  public:
    TransportResult<void> write(std::string_view) override {
        ++attempts;
        return tl::unexpected(TransportError::io("Broken pipe"));
    }
    TransportResult<void> flush() override { return {}; }
    int attempts = 0;
};

// The session ends at the first line that cannot be written: nothing after it is written, nor
// waited for (the input's end is never reached).
TEST(ServerLoop, AResponseThatCannotBeWrittenEndsTheLoop) {
    ContextRegistry registry;
    ServerState server;
    std::istringstream in("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
                          "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"initialize\"}\n"
                          "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n");
    auto writer = std::make_unique<ClosedWriter>();
    const ClosedWriter& closed = *writer;
    StdioTransport transport(std::make_unique<StreamLineReader>(in), std::move(writer));
    log::Capture capture;
    testing::run_async(run_server_loop(registry, server, transport));
    EXPECT_TRUE(capture.has(log::Level::Error, "Failed to write response: Broken pipe"));
    EXPECT_FALSE(capture.has(log::Level::Info, "EOF received, shutting down"));
    EXPECT_TRUE(capture.has(log::Level::Info, "MCP server stopped"));
    EXPECT_EQ(closed.attempts, 1);
}

TEST(ServerLoop, TheFirstToolListWaitsForTheDeferredInitialisation) {
    boost::asio::io_context io;
    ContextRegistry registry;
    auto [sender, receiver] = make_deferred_init_channel(io.get_executor());
    ServerState server({.deferred_init = std::move(receiver)});
    { DeferredInitSender gone = std::move(sender); }
    const LoopRun run = run_loop(registry, server,
                                 "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n"
                                 "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n"
                                 "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/list\"}\n");
    int cancelled = 0;
    for (const auto& e : run.events)
        cancelled += e.message == "Deferred initialization was cancelled";
    EXPECT_EQ(cancelled, 1);
    EXPECT_NE(run.out.find("\"id\":3,\"result\":{\"tools\":[{\"name\":\"list_contexts\""),
              std::string::npos);
}

// The input of an agent that writes its lines over time: each line after its pause.
class TimedLines final : public LineReader {
  public:
    using Line = std::pair<std::chrono::milliseconds, std::string>;
    explicit TimedLines(std::vector<Line> lines) : m_lines(std::move(lines)) {}

    TransportResult<std::size_t> read_line(std::string&, std::size_t) override { return 0; }
    boost::asio::awaitable<TransportResult<std::size_t>> async_read_line(std::string& line,
                                                                         std::size_t) override {
        if (m_next == m_lines.size())
            co_return std::size_t{0};
        const auto& [pause, text] = m_lines[m_next++];
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
        co_await timer.async_wait(boost::asio::use_awaitable);
        line = text + "\n";
        co_return line.size();
    }

  private:
    std::vector<Line> m_lines;
    std::size_t m_next = 0;
};

// A provider tool that takes `delay` to answer, waiting on a timer as a transfer would; it notes
// when its call started and when its coroutine ended, whether it answered or was stopped.
class SlowExecutor final : public testing::ProviderToolExecutor {
  public:
    using Clock = std::chrono::steady_clock;
    explicit SlowExecutor(std::chrono::milliseconds delay) : m_delay(delay) {}

    core::AsyncResult<RenderedOutput> execute_tool(std::string name, executor::JsonArguments,
                                                   std::shared_ptr<core::Provider>) const override {
        started.push_back(name);
        struct NoteEnd {
            const SlowExecutor* self;
            ~NoteEnd() { self->ended.push_back(Clock::now()); }
        } note{this};
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, m_delay);
        co_await timer.async_wait(boost::asio::use_awaitable);
        co_return RenderedOutput("done " + name);
    }

    mutable std::vector<std::string> started;
    mutable std::vector<Clock::time_point> ended;

  private:
    std::chrono::milliseconds m_delay;
};

std::string tool_call(int id, std::string_view tool) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
           ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + std::string(tool) + "\"}}";
}

std::string cancel_line(std::string_view request_id) {
    return "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{"
           "\"requestId\":" +
           std::string(request_id) + ",\"reason\":\"gave up\"}}";
}

struct TimedRun {
    std::string out;
    SlowExecutor::Clock::time_point started;
    std::chrono::milliseconds took{};
};

TimedRun run_timed(ContextRegistry& registry, ServerState& server,
                   std::vector<TimedLines::Line> lines, ServerLoopOptions options = {}) {
    std::ostringstream out;
    StdioTransport transport(std::make_unique<TimedLines>(std::move(lines)),
                             std::make_unique<StreamWriter>(out));
    log::Capture quiet;
    const auto started = SlowExecutor::Clock::now();
    testing::run_async(run_server_loop(registry, server, transport, std::move(options)));
    return {out.str(), started,
            std::chrono::duration_cast<std::chrono::milliseconds>(SlowExecutor::Clock::now() -
                                                                  started)};
}

// A call that runs long holds nothing else up for good: what comes meanwhile is read and queued,
// the client's cancellation stops the call (its coroutine ends at once and it gets no answer), a
// cancelled request still waiting is dropped, and the rest is answered in order.
TEST(ServerLoop, ACancelledCallStopsAtOnceUnansweredAndTheQueuedRequestsFollowInOrder) {
    using std::chrono::milliseconds;
    ContextRegistry registry;
    registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
    auto executor = std::make_shared<SlowExecutor>(std::chrono::seconds(30));
    ServerState server({.local_executor = executor});
    const TimedRun run =
        run_timed(registry, server,
                  {
                      {milliseconds(0), tool_call(1, "get_issues")},
                      {milliseconds(20), "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}"},
                      {milliseconds(0), tool_call(3, "list_contexts")},
                      {milliseconds(0), tool_call(4, "get_issue")},
                      // Not a request that is running or waiting: nothing happens.
                      {milliseconds(0), cancel_line("\"1\"")},
                      {milliseconds(0), cancel_line("99")},
                      // Waiting: dropped; running: stopped.
                      {milliseconds(0), cancel_line("4")},
                      {milliseconds(100), cancel_line("1")},
                  });
    EXPECT_EQ(run.out, "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n"
                       "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"content\":[{\"type\":"
                       "\"text\",\"text\":\"* default (active)\"}]}}\n");
    EXPECT_EQ(executor->started, (std::vector<std::string>{"get_issues"}));
    // The call's coroutine ended within a second of the cancellation (sent 120 ms in), far from
    // its 30 seconds, and the run ended with the input.
    ASSERT_EQ(executor->ended.size(), 1u);
    EXPECT_LT(executor->ended[0] - run.started, milliseconds(1120));
    EXPECT_LT(run.took, milliseconds(5000));
}

// What a first call would load is loaded beside the loop once the client has its initialize
// answer and nothing waits to be answered, never before it nor without one, and once only. A call
// that comes meanwhile waits for the loads (a cancelled one gets no answer and runs nothing); the
// loop answers on: a ping is answered while the call waits. Input that ends with the handshake
// loads nothing.
TEST(ServerLoop, TheFirstCallWaitsForTheLoadsStartedOnceInitializeIsAnswered) {
    using namespace std::chrono_literals;
    const std::string initialize = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}";
    const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}";
    struct Case {
        const char* name;
        std::vector<TimedLines::Line> lines;
        // The ids of the answers in the order they were written.
        std::string answered;
        int warm_ups;
        std::vector<std::string> tools_run;
    };
    const Case cases[] = {
        {"a call soon after initialize",
         {{0ms, initialize}, {20ms, tool_call(2, "get_issues")}, {20ms, ping}},
         "1 3 2",
         1,
         {"get_issues"}},
        {"a call cancelled while it waits",
         {{0ms, initialize},
          {20ms, tool_call(2, "get_issues")},
          {20ms, cancel_line("2")},
          {0ms, ping}},
         "1 3",
         1,
         {}},
        {"a second initialize, refused",
         {{0ms, initialize},
          {20ms, "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"initialize\"}"},
          {20ms, tool_call(4, "get_issues")}},
         "1 2 4",
         1,
         {"get_issues"}},
        {"no initialize",
         {{0ms, tool_call(2, "get_issues")}, {0ms, ping}},
         "3 2",
         0,
         {"get_issues"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContextRegistry registry;
        registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
        auto executor = std::make_shared<SlowExecutor>(0ms);
        ServerState server({.local_executor = executor});
        std::ostringstream out;
        StdioTransport transport(std::make_unique<TimedLines>(c.lines),
                                 std::make_unique<StreamWriter>(out));
        int warm_ups = 0;
        std::string out_at_warm_up;
        std::string out_at_done;
        ServerLoopOptions::WarmUpDone done;
        bool handed_over = false;
        ServerLoopOptions options;
        options.warm_up = [&](ServerLoopOptions::WarmUpDone told) {
            ++warm_ups;
            out_at_warm_up = out.str();
            done = std::move(told);
        };
        log::Capture quiet;
        testing::run_async([&]() -> boost::asio::awaitable<void> {
            // The loads end well after every line has come.
            boost::asio::steady_timer loaded(co_await boost::asio::this_coro::executor, 150ms);
            loaded.async_wait([&](boost::system::error_code error) {
                out_at_done = out.str();
                if (!error && done)
                    done([&](ServerState& handed) { handed_over = &handed == &server; });
            });
            co_await run_server_loop(registry, server, transport, options);
            loaded.cancel();
        }());
        std::string answered;
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find("\"id\":");
            answered +=
                (answered.empty() ? "" : " ") + line.substr(at + 5, line.find(',', at) - at - 5);
        }
        EXPECT_EQ(answered, c.answered) << out.str().substr(0, 1000);
        EXPECT_EQ(warm_ups, c.warm_ups);
        EXPECT_EQ(executor->started, c.tools_run);
        if (c.warm_ups > 0) {
            // Started with initialize's answer written, and that answer alone.
            EXPECT_TRUE(out_at_warm_up.starts_with("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":"))
                << out_at_warm_up;
            EXPECT_EQ(std::count(out_at_warm_up.begin(), out_at_warm_up.end(), '\n'), 1);
            // Nothing ran before the loads were over, and what they built was handed to the
            // server first.
            EXPECT_EQ(out_at_done.find("\"id\":2,\"result\":{\"content\""), std::string::npos);
            EXPECT_EQ(handed_over, !c.tools_run.empty());
        }
    }

    // The handshake and the tool list at once, then the end of the input.
    ContextRegistry registry;
    registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
    std::istringstream in(initialize +
                          "\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
    std::ostringstream out;
    StdioTransport transport(std::make_unique<StreamLineReader>(in),
                             std::make_unique<StreamWriter>(out));
    int warm_ups = 0;
    ServerLoopOptions options;
    options.warm_up = [&](ServerLoopOptions::WarmUpDone done) {
        ++warm_ups;
        done({});
    };
    log::Capture quiet;
    ServerState server;
    testing::run_async(run_server_loop(registry, server, transport, options));
    const std::string written = out.str();
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2) << written.substr(0, 300);
    EXPECT_EQ(warm_ups, 0);
}

// A tools/list waits for the upstream servers still coming up only while no request waits
// behind it: one that comes meanwhile, or one waiting already when the list's turn comes, makes
// the list be answered with what is up by then, and the call behind it follows at once.
TEST(ServerLoop, AToolListWaitingForUpstreamServersIsHurriedByARequestBehindIt) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::vector<TimedLines::Line> lines;
        std::string out_start;
    };
    const std::string list = "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}";
    const Case cases[] = {
        {"a call that comes while the list waits",
         {{0ms, list}, {50ms, tool_call(3, "list_contexts")}},
         "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"tools\":["},
        {"a call that waits already when the list's turn comes",
         {{0ms, tool_call(1, "get_issues")}, {0ms, list}, {0ms, tool_call(3, "list_contexts")}},
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"type\":\"text\",\"text\":"
         "\"done get_issues\"}]}}\n{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"tools\":["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context io;
        ContextRegistry registry;
        registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
        auto [made_sender, receiver] = make_deferred_init_channel(io.get_executor());
        ServerState server({.deferred_init = std::move(receiver),
                            .local_executor = std::make_shared<SlowExecutor>(100ms)});
        std::optional<DeferredInitSender> sender(std::move(made_sender));
        // The set-up's part: the built-in tool section at once, as after the remote
        // configuration; hurried, the result with what is up (nothing here).
        (void)sender->send_settings(std::nullopt);
        bool hurried = false;
        sender->on_hurry([&] {
            hurried = true;
            (void)sender->send(DeferredInitResult{});
        });
        std::ostringstream out;
        StdioTransport transport(std::make_unique<TimedLines>(c.lines),
                                 std::make_unique<StreamWriter>(out));
        log::Capture quiet;
        testing::run_async([&]() -> boost::asio::awaitable<void> {
            // Unhurried, the list would wait for good: the set-up goes away after a while instead,
            // which answers the list without upstream servers.
            boost::asio::steady_timer gone(co_await boost::asio::this_coro::executor, 5s);
            gone.async_wait([&](boost::system::error_code error) {
                if (!error)
                    sender.reset();
            });
            co_await run_server_loop(registry, server, transport);
            gone.cancel();
        }());
        EXPECT_TRUE(hurried);
        EXPECT_TRUE(out.str().starts_with(c.out_start)) << out.str().substr(0, 300);
        EXPECT_NE(out.str().find("\n{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"content\":"),
                  std::string::npos);
    }
}

// A tool list answered in haste, without a server still coming up, is not the client's last word
// on the tools: initialize says the list changes, and once the server joins the client is told so,
// once however many updates come before it lists again; that list has the server's tools.
TEST(ServerLoop, ServersThatJoinAfterAHurriedToolListAreAnnouncedOnce) {
    using namespace std::chrono_literals;
    boost::asio::io_context io;
    ContextRegistry registry;
    registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
    auto [made_sender, receiver] = make_deferred_init_channel(io.get_executor());
    ServerState server({.deferred_init = std::move(receiver)});
    std::optional<DeferredInitSender> sender(std::move(made_sender));
    (void)sender->send_settings(std::nullopt);
    sender->on_hurry([&] { (void)sender->send(DeferredInitResult{}); });
    const auto joined = [] {
        auto slow = std::make_shared<UpstreamClient>("slow", std::nullopt);
        slow->set_tools({ToolDefinition{"echo", "Echoes", codec::json::Object{{"type", "object"}},
                                        std::nullopt}});
        UpstreamUpdate update;
        update.upstream_clients = {slow};
        return update;
    };
    const std::string list = "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}";
    std::ostringstream out;
    StdioTransport transport(
        std::make_unique<TimedLines>(std::vector<TimedLines::Line>{
            {0ms, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}"},
            {0ms, list},
            {0ms, tool_call(3, "list_contexts")},
            // Listed again only well after the server joined.
            {600ms, "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/list\"}"},
            {100ms, tool_call(5, "list_contexts")}}),
        std::make_unique<StreamWriter>(out));
    log::Capture quiet;
    testing::run_async([&]() -> boost::asio::awaitable<void> {
        // The server joins, and again (another one up), before the client lists again.
        const auto executor = co_await boost::asio::this_coro::executor;
        std::vector<std::unique_ptr<boost::asio::steady_timer>> joins;
        for (const auto at : {200ms, 300ms}) {
            joins.push_back(std::make_unique<boost::asio::steady_timer>(executor, at));
            joins.back()->async_wait([&](boost::system::error_code error) {
                if (!error)
                    sender->update(joined());
            });
        }
        co_await run_server_loop(registry, server, transport);
        sender.reset();
    }());

    std::vector<std::string> lines;
    std::istringstream written(out.str());
    for (std::string line; std::getline(written, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u) << out.str().substr(0, 2000);
    EXPECT_NE(lines[0].find(R"("capabilities":{"tools":{"listChanged":true}})"), std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)"));
    EXPECT_EQ(lines[1].find("slow__echo"), std::string::npos);
    EXPECT_TRUE(lines[2].starts_with(R"({"jsonrpc":"2.0","id":3,)")) << lines[2];
    EXPECT_EQ(lines[3], R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
    EXPECT_TRUE(lines[4].starts_with(R"({"jsonrpc":"2.0","id":4,"result":{"tools":[)"));
    EXPECT_NE(lines[4].find(R"({"name":"slow__echo","description":"[slow] Echoes")"),
              std::string::npos);
    EXPECT_TRUE(lines[5].starts_with(R"({"jsonrpc":"2.0","id":5,)")) << lines[5];
}

// use_context changes what the client would list when the new context's providers serve other
// tools: the client is told once, until it lists again; a switch to a context of the same tools,
// or one before any list, tells nothing.
TEST(ServerLoop, AContextSwitchThatChangesTheToolsIsAnnouncedOnce) {
    ContextRegistry registry;
    ServerState server;
    registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
    registry.add_provider("twin", std::make_shared<testing::FakeProvider>("gitlab"));
    registry.add_provider("tracker", std::make_shared<testing::FakeProvider>("jira"));
    const auto use = [](int id, std::string_view context) {
        return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
               ",\"method\":\"tools/call\",\"params\":{\"name\":\"use_context\","
               "\"arguments\":{\"name\":\"" +
               std::string(context) + "\"}}}\n";
    };
    const auto list = [](int id) {
        return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
               ",\"method\":\"tools/list\"}\n";
    };
    const std::string input = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n" +
                              use(2, "tracker") + use(3, "default") + list(4) + use(5, "twin") +
                              use(6, "tracker") + use(7, "default") + use(8, "tracker") + list(9) +
                              use(10, "default");
    const auto run = run_loop(registry, server, input);

    const std::string told = R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";
    std::vector<std::string> shown;
    std::istringstream written(run.out);
    for (std::string line; std::getline(written, line);) {
        if (line == told) {
            shown.push_back("told");
            continue;
        }
        const auto response = codec::json::parse(line);
        ASSERT_TRUE(response) << line;
        shown.push_back(codec::json::write(*response->find("id")));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "told", "7", "8", "9",
                                               "10", "told"}));
    EXPECT_NE(run.out.find(R"("capabilities":{"tools":{"listChanged":true}})"), std::string::npos);
    EXPECT_TRUE(run.logged(log::Level::Info, "The active context serves other tools: telling "
                                             "the client the tool list changed"));
}

// The input ends while a call runs: the call finishes and is answered, then the loop stops.
TEST(ServerLoop, AtTheEndOfInputTheRunningCallIsStillAnswered) {
    ContextRegistry registry;
    registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
    auto executor = std::make_shared<SlowExecutor>(std::chrono::milliseconds(200));
    ServerState server({.local_executor = executor});
    const TimedRun run = run_timed(registry, server,
                                   {{std::chrono::milliseconds(0), tool_call(1, "get_issues")},
                                    {std::chrono::milliseconds(0), tool_call(2, "get_issues")}});
    EXPECT_EQ(run.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"type\":\"text\","
                       "\"text\":\"done get_issues\"}]}}\n"
                       "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":[{\"type\":\"text\","
                       "\"text\":\"done get_issues\"}]}}\n");
}

// ---------------------------------------------------------------------------------------------
// What a call that gets no answer leaves behind: nothing

// A door a test opens from inside a call; the input waits behind it.
struct Gate {
    explicit Gate(const boost::asio::any_io_executor& executor)
        : timer(executor, boost::asio::steady_timer::time_point::max()) {}
    void open() {
        opened = true;
        timer.cancel();
    }
    boost::asio::awaitable<void> pass() {
        if (!opened)
            (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    boost::asio::steady_timer timer;
    bool opened = false;
};

// Lines that come when their gate opens (no gate: at once); one with no text never ends, so the
// loop reads on until it is stopped.
class GatedLines final : public LineReader {
  public:
    struct Line {
        Gate* gate = nullptr;
        std::optional<std::string> text;
    };
    explicit GatedLines(std::vector<Line> lines) : m_lines(std::move(lines)) {}

    TransportResult<std::size_t> read_line(std::string&, std::size_t) override { return 0; }
    boost::asio::awaitable<TransportResult<std::size_t>> async_read_line(std::string& line,
                                                                         std::size_t) override {
        if (m_next == m_lines.size())
            co_return std::size_t{0};
        const Line& next = m_lines[m_next++];
        if (next.gate != nullptr)
            co_await next.gate->pass();
        if (!next.text) {
            boost::asio::steady_timer never(co_await boost::asio::this_coro::executor,
                                            boost::asio::steady_timer::time_point::max());
            (void)co_await never.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            co_return tl::unexpected(TransportError::io("stopped"));
        }
        line = *next.text + "\n";
        co_return line.size();
    }

  private:
    std::vector<Line> m_lines;
    std::size_t m_next = 0;
};

// How a call loses its answer.
enum class Loss : std::uint8_t {
    // The cancellation is read after the call's last transfer ended, before the loop takes its
    // result.
    CancelAfterResult,
    // The cancellation comes while the call waits on its transfer.
    CancelDuringCall,
    // A stop signal comes while the call waits on its transfer.
    StopSignal,
};

// A provider tool that answers `reply`; while `loss` is set it brings that loss about first.
class LosingExecutor final : public testing::ProviderToolExecutor {
  public:
    core::AsyncResult<RenderedOutput> execute_tool(std::string, executor::JsonArguments,
                                                   std::shared_ptr<core::Provider>) const override {
        if (loss == Loss::StopSignal)
            std::raise(SIGTERM);
        if (loss && *loss != Loss::CancelAfterResult) {
            if (gate != nullptr)
                gate->open();
            // A stopped transfer fails the call, as the HTTP client's does.
            boost::asio::steady_timer transfer(co_await boost::asio::this_coro::executor,
                                               std::chrono::seconds(30));
            auto [stopped] =
                co_await transfer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (stopped)
                co_return core::fail(core::CoreError::http("transfer stopped"));
        }
        // The last transfer ended: what the client sent meanwhile can be read now.
        if (loss == Loss::CancelAfterResult && gate != nullptr)
            gate->open();
        co_return RenderedOutput(reply);
    }

    std::string reply;
    std::optional<Loss> loss;
    Gate* gate = nullptr;
};

std::string answer_text(const std::string& line) {
    auto parsed = codec::json::parse(line);
    if (!parsed || !parsed->find("result"))
        return "(no result) " + line;
    return parsed->find("result")->find("content")->as_array().at(0).find("text")->as_string();
}

// A call whose answer is never written commits nothing: the same call next time is answered in
// full (no reference to a text the client never received, no fail-fast refusal counted from an
// empty answer it never saw), and telemetry records only the answered call.
TEST(ServerLoopDelivery, ACallThatGetsNoAnswerLeavesNoTrace) {
    struct Case {
        const char* name;
        Loss loss;
        std::string reply;
    };
    const std::string text(800, 't');
    const Case cases[] = {
        {"cancel after the result, repeated text", Loss::CancelAfterResult, text},
        {"cancel after the result, empty answer", Loss::CancelAfterResult, ""},
        {"cancel during the call, repeated text", Loss::CancelDuringCall, text},
        {"cancel during the call, empty answer", Loss::CancelDuringCall, ""},
        {"stop signal, repeated text", Loss::StopSignal, text},
        {"stop signal, empty answer", Loss::StopSignal, ""},
    };
    for (const Case& c : cases) {
        boost::asio::io_context io;
        ContextRegistry registry;
        registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
        auto executor = std::make_shared<LosingExecutor>();
        executor->reply = c.reply;
        executor->loss = c.loss;
        pipeline::AdaptiveConfig config;
        config.tools["get_issue"].fail_fast_after_n = 1;
        pipeline::add_default_tool_value_models(config.tools);
        auto telemetry = std::make_shared<TelemetryQueue>(16);
        ServerState server(
            {.telemetry = telemetry,
             .pipeline = std::make_shared<pipeline::LayeredSession>(config, "mcp_test"),
             .local_executor = executor});

        Gate sent(io.get_executor());
        executor->gate = &sent;
        std::vector<GatedLines::Line> first = {{nullptr, tool_call(1, "get_issue")}};
        if (c.loss == Loss::StopSignal)
            first.push_back({nullptr, std::nullopt});
        else
            first.push_back({&sent, cancel_line("1")});
        std::ostringstream lost;
        {
            StdioTransport transport(std::make_unique<GatedLines>(std::move(first)),
                                     std::make_unique<StreamWriter>(lost));
            std::optional<platform::StopSignals> signals;
            if (c.loss == Loss::StopSignal)
                signals.emplace(io.get_executor());
            ServerLoopOptions options;
            options.stop_signals = signals ? &*signals : nullptr;
            log::Capture quiet;
            boost::asio::co_spawn(io, run_server_loop(registry, server, transport, options),
                                  boost::asio::detached);
            io.run();
        }
        EXPECT_EQ(lost.str(), "") << c.name;

        executor->loss.reset();
        executor->gate = nullptr;
        std::ostringstream out;
        StdioTransport again(std::make_unique<GatedLines>(std::vector<GatedLines::Line>{
                                 {nullptr, tool_call(2, "get_issue")}}),
                             std::make_unique<StreamWriter>(out));
        log::Capture quiet;
        testing::run_async(run_server_loop(registry, server, again));
        EXPECT_EQ(answer_text(out.str()), c.reply) << c.name;
        EXPECT_EQ(telemetry->size(), 1u) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// What the reader answers itself, and what it holds

// A ping during a long call is answered at once, ahead of the call, which still runs to its
// answer; the error for a line that is no message comes at once too.
TEST(ServerLoopReader, APingOrABadLineDuringACallIsAnsweredBeforeTheCall) {
    using std::chrono::milliseconds;
    ContextRegistry registry;
    registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
    auto executor = std::make_shared<SlowExecutor>(milliseconds(300));
    ServerState server({.local_executor = executor});
    const TimedRun run =
        run_timed(registry, server,
                  {{milliseconds(0), tool_call(1, "get_issues")},
                   {milliseconds(20), R"({"jsonrpc":"2.0","id":2,"method":"ping"})"},
                   {milliseconds(0), "{oops"}});
    EXPECT_EQ(run.out, "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n"
                       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":"
                       "\"Parse error: Invalid JSON-RPC message: {oops\"}}\n"
                       "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"type\":\"text\","
                       "\"text\":\"done get_issues\"}]}}\n");
}

// Lines handed out, counted; each is `size` bytes of an unknown method's params.
class CountedLines final : public LineReader {
  public:
    CountedLines(std::string first, std::size_t count, std::size_t size)
        : m_first(std::move(first)), m_count(count), m_size(size) {}

    TransportResult<std::size_t> read_line(std::string& line, std::size_t) override {
        if (handed > m_count)
            return std::size_t{0};
        line = handed == 0
                   ? m_first
                   : R"({"jsonrpc":"2.0","id":)" + std::to_string(100 + handed) +
                         R"(,"method":"nope","params":")" + std::string(m_size, 'p') + "\"}";
        line += '\n';
        ++handed;
        return line.size();
    }

    std::size_t handed = 0;

  private:
    std::string m_first;
    std::size_t m_count;
    std::size_t m_size;
};

// A provider tool that notes how many lines had been read when it answered.
class NotingExecutor final : public testing::ProviderToolExecutor {
  public:
    explicit NotingExecutor(const CountedLines* lines) : m_lines(lines) {}
    core::AsyncResult<RenderedOutput> execute_tool(std::string, executor::JsonArguments,
                                                   std::shared_ptr<core::Provider>) const override {
        boost::asio::steady_timer transfer(co_await boost::asio::this_coro::executor,
                                           std::chrono::milliseconds(100));
        co_await transfer.async_wait(boost::asio::use_awaitable);
        read_meanwhile = m_lines->handed;
        co_return RenderedOutput("done");
    }
    mutable std::size_t read_meanwhile = 0;

  private:
    const CountedLines* m_lines;
};

// While a call runs the reader holds what it read up to a number of bytes: one line that fits and
// the one that filled the queue. It reads on: each request beyond is refused at once under its
// own id, the limit named, and every line is answered.
TEST(ServerLoopReader, WhatWaitsIsBoundedInBytes) {
    auto lines = std::make_unique<CountedLines>(tool_call(1, "get_issues"), 6, 1500);
    ContextRegistry registry;
    registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
    auto executor = std::make_shared<NotingExecutor>(lines.get());
    ServerState server({.local_executor = executor});
    std::ostringstream out;
    StdioTransport transport(std::move(lines), std::make_unique<StreamWriter>(out));
    ServerLoopOptions options;
    options.max_queued_bytes = 2000;
    log::Capture capture;
    testing::run_async(run_server_loop(registry, server, transport, options));
    EXPECT_EQ(executor->read_meanwhile, 7u);
    const std::string busy =
        R"(,"error":{"code":-32000,"message":"Server busy: the requests waiting to be answered )"
        R"(reach the limit of 256 requests or 2000 bytes; send this one again once earlier ones )"
        R"(are answered"}})";
    std::string expected;
    for (int id = 103; id <= 106; ++id)
        expected += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + busy + "\n";
    expected += R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"done"}]}})"
                "\n";
    for (int id = 101; id <= 102; ++id)
        expected += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                    R"(,"error":{"code":-32601,"message":"Method not found: nope"}})" + "\n";
    EXPECT_EQ(out.str(), expected);
    // Once a time the queue fills.
    int told = 0;
    for (const auto& e : capture.events())
        told += e.message == "The requests waiting to be answered reach the limit of 256 requests "
                             "or 2000 bytes; refusing more until they are answered";
    EXPECT_EQ(told, 1);
}

// A provider tool that answers "done {n}" for {"limit": n}; {"search": "hold"} holds the call for
// 30 seconds, as a transfer that does not answer would, and opens `started` as it begins.
class HoldingExecutor final : public testing::ProviderToolExecutor {
  public:
    core::AsyncResult<RenderedOutput> execute_tool(std::string, executor::JsonArguments arguments,
                                                   std::shared_ptr<core::Provider>) const override {
        if (arguments.value().find("search") != nullptr) {
            if (started != nullptr)
                started->open();
            boost::asio::steady_timer transfer(co_await boost::asio::this_coro::executor,
                                               std::chrono::seconds(30));
            auto [stopped] =
                co_await transfer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            held_call_stopped = static_cast<bool>(stopped);
            co_return core::fail(core::CoreError::http("transfer stopped"));
        }
        co_return RenderedOutput("done " +
                                 std::to_string(arguments.value().find("limit")->as_uint()));
    }
    Gate* started = nullptr;
    mutable bool held_call_stopped = false;
};

std::string numbered_call(int id, std::size_t padding = 0) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"get_issues","arguments":{"limit":)" +
           std::to_string(id) + R"(,"pad":")" + std::string(padding, 'p') + R"("}}})";
}

// While the queue is full, behind a call that holds, the reader reads on: a request beyond it is
// refused at once under its own id, the limit named; a ping is answered; a cancellation drops
// the queued request it names and stops the running call, which gets no answer. The queued calls
// are then answered in order. The same whether the queue is full by its lines or by its bytes.
TEST(ServerLoopReader, ControlMessagesAreReadWhileTheQueueIsFull) {
    struct Case {
        const char* name;
        std::size_t max_bytes;
        int queued;
        std::size_t padding;
        const char* limit;
    };
    const Case cases[] = {
        {"full by its lines", k_max_line_bytes, 256, 0, "256 requests or 32 MiB"},
        {"full by its bytes", 16000, 4, 4000, "256 requests or 16000 bytes"},
    };
    for (const Case& c : cases) {
        boost::asio::io_context io;
        ContextRegistry registry;
        registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
        auto executor = std::make_shared<HoldingExecutor>();
        Gate started(io.get_executor());
        executor->started = &started;
        ServerState server({.local_executor = executor});
        std::vector<GatedLines::Line> lines = {
            {nullptr, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)"
                      R"({"name":"get_issues","arguments":{"search":"hold"}}})"}};
        for (int id = 2; id < 2 + c.queued; ++id)
            lines.push_back({id == 2 ? &started : nullptr, numbered_call(id, c.padding)});
        lines.push_back({nullptr, numbered_call(1000)});
        lines.push_back({nullptr, R"({"jsonrpc":"2.0","id":"p","method":"ping"})"});
        lines.push_back({nullptr, cancel_line("3")});
        lines.push_back({nullptr, cancel_line("1")});
        std::ostringstream out;
        StdioTransport transport(std::make_unique<GatedLines>(std::move(lines)),
                                 std::make_unique<StreamWriter>(out));
        ServerLoopOptions options;
        options.max_queued_bytes = c.max_bytes;
        log::Capture quiet;
        boost::asio::co_spawn(io, run_server_loop(registry, server, transport, options),
                              boost::asio::detached);
        io.run();

        std::string expected =
            R"({"jsonrpc":"2.0","id":1000,"error":{"code":-32000,"message":"Server busy: the )"
            R"(requests waiting to be answered reach the limit of )" +
            std::string(c.limit) +
            R"(; send this one again once earlier ones are answered"}})"
            "\n"
            R"({"jsonrpc":"2.0","id":"p","result":{}})"
            "\n";
        for (int id = 2; id < 2 + c.queued; ++id)
            if (id != 3)
                expected += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                            R"(,"result":{"content":[{"type":"text","text":"done )" +
                            std::to_string(id) + "\"}]}}\n";
        EXPECT_EQ(out.str(), expected) << c.name;
        EXPECT_TRUE(executor->held_call_stopped) << c.name;
    }
}

// What the log holds of a value a peer sent (a tool's name, a method, a request id, a client's
// name) is an excerpt, however long the value: each event stays short, and still names it.
TEST(ServerLoopLog, APeersLongValueIsLoggedAsAnExcerpt) {
    const std::string value(std::size_t{1} << 20, 'n');
    const std::pair<const char*, std::string> cases[] = {
        {"a tool's name", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
                              value + R"(","arguments":{}}})"},
        {"a method", R"({"jsonrpc":"2.0","id":1,"method":")" + value + R"("})"},
        {"a notification's method", R"({"jsonrpc":"2.0","method":")" + value + R"("})"},
        {"a request id", R"({"jsonrpc":"2.0","id":")" + value + R"(","method":"nope"})"},
        {"a client's name",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
         R"("2025-06-18","capabilities":{},"clientInfo":{"name":")" +
             value + R"(","version":"1"}}})"},
    };
    const std::string excerpt = log::peer_value(value);
    for (const auto& [name, line] : cases) {
        ContextRegistry registry;
        registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
        ServerState server;
        const LoopRun run = run_loop(registry, server, line + "\n");
        bool named = false;
        for (const auto& e : run.events) {
            std::size_t bytes = e.message.size();
            for (const auto& [field, text] : e.fields) {
                bytes += field.size() + text.size();
                named = named || text.find(excerpt) != std::string::npos;
            }
            named = named || e.message.find(excerpt) != std::string::npos;
            EXPECT_LE(bytes, 1024u) << name << ": " << e.message.substr(0, 100);
        }
        EXPECT_TRUE(named) << name << ": no event names the value";
    }
}

// ---------------------------------------------------------------------------------------------
// Order under load

// A provider tool whose arguments say how long it takes ({"offset": ms}) and what it answers
// ({"limit": k} gives "done k").
class ArgumentExecutor final : public testing::ProviderToolExecutor {
  public:
    core::AsyncResult<RenderedOutput> execute_tool(std::string, executor::JsonArguments arguments,
                                                   std::shared_ptr<core::Provider>) const override {
        boost::asio::steady_timer transfer(
            co_await boost::asio::this_coro::executor,
            std::chrono::microseconds(arguments.value().find("offset")->as_uint() * 100));
        co_await transfer.async_wait(boost::asio::use_awaitable);
        co_return RenderedOutput("done " +
                                 std::to_string(arguments.value().find("limit")->as_uint()));
    }
};

// Hundreds of pipelined calls, pings, lines that are no message, and cancellations of ids that
// are running, waiting, answered or reused: every output line is JSON, the calls are answered in
// the order they were sent, each at most once, and exactly once when its id was never named by
// a cancellation; every ping and every bad line is answered once.
TEST(ServerLoopStress, PipelinedCallsWithCancelsAndReusedIdsAreAnsweredInOrderAtMostOnce) {
    std::mt19937 random(20250611);
    const auto pick = [&](int below) { return static_cast<int>(random() % below); };
    std::vector<TimedLines::Line> lines;
    // Calls take ids 0..59 again and again; only ids 40..59 are ever cancelled.
    std::map<int, int> sent_by_n;
    std::set<int> cancelled_ids;
    std::vector<std::pair<int, int>> calls; // (n, id) in the order sent
    int pings = 0;
    int bad_lines = 0;
    for (int n = 0; n < 400; ++n) {
        const int id = pick(60);
        lines.push_back({std::chrono::milliseconds(pick(3) == 0 ? 1 : 0),
                         R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                             R"(,"method":"tools/call","params":{"name":"get_issues",)"
                             R"("arguments":{"limit":)" +
                             std::to_string(n) + R"(,"offset":)" + std::to_string(pick(20)) +
                             "}}}"});
        calls.emplace_back(n, id);
        sent_by_n[n] = id;
        switch (pick(6)) {
        case 0: {
            const int target = 40 + pick(20);
            cancelled_ids.insert(target);
            lines.push_back({std::chrono::milliseconds(0), cancel_line(std::to_string(target))});
            break;
        }
        case 1:
            lines.push_back({std::chrono::milliseconds(0), R"({"jsonrpc":"2.0","id":"p)" +
                                                               std::to_string(pings++) +
                                                               R"(","method":"ping"})"});
            break;
        case 2:
            ++bad_lines;
            lines.push_back({std::chrono::milliseconds(0), "{not json"});
            break;
        default:
            break;
        }
    }
    ContextRegistry registry;
    registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
    ServerState server({.local_executor = std::make_shared<ArgumentExecutor>()});
    // Room for every call: what is asked here is the order, not the bound (a refused call would
    // be one answered out of its turn).
    ServerLoopOptions options;
    options.max_queued_requests = lines.size();
    const TimedRun run = run_timed(registry, server, std::move(lines), options);

    std::vector<int> answered;
    int ping_answers = 0;
    int error_answers = 0;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) {
        auto parsed = codec::json::parse(line);
        ASSERT_TRUE(parsed) << line;
        if (parsed->find("error")) {
            ++error_answers;
            continue;
        }
        const codec::json::Value* id = parsed->find("id");
        if (id->is_string()) {
            ++ping_answers;
            continue;
        }
        const std::string text = answer_text(line);
        ASSERT_TRUE(text.starts_with("done ")) << line;
        const int n = std::stoi(text.substr(5));
        EXPECT_EQ(static_cast<int>(id->as_uint()), sent_by_n.at(n)) << line;
        answered.push_back(n);
    }
    EXPECT_TRUE(std::is_sorted(answered.begin(), answered.end()));
    EXPECT_EQ(std::adjacent_find(answered.begin(), answered.end()), answered.end());
    for (const auto& [n, id] : calls) {
        if (cancelled_ids.contains(id))
            continue;
        EXPECT_TRUE(std::binary_search(answered.begin(), answered.end(), n)) << n;
    }
    EXPECT_EQ(ping_answers, pings);
    EXPECT_EQ(error_answers, bad_lines);
}

} // namespace
} // namespace server_loop_test
} // namespace tavrel::mcp
