// What every layer knows of GitLab: its name, service, tools, token and texts.
#pragma once

#include "core/provider_descriptor.hpp"

namespace tavrel::providers::gitlab::descriptor_data {
using enum core::ToolCategory;
inline constexpr std::string_view k_hosts[] = {"gitlab.com"};
inline constexpr core::ToolCategory k_tools[] = {IssueTracker, GitRepository};
// The names are in lower case, and HTTP header names carry no meaning in their letter case. Each
// list here gives the spellings under which one and the same fact may arrive, with and without the
// "x-" prefix.
inline constexpr std::string_view k_limit[] = {"ratelimit-limit", "x-ratelimit-limit"};
inline constexpr std::string_view k_remaining[] = {"ratelimit-remaining", "x-ratelimit-remaining"};
// These names do not share one value format: GitLab sends "ratelimit-resettime" as a date text and
// "ratelimit-reset" as Unix seconds.
inline constexpr std::string_view k_reset[] = {"ratelimit-resettime", "ratelimit-reset",
                                               "x-ratelimit-reset"};
inline constexpr std::string_view k_used[] = {"ratelimit-observed"};
} // namespace tavrel::providers::gitlab::descriptor_data

namespace tavrel::providers::gitlab {

// The "{}" places are filled by position, so their number and order must match the code that fills
// them: the `added` texts take three values, context first and project last, while `missing` takes
// two, the second inside the setting's path. The designated initializers must keep the order in
// which the struct declares its members.
inline constexpr core::ProviderDescriptor k_descriptor{
    .label = "GitLab",
    .address_setting = "url",
    .service_hosts = descriptor_data::k_hosts,
    .tools = descriptor_data::k_tools,
    .token = "GitLab token",
    .not_configured = "GitLab not configured. Run: tavrel config set gitlab.url <url>",
    .token_hint = "GitLab personal access token",
    .logs =
        {
            .added = "Added GitLab provider to context '{}': {} (project {})",
            .missing = "GitLab configured in context '{}' but no token found (tried "
                       "contexts.{}.gitlab.token then gitlab.token)",
            .env_added = "Added GitLab provider to env-only context '{}': {} (project {})",
            .env_missing = "GitLab configured via env for context '{}' but no token found",
        },
    .rate_limit =
        core::RateLimitHeaders{
            .limit = descriptor_data::k_limit,
            .remaining = descriptor_data::k_remaining,
            .reset = descriptor_data::k_reset,
            .used = descriptor_data::k_used,
        },
};

} // namespace tavrel::providers::gitlab
