// What every layer knows of ClickUp: its name, service, tools, token and texts.
#pragma once

#include "core/provider_descriptor.hpp"

namespace tavrel::providers::clickup::descriptor_data {
using enum core::ToolCategory;
inline constexpr std::string_view k_hosts[] = {"api.clickup.com"};
inline constexpr core::ToolCategory k_tools[] = {IssueTracker, Epics};
} // namespace tavrel::providers::clickup::descriptor_data

namespace tavrel::providers::clickup {

// At a fixed address; the doctor does not report its rate limit.
inline constexpr core::ProviderDescriptor k_descriptor{
    .label = "ClickUp",
    .service_hosts = descriptor_data::k_hosts,
    .tools = descriptor_data::k_tools,
    .token = "ClickUp token",
    .not_configured = "ClickUp not configured. Run: tavrel config set clickup.list_id <list_id>",
    .token_hint = "ClickUp API token",
    .logs =
        {
            .added = "Added ClickUp provider to context '{}': list {}",
            .missing = "ClickUp configured in context '{}' but no token found (tried "
                       "contexts.{}.clickup.token then clickup.token)",
            .env_added = "Added ClickUp provider to env-only context '{}': list {}",
            .env_missing = "ClickUp configured via env for context '{}' but no token found",
        },
};

} // namespace tavrel::providers::clickup
