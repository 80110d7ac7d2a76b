// The GitHub transport: headers on every request, the status rule, reply decoding, redirects.
#include <gtest/gtest.h>

#include "core/issue.hpp"
#include "github_stub.hpp"
#include "log/log.hpp"
#include "support/status_errors.hpp"

namespace tavrel::providers::github::test {
namespace transport_test {
namespace {

using core::CoreError;

// Shared reply for the tests that only need a readable user. The null email and the extra
// site_admin and plan fields are deliberate: the first must come out as no email, the others must
// not upset decoding.
const std::string k_user = R"({"login":"octocat","id":583231,"name":"The Octocat",)"
                           R"("avatar_url":"https://avatars.githubusercontent.com/u/583231",)"
                           R"("email":null,"site_admin":false,"plan":{"name":"pro"}})";

TEST(GitHubTransport, EveryRequestCarriesTheStandardHeadersInOrder) {
    StubbedGitHub github([](const SeenRequest&) { return json_reply(k_user); });
    auto user = github.run(github.client.get_current_user());
    ASSERT_TRUE(user) << user.error().to_string();

    auto seen = github.only_request();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/user");
    std::vector<std::pair<std::string, std::string>> sent;
    // Only the four headers the client must set are picked out, so fields such as Host do not
    // matter. They are collected in arrival order and compared as a list, so a swapped, missing,
    // repeated or differently cased header fails the test.
    for (const auto& [name, value] : seen.headers) {
        if (name == "User-Agent" || name == "Accept" || name == "X-GitHub-Api-Version" ||
            name == "Authorization")
            sent.emplace_back(name, value);
    }
    const std::vector<std::pair<std::string, std::string>> expected{
        {"User-Agent", "tavrel-tools"},
        {"Accept", "application/vnd.github+json"},
        {"X-GitHub-Api-Version", "2022-11-28"},
        {"Authorization", "Bearer ghp_secret"}};
    EXPECT_EQ(sent, expected);
    // A GET has no body to describe; BodiedRequestsAreCompactJson checks the opposite case.
    EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
}

TEST(GitHubTransport, AnEmptyTokenSendsNoAuthorization) {
    // The second argument replaces the stub's usual token. An empty one has to drop the whole
    // header rather than send "Bearer " with nothing behind it, while the other headers stay.
    StubbedGitHub github([](const SeenRequest&) { return json_reply(k_user); }, "");
    ASSERT_TRUE(github.run(github.client.get_current_user()));
    auto seen = github.only_request();
    EXPECT_EQ(seen.header("Authorization"), std::nullopt);
    EXPECT_EQ(seen.header("User-Agent"), "tavrel-tools");
    EXPECT_EQ(seen.header("Accept"), "application/vnd.github+json");
}

TEST(GitHubTransport, TheTokenIsSentExactlyAsConfigured) {
    StubbedGitHub github([](const SeenRequest&) { return json_reply(k_user); }, " spaced token ");
    ASSERT_TRUE(github.run(github.client.get_current_user()));
    // Two spaces follow "Bearer": one is the separator, the other is the token's own first
    // character. The trailing space has to survive too, so trimming at either end breaks this.
    EXPECT_EQ(github.only_request().header("Authorization"), "Bearer  spaced token ");
}

// Nothing leaves: a line break in the token would otherwise start header fields of its own.
TEST(GitHubTransport, ATokenThatCannotBeAHeaderValueFailsBeforeSending) {
    // In turn: CR LF followed by a forged field, a lone LF, a NUL and a DEL. The NUL case needs
    // the explicit length 5, since a string built from the bare literal would end at "abc" and be
    // an acceptable token.
    const std::string tokens[] = {"abc\r\nX-Injected: 1", "abc\n", std::string("abc\0d", 5),
                                  "abc\x7F"};
    for (const auto& token : tokens) {
        StubbedGitHub github([](const SeenRequest&) { return json_reply(k_user); }, token);
        auto user = github.run(github.client.get_current_user());
        ASSERT_FALSE(user);
        EXPECT_EQ(user.error().kind(), CoreError::Kind::Http);
        // The error may not quote the token. Every token above contains "abc", so one search
        // covers them all.
        EXPECT_EQ(user.error().message().find("abc"), std::string::npos);
        EXPECT_TRUE(github.server.seen().empty());
    }
}

// An Enterprise address written with plain http: the token would cross the network in clear.
TEST(GitHubTransport, TheTokenIsNotSentOverPlainHttpBeyondLoopback) {
    // The .invalid domain is reserved and never resolves, so no real host can be reached from
    // here. A failed lookup would be an error as well, which is why the exact message is compared
    // below and not just the kind.
    GitHubClient client("o", "r", "ghp_secret", "http://ghe.example.invalid/api/v3");
    auto user = testing::run_awaitable(client.get_current_user());
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().kind(), CoreError::Kind::Http);
    EXPECT_EQ(user.error().message(), "refusing to send credentials over plain http to a host that "
                                      "is not loopback (http://ghe.example.invalid/api/v3/user); "
                                      "use an https URL");
}

TEST(GitHubTransport, BodiedRequestsAreCompactJson) {
    const std::string comment =
        R"({"id":1,"body":"hi","user":null,"created_at":"2024-01-01T00:00:00Z"})";
    // A 201 has to count as success just as a 200 does.
    StubbedGitHub github([&](const SeenRequest&) { return json_reply(comment, 201); });
    auto posted = github.run(github.client.add_comment("gh#7", "hi"));
    ASSERT_TRUE(posted) << posted.error().to_string();
    auto seen = github.only_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(seen.body, R"({"body":"hi"})");
}

TEST(GitHubTransport, CurrentUserMapsTheAuthenticatedUser) {
    StubbedGitHub github([](const SeenRequest&) { return json_reply(k_user); });
    auto user = github.run(github.client.get_current_user());
    ASSERT_TRUE(user) << user.error().to_string();
    // The numeric id becomes the string "583231" and the null email becomes nullopt.
    EXPECT_EQ(*user, (core::User{"583231", "octocat", "The Octocat", std::nullopt,
                                 "https://avatars.githubusercontent.com/u/583231"}));
}

// The message is the body exactly as sent, never parsed; a 429 keeps the seconds its Retry-After
// names.
TEST(GitHubTransport, FailureStatusesMapOntoCoreErrors) {
    // The ServerError range ends at 599, so 600 falls back to Api, as do the 4xx codes without a
    // kind of their own (400, 418, 422). Only 429 carries false in the last column.
    const testing::StatusCase cases[] = {
        {401, CoreError::Kind::Unauthorized, true}, {403, CoreError::Kind::Forbidden, true},
        {404, CoreError::Kind::NotFound, true},     {429, CoreError::Kind::RateLimited, false},
        {500, CoreError::Kind::ServerError, true},  {502, CoreError::Kind::ServerError, true},
        {599, CoreError::Kind::ServerError, true},  {600, CoreError::Kind::Api, true},
        {400, CoreError::Kind::Api, true},          {418, CoreError::Kind::Api, true},
        {422, CoreError::Kind::Api, true},
    };
    const std::string body = R"({"message":"Bad credentials","documentation_url":"https://x"})";
    for (const auto& c : cases) {
        StubbedGitHub github([&](const SeenRequest&) {
            // Every status gets the same rate limit headers, so the status alone must decide the
            // kind: a 403 stays Forbidden even with X-RateLimit-Remaining at 0.
            return CannedReply{
                c.status, {{"Retry-After", "30"}, {"X-RateLimit-Remaining", "0"}}, body};
        });
        // Created before the request so that it sees the warning, and anew for each status so that
        // an earlier case's warning cannot satisfy this one.
        log::Capture capture;
        auto user = github.run(github.client.get_current_user());
        ASSERT_FALSE(user) << c.status;
        testing::expect_status_error(user.error(), c, body);

        auto events = capture.events();
        const log::Event* warn = testing::find_warning(events, "GitHub API error response");
        ASSERT_NE(warn, nullptr) << c.status;
        EXPECT_EQ(warn->target, "tavrel_github::client");
        testing::expect_warning_fields(*warn, c.status, body);
    }
}

TEST(GitHubTransport, AFailureBodyThatIsNotUtf8IsReadLossily) {
    StubbedGitHub github([](const SeenRequest&) {
        // The byte FF never occurs in valid UTF-8. It is replaced by U+FFFD, whose encoding is the
        // three bytes EF BF BD, and the text around it is kept.
        return CannedReply{404, {}, std::string("gone \xFF!")};
    });
    auto user = github.run(github.client.get_current_user());
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().kind(), CoreError::Kind::NotFound);
    EXPECT_EQ(user.error().message(), "gone \xEF\xBF\xBD!");
}

TEST(GitHubTransport, ANotModifiedIsAnApiErrorWithItsStatus) {
    // A 304 is neither a success nor a redirect to follow, as it has no Location. It still has to
    // surface as an error, with the empty body giving an empty message.
    StubbedGitHub github([](const SeenRequest&) { return CannedReply{304, {}, {}}; });
    auto user = github.run(github.client.get_current_user());
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().kind(), CoreError::Kind::Api);
    EXPECT_EQ(user.error().status(), 304);
    EXPECT_EQ(user.error().message(), "");
}

