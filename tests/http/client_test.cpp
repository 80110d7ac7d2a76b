// The HTTP client against a loopback server that answers canned replies.
#include "http/client.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "log/secrets.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::http {
namespace client_test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using core::CoreError;

using Seen = tavrel::testing::SeenRequest;
using Reply = tavrel::testing::CannedReply;
using tavrel::testing::LoopbackServer;

// The client joins its curl thread before the caller's io_context goes, as the runtime's does:
// a completion posted from that thread must never meet an executor being torn down.
struct Harness {
    asio::io_context io;
    HttpClient client;

    core::Result<Response> run(Request request) {
        std::optional<core::Result<Response>> result;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                result.emplace(co_await client.send(std::move(request)));
            },
            asio::detached);
        io.restart();
        io.run();
        return std::move(*result);
    }

    // open() up to its status: the stream is let go at once.
    core::Result<std::uint16_t> open_status(Request request) {
        std::optional<core::Result<std::uint16_t>> result;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto opened = co_await client.open(std::move(request));
                if (opened)
                    result.emplace(opened->status());
                else
                    result.emplace(core::fail(std::move(opened).error()));
            },
            asio::detached);
        io.restart();
        io.run();
        return std::move(*result);
    }
};

Request make_request(std::string method, std::string url, Headers headers = {},
                     std::string body = {}) {
    Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
}

Reply ok(std::string body) {
    return Reply{200, {{"X-Reply", "yes"}}, std::move(body)};
}

TEST(HttpClient, GetSendsHeadersInOrderAndReadsTheReply) {
    LoopbackServer server([](const Seen&) { return ok("hello"); });
    Harness client;
    auto response = client.run(make_request("GET", server.url("/items?page=2"),
                                            {{"Accept", "application/json"}, {"X-Empty", ""}}));
    ASSERT_TRUE(response) << response.error().to_string();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "hello");
    EXPECT_EQ(response->header("x-reply"), "yes");

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/items?page=2");
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
    EXPECT_EQ(seen[0].header("X-Empty"), "");
    EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
}

TEST(HttpClient, MethodsWithBodiesSendThemWhole) {
    LoopbackServer server([](const Seen& seen) { return ok(seen.body); });
    Harness client;
    std::string big(200000, 'x');
    for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
        auto response = client.run(
            make_request(method, server.url("/data"), {{"Content-Type", "text/plain"}}, big));
        ASSERT_TRUE(response) << method << ": " << response.error().to_string();
        EXPECT_EQ(response->body.size(), big.size()) << method;
        EXPECT_EQ(server.seen().back().method, method);
    }
    auto empty_post = client.run(make_request("POST", server.url("/empty")));
    ASSERT_TRUE(empty_post);
    EXPECT_EQ(server.seen().back().header("Content-Length"), "0");
}

TEST(HttpClient, PartsGoAsMultipartFormData) {
    LoopbackServer server([](const Seen&) { return ok("stored"); });
    Harness client;
    Request upload = make_request("PUT", server.url("/upload"), {{"Accept", "*/*"}});
    upload.parts = {Part{"comment", "a note", {}, {}},
                    Part{"file", std::string("bin\0ary\r\n", 10), "a.txt", "text/plain"}};
    auto response = client.run(upload);
    ASSERT_TRUE(response) << response.error().to_string();

    auto seen = server.seen().at(0);
    EXPECT_EQ(seen.method, "PUT");
    auto type = seen.header("Content-Type").value_or("");
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    std::string boundary = "--" + type.substr(type.find('=') + 1);
    std::string expected = boundary +
                           "\r\nContent-Disposition: form-data; name=\"comment\"\r\n\r\n"
                           "a note\r\n" +
                           boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\n" +
                           std::string("bin\0ary\r\n", 10) + "\r\n" + boundary + "--\r\n";
    EXPECT_EQ(seen.body, expected);
}

