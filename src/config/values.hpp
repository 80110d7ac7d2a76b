// The value parsers behind `config set`, the on/off switches read from the environment, and the
// choice of the credential chain the commands read and store secrets through.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "storage/credential_chain.hpp"

namespace tavrel::config {

// "true"/"1"/"yes"/"on" and "false"/"0"/"no"/"off", trimmed, ASCII case folded.
[[nodiscard]] core::Result<bool> parse_bool(std::string_view value);
// An optional "+" and decimal digits, trimmed, up to 18446744073709551615. `name` only names the
// setting in the message.
[[nodiscard]] core::Result<std::uint64_t> parse_non_negative_int(std::string_view value,
                                                                 std::string_view name);
// The check of a URL the program sends to (the telemetry endpoint, a provider's or an upstream
// server's address): http:// or https:// written out, a host, no whitespace anywhere. `key`
// names the setting in the message.
[[nodiscard]] core::Result<void> validate_url(std::string_view value,
                                              std::string_view key = "proxy.telemetry.endpoint");

// True when the variable is exactly "1" or "true" in any case; unset or not Unicode is false.
[[nodiscard]] bool env_flag(std::string_view name);

// The CI chain (environment, then memory) when TAVREL_SKIP_KEYCHAIN is on, else the default
// chain (environment, then the operating system's store). Never cached. The switched-off case is
// told once a process (INFO), the other at DEBUG on every call.
[[nodiscard]] storage::CredentialChain select_credential_chain();

} // namespace tavrel::config