// Each body is a 200 that cannot become a GitHubUser; none of them logs a WARN.
TEST(GitHubTransport, UnreadableSuccessBodiesAreInvalidData) {
    // The cases cover text that is not JSON, a wrong top-level type, a missing or null login, a
    // repeated key, trailing text and an empty body. The ids are negative, fractional, quoted, or
    // 18446744073709551616, which is 2^64 and so one more than an unsigned 64-bit integer can
    // hold.
    const std::string bodies[] = {
        "not json",
        "[]",
        R"({"id":1})",
        R"({"login":"a","id":-1})",
        R"({"login":"a","id":1.5})",
        R"({"login":"a","id":"1"})",
        R"({"login":null,"id":1})",
        R"({"login":"a","id":1,"login":"b"})",
        R"({"login":"a","id":18446744073709551616})",
        R"({"login":"a","id":1} trailing)",
        "",
    };
    for (const auto& body : bodies) {
        StubbedGitHub github([&](const SeenRequest&) { return json_reply(body); });
        log::Capture capture;
        auto user = github.run(github.client.get_current_user());
        ASSERT_FALSE(user) << body;
        EXPECT_EQ(user.error().kind(), CoreError::Kind::InvalidData) << body;
        // Only the prefix is fixed; what follows depends on how the body failed to parse.
        EXPECT_TRUE(user.error().message().starts_with("Failed to parse response: "))
            << user.error().message();
        EXPECT_FALSE(capture.has(log::Level::Warn, "GitHub API error response")) << body;
    }
}

