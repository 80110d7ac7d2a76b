// Comments: every page of an issue's comments, their bodies by site kind, and adding one.
#include <gtest/gtest.h>

#include "core/call_scope.hpp"
#include "core/comment.hpp"
#include "jira_stub.hpp"

namespace tavrel::providers::jira::test {
namespace comments_test {
namespace {

// Builds one comment as JSON text. The body member is pasted in as it stands, so a caller can pass
// a null body, a whole document or an unrelated member to leave the body out. It must be a
// complete member without a trailing comma, because the commas on both sides are added here.
std::string comment(int id, std::string_view body_member = R"("body":"text")") {
    return R"({"id":")" + std::to_string(id) + R"(",)" + std::string(body_member) +
           R"(,"author":{"name":"ann","displayName":"Ann"},"created":"2024-01-01T10:00:00.000+0100"})";
}

// Builds one page with the ids from "from" to "from + count - 1". For example, page(200, 50, 250)
// holds ids 200 to 249 and claims a total of 250. Without a total the member is left out entirely,
// and a count of 0 gives an empty comment list.
std::string page(int from, int count, std::optional<std::int64_t> total) {
    std::string items;
    for (int i = from; i < from + count; ++i)
        items += (items.empty() ? "" : ",") + comment(i);
    std::string out = R"({"startAt":)" + std::to_string(from) + R"(,"maxResults":100,)";
    if (total)
        out += R"("total":)" + std::to_string(*total) + ",";
    return out + R"("comments":[)" + items + "]}";
}

// Reads the start index from a request target. The first request carries none, so its absence
// means 0. The 8 skips the length of "startAt=", and the number ends at the first character that
// is not a digit.
int start_of(const std::string& target) {
    const auto at = target.find("startAt=");
    return at == std::string::npos ? 0 : std::stoi(target.substr(at + 8));
}

TEST(JiraComments, EveryPageIsRead) {
    StubbedJira jira([](const SeenRequest& request) {
        const int start = start_of(request.target);
        // With 250 comments the starts 0, 100 and 200 give pages of 100, 100 and 50, so the last
        // page is a short one.
        return json_reply(page(start, std::min(100, 250 - start), 250));
    });
    auto comments = jira.run(jira.client.get_comments("jira#PROJ-7"));
    ASSERT_TRUE(comments) << comments.error().to_string();
    ASSERT_EQ(comments->items.size(), 250U);
    EXPECT_EQ(comments->items[0].id, "0");
    EXPECT_EQ(comments->items[249].id, "249");
    const auto seen = jira.server.seen();
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0].target, "/rest/api/2/issue/PROJ-7/comment");
    EXPECT_EQ(seen[1].target, "/rest/api/2/issue/PROJ-7/comment?startAt=100");
    EXPECT_EQ(seen[2].target, "/rest/api/2/issue/PROJ-7/comment?startAt=200");
    // A walk that read everything leaves the pagination empty; the tests below show it filled in
    // when the walk stops early.
    EXPECT_EQ(comments->pagination, std::nullopt);
}

TEST(JiraComments, ThePagesEndWithTheCountsTheServerGives) {
    struct Case {
        std::string name;
        std::string answer;
        std::size_t requests;
        std::size_t comments;
    };
    // Without a total the first page is taken as the whole answer. An empty page ends the walk
    // even though the server claims 10 comments. In the last case each reply brings the same 100
    // comments, so the count runs 100, 200, 300 and stops once it has passed 250; the repeats are
    // kept.
    const Case cases[] = {
        {"no total", page(0, 3, std::nullopt), 1, 3},
        {"all on the first page", page(0, 3, 3), 1, 3},
        {"an empty page", page(0, 0, 10), 1, 0},
        // A server that ignores the start index still ends at its total.
        {"start index ignored", page(0, 100, 250), 3, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubbedJira jira([&](const SeenRequest&) { return json_reply(c.answer); });
        auto comments = jira.run(jira.client.get_comments("PROJ-7"));
        ASSERT_TRUE(comments) << comments.error().to_string();
        EXPECT_EQ(jira.server.seen().size(), c.requests);
        EXPECT_EQ(comments->items.size(), c.comments);
    }
}

// A server that ignores the start index and claims a total no issue has would be walked for
// forty million pages: the walk ends at its page cap and says so, with what it read. Past a
// thousand requests the stand-in fails, so a walk without bounds fails instead of hanging.
TEST(JiraComments, AClaimedTotalNoIssueHasEndsAtThePageCap) {
    std::size_t requests = 0;
    StubbedJira jira([&](const SeenRequest&) {
        if (++requests > 1000)
            return json_reply("walked too far", 500);
        return json_reply(page(0, 100, 4'000'000'000));
    });
    auto comments = jira.run(jira.client.get_comments("PROJ-7"));
    // Reaching the cap is still a success: the caller gets the comments and learns from the
    // pagination that the list is incomplete.
    ASSERT_TRUE(comments) << comments.error().to_string();
    // One hundred requests of 100 comments each give the 10,000 checked below.
    EXPECT_EQ(requests, 100U);
    EXPECT_EQ(comments->items.size(), 10'000U);
    ASSERT_TRUE(comments->pagination);
    EXPECT_EQ(comments->pagination->stopped_early, core::PagingStop::PageCap);
    EXPECT_TRUE(comments->pagination->has_more);
    // The server's claim is passed on unchanged. It is too large for a signed 32-bit integer, so
    // the total needs a wider or unsigned type.
    EXPECT_EQ(comments->pagination->total, 4'000'000'000U);
}

// The call's reply total ends the walk, and a page that fails after comments were read ends it
// with them and the error.
TEST(JiraComments, TheCallsReplyTotalAndALateFailureEndTheWalkWithWhatWasRead) {
    struct Case {
        std::string name;
        std::uint64_t reply_total;
        bool second_fails;
        std::size_t listed;
        core::PagingStop stop;
        std::optional<std::string> failure;
    };
    const std::string full = page(0, 100, 1000);
    // The first page uses up exactly half of the allowed bytes. The second has longer ids and so
    // goes past the limit, yet its comments are kept and only the third page is not requested.
    // That gives 200 comments.
    const Case cases[] = {
        {"the call's reply total", 2 * full.size(), false, 200, core::PagingStop::ByteTotal,
         std::nullopt},
        {"a failure after the first page", core::k_call_reply_bytes, true, 100,
         core::PagingStop::Failed, "Server error (503): busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubbedJira jira([&](const SeenRequest& request) {
            const int start = start_of(request.target);
            // Only the second page fails. A failure on the first would leave nothing to return.
            if (c.second_fails && start == 100)
                return json_reply("busy", 503);
            return json_reply(page(start, 100, 1000));
        });
        core::CallLimits limits;
        limits.reply_bytes = c.reply_total;
        // The limits are attached to this one call and not to the client, so they cover all the
        // pages it reads together.
        auto comments = jira.run(core::run_within(std::make_shared<core::CallBounds>(limits),
                                                  jira.client.get_comments("PROJ-7")));
        ASSERT_TRUE(comments) << comments.error().to_string();
        EXPECT_EQ(comments->items.size(), c.listed);
        ASSERT_TRUE(comments->pagination);
        EXPECT_TRUE(comments->pagination->has_more);
        EXPECT_EQ(comments->pagination->stopped_early, c.stop);
        // The error text is present only when a failure ended the walk. A walk stopped by the byte
        // limit is told apart by its stop reason alone.
        EXPECT_EQ(comments->pagination->stop_failure, c.failure);
        EXPECT_EQ(comments->pagination->total, 1000U);
    }
}

TEST(JiraComments, BodiesAndPeopleMapOntoTheSharedComment) {
    const std::string doc =
        R"({"type":"doc","version":1,"content":[{"type":"paragraph","content":[{"type":"text","text":"Hi"}]}]})";
    struct Case {
        std::string member;
        Site site;
        std::string body;
    };
    // A null body and a missing one both become empty text. On Cloud a document is reduced to its
    // plain text, here "Hi", while a plain string is taken as it is. A self-hosted site has no
    // document bodies to expect, so an object there is returned as its JSON text.
    const Case cases[] = {
        {R"("body":null)", Site::Cloud, ""},         {R"("x":1)", Site::SelfHosted, ""},
        {R"("body":"plain")", Site::Cloud, "plain"}, {R"("body":)" + doc, Site::Cloud, "Hi"},
        {R"("body":)" + doc, Site::SelfHosted, doc},
    };
    for (const auto& c : cases) {
        StubbedJira jira(
            [&](const SeenRequest&) {
                // The reply has no total, so the walk ends after this one page.
                return json_reply(R"({"comments":[)" + comment(1, c.member) + "]}");
            },
            c.site);
        auto comments = jira.run(jira.client.get_comments("PROJ-7"));
        ASSERT_TRUE(comments) << comments.error().to_string();
        ASSERT_EQ(comments->items.size(), 1U);
        const core::Comment& got = comments->items[0];
        EXPECT_EQ(got.body, c.body) << c.member;
        EXPECT_EQ(got.id, "1");
        ASSERT_TRUE(got.author);
        EXPECT_EQ(got.author->name, "Ann");
        // The time is kept as the server wrote it, with its +0100 offset, and is not converted to
        // UTC.
        EXPECT_EQ(got.created_at, "2024-01-01T10:00:00.000+0100");
        EXPECT_EQ(got.updated_at, std::nullopt);
        EXPECT_EQ(got.position, std::nullopt);
    }
}

TEST(JiraComments, KeysAreOnePathSegmentAndAnswersMustHoldComments) {
    struct Case {
        std::string key;
        std::string target;
    };
    // Only the lower-case prefix is removed, and it is removed before escaping, so "jira#."
    // becomes "%2E". A key that is nothing but the prefix leaves an empty segment between the two
    // slashes.
    const Case cases[] = {
        {"JIRA#PROJ-7", "/rest/api/2/issue/JIRA%23PROJ-7/comment"},
        {"jira#", "/rest/api/2/issue//comment"},
        {"a/b?c#d e", "/rest/api/2/issue/a%2Fb%3Fc%23d%20e/comment"},
        // A dot segment would be folded away by the URL rules and reach another resource.
        {"..", "/rest/api/2/issue/%2E%2E/comment"},
        {"jira#.", "/rest/api/2/issue/%2E/comment"},
    };
    for (const auto& c : cases) {
        StubbedJira jira([](const SeenRequest&) { return json_reply(R"({"comments":[]})"); });
        auto comments = jira.run(jira.client.get_comments(c.key));
        ASSERT_TRUE(comments);
        EXPECT_EQ(jira.only_request().target, c.target);
    }
    // The comments member is required even when the total says 0, so an unrelated JSON object is
    // not taken for an issue without comments.
    StubbedJira missing(
        [](const SeenRequest&) { return json_reply(R"({"startAt":0,"total":0})"); });
    auto comments = missing.run(missing.client.get_comments("PROJ-7"));
    ASSERT_FALSE(comments);
    EXPECT_NE(comments.error().to_string().find("missing field `comments`"), std::string::npos);
    // One comment without an id fails the whole answer; it is not skipped.
    StubbedJira bad(
        [](const SeenRequest&) { return json_reply(R"({"comments":[{"body":"no id"}]})"); });
    EXPECT_FALSE(bad.run(bad.client.get_comments("PROJ-7")));
}

TEST(JiraComments, AddingSendsADocumentOnCloudAndTextOnAServer) {
    struct Case {
        Site site;
        std::string text;
        std::string body;
    };
    // On Cloud a blank line separates paragraphs, so "one\n\ntwo" becomes two of them, and empty
    // text becomes one paragraph without content. A self-hosted site gets the text unchanged, with
    // its line breaks escaped by JSON.
    const Case cases[] = {
        {Site::SelfHosted, "one\n\ntwo", R"({"body":"one\n\ntwo"})"},
        {Site::SelfHosted, "", R"({"body":""})"},
        {Site::Cloud, "one\n\ntwo",
         R"({"body":{"version":1,"type":"doc","content":[{"type":"paragraph","content":[{"type":)"
         R"("text","text":"one"}]},{"type":"paragraph","content":[{"type":"text","text":"two"}]}]}})"},
        {Site::Cloud, "",
         R"({"body":{"version":1,"type":"doc","content":[{"type":"paragraph","content":[]}]}})"},
    };
    for (const auto& c : cases) {
        StubbedJira jira(
            [](const SeenRequest&) {
                // The reply's body differs from the text that was sent, which shows that the
                // returned comment is read from the reply and not rebuilt from the input. Status
                // 201 has to count as success.
                return json_reply(R"({"id":"10010","body":"stored","author":{"accountId":"a"}})",
                                  201);
            },
            c.site);
        auto stored = jira.run(jira.client.add_comment("jira#PROJ-7", c.text));
        ASSERT_TRUE(stored) << stored.error().to_string();
        const SeenRequest seen = jira.only_request();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, jira.api_path("/issue/PROJ-7/comment"));
        // The bodies are compared as text, so the order of the members matters here as well as
        // their values.
        EXPECT_EQ(seen.body, c.body);
        EXPECT_EQ(stored->id, "10010");
        EXPECT_EQ(stored->body, "stored");
        EXPECT_EQ(stored->author->id, "a");
    }
}

} // namespace
} // namespace comments_test
} // namespace tavrel::providers::jira::test