TEST(HttpClient, NonSuccessStatusesMapOntoProviderErrors) {
    struct Case {
        int status;
        CoreError::Kind kind;
    };
    const Case cases[] = {
        {401, CoreError::Kind::Unauthorized}, {403, CoreError::Kind::Forbidden},
        {404, CoreError::Kind::NotFound},     {429, CoreError::Kind::RateLimited},
        {500, CoreError::Kind::ServerError},  {503, CoreError::Kind::ServerError},
        {400, CoreError::Kind::Api},          {418, CoreError::Kind::Api},
    };
    for (const auto& c : cases) {
        LoopbackServer server([&](const Seen&) {
            return Reply{c.status, {{"Retry-After", "7"}}, "why " + std::to_string(c.status)};
        });
        Harness client;
        auto response = client.run(make_request("GET", server.url("/")));
        ASSERT_TRUE(response) << c.status;
        EXPECT_EQ(response->status, c.status);
        auto checked = check_status(*response);
        ASSERT_FALSE(checked) << c.status;
        EXPECT_EQ(checked.error().kind(), c.kind) << c.status;
        if (c.kind == CoreError::Kind::RateLimited) {
            EXPECT_EQ(checked.error().retry_after(), 7u);
        } else {
            EXPECT_EQ(checked.error().message(), "why " + std::to_string(c.status));
        }
    }
    EXPECT_TRUE(check_status(Response{204, {}, {}}));
}

TEST(HttpClient, ClientFailuresAreErrors) {
    LoopbackServer server([](const Seen&) {
        Reply slow = ok("late");
        slow.delay = std::chrono::milliseconds(3000);
        return slow;
    });
    Harness client;

    Request hanging = make_request("GET", server.url("/slow"));
    hanging.timeout = std::chrono::milliseconds(200);
    auto timed_out = client.run(hanging);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind(), CoreError::Kind::Timeout);

    for (const char* url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
        auto refused = client.run(make_request("GET", url));
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error().kind(), CoreError::Kind::Http) << url;
        EXPECT_FALSE(refused.error().message().empty()) << url;
    }
}

// libcurl would guess plain http for these, and a token meant for https would go in clear:
// nothing is sent.
TEST(HttpClient, RefusesAUrlWithoutItsScheme) {
    LoopbackServer server([](const Seen&) { return ok("sent"); });
    Harness client;
    const std::string local = server.url("/x");
    const std::string schemeless = local.substr(local.find("://") + 3);
    const Headers token{{"Authorization", "Bearer t"}};
    const std::pair<std::string, std::string> cases[] = {
        {schemeless, schemeless},
        {"ghe.corp/api/v3?token=1", "ghe.corp/api/v3"},
        {"//" + schemeless, "//" + schemeless},
    };
    for (const auto& [url, shown] : cases) {
        for (bool streamed : {false, true}) {
            Request request = make_request("GET", url, token);
            const auto refused =
                streamed ? client.open_status(request)
                         : client.run(request).map([](const Response& r) { return r.status; });
            ASSERT_FALSE(refused) << url;
            EXPECT_EQ(refused.error().kind(), CoreError::Kind::Http) << url;
            EXPECT_EQ(refused.error().message(),
                      "Invalid URL '" + shown + "': Must start with http:// or https://")
                << url;
        }
    }
    EXPECT_TRUE(server.seen().empty());

    // Written out, in any case, it is fetched.
    auto sent = client.run(make_request("GET", "HTTP://" + schemeless, token));
    ASSERT_TRUE(sent) << sent.error().to_string();
    EXPECT_EQ(sent->body, "sent");
}

// A head longer than a request may have is refused by its size, in words that say so, and never
// sent; one just within goes.
TEST(HttpClient, RefusesAHeadLongerThanARequestMayHold) {
    LoopbackServer server([](const Seen&) { return ok("sent"); });
    Harness client;
    const std::string base = server.url("/issues?labels=");
    for (bool streamed : {false, true}) {
        Request request = make_request("GET", base + std::string(std::size_t{1} << 20, 'a'));
        const auto refused =
            streamed ? client.open_status(request)
                     : client.run(request).map([](const Response& r) { return r.status; });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), CoreError::Kind::Http);
        EXPECT_EQ(refused.error().message().find("the request to " + server.url() +
                                                 " is not sent: its URL and header fields are "),
                  0U)
            << refused.error().message().substr(0, 300);
        EXPECT_NE(refused.error().message().find("more than the 1 MiB a request's head may hold"),
                  std::string::npos);
    }
    EXPECT_TRUE(server.seen().empty());

    auto within = client.run(make_request("GET", base + std::string(std::size_t{900} << 10, 'a')));
    ASSERT_TRUE(within) << within.error().to_string().substr(0, 300);
    EXPECT_EQ(within->body, "sent");
}

