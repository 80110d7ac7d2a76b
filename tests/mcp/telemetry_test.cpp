// Per-call telemetry: the queue's cap and re-queue, the upload body and its answers, and the
// uploader's batches, wake-ups and final flush against a loopback endpoint.
#include "mcp/telemetry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "codec/json.hpp"
#include "http/client.hpp"
#include "log/log.hpp"
#include "mcp/run_awaitable.hpp"
#include "support/loopback_server.hpp"

namespace telemetry_test {

using namespace tavrel;
using namespace tavrel::mcp;
using tavrel::testing::CannedReply;
using tavrel::testing::LoopbackServer;
using tavrel::testing::SeenRequest;
namespace json = codec::json;

namespace {

TelemetryEvent event(std::string tool) {
    TelemetryEvent e;
    e.tool = std::move(tool);
    e.routing_decision = "local_only";
    e.latency_ms = 3;
    e.timestamp_secs = 1700000000;
    return e;
}

std::vector<std::string> tools(const std::vector<TelemetryEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(e.tool);
    return out;
}

std::size_t events_in(const SeenRequest& request) {
    auto body = json::parse(request.body);
    return body ? body->find("events")->as_array().size() : 0;
}

} // namespace

TEST(TelemetryQueue, KeepsAtMostItsCapDroppingTheOldest) {
    for (std::uint64_t configured : {0u, 1u, 16u}) {
        TelemetryQueue queue(configured);
        EXPECT_EQ(queue.cap(), 16u);
        log::Capture capture;
        for (int i = 0; i < 17; ++i)
            queue.push(event("t" + std::to_string(i)));
        EXPECT_EQ(queue.size(), 16u);
        EXPECT_EQ(queue.take(1)[0].tool, "t1");
        ASSERT_EQ(capture.events().size(), 1u);
        EXPECT_EQ(capture.events()[0].message, "telemetry buffer full, dropping oldest event");
        EXPECT_EQ(capture.events()[0].fields[0].second, "\"t0\"");
    }
}

TEST(TelemetryQueue, AFailedBatchGoesBackAheadOfNewerEvents) {
    TelemetryQueue queue(16);
    for (const char* t : {"A", "B", "C"})
        queue.push(event(t));
    auto batch = queue.take(3);
    for (const char* t : {"D", "E"})
        queue.push(event(t));
    queue.requeue(batch);
    EXPECT_EQ(tools(queue.take(std::nullopt)), (std::vector<std::string>{"A", "B", "C", "D", "E"}));

    // Room for 16: the batch stays whole, the newest of the events recorded meanwhile go.
    queue.push(event("A"));
    batch = queue.take(1);
    for (int i = 0; i < 16; ++i)
        queue.push(event("n" + std::to_string(i)));
    queue.requeue(batch);
    auto kept = tools(queue.take(std::nullopt));
    ASSERT_EQ(kept.size(), 16u);
    EXPECT_EQ(kept.front(), "A");
    EXPECT_EQ(kept.back(), "n14");
}

TEST(TelemetryQueue, TakesMemoryOnlyForTheEventsItHolds) {
    // The cap bounds the queue and is not set aside: a maximum far beyond any memory is fine.
    TelemetryQueue queue(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(queue.cap(), std::numeric_limits<std::size_t>::max());
    queue.push(event("a"));
    EXPECT_EQ(tools(queue.take(std::nullopt)), std::vector<std::string>{"a"});
}

TEST(TelemetryUpload, BodyLeavesOutWhatIsNotSet) {
    TelemetryEvent full = event("to\"ol\n");
    full.routing_decision = "override_rule";
    full.routing_detail = "get_*";
    full.upstream = "gh";
    full.status = TelemetryStatus::Error;
    full.was_fallback = true;
    EXPECT_EQ(
        telemetry_batch_json({event("a"), full}),
        R"({"events":[{"tool":"a","routing_decision":"local_only","status":"success","latency_ms":3,"timestamp_secs":1700000000},)"
        R"({"tool":"to\"ol\n","routing_decision":"override_rule","routing_detail":"get_*","upstream":"gh","status":"error","latency_ms":3,"timestamp_secs":1700000000,"was_fallback":true}]})");
}

