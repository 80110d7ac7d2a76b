// Reply bodies cut down to what an error text can carry.
#include "codec/excerpt.hpp"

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
    return collapsed(page.substr(start + 1, end - start - 1));
}

// The first line that holds text outside the tags, its tags left out.
std::string first_text_line(std::string_view page) {
    std::string line;
    bool in_tag = false;
    for (char c : page) {
        if (c == '<') {
            in_tag = true;
        } else if (c == '>') {
            in_tag = false;
        } else if (!in_tag) {
            if (c == '\n') {
                std::string text = collapsed(line);
                if (!text.empty())
                    return text;
                line.clear();
            } else {
                line += c;
            }
        }
    }
    return collapsed(line);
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
