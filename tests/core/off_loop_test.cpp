// Work on the blocking pool: its value or what it threw reaches the caller on the caller's own
// thread, and a caller cancelled meanwhile resumes at once, telling the work it gave up.
#include "core/off_loop.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "stop/thread_stop.hpp"

namespace tavrel::core {
namespace off_loop_test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(OffLoop, TheCallerGetsTheValueWhatWasThrownOrNothingOnceItGaveUp) {
    enum class Work : std::uint8_t { Answers, Throws, OutlastsItsCaller };
    struct Case {
        const char* name;
        Work work;
        std::string seen;
    };
    const Case cases[] = {
        {"a value", Work::Answers, "value 42 from another thread"},
        {"a throw", Work::Throws, "threw: a disk that failed"},
        {"cancelled after 50 ms", Work::OutlastsItsCaller, "nothing"},
    };
    for (const Case& c : cases) {
        asio::io_context io;
        asio::cancellation_signal cancel;
        const auto caller = std::this_thread::get_id();
        const GivenUp given_up = std::make_shared<std::atomic<bool>>(false);
        // Shared ownership matters for both flags: in the cancelled case the work may still be
        // running on its pool thread after io.run() has returned, so it must not refer to locals
        // of this loop.
        const auto heard = std::make_shared<std::atomic<bool>>(false);
        auto work = [kind = c.work, caller, given_up, heard]() -> std::string {
            if (kind == Work::Throws)
                throw std::runtime_error("a disk that failed");
            // It is told through the thread's stop, which the long loops far below it (a parse, a
            // mask, a count) read without being handed `given_up`.
            if (kind == Work::OutlastsItsCaller) {
                // At most 200 waits of 10 ms, so work that is never told still ends after about
                // two seconds.
                for (int i = 0; i < 200 && !stop::stopped(); ++i)
                    std::this_thread::sleep_for(10ms);
                // Records the state at the end of the loop, which stays false if the waits simply
                // ran out.
                heard->store(stop::stopped());
            }
            return std::this_thread::get_id() == caller ? "on the caller's thread"
                                                        : "from another thread";
        };
        // Still holds this text if the completion handler never runs, which then fails the
        // comparison.
        std::string seen = "not resumed";
        bool resumed_on_the_callers_thread = false;
        const auto start = std::chrono::steady_clock::now();
        // The handler may capture locals by reference because it runs inside io.run() below, while
        // they are alive. The bound slot is what carries the signal from `cancel` to the spawned
        // coroutine.
        asio::co_spawn(
            io, run_off_loop<std::string>(given_up, std::move(work)),
            asio::bind_cancellation_slot(
                cancel.slot(), [&](std::exception_ptr failure, std::optional<std::string> value) {
                    resumed_on_the_callers_thread = std::this_thread::get_id() == caller;
                    // Three outcomes are told apart: an exception, a value, and an empty optional
                    // for a caller that was cancelled.
                    if (failure) {
                        try {
                            std::rethrow_exception(failure);
                        } catch (const std::exception& e) {
                            seen = std::string("threw: ") + e.what();
                        }
                    } else {
                        seen = value ? "value 42 " + *value : "nothing";
                    }
                }));
        // Made in each case but waited on only in the cancelled one; a timer nobody waits on does
        // not keep io.run() going.
        asio::steady_timer timer(io, 50ms);
        if (c.work == Work::OutlastsItsCaller)
            timer.async_wait([&](auto) { cancel.emit(asio::cancellation_type::terminal); });
        io.run();
        EXPECT_EQ(seen, c.seen) << c.name;
        EXPECT_TRUE(resumed_on_the_callers_thread) << c.name;
        if (c.work == Work::OutlastsItsCaller) {
            // The cancel comes at 50 ms and the work could last two seconds, so finishing under
            // 500 ms shows that the caller did not wait for it.
            EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << c.name;
            EXPECT_TRUE(given_up->load()) << c.name;
            // The work notices the stop on its own thread, possibly after the caller has resumed,
            // so this allows it up to a second.
            for (int i = 0; i < 100 && !heard->load(); ++i)
                std::this_thread::sleep_for(10ms);
            EXPECT_TRUE(heard->load()) << c.name << ": the work heard that its caller gave up";
        }
    }
}

} // namespace
} // namespace off_loop_test
} // namespace tavrel::core