TEST(TelemetryUpload, SuccessIsA2xxStatus) {
    struct Case {
        int status;
        std::string body;
        std::string outcome;
    };
    const Case cases[] = {
        {204, "", "ok"},
        {202, "queued", "ok"},
        {401, "denied",
         "HTTP error: telemetry upload rejected: HTTP 401 Unauthorized \xE2\x80\x94 denied"},
        {503, "",
         "HTTP error: telemetry upload rejected: HTTP 503 Service Unavailable \xE2\x80\x94 "},
    };
    for (const auto& c : cases) {
        LoopbackServer server([&](const SeenRequest&) -> CannedReply {
            return {c.status, {}, c.body};
        });
        TelemetryUploadContext context;
        context.endpoint = server.url("/events");
        context.token = "t0k";
        context.client = std::make_shared<http::HttpClient>();
        auto uploaded =
            tavrel::testing::run_awaitable(upload_telemetry_batch(context, {event("a")}));
        EXPECT_EQ(uploaded ? std::string("ok") : uploaded.error().to_string(), c.outcome)
            << c.status;
        const auto all = server.seen();
        ASSERT_EQ(all.size(), 1u);
        const SeenRequest& seen = all[0];
        EXPECT_EQ(seen.header("content-type"), "application/json");
        EXPECT_EQ(seen.header("authorization"), "Bearer t0k");
    }
    TelemetryUploadContext refused;
    refused.endpoint = LoopbackServer::refused_url("/events");
    refused.client = std::make_shared<http::HttpClient>();
    auto failed = tavrel::testing::run_awaitable(upload_telemetry_batch(refused, {event("a")}));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with("HTTP error: telemetry upload to " +
                                                       refused.endpoint + ": "))
        << failed.error().to_string();
}

namespace {

// Gives the runtime a turn every few milliseconds until `done` holds or a generous bound has
// passed; the bound only ends a test that would otherwise hang.
boost::asio::awaitable<void> wait_until(boost::asio::io_context& io,
                                        const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    boost::asio::steady_timer poll(io);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
        poll.expires_after(std::chrono::milliseconds(5));
        co_await poll.async_wait(boost::asio::use_awaitable);
    }
}

// Starts an uploader on its own thread's runtime, records `count` events, waits `before_shutdown`
// and until the server has seen `sent_before` requests (however slow a busy machine makes them),
// then shuts it down.
std::vector<std::size_t> upload_sizes(config::ProxyTelemetryConfig settings, int count,
                                      std::chrono::milliseconds before_shutdown,
                                      std::size_t sent_before = 0, int status = 204) {
    LoopbackServer server([status](const SeenRequest&) -> CannedReply { return {status, {}, ""}; });
    settings.endpoint = server.url("/events");
    boost::asio::io_context io;
    auto started = TelemetryUploader::start(settings, std::nullopt, io.get_executor());
    EXPECT_TRUE(started);
    std::shared_ptr<TelemetryUploader> uploader = std::move(*started);
    log::Capture quiet;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < count; ++i)
                uploader->record(event("e" + std::to_string(i)));
            boost::asio::steady_timer wait(io, before_shutdown);
            co_await wait.async_wait(boost::asio::use_awaitable);
            co_await wait_until(io, [&] { return server.seen().size() >= sent_before; });
            co_await uploader->shutdown();
        },
        boost::asio::detached);
    io.run();
    std::vector<std::size_t> sizes;
    for (const auto& seen : server.seen())
        sizes.push_back(events_in(seen));
    return sizes;
}

} // namespace

