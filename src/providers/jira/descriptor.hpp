// What every layer knows of Jira: its name, service, tools, token and texts.
#pragma once

#include "core/provider_descriptor.hpp"

namespace tavrel::providers::jira::descriptor_data {
using enum core::ToolCategory;
// `k_descriptor` below takes these arrays by name, so they stand in a namespace of their own,
// ahead of it.
inline constexpr std::string_view k_hosts[] = {"api.atlassian.com"};
inline constexpr core::ToolCategory k_tools[] = {IssueTracker};
// JiraStructure is kept out of `k_tools` because it depends on a plugin of the site; the text
// beside it states that condition.
inline constexpr core::ConditionalTools k_conditional_tools[] = {
    {JiraStructure, "requires the Structure plugin to be installed and accessible"}};
// Header names are written in lower case; HTTP compares them without regard to case.
inline constexpr std::string_view k_limit[] = {"x-ratelimit-limit"};
inline constexpr std::string_view k_remaining[] = {"x-ratelimit-remaining"};
inline constexpr std::string_view k_reset[] = {"x-ratelimit-reset"};
inline constexpr std::string_view k_used[] = {"x-ratelimit-nearlimit"};
} // namespace tavrel::providers::jira::descriptor_data

namespace tavrel::providers::jira {

// Designated initializers must follow the order in which the struct declares its members, so a new
// entry goes at its declared place, not at the end. The `{}` marks in the log texts are filled by
// position: three in `added` and `env_added`, two in `missing` (the second inside the settings
// path), one in `env_missing`. Changing their number or order has to go together with the
// arguments given for them.
inline constexpr core::ProviderDescriptor k_descriptor{
    .label = "Jira",
    .address_setting = "url",
    .site_suffix = ".atlassian.net",
    .service_hosts = descriptor_data::k_hosts,
    .tools = descriptor_data::k_tools,
    .conditional_tools = descriptor_data::k_conditional_tools,
    .token = "Jira token",
    .not_configured = "Jira not configured. Run: tavrel config set jira.url <url>",
    .token_hint = "Jira API token or self-hosted user:password pair",
    .logs =
        {
            .added = "Added Jira provider to context '{}': {} (project {})",
            .missing = "Jira configured in context '{}' but no token found (tried "
                       "contexts.{}.jira.token then jira.token)",
            .env_added = "Added Jira provider to env-only context '{}': {} (project {})",
            .env_missing = "Jira configured via env for context '{}' but no token found",
        },
    .rate_limit =
        core::RateLimitHeaders{
            .limit = descriptor_data::k_limit,
            .remaining = descriptor_data::k_remaining,
            .reset = descriptor_data::k_reset,
            .used = descriptor_data::k_used,
        },
};

} // namespace tavrel::providers::jira
