// The pacing of one Slack client's Web API calls: each method's start times spaced by the rate
// tier Slack gives that method, pushed back when Slack answers 429.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace tavrel::providers::slack {

// Slack's rate tiers: how many calls of one method a minute it allows a workspace's app (Tier 1
// once, Tier 2 twenty, Tier 3 fifty, Tier 4 a hundred), and posting's own limit of one message a
// second.
enum class SlackTier : std::uint8_t { Tier1, Tier2, Tier3, Tier4, Posting };

// A method this client calls and its tier as Slack's method documentation gives it.
struct SlackMethodTier {
    std::string_view method;
    SlackTier tier;
};

inline constexpr std::array<SlackMethodTier, 8> k_method_tiers = {{
    {.method = "conversations.history", .tier = SlackTier::Tier3},
    {.method = "conversations.replies", .tier = SlackTier::Tier3},
    {.method = "conversations.info", .tier = SlackTier::Tier3},
    {.method = "conversations.list", .tier = SlackTier::Tier2},
    {.method = "users.list", .tier = SlackTier::Tier2},
    {.method = "users.info", .tier = SlackTier::Tier4},
    {.method = "auth.test", .tier = SlackTier::Tier4},
    {.method = "chat.postMessage", .tier = SlackTier::Posting},
}};

// The method's tier (its whole name, case-sensitive); Tier 3 for one the table does not name.
[[nodiscard]] SlackTier tier_of(std::string_view method);
// "Tier 2", "posting": as the log fields show it.
[[nodiscard]] std::string_view tier_text(SlackTier tier);
// The least time between two starts of one method of the tier: a minute over its calls a minute.
[[nodiscard]] std::chrono::nanoseconds tier_interval(SlackTier tier);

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
// Slack asks to retry after so many seconds, and leaves the method held back.
inline constexpr std::chrono::seconds k_longest_wait_in_call{5};
// The longest a 429's Retry-After holds a method back: calls meanwhile answer at once with the
// wait that is left, and the first one after it asks Slack again.
inline constexpr std::chrono::seconds k_max_rate_limit_wait{60};

class SlackRateLimiter {
  public:
    using Instant = SlackClock::Instant;

    explicit SlackRateLimiter(std::shared_ptr<const SlackClock> clock);
    SlackRateLimiter(const SlackRateLimiter&) = delete;
    SlackRateLimiter& operator=(const SlackRateLimiter&) = delete;

    // The least time between two starts of the method: its tier's interval.
    [[nodiscard]] static std::chrono::nanoseconds interval(std::string_view method);

    // Takes the method's next start time (first come, first served) and sleeps until it; a
    // cancellation of the awaiting call ends the sleep. Each method is paced on its own, as Slack
    // limits each on its own: reading the member list takes no start of the history's. A start
    // further off than k_longest_wait_in_call is not taken: RateLimited with the seconds left
    // (rounded up). The lock is held only while the slot is taken, never across the sleep.
    [[nodiscard]] boost::asio::awaitable<core::Result<void>> acquire(std::string_view method);
    // After a 429 to the method: its next start moves to now plus the wait (whole seconds, at
    // most k_max_rate_limit_wait), or plus one interval without one; it never moves earlier.
    void penalize(std::string_view method, std::optional<std::uint64_t> wait_seconds);

    // When the method may start next: now or earlier for a method that may start at once.
    [[nodiscard]] Instant next_slot(std::string_view method) const;
    [[nodiscard]] const SlackClock& clock() const { return *m_clock; }

  private:
    // The method's next start; the first of each may start at once.
    Instant& next_locked(std::string_view method);

    std::shared_ptr<const SlackClock> m_clock;
    mutable std::mutex m_mutex;
    const Instant m_started;
    std::map<std::string, Instant, std::less<>> m_next;
};

} // namespace tavrel::providers::slack
