// Markdown and HTML link scanning over raw bytes, linear in the length of the text.
#include "core/attachment_links.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace tavrel::core {

namespace {

constexpr std::size_t k_none = std::string_view::npos;

// Length of the Unicode white-space character encoded at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
    if (s.empty())
        return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if ((b0 >= 0x09 && b0 <= 0x0d) || b0 == 0x20)
        return 1;
    if (s.size() >= 2 && b0 == 0xc2) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        if (b1 == 0x85 || b1 == 0xa0)
            return 2;
        return 0;
    }
    if (s.size() < 3)
        return 0;
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xe1)
        return b1 == 0x9a && b2 == 0x80 ? 3 : 0;
    if (b0 == 0xe2) {
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf)) {
            return 3;
        }
        return b1 == 0x81 && b2 == 0x9f ? 3 : 0;
    }
    if (b0 == 0xe3)
        return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
    return 0;
}

// Length of the white-space character that ends `s`, or 0. Every white-space encoding starts
// with a lead byte, so a match on the last one to three bytes is a whole character.
std::size_t white_space_before_end(std::string_view s) {
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        if (white_space_at(s.substr(s.size() - len)) == len)
            return len;
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    while (std::size_t n = white_space_at(s))
        s.remove_prefix(n);
    while (std::size_t n = white_space_before_end(s))
        s.remove_suffix(n);
    return s;
}

std::string_view cut_at_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (white_space_at(s.substr(i)) > 0)
            return s.substr(0, i);
    }
    return s;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool looks_like_address(std::string_view text) {
    return starts_with(text, "http://") || starts_with(text, "https://") ||
           starts_with(text, "www.");
}

std::string name_for(std::string_view candidate, std::string_view url) {
    if (candidate.empty() || looks_like_address(candidate))
        return filename_from_url(url);
    return std::string(candidate);
}

struct Closer {
    std::size_t open;
    std::size_t close;
};

// For every `open` byte, in text order: where a scan started right after it ends (the `close`
// that brings its depth from 1 to 0), or k_none. A backslash hides the byte after it.
//
// Scanning afresh after every opener is quadratic on text full of unclosed brackets. One pass is
// enough because the byte after an opener is never the hidden half of an escape, so every such
// scan reads the text in the same steps as a scan from the start; the scan from an opener ends
// at the first `close` that brings the running balance one below its level just after that
// opener.
std::vector<Closer> closers(std::string_view text, char open, char close) {
    std::vector<Closer> out;
    struct Pending {
        long long level;
        std::size_t index;
    };
    std::vector<Pending> pending; // levels never decrease from bottom to top
    long long balance = 0;
    const std::size_t n = text.size();
    auto add_opener = [&](std::size_t at) {
        pending.push_back({balance - 1, out.size()});
        out.push_back({at, k_none});
    };
    for (std::size_t j = 0; j < n; ++j) {
        const char c = text[j];
        if (c == '\\' && j + 1 < n) {
            ++j;
            // A hidden opener still opens a link of its own; only the scans around it skip it.
            if (text[j] == open)
                add_opener(j);
            continue;
        }
        if (c == open) {
            ++balance;
            add_opener(j);
        } else if (c == close) {
            --balance;
            while (!pending.empty() && pending.back().level == balance) {
                out[pending.back().index].close = j;
                pending.pop_back();
            }
        }
    }
    return out;
}

class CloserTable {
  public:
    explicit CloserTable(std::vector<Closer> closers) : m_closers(std::move(closers)) {}

    std::size_t close_of(std::size_t open) const {
        auto it = std::lower_bound(m_closers.begin(), m_closers.end(), open,
                                   [](const Closer& c, std::size_t at) { return c.open < at; });
        return it != m_closers.end() && it->open == open ? it->close : k_none;
    }

  private:
    std::vector<Closer> m_closers;
};

std::string_view clean_address(std::string_view raw) {
    std::string_view address = cut_at_white_space(trim(raw));
    if (address.size() >= 2 && address.front() == '<' && address.back() == '>') {
        address = address.substr(1, address.size() - 2);
    }
    return address;
}

