// Asking whether a provider's token goes into the credential store, and reading it unechoed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::onboarding {

// With a token already stored under `key`: "{label} token already exists in keychain.
// Overwrite?" (default no). Then "Store {label} token in keychain?" (default yes) and the hidden
// "{label} token". Returns the typed token for the caller to store (empty when the answer was
// empty: the user skips it for now), or nothing to leave the store as it is. A failed lookup counts
// as no token; nothing is stored here.
[[nodiscard]] core::Result<std::optional<std::string>>
prompt_token(std::string_view label, std::string_view key, const storage::CredentialStore& store);

} // namespace tavrel::onboarding
