// The provider frame's text helpers, the status rule, the reading of Retry-After and the time a
// request of a tool call may wait.
#include <chrono>

#include <gtest/gtest.h>

#include "core/call_scope.hpp"
#include "log/log.hpp"
#include "log/secrets.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/frame/http_frame.hpp"
#include "providers/frame/reply.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::providers::frame {
namespace http_frame_test {
namespace {

using core::CoreError;

TEST(ProviderFrame, PercentEncodingKeepsOnlyUnreservedCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b&c=d#e,f+g/h?i%j", "a%20b%26c%3Dd%23e%2Cf%2Bg%2Fh%3Fi%25j"},
        {"feature/ünï", "feature%2F%C3%BCn%C3%AF"},
        {std::string("nul\0x", 5), "nul%00x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(ProviderFrame, PathSegmentsEncodeTheDotToo) {
    const std::pair<std::string, std::string> cases[] = {
        {"42", "42"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"a.b", "a%2Eb"},
        {"1/../../x", "1%2F%2E%2E%2F%2E%2E%2Fx"},
        {"id_-~", "id_-~"},
        {"group/sub group", "group%2Fsub%20group"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(percent_encode_segment(in), out) << in;
}

TEST(ProviderFrame, StatusRule) {
    struct Case {
        std::uint16_t status;
        CoreError::Kind kind;
    };
    const Case cases[] = {
        {100, CoreError::Kind::Api},         {304, CoreError::Kind::Api},
        {400, CoreError::Kind::Api},         {401, CoreError::Kind::Unauthorized},
        {402, CoreError::Kind::Api},         {403, CoreError::Kind::Forbidden},
        {404, CoreError::Kind::NotFound},    {428, CoreError::Kind::Api},
        {429, CoreError::Kind::RateLimited}, {430, CoreError::Kind::Api},
        {499, CoreError::Kind::Api},         {500, CoreError::Kind::ServerError},
        {599, CoreError::Kind::ServerError}, {600, CoreError::Kind::Api},
    };
    for (const auto& c : cases) {
        auto error = http::status_error(http::Response{c.status, {}, {}}, "body");
        EXPECT_EQ(error.kind(), c.kind) << c.status;
        EXPECT_EQ(error.retry_after(), std::nullopt) << c.status;
    }
}

TEST(ProviderFrame, StatusRuleKeepsRetryAfterSeconds) {
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        {"7", 7u},
        {"0", 0u},
        // Read as every provider reads a 429's wait (below).
        {"+30", 30u},
        {"18446744073709551615", 18446744073709551615ULL},
        {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [value, seconds] : cases) {
        auto error = http::status_error(http::Response{429, {{"Retry-After", value}}, {}}, "slow");
        EXPECT_EQ(error.kind(), CoreError::Kind::RateLimited) << value;
        EXPECT_EQ(error.retry_after(), seconds) << value;
    }
}

TEST(ProviderFrame, QueryEncodesValuesAndKeepsSeparators) {
    EXPECT_EQ(Query().text(), "");
    EXPECT_EQ(Query().add("state", "open").add("q", "a b&c=d").text(),
              "?state=open&q=a%20b%26c%3Dd");
    EXPECT_EQ(Query().add_list("labels", {"bug", "a,b", "ü"}, ',').text(),
              "?labels=bug,a%2Cb,%C3%BC");
}

TEST(ProviderFrame, JsonBodiesAreCompactAndTyped) {
    http::Request request;
    set_json_body(request, codec::json::Value(codec::json::Object{{"a", 1}, {"b", "x y"}}));
    EXPECT_EQ(request.body, R"({"a":1,"b":"x y"})");
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0],
              (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
}

TEST(ProviderFrame, RequestsCarryTheServiceHeadersFirst) {
    HttpFrame frame(Service{"t", "Svc", {{"User-Agent", "ua"}, {"Accept", "x"}}});
    auto request = frame.request("DELETE", "https://example.com/a");
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.url, "https://example.com/a");
    EXPECT_EQ(request.headers, (http::Headers{{"User-Agent", "ua"}, {"Accept", "x"}}));
}

TEST(ProviderFrame, CredentialsGoOnlyOverHttpsOrToLoopback) {
    enum class Outcome { Passes, PlainHttp, Unreadable };
    struct Case {
        const char* url;
        http::Headers headers;
        Outcome outcome;
    };
    const Case cases[] = {
        {"https://jira.example.com/rest", {{"Authorization", "Basic x"}}, Outcome::Passes},
        {"http://127.0.0.1:8080/rest", {{"Authorization", "Bearer x"}}, Outcome::Passes},
        {"http://localhost/rest", {{"Authorization", "Bearer x"}}, Outcome::Passes},
        {"http://[::1]:9/rest", {{"PRIVATE-TOKEN", "x"}}, Outcome::Passes},
        {"http://jira.example.com/rest", {{"User-Agent", "ua"}}, Outcome::Passes},
        {"http://jira.example.com/rest", {{"Authorization", "Basic x"}}, Outcome::PlainHttp},
        {"HTTP://jira.example.com/rest", {{"authorization", "Basic x"}}, Outcome::PlainHttp},
        // A URL that does not read is no plain http: it is refused for what it is.
        {"http://127.0.0.1.example.com/rest", {{"Authorization", "Bearer x"}}, Outcome::Unreadable},
        {"https://jira.example.com/{x}", {{"Authorization", "Bearer x"}}, Outcome::Unreadable},
        {"not a url", {{"Authorization", "Bearer x"}}, Outcome::Unreadable},
    };
    for (const auto& c : cases) {
        http::Request request;
        request.url = c.url;
        request.headers = c.headers;
        request.url_key = "jira.url";
        auto checked = check_credential_target(request);
        EXPECT_EQ(checked.has_value(), c.outcome == Outcome::Passes) << c.url;
        if (checked)
            continue;
        if (c.outcome == Outcome::PlainHttp) {
            EXPECT_TRUE(checked.error().is(CoreError::Kind::Http));
            EXPECT_NE(checked.error().message().find("refusing to send credentials over plain "
                                                     "http to a host that is not loopback"),
                      std::string::npos);
        } else {
            EXPECT_TRUE(checked.error().is(CoreError::Kind::Config));
            EXPECT_EQ(checked.error().message(), "the URL in jira.url cannot be read (" +
                                                     std::string(c.url) +
                                                     "), so no credential is sent to it");
        }
    }
    http::Request with_query;
    with_query.url = "http://jira.example.com/rest?token=s3cret";
    with_query.headers = {{"Authorization", "Bearer x"}};
    auto refused = check_credential_target(with_query);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message().find("s3cret"), std::string::npos);
}

// Every provider reads a 429's wait alike: the status rule, and Slack and ClickUp on their own.
TEST(ProviderFrame, RetryAfterIsAWholeNumberOfSecondsOrNothing) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> seconds;
    };
    const Case cases[] = {
        {"30", 30},
        {"+30", 30},
        {"0", 0},
        {"-30", std::nullopt},
        {"1.5", std::nullopt},
        {" 30", std::nullopt},
        {"30 ", std::nullopt},
        {"30s", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& c : cases) {
        http::Response response{429, {{"Retry-After", c.value}}, ""};
        EXPECT_EQ(http::retry_after_seconds(response), c.seconds) << "'" << c.value << "'";
    }
    EXPECT_EQ(http::retry_after_seconds(http::Response{429, {}, ""}), std::nullopt);
}

// A request of a tool call waits no longer than the call's time for requests, however long the
// service's own limit, and none is sent once that time is over; outside a call the limit is the
// service's.
TEST(ProviderFrame, ARequestOfACallEndsByTheCallsTimeForRequests) {
    using namespace std::chrono_literals;
    using testing::CannedReply;
    testing::LoopbackServer server([](const testing::SeenRequest&) {
        return CannedReply{200, {}, "late", 5s};
    });
    HttpFrame frame(Service{"tavrel_test::client", "Test", {}, 30s});
    const auto send = [&](std::shared_ptr<core::CallBounds> call) {
        auto sent = frame.send(frame.request("GET", server.url("/slow")));
        if (!call)
            return testing::run_awaitable(std::move(sent));
        return testing::run_awaitable(core::run_within(std::move(call), std::move(sent)));
    };

    // The call's clock stands still while the request waits: the time it had left is exact.
    auto clock = std::chrono::steady_clock::time_point{};
    const auto call_of = [&clock](std::chrono::milliseconds time) {
        return std::make_shared<core::CallBounds>(
            core::CallLimits{time, core::k_call_reply_bytes, [&clock] { return clock; }});
    };
    // A call of 900 ms keeps its last ninth for its answer: 800 ms for requests.
    auto cut = send(call_of(900ms));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), CoreError::Kind::Timeout);
    EXPECT_EQ(cut.error().to_string(),
              "Request timeout: no reply from " + server.url() + " within 800 ms");
    EXPECT_EQ(server.seen().size(), 1u);

