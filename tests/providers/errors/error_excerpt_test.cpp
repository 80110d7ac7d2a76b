// Every provider's client answers a failed reply with a short excerpt of its body, in the error
// the agent sees and in the WARN line alike: a 500 page of megabytes is named by its title.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chat.hpp"
#include "core/error.hpp"
#include "core/issue_inputs.hpp"
#include "core/meeting.hpp"
#include "log/log.hpp"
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
namespace error_excerpt_test {
namespace {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::SeenRequest;

using testing::call_outcome;

// One call of each provider, every one of them to `server`.
std::vector<std::pair<std::string, std::function<core::Result<void>()>>>
calls(const LoopbackServer& server) {
    return {
        {"github",
         [&] {
             github::GitHubClient client("o", "r", "t", server.url());
             return call_outcome(client.get_issues(core::IssueFilter{}));
         }},
        {"gitlab",
         [&] {
             gitlab::GitLabClient client(server.url(), "7", "t");
             return call_outcome(client.get_issues(core::IssueFilter{}));
         }},
        {"clickup",
         [&] {
             clickup::ClickUpClient client("9", "t", server.url());
             return call_outcome(client.get_issues(core::IssueFilter{}));
         }},
        {"jira",
         [&] {
             jira::JiraClient client(server.url(), "P", "", "t");
             return call_outcome(client.get_issues(core::IssueFilter{}));
         }},
        {"slack",
         [&] {
             slack::SlackClient client("t");
             client.with_base_url(server.url());
             return call_outcome(client.get_chats(core::ChatListRequest{}));
         }},
        {"fireflies",
         [&] {
             fireflies::FirefliesClient client("k", {server.url("/graphql")});
             return call_outcome(client.get_meeting_notes(core::MeetingNotesFilter{}));
         }},
    };
}

std::string html_page(std::size_t size) {
    std::string page = "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title>"
                       "</head><body>";
    page.append(size - page.size() - 14, 'x');
    return page + "</body></html>";
}

TEST(FailedReplies, EveryProviderCarriesAShortExcerptOfTheBody) {
    const std::string json_error = R"({"message":"Internal error","errors":[{"code":"oops"}]})";
    struct Body {
        const char* name;
        std::string text;
        std::string excerpt;
    };
    const Body bodies[] = {
        {"an HTML page", html_page(2200046),
         "500 Internal Server Error (HTML page, 2200046 bytes)"},
        {"a long text", std::string(3 << 20, 'z'),
         std::string(1024, 'z') + "\xE2\x80\xA6 (3145728 bytes)"},
        {"a JSON error", json_error, json_error},
    };
    for (const Body& body : bodies) {
        LoopbackServer server([&](const SeenRequest&) {
            return CannedReply{500, {{"Content-Type", "text/html"}}, body.text};
        });
        for (const auto& [provider, call] : calls(server)) {
            SCOPED_TRACE(std::string(body.name) + ", " + provider);
            log::Capture capture;
            auto result = call();
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), body.excerpt);
            EXPECT_EQ(result.error().status(), 500);
            for (const log::Event& event : capture.events()) {
                EXPECT_LT(event.message.size(), 2048u) << event.message.substr(0, 80);
                for (const auto& [name, value] : event.fields)
                    EXPECT_LT(value.size(), 2048u) << name;
            }
        }
    }
}

} // namespace
} // namespace error_excerpt_test
} // namespace tavrel::providers