void markdown_pass(std::string_view text, std::unordered_set<std::string_view>& seen,
                   std::vector<AttachmentLink>& out) {
    const CloserTable brackets(closers(text, '[', ']'));
    const CloserTable parens(closers(text, '(', ')'));
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        bool is_image = false;
        std::size_t bracket = 0;
        if (text[i] == '[') {
            bracket = i;
        } else if (text[i] == '!' && i + 1 < n && text[i + 1] == '[') {
            is_image = true;
            bracket = i + 1;
        } else {
            ++i;
            continue;
        }
        const std::size_t label_end = brackets.close_of(bracket);
        if (label_end == k_none) {
            ++i;
            continue;
        }
        const std::size_t paren = label_end + 1;
        if (paren >= n || text[paren] != '(') {
            i = label_end + 1;
            continue;
        }
        const std::size_t address_end = parens.close_of(paren);
        if (address_end == k_none) {
            i = label_end + 1;
            continue;
        }
        const std::string_view label = trim(text.substr(bracket + 1, label_end - bracket - 1));
        const std::string_view address =
            clean_address(text.substr(paren + 1, address_end - paren - 1));
        if (!address.empty() && seen.insert(address).second) {
            out.push_back({name_for(label, address), std::string(address), is_image});
        }
        i = address_end + 1;
    }
}

// The value of `name="..."` in a tag, matched in any letter case; empty view and false when the
// pattern or its closing quotation mark is missing.
bool attribute(std::string_view tag, std::string_view lower_tag, std::string_view pattern,
               std::string_view& value) {
    const std::size_t at = lower_tag.find(pattern);
    if (at == k_none)
        return false;
    const std::size_t start = at + pattern.size();
    const std::size_t end = tag.find('"', start);
    if (end == k_none)
        return false;
    value = tag.substr(start, end - start);
    return true;
}

void html_pass(std::string_view text, std::unordered_set<std::string_view>& seen,
               std::vector<AttachmentLink>& out) {
    std::string lower(text);
    // ASCII letters only: other bytes keep their positions and values.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string_view lower_text(lower);
    std::size_t p = 0;
    while (true) {
        const std::size_t start = lower_text.find("<img ", p);
        if (start == k_none)
            return;
        const std::size_t end = text.find('>', start);
        if (end == k_none)
            return;
        p = end + 1;
        const std::string_view tag = text.substr(start, end + 1 - start);
        const std::string_view lower_tag = lower_text.substr(start, end + 1 - start);
        std::string_view src;
        if (!attribute(tag, lower_tag, "src=\"", src) || src.empty())
            continue;
        if (!seen.insert(src).second)
            continue;
        std::string_view alt;
        attribute(tag, lower_tag, "alt=\"", alt);
        // Editors write "Image" when the user gave no description.
        std::string filename = alt == "Image" ? filename_from_url(src) : name_for(alt, src);
        out.push_back({std::move(filename), std::string(src), true});
    }
}

} // namespace

std::vector<AttachmentLink> extract_attachment_links(std::string_view text) {
    std::vector<AttachmentLink> out;
    // Views into `text`: every address is a piece of it.
    std::unordered_set<std::string_view> seen;
    markdown_pass(text, seen, out);
    html_pass(text, seen, out);
    return out;
}

std::string filename_from_url(std::string_view url) {
    url = url.substr(0, url.find('?'));
    url = url.substr(0, url.find('#'));
    std::string_view path = url;
    if (const std::size_t scheme = url.find("://"); scheme != k_none) {
        const std::string_view rest = url.substr(scheme + 3);
        const std::size_t slash = rest.find('/');
        path = slash == k_none ? std::string_view() : rest.substr(slash + 1);
    }
    while (!path.empty()) {
        const std::size_t slash = path.rfind('/');
        const std::string_view piece = slash == k_none ? path : path.substr(slash + 1);
        if (!piece.empty())
            return std::string(piece);
        path = path.substr(0, slash);
    }
    return "attachment";
}

} // namespace tavrel::core
