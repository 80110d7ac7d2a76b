// The one road of every Slack call: the form POST with the bearer token, the pace of each method
// by its tier, the single retry after 429, time limits, and where the token may go.
#include <atomic>
#include <functional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "http/credential_gate.hpp"
#include "slack_stub.hpp"

namespace tavrel::providers::slack::test {
namespace transport_test {
namespace {

using Kind = core::CoreError::Kind;
using namespace std::chrono_literals;

const std::string k_auth_ok =
    R"({"ok":true,"team":"Acme","user":"bot","team_id":"T1","user_id":"U1"})";

TEST(SlackTransport, EveryCallIsAFormPostWithTheBearerToken) {
    StubbedSlack slack([](const SeenRequest&) { return slack_reply(R"({"ok":true})"); });
    auto response = slack.run(
        slack.client.api_call("chat.postMessage", {{"channel", "C1"}, {"text", "hi there"}}));
    ASSERT_TRUE(response) << response.error().to_string();
    const auto seen = slack.only_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/chat.postMessage");
    EXPECT_EQ(seen.header("Authorization"), "Bearer xoxb-secret");
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.body, "channel=C1&text=hi+there");
}

TEST(SlackTransport, ATokenGoesOnlyOverHttpsOrToLoopback) {
    for (const std::string url : {"http://slack.example/api", "http://10.0.0.1/api"}) {
        SlackSettings settings;
        settings.base_url = url;
        SlackClient client(k_token, settings);
        auto response = testing::run_awaitable(client.api_call("auth.test", {}));
        ASSERT_FALSE(response) << url;
        EXPECT_TRUE(response.error().is(Kind::Config)) << response.error().to_string();
        EXPECT_EQ(response.error().to_string().find(k_token), std::string::npos);
    }
}

// An https address that merely does not read is neither plain http nor a fault of the
// request's building: the error says it cannot be read, and which setting holds it.
TEST(SlackTransport, AnAddressThatCannotBeReadIsRefusedForWhatItIs) {
    LoopbackServer server([](const SeenRequest&) { return slack_reply(R"({"ok":true})"); });
    const std::pair<std::string, std::string> cases[] = {
        {"https://slack.example/{x}", "slack.base_url"},
        {server.url("/a|b"), "contexts.work.slack.base_url"},
    };
    for (const auto& [url, key] : cases) {
        SlackClient client(k_token);
        client.with_base_url(url, key);
        auto response = testing::run_awaitable(client.api_call("auth.test", {}));
        ASSERT_FALSE(response) << url;
        EXPECT_TRUE(response.error().is(Kind::Config)) << response.error().to_string();
        EXPECT_EQ(response.error().message(), "the URL in " + key + " cannot be read (" + url +
                                                  "/auth.test), so no credential is sent to it");
    }
    EXPECT_TRUE(server.seen().empty());
}

// A host the user has not trusted gets no request: the refusal is the error, as the gate words
// it, and not a failure to send.
TEST(SlackTransport, AHostRefusedCredentialsIsTheRefusal) {
    StubbedSlack slack([](const SeenRequest&) { return slack_reply(k_auth_ok); });
    http::process_credential_gate().trust({.loopback = false});
    auto response = slack.run(slack.client.api_call("auth.test", {}));
    http::process_credential_gate().trust({});
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().is(Kind::Config)) << response.error().to_string();
    EXPECT_EQ(response.error().message(),
              "refusing to send credentials to " + slack.server.url() +
                  ": the host is neither a provider's own service nor one you chose for "
                  "slack.base_url. To trust it, run: tavrel config trust-host " +
                  slack.server.url() + " --for slack");
    EXPECT_TRUE(slack.server.seen().empty());
}

TEST(SlackTransport, ATokenThatCannotBeAHeaderValueIsNotSent) {
    LoopbackServer server([](const SeenRequest&) { return slack_reply(R"({"ok":true})"); });
    for (const std::string token : {"xoxb\r\nX-Injected: 1", "xoxb\n", "xoxb\x7F"}) {
        SlackSettings settings;
        settings.base_url = server.url();
        SlackClient client(token, settings);
        auto response = testing::run_awaitable(client.api_call("auth.test", {}));
        ASSERT_FALSE(response);
        EXPECT_TRUE(response.error().is(Kind::Network));
        EXPECT_EQ(response.error().message(), "builder error");
    }
    EXPECT_TRUE(server.seen().empty());
}

TEST(SlackTransport, APeerThatStopsAnsweringTimesOut) {
    StubbedSlack slack(
        [](const SeenRequest&) {
            auto reply = slack_reply(R"({"ok":true})");
            reply.delay = 3s;
            return reply;
        },
        {}, 200ms);
    auto answer = slack.run(slack.client.auth_test());
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is(Kind::Timeout)) << answer.error().to_string();
}

