// The user ids Slack said name no user (users.info answered user_not_found), kept for a while:
// an author who left the workspace writes on in its history, and asking for them again on every
// call would spend each call's time for names on the same answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "providers/slack/rate_limiter.hpp"

namespace tavrel::providers::slack {

// How long an id Slack said names no user is not asked for again: long enough that the calls of
// a session, a few minutes apart, do not ask again; short enough that a user who joins (or an
// answer Slack gave in error) is named within minutes.
inline constexpr std::chrono::minutes k_absent_user_time{10};
// The most ids kept, and the most bytes of them. users.info's pace (a hundred a minute) gives at
// most about a thousand in k_absent_user_time; the byte bound holds ids a hostile reply made long.
inline constexpr std::size_t k_absent_user_ids = 4096;
inline constexpr std::size_t k_absent_user_bytes = 256 * 1024;

// Not locked: its owner guards it.
class AbsentUsers {
  public:
    using Instant = SlackClock::Instant;

    explicit AbsentUsers(std::chrono::nanoseconds lifetime = k_absent_user_time,
                         std::size_t max_ids = k_absent_user_ids,
                         std::size_t max_bytes = k_absent_user_bytes);

    // The id is kept until `now` plus the lifetime; the oldest ids make room when the bounds are
    // reached, and an id longer than the byte bound is not kept.
    void remember(std::string id, Instant now);
    // Whether the id is kept and its time not over; the ids whose time is over are dropped.
    [[nodiscard]] bool holds(std::string_view id, Instant now);
    [[nodiscard]] std::size_t size() const { return m_until.size(); }
    [[nodiscard]] std::size_t bytes() const { return m_bytes; }

  private:
    using Until = std::map<std::string, Instant, std::less<>>;

    void drop_oldest();
    void drop_over(Instant now);

    std::chrono::nanoseconds m_lifetime;
    std::size_t m_max_ids;
    std::size_t m_max_bytes;
    Until m_until;
    // The ids in the order they were kept, which is the order their times end.
    std::deque<Until::iterator> m_order;
    std::size_t m_bytes = 0;
};

} // namespace tavrel::providers::slack
