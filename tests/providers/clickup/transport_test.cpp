// The ClickUp transport: headers, task URLs and ids (encoded, custom ids with the team), the
// status rule, answer decoding and the current user.
#include <gtest/gtest.h>

#include "clickup_stub.hpp"
#include "config/provider_sections.hpp"
#include "log/log.hpp"

namespace tavrel::providers::clickup::test {
namespace transport_test {
namespace {

using core::CoreError;

// Runs ClickUpClient against canned replies and checks both the request it sent and the value or
// error it returned. ClickUpStub pairs a method and path with a reply, runs the awaitable to its
// result and keeps the requests it saw. Where only the handling of an answer matters,
// get_current_user serves as the plainest request. URL building is tested on clients that send
// nothing, since task_url and with_query_pairs return their result directly.
TEST(ClickUpTransport, TheCurrentUserProbesTheListWithOurHeaders) {
    ClickUpStub stub({{"GET /api/v2/list/901/task", json_reply(R"({"tasks":[]})")}});
    auto user = stub.run(stub.client.get_current_user());
    ASSERT_TRUE(user) << user.error().to_string();
    // The canned reply holds no user at all, so this identity is fixed in the client; the request
    // only shows that the token can read the list.
    EXPECT_EQ(*user,
              (core::User{"clickup", "clickup-user", "ClickUp User", std::nullopt, std::nullopt}));
    auto seen = stub.last();
    EXPECT_EQ(seen.target, "/api/v2/list/901/task?page=0&subtasks=false");
    // The header is the bare token, with no scheme word such as Bearer before it.
    EXPECT_EQ(seen.header("Authorization"), k_token);
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("User-Agent"), "tavrel-tools");
}

TEST(ClickUpTransport, TaskUrlsAndIds) {
    struct Case {
        const char* key;
        bool team;
        const char* url; // empty: a Config error
    };
    // An exact "CU-" marks a native id and is cut off, so CU-42 becomes /task/42 with no team
    // needed. Every other key, lowercase cu-42 included, counts as a custom id and needs the team.
    // Dots in a ".." segment are encoded too, otherwise the path could climb out of /task/.
    const Case cases[] = {
        {"CU-42", false, "/task/42"},
        {"CU-", false, "/task/"},
        {"CU-a/b?c", false, "/task/a%2Fb%3Fc"},
        {"CU-..", false, "/task/%2E%2E"},
        {"DEV-42", true, "/task/DEV-42?custom_task_ids=true&team_id=9"},
        {"cu-42", true, "/task/cu-42?custom_task_ids=true&team_id=9"},
        {"A B/../x", true, "/task/A%20B%2F%2E%2E%2Fx?custom_task_ids=true&team_id=9"},
        {"DEV-42", false, ""},
        {"42", false, ""},
    };
    for (const auto& c : cases) {
        // The base ends in a slash here, while the expected URLs have a single slash before
        // "task": the client must drop the trailing one.
        ClickUpClient client(k_list, k_token, "https://api.example/api/v2/");
        if (c.team)
            client.with_team_id("9");
        auto url = client.task_url(c.key);
        if (*c.url == '\0') {
            ASSERT_FALSE(url) << c.key;
            EXPECT_EQ(url.error().kind(), CoreError::Kind::Config);
            // The whole text is compared because it tells the user which key failed and which
            // command supplies the team.
            EXPECT_EQ(url.error().message(),
                      "team_id is required to resolve custom task ID '" + std::string(c.key) +
                          "'. Run: tavrel config set clickup.team_id <team_id>");
            continue;
        }
        ASSERT_TRUE(url) << c.key;
        EXPECT_EQ(*url, "https://api.example/api/v2" + std::string(c.url)) << c.key;
    }
}

// The team comes from the configuration, but a value that holds query syntax still stays one
// value.
TEST(ClickUpTransport, TheTeamIsOneQueryValue) {
    ClickUpClient client(k_list, k_token, "https://api.example/api/v2");
    client.with_team_id("1&x=2");
    auto url = client.task_url("DEV-1");
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "https://api.example/api/v2/task/DEV-1?custom_task_ids=true&team_id=1%26x%3D2");
}

TEST(ClickUpTransport, ResolvingACustomIdReadsTheTaskOnce) {
    ClickUpStub stub({{"GET /api/v2/task/DEV-7?custom_task_ids=true&team_id=9",
                       json_reply(task_json("native7"))}});
    auto id = stub.run(stub.client.resolve_task_id("DEV-7"));
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(*id, "native7");
    auto native = stub.run(stub.client.resolve_task_id("CU-x"));
    ASSERT_TRUE(native);
    EXPECT_EQ(*native, "x");
    // Still one request after two lookups: DEV-7 had to be read to learn native7, while CU-x gave
    // x from the key alone.
    EXPECT_EQ(stub.lines().size(), 1U);
}

TEST(ClickUpTransport, StatusesBecomeErrors) {
    struct Case {
        int status;
        CoreError::Kind kind;
    };
    // 401, 403, 404 and 429 have kinds of their own, and both 5xx codes share ServerError. The
    // other 4xx codes, even an unusual one such as 418, fall to Api.
    const Case cases[] = {
        {401, CoreError::Kind::Unauthorized}, {403, CoreError::Kind::Forbidden},
        {404, CoreError::Kind::NotFound},     {429, CoreError::Kind::RateLimited},
        {500, CoreError::Kind::ServerError},  {503, CoreError::Kind::ServerError},
        {400, CoreError::Kind::Api},          {409, CoreError::Kind::Api},
        {418, CoreError::Kind::Api},
    };
    for (const auto& c : cases) {
        ClickUpStub stub({{"GET", CannedReply{c.status,
                                              {{"Retry-After", "7"}},
                                              R"({"err":"Token invalid","ECODE":"OAUTH_025"})"}}});
        // The capture has to exist before the call, or the warning checked at the end of the loop
        // would be missed.
        log::Capture capture;
        auto user = stub.run(stub.client.get_current_user());
        ASSERT_FALSE(user) << c.status;
        EXPECT_EQ(user.error().kind(), c.kind) << c.status;
        // A 429 is worded from the Retry-After header, not from the body, so the ECODE is looked
        // for only in the other errors.
        if (c.status == 429) {
            EXPECT_EQ(user.error().to_string(), "Rate limit exceeded: retry after 7s");
        } else {
            EXPECT_NE(user.error().message().find("OAUTH_025"), std::string::npos) << c.status;
        }
        EXPECT_TRUE(capture.has(log::Level::Warn, "ClickUp API error response")) << c.status;
    }
}

// An unreadable success body says why and what it was: an HTML page where JSON was expected (a
// proxy's login page, a gateway's notice) by its title.
TEST(ClickUpTransport, UnreadableSuccessBodiesAreInvalidDataWithAnExcerpt) {
    struct Case {
        std::string body;
        std::string preview;
    };
    // The bodies fail in different ways: nothing at all, no JSON, text after a complete value, and
    // valid JSON without the "tasks" list. The HTML title has its &amp; decoded, and 74 is the
    // size of the whole page, not of the title.
    const Case cases[] = {
        {"", ""},
        {"not json", "not json"},
        {R"({"tasks":[]} x)", R"({"tasks":[]} x)"},
        {R"({"task":[]})", R"({"task":[]})"},
        {"<!DOCTYPE html><html><head><title>Sign in &amp; wait</title></head></html>",
         "Sign in & wait (HTML page, 74 bytes)"},
    };
    for (const auto& c : cases) {
        ClickUpStub stub({{"GET", json_reply(c.body)}});
        auto user = stub.run(stub.client.get_current_user());
        ASSERT_FALSE(user) << c.body;
        EXPECT_EQ(user.error().kind(), CoreError::Kind::InvalidData) << c.body;
        const std::string message = user.error().message();
        // Only the two ends are fixed; the parser's own reason stands between them and may change
        // its wording.
        EXPECT_TRUE(message.starts_with("Failed to parse response: ")) << message;
        EXPECT_TRUE(message.ends_with(". Response preview: " + c.preview)) << message;
    }
}

TEST(ClickUpTransport, QueryPairsAreFormEncodedInOrder) {
    // A repeated key stays as separate pairs, and a space becomes %20 rather than a plus sign.
    EXPECT_EQ(with_query_pairs("u", {{"tags[]", "a b"}, {"tags[]", "c&d"}, {"page", "0"}}),
              "u?tags%5B%5D=a%20b&tags%5B%5D=c%26d&page=0");
    // A URL that already has a query is continued with "&"; a second "?" would become part of the
    // previous value.
    EXPECT_EQ(with_query_pairs("u?custom_task_ids=true", {{"include_subtasks", "true"}}),
              "u?custom_task_ids=true&include_subtasks=true");
}

TEST(ClickUpTransport, TheTokenCrossesTheNetworkOnlyOverHttps) {
    ClickUpClient client(k_list, k_token, "http://clickup.example.invalid/api/v2");
    auto user = testing::run_awaitable(client.get_current_user());
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().kind(), CoreError::Kind::Http);
    // A failed connection could also be an Http error, so the word "refusing" is what shows that
    // the client itself turned the plain http address down.
    EXPECT_NE(user.error().message().find("refusing"), std::string::npos);
}

TEST(ClickUpTransport, TheFactoryCarriesTheTeam) {
    config::ClickUpConfig section{"55", "77"};
    auto provider = make_provider(section, k_token);
    // The factory returns the provider interface, so the cast is needed to reach the list and team
    // ids.
    auto* client = dynamic_cast<ClickUpClient*>(provider.get());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->list_id(), "55");
    EXPECT_EQ(client->team_id(), "77");
    EXPECT_EQ(client->provider_name(), "clickup");
    auto without = make_provider(config::ClickUpConfig{"55", std::nullopt}, k_token);
    // An unset team stays nullopt rather than becoming an empty string, which task_url could take
    // for a real team.
    EXPECT_EQ(dynamic_cast<ClickUpClient*>(without.get())->team_id(), std::nullopt);
}

} // namespace
} // namespace transport_test
} // namespace tavrel::providers::clickup::test
