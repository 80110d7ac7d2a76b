// The credentials this process holds, and their masking in every text it shows: a service that
// echoes a request's token in its error body (a 401 naming the revoked token) must not carry it
// into a log line, a tool's answer or a trace.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrel::log {

// What a held credential is shown as.
inline constexpr std::string_view k_secret_marker = "<redacted:credential>";

// Remembers a credential value the process now holds (a token read from the environment or the
// keychain, an upstream server's key, the value of every credential header the HTTP client
// sends), without the white space around it, which a service echoing the value drops. A value
// shorter than k_min_secret_bytes is left out: too short to be a credential, it would mask
// ordinary words. Every credential the providers issue runs to 20 bytes and more, and the
// traces' own masking of credential values draws the line at the same length.
void hold_secret(std::string_view value);
inline constexpr std::size_t k_min_secret_bytes = 8;

// The text with every held credential replaced by k_secret_marker, the longest first (a value
// that holds another is masked whole).
[[nodiscard]] std::string mask_held_secrets(std::string text);

// Forgets every held credential (for tests).
void forget_held_secrets();

} // namespace tavrel::log
