// What every layer knows of GitHub: its name, service, tools, token and texts.
#pragma once

#include "core/provider_descriptor.hpp"

namespace tavrel::providers::github::descriptor_data {
using enum core::ToolCategory;
// Constant arrays behind the descriptor below. They stand at namespace scope, so they last as long
// as the program and the descriptor may refer to them at any time.
inline constexpr std::string_view k_hosts[] = {"api.github.com", "github.com"};
// The bare enumerator names come from the using-declaration above, which keeps them inside
// descriptor_data. GitHub serves both as an issue tracker and as a Git host.
inline constexpr core::ToolCategory k_tools[] = {IssueTracker, GitRepository};
// HTTP header names ignore case, so the lower-case spelling names the same header GitHub documents
// in mixed case.
inline constexpr std::string_view k_limit[] = {"x-ratelimit-limit"};
inline constexpr std::string_view k_remaining[] = {"x-ratelimit-remaining"};
inline constexpr std::string_view k_reset[] = {"x-ratelimit-reset"};
inline constexpr std::string_view k_used[] = {"x-ratelimit-used"};
inline constexpr std::string_view k_resource[] = {"x-ratelimit-resource"};
} // namespace tavrel::providers::github::descriptor_data

namespace tavrel::providers::github {

// Designated initializers must keep the order in which the struct declares its members. Each log
// text has its own number of "{}" places: three in `added`, but two in `missing`, where the second
// stands inside the token's setting path.
inline constexpr core::ProviderDescriptor k_descriptor{
    .label = "GitHub",
    .address_setting = "base_url",
    .service_hosts = descriptor_data::k_hosts,
    .tools = descriptor_data::k_tools,
    .token = "GitHub token",
    .not_configured = "GitHub not configured. Run: tavrel config set github.owner <owner>",
    .token_hint = "GitHub personal access token",
    .logs =
        {
            .added = "Added GitHub provider to context '{}': {}/{}",
            .missing = "GitHub configured in context '{}' but no token found (tried "
                       "contexts.{}.github.token then github.token)",
            .env_added = "Added GitHub provider to env-only context '{}': {}/{}",
            .env_missing = "GitHub configured via env for context '{}' but no token found",
        },
    .rate_limit =
        core::RateLimitHeaders{
            .limit = descriptor_data::k_limit,
            .remaining = descriptor_data::k_remaining,
            .reset = descriptor_data::k_reset,
            .used = descriptor_data::k_used,
            .resource = descriptor_data::k_resource,
        },
};

} // namespace tavrel::providers::github
