// The GitLab transport: the token header, the URLs (project ids as one segment), the status rule,
// reply decoding, paging facts, time limits and redirects.
#include <chrono>

#include <gtest/gtest.h>

#include "http/credential_gate.hpp"

#include "log/log.hpp"
#include "providers/gitlab/log_target.hpp"
#include "stubbed_client.hpp"
#include "support/status_errors.hpp"

namespace tavrel::providers::gitlab::test {
namespace transport_test {
namespace {

using core::CoreError;

// Runs GitLabClient against a loopback stub and compares the bytes it sends and the values or
// CoreErrors it returns. The usual path is a canned reply in the stub, a client call driven to its
// end by run_awaitable, then a look at the requests the stub recorded or the events log::Capture
// held. A capture has to exist before the call whose events it is to see. The credential gate is
// process-wide, so the test that adds trust to it also takes it back. The paging test at the end
// needs no server: it hands parse_pagination ready-made headers.
TEST(GitLabTransport, EveryRequestCarriesThePrivateTokenAndNothingElseOfOurs) {
    StubbedGitLab gitlab;
    auto user = gitlab.run(gitlab.client.get_current_user());
    ASSERT_TRUE(user) << user.error().to_string();
    EXPECT_EQ(*user, (core::User{"1", "john_smith", "John Smith", std::nullopt,
                                 "http://localhost:3000/uploads/user/avatar/1/cd8.jpeg"}));
    auto seen = gitlab.only_request();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/api/v4/user");
    EXPECT_EQ(seen.header("PRIVATE-TOKEN"), k_token);
    // An absent header reads as nullopt, which differs from a header sent empty. A default added
    // by the HTTP layer would show up here.
    EXPECT_EQ(seen.header("Authorization"), std::nullopt);
    EXPECT_EQ(seen.header("User-Agent"), std::nullopt);
    EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
}

TEST(GitLabTransport, AnEmptyTokenIsStillSent) {
    // The empty override leaves the stub to its own standard answers.
    StubbedGitLab gitlab({}, "");
    ASSERT_TRUE(gitlab.run(gitlab.client.get_current_user()));
    EXPECT_EQ(gitlab.only_request().header("PRIVATE-TOKEN"), "");
}

TEST(GitLabTransport, ATokenThatCannotBeAHeaderValueFailsBeforeSending) {
    // The first token would end its header line early and start a second header. A lone line feed
    // and the control byte 0x7F are not allowed in a header value either.
    for (const std::string token : {"abc\r\nX-Injected: 1", "abc\n", "abc\x7F"}) {
        StubbedGitLab gitlab({}, token);
        auto user = gitlab.run(gitlab.client.get_current_user());
        ASSERT_FALSE(user);
        EXPECT_EQ(user.error().kind(), CoreError::Kind::Http);
        // Each token starts with "abc", so its absence shows that the error text, which may be
        // logged, does not quote the token.
        EXPECT_EQ(user.error().message().find("abc"), std::string::npos);
        EXPECT_TRUE(gitlab.stub.seen().empty());
    }
}

// The token crosses the network only encrypted; loopback never leaves the machine.
TEST(GitLabTransport, TheTokenGoesOnlyOverHttpsOrToLoopback) {
    // The .invalid top-level domain is reserved and does not resolve, so no real host is contacted
    // even if the check were to let the request through.
    GitLabClient client("http://gitlab.example.invalid", "1", k_token);
    log::Capture capture;
    auto user = testing::run_awaitable(client.get_current_user());
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().kind(), CoreError::Kind::Http);
    EXPECT_EQ(user.error().message(),
              "refusing to send credentials over plain http to a host that "
              "is not loopback (http://gitlab.example.invalid/api/v4/user); "
              "use an https URL");
    // The origin trusted, as the user would for a server of their own.
    http::process_credential_gate().trust(
        {.origins = {{*http::origin_of("https://gitlab.example.invalid"), "gitlab"}}});
    for (const std::string root : {"https://gitlab.example.invalid", "http://localhost:1",
                                   "http://127.0.0.2:1", "http://[::1]:1"}) {
        GitLabClient other(root, "1", k_token);
        auto answer = testing::run_awaitable(other.get_current_user());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message().find("refusing"), std::string::npos) << root;
    }
    // The gate outlives this test, so the trusted origin is replaced by an empty set before other
    // tests in the process use it.
    http::process_credential_gate().trust({});
}

// A namespaced project id is one path segment, as GitLab routes it; a number or an id already
// encoded goes as it is.
TEST(GitLabTransport, TheProjectIdIsOneSegment) {
    // An id that already holds an escape is not encoded twice, while the bare percent sign in
    // "group/100%" becomes %25. Dots are encoded because a plain ".." segment would be resolved
    // away as a parent directory and change the path.
    const std::pair<std::string, std::string> cases[] = {
        {"42", "42"},
        {"group/project", "group%2Fproject"},
        {"group/subgroup/project", "group%2Fsubgroup%2Fproject"},
        {"group%2Fproject", "group%2Fproject"},
        {"my.group/my_proj-1", "my%2Egroup%2Fmy_proj-1"},
        {"group/100%", "group%2F100%25"},
        {"..", "%2E%2E"},
        {"a b", "a%20b"},
    };
    for (const auto& [id, segment] : cases) {
        // The function is checked alone and then through the target the stub received, so a later
        // step that turned %2F into %252F would be caught.
        EXPECT_EQ(project_path_segment(id), segment) << id;
        GitLabStub stub;
        GitLabClient client(stub.url(), id, k_token);
        ASSERT_TRUE(testing::run_awaitable(client.get_issue("gitlab#7"))) << id;
        ASSERT_EQ(stub.seen().size(), 1u);
        EXPECT_EQ(stub.seen()[0].target, "/api/v4/projects/" + segment + "/issues/7") << id;
    }
}

TEST(GitLabTransport, TheBaseUrlLosesItsTrailingSlashesAndKeepsItsPath) {
    GitLabStub stub;
    const std::pair<std::string, std::string> cases[] = {
        {stub.url() + "///", "/api/v4/user"},
        {stub.url() + "/gitlab/", "/gitlab/api/v4/user"},
    };
    for (const auto& [root, target] : cases) {
        GitLabClient client(root, "1", k_token);
        EXPECT_EQ(client.base_url(), root.substr(0, root.find_last_not_of('/') + 1));
        (void)testing::run_awaitable(client.get_current_user());
        // One stub serves both rows, so the latest request is the one that belongs to this row.
        EXPECT_EQ(stub.seen().back().target, target) << root;
    }
    // Nothing is left of a root made of slashes. The request URL is then just "/api/v4/user",
    // which has no origin to judge, and the call ends as a configuration error instead of a
    // transport one.
    GitLabClient slashes("///", "1", k_token);
    EXPECT_EQ(slashes.base_url(), "");
    auto user = testing::run_awaitable(slashes.get_current_user());
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().kind(), CoreError::Kind::Config);
    EXPECT_EQ(user.error().message(), "the URL in gitlab.url cannot be read (/api/v4/user), so no "
                                      "credential is sent to it");
}

