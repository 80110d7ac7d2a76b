// Reply bodies cut down to what an error text can carry.
#include "codec/excerpt.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "codec/ascii.hpp"
#include "codec/utf8.hpp"

namespace tavrel::codec {

namespace {

// How far into a page its title and first text are looked for: a page that has not said what it
// is by then has nothing short to say.
constexpr std::size_t k_page_head_bytes = 64 * 1024;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Where `needle` (lower case) first occurs in `text`, ASCII case ignored; npos when it does not.
std::size_t find_folded(std::string_view text, std::string_view needle, std::size_t from = 0) {
    if (needle.size() > text.size())
        return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (ascii::iequals(text.substr(i, needle.size()), needle))
            return i;
    }
    return std::string_view::npos;
}

bool is_html(std::string_view head) {
    std::size_t start = 0;
    while (start < head.size() && is_blank(head[start]))
        ++start;
    if (start == head.size() || head[start] != '<')
        return false;
    const std::string_view opening = head.substr(start, 1024);
    return find_folded(opening, "<!doctype html") != std::string_view::npos ||
           find_folded(opening, "<html") != std::string_view::npos ||
           find_folded(opening, "<title") != std::string_view::npos;
}

// Runs of white space as one blank, none at either end.
std::string collapsed(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (is_blank(c)) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// The code point an entity's name (between '&' and ';') stands for: the few a server's error page
// writes by name, and every one written by number. Absent for any other text, which stays as
// it was written.
std::optional<std::uint32_t> entity_code_point(std::string_view name) {
    static constexpr std::pair<std::string_view, std::uint32_t> k_named[] = {
        {"amp", '&'},      {"lt", '<'},       {"gt", '>'},        {"quot", '"'},
        {"apos", '\''},    {"nbsp", 0xA0},    {"copy", 0xA9},     {"reg", 0xAE},
        {"ndash", 0x2013}, {"mdash", 0x2014}, {"hellip", 0x2026}, {"rsquo", 0x2019},
        {"lsquo", 0x2018}, {"rdquo", 0x201D}, {"ldquo", 0x201C},
    };
    for (const auto& [entity, code_point] : k_named) {
        if (name == entity)
            return code_point;
    }
    if (name.size() < 2 || name[0] != '#')
        return std::nullopt;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        const int digit = hex ? utf8::hex_value(c) : (ascii::is_digit(c) ? c - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    // A surrogate, nothing or beyond Unicode stands for no character: U+FFFD, as a reader would.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0xFFFD;
    return value;
}

// The text of a piece of a page as a reader sees it: its tags left out, its entities decoded.
std::string page_text(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    bool in_tag = false;
    for (std::size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (in_tag) {
            in_tag = c != '>';
            continue;
        }
        if (c == '<') {
            in_tag = true;
            continue;
        }
        if (c == '&') {
            const std::size_t end = html.find(';', i + 1);
            if (end != std::string_view::npos && end - i <= 10) {
                if (auto code_point = entity_code_point(html.substr(i + 1, end - i - 1))) {
                    utf8::append(out, *code_point);
                    i = end;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

std::string page_title(std::string_view page) {
    const std::size_t open = find_folded(page, "<title");
    if (open == std::string_view::npos)
        return {};
    const std::size_t start = page.find('>', open);
    if (start == std::string_view::npos)
        return {};
    std::size_t end = find_folded(page, "</title", start + 1);
    if (end == std::string_view::npos)
        end = page.size();
    return collapsed(page_text(page.substr(start + 1, end - start - 1)));
}

// The first line that holds text outside the tags, its tags left out and its entities decoded.
std::string first_text_line(std::string_view page) {
    std::size_t from = 0;
    for (;;) {
        bool in_tag = false;
        std::size_t end = from;
        // The line ends at a line break outside a tag.
        for (; end < page.size(); ++end) {
            if (page[end] == '<')
                in_tag = true;
            else if (page[end] == '>')
                in_tag = false;
            else if (page[end] == '\n' && !in_tag)
                break;
        }
        std::string text = collapsed(page_text(page.substr(from, end - from)));
        if (!text.empty() || end >= page.size())
            return text;
        from = end + 1;
    }
}

} // namespace

std::string body_excerpt(std::string_view body, std::size_t max_bytes) {
    const std::string head = utf8::lossy(utf8::head(body, k_page_head_bytes));
    if (is_html(head)) {
        std::string summary = page_title(head);
        if (summary.empty())
            summary = first_text_line(head);
        std::string out(utf8::head(summary, max_bytes));
        if (!out.empty())
            out += ' ';
        out += "(HTML page, " + std::to_string(body.size()) + " bytes)";
        return out;
    }
    if (body.size() <= max_bytes)
        return utf8::lossy(body);
    std::string out(utf8::head(head, max_bytes));
    out += "\xE2\x80\xA6 (";
    out += std::to_string(body.size());
    out += " bytes)";
    return out;
}

} // namespace tavrel::codec
