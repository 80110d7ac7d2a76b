// Shared pieces of the local commands: context texts over errors and the secret arguments.
#include "cli/cmd_common.hpp"

#include "platform/terminal.hpp"
#include "storage/secret_route.hpp"

namespace tavrel::cli {

core::CoreError with_context(std::string text, const core::CoreError& cause) {
    // A general error's chain already starts with its own message; wrapping it as a CoreError
    // would show that message twice.
    if (const auto* general = cause.general_error())
        return core::CoreError::other(core::GeneralError::wrap(std::move(text), *general));
    return core::CoreError::other(core::GeneralError::wrap(std::move(text), cause));
}

core::Result<std::string> secret_argument(std::string_view value, std::string_view key) {
    if (value != k_secret_from_stdin)
        return std::string(value);
    auto secret = platform::read_secret_line("Secret value for " + std::string(key) + ": ");
    if (!secret)
        return core::fail(
            with_context("Failed to read the secret from standard input", secret.error()));
    return secret;
}

core::Result<void> refuse_secret_without_keychain(std::string_view key) {
    const storage::SecretRoute route = storage::current_secret_route();
    if (route.can_store())
        return {};
    return core::fail(route.refusal(key));
}

} // namespace tavrel::cli
