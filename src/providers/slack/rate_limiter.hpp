// The pacing of one Slack client's Web API calls: two buckets of start times, one for posting and
// one for everything else, pushed back when Slack answers 429.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace tavrel::providers::slack {

enum class SlackRateBucket : std::uint8_t { Read, Write };

// "Read" or "Write", as the log fields show it.
[[nodiscard]] std::string_view bucket_text(SlackRateBucket bucket);
// Write for "chat.postMessage" (the whole name, case-sensitive), Read for every other method.
[[nodiscard]] SlackRateBucket bucket_of(std::string_view method);

// The time the limiter reads and sleeps on; tests put a clock of their own in its place.
class SlackClock {
  public:
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~SlackClock() = default;
    [[nodiscard]] virtual Instant now() const = 0;
    // Resumes at `until` or later, on the awaiting coroutine's executor.
    [[nodiscard]] virtual boost::asio::awaitable<void> sleep_until(Instant until) const = 0;
};

// The monotonic clock, sleeping on a timer of the awaiting coroutine's executor.
[[nodiscard]] std::shared_ptr<const SlackClock> steady_slack_clock();

// The longest a call sleeps for its slot, a 429's Retry-After included. Requests are answered one
// at a time, so a longer sleep would hold the whole server: such a call answers at once that
// Slack asks to retry after so many seconds, and leaves the bucket held back.
inline constexpr std::chrono::seconds k_longest_wait_in_call{5};
// The longest a 429's Retry-After holds a bucket back: calls meanwhile answer at once with the
// wait that is left, and the first one after it asks Slack again.
inline constexpr std::chrono::seconds k_max_rate_limit_wait{60};

class SlackRateLimiter {
  public:
    using Instant = SlackClock::Instant;

    // Read calls start at least 1.2 s apart, Write calls 1.0 s; each bucket's first call may
    // start at once.
    static constexpr std::chrono::nanoseconds k_read_interval{1'200'000'000};
    static constexpr std::chrono::nanoseconds k_write_interval{1'000'000'000};

    explicit SlackRateLimiter(std::shared_ptr<const SlackClock> clock);
    SlackRateLimiter(const SlackRateLimiter&) = delete;
    SlackRateLimiter& operator=(const SlackRateLimiter&) = delete;

    [[nodiscard]] static std::chrono::nanoseconds interval(SlackRateBucket bucket);

    // Takes the bucket's next start time (first come, first served) and sleeps until it; a
    // cancellation of the awaiting call ends the sleep. A start further off than
    // k_longest_wait_in_call is not taken: RateLimited with the seconds left (rounded up). The
    // lock is held only while the slot is taken, never across the sleep.
    [[nodiscard]] boost::asio::awaitable<core::Result<void>> acquire(SlackRateBucket bucket);
    // After a 429: the bucket's next start moves to now plus the wait (whole seconds, at most
    // k_max_rate_limit_wait), or plus one interval without one; it never moves earlier.
    void penalize(SlackRateBucket bucket, std::optional<std::uint64_t> wait_seconds);

    [[nodiscard]] Instant next_slot(SlackRateBucket bucket) const;
    [[nodiscard]] const SlackClock& clock() const { return *m_clock; }

  private:
    std::shared_ptr<const SlackClock> m_clock;
    mutable std::mutex m_mutex;
    Instant m_next_read;
    Instant m_next_write;
};

} // namespace tavrel::providers::slack
