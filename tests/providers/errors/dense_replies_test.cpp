// Every provider's client reads a reply whatever its shape: one dense with values is read as any
// other, never refused for how many values it holds.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/chat.hpp"
#include "core/error.hpp"
#include "core/issue_inputs.hpp"
#include "core/meeting.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/clickup/client.hpp"
#include "providers/fireflies/client.hpp"
#include "providers/github/client.hpp"
#include "providers/gitlab/client.hpp"
#include "providers/jira/client.hpp"
#include "providers/slack/client.hpp"
#include "support/call_outcome.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::providers {
namespace dense_replies_test {
namespace {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::SeenRequest;

using testing::call_outcome;

struct Call {
    const char* name;
    const char* service;
    // Where the reply's list sits: the reply is `before` + the list + `after`.
    std::string before;
    std::string after;
    std::function<core::Result<void>(const LoopbackServer&)> call;
};

const std::vector<Call>& calls() {
    static const std::vector<Call> table = {
        {"github issues", "GitHub", "", "",
         [](const LoopbackServer& server) {
             github::GitHubClient client("o", "r", "t", server.url());
             return call_outcome(client.get_issues(core::IssueFilter{}));
         }},
        {"gitlab issues", "GitLab", "", "",
         [](const LoopbackServer& server) {
             gitlab::GitLabClient client(server.url(), "7", "t");
             return call_outcome(client.get_issues(core::IssueFilter{}));
         }},
        {"gitlab upload", "GitLab", R"({"url":)", "}",
         [](const LoopbackServer& server) {
             gitlab::GitLabClient client(server.url(), "7", "t");
             return call_outcome(client.upload_attachment("gl#1", "a.txt", core::Bytes{'a'}));
         }},
        {"clickup tasks", "ClickUp", R"({"tasks":)", "}",
         [](const LoopbackServer& server) {
             clickup::ClickUpClient client("9", "t", server.url());
             return call_outcome(client.get_issues(core::IssueFilter{}));
         }},
        {"clickup upload", "ClickUp", R"({"url":)", "}",
         [](const LoopbackServer& server) {
             clickup::ClickUpClient client("9", "t", server.url());
             return call_outcome(client.upload_attachment("CU-1", "a.txt", core::Bytes{'a'}));
         }},
        {"jira search", "Jira", R"({"issues":)", "}",
         [](const LoopbackServer& server) {
             jira::JiraClient client(server.url(), "P", "", "t");
             return call_outcome(client.get_issues(core::IssueFilter{}));
         }},
        {"slack channels", "Slack", R"({"ok":true,"channels":)", "}",
         [](const LoopbackServer& server) {
             slack::SlackClient client("t");
             client.with_base_url(server.url());
             return call_outcome(client.get_chats(core::ChatListRequest{}));
         }},
        {"fireflies transcripts", "Fireflies", R"({"data":{"transcripts":)", "}}",
         [](const LoopbackServer& server) {
             fireflies::FirefliesClient client("k", {server.url("/graphql")});
             return call_outcome(client.get_meeting_notes(core::MeetingNotesFilter{}));
         }},
    };
    return table;
}

// A list of 300,000 zeros where the client reads its list, a value for every two bytes: read, and
// refused for what it holds (no zero is a record) in the provider's own words, not for how many,
// or taken as it reads.
TEST(DenseReplies, EveryProviderReadsAReplyOfManyValues) {
    constexpr std::size_t k_zeros = 300000;
    std::string zeros = "[0";
    for (std::size_t i = 1; i < k_zeros; ++i)
        zeros += ",0";
    zeros += "]";
    for (const Call& c : calls()) {
        SCOPED_TRACE(c.name);
        const std::string body = c.before + zeros + c.after;
        LoopbackServer server([&](const SeenRequest&) {
            return CannedReply{200, {{"Content-Type", "application/json"}}, body};
        });
        auto result = c.call(server);
        // ClickUp's upload answer is kept whole as a value: read, it answers the call.
        if (result)
            continue;
        EXPECT_EQ(result.error().kind(), core::CoreError::Kind::InvalidData);
        EXPECT_EQ(result.error().to_string().find("too many values"), std::string::npos)
            << c.service << ": " << result.error().to_string();
    }
}

// An issue's labels of twenty bytes, five values and a record each: however many, all are read.
TEST(DenseReplies, AnIssueOfTinyLabelsIsReadWhole) {
    const auto issue = [](std::size_t labels) {
        std::string out = R"({"id":1,"number":7,"title":"t","state":"open","html_url":"u",)"
                          R"("created_at":"c","updated_at":"u","labels":[)";
        for (std::size_t i = 0; i < labels; ++i)
            out += i == 0 ? R"({"id":1,"name":"a"})" : R"(,{"id":1,"name":"a"})";
        return out + "]}";
    };
    for (const std::size_t labels : {30000, 360000}) {
        SCOPED_TRACE(labels);
        const std::string body = issue(labels);
        LoopbackServer server([&](const SeenRequest&) {
            return CannedReply{200, {{"Content-Type", "application/json"}}, body};
        });
        github::GitHubClient client("o", "r", "t", server.url());
        auto read = testing::run_awaitable(client.get_issue("gh#7"));
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(read->labels.size(), labels);
    }
}

// A page of issues whose descriptions are formatted documents, kept whole, builds a value for
// every five bytes or so: a page of a hundred such issues, each description of 150 short runs of
// marked text (a megabyte, some 200,000 values), is read.
TEST(DenseReplies, APageOfFormattedDescriptionsIsRead) {
    std::string run;
    for (int i = 0; i < 150; ++i)
        run += std::string(i == 0 ? "" : ",") +
               R"({"type":"text","text":"ab","marks":[{"type":"strong"},{"type":"em"}]})";
    const std::string description =
        R"({"type":"doc","version":1,"content":[{"type":"paragraph","content":[)" + run + "]}]}";
    std::string issues;
    for (int i = 0; i < 100; ++i)
        issues += std::string(i == 0 ? "" : ",") + R"({"id":")" + std::to_string(i) +
                  R"(","key":"P-)" + std::to_string(i) +
                  R"(","fields":{"summary":"s","description":)" + description + "}}";
    const std::string body = R"({"issues":[)" + issues + R"(],"isLast":true})";
    LoopbackServer server([&](const SeenRequest&) {
        return CannedReply{200, {{"Content-Type", "application/json"}}, body};
    });
    jira::JiraClient client(server.url(), "P", "", "t");
    auto read = testing::run_awaitable(client.get_issues(core::IssueFilter{}));
    ASSERT_TRUE(read) << read.error().to_string();
}

} // namespace
} // namespace dense_replies_test
} // namespace tavrel::providers
