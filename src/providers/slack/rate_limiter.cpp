// The two rate buckets of a Slack client and the clock they run on.
#include "providers/slack/rate_limiter.hpp"

#include <algorithm>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"
#include "providers/slack/log_target.hpp"

namespace tavrel::providers::slack {

namespace {

class SteadySlackClock final : public SlackClock {
  public:
    [[nodiscard]] Instant now() const override { return std::chrono::steady_clock::now(); }

    [[nodiscard]] boost::asio::awaitable<void> sleep_until(Instant until) const override {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        timer.expires_at(until);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
};

// "1200ms": how an interval or a wait reads in the log.
std::string milliseconds_text(std::chrono::nanoseconds span) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()) +
           "ms";
}

} // namespace

std::string_view bucket_text(SlackRateBucket bucket) {
    return bucket == SlackRateBucket::Write ? "Write" : "Read";
}

SlackRateBucket bucket_of(std::string_view method) {
    return method == "chat.postMessage" ? SlackRateBucket::Write : SlackRateBucket::Read;
}

std::shared_ptr<const SlackClock> steady_slack_clock() {
    static const auto clock = std::make_shared<const SteadySlackClock>();
    return clock;
}

SlackRateLimiter::SlackRateLimiter(std::shared_ptr<const SlackClock> clock)
    : m_clock(clock ? std::move(clock) : steady_slack_clock()), m_next_read(m_clock->now()),
      m_next_write(m_next_read) {}

std::chrono::nanoseconds SlackRateLimiter::interval(SlackRateBucket bucket) {
    return bucket == SlackRateBucket::Write ? k_write_interval : k_read_interval;
}

SlackRateLimiter::Instant SlackRateLimiter::next_slot(SlackRateBucket bucket) const {
    std::lock_guard lock(m_mutex);
    return bucket == SlackRateBucket::Write ? m_next_write : m_next_read;
}

boost::asio::awaitable<core::Result<void>> SlackRateLimiter::acquire(SlackRateBucket bucket) {
    const auto step = interval(bucket);
    Instant slot;
    {
        std::lock_guard lock(m_mutex);
        Instant& next = bucket == SlackRateBucket::Write ? m_next_write : m_next_read;
        const Instant now = m_clock->now();
        slot = std::max(now, next);
        if (slot - now > k_longest_wait_in_call) {
            const auto left = std::chrono::ceil<std::chrono::seconds>(slot - now);
            co_return core::fail(
                core::CoreError::rate_limited(static_cast<std::uint64_t>(left.count())));
        }
        next = slot + step;
    }
    if (log::enabled(log::Level::Debug)) {
        log::debug(k_log_target, "slack rate limiter acquired slot",
                   {{"bucket", std::string(bucket_text(bucket))},
                    {"wait_until", "+" + milliseconds_text(std::max(slot - m_clock->now(),
                                                                    std::chrono::nanoseconds(0)))},
                    {"interval", milliseconds_text(step)}});
    }
    if (m_clock->now() < slot)
        co_await m_clock->sleep_until(slot);
    co_return core::Result<void>();
}

void SlackRateLimiter::penalize(SlackRateBucket bucket, std::optional<std::uint64_t> wait_seconds) {
    std::chrono::nanoseconds wait = interval(bucket);
    if (wait_seconds) {
        const auto capped = std::min<std::uint64_t>(
            *wait_seconds, static_cast<std::uint64_t>(k_max_rate_limit_wait.count()));
        wait = std::chrono::seconds(capped);
    }
    const Instant until = m_clock->now() + wait;
    std::lock_guard lock(m_mutex);
    Instant& next = bucket == SlackRateBucket::Write ? m_next_write : m_next_read;
    next = std::max(next, until);
}

} // namespace tavrel::providers::slack
