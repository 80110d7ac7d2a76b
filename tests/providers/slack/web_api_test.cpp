// The pieces every Slack call shares: the form body, the error-code and status mappings, the
// x-oauth-scopes reader, the timestamp check, the conversation name.
#include <gtest/gtest.h>

#include "config/provider_sections.hpp"
#include "providers/slack/client.hpp"
#include "providers/slack/web_api.hpp"

namespace tavrel::providers::slack {
namespace web_api_test {
namespace {

using core::CoreError;
using Kind = core::CoreError::Kind;

// Drives the helpers around a Slack call with literal tables, so no server takes part. Parameters
// go into form_encode, and hand-built http::Response values go into check_slack_response and
// parse_oauth_scopes. Judging a reply takes two steps that are tested apart: check_slack_response
// looks at the status and decodes the body, then map_slack_error turns the ok flag and error code
// into a result. The last two tests build clients and read their settings back. Each test makes
// its own data, so their order does not matter.
TEST(SlackForm, PairsAreEncodedInOrderAsAFormSerialises) {
    struct Case {
        Params params;
        std::string body;
    };
    // Keys and values get the same escaping: a space becomes "+", while "*", "-", "." and "_" stay
    // as they are and "~" does not. Text is escaped byte by byte, so a two-byte character gives
    // two escapes, C3 A9 becoming %C3%A9. An empty value keeps its "=".
    const Case cases[] = {
        {{}, ""},
        {{{"channel", "C1"}, {"limit", "100"}}, "channel=C1&limit=100"},
        {{{"text", "a b+c&d=e"}}, "text=a+b%2Bc%26d%3De"},
        {{{"text", "*-._~!'()"}}, "text=*-._%7E%21%27%28%29"},
        {{{"text", "line\nnext\r\t"}}, "text=line%0Anext%0D%09"},
        {{{"text", "h\xC3\xA9 \xF0\x9F\x9A\x80"}}, "text=h%C3%A9+%F0%9F%9A%80"},
        {{{"cursor", ""}}, "cursor="},
        {{{"a b", "/?#[]@"}}, "a+b=%2F%3F%23%5B%5D%40"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(form_encode(c.params), c.body) << c.body;
}

TEST(SlackErrors, CodesMapOntoKinds) {
    struct Case {
        std::optional<std::string> code;
        Kind kind;
        // An empty text means the message is not compared, as in the ratelimited row.
        std::string text;
    };
    // Codes are matched with their case, so "NOT_AUTHED" falls through to Api. A code without a
    // kind of its own keeps its text as the message, and a reply that names no code gets
    // "unknown_slack_error".
    const Case cases[] = {
        {"not_authed", Kind::Unauthorized, "not_authed"},
        {"invalid_auth", Kind::Unauthorized, "invalid_auth"},
        {"missing_scope", Kind::Forbidden, "missing_scope"},
        {"not_allowed_token_type", Kind::Forbidden, "not_allowed_token_type"},
        {"ratelimited", Kind::RateLimited, ""},
        {"user_not_found", Kind::NotFound, "user_not_found"},
        {"channel_not_found", Kind::NotFound, "channel_not_found"},
        {"NOT_AUTHED", Kind::Api, "NOT_AUTHED"},
        {"not_in_channel", Kind::Api, "not_in_channel"},
        {std::nullopt, Kind::Api, "unknown_slack_error"},
    };
    for (const auto& c : cases) {
        auto mapped = map_slack_error(false, c.code);
        ASSERT_FALSE(mapped) << c.code.value_or("(none)");
        EXPECT_TRUE(mapped.error().is(c.kind)) << mapped.error().to_string();
        if (!c.text.empty()) {
            EXPECT_EQ(mapped.error().message(), c.text);
        }
    }
    // The ok flag decides first: with true, even a known error code is ignored.
    EXPECT_TRUE(map_slack_error(true, std::string("invalid_auth")));
    auto api = map_slack_error(false, std::nullopt);
    // The Api error carries status 200 although the function is given no status.
    EXPECT_EQ(api.error().status(), 200);
}

TEST(SlackErrors, RepliesAreJudgedByTheirStatusFirst) {
    struct Case {
        std::uint16_t status;
        std::string body;
        http::Headers headers;
        Kind kind;
    };
    // For 200 the body must be exactly one JSON object with an ok field: a missing ok, text after
    // the object and a repeated key are each refused as InvalidData.
    const Case cases[] = {
        {401, "bad token", {}, Kind::Unauthorized},
        {403, "no", {}, Kind::Forbidden},
        {404, "gone", {}, Kind::NotFound},
        {418, "teapot", {}, Kind::Api},
        {503, "down", {}, Kind::ServerError},
        {429, "", {{"Retry-After", "30"}}, Kind::RateLimited},
        {200, "not json", {}, Kind::InvalidData},
        {200, R"({"error":"x"})", {}, Kind::InvalidData},
        {200, R"({"ok":true} trailing)", {}, Kind::InvalidData},
        {200, R"({"ok":true,"ok":true})", {}, Kind::InvalidData},
    };
    for (const auto& c : cases) {
        http::Response response{c.status, c.headers, c.body};
        auto judged = check_slack_response<SlackAuthTestResponse>(response);
        ASSERT_FALSE(judged) << c.status << " " << c.body;
        EXPECT_TRUE(judged.error().is(c.kind)) << judged.error().to_string();
        // Outside 200 and 429 the body itself becomes the message, unparsed.
        if (c.status != 200 && c.status != 429) {
            EXPECT_EQ(judged.error().message(), c.body);
        }
        if (c.status == 200) {
            EXPECT_EQ(judged.error().message(),
                      "error decoding response body. Response preview: " + c.body);
        }
    }
    // The lower-case header name shows that the lookup ignores case; the table row above checks
    // only the kind.
    http::Response refused{429, {{"retry-after", "30"}}, ""};
    EXPECT_EQ(check_slack_response<SlackAuthTestResponse>(refused).error().retry_after(), 30U);

    // ok false passes: the caller maps the code.
    http::Response not_ok{200, {}, R"({"ok":false,"error":"invalid_auth","extra":[1]})"};
    auto decoded = check_slack_response<SlackAuthTestResponse>(not_ok);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->ok);
    // The "extra" field, which is not checked here, does not stop the decode.
    EXPECT_EQ(decoded->error, "invalid_auth");
}

TEST(SlackScopes, TheHeaderIsSplitTrimmedAndCheckedForPlainText) {
    struct Case {
        std::optional<std::string> value;
        std::vector<std::string> scopes;
    };
    // Empty pieces are dropped, while order and duplicates are kept. One non-ASCII byte voids the
    // whole header, so the chat:write beside it is lost too.
    const Case cases[] = {
        {"chat:write, users:read,,channels:read ", {"chat:write", "users:read", "channels:read"}},
        {"a,a", {"a", "a"}},
        {"\tim:read\t", {"im:read"}},
        {"", {}},
        {" , ", {}},
        {"chat:write,caf\xC3\xA9", {}},
        {std::nullopt, {}},
    };
    for (const auto& c : cases) {
        http::Response response{200, {}, ""};
        if (c.value)
            response.headers.emplace_back("X-OAuth-Scopes", *c.value);
        EXPECT_EQ(parse_oauth_scopes(response), c.scopes) << c.value.value_or("(absent)");
    }
}

TEST(SlackArguments, TimestampsAreTrimmedDecimalNumbers) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> sent;
        // Tells a refusal from a blank value, since both leave sent empty.
        bool refused = false;
    };
    // The trimmed text is passed on as written, so "1e9" is not expanded. A number followed by
    // other text is refused, as is an exponent without digits before it.
    const Case cases[] = {
        {" 1712448000.000100 ", "1712448000.000100"},
        {"1e9", "1e9"},
        {"1712448000", "1712448000"},
        {".5", ".5"},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
        {"yesterday", std::nullopt, true},
        {"12abc", std::nullopt, true},
        {"1.2.3", std::nullopt, true},
        {"e5", std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto checked = check_timestamp_param("since", c.value);
        if (c.refused) {
            ASSERT_FALSE(checked) << *c.value;
            EXPECT_TRUE(checked.error().is(Kind::InvalidData));
            // The message starts with the parameter name the caller passed in.
            EXPECT_EQ(checked.error().message(), "since must be a Slack timestamp string");
        } else {
            ASSERT_TRUE(checked) << c.value.value_or("(none)");
            EXPECT_EQ(*checked, c.sent);
        }
    }
}

TEST(SlackArguments, AConversationIsNamedByNameThenDirectPartnerThenId) {
    SlackConversation named{"C1", "general", "U1"};
    SlackConversation direct{"D1", "", "U2"};
    // Only the id is given, so the name and the partner keep their defaults and the id is the last
    // resort.
    SlackConversation bare{"G1"};
    EXPECT_EQ(slack_conversation_name(named), "general");
    EXPECT_EQ(slack_conversation_name(direct), "dm-U2");
    EXPECT_EQ(slack_conversation_name(bare), "G1");
}

TEST(SlackClientSetup, BaseUrlAndScopesAreReplacedAsTheDiagnosticsSetThem) {
    SlackClient client("xoxb-1");
    EXPECT_EQ(client.base_url(), "https://slack.com/api");
    EXPECT_EQ(client.required_scopes(), config::default_slack_scopes());
    // All three trailing slashes go, not just one.
    client.with_base_url("https://slack.example/api///").with_required_scopes({"chat:write"});
    EXPECT_EQ(client.base_url(), "https://slack.example/api");
    EXPECT_EQ(client.required_scopes(), std::vector<std::string>{"chat:write"});
    // The list is replaced, not merged, so an empty one leaves no defaults behind.
    client.set_required_scopes({});
    EXPECT_TRUE(client.required_scopes().empty());
}

TEST(SlackClientSetup, TheSectionGivesTheScopesAndOnlyAGivenBaseUrl) {
    config::SlackConfig section;
    section.required_scopes = {"chat:write", "im:read"};
    auto plain = make_client(section, "xoxb-1");
    EXPECT_EQ(plain->base_url(), "https://slack.com/api");
    EXPECT_EQ(plain->required_scopes(), section.required_scopes);
    section.base_url = "http://127.0.0.1:9/api/";
    auto built = make_provider(section, "xoxb-1");
    // make_provider returns a more general type, so the cast is needed to reach base_url, and it
    // gives null if another provider was built.
    const auto* client = dynamic_cast<const SlackClient*>(built.get());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->base_url(), "http://127.0.0.1:9/api");
    EXPECT_EQ(client->provider_name(), "slack");
}

} // namespace
} // namespace web_api_test
} // namespace tavrel::providers::slack
