// One step spread over helper threads: every item once, each under the caller's stop, none begun
// after it, a throwing item ending itself alone, and the helpers truly beside the caller.
#include "core/spread.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/call_stop.hpp"

namespace tavrel::core {
namespace spread_test {
namespace {

using namespace std::chrono_literals;

TEST(Spread, ThreadsAreBounded) {
    const unsigned threads = spread_threads();
    EXPECT_GE(threads, 1U);
    EXPECT_LE(threads, 8U);
    // One hardware thread is always left for the loop's.
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_LT(threads, std::thread::hardware_concurrency());
    }
}

// A step asked for one thread runs on the calling one alone, and one asked for none runs nothing.
TEST(Spread, AStepRunsOnNoMoreThreadsThanItAsks) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    std::atomic<int> runs{0};
    spread(1000, 1, [&](std::size_t) {
        runs.fetch_add(1);
        if (std::this_thread::get_id() != caller)
            elsewhere.fetch_add(1);
    });
    EXPECT_EQ(runs.load(), 1000);
    EXPECT_EQ(elsewhere.load(), 0);
    spread(1000, 0, [&](std::size_t) { runs.fetch_add(1); });
    EXPECT_EQ(runs.load(), 1000);
}

// Every item runs exactly once, whatever the count (none, one, fewer than the threads, many),
// under the caller's stop on whichever thread takes it.
TEST(Spread, EveryItemRunsOnceUnderTheCallersStop) {
    for (const std::size_t count : {0U, 1U, 3U, 2000U}) {
        SCOPED_TRACE(count);
        std::atomic<bool> stop{false};
        const CallStopScope scope(&stop);
        std::vector<std::atomic<int>> runs(count);
        std::atomic<int> under_other_stop{0};
        spread(count, spread_threads(), [&](std::size_t i) {
            runs[i].fetch_add(1);
            if (call_stop_flag() != &stop)
                under_other_stop.fetch_add(1);
        });
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(runs[i].load(), 1) << i;
        EXPECT_EQ(under_other_stop.load(), 0);
        // The caller's stop is its own again, and no helper is left inside.
        EXPECT_EQ(call_stop_flag(), &stop);
    }
    // Outside any call the helpers work under none.
    std::atomic<int> under_a_stop{0};
    spread(100, spread_threads(), [&](std::size_t) {
        if (call_stop_flag() != nullptr)
            under_a_stop.fetch_add(1);
    });
    EXPECT_EQ(under_a_stop.load(), 0);
}

// Once the stop is set no item is begun: each thread ends at most the item it had taken.
TEST(Spread, NoItemIsBegunOnceTheStopIsSet) {
    std::atomic<bool> stop{false};
    const CallStopScope scope(&stop);
    std::atomic<std::size_t> begun_after{0};
    constexpr std::size_t k_items = 100'000;
    spread(k_items, spread_threads(), [&](std::size_t i) {
        if (stop.load())
            begun_after.fetch_add(1);
        if (i == 0)
            stop.store(true);
    });
    EXPECT_LE(begun_after.load(), spread_threads());
    // A stop set before the step begins none.
    std::atomic<std::size_t> begun{0};
    spread(k_items, spread_threads(), [&](std::size_t) { begun.fetch_add(1); });
    EXPECT_EQ(begun.load(), 0U);
}

// What an item throws ends it alone: the others run, and the caller sees no exception.
TEST(Spread, AThrowingItemEndsItselfAlone) {
    constexpr std::size_t k_items = 500;
    std::vector<std::atomic<int>> runs(k_items);
    EXPECT_NO_THROW(spread(k_items, spread_threads(), [&](std::size_t i) {
        runs[i].fetch_add(1);
        if (i % 7 == 0)
            throw std::runtime_error("item failed");
        if (i % 11 == 0)
            throw 11;
    }));
    for (std::size_t i = 0; i < k_items; ++i)
        EXPECT_EQ(runs[i].load(), 1) << i;
}

// Two items that each wait for the other to begin end only when two threads run them at once.
TEST(Spread, HelpersRunBesideTheCaller) {
    if (spread_threads() < 2)
        GTEST_SKIP() << "one thread on this machine";
    std::mutex mutex;
    std::condition_variable all_in;
    int in = 0;
    std::set<std::thread::id> threads;
    bool together = true;
    spread(2, 2, [&](std::size_t) {
        std::unique_lock lock(mutex);
        ++in;
        threads.insert(std::this_thread::get_id());
        all_in.notify_all();
        // Bounded only so that a step run on one thread fails the test rather than hanging it.
        together = together && all_in.wait_for(lock, 60s, [&] { return in == 2; });
    });
    EXPECT_TRUE(together);
    EXPECT_EQ(threads.size(), 2U);
}

// A step on the helpers alone runs its items while the thread that made it goes on, each once,
// none on that thread, under that thread's stop.
TEST(SpreadStep, HelpersRunTheItemsWhileTheMakerGoesOn) {
    if (spread_threads() < 2)
        GTEST_SKIP() << "one thread on this machine";
    constexpr std::size_t k_items = 300;
    std::atomic<bool> stop{false};
    const CallStopScope scope(&stop);
    const std::thread::id maker = std::this_thread::get_id();
    std::vector<std::atomic<int>> runs(k_items);
    std::atomic<int> on_the_maker{0};
    std::atomic<int> under_other_stop{0};
    std::mutex mutex;
    std::condition_variable done;
    std::size_t finished = 0;
    SpreadStep step(k_items, spread_threads() - 1, [&](std::size_t i) {
        runs[i].fetch_add(1);
        if (std::this_thread::get_id() == maker)
            on_the_maker.fetch_add(1);
        if (call_stop_flag() != &stop)
            under_other_stop.fetch_add(1);
        const std::lock_guard lock(mutex);
        if (++finished == k_items)
            done.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        // Bounded only so that items no helper runs fail the test rather than hanging it.
        EXPECT_TRUE(done.wait_for(lock, 60s, [&] { return finished == k_items; }));
    }
    step.finish();
    for (std::size_t i = 0; i < k_items; ++i)
        EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_EQ(on_the_maker.load(), 0);
    EXPECT_EQ(under_other_stop.load(), 0);
}

// A step's end begins no more items and waits for those begun: once it has returned, no item
// runs, however few had been done; ending twice (finish, then the destructor) is one end.
TEST(SpreadStep, ItsEndWaitsForTheItemsBegunAndBeginsNoMore) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        constexpr std::size_t k_items = 100'000;
        std::atomic<bool> ended{false};
        std::atomic<int> after_the_end{0};
        std::atomic<std::size_t> begun{0};
        {
            SpreadStep step(k_items, spread_threads() - 1, [&](std::size_t) {
                begun.fetch_add(1);
                std::this_thread::yield();
                if (ended.load())
                    after_the_end.fetch_add(1);
            });
            step.finish();
            ended.store(true);
        }
        EXPECT_EQ(after_the_end.load(), 0);
        EXPECT_LE(begun.load(), k_items);
    }
}

} // namespace
} // namespace spread_test
} // namespace tavrel::core
