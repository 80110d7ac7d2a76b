// The three questions of a provider token.
#include "onboarding/token_prompt.hpp"

#include "onboarding/errors.hpp"
#include "platform/terminal.hpp"

namespace tavrel::onboarding {

// Asks up to three questions in a fixed order, overwrite, store, then the hidden token, and stops
// at the first refusal or failed read. A refusal is a success holding nullopt, while a failed read
// is an error, so callers must tell the two apart. The store is only read.
core::Result<std::optional<std::string>> prompt_token(std::string_view label, std::string_view key,
                                                      const storage::CredentialStore& store) {
    const std::string name(label);
    const auto found = store.get(key);
    // Two layers are tested: the lookup must have succeeded and must have found a value. Agreeing
    // to overwrite does not skip the next question.
    if (found && *found) {
        auto overwrite =
            platform::confirm(name + " token already exists in keychain. Overwrite?", false);
        if (!overwrite)
            return core::fail(step_error("Failed to read overwrite choice", overwrite.error()));
        if (!*overwrite)
            return std::optional<std::string>();
    }
    auto wanted = platform::confirm("Store " + name + " token in keychain?", true);
    if (!wanted)
        return core::fail(step_error("Failed to read token choice", wanted.error()));
    if (!*wanted)
        return std::optional<std::string>();
    auto token = platform::input_hidden(name + " token");
    if (!token)
        return core::fail(step_error("Failed to read token", token.error()));
    return std::optional<std::string>(std::move(*token));
}

} // namespace tavrel::onboarding