TEST(TelemetryUploader, SendsFullBatchesAtOnceAndTheRestAtShutdown) {
    config::ProxyTelemetryConfig settings;
    settings.batch_size = 100;
    settings.batch_interval_secs = 3600;
    // Each full batch wakes the uploader; what is left waits for the final flush.
    EXPECT_EQ(upload_sizes(settings, 250, std::chrono::milliseconds(50), 2),
              (std::vector<std::size_t>{100, 100, 50}));
    // Nothing is sent before shutdown when no batch fills; then everything goes in one request.
    settings.batch_size = 1000;
    EXPECT_EQ(upload_sizes(settings, 350, std::chrono::milliseconds(100)),
              (std::vector<std::size_t>{350}));
    // A size of 0 counts as 1.
    settings.batch_size = 0;
    auto sizes = upload_sizes(settings, 3, std::chrono::milliseconds(50), 3);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1, 1}));
    // Nothing recorded, nothing sent.
    settings.batch_size = 100;
    EXPECT_TRUE(upload_sizes(settings, 0, std::chrono::milliseconds(50)).empty());
}

TEST(TelemetryUploader, AFailingEndpointKeepsTheEventsForTheNextAttempt) {
    config::ProxyTelemetryConfig settings;
    settings.batch_size = 2;
    settings.batch_interval_secs = 3600;
    // Every attempt fails: a full batch is tried and put back at each wake-up; the final flush
    // then sends all three, in one request.
    auto sizes = upload_sizes(settings, 3, std::chrono::milliseconds(300), 1, 500);
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes.back(), 3u);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], 2u) << i;
}

namespace {

std::size_t uploaded(const log::Capture& capture) {
    std::size_t count = 0;
    for (const auto& e : capture.events())
        count += e.message == "telemetry batch uploaded";
    return count;
}

} // namespace

TEST(TelemetryUploader, AnIntervalOfZeroTicksOnceASecond) {
    LoopbackServer server([](const SeenRequest&) -> CannedReply { return {204, {}, ""}; });
    config::ProxyTelemetryConfig settings;
    settings.endpoint = server.url("/events");
    settings.batch_size = 1000;
    settings.batch_interval_secs = 0;
    boost::asio::io_context io;
    const auto before_start = std::chrono::steady_clock::now();
    auto started = TelemetryUploader::start(settings, std::nullopt, io.get_executor());
    ASSERT_TRUE(started);
    std::shared_ptr<TelemetryUploader> uploader = std::move(*started);
    log::Capture capture;
    // Queued before the task's first turn, so the tick due at once takes it.
    uploader->record(event("first"));
    std::size_t seen_before_shutdown = 0;
    std::chrono::steady_clock::duration second_after{};
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            co_await wait_until(io, [&] { return uploaded(capture) >= 1; });
            // Recorded after the first tick: only the next tick sends it, a second later.
            uploader->record(event("second"));
            // Waiting for the task's own word, not the request, leaves it idle for the shutdown.
            co_await wait_until(io, [&] { return uploaded(capture) >= 2; });
            second_after = std::chrono::steady_clock::now() - before_start;
            seen_before_shutdown = server.seen().size();
            co_await uploader->shutdown();
        },
        boost::asio::detached);
    io.run();
    // Both went on ticks (a zero period neither spins the task nor stops it ticking), and a timer
    // never fires early, so the second tick came a whole second after the start.
    EXPECT_EQ(seen_before_shutdown, 2u);
    EXPECT_GE(second_after, std::chrono::seconds(1));
    const auto all = server.seen();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(events_in(all[0]), 1u);
    EXPECT_EQ(events_in(all[1]), 1u);
}