    auto spent = call_of(90s);
    clock += 80s;
    auto unsent = send(spent);
    ASSERT_FALSE(unsent);
    EXPECT_EQ(unsent.error().kind(), CoreError::Kind::Timeout);
    EXPECT_EQ(unsent.error().to_string(),
              "Request timeout: the time of the call ran out before a request to " + server.url());
    EXPECT_EQ(server.seen().size(), 1u);
}

// A trusted service that echoes the request's token in its error body ("PRIVATE-TOKEN glpat-...
// is revoked") hands the error on with the token masked, in the error the agent sees and in the
// WARN line alike.
TEST(ProviderFrame, AnErrorBodyEchoingAHeldCredentialShowsItMasked) {
    using testing::CannedReply;
    const std::string token = "glpat-EchoedBackByTheServer1";
    log::hold_secret(token);
    testing::LoopbackServer server([&](const testing::SeenRequest&) {
        return CannedReply{401,
                           {},
                           R"({"message":"401 Unauthorized: PRIVATE-TOKEN )" + token +
                               R"( is revoked"})"};
    });
    HttpFrame frame(Service{"tavrel_test::client", "Test", {{"PRIVATE-TOKEN", token}}});
    log::Capture capture;
    auto answer = testing::run_awaitable(frame.get<codec::json::Value>(server.url("/user")));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(),
              R"({"message":"401 Unauthorized: PRIVATE-TOKEN <redacted:credential> is revoked"})");
    const auto events = capture.events("tavrel_test::client");
    ASSERT_FALSE(events.empty());
    for (const auto& event : events)
        for (const auto& [name, value] : event.fields)
            EXPECT_EQ(value.find(token), std::string::npos) << name;
    log::forget_held_secrets();
}