// The message is the whole body as sent; 429 keeps the seconds GitLab gives in Retry-After.
TEST(GitLabTransport, FailureStatusesMapOntoCoreErrors) {
    // 400, 409, 418 and 422 share the general Api kind, and both 5xx rows give ServerError; the
    // other statuses have kinds of their own.
    const testing::StatusCase cases[] = {
        {401, CoreError::Kind::Unauthorized, true}, {403, CoreError::Kind::Forbidden, true},
        {404, CoreError::Kind::NotFound, true},     {409, CoreError::Kind::Api, true},
        {422, CoreError::Kind::Api, true},          {418, CoreError::Kind::Api, true},
        {429, CoreError::Kind::RateLimited, false}, {500, CoreError::Kind::ServerError, true},
        {503, CoreError::Kind::ServerError, true},  {400, CoreError::Kind::Api, true},
    };
    // The text says 401 in each of the ten rows, so a kind taken from the body instead of the
    // status would fail the other nine.
    const std::string body = R"({"message":"401 Unauthorized"})";
    for (const auto& c : cases) {
        StubbedGitLab gitlab(always(CannedReply{c.status, {{"Retry-After", "30"}}, body}));
        log::Capture capture;
        auto issue = gitlab.run(gitlab.client.get_issue("gitlab#7"));
        ASSERT_FALSE(issue) << c.status;
        testing::expect_status_error(issue.error(), c, body);
        auto events = capture.events(k_log_target);
        const log::Event* warn = testing::find_warning(events, "GitLab API error response");
        ASSERT_NE(warn, nullptr) << c.status;
        testing::expect_warning_fields(*warn, c.status, body);
        // Nothing is sent twice.
        EXPECT_EQ(gitlab.stub.seen().size(), 1u) << c.status;
    }
}

