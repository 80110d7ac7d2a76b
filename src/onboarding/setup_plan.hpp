// What `init` gathers before it writes: the context, its provider sections, an upstream server,
// a remote configuration, and the secrets to keep.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "core/result.hpp"

namespace tavrel::onboarding {

struct SetupPlan {
    // (credential key, secret), in the order they were gathered; stored, never written to a file.
    std::vector<std::pair<std::string, std::string>> tokens;
    std::optional<std::string> context_name;
    // The provider sections the person set up, for the one context the plan writes.
    config::ContextConfig sections;
    std::optional<config::ProxyMcpServerConfig> proxy_server;
    std::optional<config::RemoteConfigSettings> remote_config;

    [[nodiscard]] bool has_provider() const { return config::has_any_section(sections); }
};

// The credential keys a configuration reads secrets under besides the providers' shared
// "{provider}.token": each context's own provider tokens (contexts by name, providers in their
// record's order), the upstream servers' and the remote configuration's; in that order.
[[nodiscard]] std::vector<std::string> config_secret_keys(const config::Config& config);
// Those of the plan's configuration.
[[nodiscard]] std::vector<std::string> plan_secret_keys(const SetupPlan& plan);

// The configuration the plan stands for: one context holding the provider sections (when there
// is one), the upstream server and the remote configuration; everything else at its defaults.
[[nodiscard]] config::Config config_from_plan(const SetupPlan& plan);

// The document `init` writes: the configuration as TOML, or the commented template when that
// is empty. Fails only as the TOML writer does.
[[nodiscard]] core::Result<std::string> init_document(const config::Config& config);

// The twelve comment lines written when nothing was detected or given.
[[nodiscard]] std::string_view minimal_config_template();

} // namespace tavrel::onboarding
