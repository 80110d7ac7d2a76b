// The helper threads of spread work, and the sharing of one step's items among them.
#include "core/spread.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/call_stop.hpp"

namespace tavrel::core {
namespace {

constexpr unsigned k_most_threads = 8;

// Made on first use and never destroyed, like the blocking pool's own: its threads are idle
// whenever no step is running, and a step's end waits for each helper inside it.
boost::asio::thread_pool& helpers() {
    static boost::asio::thread_pool* const pool =
        new boost::asio::thread_pool(std::max(spread_threads(), 2u) - 1);
    return *pool;
}

} // namespace

// One step: its items, the thread's stop they run under, and the helpers inside it.
struct SpreadStep::State {
    std::size_t count = 0;
    std::function<void(std::size_t)> work;
    const std::atomic<bool>* stop = nullptr;
    std::atomic<std::size_t> next{0};
    // Set at the step's end: no item is begun after it.
    std::atomic<bool> ending{false};
    std::mutex mutex;
    std::condition_variable ended;
    // Under mutex: no helper enters once the step has ended, and its end returns only when
    // every helper that entered has left.
    bool closed = false;
    unsigned inside = 0;

    // Takes items until none is left, the step ends or the stop is set.
    void take_items() {
        for (;;) {
            if ((stop != nullptr && stop->load(std::memory_order_relaxed)) ||
                ending.load(std::memory_order_relaxed))
                return;
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count)
                return;
            try {
                work(i);
            } catch (...) {
                // The item's result is missing; whoever wants it does the work again.
            }
        }
    }

    // A helper's part: nothing when the step has ended before it came.
    void help() {
        {
            const std::lock_guard lock(mutex);
            if (closed)
                return;
            ++inside;
        }
        {
            const CallStopScope stopped_with(stop);
            take_items();
        }
        const std::lock_guard lock(mutex);
        if (--inside == 0)
            ended.notify_all();
    }

    void close() {
        ending.store(true, std::memory_order_relaxed);
        std::unique_lock lock(mutex);
        closed = true;
        ended.wait(lock, [&] { return inside == 0; });
    }
};

unsigned spread_threads() {
    static const unsigned threads = [] {
        const unsigned hardware = std::thread::hardware_concurrency();
        return std::clamp(hardware, 2u, k_most_threads + 1) - 1;
    }();
    return threads;
}

SpreadStep::SpreadStep(std::size_t count, unsigned helpers_wanted,
                       std::function<void(std::size_t)> work)
    : m_state(std::make_shared<State>()) {
    m_state->count = count;
    m_state->work = std::move(work);
    m_state->stop = stop::flag();
    const auto helpers_started = static_cast<unsigned>(
        std::min<std::size_t>(std::min(helpers_wanted, spread_threads() - 1), count));
    for (unsigned k = 0; k < helpers_started; ++k)
        boost::asio::post(helpers(), [state = m_state] { state->help(); });
}

SpreadStep::~SpreadStep() {
    finish();
}

void SpreadStep::finish() {
    m_state->close();
}

void spread(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
    if (count == 0 || threads == 0)
        return;
    const auto helpers_wanted = static_cast<unsigned>(
        std::min<std::size_t>(std::min(threads, spread_threads()) - 1, count - 1));
    SpreadStep step(count, helpers_wanted, std::cref(work));
    // The calling thread takes items beside the helpers, so the step ends whether or not one
    // is free; then no helper enters, and those inside are waited for.
    step.m_state->take_items();
    step.finish();
}

} // namespace tavrel::core
