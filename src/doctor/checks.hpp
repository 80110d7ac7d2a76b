// The doctor's checks by group, as the registry puts them together.
#pragma once

#include <memory>
#include <vector>

#include "doctor/check.hpp"

namespace tavrel::doctor {

// environment.os_support, environment.config_dir, environment.credential_store.
[[nodiscard]] std::vector<std::unique_ptr<DoctorCheck>> environment_checks();
// config.exists, config.valid_toml, config.active_context.
[[nodiscard]] std::vector<std::unique_ptr<DoctorCheck>> configuration_checks();
// credentials.github, .gitlab, .clickup, .jira, .slack.
[[nodiscard]] std::vector<std::unique_ptr<DoctorCheck>> credential_checks();
// providers.github, .gitlab, .clickup, .jira, .slack.
[[nodiscard]] std::vector<std::unique_ptr<DoctorCheck>> provider_checks();
// mcp.tools.
[[nodiscard]] std::unique_ptr<DoctorCheck> builtin_tools_check();
// proxy.servers.
[[nodiscard]] std::unique_ptr<DoctorCheck> proxy_servers_check();

// The registry: the eighteen checks in the order they run and are reported.
[[nodiscard]] std::vector<std::unique_ptr<DoctorCheck>> all_checks();

} // namespace tavrel::doctor
