// Issue comments: the first page of an issue's comments, and adding one.
#include <gtest/gtest.h>

#include "core/comment.hpp"
#include "github_stub.hpp"

namespace tavrel::providers::github::test {
namespace comments_test {
namespace {

using core::CoreError;

TEST(GitHubComments, ListingReadsTheFirstPageInOrder) {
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
    EXPECT_EQ(seen.target, "/repos/octo/hello/issues/7/comments");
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