TEST(GitLabTransport, UnreadableSuccessBodiesAreInvalidData) {
    // In order: no body, text that is not JSON, JSON of the wrong type, an object without a
    // username, and a complete object followed by stray text.
    const std::string bodies[] = {"", "not json", "[]", R"({"id":1})",
                                  R"({"id":1,"username":"a"} x)"};
    for (const auto& body : bodies) {
        // A 204 is a success status, but this call has to produce a user, so it gets no exemption
        // from decoding.
        for (int status : {200, 204}) {
            StubbedGitLab gitlab(always(gitlab_json(body, status)));
            auto user = gitlab.run(gitlab.client.get_current_user());
            ASSERT_FALSE(user) << body;
            EXPECT_EQ(user.error().kind(), CoreError::Kind::InvalidData) << body;
            EXPECT_TRUE(user.error().message().starts_with("Failed to parse response: "));
        }
    }
    // Whitespace after the value is legal JSON, unlike the stray "x" in the last row above.
    StubbedGitLab blanks(always(gitlab_json(R"({"id":1,"username":"a"})"
                                            " \r\n\t")));
    EXPECT_TRUE(blanks.run(blanks.client.get_current_user()));
}

TEST(GitLabTransport, RequestsAreLoggedByMethodWithTheirUrl) {
    StubbedGitLab gitlab;
    log::Capture capture;
    core::IssueFilter filter;
    // The log entry expected for this listing ends at "/issues", with no trace of the filter.
    filter.state = "closed";
    ASSERT_TRUE(gitlab.run(gitlab.client.get_issues(filter)));
    ASSERT_TRUE(gitlab.run(gitlab.client.get_issue("gitlab#7")));
    ASSERT_TRUE(gitlab.run(gitlab.client.add_comment("gitlab#7", "hi")));
    // An update with no fields set still sends its PUT, and so still logs one.
    ASSERT_TRUE(gitlab.run(gitlab.client.update_issue("gitlab#7", {})));
    std::vector<std::pair<std::string, std::string>> logged;
    for (const auto& event : capture.events(k_log_target)) {
        // Other levels are skipped, and the URL has to be the first field of the event. The whole
        // list is compared, so an extra debug event or another order fails the test.
        if (event.level == log::Level::Debug)
            logged.emplace_back(event.message, event.fields.at(0).second);
    }
    const std::string issues = gitlab.stub.url(project_path("/issues"));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"GitLab GET request (with pagination)", issues},
        {"GitLab GET request", issues + "/7"},
        {"GitLab POST request", issues + "/7/notes"},
        {"GitLab PUT request", issues + "/7"}};
    EXPECT_EQ(logged, expected);
}

TEST(GitLabTransport, ARefusedConnectionIsHttp) {
    GitLabClient client(LoopbackServer::refused_url(), "1", k_token);
    auto user = testing::run_awaitable(client.get_current_user());
    ASSERT_FALSE(user);
    // The kind is the same as for a request stopped before sending; the message is what tells them
    // apart.
    EXPECT_EQ(user.error().kind(), CoreError::Kind::Http);
}

// A peer that never answers holds no call past the client's limit: every request the client
// builds carries it, and the transfer ends when it runs out.
TEST(GitLabTransport, EveryRequestHasTheClientsTimeLimit) {
    GitLabClient client("https://gitlab.example.invalid", "1", k_token);
    EXPECT_EQ(client.http().service().timeout, std::chrono::milliseconds(30000));
    // The request is built but not sent, so "x" need not be a full URL.
    EXPECT_EQ(client.http().request("GET", "x").timeout, std::chrono::milliseconds(30000));
}

TEST(GitLabTransport, AStalledPeerTimesOut) {
    GitLabStub stub(always(CannedReply{200, {}, "{}", std::chrono::milliseconds(3000)}));
    frame::Service service = GitLabClient(stub.url(), "1", k_token).http().service();
    // The shorter limit goes into a copy of the client's settings, and a new frame is built from
    // it. That spares the test the client's own 30 seconds.
    service.timeout = std::chrono::milliseconds(200);
    frame::HttpFrame quick(service);
    const auto started = std::chrono::steady_clock::now();
    auto reply = testing::run_awaitable(quick.send(quick.request("GET", stub.url("/api/v4/user"))));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), CoreError::Kind::Timeout);
    // The stub holds its reply for 3000 ms, so ending sooner shows that the 200 ms limit stopped
    // the transfer. The wide gap leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// A redirect on the server keeps the token; one to another origin is not followed, so neither
