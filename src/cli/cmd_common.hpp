// What the local commands (config, context, proxy, tools) share: errors with a context text, and
// the rules for secrets given on the command line.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrel::storage {
class CredentialStore;
} // namespace tavrel::storage

namespace tavrel::cli {

// `text` on top of `cause`, the way the entry prints it: "Error: {text}", then the causes.
[[nodiscard]] core::CoreError with_context(std::string text, const core::CoreError& cause);

// The value that asks for a secret to be read from standard input instead of the command line,
// where other users of the machine could see it.
inline constexpr std::string_view k_secret_from_stdin = "-";

// The secret an argument stands for: the argument itself, or for "-" one line read from standard
// input (without echo at a terminal, after a prompt naming `key`).
[[nodiscard]] core::Result<std::string> secret_argument(std::string_view value,
                                                        std::string_view key);

// Where no keychain keeps secrets (TAVREL_SKIP_KEYCHAIN on, or none answers here), a secret
// "stored" now would die with the process or go nowhere; this says so as an error naming the way
// that works here. Nothing when the keychain answers.
[[nodiscard]] core::Result<void> refuse_secret_without_keychain(std::string_view key);

// `text` as one word of a POSIX shell, for a command a person is told to run: as it is when
// nothing in it is special, else single-quoted.
[[nodiscard]] std::string shell_word(std::string_view text);

} // namespace tavrel::cli
