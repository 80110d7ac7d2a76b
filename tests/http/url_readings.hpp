// The readings of one URL that must agree: the host and port the credential gate weighs
// (origin_of), the URL the transfer is handed (detail::handed_url), and curl's own reading
// of the URL with its host read as a resolver reads it. Shared by the table test and the fuzz
// target (fuzz/url_reading_fuzz.cpp).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "codec/ascii.hpp"
#include "http/curl_api.hpp"
#include "http/transfer.hpp"
#include "http/url.hpp"

namespace tavrel::http::url_readings {

// Where a host is connected to: an address a resolver reads in it (a dotted quad, or an IPv6
// address in brackets, one that maps an IPv4 address as that address), or a name it looks up.
struct Destination {
    bool address = false;
    // The address as inet_ntop writes it; the name in lower case without a trailing dot.
    std::string text;

    friend bool operator==(const Destination&, const Destination&) = default;
};

// The host as glibc's resolver reads it (inet_aton for the numeric forms, as getaddrinfo does),
// independently of canonical_host.
inline Destination destination_of(std::string_view host) {
    char text[INET6_ADDRSTRLEN] = {};
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner(host.substr(1, host.size() - 2));
        in6_addr six{};
        if (::inet_pton(AF_INET6, inner.c_str(), &six) != 1)
            return {false, std::string(host)};
        if (IN6_IS_ADDR_V4MAPPED(&six)) {
            ::inet_ntop(AF_INET, &six.s6_addr[12], text, sizeof text);
            return {true, text};
        }
        ::inet_ntop(AF_INET6, &six, text, sizeof text);
        return {true, "[" + std::string(text) + "]"};
    }
    const std::string name(host);
    in_addr four{};
    if (::inet_aton(name.c_str(), &four) == 1) {
        ::inet_ntop(AF_INET, &four, text, sizeof text);
        return {true, text};
    }
    std::string lower = codec::ascii::to_lower(name);
    if (lower.ends_with('.'))
        lower.pop_back();
    return {false, lower};
}

// One part of the URL as curl reads it; none when it has none.
inline std::optional<std::string> curl_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* text = nullptr;
    if (detail::curl().url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr)
        return std::nullopt;
    std::string out(text);
    detail::curl().free(text);
    return out;
}

// Why the readings of `url` part, or none when they agree. Only a URL that the gate weighs and
// that the transfer goes to is compared: where either refuses it, no credential goes and nothing
// is connected to under a reading of the gate's.
inline std::optional<std::string> reading_mismatch(const std::string& url) {
    const auto gate = origin_of(url);
    if (!gate)
        return std::nullopt;
    const auto handed = detail::handed_url(url);
    if (!handed)
        return std::nullopt;
    const std::string weighed =
        gate->scheme + "://" + gate->host + ":" + std::to_string(gate->port);
    const std::string given = handed->scheme + "://" + handed->host + ":" + handed->port;
    if (given != weighed)
        return "the transfer is handed " + given + ", the gate weighed " + weighed;
    if (canonical_host(gate->host) != gate->host)
        return "the gate's spelling " + gate->host + " reads as another host when read again";
    if (handed->without_proxy != is_loopback_host(gate->host))
        return handed->without_proxy ? "a host that is not loopback goes past the proxy"
                                     : "loopback goes through a proxy";

    // curl's own reading, before the transfer is handed the gate's spelling.
    CURLU* raw = detail::curl().url();
    const bool read = detail::curl().url_set(raw, CURLUPART_URL, url.c_str(),
                                             CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    const auto scheme = read ? curl_part(raw, CURLUPART_SCHEME) : std::nullopt;
    const auto host = read ? curl_part(raw, CURLUPART_HOST) : std::nullopt;
    const auto port = read ? curl_part(raw, CURLUPART_PORT, CURLU_DEFAULT_PORT) : std::nullopt;
    const bool zone = read && curl_part(raw, CURLUPART_ZONEID).has_value();
    detail::curl().url_cleanup(raw);
    if (!scheme || !host || !port || zone)
        return "curl reads no host and port of its own, or a zone, where the gate weighed " +
               weighed;
    if (codec::ascii::to_lower(*scheme) != gate->scheme || *port != std::to_string(gate->port))
        return "curl reads " + *scheme + " port " + *port + ", the gate weighed " + weighed;
    const Destination theirs = destination_of(*host);
    const Destination ours = destination_of(gate->host);
    // A name in letters beyond ASCII is handed in the gate's own spelling (its IDNA form), which
    // the first comparison covers; curl's mapping of the letters is never used.
    const bool beyond_ascii = std::any_of(
        host->begin(), host->end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (theirs.address != ours.address || (!beyond_ascii && theirs != ours))
        return "curl connects to " + std::string(theirs.address ? "the address " : "the name ") +
               theirs.text + ", the gate weighed " +
               std::string(ours.address ? "the address " : "the name ") + ours.text;
    return std::nullopt;
}

// Why canonical_host's reading of a host text is unstable, or none: its spelling must read as
// itself.
inline std::optional<std::string> host_reading_mismatch(std::string_view host) {
    const auto once = canonical_host(host);
    if (!once)
        return std::nullopt;
    const auto twice = canonical_host(*once);
    if (twice != once)
        return "canonical_host reads " + std::string(host) + " as " + *once + ", and that as " +
               twice.value_or("no host");
    return std::nullopt;
}

} // namespace tavrel::http::url_readings
