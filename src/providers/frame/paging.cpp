// Paging facts from reply headers.
#include "providers/frame/paging.hpp"

#include <algorithm>

#include "codec/ascii.hpp"

namespace tavrel::providers::frame {

namespace {

// Decimal digits and nothing else, within 32 bits.
std::optional<std::uint32_t> count_of(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint64_t count = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
        if (count > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(count);
}

} // namespace

std::optional<std::string_view> readable_header(const http::Response& response,
                                                std::string_view name) {
    auto value = response.header(name);
    if (!value)
        return std::nullopt;
    for (char c : *value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E))
            return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> header_count(const http::Response& response, std::string_view name) {
    auto value = readable_header(response, name);
    if (!value)
        return std::nullopt;
    std::string_view digits = *value;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    return count_of(digits);
}

std::optional<std::string_view> next_page_link(const http::Response& response) {
    auto links = readable_header(response, "Link");
    if (!links)
        return std::nullopt;
    // `<url>; rel="next", <url>; rel="last"`: a link's parameters follow its closing '>' up to the
    // next link's '<' (a URL may hold ',' or ';', so they are looked for only there).
    std::string_view rest = *links;
    for (auto close = rest.find('>'); close != std::string_view::npos; close = rest.find('>')) {
        const std::size_t open = rest.rfind('<', close);
        const std::string_view url = open == std::string_view::npos
                                         ? std::string_view()
                                         : rest.substr(open + 1, close - open - 1);
        rest.remove_prefix(close + 1);
        std::string params = codec::ascii::to_lower(rest.substr(0, rest.find('<')));
        for (std::size_t pos = 0; pos < params.size();) {
            std::size_t end = params.find_first_of(";,", pos);
            if (end == std::string::npos)
                end = params.size();
            std::string_view param = std::string_view(params).substr(pos, end - pos);
            pos = end + 1;
            while (param.starts_with(' ') || param.starts_with('\t'))
                param.remove_prefix(1);
            if (!param.starts_with("rel="))
                continue;
            param.remove_prefix(4);
            if (param.starts_with('"'))
                param = param.substr(1, param.find('"', 1) - 1);
            // A relation list ("next last") is separated by blanks.
            for (std::size_t at = 0; at < param.size();) {
                std::size_t stop = param.find(' ', at);
                if (stop == std::string_view::npos)
                    stop = param.size();
                if (param.substr(at, stop - at) == "next")
                    return url;
                at = stop + 1;
            }
        }
    }
    return std::nullopt;
}

bool links_to_next_page(const http::Response& response) {
    return next_page_link(response).has_value();
}

std::optional<std::uint32_t> next_link_page_number(const http::Response& response) {
    auto url = next_page_link(response);
    if (!url)
        return std::nullopt;
    std::string_view query = url->substr(std::min(url->find('?'), url->size()));
    while (!query.empty()) {
        query.remove_prefix(1); // the '?' or '&' before each parameter
        const std::string_view param = query.substr(0, query.find('&'));
        query.remove_prefix(param.size());
        if (param.starts_with("page="))
            return count_of(param.substr(5));
    }
    return std::nullopt;
}

} // namespace tavrel::providers::frame