// The origin's own redirects keep every header. Another port is another origin: a request is
// not followed there unless it allows it (a download bound for a storage host), and then without
// its credentials.
TEST(HttpClient, RedirectsStayOnTheirOriginUnlessAllowedAndCredentialsAlways) {
    LoopbackServer other([](const Seen&) { return ok("other"); });
    std::string other_url = other.url("/landing");
    const std::string other_origin = other.url();
    LoopbackServer server([&](const Seen& seen) {
        if (seen.target == "/same")
            return Reply{302, {{"Location", "/final"}}, {}};
        if (seen.target == "/away")
            return Reply{307, {{"Location", other_url}}, {}};
        if (seen.target == "/see-other")
            return Reply{303, {{"Location", "/final"}}, {}};
        if (seen.target == "/ftp")
            return Reply{302, {{"Location", "ftp://127.0.0.1/x"}}, {}};
        return ok("final");
    });
    Harness client;
    const Headers credentials{{"Authorization", "Bearer t"},
                              {"PRIVATE-TOKEN", "p"},
                              {"X-API-Key", "k"},
                              {"Cookie", "s=1"},
                              {"Accept", "text/plain"}};

    auto same = client.run(make_request("GET", server.url("/same"), credentials));
    ASSERT_TRUE(same) << same.error().to_string();
    EXPECT_EQ(same->body, "final");
    auto landed = server.seen().back();
    EXPECT_EQ(landed.target, "/final");
    EXPECT_EQ(landed.header("Authorization"), "Bearer t");
    EXPECT_EQ(landed.header("PRIVATE-TOKEN"), "p");

    // An API call or an upstream message: the other origin is never asked, and its answer could
    // not pass for the one asked.
    for (const char* method : {"POST", "GET"}) {
        auto refused = client.run(make_request(method, server.url("/away"), credentials, "x"));
        ASSERT_FALSE(refused) << method;
        EXPECT_EQ(refused.error().kind(), CoreError::Kind::Http);
        EXPECT_EQ(refused.error().message(), "redirect from " + server.url() + " to " +
                                                 other_origin +
                                                 " refused: a request is not followed to another "
                                                 "origin")
            << method;
    }
    EXPECT_TRUE(other.seen().empty());

    Request download = make_request("POST", server.url("/away"), credentials, "payload");
    download.cross_origin_redirects = true;
    auto away = client.run(download);
    ASSERT_TRUE(away) << away.error().to_string();
    EXPECT_EQ(away->body, "other");
    ASSERT_EQ(other.seen().size(), 1u);
    auto foreign = other.seen()[0];
    // 307 keeps the method and body; only the credentials stay behind.
    EXPECT_EQ(foreign.method, "POST");
    EXPECT_EQ(foreign.body, "payload");
    for (const char* name : {"Authorization", "PRIVATE-TOKEN", "X-API-Key", "Cookie"})
        EXPECT_EQ(foreign.header(name), std::nullopt) << name;
    EXPECT_EQ(foreign.header("Accept"), "text/plain");

    auto see_other = client.run(make_request("POST", server.url("/see-other"), {}, "payload"));
    ASSERT_TRUE(see_other);
    EXPECT_EQ(server.seen().back().method, "GET");
    EXPECT_EQ(server.seen().back().body, "");

    auto ftp = client.run(make_request("GET", server.url("/ftp")));
    ASSERT_FALSE(ftp);
    EXPECT_EQ(ftp.error().kind(), CoreError::Kind::Http);
}

// The time limit is the request's, not each hop's: a chain of redirects that each come just
// within the limit ends at it, naming the origin that did not answer in time and the limit,
// whether the reply is read whole or streamed.
TEST(HttpClient, OneDeadlineCoversEveryHop) {
    LoopbackServer server([](const Seen& seen) {
        const int hop = std::stoi(seen.target.substr(5));
        Reply reply = hop < 6 ? Reply{302, {{"Location", "/hop/" + std::to_string(hop + 1)}}, {}}
                              : ok("arrived");
        reply.delay = std::chrono::milliseconds(150);
        return reply;
    });
    Harness client;
    const std::string origin = server.url();
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole");
        Request request = make_request("GET", server.url("/hop/1"));
        request.timeout = std::chrono::milliseconds(400);
        const std::size_t asked_before = server.seen().size();
        const auto answer =
            streamed ? client.open_status(request)
                     : client.run(request).map([](const Response& r) { return r.status; });
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), CoreError::Kind::Timeout);
        EXPECT_EQ(answer.error().to_string(),
                  "Request timeout: no reply from " + origin + " within 400 ms");
        // The chain was given up on before its end.
        EXPECT_LT(server.seen().size() - asked_before, 6u);
    }
}