TEST(TelemetryUploader, ShutdownGivesAFinalUploadThatHangsNoMoreThanItsLimit) {
    EXPECT_EQ(TelemetryUploader::Options{}.shutdown_limit, std::chrono::seconds(20));
    boost::asio::io_context io;
    // An endpoint that takes the connection and never answers until the test lets it go; the
    // upload's own timeout is far off.
    boost::asio::ip::tcp::acceptor endpoint(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    boost::asio::ip::tcp::socket held(io);
    bool connected = false;
    endpoint.async_accept(held, [&](boost::system::error_code error) { connected = !error; });
    config::ProxyTelemetryConfig settings;
    settings.endpoint = "http://127.0.0.1:" + std::to_string(endpoint.local_endpoint().port());
    settings.batch_size = 100;
    settings.batch_interval_secs = 3600;
    TelemetryUploader::Options options;
    options.shutdown_limit = std::chrono::milliseconds(200);
    options.upload_timeout = std::chrono::minutes(2);
    auto started = TelemetryUploader::start(settings, std::nullopt, io.get_executor(), options);
    ASSERT_TRUE(started);
    std::shared_ptr<TelemetryUploader> uploader = std::move(*started);
    log::Capture quiet;
    bool attempted = false;
    std::chrono::steady_clock::duration shutdown_took{};
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            // After the task's first tick, short of a batch: only the final upload sends it.
            uploader->record(event("a"));
            const auto before = std::chrono::steady_clock::now();
            co_await uploader->shutdown();
            shutdown_took = std::chrono::steady_clock::now() - before;
            co_await wait_until(io, [&] { return connected; });
            attempted = connected;
            // Let go, the upload fails and the task ends.
            held.close();
            endpoint.close();
        },
        boost::asio::detached);
    io.run();
    // Nothing answers before the test lets go, so shutdown gave up on the final upload at its
    // limit, long before the upload's own timeout.
    EXPECT_TRUE(attempted);
    EXPECT_GE(shutdown_took, options.shutdown_limit);
    EXPECT_LT(shutdown_took, std::chrono::seconds(30));
}

TEST(TelemetryUploader, AStopGivenDuringAnUploadEndsTheTaskOnceTheUploadEnds) {
    // The first upload is answered late, so the stop and a second event come while it is out.
    std::atomic<int> answered{0};
    LoopbackServer server([&](const SeenRequest&) -> CannedReply {
        if (answered++ == 0)
            return {204, {}, "", std::chrono::milliseconds(300)};
        return {204, {}, ""};
    });
    config::ProxyTelemetryConfig settings;
    settings.endpoint = server.url("/events");
    settings.batch_size = 1;
    settings.batch_interval_secs = 3600;
    TelemetryUploader::Options options;
    options.shutdown_limit = std::chrono::seconds(10);
    boost::asio::io_context io;
    auto started = TelemetryUploader::start(settings, std::nullopt, io.get_executor(), options);
    ASSERT_TRUE(started);
    std::shared_ptr<TelemetryUploader> uploader = std::move(*started);
    log::Capture quiet;
    std::chrono::steady_clock::duration shutdown_took{};
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            uploader->record(event("a"));
            co_await wait_until(io, [&] { return !server.seen().empty(); });
            uploader->record(event("b"));
            const auto before = std::chrono::steady_clock::now();
            co_await uploader->shutdown();
            shutdown_took = std::chrono::steady_clock::now() - before;
        },
        boost::asio::detached);
    io.run();
    // Shutdown ended with the task, not at its limit, and the second event went out too.
    EXPECT_LT(shutdown_took, options.shutdown_limit / 2);
    std::size_t sent = 0;
    for (const auto& seen : server.seen())
        sent += events_in(seen);
    EXPECT_EQ(sent, 2u);
}

TEST(TelemetryUploader, WithoutAnEndpointNothingIsSent) {
    config::ProxyTelemetryConfig settings;
    settings.offline_queue_max = 3;
    boost::asio::io_context io;
    log::Capture capture;
    auto started = TelemetryUploader::start(settings, std::nullopt, io.get_executor());
    ASSERT_TRUE(started);
    for (int i = 0; i < 20; ++i)
        (*started)->record(event("e"));
    EXPECT_EQ((*started)->queue()->size(), 16u);
    EXPECT_TRUE(capture.has(log::Level::Debug,
                            "telemetry endpoint unset; events buffered but not uploaded"));
}

} // namespace telemetry_test
