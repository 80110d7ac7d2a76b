// Markdown and HTML link scanning over raw bytes, linear in the length of the text, in time and
// in memory beyond the links found.
#include "core/attachment_links.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/call_stop.hpp"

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

// Where a scan that starts right after an `open` byte ends: the `close` that brings its depth
// from 1 to 0, or k_none. A backslash hides the byte after it; a hidden opener still opens a link
// of its own, and only the scans around it pass over it.
//
// Every such scan reads the text in the same steps as a scan from its start (the byte after an
// opener is never the hidden half of an escape), so with B(j) the balance of opens over closes
// after byte j, the scan from the opener at b ends at the first j > b where B(j) = B(b) - 1.
// Scanning afresh after every opener would be quadratic on text full of unclosed brackets, and a
// table of every opener's end costs tens of bytes for each byte of such a text. Instead the text
// is cut into blocks, each known by its balance at the start and its least balance, and the
// least balance of everything after each block: an opener whose end is not in its own block is
// found unclosed at once, or its end's block found among those that follow. The balances of one
// block at a time are worked out when asked. The queries of one pass go forward through the text,
// so each block is worked out about once and the table holds a few bytes per block.
// The bytes a pass over a text reads between two looks at its call's stop.
constexpr std::size_t k_stop_stride = std::size_t{1} << 16;

class CloserTable {
  public:
    CloserTable(std::string_view text, char open, char close)
        : m_text(text), m_open(open), m_close(close) {
        const std::size_t blocks = (text.size() + k_block - 1) / k_block;
        m_blocks.resize(blocks);
        long long balance = 0;
        bool hidden = false;
        for (std::size_t k = 0; k < blocks; ++k) {
            // A stopped call's passes end at their next look; the blocks after stay unread.
            if (k % 16 == 15 && call_stopped())
                break;
            Block& block = m_blocks[k];
            block.start = balance;
            block.first_hidden = hidden;
            long long least = std::numeric_limits<long long>::max();
            const std::size_t end = std::min(text.size(), (k + 1) * k_block);
            for (std::size_t j = k * k_block; j < end; ++j) {
                step(j, balance, hidden);
                least = std::min(least, balance);
            }
            block.least = least;
        }
        m_least_after.resize(blocks + 1);
        m_least_after[blocks] = std::numeric_limits<long long>::max();
        for (std::size_t k = blocks; k-- > 0;)
            m_least_after[k] = std::min(m_blocks[k].least, m_least_after[k + 1]);
    }

    std::size_t close_of(std::size_t open) {
        if (open >= m_text.size() || m_text[open] != m_open)
            return k_none;
        const std::size_t k = open / k_block;
        load(k);
        const std::size_t at = open - k * k_block;
        const long long target = m_balance[at] - 1;
        if (at + 1 < m_loaded_size && m_least_from[at + 1] <= target)
            return k * k_block + first_at_most(at + 1, target);
        if (m_least_after[k + 1] > target)
            return k_none;
        std::size_t m = k + 1;
        while (m_blocks[m].least > target)
            ++m;
        load(m);
        return m * k_block + first_at_most(0, target);
    }

  private:
    static constexpr std::size_t k_block = 4096;

    struct Block {
        // The balance before the block's first byte, and the least after any of its bytes.
        long long start = 0;
        long long least = 0;
        // Its first byte is the hidden half of an escape.
        bool first_hidden = false;
    };

    // The balance after byte j, from the balance before it and whether it is the hidden half of
    // an escape (then told whether the byte after it is). Both walks over the text take this one
    // step, so that the blocks' summaries and a block worked out afresh agree.
    void step(std::size_t j, long long& balance, bool& hidden) const {
        if (hidden) {
            hidden = false;
        } else if (m_text[j] == '\\') {
            hidden = j + 1 < m_text.size();
        } else if (m_text[j] == m_open) {
            ++balance;
        } else if (m_text[j] == m_close) {
            --balance;
        }
    }

    // The balance after each byte of block k, and the least of those from each byte on.
    void load(std::size_t k) {
        if (m_loaded == k)
            return;
        m_loaded = k;
        const std::size_t from = k * k_block;
        m_loaded_size = std::min(m_text.size(), from + k_block) - from;
        long long balance = m_blocks[k].start;
        bool hidden = m_blocks[k].first_hidden;
        for (std::size_t i = 0; i < m_loaded_size; ++i) {
            step(from + i, balance, hidden);
            m_balance[i] = balance;
        }
        long long least = std::numeric_limits<long long>::max();
        for (std::size_t i = m_loaded_size; i-- > 0;)
            m_least_from[i] = least = std::min(least, m_balance[i]);
    }

    // The first byte of the loaded block from `i` on whose balance is `target` or less; there is
    // one.
    [[nodiscard]] std::size_t first_at_most(std::size_t i, long long target) const {
        while (m_balance[i] > target)
            ++i;
        return i;
    }

    std::string_view m_text;
    char m_open;
    char m_close;
    std::vector<Block> m_blocks;
    // By block: the least balance of it and every block after it (none after the last).
    std::vector<long long> m_least_after;
    std::size_t m_loaded = k_none;
    std::size_t m_loaded_size = 0;
    std::vector<long long> m_balance = std::vector<long long>(k_block);
    std::vector<long long> m_least_from = std::vector<long long>(k_block);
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
    CloserTable brackets(text, '[', ']');
    CloserTable parens(text, '(', ')');
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (std::size_t next_look = 0; i < n;) {
        if (i >= next_look) {
            if (call_stopped())
                return;
            next_look = i + k_stop_stride;
        }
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

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where `pattern` (of no upper-case letters) first stands in `s` from `from` on, its ASCII
// letters matched in any case; k_none when it does not. The patterns are a few bytes long, so
// trying each place is linear in `s`, and no lower-case copy of the text is made.
std::size_t find_any_case(std::string_view s, std::string_view pattern, std::size_t from = 0) {
    for (std::size_t at = from; at + pattern.size() <= s.size(); ++at) {
        // A text of megabytes with no tag is one search: the call's stop ends it as a miss.
        if (at % k_stop_stride == k_stop_stride - 1 && call_stopped())
            return k_none;
        std::size_t i = 0;
        while (i < pattern.size() && lower_ascii(s[at + i]) == pattern[i])
            ++i;
        if (i == pattern.size())
            return at;
    }
    return k_none;
}

// The value of `name="..."` in a tag, matched in any letter case; empty view and false when the
// pattern or its closing quotation mark is missing.
bool attribute(std::string_view tag, std::string_view pattern, std::string_view& value) {
    const std::size_t at = find_any_case(tag, pattern);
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
    std::size_t p = 0;
    while (true) {
        const std::size_t start = find_any_case(text, "<img ", p);
        if (start == k_none)
            return;
        const std::size_t end = text.find('>', start);
        if (end == k_none)
            return;
        p = end + 1;
        const std::string_view tag = text.substr(start, end + 1 - start);
        std::string_view src;
        if (!attribute(tag, "src=\"", src) || src.empty())
            continue;
        if (!seen.insert(src).second)
            continue;
        std::string_view alt;
        attribute(tag, "alt=\"", alt);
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