TEST(HttpClient, RedirectLoopStopsAfterTheLimit) {
    LoopbackServer server([](const Seen&) { return Reply{302, {{"Location", "/loop"}}, {}}; });
    Harness client;
    auto looped = client.run(make_request("GET", server.url("/loop")));
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().kind(), CoreError::Kind::Http);
    EXPECT_EQ(looped.error().message(), "too many redirects (more than 10)");
    EXPECT_EQ(server.seen().size(), static_cast<std::size_t>(k_max_redirects + 1));
}

// The caller's check sees the first URL and every hop before it is fetched; its refusal is the
// request's error and the refused URL is never asked.
TEST(HttpClient, TheUrlCheckSeesEveryHopBeforeItIsFetched) {
    LoopbackServer server([](const Seen& seen) {
        if (seen.target == "/first")
            return Reply{302, {{"Location", "/second"}}, {}};
        if (seen.target == "/second")
            return Reply{301, {{"Location", "/refused"}}, {}};
        return ok("reached");
    });
    Harness client;
    std::vector<std::string> asked;
    Request request = make_request("GET", server.url("/first"));
    request.url_check = [&](std::string_view url) -> core::Result<void> {
        asked.emplace_back(url);
        if (url.ends_with("/refused"))
            return core::fail(CoreError::http("hop refused"));
        return {};
    };
    auto refused = client.run(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "hop refused");
    EXPECT_EQ(asked, (std::vector<std::string>{server.url("/first"), server.url("/second"),
                                               server.url("/refused")}));
    ASSERT_EQ(server.seen().size(), 2u);
    EXPECT_EQ(server.seen().back().target, "/second");

    // A refused first URL sends nothing at all.
    request.url = server.url("/refused");
    auto first = client.run(request);
    ASSERT_FALSE(first);
    EXPECT_EQ(server.seen().size(), 2u);
}

TEST(HttpClient, TheSizeLimitRefusesLongerBodies) {
    struct Case {
        std::string path;
        std::optional<std::size_t> limit;
        // The reply when it passes, else the error text.
        std::string outcome;
        bool passes;
    };
    const Case cases[] = {
        {"/sixteen", 16, "sixteen bytes!!!", true},
        {"/seventeen", 16, "response body exceeds 16 bytes", false},
        {"/seventeen", std::nullopt, "seventeen bytes!!", true},
        {"/seventeen", 0, "response body exceeds 0 bytes", false},
        {"/empty", 0, "", true},
        // Only the final reply counts; the redirect's own body is not measured.
        {"/moved", 16, "sixteen bytes!!!", true},
    };

    LoopbackServer server([](const Seen& seen) {
        if (seen.target == "/moved")
            return Reply{302, {{"Location", "/sixteen"}}, std::string(100, 'm')};
        if (seen.target == "/sixteen")
            return ok("sixteen bytes!!!");
        if (seen.target == "/empty")
            return ok("");
        return ok("seventeen bytes!!");
    });
    Harness client;
    for (const auto& c : cases) {
        Request request = make_request("GET", server.url(c.path));
        request.max_body_bytes = c.limit;
        auto response = client.run(request);
        if (c.passes) {
            ASSERT_TRUE(response) << c.path << ": " << response.error().to_string();
            EXPECT_EQ(response->body, c.outcome) << c.path;
        } else {
            ASSERT_FALSE(response) << c.path;
            EXPECT_EQ(response.error().kind(), CoreError::Kind::Http) << c.path;
            EXPECT_EQ(response.error().message(), c.outcome) << c.path;
        }
    }
    // A HEAD reply declares the length of a body that never comes.
    Request head = make_request("HEAD", server.url("/seventeen"));
    head.max_body_bytes = 16;
    auto headed = client.run(head);
    ASSERT_TRUE(headed) << headed.error().to_string();
    EXPECT_EQ(headed->body, "");
}

std::optional<std::string> field(const log::Event& event, std::string_view name) {
    for (const auto& [key, value] : event.fields)
        if (key == name)
            return value;
    return std::nullopt;
}

