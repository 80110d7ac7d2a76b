// The heap a tools/call's arguments take on their way through the server: read from the line,
// built once, and lent to every route and provider the call tries.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "heap_count.hpp"
#include "mcp/handler.hpp"
#include "mcp/local_execution.hpp"
#include "mcp/registry.hpp"
#include "mcp/routing.hpp"
#include "mcp/run_awaitable.hpp"
#include "mcp/server_loop.hpp"
#include "mcp/server_state.hpp"
#include "mcp/transport.hpp"
#include "mcp/upstream.hpp"
#include "mcp/upstream_connect.hpp"
#include "pipeline/adaptive_config.hpp"
#include "support/fake_providers.hpp"
#include "support/raw_peer.hpp"
#include "support/served.hpp"

namespace arguments_heap_test {

using namespace tavrel;
using namespace tavrel::mcp;
using tavrel::testing::RawPeer;
using tavrel::testing::RawRequest;
using tavrel::testing::Served;

namespace {

// The upstream's failure of the call: a read the server ran and refused, which may be retried
// here.
constexpr std::string_view k_failed_reply =
    R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"upstream failed"}],)"
    R"("isError":true}})";

// Neither provider has the operation, so the call is offered to both and both decline.
constexpr std::string_view k_declined_line =
    R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":)"
    R"("No provider supports 'get_issue'"}],"isError":true}})"
    "\n";

struct Measured {
    std::string written;
    std::int64_t peak = 0;
};

// Runs the server loop over the one line, measuring the heap from the first read to the end of
// input beyond what the line's own text holds.
Measured serve_line(ContextRegistry& registry, ServerState& server, std::string line) {
    std::istringstream in(std::move(line));
    std::ostringstream out;
    Measured measured;
    const std::int64_t before = bench::reset_heap_peak();
    {
        StdioTransport transport(std::make_unique<StreamLineReader>(in),
                                 std::make_unique<StreamWriter>(out));
        boost::asio::io_context io;
        boost::asio::co_spawn(io, run_server_loop(registry, server, transport),
                              boost::asio::detached);
        io.run();
    }
    measured.peak = bench::heap_peak() - before;
    measured.written = out.str();
    return measured;
}

// Two providers that both decline the call.
void add_declining_providers(ContextRegistry& registry) {
    registry.add_provider("default", std::make_shared<tavrel::testing::FakeProvider>("github"));
    registry.add_provider("default", std::make_shared<tavrel::testing::FakeProvider>("gitlab"));
}

std::shared_ptr<RoutingEngine> engine_for_get_issue(config::RoutingStrategy strategy) {
    auto engine = std::make_shared<RoutingEngine>();
    engine->strategy = strategy;
    engine->fallback_on_error = true;
    engine->tools["get_issue"] =
        ToolRoute{"get_issue", "big", std::nullopt, true, true, SchemaCompatibility::Compatible};
    return engine;
}

// An upstream that answers the handshake and fails every tools/call, which it counts; of a
// request's body it keeps only the head, so that the peer's own copy of a large one is not
// counted.
RawPeer failing_upstream(std::atomic<int>& calls) {
    return RawPeer(
        [&calls](int fd, const RawRequest& request) {
            using tavrel::testing::raw_head;
            using tavrel::testing::send_all;
            if (auto sent = tavrel::testing::answer_mcp_unless(fd, request, "tools/call"))
                return *sent;
            ++calls;
            return send_all(fd, raw_head("application/json", k_failed_reply.size())) &&
                   send_all(fd, k_failed_reply);
        },
        1024);
}

// The arguments of 24 MiB a call carries and its tool never reads (a text with characters JSON
// escapes, as an upload's content may be), and the request line that carries them.
struct LargeCall {
    std::string arguments;
    std::string line;
};

LargeCall large_call() {
    std::string unread;
    const std::string_view piece = "a line of an upload, with \"quotes\" and a tab\t\n";
    while (unread.size() < (std::size_t{24} << 20))
        unread += piece;
    LargeCall call;
    call.arguments = R"({"key":"gh#1","unread":")";
    codec::json::write_escaped(call.arguments, unread);
    call.arguments += "\"}";
    call.line = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_issue",)"
                R"("arguments":)" +
                call.arguments + "}}\n";
    return call;
}

struct Route {
    const char* name;
    std::optional<config::RoutingStrategy> strategy;
    bool upstream;
};

// By the legacy route, by the routing engine, and to an upstream server that fails the call
// before it falls back here.
constexpr Route k_routes[] = {
    {"legacy route", std::nullopt, false},
    {"routed here", config::RoutingStrategy::Local, false},
    {"routed upstream, falling back here", config::RoutingStrategy::RemoteFirst, true},
};

// A server whose two providers both decline the call, routed as `route` has it, with the session
// pipeline the server runs with.
std::unique_ptr<Served> server_for(const Route& route, const RawPeer& upstream) {
    ServerState::Parts parts;
    parts.local_executor = dispatch_executor();
    parts.adaptive_config = std::make_shared<const pipeline::AdaptiveConfig>();
    if (route.strategy)
        parts.routing_engine = engine_for_get_issue(*route.strategy);
    if (route.upstream)
        if (auto client = tavrel::testing::connect_streamable(upstream.url("/mcp")))
            parts.upstream_clients = {client};
    auto served = std::make_unique<Served>(std::move(parts));
    add_declining_providers(served->registry);
    return served;
}

} // namespace

