// The bounds of one tool call, held from its start until its answer is returned: one deadline,
// which its walks over pages and the rendering of its answer both read, and a total of the reply
// bytes its walks may read, summed over every walk of the call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/answer_cap.hpp"

namespace tavrel::core {

// The longest one call takes: a few times the limit of one request (30 s), so that a service
// that answers every page just in time cannot hold a tool call for long.
inline constexpr std::chrono::seconds k_call_time_limit{90};
// The most reply bytes (as decoded) the walks of one call read in all: as much as one reply may
// bring, so that a hundred pages of megabytes cost no more than the largest single reply.
inline constexpr std::uint64_t k_call_reply_bytes = std::uint64_t{32} << 20;

struct CallLimits {
    std::chrono::steady_clock::duration time = k_call_time_limit;
    std::uint64_t reply_bytes = k_call_reply_bytes;
    // The clock the time is read on; empty: the steady clock, which the runtime's timers run on.
    std::function<std::chrono::steady_clock::time_point()> now = {};
    // What the answer's rendering fits: what the agent that asked hands its model whole.
    AnswerCap answer = {};
};

// Shared by every part of one call (its walks run one after another or side by side).
class CallBounds {
  public:
    using Clock = std::chrono::steady_clock;

    // A call that starts now.
    explicit CallBounds(CallLimits limits = {});
    CallBounds(const CallBounds&) = delete;
    CallBounds& operator=(const CallBounds&) = delete;

    [[nodiscard]] Clock::time_point now() const;
    // When the answer is due.
    [[nodiscard]] Clock::time_point deadline() const { return m_deadline; }
    // When no walk asks for another page: the last ninth of the call's time (10 s of 90) is kept
    // for making the answer from what was read.
    [[nodiscard]] Clock::time_point pages_until() const { return m_pages_until; }
    // Whether the time for pages is over, so the answer is to be made in haste from what is at
    // hand.
    [[nodiscard]] bool pages_time_over() const { return now() >= m_pages_until; }
    // How long a request of the call may still wait for its reply: until the time for pages ends,
    // so that a reply that comes late still leaves the answer its time. Negative once it is over.
    [[nodiscard]] Clock::duration time_for_requests() const { return m_pages_until - now(); }

    // A reply a walk read, by its decoded length.
    void count_reply_bytes(std::uint64_t bytes);
    [[nodiscard]] std::uint64_t reply_bytes() const { return m_reply_bytes.load(); }
    [[nodiscard]] bool reply_bytes_spent() const { return reply_bytes() >= m_reply_byte_total; }

    [[nodiscard]] const AnswerCap& answer_cap() const { return m_answer_cap; }

    // The call is given up (cancelled, or the server stops): work of the call that runs long on
    // a thread of its own (a parse, a search) reads the flag and ends early. Set from any thread.
    void stop() { m_stopped.store(true); }
    [[nodiscard]] bool stopped() const { return m_stopped.load(); }
    [[nodiscard]] const std::atomic<bool>& stop_flag() const { return m_stopped; }

  private:
    std::function<Clock::time_point()> m_now;
    Clock::time_point m_deadline;
    Clock::time_point m_pages_until;
    std::uint64_t m_reply_byte_total;
    AnswerCap m_answer_cap;
    std::atomic<std::uint64_t> m_reply_bytes{0};
    std::atomic<bool> m_stopped{false};
};

// The bounds of the call the awaiting coroutine runs for (core::run_within); outside any call,
// bounds of its own with the default limits, starting now.
[[nodiscard]] boost::asio::awaitable<std::shared_ptr<CallBounds>> this_call();

// The bounds of the call the awaiting coroutine runs for; null outside any call.
[[nodiscard]] boost::asio::awaitable<std::shared_ptr<CallBounds>> running_call();

} // namespace tavrel::core
