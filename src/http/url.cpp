// URLs as logs and messages may show them, and whether a URL is fit to carry a credential.
#include "http/url.hpp"

#include <cstddef>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "codec/ascii.hpp"

namespace tavrel::http {
namespace {

using codec::ascii::iequals;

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

bool may_carry_credentials(std::string_view url) {
    std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return false;
    if (iequals(url.substr(0, scheme_end), "https"))
        return true;
    std::string_view rest = url.substr(scheme_end + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Parsers disagree on a backslash (some read it as "/"), so the host would be ambiguous.
    if (authority.find('\\') != std::string_view::npos)
        return false;
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host;
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return false;
        return host == "::1";
    }
    host = authority.substr(0, authority.find(':'));
    return iequals(host, "localhost") || is_ipv4_loopback(host);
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

namespace {

struct UrlOrigin {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const UrlOrigin&) const = default;
};

std::optional<UrlOrigin> origin_of_url(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed || !parsed->has_authority())
        return std::nullopt;
    UrlOrigin origin;
    origin.scheme = codec::ascii::to_lower(parsed->scheme());
    origin.host = codec::ascii::to_lower(parsed->encoded_host());
    if (origin.host.empty() || (origin.scheme != "http" && origin.scheme != "https"))
        return std::nullopt;
    if (parsed->has_port()) {
        if (parsed->port().empty())
            return std::nullopt;
        origin.port = parsed->port_number();
        if (origin.port == 0)
            return std::nullopt;
    } else {
        origin.port = origin.scheme == "https" ? 443 : 80;
    }
    return origin;
}

} // namespace

bool same_origin(std::string_view a, std::string_view b) {
    auto first = origin_of_url(a);
    auto second = origin_of_url(b);
    return first && second && *first == *second;
}

} // namespace tavrel::http
