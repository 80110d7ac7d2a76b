// The pacing of a Slack client by its methods' tiers, and the clock it runs on.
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

// Spaces the calls of each Slack method by reserving start times. A method's name gives its tier,
// the tier gives an interval, and acquire() moves that method's entry in m_next on by the interval
// before sleeping until the start it took. penalize() pushes the same entry back after a 429, so
// later acquire() calls wait or are refused. The mutex guards the map and is released before any
// sleep; time is read through the clock object, for which this class is the default.
class SteadySlackClock final : public SlackClock {
  public:
    [[nodiscard]] Instant now() const override { return std::chrono::steady_clock::now(); }

    // The deadline is absolute, so one already past completes without a real wait. The timer lives
    // in the coroutine's frame for as long as the wait lasts, and a cancelled wait leaves as an
    // exception.
    [[nodiscard]] boost::asio::awaitable<void> sleep_until(Instant until) const override {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        timer.expires_at(until);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
};

// "1200ms": how an interval or a wait reads in the log.
std::string milliseconds_text(std::chrono::nanoseconds span) {
    // The cast drops fractions: 1.9 ms reads "1ms".
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()) +
           "ms";
}

} // namespace

SlackTier tier_of(std::string_view method) {
    for (const SlackMethodTier& row : k_method_tiers) {
        if (row.method == method)
            return row.tier;
    }
    return SlackTier::Tier3;
}

std::string_view tier_text(SlackTier tier) {
    switch (tier) {
    case SlackTier::Tier1:
        return "Tier 1";
    case SlackTier::Tier2:
        return "Tier 2";
    case SlackTier::Tier3:
        return "Tier 3";
    case SlackTier::Tier4:
        return "Tier 4";
    case SlackTier::Posting:
        return "posting";
    }
    // Reached only by a value outside the enumerators; it matches the default of tier_of().
    return "Tier 3";
}

// A minute divided by the tier's calls: 60000 ms / 50 gives 1200 ms for Tier 3, and 60000 ms / 20
// gives 3000 ms for Tier 2.
std::chrono::nanoseconds tier_interval(SlackTier tier) {
    using std::chrono::milliseconds;
    switch (tier) {
    case SlackTier::Tier1:
        return std::chrono::minutes(1);
    case SlackTier::Tier2:
        return milliseconds(3000);
    case SlackTier::Tier3:
        return milliseconds(1200);
    case SlackTier::Tier4:
        return milliseconds(600);
    case SlackTier::Posting:
        return milliseconds(1000);
    }
    return milliseconds(1200);
}

// Built on first use, which the language makes thread-safe for a local static, and shared by every
// caller.
std::shared_ptr<const SlackClock> steady_slack_clock() {
    static const auto clock = std::make_shared<const SteadySlackClock>();
    return clock;
}

// m_started is read from m_clock, so m_clock must stay declared before it in the class. A null
// clock selects the steady one.
SlackRateLimiter::SlackRateLimiter(std::shared_ptr<const SlackClock> clock)
    : m_clock(clock ? std::move(clock) : steady_slack_clock()), m_started(m_clock->now()) {}

std::chrono::nanoseconds SlackRateLimiter::interval(std::string_view method) {
    return tier_interval(tier_of(method));
}

// The caller must hold m_mutex, also while using the returned reference. Later insertions do not
// invalidate it, as map nodes stay in place.
SlackRateLimiter::Instant& SlackRateLimiter::next_locked(std::string_view method) {
    auto found = m_next.find(method);
    if (found == m_next.end())
        found = m_next.emplace(std::string(method), m_started).first;
    return found->second;
}

// Reads without inserting, and answers m_started for an unseen method, the value next_locked()
// would store.
SlackRateLimiter::Instant SlackRateLimiter::next_slot(std::string_view method) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_next.find(method);
    return found == m_next.end() ? m_started : found->second;
}

boost::asio::awaitable<core::Result<void>> SlackRateLimiter::acquire(std::string_view method) {
    const auto step = interval(method);
    Instant slot;
    {
        std::lock_guard lock(m_mutex);
        Instant& next = next_locked(method);
        const Instant now = m_clock->now();
        // Idle time is not saved up: after a long pause the slot is now, and the following call
        // still waits a full interval.
        slot = std::max(now, next);
        // Six Tier 3 calls arriving together get starts at 0, 1.2, 2.4, 3.6 and 4.8 s; the sixth
        // would start at 6 s, so it fails with 6 and reserves nothing. A wait of exactly 5 s is
        // still accepted.
        if (slot - now > k_longest_wait_in_call) {
            const auto left = std::chrono::ceil<std::chrono::seconds>(slot - now);
            co_return core::fail(
                core::CoreError::rate_limited(static_cast<std::uint64_t>(left.count())));
        }
        // Stored before the lock is released, so a concurrent call sees this slot as taken. A
        // sleep cancelled later does not give it back.
        next = slot + step;
    }
    if (log::enabled(log::Level::Debug)) {
        log::debug(k_log_target, "slack rate limiter acquired slot",
                   {{"method", std::string(method)},
                    {"tier", std::string(tier_text(tier_of(method)))},
                    {"wait_until", "+" + milliseconds_text(std::max(slot - m_clock->now(),
                                                                    std::chrono::nanoseconds(0)))},
                    {"interval", milliseconds_text(step)}});
    }
    if (m_clock->now() < slot)
        co_await m_clock->sleep_until(slot);
    co_return core::Result<void>();
}

void SlackRateLimiter::penalize(std::string_view method,
                                std::optional<std::uint64_t> wait_seconds) {
    std::chrono::nanoseconds wait = interval(method);
    if (wait_seconds) {
        // Capped while still an unsigned count, before the conversion to nanoseconds, which a huge
        // value could overflow. 3600 becomes 60.
        const auto capped = std::min<std::uint64_t>(
            *wait_seconds, static_cast<std::uint64_t>(k_max_rate_limit_wait.count()));
        wait = std::chrono::seconds(capped);
    }
    const Instant until = m_clock->now() + wait;
    std::lock_guard lock(m_mutex);
    Instant& next = next_locked(method);
    // A start already reserved further ahead is kept. Calls now sleeping hold their own copy of
    // the slot and are not delayed by this.
    next = std::max(next, until);
}

} // namespace tavrel::providers::slack
