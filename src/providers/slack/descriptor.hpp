// What every layer knows of Slack: its name, service, tools, token and texts.
#pragma once

#include "core/provider_descriptor.hpp"

namespace tavrel::providers::slack::descriptor_data {
using enum core::ToolCategory;
// Compile-time constants that describe Slack to provider-neutral code: the host and tool category
// arrays come first because the descriptor below is built from them.
inline constexpr std::string_view k_hosts[] = {"slack.com"};
inline constexpr core::ToolCategory k_tools[] = {Messenger};
} // namespace tavrel::providers::slack::descriptor_data

namespace tavrel::providers::slack {

// The '{}' marks are filled in when a text is logged. `missing` takes two values where the other
// log texts take one: the context's name in the sentence and again in the settings path, so a
// context named work reads contexts.work.slack.token.
inline constexpr core::ProviderDescriptor k_descriptor{
    .label = "Slack",
    .address_setting = "base_url",
    .service_hosts = descriptor_data::k_hosts,
    .tools = descriptor_data::k_tools,
    .token = "Slack bot token",
    .placeholder = "<xoxb-token>",
    .not_configured = "Slack not configured. Run: tavrel config set slack.team_id <team-id> or "
                      "tavrel config set slack.workspace <name>",
    .token_hint = "Slack bot token (xoxb-...)",
    .logs =
        {
            .added = "Added Slack provider to context '{}'",
            .missing = "Slack configured in context '{}' but no token found (tried "
                       "contexts.{}.slack.token then slack.token)",
            .env_added = "Added Slack provider to context '{}'",
            .env_missing = "Slack configured for context '{}' but no bot token found",
        },
};

} // namespace tavrel::providers::slack
