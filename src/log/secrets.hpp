// The credentials this process holds, and their masking in every text it shows: a service that
// echoes a request's token in its error body (a 401 naming the revoked token) must not carry it
// into a log line, a tool's answer or a trace, whether it echoes it as sent, percent-encoded,
// JSON-escaped or in base64 (log::secret_forms).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "log/secret_mask.hpp"

namespace tavrel::log {

// What a held credential is shown as.
inline constexpr std::string_view k_secret_marker = "<redacted:credential>";

// Remembers a credential value the process now holds (a token read from the environment or the
// keychain, an upstream server's key, the value of every credential header the HTTP client
// sends), without the white space around it, which a service echoing the value drops. A
// "user:password" pair is held whole and its password alone too, as a server may name either.
// A value shorter than k_min_secret_bytes is left out: too short to be a credential, it would
// mask ordinary words. Every credential the providers issue runs to 20 bytes and more, and the
// traces' own masking of credential values draws the line at the same length.
void hold_secret(std::string_view value);
inline constexpr std::size_t k_min_secret_bytes = 8;

// The one masking of held credentials: the text with every form of every held credential
// replaced by k_secret_marker, in one pass over the text (where two overlap, the stretch they
// cover together is masked as one).
[[nodiscard]] std::string mask_held_secrets(std::string text);
// Where mask_held_secrets masks: the stretches in order, none overlapping another.
[[nodiscard]] std::vector<TextSpan> held_secret_spans(std::string_view text);

// Forgets every held credential (for tests).
void forget_held_secrets();

// The text with the password of every URL's user information in it
// ("http://deploy:PW@gitlab.example.com/...") replaced by k_secret_marker, whatever its length:
// a password set in a configured address is no held credential, and may be short.
[[nodiscard]] std::string mask_url_passwords(std::string text);
// Where those passwords stand: between the user's colon and the "@" that ends the user
// information, the authority ending where a URL reader ends it ("/", "?", "#") or where the text
// around it does (white space, a quotation mark, an angle bracket).
[[nodiscard]] std::vector<TextSpan> url_password_spans(std::string_view text);

// What a person or an agent is shown of a text that may quote a credential: held credentials and
// URL passwords masked.
[[nodiscard]] std::string mask_shown_secrets(std::string text);
// Whether mask_shown_secrets leaves `text` as it is: nothing in it to mask. A reader that wants
// only an excerpt of a long text then cuts the text itself rather than a masked copy of it.
[[nodiscard]] bool shows_no_secret(std::string_view text);

// What an error text or a log line quotes of another program's text (a reply body, a message it
// sent): the short excerpt of codec::body_excerpt, cut from the text with every secret in it
// masked (mask_shown_secrets). Masked first, the whole: a secret the cut runs through is no longer
// whole in the excerpt, and no masking after the cut would know it.
[[nodiscard]] std::string quoted_excerpt(std::string_view text);

} // namespace tavrel::log
