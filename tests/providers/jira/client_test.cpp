// The Jira client: site kind and URLs, authentication, the request helpers, the status rule,
// reply previews, and the operations it leaves to the interface's defaults.
#include <gtest/gtest.h>

#include "config/provider_sections.hpp"
#include "core/issue.hpp"
#include "core/merge_request.hpp"
#include "core/merge_request_inputs.hpp"
#include "jira_stub.hpp"
#include "log/log.hpp"
#include "providers/jira/log_target.hpp"
#include "storage/credential_store.hpp"
#include "support/context_providers.hpp"

namespace tavrel::providers::jira::test {
namespace client_test {
namespace {

using core::CoreError;

// The reply names the account by id and display name but has no "name" member, which makes the
// tests below show the fallback for the user name.
const std::string k_cloud_user =
    R"({"accountId":"5b10ac8d82e05b22cc7d4ef5","displayName":"Ann Lee",)"
    R"("emailAddress":"ann@example.com","avatarUrls":{"48x48":"https://a/x.png"}})";

// The client derives everything from the configured URL when it is built, so no server is needed
// here.
TEST(JiraClient, TheSiteKindAndItsUrlsFollowFromTheConfiguredUrl) {
    struct Case {
        std::string url;
        bool self_hosted;
        std::string base_url;
        std::string api_base;
        std::string site_base;
    };
    const Case cases[] = {
        {"https://acme.atlassian.net", false, "https://acme.atlassian.net",
         "https://acme.atlassian.net/rest/api/3", "https://acme.atlassian.net"},
        {"https://acme.atlassian.net///", false, "https://acme.atlassian.net",
         "https://acme.atlassian.net/rest/api/3", "https://acme.atlassian.net"},
        // Letter case counts: this is not the Cloud suffix.
        {"https://acme.ATLASSIAN.net", true, "https://acme.ATLASSIAN.net",
         "https://acme.ATLASSIAN.net/rest/api/2", "https://acme.ATLASSIAN.net"},
        // The suffix counts wherever it stands.
        {"http://127.0.0.1:9/acme.atlassian.net/", false, "http://127.0.0.1:9/acme.atlassian.net",
         "http://127.0.0.1:9/acme.atlassian.net/rest/api/3",
         "http://127.0.0.1:9/acme.atlassian.net"},
        {"https://jira.example.com/", true, "https://jira.example.com",
         "https://jira.example.com/rest/api/2", "https://jira.example.com"},
        // A URL configured with its API path: the path twice, and both stripped for the others.
        {"https://jira.example.com/rest/api/2", true, "https://jira.example.com/rest/api/2",
         "https://jira.example.com/rest/api/2/rest/api/2", "https://jira.example.com"},
        {"", true, "", "/rest/api/2", ""},
    };
    for (const auto& c : cases) {
        JiraClient client(c.url, "PROJ", "e", "t");
        EXPECT_EQ(client.self_hosted(), c.self_hosted) << c.url;
        EXPECT_EQ(client.base_url(), c.base_url) << c.url;
        EXPECT_EQ(client.api_base(), c.api_base) << c.url;
        EXPECT_EQ(client.site_base(), c.site_base) << c.url;
        EXPECT_EQ(client.agile_url("/sprint/7/issue"),
                  c.site_base + "/rest/agile/1.0/sprint/7/issue");
        EXPECT_EQ(client.project_key(), "PROJ");
        EXPECT_EQ(client.provider_name(), "jira");
    }
    EXPECT_TRUE(is_cloud_url("https://x.atlassian.net"));
    // The leading dot belongs to the suffix, so a host named just "atlassian.net" does not match
    // it.
    EXPECT_EQ(k_cloud_host_suffix, ".atlassian.net");
}

TEST(JiraClient, EveryRequestCarriesTheSitesCredentialsAndTheUserAgent) {
    struct Case {
        Site site;
        std::string email;
        std::string token;
        std::string authorization;
    };
    // Cloud sends Basic credentials made from e-mail and token, even when the e-mail is empty. On
    // a self-hosted site the token decides: with a colon in it, it is a user name and password and
    // goes out as Basic; without one it goes out unchanged as Bearer. Further colons belong to the
    // password.
    const Case cases[] = {
        {Site::Cloud, k_email, k_token, "Basic YW5uQGV4YW1wbGUuY29tOmFwaS10b2tlbg=="},
        {Site::Cloud, "", k_token, "Basic OmFwaS10b2tlbg=="},
        // A self-hosted user name and password; the e-mail is not used there.
        {Site::SelfHosted, k_email, "user:pa:ss", "Basic dXNlcjpwYTpzcw=="},
        // A personal access token.
        {Site::SelfHosted, k_email, "NjM4Mjk1", "Bearer NjM4Mjk1"},
    };
    for (const auto& c : cases) {
        LoopbackServer server([](const SeenRequest&) { return json_reply(k_cloud_user); });
        // A loopback server cannot have a Cloud host name, so the suffix is placed in the URL's
        // path instead. That makes the client treat the site as Cloud, and the extra path then
        // shows up at the start of the request target.
        JiraClient client(server.url(c.site == Site::Cloud ? k_cloud_path : ""), "PROJ", c.email,
                          c.token);
        auto user = testing::run_awaitable(client.get_current_user());
        ASSERT_TRUE(user) << user.error().to_string();
        // The count is asserted before the first request is read, since indexing an empty list
        // would be undefined.
        ASSERT_EQ(server.seen().size(), 1U);
        const SeenRequest seen = server.seen()[0];
        EXPECT_EQ(seen.method, "GET");
        EXPECT_EQ(seen.target, c.site == Site::Cloud ? "/acme.atlassian.net/rest/api/3/myself"
                                                     : "/rest/api/2/myself");
        EXPECT_EQ(seen.header("Authorization"), c.authorization);
        EXPECT_EQ(seen.header("User-Agent"), "tavrel-tools");
        EXPECT_EQ(seen.header("Content-Type"), "application/json");
    }
}

TEST(JiraClient, TheCurrentUserIsTheAccountOfTheCredentials) {
    StubbedJira jira([](const SeenRequest&) { return json_reply(k_cloud_user); }, Site::Cloud);
    auto user = jira.run(jira.client.get_current_user());
    ASSERT_TRUE(user) << user.error().to_string();
    EXPECT_EQ(user->id, "5b10ac8d82e05b22cc7d4ef5");
    // The reply has no "name", so the account id serves as the user name as well.
    EXPECT_EQ(user->username, "5b10ac8d82e05b22cc7d4ef5");
    EXPECT_EQ(user->name, "Ann Lee");
    EXPECT_EQ(user->email, "ann@example.com");
    // The reply does hold a 48x48 avatar, but the mapped user carries no avatar URL.
    EXPECT_EQ(user->avatar_url, std::nullopt);
}

TEST(JiraClient, FailedRepliesFollowTheStatusRuleAndAreLoggedOnce) {
    struct Case {
        int status;
        CoreError::Kind kind;
        std::string text;
    };
    // The error body is valid JSON with a message inside. It is passed on whole and not unpacked,
    // so the expected texts end in the raw body.
    const std::string body = R"({"errorMessages":["Issue does not exist"],"errors":{}})";
    // 401, 403 and 404 have kinds of their own, and 500 and 599 mark the two ends of the server
    // error range. The others are API errors that keep their number. The 302 has no Location
    // header, so there is nothing to follow and it ends as an ordinary failed status.
    const Case cases[] = {
        {401, CoreError::Kind::Unauthorized, "Unauthorized: " + body},
        {403, CoreError::Kind::Forbidden, "Forbidden: " + body},
        {404, CoreError::Kind::NotFound, "Not found: " + body},
        {409, CoreError::Kind::Api, "API error (409): " + body},
        {400, CoreError::Kind::Api, "API error (400): " + body},
        {500, CoreError::Kind::ServerError, "Server error (500): " + body},
        {599, CoreError::Kind::ServerError, "Server error (599): " + body},
        {302, CoreError::Kind::Api, "API error (302): " + body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        StubbedJira jira([&](const SeenRequest&) { return json_reply(body, c.status); });
        log::Capture capture;
        auto issue = jira.run(jira.client.get_issue("PROJ-1"));
        ASSERT_FALSE(issue);
        EXPECT_TRUE(issue.error().is(c.kind));
        EXPECT_EQ(issue.error().to_string(), c.text);
        const auto events = capture.events(k_log_target);
        // Exactly two events are expected: the request and the warning. A third would mean that
        // the failed body had also been parsed, or that the failure had been logged twice.
        ASSERT_EQ(events.size(), 2U);
        EXPECT_EQ(events[0].message, "Jira GET request");
        EXPECT_EQ(events[1].level, log::Level::Warn);
        EXPECT_EQ(events[1].message, "Jira API error response");
        // The fields are compared in order, status first, and the status is logged as text.
        EXPECT_EQ(events[1].fields, (std::vector<std::pair<std::string, std::string>>{
                                        {"status", std::to_string(c.status)}, {"message", body}}));
    }
}

// The shared status rule: a wait the server names reaches the agent.
TEST(JiraClient, RateLimitingKeepsTheServersWait) {
    // The number of seconds in the Retry-After header ends up in the error, so 30 here must come
    // back as 30.
    StubbedJira jira([](const SeenRequest&) {
        return CannedReply{429, {{"Retry-After", "30"}}, "slow down"};
    });
    auto issue = jira.run(jira.client.get_issue("PROJ-1"));
    ASSERT_FALSE(issue);
    EXPECT_TRUE(issue.error().is(CoreError::Kind::RateLimited));
    EXPECT_EQ(issue.error().retry_after(), 30U);

    // Without the header the wait stays empty and does not become 0, which a caller could take as
    // leave to retry at once.
    StubbedJira silent([](const SeenRequest&) { return CannedReply{429, {}, "slow down"}; });
    auto again = silent.run(silent.client.get_issue("PROJ-1"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().retry_after(), std::nullopt);
}

TEST(JiraClient, PreviewsCutOnCharacterBoundaries) {
    // The short preview holds up to 300 bytes. A text of exactly 300 is returned untouched, and
    // one byte more brings the cut and its marker.
    const std::string ascii300(300, 'a');
    const std::string ascii301(301, 'a');
    // Bytes 300 and 301 (counting from 1) are one two-byte character.
    const std::string split = std::string(299, 'a') + "\xC3\xA9" + "bb";
    EXPECT_EQ(short_preview(ascii300), ascii300);
    EXPECT_EQ(short_preview(ascii301), ascii300 + "...(truncated)");
    // A cut at byte 300 would leave half of the two-byte character, which is invalid UTF-8. The
    // cut moves back to 299, so a preview can be shorter than its limit but never ends in a broken
    // character.
    EXPECT_EQ(short_preview(split), std::string(299, 'a') + "...(truncated)");
    // The long preview has a limit of 500 bytes, and its marker also gives the full size, which is
    // counted in bytes and not in characters.
    EXPECT_EQ(long_preview(std::string(500, 'x')), std::string(500, 'x'));
    EXPECT_EQ(long_preview(std::string(1000, 'x')),
              std::string(500, 'x') + "...(truncated, total 1000 bytes)");
    EXPECT_EQ(short_preview(""), "");
}

TEST(JiraClient, UnreadableSuccessRepliesAreInvalidDataWithPreviews) {
    // The six bytes of the tag and 994 more make exactly 1000. That is past both preview limits,
    // so the error text shows 300 bytes and the log field shows 500 with the total.
    const std::string html = "<html>" + std::string(994, 'x');
    StubbedJira jira([&](const SeenRequest&) { return CannedReply{200, {}, html}; });
    log::Capture capture;
    auto user = jira.run(jira.client.get_current_user());
    ASSERT_FALSE(user);
    EXPECT_TRUE(user.error().is(CoreError::Kind::InvalidData));
    const std::string text = user.error().to_string();
    // The parser's own detail stands between the two fixed parts, so the test compares only the
    // start and the end of the text.
    EXPECT_TRUE(text.starts_with("Invalid data: Failed to parse response: ")) << text;
    EXPECT_TRUE(text.ends_with(". Response preview: " + html.substr(0, 300) + "...(truncated)"))
        << text;
    const auto events = capture.events(k_log_target);
    ASSERT_EQ(events.size(), 2U);
    // The status was 200, so the second event reports the parse failure and not an error response.
    EXPECT_EQ(events[1].message, "Failed to parse Jira response");
    ASSERT_EQ(events[1].fields.size(), 2U);
    // Only the name of this field is pinned, as its value depends on the parser's wording.
    EXPECT_EQ(events[1].fields[0].first, "error");
    EXPECT_EQ(events[1].fields[1],
              (std::pair<std::string, std::string>{
                  "body_preview", html.substr(0, 500) + "...(truncated, total 1000 bytes)"}));
}

TEST(JiraClient, SuccessBodiesAreOneJsonValueReadAsText) {
    struct Case {
        std::string body;
        bool reads;
        std::string name;
    };
    // White space after the value is allowed, but a second value, an empty body or a bare number
    // is not. The literals around \xFF are split in two because the "b" that follows is a hex
    // digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {R"({"name":"ann"})"
         "\n",
         true, "ann"},
        {R"({"name":"ann"} {"name":"bob"})", false, ""},
        {"", false, ""},
        // Invalid UTF-8 inside a string becomes the replacement character.
        {"{\"name\":\"a\xFF"
         "b\"}",
         true,
         "a\xEF\xBF\xBD"
         "b"},
        {R"({"displayName":"a","displayName":"b"})", false, ""},
        // A member of an unexpected type is left out, not the answer.
        {R"({"name":5})", true, ""},
        {"5", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        StubbedJira jira([&](const SeenRequest&) { return json_reply(c.body); });
        auto user = jira.run(jira.client.get_current_user());
        ASSERT_EQ(user.has_value(), c.reads) << (user ? "" : user.error().to_string());
        // A failure must be of the invalid data kind, so that a bad body under a success status is
        // not mistaken for a transport error.
        if (user)
            EXPECT_EQ(user->username, c.name);
        else
            EXPECT_TRUE(user.error().is(CoreError::Kind::InvalidData));
    }
    // The table only shows that a repeated member fails. This checks that the error names it; a
    // reader that kept the last value would quietly return "b".
    StubbedJira twice(
        [](const SeenRequest&) { return json_reply(R"({"displayName":"a","displayName":"b"})"); });
    auto user = twice.run(twice.client.get_current_user());
    ASSERT_FALSE(user);
    EXPECT_NE(user.error().to_string().find("duplicate field `displayName`"), std::string::npos)
        << user.error().to_string();
}

TEST(JiraClient, TransportFailuresAreHttpAndLogNoWarning) {
    // Nothing accepts the connection at this address, so the call ends without any status or
    // reply.
    JiraClient client(LoopbackServer::refused_url(), "PROJ", k_email, k_token);
    log::Capture capture;
    auto user = testing::run_awaitable(client.get_current_user());
    ASSERT_FALSE(user);
    EXPECT_TRUE(user.error().is(CoreError::Kind::Http)) << user.error().debug();
    // The warning belongs to replies that arrived with a failed status, and here there was none.
    EXPECT_FALSE(capture.has(log::Level::Warn, "Jira API error response"));
}

// A Basic credential is the password itself: it never crosses the network in the clear.
TEST(JiraClient, CredentialsAreNotSentOverPlainHttpToAnotherHost) {
    // The stubs elsewhere get credentials over plain http because they are on loopback; this host
    // is not. The "invalid" top-level domain is reserved and never resolves.
    JiraClient client("http://jira.invalid", "PROJ", k_email, k_token);
    auto user = testing::run_awaitable(client.get_current_user());
    ASSERT_FALSE(user);
    EXPECT_TRUE(user.error().is(CoreError::Kind::Http));
    // A failed name lookup could also end as an HTTP error, so the kind alone proves nothing. The
    // message shows that the refusal came from the client's own rule.
    EXPECT_NE(user.error().message().find("refusing to send credentials over plain http"),
              std::string::npos)
        << user.error().message();
}

TEST(JiraClient, ATokenThatCannotBeAHeaderValueFailsBeforeSending) {
    // A carriage return and line feed inside a header value would end the header and let the rest
    // of the token pass as a new one. The call must fail before anything is sent, which the empty
    // request list confirms.
    StubbedJira jira([](const SeenRequest&) { return json_reply(k_cloud_user); }, Site::SelfHosted,
                     "abc\r\nX-Injected");
    auto user = jira.run(jira.client.get_current_user());
    ASSERT_FALSE(user);
    EXPECT_TRUE(user.error().is(CoreError::Kind::Http));
    EXPECT_TRUE(jira.server.seen().empty());
}

// Another origin's answer would pass for the site's: the redirect is not followed at all, so
// neither the credentials nor the request reach it.
TEST(JiraClient, ARedirectToAnotherOriginIsRefused) {
    // The other server holds a reply that would parse as a valid user, so following the redirect
    // would look like success.
    LoopbackServer other([](const SeenRequest&) { return json_reply(R"({"name":"x"})"); });
    StubbedJira jira([&](const SeenRequest&) {
        return CannedReply{302, {{"Location", other.url("/elsewhere")}}, ""};
    });
    auto user = jira.run(jira.client.get_current_user());
    ASSERT_FALSE(user);
    // The message names the two origins only, not the path "/elsewhere". They differ just by port,
    // which is enough for the refusal.
    EXPECT_EQ(user.error().to_string(),
              "HTTP error: redirect from " + jira.server.url() + " to " + other.url() +
                  " refused: a request is not followed to another origin");
    EXPECT_TRUE(other.seen().empty());
    EXPECT_EQ(jira.only_request().header("Authorization"), "Bearer api-token");
}

TEST(JiraClient, OperationsJiraDoesNotHaveKeepTheInterfaceDefaults) {
    // The stub would answer any request with success, so the errors below can only come from the
    // interface's defaults. The empty request list at the end confirms it.
    StubbedJira jira([](const SeenRequest&) { return json_reply("{}"); });
    auto unlinked = jira.run(jira.client.unlink_issues("PROJ-1", "PROJ-2", "blocks"));
    ASSERT_FALSE(unlinked);
    EXPECT_EQ(unlinked.error().to_string(), "Provider 'jira' does not support: unlink_issues");
    auto mrs = jira.run(jira.client.get_merge_requests({}));
    ASSERT_FALSE(mrs);
    EXPECT_TRUE(mrs.error().is(CoreError::Kind::ProviderUnsupported));
    // This default differs from the two above: with no fields to set it succeeds, and still sends
    // nothing.
    EXPECT_TRUE(jira.run(jira.client.set_custom_fields("PROJ-1", {})));
    EXPECT_TRUE(jira.server.seen().empty());
}

TEST(JiraClient, AContextWithAJiraSectionAndATokenGetsTheClient) {
    storage::MemoryStore store;
    // The token comes from the credential store under this key, while the URL, project key and
    // e-mail come from the context's section.
    ASSERT_TRUE(store.store("jira.token", "shared"));
    config::ContextConfig context;
    context.jira = config::JiraConfig{"https://acme.atlassian.net/", "DEV", "ann@example.com"};

    const auto providers = testing::context_providers(&make_provider, store, context);
    ASSERT_EQ(providers.size(), 1U);
    // The cast gives null for any other provider type, which the next check catches before the
    // pointer is used. The pointer does not own the client, so the provider list must stay alive
    // while it is read.
    const auto* client = dynamic_cast<const JiraClient*>(providers[0].get());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->base_url(), "https://acme.atlassian.net");
    EXPECT_EQ(client->project_key(), "DEV");
    EXPECT_EQ(client->email(), "ann@example.com");
    EXPECT_FALSE(client->self_hosted());
}

} // namespace
} // namespace client_test
} // namespace tavrel::providers::jira::test
