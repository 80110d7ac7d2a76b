// The stop of a call as the code far below its coroutines reads it: a loop on the blocking pool
// that never sees an executor learns that its call was cancelled.
#include "core/call_stop.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "core/call_scope.hpp"

namespace tavrel::core {
namespace call_stop_test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(CallStop, OutsideAnyCallNothingIsStopped) {
    EXPECT_FALSE(call_stopped());
    EXPECT_EQ(call_stop_flag(), nullptr);
    std::atomic<bool> outer{true};
    std::atomic<bool> inner{false};
    {
        const CallStopScope a(&outer);
        EXPECT_TRUE(call_stopped());
        {
            const CallStopScope b(&inner);
            EXPECT_FALSE(call_stopped());
            EXPECT_EQ(call_stop_flag(), &inner);
        }
        EXPECT_EQ(call_stop_flag(), &outer);
    }
    EXPECT_EQ(call_stop_flag(), nullptr);
}

// A step that holds its thread (a count, a fitting) reads call_stopped() between its items: once
// the caller is cancelled, it reads true and ends; it read false while the call was on.
TEST(CallStop, AStepOnThePoolSeesItsCallCancelled) {
    asio::io_context io;
    asio::cancellation_signal cancel;
    const auto started = std::make_shared<std::atomic<bool>>(false);
    struct Seen {
        bool before = true;
        bool after = false;
    };
    auto step = [](std::shared_ptr<std::atomic<bool>> started) -> asio::awaitable<Seen> {
        Seen seen;
        seen.before = call_stopped();
        started->store(true);
        // Bounded only so that a stop never seen fails the test rather than hanging it.
        const auto guard = std::chrono::steady_clock::now() + 60s;
        while (!call_stopped() && std::chrono::steady_clock::now() < guard)
            std::this_thread::yield();
        seen.after = call_stopped();
        co_return seen;
    };
    Seen seen;
    bool ended = false;
    asio::co_spawn(
        io, run_within(std::make_shared<CallBounds>(), run_on_pool(step(started))),
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr failure, Seen value) {
            ended = !failure;
            seen = value;
        }));
    // Cancelled once the step runs: polled on this thread, which the step does not hold.
    std::function<void()> watch = [&] {
        if (started->load())
            cancel.emit(asio::cancellation_type::terminal);
        else
            asio::post(io, watch);
    };
    asio::post(io, watch);
    io.run();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(seen.before);
    EXPECT_TRUE(seen.after);
}

} // namespace
} // namespace call_stop_test
} // namespace tavrel::core
