// One load the whole process shares (the HTTP library): the first thread to ask makes it, and
// the others wait for it, or, when they must not wait (a coroutine on a loop's thread), are told
// once it is over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tavrel::http::detail {

template <class T> class SharedLoad {
  public:
    explicit SharedLoad(std::function<T()> make) : m_make(std::move(make)) {}
    SharedLoad(const SharedLoad&) = delete;
    SharedLoad& operator=(const SharedLoad&) = delete;

    // The outcome: made here when no thread has begun it, else waited for.
    const T& get() {
        // Read on every use of the library: once the load is over, no lock.
        if (m_over.load(std::memory_order_acquire))
            return *m_outcome;
        {
            std::unique_lock lock(m_mutex);
            if (m_begun) {
                m_ended.wait(lock, [&] { return m_outcome.has_value(); });
                return *m_outcome;
            }
            m_begun = true;
        }
        return make();
    }

    // True once the load is over, whatever its outcome: get() returns at once.
    [[nodiscard]] bool over() const { return m_over.load(std::memory_order_acquire); }

    // Makes the load here when no thread has begun it, as get() would, and returns true once it
    // is over; false when another thread is making it, and `resume` is called from that thread
    // once it is over.
    bool get_or_when_over(std::function<void()> resume) {
        {
            std::lock_guard lock(m_mutex);
            if (m_outcome)
                return true;
            if (m_begun) {
                m_waiting.push_back(std::move(resume));
                return false;
            }
            m_begun = true;
        }
        (void)make();
        return true;
    }

  private:
    // By the thread that began it (m_begun set under the lock); the lock is never held across
    // the load itself.
    const T& make() {
        T outcome = m_make();
        std::vector<std::function<void()>> waiting;
        {
            std::lock_guard lock(m_mutex);
            m_outcome.emplace(std::move(outcome));
            m_over.store(true, std::memory_order_release);
            waiting.swap(m_waiting);
        }
        m_ended.notify_all();
        for (auto& resume : waiting)
            resume();
        return *m_outcome;
    }

    std::function<T()> m_make;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_begun = false;
    std::optional<T> m_outcome;
    std::atomic<bool> m_over{false};
    std::vector<std::function<void()>> m_waiting;
};

} // namespace tavrel::http::detail
