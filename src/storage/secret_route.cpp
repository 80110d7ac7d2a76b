// The one decision of where secrets live here, and the words every message uses for it.
#include "storage/secret_route.hpp"

#include "platform/env.hpp"
#include "platform/keychain.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::storage {
namespace {

// Decides between keychain and environment variables, then words the advice for that choice.
// current_secret_route reads the switch before it probes, so a switched-off keychain is not asked
// at all. The resulting home selects the text in how_to_provide, provide_command and refusal, and
// the variable they name is built from this prefix and the key.
constexpr std::string_view k_prefix = "TAVREL";

// A keychain can be had on this machine once one answers on the session bus; on Windows the
// Credential Manager always answers, so this is never shown there.
constexpr std::string_view k_start_keychain =
    "start a Secret Service on the session bus to keep it in the keychain";

bool is_true_word(std::string_view value) {
    if (value == "1")
        return true;
    // Keeps the loop's index inside both strings; "true " with a trailing space has five
    // characters and is refused.
    if (value.size() != 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = value[i];
        // Folds ASCII capitals by hand, whatever the locale: 'T' is 84 - 65 + 97 = 116, 't'.
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != "true"[i])
            return false;
    }
    return true;
}

} // namespace

bool keychain_switched_off() {
    const platform::EnvRead read = platform::read_env("TAVREL_SKIP_KEYCHAIN");
    // Unset, empty or any other word, such as "yes" or "0", leaves the keychain on.
    return read.has_value() && is_true_word(read.value);
}

bool credentials_may_wait() {
    return !keychain_switched_off() && platform::keychain_may_wait();
}

SecretRoute current_secret_route() {
    if (keychain_switched_off())
        return {SecretHome::EnvironmentOnly, {}};
    // The one route that carries a reason; how_to_provide and refusal quote it for NoKeychain
    // only.
    if (auto answered = platform::probe_keychain(); !answered)
        return {SecretHome::NoKeychain, answered.error().description};
    return {SecretHome::Keychain, {}};
}

std::string SecretRoute::how_to_provide(std::string_view key, std::string_view placeholder) const {
    const std::string variable = env_var_name(k_prefix, key);
    switch (home) {
    case SecretHome::Keychain:
        return "Run: tavrel config set-secret " + std::string(key) + " " + std::string(placeholder);
    case SecretHome::EnvironmentOnly:
        return "Set " + variable + "=" + std::string(placeholder) +
               " in the environment (TAVREL_SKIP_KEYCHAIN is set, so secrets are read from "
               "environment variables only)";
    // Leaves the switch for the return below, which also serves a value outside the enumerators,
    // so each path returns a string.
    case SecretHome::NoKeychain:
        break;
    }
    return "Set " + variable + "=" + std::string(placeholder) + " in the environment, or " +
           std::string(k_start_keychain) + " (no keychain answers here: " + reason + ")";
}

std::string SecretRoute::provide_command(std::string_view key) const {
    // Both homes without a keychain share the export line, since a variable works in either.
    if (home == SecretHome::Keychain)
        return "tavrel config set-secret " + std::string(key) + " -";
    return "export " + env_var_name(k_prefix, key) + "=<token>";
}

core::CoreError SecretRoute::refusal(std::string_view key) const {
    const std::string variable = env_var_name(k_prefix, key);
    const std::string head = "the secret '" + std::string(key) + "' was not stored: ";
    switch (home) {
    case SecretHome::EnvironmentOnly:
        return core::CoreError::storage(
            head +
            "TAVREL_SKIP_KEYCHAIN is set, which keeps secrets in environment variables only (set " +
            variable + " instead, or unset TAVREL_SKIP_KEYCHAIN to use the keychain)");
    case SecretHome::NoKeychain:
        return core::CoreError::storage(head + "no keychain answers here (" + reason + "); set " +
                                        variable + " instead, or " + std::string(k_start_keychain));
    // can_store() is true for this home, so these words suit only a caller whose secret was not
    // stored even so.
    case SecretHome::Keychain:
        break;
    }
    return core::CoreError::storage(head + "the keychain refused it");
}

} // namespace tavrel::storage
