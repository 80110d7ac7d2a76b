// URLs as logs and messages may show them, and whether a URL is fit to carry a credential.
// ready
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrel::http {

// The URL without what can carry a secret: the query and the fragment are cut off, and the
// user information (everything up to the last "@" of the authority) is dropped.
// "https://u:p@host/x?token=1" shows as "https://host/x"; a text without "://" keeps all of its
// text before the first "?" or "#".
[[nodiscard]] std::string redact_url(std::string_view url);

// True when a token may travel to this URL: over https, or over any scheme to a loopback host
// (localhost, 127.0.0.0/8, [::1]), where nothing crosses the network. Scheme and host are
// compared without case.
[[nodiscard]] bool may_carry_credentials(std::string_view url);

// The reference resolved against the absolute base URL by the standard rules of URL resolution,
// serialised; none when the base or the reference cannot be read as such.
[[nodiscard]] std::optional<std::string> resolve_url(std::string_view base,
                                                     std::string_view reference);

// True when both are absolute http or https URLs of one origin: the same scheme and host
// (compared without case) and the same port, an absent port standing for the scheme's own.
[[nodiscard]] bool same_origin(std::string_view a, std::string_view b);

} // namespace tavrel::http
