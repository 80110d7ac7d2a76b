// One call of each provider's client, for the tables of what every client makes of a reply.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/chat.hpp"
#include "core/error.hpp"
#include "core/issue_inputs.hpp"
#include "core/meeting.hpp"
#include "providers/clickup/client.hpp"
#include "providers/fireflies/client.hpp"
#include "providers/github/client.hpp"
#include "providers/gitlab/client.hpp"
#include "providers/jira/client.hpp"
#include "providers/slack/client.hpp"
#include "support/call_outcome.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::testing {

// One call of each provider, every one of them to `server`.
inline std::vector<std::pair<std::string, std::function<core::Result<void>()>>>
provider_calls(const LoopbackServer& server) {
    // The entries capture server by reference and ask it for its URL only when called, so the list
    // must not outlive the server. Each call builds a client of its own, so nothing carries over
    // from one call to the next. quoting_paths takes the last entry as the fireflies one and
    // compares the names "jira" and "fireflies", so order and names both matter.
    return {
        {"github",
         [&] {
             providers::github::GitHubClient client("o", "r", "t", server.url());
             return call_outcome(client.get_issues(core::IssueFilter{}));
         }},
        {"gitlab",
         [&] {
             providers::gitlab::GitLabClient client(server.url(), "7", "t");
             return call_outcome(client.get_issues(core::IssueFilter{}));
         }},
        {"clickup",
         [&] {
             providers::clickup::ClickUpClient client("9", "t", server.url());
             return call_outcome(client.get_issues(core::IssueFilter{}));
         }},
        {"jira",
         [&] {
             providers::jira::JiraClient client(server.url(), "P", "", "t");
             return call_outcome(client.get_issues(core::IssueFilter{}));
         }},
        {"slack",
         [&] {
             // The constructor takes only the token; the base URL has to be set before get_chats,
             // or the request would not go to the server.
             providers::slack::SlackClient client("t");
             client.with_base_url(server.url());
             return call_outcome(client.get_chats(core::ChatListRequest{}));
         }},
        {"fireflies",
         [&] {
             // This client is given the whole endpoint with its path, and the options leave the
             // time limit at its default.
             providers::fireflies::FirefliesClient client("k", {server.url("/graphql")});
             return call_outcome(client.get_meeting_notes(core::MeetingNotesFilter{}));
         }},
    };
}

} // namespace tavrel::testing
