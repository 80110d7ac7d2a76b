// The Fireflies GraphQL client against a loopback endpoint: the request it sends, the status and
// `errors` rules, the variables of each operation, and where the key may go.
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "core/meeting.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/fireflies/client.hpp"
#include "providers/fireflies/documents.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::providers::fireflies {
namespace client_test {
namespace {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::SeenRequest;
using Kind = core::CoreError::Kind;
namespace json = codec::json;
using namespace std::chrono_literals;

// Runs a FirefliesClient against a local HTTP server and checks both ends of the exchange: the
// request that arrived and the value or error that came back. StubbedFireflies ties one server to
// one client, run() drives a client call to its result, and the server's list of seen requests is
// what variables() and the tests read afterwards. Table tests build a new pair for each row, so a
// request of one row is not counted in another. Clients without a stub cover URLs that are refused
// or that nobody answers. Replies are labelled as JSON even when the body is not, so the body
// alone decides how it is read.
CannedReply graphql_reply(std::string body, int status = 200) {
    return CannedReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// The server is declared first because members are built in that order and the client's options
// need the server's URL. Destruction runs the other way, so the client is gone before its server.
struct StubbedFireflies {
    LoopbackServer server;
    FirefliesClient client;

    explicit StubbedFireflies(LoopbackServer::Answer answer, std::string key = "ff-key",
                              std::chrono::milliseconds limit = 30000ms)
        : server(std::move(answer)), client(std::move(key), {server.url("/graphql"), limit}) {}

    template <class T> T run(boost::asio::awaitable<T> task) {
        return testing::run_awaitable(std::move(task));
    }
    // The "variables" of the one request sent, as compact JSON.
    [[nodiscard]] std::string variables() const {
        // A count other than one gives a text that equals no expected JSON, so the caller's
        // comparison fails and shows the reason.
        auto seen = server.seen();
        if (seen.size() != 1)
            return "none or several requests";
        auto body = json::parse(seen[0].body);
        return body ? json::write(*body->find("variables")) : "not json";
    }
};

// The id is what makes this transcript decode: a transcript with only a title is refused as
// InvalidData in the error table below.
const std::string k_one_note = R"({"data":{"transcripts":[{"id":"m1","title":"Standup"}]}})";

TEST(FirefliesClient, TheRequestIsOnePostOfQueryThenVariables) {
    StubbedFireflies fireflies([](const SeenRequest&) { return graphql_reply(k_one_note); });
    auto notes = fireflies.run(fireflies.client.get_meeting_notes({}));
    ASSERT_TRUE(notes) << notes.error().to_string();
    ASSERT_EQ(notes->items.size(), 1U);
    EXPECT_EQ(notes->items[0].title, "Standup");
    const auto seen = fireflies.server.seen().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/graphql");
    EXPECT_EQ(seen.header("Authorization"), "Bearer ff-key");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    // The body is compared as text, so the order of the appends is part of the check: "query"
    // first, then "variables".
    json::Object expected;
    expected.append("query", std::string(k_get_transcripts_query));
    json::Object variables;
    // An empty filter still sends a limit, 50, and no other variable.
    variables.append("limit", json::Value(std::int64_t{50}));
    expected.append("variables", json::Value(std::move(variables)));
    EXPECT_EQ(seen.body, json::write(json::Value(std::move(expected))));
}

TEST(FirefliesClient, StatusesAndErrorListsBecomeErrors) {
    struct Case {
        CannedReply reply;
        Kind kind;
        // Compared only when kind is Api; rows of the other kinds carry 0.
        std::uint16_t status;
        std::string message;
    };
    // A 401 gets a fixed message and its body is not quoted, while 403, 429 and 500 keep the body
    // as the message. On a success status an "errors" list wins over "data", even when it is
    // empty, and its messages are joined, as in "one; two". Such an error reports status 200
    // whatever success status came, as the 201 row shows. Absent and null data read alike, and
    // text after the JSON value spoils the whole reply.
    const Case cases[] = {
        {graphql_reply(R"({"errors":[{"message":"bad key"}]})", 401), Kind::Unauthorized, 0,
         "Invalid Fireflies API key"},
        {graphql_reply("Forbidden", 403), Kind::Api, 403, "Forbidden"},
        {graphql_reply("", 500), Kind::Api, 500, ""},
        {graphql_reply("slow down", 429), Kind::Api, 429, "slow down"},
        {graphql_reply(R"({"data":{"transcripts":[]},"errors":[{"message":"one"},)"
                       R"({"message":"two","path":["x"]}]})"),
         Kind::Api, 200, "one; two"},
        {graphql_reply(R"({"errors":[]})"), Kind::Api, 200, ""},
        {graphql_reply(R"({"errors":[{"message":"late"}]})", 201), Kind::Api, 200, "late"},
        {graphql_reply("{}"), Kind::InvalidData, 0, "Fireflies API returned no data"},
        {graphql_reply(R"({"data":null})"), Kind::InvalidData, 0, "Fireflies API returned no data"},
        {graphql_reply(""), Kind::InvalidData, 0, "error decoding response body"},
        {graphql_reply("<html></html>"), Kind::InvalidData, 0, "error decoding response body"},
        {graphql_reply(R"({"data":{"transcripts":[]}} x)"), Kind::InvalidData, 0,
         "error decoding response body"},
        {graphql_reply(R"({"data":{"transcripts":[{"title":"no id"}]}})"), Kind::InvalidData, 0,
         "error decoding response body"},
    };
    for (const auto& c : cases) {
        StubbedFireflies fireflies([&](const SeenRequest&) { return c.reply; });
        auto notes = fireflies.run(fireflies.client.get_meeting_notes({}));
        ASSERT_FALSE(notes) << c.reply.body;
        EXPECT_TRUE(notes.error().is(c.kind)) << notes.error().to_string();
        EXPECT_EQ(notes.error().message(), c.message) << c.reply.body;
        if (c.kind == Kind::Api) {
            EXPECT_EQ(notes.error().status(), c.status);
        }
        // One request per row shows that no failure is retried, the 429 and the 500 included.
        EXPECT_EQ(fireflies.server.seen().size(), 1U);
    }
}

TEST(FirefliesClient, TheKeyIsRefusedBeforeSendingWhenItCannotTravelSafely) {
    // A line feed cannot stand in a header value, so the Authorization header cannot be built. The
    // call ends as a Network error before anything reaches the server.
    StubbedFireflies broken([](const SeenRequest&) { return graphql_reply(k_one_note); },
                            "ff-key\n");
    auto refused = broken.run(broken.client.get_meeting_notes({}));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(Kind::Network));
    EXPECT_EQ(refused.error().message(), "builder error");
    EXPECT_TRUE(broken.server.seen().empty());

    // Braces make this URL unreadable, so where the key would go cannot be told. The error names
    // the URL and the call fails as Config.
    FirefliesClient unreadable("ff-key", {"https://fireflies.example/{graphql}"});
    auto unread = testing::run_awaitable(unreadable.get_meeting_notes({}));
    ASSERT_FALSE(unread);
    EXPECT_TRUE(unread.error().is(Kind::Config));
    EXPECT_EQ(unread.error().message(), "the URL https://fireflies.example/{graphql} cannot be "
                                        "read, so no credential is sent to it");

    // Plain http to a host that is not loopback is a configuration error, and its text must not
    // contain the key.
    FirefliesClient plain("ff-key", {"http://fireflies.example/graphql"});
    auto clear = testing::run_awaitable(plain.get_meeting_notes({}));
    ASSERT_FALSE(clear);
    EXPECT_TRUE(clear.error().is(Kind::Config));
    EXPECT_EQ(clear.error().to_string().find("ff-key"), std::string::npos);
}

TEST(FirefliesClient, StalledAndAbsentPeersFailInsteadOfHanging) {
    StubbedFireflies stalled(
        [](const SeenRequest&) {
            auto reply = graphql_reply(k_one_note);
            // The reply waits 3 s against a limit of 200 ms, so the limit runs out long before the
            // reply starts. The gap is wide enough that a slow machine does not change the
            // outcome.
            reply.delay = 3s;
            return reply;
        },
        "ff-key", 200ms);
    auto late = stalled.run(stalled.client.get_meeting_transcript("m1"));
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().is(Kind::Timeout)) << late.error().to_string();