TEST(SlackTransport, ARedirectToAnotherOriginNeverCarriesTheToken) {
    LoopbackServer elsewhere([](const SeenRequest&) { return slack_reply(k_auth_ok); });
    StubbedSlack slack([&](const SeenRequest&) {
        return CannedReply{307, {{"Location", elsewhere.url("/auth.test")}}, ""};
    });
    (void)slack.run(slack.client.auth_test());
    for (const auto& seen : elsewhere.seen())
        EXPECT_EQ(seen.header("Authorization"), std::nullopt);
}

TEST(SlackTransport, NetworkFailuresComeBackAtOnceWithoutARetry) {
    SlackSettings settings;
    settings.base_url = LoopbackServer::refused_url("/api");
    auto clock = std::make_shared<ManualClock>();
    settings.clock = clock;
    SlackClient client(k_token, settings);
    auto response = testing::run_awaitable(client.api_call("auth.test", {}));
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().is(Kind::Network));
    EXPECT_NE(response.error().message().find("error sending request for url ("),
              std::string::npos);
    EXPECT_TRUE(clock->sleeps().empty());
}

// Each method is paced by its own tier and waits for no other: the member list and the users
// take no start of the history's.
TEST(SlackRateLimit, EachMethodSpacesItsStartsByItsTierAndNoneWaitsForAnother) {
    StubbedSlack slack([](const SeenRequest&) { return slack_reply(R"({"ok":true})"); });
    const auto call = [&](const char* method) {
        ASSERT_TRUE(slack.run(slack.client.api_call(method, {}))) << method;
    };
    // Tier 2 at 0, 3 s and 6 s; posting right after them at once, then a second later.
    for (int i = 0; i < 3; ++i)
        call("conversations.list");
    EXPECT_EQ(slack.clock->sleeps(), (std::vector<std::chrono::nanoseconds>{3s, 6s}));
    call("chat.postMessage");
    EXPECT_EQ(slack.clock->sleeps().size(), 2U);
    call("chat.postMessage");
    EXPECT_EQ(slack.clock->sleeps().back(), 7s);
    // The history (Tier 3), the member list (Tier 2) and a user (Tier 4) each start at once,
    // and each paces only itself.
    call("conversations.history");
    call("users.list");
    call("users.info");
    EXPECT_EQ(slack.clock->sleeps().size(), 3U);
    call("users.info");
    EXPECT_EQ(slack.clock->sleeps().back(), 7600ms);
    call("conversations.history");
    EXPECT_EQ(slack.clock->sleeps().back(), 8200ms);
    call("users.list");
    EXPECT_EQ(slack.clock->sleeps().back(), 10s);
    EXPECT_EQ(slack.server.seen().size(), 11U);
}

TEST(SlackRateLimit, EachMethodHasItsTier) {
    const std::pair<const char*, SlackTier> cases[] = {
        {"conversations.history", SlackTier::Tier3},
        {"conversations.replies", SlackTier::Tier3},
        {"conversations.list", SlackTier::Tier2},
        {"users.list", SlackTier::Tier2},
        {"users.info", SlackTier::Tier4},
        {"chat.postMessage", SlackTier::Posting},
        // The whole name, as Slack reads it; one the table does not name is Tier 3.
        {"chat.postmessage", SlackTier::Tier3},
        {"reactions.add", SlackTier::Tier3},
    };
    for (const auto& [method, tier] : cases)
        EXPECT_EQ(tier_of(method), tier) << method;
    EXPECT_EQ(SlackRateLimiter::interval("conversations.history"), 1200ms);
    EXPECT_EQ(SlackRateLimiter::interval("users.list"), 3s);
    EXPECT_EQ(SlackRateLimiter::interval("users.info"), 600ms);
    EXPECT_EQ(SlackRateLimiter::interval("chat.postMessage"), 1s);
}

