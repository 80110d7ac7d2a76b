// What every layer may know of a provider without naming its type: its name, where its service
// lives, what it serves, what it calls its secret and the texts about it. Each provider's folder
// declares its own value (providers/{word}/descriptor.hpp); this type is plain data so that the
// layers below the providers (the credential gate, the configuration) can read it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/tool_category.hpp"

namespace tavrel::core {

// A category a provider serves only when `note` holds (a sentence fragment without full stop).
struct ConditionalTools {
    ToolCategory category = ToolCategory::IssueTracker;
    std::string_view note;
};

// What building a context logs of the provider: its being added and its token missing, for a
// configured context, then for one of variables. "{}" is filled with the context (twice where the
// token's keys name it), then with its section's added_fields.
struct ProviderLogTexts {
    std::string_view added;
    std::string_view missing;
    std::string_view env_added;
    std::string_view env_missing;
};

// The response headers the doctor reads a rate limit from, each a list of names tried in order.
struct RateLimitHeaders {
    std::span<const std::string_view> limit;
    std::span<const std::string_view> remaining;
    std::span<const std::string_view> reset;
    std::span<const std::string_view> used;
    std::span<const std::string_view> resource;
};

struct ProviderDescriptor {
    // Its name as people read it ("GitHub").
    std::string_view label;
    // The section's field that holds the address its token is sent to, as a person writes it;
    // empty for a service at a fixed address.
    std::string_view address_setting;
    // What every site of a hosted service ends with (".atlassian.net"; the suffix alone is no
    // site); empty when there is none.
    std::string_view site_suffix;
    // The hosts of the service itself, lower case, to which a credential may go without the user
    // naming them; the first is where a section without an address sends its requests.
    std::span<const std::string_view> service_hosts;
    // What the tools reference says it can serve, whatever is configured.
    std::span<const ToolCategory> tools;
    // Of those categories' tools, the only ones it serves, by name, for a provider that serves some
    // of them; empty when it serves them all. The tools reference, and the answer of a tool whose
    // providers lack their tokens, name it only for these.
    std::span<const std::string_view> only_tools;
    // What it serves only when a condition holds.
    std::span<const ConditionalTools> conditional_tools;
    // What people call its secret ("GitHub token", "Slack bot token").
    std::string_view token;
    // What stands for the token in the advice to set it.
    std::string_view placeholder = "<token>";
    // Whether `tavrel test` checks it: a service it has no question of "who is this token" for
    // says so here, rather than by leaving a text out.
    bool tested_by_test_command = true;
    // What `tavrel test` says of a context without the section; every provider it tests has one
    // (a check at compile time holds them to it).
    std::string_view not_configured;
    // The kind of token the doctor's credential check says it looked for.
    std::string_view token_hint;
    ProviderLogTexts logs;
    // Absent for a service whose limit the doctor does not report.
    std::optional<RateLimitHeaders> rate_limit;
};

} // namespace tavrel::core
