// URLs: their origin, how logs and messages show them, and whether one may carry a credential.
#include "http/url.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "codec/ascii.hpp"
#include "codec/utf8.hpp"
#include "log/secrets.hpp"
#include "platform/unicode.hpp"

namespace tavrel::http {
namespace {

using codec::ascii::iequals;
using codec::ascii::to_lower;

// A dotted quad whose first part is 127; any other spelling of an address is not trusted.
bool is_ipv4_loopback(std::string_view host) {
    int parts = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t end = host.find('.', pos);
        std::string_view part = host.substr(pos, end == std::string_view::npos ? end : end - pos);
        if (part.empty() || part.size() > 3)
            return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255 || (parts == 0 && value != 127))
            return false;
        ++parts;
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    return parts == 4;
}

// One part of a numeric IPv4 host as resolvers read it: decimal, "0x" hex or "0" octal, with at
// least one digit after the prefix ("0x" alone is no number to them: the host is a name).
std::optional<std::uint64_t> ipv4_part(std::string_view part) {
    int base = 10;
    if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    if (part.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return value;
}

// The dotted quad of a host whose labels are one to four numeric parts, the last filling the
// bytes left, as resolvers read one; none when they make no address.
std::optional<std::string> numeric_ipv4(const std::vector<std::string_view>& parts) {
    if (parts.size() > 4)
        return std::nullopt;
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto value = ipv4_part(parts[i]);
        if (!value)
            return std::nullopt;
        if (i + 1 < parts.size()) {
            if (*value > 255)
                return std::nullopt;
            address |= *value << (8 * (3 - i));
            continue;
        }
        const std::size_t left = 4 - i;
        if (left < 4 && *value >= (std::uint64_t{1} << (8 * left)))
            return std::nullopt;
        address |= *value;
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty())
            out += '.';
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = codec::ascii::to_lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// An IPv6 address in brackets as RFC 5952 writes it ("[fd00::1]"), and one that maps an IPv4
// address as that address ("[::ffff:127.0.0.1]" is 127.0.0.1): a socket reaches the same host by
// either. One that does not read as an address (a zone, a future form) stays as it is written.
std::string ipv6_host(std::string_view host) {
    auto address = boost::urls::parse_ipv6_address(host.substr(1, host.size() - 2));
    if (!address)
        return to_lower(host);
    if (address->is_v4_mapped()) {
        const auto bytes = address->to_bytes();
        return std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." +
               std::to_string(bytes[14]) + "." + std::to_string(bytes[15]);
    }
    return "[" + address->to_string() + "]";
}

// A host name the transfer may be handed as it is: letters, digits, '-', '_' and '.', nothing a
// resolver or a URL could read as more than a name (no NUL, no delimiter).
bool is_plain_name(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return codec::ascii::is_letter(c) || codec::ascii::is_digit(c) || c == '-' || c == '_' ||
               c == '.';
    });
}

// The URL with every byte beyond ASCII percent-escaped, which is how the standard reads a name or
// a path written in its own letters: "https://bücher.example/" as "https://b%C3%BCcher.example/".
std::string escaped_beyond_ascii(std::string_view url) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
            continue;
        }
        out += '%';
        out += k_hex[byte >> 4];
        out += k_hex[byte & 0x0F];
    }
    return out;
}

} // namespace

std::string percent_decoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
            continue;
        }
        decoded += text[i];
    }
    return decoded;
}

std::optional<std::string> canonical_host(std::string_view host) {
    if (host.starts_with('['))
        return host.ends_with(']') ? std::optional<std::string>(ipv6_host(host)) : std::nullopt;
    // Lower case once decoded: "%50" is "P", the host "p".
    std::string decoded = percent_decoded(host);
    // Letters beyond ASCII as the URL standard maps them (UTS #46), before the name is split into
    // labels or read as an address: a full-width "ＡＰＩ" is "api", an ideographic full stop a
    // dot, full-width digits an address's.
    const bool beyond_ascii = std::any_of(decoded.begin(), decoded.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80;
    });
    if (beyond_ascii) {
        if (!codec::utf8::is_valid(decoded))
            return std::nullopt;
        auto mapped = platform::domain_to_ascii(decoded);
        if (!mapped)
            return std::nullopt;
        decoded = std::move(*mapped);
    }
    decoded = codec::ascii::to_lower(decoded);
    // Only what a host name is made of: what is left of a "%" would read as yet another host when
    // read again ("%2541" is "%41", then "a"), a decoded "[" or ":" as an address or a port, and
    // the spelling given here must be its own.
    const bool name_bytes = std::all_of(decoded.begin(), decoded.end(), [](char c) {
        return codec::ascii::is_letter(c) || codec::ascii::is_digit(c) || c == '-' || c == '_' ||
               c == '~' || c == '.';
    });
    if (!name_bytes)
        return std::nullopt;
    const bool rooted = decoded.ends_with('.');
    if (rooted)
        decoded.pop_back();
    if (decoded.empty())
        return std::nullopt;
    std::vector<std::string_view> labels;
    for (std::size_t pos = 0;;) {
        const std::size_t dot = decoded.find('.', pos);
        labels.push_back(
            std::string_view(decoded).substr(pos, dot == std::string::npos ? dot : dot - pos));
        if (dot == std::string::npos)
            break;
        pos = dot + 1;
    }
    // An empty label names no host a resolver will look up ("a..b", "1.%2e").
    if (std::any_of(labels.begin(), labels.end(), [](std::string_view l) { return l.empty(); }))
        return std::nullopt;
    // A host whose last label is a number is an address to a resolver, or no host at all; with
    // a dot after it, it is a name to look up in DNS ("127.1."), which no reading of ours may
    // take for the address.
    if (codec::ascii::is_digit(labels.back()[0]))
        return rooted ? std::nullopt : numeric_ipv4(labels);
    return decoded;
}

