// Issue comments: every page of an issue's comments, and adding one.
#include <algorithm>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "core/call_scope.hpp"
#include "core/comment.hpp"
#include "github_stub.hpp"

namespace tavrel::providers::github::test {
namespace comments_test {
namespace {

using core::CoreError;

TEST(GitHubComments, AOnePageListingMapsOntoTheSharedComment) {
    const std::string reply =
        R"([{"id":11,"body":"first","user":{"login":"a","id":1},"created_at":"c1","updated_at":"u1"},)"
        R"({"id":1234567890123,"body":"second","user":null,"created_at":"c2"}])";
    StubbedGitHub github([&](const SeenRequest&) { return json_reply(reply); });
    auto comments = github.run(github.client.get_comments("gh#7"));
    ASSERT_TRUE(comments) << comments.error().to_string();
    ASSERT_EQ(comments->items.size(), 2u);
    EXPECT_EQ(comments->items[0].id, "11");
    EXPECT_EQ(comments->items[0].author->username, "a");
    EXPECT_EQ(comments->items[0].updated_at, "u1");
    EXPECT_EQ(comments->items[1], (core::Comment{"1234567890123", "second", std::nullopt, "c2",
                                                 std::nullopt, std::nullopt}));
    EXPECT_EQ(comments->pagination, std::nullopt);

    auto seen = github.only_request();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/repos/octo/hello/issues/7/comments?per_page=100&page=1");
}

// Comments `from` to `to` (ids) as GitHub lists them.
std::string comments_json(int from, int to) {
    std::string out;
    for (int id = from; id < to; ++id)
        out += std::string(out.empty() ? "" : ",") + R"({"id":)" + std::to_string(id) +
               R"(,"body":"b","created_at":"c"})";
    return "[" + out + "]";
}

std::string next_link(const std::string& origin, int page) {
    return "<" + origin +
           "/repositories/1/issues/7/comments?per_page=100&page=" + std::to_string(page) +
           ">; rel=\"next\"";
}

// Every page is read, a hundred comments a page, each asked for by its number of this client's
// own API root: the link the reply names may lead to another origin, which never sees the token.
TEST(GitHubComments, EveryPageIsReadInOrder) {
    constexpr int k_comments = 250;
    StubbedGitHub github([&](const SeenRequest& seen) {
        const int page = std::stoi(seen.query("page").value_or("1"));
        CannedReply reply =
            json_reply(comments_json((page - 1) * 100, std::min(page * 100, k_comments)));
        if (page * 100 < k_comments)
            reply.headers.emplace_back("Link", next_link("https://elsewhere.example", page + 1));
        return reply;
    });
    auto comments = github.run(github.client.get_comments("gh#7"));
    ASSERT_TRUE(comments) << comments.error().to_string();
    ASSERT_EQ(comments->items.size(), static_cast<std::size_t>(k_comments));
    for (int id = 0; id < k_comments; ++id)
        EXPECT_EQ(comments->items[id].id, std::to_string(id));
    EXPECT_EQ(comments->pagination, std::nullopt);
    const auto seen = github.server.seen();
    ASSERT_EQ(seen.size(), 3u);
    for (int page = 1; page <= 3; ++page) {
        EXPECT_EQ(seen[page - 1].target,
                  "/repos/octo/hello/issues/7/comments?per_page=100&page=" + std::to_string(page));
        EXPECT_EQ(seen[page - 1].header("Authorization"), std::string("Bearer ") + k_token);
    }
}

// A reply that always links to a next page ends the walk with what was read and says that more
// exist: at the page cap when each link names a new page, at once when a link names a page read
// before. Past a thousand requests the stand-in fails, so a walk without bounds fails instead of
// hanging.
TEST(GitHubComments, ALinkThatNeverEndsStopsTheWalkAndSaysSo) {
    struct Case {
        const char* name;
        bool same_page;
        std::size_t requests;
        core::PagingStop stop;
    };
    for (const Case& c : {Case{"a new page each time", false, 100, core::PagingStop::PageCap},
                          Case{"the same page again", true, 2, core::PagingStop::RepeatedPage}}) {
        SCOPED_TRACE(c.name);
        std::size_t requests = 0;
        StubbedGitHub github([&](const SeenRequest& seen) {
            if (++requests > 1000)
                return json_reply("walked too far", 500);
            const int page = std::stoi(seen.query("page").value_or("1"));
            CannedReply reply = json_reply(comments_json(0, 2));
            reply.headers.emplace_back(
                "Link", next_link("https://api.github.com", c.same_page ? 2 : page + 1));
            return reply;
        });
        auto comments = github.run(github.client.get_comments("gh#7"));
        ASSERT_TRUE(comments) << comments.error().to_string();
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(comments->items.size(), 2 * c.requests);
        ASSERT_TRUE(comments->pagination);
        EXPECT_TRUE(comments->pagination->has_more);
        EXPECT_EQ(comments->pagination->stopped_early, c.stop);
        EXPECT_EQ(comments->pagination->limit, 2 * c.requests);
        EXPECT_EQ(comments->pagination->total, std::nullopt);
    }
}

// The walk is its call's: the call's reply total and its time end it, and a page that fails after
// others were read ends it with what was read and the error, where the call failed before. A page
// asked for just before the call's time for pages ends waits no longer than that time.
TEST(GitHubComments, TheCallsBoundsAndALateFailureEndTheWalkWithWhatWasRead) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        // The call's time and reply total.
        core::CallLimits limits;
        // The page that answers 429 (Retry-After: 3600); 0 for none.
        int failing_page;
        std::size_t requests;
        core::PagingStop stop;
        std::optional<std::string> failure;
        // How far each request moves the call's clock on.
        std::chrono::milliseconds step = 3s;
        // The page whose reply is held back far longer than the call has left; 0 for none.
        int stalling_page = 0;
    };
    const std::string page_json = comments_json(0, 100);
    const Case cases[] = {
        // Pages of 100 comments, the total three pages' worth less a byte: the third ends it.
        {"the call's reply total",
         {90s, 3 * page_json.size() - 1},
         0,
         3,
         core::PagingStop::ByteTotal,
         std::nullopt},
        // A call of 9 s leaves 8 s to its pages: pages at 0, 3 and 6 s.
        {"the call's time", {9s}, 0, 3, core::PagingStop::TimeLimit, std::nullopt},
        {"a failure after two pages",
         {},
         3,
         3,
         core::PagingStop::Failed,
         "Rate limit exceeded: retry after 3600s"},
        // Pages at 0, 3.9 and 7.8 s of the 8 s for pages: the third may wait 200 ms, not the 30 s
        // of a request, and its call's time, not the service, is what ended the walk.
        {"a page asked for as the call's time runs out",
         {9s},
         0,
         3,
         core::PagingStop::TimeLimit,
         std::nullopt,
         3900ms,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        auto clock = std::chrono::steady_clock::time_point{};
        core::CallLimits limits = c.limits;
        limits.now = [&] {
            std::lock_guard lock(mutex);
            return clock;
        };
        auto call = std::make_shared<core::CallBounds>(limits);
        StubbedGitHub github([&](const SeenRequest& seen) {
            const int page = std::stoi(seen.query("page").value_or("1"));
            {
                std::lock_guard lock(mutex);
                clock += c.step;
            }
            if (page == c.failing_page)
                return CannedReply{429, {{"Retry-After", "3600"}}, "slow down"};
            CannedReply reply = json_reply(page_json);
            reply.headers.emplace_back("Link", next_link("https://api.github.com", page + 1));
            if (page == c.stalling_page)
                reply.delay = 5s;
            return reply;
        });
        auto comments = github.run(core::run_within(call, github.client.get_comments("gh#7")));
        ASSERT_TRUE(comments) << comments.error().to_string();
        const std::size_t read = c.failing_page || c.stalling_page ? c.requests - 1 : c.requests;
        EXPECT_EQ(github.server.seen().size(), c.requests);
        EXPECT_EQ(comments->items.size(), 100 * read);
        ASSERT_TRUE(comments->pagination);
        EXPECT_TRUE(comments->pagination->has_more);
        EXPECT_EQ(comments->pagination->stopped_early, c.stop);
        EXPECT_EQ(comments->pagination->stop_failure, c.failure);
    }
}

TEST(GitHubComments, NoCommentsAndAnUndecodableOne) {
    StubbedGitHub empty([](const SeenRequest&) { return json_reply("[]"); });
    auto none = empty.run(empty.client.get_comments("gh#1"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->items.empty());

    StubbedGitHub bad([](const SeenRequest&) {
        return json_reply(R"([{"id":1,"body":"ok","created_at":"c"},{"id":2,"created_at":"c"}])");
    });
    auto failed = bad.run(bad.client.get_comments("gh#1"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), CoreError::Kind::InvalidData);

    StubbedGitHub missing([](const SeenRequest&) {
        return CannedReply{404, {}, R"({"message":"Not Found"})"};
    });
    auto not_found = missing.run(missing.client.get_comments("gh#999"));
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error().kind(), CoreError::Kind::NotFound);
    EXPECT_EQ(not_found.error().message(), R"({"message":"Not Found"})");
}

TEST(GitHubComments, AddingSendsTheTextUnchanged) {
    const std::string reply =
        R"({"id":99,"body":"## Done\n\"quoted\"","user":{"login":"me","id":5},"created_at":"c"})";
    StubbedGitHub github([&](const SeenRequest&) { return json_reply(reply, 201); });
    auto added = github.run(github.client.add_comment("gh#3", "## Done\n\"quoted\""));
    ASSERT_TRUE(added) << added.error().to_string();
    EXPECT_EQ(added->id, "99");
    EXPECT_EQ(added->body, "## Done\n\"quoted\"");
    EXPECT_EQ(added->position, std::nullopt);

    auto seen = github.only_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/repos/octo/hello/issues/3/comments");
    EXPECT_EQ(seen.body, R"({"body":"## Done\n\"quoted\""})");

    StubbedGitHub blank([&](const SeenRequest&) { return json_reply(reply, 201); });
    ASSERT_TRUE(blank.run(blank.client.add_comment("gh#3", "")));
    EXPECT_EQ(blank.only_request().body, R"({"body":""})");
}

} // namespace
} // namespace comments_test
} // namespace tavrel::providers::github::test
