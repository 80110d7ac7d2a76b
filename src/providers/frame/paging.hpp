// Reading the paging facts a service puts in its reply headers: counts, the next page, links.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/client.hpp"

namespace tavrel::providers::frame {

// The value of a header that is fit to be read: present and made only of tabs and visible ASCII.
// Anything else (a value with control or non-ASCII bytes) reads as no value at all.
[[nodiscard]] std::optional<std::string_view> readable_header(const http::Response& response,
                                                              std::string_view name);

// A readable header holding an unsigned 32-bit count: an optional '+', then decimal digits and
// nothing else (no blanks, no sign, nothing past 4294967295).
[[nodiscard]] std::optional<std::uint32_t> header_count(const http::Response& response,
                                                        std::string_view name);

// The URL of the page the reply's Link header (RFC 8288) names with the relation "next", as
// written there; absent when it names none.
[[nodiscard]] std::optional<std::string_view> next_page_link(const http::Response& response);

// Whether the reply's Link header names a page with the relation "next".
[[nodiscard]] bool links_to_next_page(const http::Response& response);

// The "page" query parameter of the next page's link, when it names one that reads as an
// unsigned 32-bit number. Only the number is for use: the link itself may lead anywhere.
[[nodiscard]] std::optional<std::uint32_t> next_link_page_number(const http::Response& response);

} // namespace tavrel::providers::frame