TEST(GitHubTransport, BlanksAfterTheJsonValueAreAccepted) {
    // Space, tab, CR and LF are the whitespace JSON allows around a value. Other text after the
    // value is refused, as the "trailing" body above shows.
    StubbedGitHub github([](const SeenRequest&) { return json_reply(k_user + " \t\r\n"); });
    EXPECT_TRUE(github.run(github.client.get_current_user()));
}

TEST(GitHubTransport, ARefusedConnectionIsHttpWithoutWarning) {
    GitHubClient client("octo", "hello", k_token, LoopbackServer::refused_url());
    log::Capture capture;
    auto user = testing::run_awaitable(client.get_current_user());
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().kind(), CoreError::Kind::Http);
    // The wording of a connection failure is left open; it just may not be blank.
    EXPECT_FALSE(user.error().message().empty());
    EXPECT_FALSE(capture.has(log::Level::Warn, "GitHub API error response"));
}

// The query is left out: a URL in the log may not carry what a query can (signed links, tokens).
TEST(GitHubTransport, EveryRequestIsLoggedWithItsUrl) {
    StubbedGitHub github([](const SeenRequest&) { return json_reply("[]"); });
    log::Capture capture;
    core::IssueFilter filter;
    // The filter gives the request a query, so there is something for the logged URL to leave out.
    filter.state = "closed";
    ASSERT_TRUE(github.run(github.client.get_issues(filter)));
    // Kept in a variable because begin, end and the iterator found must all belong to the same
    // container.
    auto events = capture.events();
    auto debug = std::find_if(events.begin(), events.end(), [](const log::Event& e) {
        return e.level == log::Level::Debug && e.message == "GitHub GET request";
    });
    ASSERT_NE(debug, events.end());
    EXPECT_EQ(debug->target, "tavrel_github::client");
    const std::vector<std::pair<std::string, std::string>> fields{
        {"url", github.server.url("/repos/octo/hello/issues")}};
    // The whole field list is compared, so an additional logged field fails the test too.
    EXPECT_EQ(debug->fields, fields);
}