    // A refused connection is told apart from a slow one: it is Network, not Timeout. Only the
    // start of the message is compared, up to where the URL begins.
    FirefliesClient nobody("ff-key", {LoopbackServer::refused_url("/graphql")});
    auto refused = testing::run_awaitable(nobody.get_meeting_transcript("m1"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(Kind::Network));
    EXPECT_NE(refused.error().message().find("error sending request for url ("), std::string::npos);
}

TEST(FirefliesClient, ARedirectToAnotherOriginNeverCarriesTheKey) {
    // A second server has a port of its own, which makes it another origin. It is declared before
    // the redirecting one because that server's answer refers to it.
    LoopbackServer elsewhere([](const SeenRequest&) { return graphql_reply(k_one_note); });
    StubbedFireflies fireflies([&](const SeenRequest&) {
        // A 307 keeps the method and the body, so a client that follows it would repeat the whole
        // POST at the other server.
        return CannedReply{307, {{"Location", elsewhere.url("/graphql")}}, ""};
    });
    (void)fireflies.run(fireflies.client.get_meeting_notes({}));
    // The result of the call is ignored because the rule holds either way: a client that does not
    // follow the redirect leaves this list empty, and one that does must arrive without the
    // header.
    for (const auto& seen : elsewhere.seen())
        EXPECT_EQ(seen.header("Authorization"), std::nullopt);
}

TEST(FirefliesOperations, TheFilterBecomesTheVariablesInTheirOrder) {
    struct Case {
        std::string name;
        core::MeetingNotesFilter filter;
        std::optional<std::string> query;
        std::string variables;
    };
    core::MeetingNotesFilter full;
    full.keyword = "roadmap";
    full.from_date = "2024-01-01";
    // Dates are passed on as given, with no check of their form, so this text has to arrive
    // unchanged.
    full.to_date = "not a date";
    full.participants = std::vector<std::string>{"a@x.io", "b@x.io"};
    full.host_email = "h@x.io";
    // Zero is a value that was set, so it is sent as 0 and not replaced by the default 50. The
    // same goes for an offset of 0, which is sent as "skip":0, while an unset offset sends no
    // "skip".
    full.limit = 0;
    full.offset = 0;
    core::MeetingNotesFilter nobody;
    // A list that is set but empty is sent as [], unlike an unset one, which is left out.
    nobody.participants = std::vector<std::string>{};
    nobody.offset = 20;
    // A search query replaces the filter's keyword where it stands: "roadmap" becomes "budget" and
    // stays first. With no keyword in the filter, it is appended after "limit".
    const Case cases[] = {
        {"empty", {}, std::nullopt, R"({"limit":50})"},
        {"full", full, std::nullopt,
         R"({"keyword":"roadmap","fromDate":"2024-01-01","toDate":"not a date",)"
         R"("host_email":"h@x.io","participants":["a@x.io","b@x.io"],"limit":0,"skip":0})"},
        {"no participants", nobody, std::nullopt, R"({"participants":[],"limit":50,"skip":20})"},
        {"search", {}, "budget", R"({"limit":50,"keyword":"budget"})"},
        {"search over keyword", full, "budget",
         R"({"keyword":"budget","fromDate":"2024-01-01","toDate":"not a date",)"
         R"("host_email":"h@x.io","participants":["a@x.io","b@x.io"],"limit":0,"skip":0})"},
    };
    for (const auto& c : cases) {
        StubbedFireflies fireflies(
            [](const SeenRequest&) { return graphql_reply(R"({"data":{"transcripts":[]}})"); });
        auto notes = c.query
                         ? fireflies.run(fireflies.client.search_meeting_notes(*c.query, c.filter))
                         : fireflies.run(fireflies.client.get_meeting_notes(c.filter));
        ASSERT_TRUE(notes) << c.name << ": " << notes.error().to_string();
        EXPECT_TRUE(notes->items.empty());
        // The comparison is of text, so variables in another order fail even when their values are
        // right.
        EXPECT_EQ(fireflies.variables(), c.variables) << c.name;
    }
}

TEST(FirefliesOperations, ATranscriptIsAskedByIdAndAMissingOneIsNotFound) {
    struct Case {
        std::string body;
        Kind kind;
        std::string message;
    };
    // Null and absent "transcript" both mean not found, and the message repeats the id asked for.
    // An "errors" list stays an Api error even when its text says the object was not found, and a
    // reply without "data" is InvalidData.
    const Case cases[] = {
        {R"({"data":{"transcript":null}})", Kind::NotFound, "Meeting transcript not found: m 1"},
        {R"({"data":{}})", Kind::NotFound, "Meeting transcript not found: m 1"},
        {R"({"errors":[{"message":"Object not found"}]})", Kind::Api, "Object not found"},
        {R"({})", Kind::InvalidData, "Fireflies API returned no data"},
    };
    for (const auto& c : cases) {
        StubbedFireflies fireflies([&](const SeenRequest&) { return graphql_reply(c.body); });
        auto transcript = fireflies.run(fireflies.client.get_meeting_transcript("m 1"));
        ASSERT_FALSE(transcript) << c.body;
        EXPECT_TRUE(transcript.error().is(c.kind)) << transcript.error().to_string();
        EXPECT_EQ(transcript.error().message(), c.message);
        EXPECT_EQ(fireflies.variables(), R"({"transcriptId":"m 1"})");
        // The query is compared after parsing, so it must come through JSON escaping unchanged,
        // line feeds included.
        auto body = json::parse(fireflies.server.seen().at(0).body);
        ASSERT_TRUE(body);
        EXPECT_EQ(body->find("query")->as_string(), k_get_transcript_query);
    }
}

TEST(FirefliesOperations, TheDocumentsHaveTheirFixedLengthsAndLineFeeds) {
    // The sizes catch an edit that adds or drops bytes, such as line endings turned into a
    // carriage return and line feed.
    EXPECT_EQ(k_get_transcripts_query.size(), 694U);
    EXPECT_EQ(k_get_transcript_query.size(), 233U);
    for (auto document : {k_get_transcripts_query, k_get_transcript_query}) {
        EXPECT_EQ(document.front(), '\n');
        // This also shows that the document's length does not take in a terminating zero.
        EXPECT_EQ(document.back(), '\n');
    }
}

} // namespace
} // namespace client_test
} // namespace tavrel::providers::fireflies