// the token nor the request gets there, and nothing from there passes for the server's answer.
TEST(GitLabTransport, ARedirectToAnotherOriginIsRefused) {
    // This server has its own port, and a different port makes a different origin. It answers with
    // a well-formed user, so following the redirect would make the call succeed and the test fail.
    LoopbackServer elsewhere(
        [](const SeenRequest&) { return gitlab_json(R"({"id":1,"username":"moved"})"); });
    const std::string away = elsewhere.url("/signed/user?X-Amz-Signature=abc");
    StubbedGitLab gitlab([&](const SeenRequest& seen) -> std::optional<CannedReply> {
        // The first hop stays on the stub, by a relative Location, and is followed; the request it
        // causes then gets the 307 that leads away.
        if (seen.target == "/api/v4/user")
            return CannedReply{302, {{"Location", "/api/v4/moved/user"}}, {}};
        return CannedReply{307, {{"Location", away}}, {}};
    });
    auto user = gitlab.run(gitlab.client.get_current_user());
    ASSERT_FALSE(user);
    // The message names the two origins without path or query, so the signature in the redirect
    // URL does not reach it.
    EXPECT_EQ(user.error().to_string(),
              "HTTP error: redirect from " + gitlab.stub.url() + " to " + elsewhere.url() +
                  " refused: a request is not followed to another origin");
    auto seen = gitlab.stub.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].header("PRIVATE-TOKEN"), k_token);
    EXPECT_TRUE(elsewhere.seen().empty());
}

// The body stays empty because parse_pagination is given the number of items separately.
http::Response paged(http::Headers headers) {
    return http::Response{200, std::move(headers), {}};
}

TEST(GitLabPaging, TheFactsOfAListReply) {
    struct Case {
        http::Headers headers;
        // An empty window comes out as offset 0 and limit 20.
        PageWindow window;
        std::size_t items;
        core::Pagination expected;
    };
    // Page counts outrank x-next-page: page 3 of 3 has no more, although the header names page 4.
    // An empty x-next-page ends the list even after a full page. A total of "+42" is read as 42,
    // while " 42" and "-1" give none. A next link means more even after 3 of 20 items. In the
    // overflow row, 4294967290 + 20 exceeds the 32-bit maximum of 4294967295. With a limit of 0, a
    // page of 0 items does not count as full.
    const Case cases[] = {
        {{{"x-page", "1"}, {"x-total-pages", "3"}, {"x-total", "42"}},
         {},
         20,
         {0, 20, 42u, true, std::nullopt, 20u}},
        {{{"x-page", "3"}, {"x-total-pages", "3"}, {"x-next-page", "4"}},
         {},
         20,
         {0, 20, std::nullopt, false, std::nullopt}},
        {{{"x-total", "+42"}, {"x-page", "1"}}, {30u, 500u, 100u}, 0, {30, 500, 42u, false, {}}},
        {{{"x-total", " 42"}, {"x-page", "1"}, {"x-next-page", ""}},
         {},
         20,
         {0, 20, {}, false, {}}},
        {{{"x-total", "-1"}, {"x-next-page", ""}}, {}, 20, {0, 20, {}, false, {}}},
        // Past 10,000 items GitLab sends no totals: the next page says there is more.
        {{{"x-page", "600"}, {"x-next-page", "601"}, {"x-per-page", "20"}},
         {11980u, 20u, 20u},
         20,
         {11980, 20, std::nullopt, true, std::nullopt, 12000u}},
        // An offset the next page's would not fit in: more exist, but no offset reaches them.
        {{{"x-next-page", "2"}}, {4294967290u, 20u, 20u}, 20, {4294967290u, 20, {}, true, {}}},
        {{{"link", "<https://g/x?page=2>; rel=\"next\""}}, {}, 3, {0, 20, {}, true, {}, 20u}},
        {{{"link", "<https://g/x?page=1>; rel=\"first\""}}, {}, 20, {0, 20, {}, false, {}}},
        // Nothing at all: a page as full as asked for may have more behind it.
        {{}, {std::nullopt, 5u, 5u}, 5, {0, 5, {}, true, {}, 5u}},
        {{}, {std::nullopt, 5u, 5u}, 4, {0, 5, {}, false, {}}},
        {{}, {}, 20, {0, 20, {}, true, {}, 20u}},
        {{}, {std::nullopt, 0u, 0u}, 0, {0, 0, {}, false, {}}},
    };
    for (const auto& c : cases) {
        // Rows have no names, so the first header is printed to help find the one that failed.
        EXPECT_EQ(parse_pagination(paged(c.headers), c.window, c.items), c.expected)
            << (c.headers.empty() ? std::string("no headers") : c.headers[0].first);
    }
}

} // namespace
} // namespace transport_test
} // namespace tavrel::providers::gitlab::test