// One DEBUG line per request; URLs lose their user information and query, and neither headers
// nor bodies are ever written.
TEST(HttpClient, LogsEachRequestWithoutSecrets) {
    LoopbackServer server([](const Seen&) {
        return Reply{201, {{"Set-Cookie", "reply-secret"}}, "body-secret"};
    });
    Harness client;
    log::Capture capture;
    const std::string url = server.url("/items?token=query-secret");
    const std::string with_user =
        "http://user:pass-secret@" + url.substr(std::string("http://").size());
    auto response = client.run(make_request(
        "POST", with_user, {{"Authorization", "Bearer header-secret"}}, "sent-secret"));
    ASSERT_TRUE(response) << response.error().to_string();
    auto refused =
        client.run(make_request("GET", "ftp://user:pass-secret@127.0.0.1/x?token=query-secret"));
    ASSERT_FALSE(refused);
    Request quiet = make_request("GET", server.url("/quiet"));
    quiet.quiet = true;
    ASSERT_TRUE(client.run(quiet));

    std::vector<log::Event> ours;
    for (const auto& event : capture.events()) {
        if (event.target == "tavrel_http::client")
            ours.push_back(event);
        for (const auto& [key, value] : event.fields)
            for (const char* secret : {"pass-secret", "query-secret", "header-secret",
                                       "sent-secret", "body-secret", "reply-secret"})
                EXPECT_EQ(value.find(secret), std::string::npos) << key << "=" << value;
    }
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_EQ(ours[0].level, log::Level::Debug);
    EXPECT_EQ(ours[0].message, "HTTP request");
    EXPECT_EQ(field(ours[0], "method"), "POST");
    EXPECT_EQ(field(ours[0], "url"), server.url("/items"));
    EXPECT_EQ(field(ours[0], "status"), "201");
    auto elapsed = field(ours[0], "elapsed_ms").value_or("");
    EXPECT_FALSE(elapsed.empty());
    EXPECT_EQ(elapsed.find_first_not_of("0123456789"), std::string::npos) << elapsed;

    EXPECT_EQ(ours[1].level, log::Level::Debug);
    EXPECT_EQ(ours[1].message, "HTTP request failed");
    EXPECT_EQ(field(ours[1], "method"), "GET");
    EXPECT_EQ(field(ours[1], "url"), "ftp://127.0.0.1/x");
    EXPECT_FALSE(field(ours[1], "error").value_or("").empty());
    EXPECT_EQ(field(ours[1], "status"), std::nullopt);
}

// The password of a URL's user information is held as written and as it reads unescaped: a
// reply or an error may quote either.
TEST(HttpClient, HoldsAUrlPasswordAsWrittenAndUnescaped) {
    LoopbackServer server([](const Seen&) { return Reply{401, {}, "denied"}; });
    Harness client;
    const std::string url = server.url("/items");
    const std::string with_user =
        "http://deploy:Pa%40ss-w0rd%2Fsecret@" + url.substr(std::string("http://").size());
    (void)client.run(make_request("GET", with_user));
    for (const std::string echoed : {"Pa%40ss-w0rd%2Fsecret", "Pa@ss-w0rd/secret"}) {
        const std::string shown = log::mask_held_secrets("the password " + echoed + " is wrong");
        EXPECT_EQ(shown, "the password " + std::string(log::k_secret_marker) + " is wrong")
            << echoed;
    }
}

// The threads of this process.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// The server's warm-up starts the transfer thread of every client made so far, once each, so
// that a first transfer does not wait for a new thread to run; a client gone by then is passed
// over, and a transfer then runs on the thread started ahead of it.
TEST(HttpClient, TheWarmUpStartsTransferThreadsAhead) {
    LoopbackServer server([](const Seen&) { return ok("warm"); });
    load_library();
    { HttpClient gone; }
    Harness client;
    const std::size_t before = thread_count();
    start_transfer_threads();
    EXPECT_EQ(thread_count(), before + 1);
    start_transfer_threads();
    EXPECT_EQ(thread_count(), before + 1);
    auto response = client.run(make_request("GET", server.url("/")));
    ASSERT_TRUE(response) << response.error().to_string();
    EXPECT_EQ(response->body, "warm");
}

TEST(HttpClient, CredentialHeaderNames) {
    for (const char* name : {"Authorization", "authorization", "PRIVATE-TOKEN", "X-API-Key",
                             "Api-Key", "X-Auth-Token", "Cookie", "Proxy-Authorization"})
        EXPECT_TRUE(is_credential_header(name)) << name;
    for (const char* name : {"Accept", "Content-Type", "User-Agent", "X-Request-Id"})
        EXPECT_FALSE(is_credential_header(name)) << name;
}

} // namespace
} // namespace client_test
} // namespace tavrel::http