// A credential is masked whatever gave it to the request, a store or not: the client holds each
// one it sends, a Basic value built from an email and a token among them. A value too short to be
// a credential is not held, and the words it spells stay.
TEST(ProviderFrame, AnErrorBodyEchoingTheCredentialItWasSentShowsItMasked) {
    using testing::CannedReply;
    struct Case {
        const char* name;
        http::Headers headers;
        // What the service echoes.
        std::string echoed;
        bool masked;
    };
    const Case cases[] = {
        {"a Basic value",
         {{"Authorization", "Basic bWVAYWNtZS5leGFtcGxlOkFUQVRUM3hGZmdG"}},
         "bWVAYWNtZS5leGFtcGxlOkFUQVRUM3hGZmdG",
         true},
        {"a bearer token",
         {{"Authorization", "Bearer ghp_FromTheCommandLine123"}},
         "ghp_FromTheCommandLine123",
         true},
        {"a key with blanks about it",
         {{"X-API-Key", "  key-WithBlanksAbout9  "}},
         "key-WithBlanksAbout9",
         true},
        {"a short value", {{"X-API-Key", "secret"}}, "secret", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::forget_held_secrets();
        testing::LoopbackServer server([&](const testing::SeenRequest&) {
            return CannedReply{401, {}, "the credential " + c.echoed + " is revoked"};
        });
        HttpFrame frame(Service{"tavrel_test::client", "Test", c.headers});
        auto answer = testing::run_awaitable(frame.get<codec::json::Value>(server.url("/user")));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(),
                  "the credential " + (c.masked ? std::string(log::k_secret_marker) : c.echoed) +
                      " is revoked");
    }
    log::forget_held_secrets();
}

} // namespace
} // namespace http_frame_test
} // namespace tavrel::providers::frame
