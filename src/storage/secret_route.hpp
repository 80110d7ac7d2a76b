// Where a secret given to the program can be kept on this machine, and how a person provides one
// where it cannot: every message that asks for a secret, refuses one or reports one missing takes
// its advice from here, so that no hint names a way the machine does not offer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrel::storage {

enum class SecretHome : std::uint8_t {
    // The operating system's store answers: `tavrel config set-secret` keeps a secret there.
    Keychain,
    // TAVREL_SKIP_KEYCHAIN is set: secrets are read from environment variables only.
    EnvironmentOnly,
    // No operating system store answers here (no session bus, no Secret Service); environment
    // variables still work.
    NoKeychain,
};

struct SecretRoute {
    SecretHome home = SecretHome::Keychain;
    // NoKeychain: the store's own words for why it did not answer.
    std::string reason;

    [[nodiscard]] bool can_store() const { return home == SecretHome::Keychain; }

    // How a person provides the secret of `key` here, as one sentence for a message:
    // "Run: tavrel config set-secret github.token <token>" where the keychain answers, else
    // "Set TAVREL_GITHUB_TOKEN=<token> in the environment..." with what else can be done.
    [[nodiscard]] std::string how_to_provide(std::string_view key,
                                             std::string_view placeholder = "<token>") const;
    // The one command that provides it, for a `fix_command`: "tavrel config set-secret KEY -"
    // (the secret read from standard input) or "export TAVREL_KEY=<token>".
    [[nodiscard]] std::string provide_command(std::string_view key) const;
    // Why a secret given for `key` is not stored, as the error of the command that was given it.
    [[nodiscard]] core::CoreError refusal(std::string_view key) const;
};

// TAVREL_SKIP_KEYCHAIN set to "1" or "true" in any case.
[[nodiscard]] bool keychain_switched_off();

// Whether the credential chain's reads may keep a thread waiting on another process: the
// keychain is not switched off and one may answer slowly or not at all (a session bus can be
// reached). Asks the store nothing.
[[nodiscard]] bool credentials_may_wait();

// Decided afresh: the switch first, then whether the operating system's store answers. Asks the
// store nothing about any key, so it logs nothing and never prompts.
[[nodiscard]] SecretRoute current_secret_route();

} // namespace tavrel::storage
