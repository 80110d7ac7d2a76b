// Finding contexts by name, the legacy top-level sections as the context "default", and which
// context is the active one. Every answer is a fresh copy; the configuration is never changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace tavrel::config {

// The name the legacy top-level sections answer to.
inline constexpr std::string_view k_default_context = "default";

// The top-level provider sections as one context; absent when all six are absent.
[[nodiscard]] std::optional<ContextConfig> legacy_default_context(const Config& config);
// The entry of that exact name; for "default" without such an entry, the legacy context.
[[nodiscard]] std::optional<ContextConfig> get_context(const Config& config, std::string_view name);
// Every name get_context resolves, once each, in byte order.
[[nodiscard]] std::vector<std::string> context_names(const Config& config);
// `active_context` when it resolves, else "default" when that resolves, else the first name;
// absent only when there is no context at all.
[[nodiscard]] std::optional<std::string> active_context_name(const Config& config);

} // namespace tavrel::config