TEST(SlackRateLimit, A429IsRetriedOnceAfterTheWaitItNames) {
    struct Case {
        std::vector<CannedReply> replies;
        std::size_t requests;
        int final_status;
        std::vector<std::chrono::nanoseconds> sleeps;
    };
    const auto limited = [](std::string wait) {
        return slack_reply(R"({"ok":false,"error":"ratelimited"})", 429, {{"Retry-After", wait}});
    };
    const auto limited_bare = slack_reply(R"({"ok":false})", 429);
    const auto ok = slack_reply(R"({"ok":true})");
    const Case cases[] = {
        {{limited("5"), ok}, 2, 200, {5s}},
        {{limited("+5"), ok}, 2, 200, {5s}},
        // The retry's own 429 is returned after pushing the method back once more.
        {{limited("5"), limited("7")}, 2, 429, {5s}},
        {{limited_bare}, 1, 429, {}},
        {{limited("1.5")}, 1, 429, {}},
        {{limited("-3")}, 1, 429, {}},
        // Longer than a call may wait: answered at once, the wait Slack asked for told.
        {{limited("6"), ok}, 1, 429, {}},
        {{limited("60"), ok}, 1, 429, {}},
        {{limited("3600")}, 1, 429, {}},
        {{slack_reply("boom", 500)}, 1, 500, {}},
        {{slack_reply("nope", 404)}, 1, 404, {}},
    };
    for (const auto& c : cases) {
        std::size_t next = 0;
        std::mutex mutex;
        StubbedSlack slack([&](const SeenRequest&) {
            std::lock_guard lock(mutex);
            return c.replies.at(std::min(next++, c.replies.size() - 1));
        });
        auto response = slack.run(slack.client.api_call("users.info", {{"user", "U1"}}));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.final_status);
        EXPECT_EQ(slack.server.seen().size(), c.requests);
        EXPECT_EQ(slack.clock->sleeps(), c.sleeps);
    }
}

// A method that a 429 holds back further than a call may wait answers the next calls at once with
// the wait that is left, sending nothing; once the wait is over, Slack is asked again.
TEST(SlackRateLimit, AMethodHeldBackLongerThanACallMayWaitAnswersAtOnce) {
    std::size_t served = 0;
    std::mutex mutex;
    StubbedSlack slack([&](const SeenRequest&) {
        std::lock_guard lock(mutex);
        return served++ == 0 ? slack_reply("{}", 429, {{"Retry-After", "60"}})
                             : slack_reply(k_auth_ok);
    });
    auto first = slack.run(slack.client.auth_test());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().to_string(), "Rate limit exceeded: retry after 60s");
    slack.clock->advance(20s);
    auto second = slack.run(slack.client.auth_test());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "Rate limit exceeded: retry after 40s");
    EXPECT_EQ(slack.server.seen().size(), 1U);
    EXPECT_TRUE(slack.clock->sleeps().empty());
    slack.clock->advance(40s);
    EXPECT_TRUE(slack.run(slack.client.auth_test()));
    EXPECT_EQ(slack.server.seen().size(), 2U);
}

// A wait short enough to be slept within a call ends when the call is cancelled: no request
// follows it.
TEST(SlackRateLimit, ACancellationEndsAWait) {
    std::atomic<int> served = 0;
    testing::LoopbackServer server([&](const SeenRequest&) {
        ++served;
        return slack_reply(R"({"ok":false})", 429, {{"Retry-After", "5"}});
    });
    SlackSettings settings;
    settings.base_url = server.url();
    SlackClient client(k_token, settings);
    boost::asio::io_context io;
    boost::asio::cancellation_signal cancel;
    bool cancelled = false;
    boost::asio::co_spawn(
        io, client.api_call("auth.test", {}),
        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr failure, auto) {
            cancelled = failure != nullptr;
        }));
    // Cancelled once the first reply is in and its wait has begun.
    boost::asio::steady_timer poll(io);
    std::function<void()> watch = [&] {
        poll.expires_after(10ms);
        poll.async_wait([&](auto) {
            if (served == 0)
                return watch();
            poll.expires_after(100ms);
            poll.async_wait([&](auto) { cancel.emit(boost::asio::cancellation_type::terminal); });
        });
    };
    watch();
    io.run();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(served, 1);
}

TEST(SlackRateLimit, APenaltyMovesTheMethodButNeverEarlier) {
    auto clock = std::make_shared<ManualClock>();
    SlackRateLimiter limiter(clock);
    const auto start = clock->now();
    limiter.penalize("conversations.history", 30);
    EXPECT_EQ(limiter.next_slot("conversations.history") - start, 30s);
    limiter.penalize("conversations.history", 2);
    EXPECT_EQ(limiter.next_slot("conversations.history") - start, 30s);
    EXPECT_EQ(limiter.next_slot("users.list") - start, 0s) << "another method is not held back";
    limiter.penalize("chat.postMessage", std::nullopt);
    EXPECT_EQ(limiter.next_slot("chat.postMessage") - start, 1s);
    limiter.penalize("chat.postMessage", std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(limiter.next_slot("chat.postMessage") - start, k_max_rate_limit_wait);
}

TEST(SlackRateLimit, ARateLimitedReplyCarriesItsWaitToTheCaller) {
    StubbedSlack slack([](const SeenRequest&) {
        return slack_reply("{}", 429, {{"Retry-After", "7"}});
    });
    auto answer = slack.run(slack.client.auth_test());
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is(Kind::RateLimited));
    EXPECT_EQ(answer.error().retry_after(), 7U);
}

} // namespace
} // namespace transport_test
} // namespace tavrel::providers::slack::test
