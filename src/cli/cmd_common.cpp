// Shared pieces of the local commands: context texts over errors and the secret arguments.
#include "cli/cmd_common.hpp"

#include <algorithm>

#include "codec/ascii.hpp"
#include "platform/terminal.hpp"
#include "storage/secret_route.hpp"

namespace tavrel::cli {

std::string shell_word(std::string_view text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return codec::ascii::is_letter(c) || codec::ascii::is_digit(c) ||
               std::string_view("/._-+@%:,=").find(c) != std::string_view::npos;
    });
    if (plain)
        return std::string(text);
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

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
