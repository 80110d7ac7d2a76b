// The helper threads of spread work, and the sharing of one step's items among them.
#include "core/spread.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/call_stop.hpp"

namespace tavrel::core {
namespace {

constexpr unsigned k_most_threads = 8;

// One call of spread(): its items, the thread's stop they run under, and the helpers inside it.
struct Step {
    std::size_t count = 0;
    const std::function<void(std::size_t)>* work = nullptr;
    const std::atomic<bool>* stop = nullptr;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable ended;
    // Under mutex: no helper enters once the calling thread has taken the last item, and the
    // calling thread returns only when every helper that entered has left.
    bool closed = false;
    unsigned inside = 0;

    // Takes items until none is left or the stop is set.
    void take_items() {
        for (;;) {
            if (stop != nullptr && stop->load(std::memory_order_relaxed))
                return;
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count)
                return;
            try {
                (*work)(i);
            } catch (...) {
                // The item's result is missing; whoever wants it does the work again.
            }
        }
    }
};

// A helper's part of a step: nothing when the step has closed before it came.
void help(const std::shared_ptr<Step>& step) {
    {
        const std::lock_guard lock(step->mutex);
        if (step->closed)
            return;
        ++step->inside;
    }
    {
        const CallStopScope stopped_with(step->stop);
        step->take_items();
    }
    const std::lock_guard lock(step->mutex);
    if (--step->inside == 0)
        step->ended.notify_all();
}

// Made on first use and never destroyed, like the blocking pool's own: its threads are idle
// whenever no step is running, and a step's calling thread waits for each helper inside it.
boost::asio::thread_pool& helpers() {
    static boost::asio::thread_pool* const pool =
        new boost::asio::thread_pool(std::max(spread_threads(), 2u) - 1);
    return *pool;
}

} // namespace

unsigned spread_threads() {
    static const unsigned threads = [] {
        const unsigned hardware = std::thread::hardware_concurrency();
        return std::clamp(hardware, 2u, k_most_threads + 1) - 1;
    }();
    return threads;
}

void spread(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
    if (count == 0 || threads == 0)
        return;
    auto step = std::make_shared<Step>();
    step->count = count;
    step->work = &work;
    step->stop = stop::flag();
    const unsigned helpers_wanted = static_cast<unsigned>(
        std::min<std::size_t>(std::min(threads, spread_threads()) - 1, count - 1));
    for (unsigned k = 0; k < helpers_wanted; ++k)
        boost::asio::post(helpers(), [step] { help(step); });
    step->take_items();
    std::unique_lock lock(step->mutex);
    step->closed = true;
    step->ended.wait(lock, [&] { return step->inside == 0; });
}

} // namespace tavrel::core
