// URLs: their origin, how logs and messages show them, and whether one may carry a credential.
#include "http/url.hpp"

#include <cstddef>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "codec/ascii.hpp"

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

} // namespace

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

std::optional<Origin> origin_of(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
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
