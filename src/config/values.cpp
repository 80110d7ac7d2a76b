// Value parsers, environment switches and the credential-chain choice.
#include "config/values.hpp"

#include <atomic>
#include <string>

#include "codec/ascii.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/env.hpp"
#include "platform/unicode.hpp"
#include "storage/secret_route.hpp"

namespace tavrel::config {
namespace {

// Turns text from settings and the environment into checked values, and picks the credential chain
// from one such switch. The parsers answer bad text with a configuration error that quotes the
// value as given, before trimming, while env_flag has no error and reads unknown text as off. The
// URL messages are put together here, so that validate_url just supplies the reason.
core::CoreError url_error(std::string_view key, std::string_view value, std::string_view reason) {
    std::string message = "Invalid URL for ";
    message += key;
    message += ": '";
    message += value;
    message += "'. ";
    message += reason;
    return core::CoreError::config(std::move(message));
}

} // namespace

core::Result<bool> parse_bool(std::string_view value) {
    const std::string word = codec::ascii::to_lower(platform::trim_white_space(value));
    if (word == "true" || word == "1" || word == "yes" || word == "on")
        return true;
    if (word == "false" || word == "0" || word == "no" || word == "off")
        return false;
    return core::fail(core::CoreError::config("Invalid boolean '" + std::string(value) +
                                              "'. Allowed: true/false, 1/0, yes/no, on/off"));
}

core::Result<std::uint64_t> parse_non_negative_int(std::string_view value, std::string_view name) {
    auto invalid = [&] {
        return core::fail(core::CoreError::config("Invalid value for " + std::string(name) + ": '" +
                                                  std::string(value) +
                                                  "'. Expected non-negative integer"));
    };
    std::string_view digits = platform::trim_white_space(value);
    // One sign is dropped, after the trim: "+5" is 5, while "++5" and "+ 5" fail at the digit test
    // and a lone "+" at the emptiness test.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return invalid();
    std::uint64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return invalid();
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly the maximum and passes;
        // for a 6 the bound drops to 1844674407370955160 and the value is refused.
        if (number > (UINT64_MAX - digit) / 10)
            return invalid();
        number = number * 10 + digit;
    }
    return number;
}

core::Result<void> validate_url(std::string_view value, std::string_view key) {
    constexpr std::string_view k_must_start = "Must start with http:// or https://";
    if (value.empty())
        return core::fail(url_error(key, value, k_must_start));
    // Before the scheme test, so " https://x" is reported for its blank, not its beginning.
    if (platform::contains_white_space(value))
        return core::fail(url_error(key, value, "Must not contain whitespace"));
    std::string_view rest;
    if (value.starts_with("https://"))
        rest = value.substr(8);
    else if (value.starts_with("http://"))
        rest = value.substr(7);
    else
        return core::fail(url_error(key, value, k_must_start));
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty())
        return core::fail(url_error(key, value, "Missing host"));
    return {};
}

bool env_flag(std::string_view name) {
    const platform::EnvRead read = platform::read_env(name);
    if (!read.has_value())
        return false;
    // The value is not trimmed, and "yes" and "on", which parse_bool takes, do not switch a flag
    // on.
    return read.value == "1" || codec::ascii::to_lower(read.value) == "true";
}

storage::CredentialChain select_credential_chain() {
    if (storage::keychain_switched_off()) {
        // Said once a process, in the words every hint uses: a command may choose the chain more
        // than once (the server does for its background set-up).
        static std::atomic<bool> said{false};
        // exchange returns the previous value in one atomic step, so of several threads arriving
        // together one logs.
        if (!said.exchange(true))
            log::info(log::targets::app, "TAVREL_SKIP_KEYCHAIN is set, so secrets are read from "
                                         "environment variables only");
        return storage::ci_credential_chain();
    }
    log::debug(log::targets::app, "Using default credential chain (env vars -> keychain)");
    return storage::default_credential_chain();
}

} // namespace tavrel::config