// A redirect within the API origin keeps the token; one to another origin is not followed, so
// neither the token nor the request gets there, and nothing from there passes for GitHub's
// answer.
TEST(GitHubTransport, TheRequestStaysOnTheApiOrigin) {
    // It would answer with a valid user, so following the redirect there would make the call
    // succeed and trip the ASSERT_FALSE below.
    LoopbackServer elsewhere([](const SeenRequest&) { return json_reply(k_user); });
    const std::string away = elsewhere.url("/signed/user");
    // Two hops: /user leads to the relative /moved/user on the same origin, and that request is
    // then pointed at the other server.
    StubbedGitHub github([&](const SeenRequest& seen) {
        if (seen.target == "/user")
            return CannedReply{302, {{"Location", "/moved/user"}}, {}};
        return CannedReply{302, {{"Location", away}}, {}};
    });
    auto user = github.run(github.client.get_current_user());
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().to_string(),
              "HTTP error: redirect from " + github.server.url() + " to " + elsewhere.url() +
                  " refused: a request is not followed to another origin");

    auto seen = github.server.seen();
    // The size is asserted first because seen[1] is read next. Two requests mean the first
    // redirect was followed and the second was not.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/moved/user");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer ghp_secret");
    EXPECT_TRUE(elsewhere.seen().empty());
}

TEST(GitHubClientRoot, TheConfiguredBaseUrlIsTheApiRoot) {
    struct Case {
        std::optional<std::string> configured;
        std::string base_url;
        std::string web_root;
    };
    // An unset and an empty address both select the public API, whose web root is a different
    // host. For an Enterprise address the web root drops /api/v3. In the last case the base URL
    // loses both trailing slashes but keeps the spelling "GHE", while the web root lowercases the
    // host and keeps port 8443.
    const Case cases[] = {
        {std::nullopt, "https://api.github.com", "https://github.com"},
        {"", "https://api.github.com", "https://github.com"},
        {"https://api.github.com/", "https://api.github.com", "https://github.com"},
        {"https://ghe.example.com/api/v3", "https://ghe.example.com/api/v3",
         "https://ghe.example.com"},
        {"https://GHE.example.com:8443/api/v3//", "https://GHE.example.com:8443/api/v3",
         "https://ghe.example.com:8443"},
    };
    for (const auto& c : cases) {
        GitHubClient client("octo", "hello", "", c.configured);
        EXPECT_EQ(client.base_url(), c.base_url) << c.configured.value_or("(none)");
        EXPECT_EQ(client.web_root(), c.web_root) << c.configured.value_or("(none)");
        EXPECT_EQ(client.repo_url("/issues"), c.base_url + "/repos/octo/hello/issues");
        EXPECT_EQ(client.provider_name(), "github");
    }
}

TEST(GitHubClientRoot, AnEnterpriseServerIsAskedUnderItsApiPath) {
    LoopbackServer server([](const SeenRequest&) { return json_reply(k_user); });
    // The trailing slash must not double up: "/api/v3/" plus "/user" is requested as /api/v3/user.
    GitHubClient client("octo", "hello", k_token, server.url("/api/v3/"));
    ASSERT_TRUE(testing::run_awaitable(client.get_current_user()));
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].target, "/api/v3/user");
}

TEST(GitHubClientDefaults, OperationsGitHubLacksAnswerUnsupported) {
    // Without a base URL the client points at the public API and there is no stub here, so the
    // test relies on neither call needing the network.
    GitHubClient client("octo", "hello", "");
    auto statuses = testing::run_awaitable(client.get_statuses());
    ASSERT_FALSE(statuses);
    EXPECT_EQ(statuses.error().kind(), CoreError::Kind::ProviderUnsupported);
    EXPECT_EQ(statuses.error().provider(), "github");
    EXPECT_EQ(statuses.error().operation(), "get_statuses");
    // Unlike get_statuses, this call with an empty argument reports success, not
    // ProviderUnsupported.
    EXPECT_TRUE(testing::run_awaitable(client.set_custom_fields("gh#1", {})));
}

} // namespace
} // namespace transport_test
} // namespace tavrel::providers::github::test
