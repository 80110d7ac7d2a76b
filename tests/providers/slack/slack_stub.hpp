// A SlackClient pointed at a loopback stub, on a clock the test moves, and the replies the tests
// give in Slack's place.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mcp/run_awaitable.hpp"
#include "providers/slack/client.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::providers::slack::test {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::SeenRequest;

inline constexpr const char* k_token = "xoxb-secret";

// Time that passes only when the limiter sleeps: every sleep is recorded, none takes real time.
class ManualClock final : public SlackClock {
  public:
    // Starts at the same instant m_start() returns, so sleeps and elapsed() count from zero;
    // change both together.
    ManualClock() : m_now(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {}

    [[nodiscard]] Instant now() const override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    // Finishes without suspending, so the lock is never held across a wait and the awaiting
    // coroutine goes straight on at the new time.
    [[nodiscard]] boost::asio::awaitable<void> sleep_until(Instant until) const override {
        std::lock_guard lock(m_mutex);
        // Records the deadline as an offset from the start, not the length of the sleep: two waits
        // of 3 s in a row give 3 s and 6 s.
        m_sleeps.push_back(until - m_start());
        // A deadline already past is still recorded above, but time never runs backwards.
        if (until > m_now)
            m_now = until;
        co_return;
    }
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(m_mutex);
        m_now += by;
    }
    // Each sleep's end, counted from the clock's start.
    [[nodiscard]] std::vector<std::chrono::nanoseconds> sleeps() const {
        std::lock_guard lock(m_mutex);
        return m_sleeps;
    }
    [[nodiscard]] std::chrono::nanoseconds elapsed() const { return now() - m_start(); }

  private:
    static Instant m_start() {
        return std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    }

    // Mutable because sleep_until() is const yet moves the time and adds to the record.
    mutable std::mutex m_mutex;
    mutable Instant m_now;
    mutable std::vector<std::chrono::nanoseconds> m_sleeps;
};

// The content type is added after the caller's headers, so a 429 given Retry-After carries both.
inline CannedReply slack_reply(std::string body, int status = 200, http::Headers headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return CannedReply{status, std::move(headers), std::move(body)};
}

// The Web API method a request called: the last segment of its path.
inline std::string method_of(const SeenRequest& request) {
    // "/chat.postMessage" gives "chat.postMessage"; a target without a slash is returned whole,
    // and a query string would stay attached.
    const auto slash = request.target.rfind('/');
    return slash == std::string::npos ? request.target : request.target.substr(slash + 1);
}

struct StubbedSlack {
    // Server and clock must stay declared before the client: members are built in this order, and
    // settings() reads both while the client is being initialized.
    LoopbackServer server;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    SlackClient client;

    explicit StubbedSlack(LoopbackServer::Answer answer,
                          std::vector<std::string> required_scopes = {},
                          std::chrono::milliseconds time_limit = std::chrono::milliseconds(30000))
        : server(std::move(answer)), client(k_token, settings(required_scopes, time_limit)) {}

    template <class T> T run(boost::asio::awaitable<T> task) {
        return testing::run_awaitable(std::move(task));
    }
    [[nodiscard]] std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& seen : server.seen())
            out.push_back(method_of(seen));
        return out;
    }
    [[nodiscard]] SeenRequest only_request() const {
        auto seen = server.seen();
        // With any other count the placeholder's method makes a test's comparison fail readably,
        // instead of indexing an empty list.
        return seen.size() == 1 ? seen[0] : SeenRequest{"none or several", {}, {}, {}};
    }

  private:
    SlackSettings settings(std::vector<std::string> scopes, std::chrono::milliseconds limit) {
        SlackSettings out;
        out.base_url = server.url() + "/";
        out.required_scopes = std::move(scopes);
        out.time_limit = limit;
        // Shared with the client, so a test's advance() moves the time its limiter sees.
        out.clock = clock;
        return out;
    }
};

} // namespace tavrel::providers::slack::test
