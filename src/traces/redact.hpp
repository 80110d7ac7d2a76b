// Secrets out of trace payloads: values of secret-named members, texts equal to (or holding) the
// value of a secret-named environment variable, vendor tokens, and authorization credentials are
// replaced by marker texts before an event is written.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "codec/json.hpp"

namespace tavrel::traces {

inline constexpr std::string_view k_secret_field_marker = "<redacted:secret-field>";
inline constexpr std::string_view k_credential_marker = "<redacted:credential>";
inline constexpr std::string_view k_token_pattern_marker = "<redacted:token-pattern>";
inline constexpr std::string_view k_auth_marker = "<redacted:auth>";

// Secret values to mask wherever they stand (empty values left out).
using CredentialValues = std::unordered_set<std::string>;

// After upper-casing ASCII letters: exactly TOKEN, COOKIE, SECRET, PASSWORD, AUTHORIZATION, AUTH,
// PASSWD, PWD, PASSPHRASE, APIKEY, CREDENTIAL or CREDENTIALS; ending with _TOKEN, _SECRET, _KEY,
// _PASSWORD, _PASSPHRASE, _AUTH, _PASSWD, _PWD, _APIKEY, _CREDENTIAL, _CREDENTIALS or _COOKIE; or
// containing PASSWORD, SECRET or TOKEN. A name spelled with hyphens, dots or camel case is read as
// its words joined by underscores ("x-api-key" and "apiKey" end with _KEY, "Set-Cookie" with
// _COOKIE). Used for member keys, names written in texts and environment-variable names.
[[nodiscard]] bool secret_key_name(std::string_view name);

// The payload with every secret replaced. Object keys, numbers, booleans and null stay as they
// are; a secret-named member's value is replaced whole, whatever it holds, and so is the "value"
// member of an object whose "name" or "key" member names a secret ({"name": "X-Api-Key", ...}).
[[nodiscard]] codec::json::Value redact_value(codec::json::Value value,
                                              const CredentialValues& credentials);

// One text through the text rules: a credential equal to the whole text, a text that is a vendor
// token or a scheme word with its credential, every credential after "bearer" or "basic" and
// white space (or its escape, or a query's "+") that has a credential's shape, then any credential
// value of 8 bytes or more in any of its forms (log::secret_forms: percent-encoded, JSON-escaped,
// base64) and any vendor token (in any letter case, read through percent-escapes) standing inside
// the text, and last the value written after a secret name and a colon or an equals sign, as JSON
// text, a header line, a query or an assignment holds it ("{\"apiKey\":\"...\"}", "X-Api-Key:
// ...", "?access_token=...", "GITLAB_TOKEN=..."). The rules run again on the text read through
// each layer of percent-escapes and JSON escapes, up to three, and what they mask there is masked
// in the text as written. Words of a sentence are no credential: "Basic configuration", "bearer
// of bad news", "sk-learn-toolkit" and "the password: field must ..." stay.
[[nodiscard]] std::string redact_text(std::string text, const CredentialValues& credentials);

// The credential values of the environment as it is now (the shell's PWD and OLDPWD left out).
[[nodiscard]] CredentialValues credential_values_from_env();
// Every credential the program keeps: the environment's and the keychain's.
[[nodiscard]] CredentialValues credential_values();
// False when TAVREL_TRACE_REDACTION is "0", "no", "off" or "false" in any letter case.
[[nodiscard]] bool redaction_enabled();

} // namespace tavrel::traces
