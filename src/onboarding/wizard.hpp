// The interactive half of `init`: the context name, the providers and their settings, and which
// tokens to keep.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "core/result.hpp"
#include "onboarding/setup_plan.hpp"
#include "storage/credential_store.hpp"
#include "storage/secret_route.hpp"

namespace tavrel::onboarding {

// Asks on the terminal and returns the answers as a plan (context name, the chosen GitHub,
// GitLab, ClickUp and Jira sections, the tokens to store); writes nothing. Headings go to `out`;
// `store` is where existing tokens are looked up. Where `route` says no token can be stored, none
// is asked for: a line says how to provide it instead, and the set-up goes on. A failed or
// cancelled prompt is the error of its step ("Failed to read context name", "Provider selection
// cancelled", ...).
[[nodiscard]] core::Result<SetupPlan> run_setup_wizard(const std::optional<std::string>& context,
                                                       std::ostream& out,
                                                       const storage::CredentialStore& store,
                                                       const storage::SecretRoute& route);

} // namespace tavrel::onboarding