// From the line to the answer: the params are held as their text and built from it, then the
// arguments are held once. What the line's reading holds at its most (the line, then its params'
// text beside it) is the peak, whatever the call does after it.
TEST(ArgumentsHeap, ALineOfLargeArgumentsGrowsThePeakByAtMostThreeTimesItsSize) {
    const LargeCall call = large_call();
    const auto line_bytes = static_cast<double>(call.line.size());
    std::atomic<int> upstream_calls = 0;
    const RawPeer upstream = failing_upstream(upstream_calls);
    for (const Route& route : k_routes) {
        SCOPED_TRACE(route.name);
        auto served = server_for(route, upstream);
        ASSERT_EQ(served->server.upstream_clients().size(), route.upstream ? 1u : 0u);
        const int calls_before = upstream_calls;
        const Measured measured = serve_line(served->registry, served->server, call.line);
        EXPECT_EQ(measured.written, k_declined_line);
        EXPECT_EQ(upstream_calls - calls_before, route.upstream ? 1 : 0);
        const double times = static_cast<double>(measured.peak) / line_bytes;
        EXPECT_LE(times, 3.0) << "the peak grew by " << times << " times the line";
    }
}

// From the built request to the answer: the arguments' text is lent to each route and each
// provider the call tries, never copied, and what the tool reads of it is built alone; the
// upstream's request body is the one more copy of them, written while they are held.
TEST(ArgumentsHeap, ACallHoldsItsArgumentsOnceWhateverRoutesAndProvidersTryThem) {
    const LargeCall call = large_call();
    const auto arguments_bytes = static_cast<double>(call.arguments.size());
    std::atomic<int> upstream_calls = 0;
    const RawPeer upstream = failing_upstream(upstream_calls);
    for (const Route& route : k_routes) {
        SCOPED_TRACE(route.name);
        auto served = server_for(route, upstream);
        ASSERT_EQ(served->server.upstream_clients().size(), route.upstream ? 1u : 0u);
        const int calls_before = upstream_calls;
        // Built as the loop builds it: the arguments kept as their text.
        auto incoming = read_incoming(call.line);
        ASSERT_TRUE(incoming);
        const codec::json::ReadShape* shape = params_shape("tools/call");
        auto message = std::move(*incoming).build(nullptr, shape);
        ASSERT_TRUE(message);
        JsonRpcRequest request = std::get<JsonRpcRequest>(std::move(*message));
        const std::int64_t before = bench::reset_heap_peak();
        const std::string written = tavrel::testing::run_awaitable(
            [](Served& served, JsonRpcRequest request,
               const codec::json::ReadShape* shape) -> boost::asio::awaitable<std::string> {
                co_return write_json((co_await handle_request(served.registry, served.server,
                                                              std::move(request), shape))
                                         .response);
            }(*served, std::move(request), shape));
        const double times = static_cast<double>(bench::heap_peak() - before) / arguments_bytes;
        EXPECT_EQ(written + "\n", k_declined_line);
        EXPECT_EQ(upstream_calls - calls_before, route.upstream ? 1 : 0);
        const double body = route.upstream ? 1.0 : 0.0;
        EXPECT_LE(times, body + 0.25) << "the call held " << times << " times its arguments more";
    }
}

// A client's arguments of about 2 MB in the shapes that cost the most once built (a million
// numbers, items nested 120 deep, a list of short texts), by every route: the server's heap grows
// by at most six times the line, whatever they hold, and the answer is the providers' refusal.
TEST(ArgumentsHeap, ArgumentsOfEveryShapeCostWithinSixTimesTheLine) {
    std::string dense = "[0";
    while (dense.size() < (std::size_t{2} << 20))
        dense += ",0";
    dense += ']';
    std::string item;
    for (int level = 0; level < 60; ++level)
        item += R"([{"a":)";
    item += '0';
    for (int level = 0; level < 60; ++level)
        item += "}]";
    std::string nested = "[" + item;
    while (nested.size() < (std::size_t{2} << 20))
        nested += "," + item;
    nested += ']';
    std::string texts = R"(["t")";
    while (texts.size() < (std::size_t{2} << 20))
        texts += R"(,"t")";
    texts += ']';
    std::atomic<int> upstream_calls = 0;
    const RawPeer upstream = failing_upstream(upstream_calls);
    for (const std::string* shape : {&dense, &nested, &texts}) {
        const std::string line =
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_issue",)"
            R"("arguments":{"key":"gh#1","unread":)" +
            *shape + "}}}\n";
        const auto line_bytes = static_cast<double>(line.size());
        for (const Route& route : k_routes) {
            SCOPED_TRACE(std::string(route.name) + ", " + shape->substr(0, 12));
            auto served = server_for(route, upstream);
            const Measured measured = serve_line(served->registry, served->server, line);
            EXPECT_EQ(measured.written, k_declined_line);
            const double times = static_cast<double>(measured.peak) / line_bytes;
            EXPECT_LE(times, 6.0) << "the peak grew by " << times << " times the line";
        }
    }
}

} // namespace arguments_heap_test
