// Laying a remote configuration document over the local configuration.
#pragma once

#include "config/config.hpp"

namespace tavrel::config {

// Each member by its own rule: provider sections, format_pipeline and sentry present in the
// remote replace the local ones whole; remote contexts replace or join the local ones by name;
// a present remote active_context wins; remote servers are appended; remote builtin_tools win
// when either list is non-empty. proxy and remote_config always stay local.
[[nodiscard]] Config merge_config_overlay(Config local, Config remote);

} // namespace tavrel::config