std::string redact_url(std::string_view url) {
    std::string_view kept = url.substr(0, url.find_first_of("?#"));
    std::size_t scheme_end = kept.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(kept);
    std::size_t authority = scheme_end + 3;
    // The authority ends at the first "/"; an "@" further on belongs to the path. A password may
    // hold an unescaped "@", so the user information runs to the last one.
    std::size_t path = kept.find('/', authority);
    std::string_view host_part = kept.substr(
        authority, path == std::string_view::npos ? std::string_view::npos : path - authority);
    std::size_t at = host_part.rfind('@');
    if (at == std::string_view::npos)
        return std::string(kept);
    // A backslash before the "@" is a path's separator to the URL standard's readers and a
    // character of the user information to curl's ("https://evil.example\@api.github.com" is
    // evil.example to one, api.github.com to the other): with no one host to name, the authority
    // shows as written, only a password in it masked.
    if (host_part.substr(0, at).find('\\') != std::string_view::npos)
        return log::mask_url_passwords(std::string(kept));
    std::string out(kept.substr(0, authority));
    out.append(kept.substr(authority + at + 1));
    return out;
}

std::string origin_text(const Origin& origin) {
    std::string out = origin.scheme + "://" + origin.host;
    const bool own_port = (origin.scheme == "https" && origin.port == 443) ||
                          (origin.scheme == "http" && origin.port == 80);
    if (origin.port != 0 && !own_port)
        out += ":" + std::to_string(origin.port);
    return out;
}

namespace {

// The origin as the URL writes it: its host in lower case, escapes and all, not yet read as one
// host.
std::optional<Origin> written_origin(std::string_view url) {
    const bool beyond_ascii = std::any_of(
        url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const std::string escaped = beyond_ascii ? escaped_beyond_ascii(url) : std::string();
    auto parsed = boost::urls::parse_uri(beyond_ascii ? std::string_view(escaped) : url);
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty())
        return std::nullopt;
    // After an authority the path is empty or starts with "/". Boost.URL 1.81 also accepts a host
    // cut short ("http://127.0.0.1.example.com" reads as host 127.0.0.1, path ".example.com"),
    // which would send a credential to the wrong host.
    if (!parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/'))
        return std::nullopt;
    Origin origin;
    origin.scheme = to_lower(parsed->scheme());
    origin.host = to_lower(parsed->encoded_host());
    if (parsed->has_port()) {
        // port_number() wraps values past 65535; the digits are read here.
        std::uint32_t port = 0;
        for (char c : parsed->port()) {
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535)
                return std::nullopt;
        }
        if (port == 0)
            return std::nullopt;
        origin.port = static_cast<std::uint16_t>(port);
    } else if (origin.scheme == "https") {
        origin.port = 443;
    } else if (origin.scheme == "http") {
        origin.port = 80;
    }
    return origin;
}

} // namespace

std::optional<Origin> origin_of(std::string_view url) {
    auto origin = written_origin(url);
    if (!origin)
        return std::nullopt;
    // The host is read once, here, into its one spelling (escapes decoded, letters beyond ASCII
    // mapped, an address in any of its forms as the address): every check weighs that spelling
    // and the transfer is handed it, so that no other reading is left to a library of its own.
    const bool escaped = origin->host.find('%') != std::string::npos;
    auto host = canonical_host(origin->host);
    if (!host || (escaped && !is_plain_name(*host)))
        return std::nullopt;
    origin->host = std::move(*host);
    return origin;
}

std::optional<std::string> written_host(std::string_view url) {
    auto origin = written_origin(url);
    if (!origin)
        return std::nullopt;
    return std::move(origin->host);
}

bool is_loopback_host(std::string_view host) {
    return iequals(host, "localhost") || host == "[::1]" || is_ipv4_loopback(host);
}

std::string shown_origin(std::string_view url) {
    const auto origin = origin_of(url);
    return origin ? origin_text(*origin) : redact_url(url);
}

std::string unreadable_url_text(std::string_view url, std::string_view key) {
    if (key.empty())
        return "the URL " + redact_url(url) + " cannot be read";
    return "the URL in " + std::string(key) + " cannot be read (" + redact_url(url) + ")";
}

std::string unreadable_url_refusal(std::string_view url, std::string_view key) {
    return unreadable_url_text(url, key) + ", so no credential is sent to it";
}

bool may_carry_credentials(std::string_view url) {
    auto origin = origin_of(url);
    if (!origin)
        return false;
    return origin->scheme == "https" || is_loopback_host(origin->host);
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
    auto parsed_base = boost::urls::parse_uri(base);
    auto parsed_reference = boost::urls::parse_uri_reference(reference);
    if (!parsed_base || !parsed_reference)
        return std::nullopt;
    boost::urls::url resolved;
    if (!boost::urls::resolve(*parsed_base, *parsed_reference, resolved))
        return std::nullopt;
    return std::string(resolved.buffer());
}

bool same_origin(std::string_view a, std::string_view b) {
    const auto first = origin_of(a);
    const auto second = origin_of(b);
    const auto web = [](const Origin& o) { return o.scheme == "http" || o.scheme == "https"; };
    return first && second && web(*first) && *first == *second;
}

} // namespace tavrel::http
