// URLs as logs and messages may show them, and whether a URL is fit to carry a credential.
#include "http/url.hpp"

#include "codec/ascii.hpp"
#include <cstddef>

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

} // namespace tavrel::http
