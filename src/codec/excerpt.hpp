// The short excerpt of another program's reply body that error texts and log lines carry in place
// of the body itself: a 500 page of megabytes must not become a tool answer of megabytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrel::codec {

// Room enough for any JSON error object a service answers with, such as a list of field errors.
inline constexpr std::size_t k_body_excerpt_bytes = 1024;

// The body as text (bytes that are not UTF-8 as U+FFFD) when it has at most `max_bytes` bytes and
// is no HTML page: a JSON error reads as the service wrote it. An HTML page becomes its title (or,
// without one, its first line of text) followed by " (HTML page, {n} bytes)"; any other longer
// body its first bytes, cut where a character begins, then "… ({n} bytes)". Never longer than
// `max_bytes` plus that suffix.
[[nodiscard]] std::string body_excerpt(std::string_view body,
                                       std::size_t max_bytes = k_body_excerpt_bytes);

} // namespace tavrel::codec
