// What every layer knows of Fireflies: its name, service, tools, key and texts.
#pragma once

#include "core/provider_descriptor.hpp"

namespace tavrel::providers::fireflies::descriptor_data {
using enum core::ToolCategory;
inline constexpr std::string_view k_hosts[] = {"api.fireflies.ai"};
inline constexpr core::ToolCategory k_tools[] = {MeetingNotes};
} // namespace tavrel::providers::fireflies::descriptor_data

namespace tavrel::providers::fireflies {

// `tavrel test` and the doctor's credential check leave it out: the client asks the service
// nothing about the key itself, and no token hint.
inline constexpr core::ProviderDescriptor k_descriptor{
    .label = "Fireflies",
    .service_hosts = descriptor_data::k_hosts,
    .tools = descriptor_data::k_tools,
    .token = "Fireflies API key",
    .tested_by_test_command = false,
    .logs =
        {
            .added = "Added Fireflies provider to context '{}'",
            .missing = "Fireflies configured for context '{}' but no API key found",
            .env_added = "Added Fireflies provider to context '{}'",
            .env_missing = "Fireflies configured for context '{}' but no API key found",
        },
};

} // namespace tavrel::providers::fireflies
