// Line splitting and Unicode white-space trimming shared by the shape tests, the encoders and the
// projections.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrel::answer::text {

// The byte length of the White_Space character that `s` starts with, or 0 (ASCII 9-13 and 32,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
inline std::size_t leading_space_length(std::string_view s) {
    if (s.empty())
        return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D))
        return 1;
    if (c < 0xC2)
        return 0;
    if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0))
        return 2;
    if (s.size() >= 3) {
        const unsigned c1 = b(1);
        const unsigned c2 = b(2);
        if (c == 0xE1 && c1 == 0x9A && c2 == 0x80)
            return 3;
        if (c == 0xE2 && c1 == 0x80 &&
            ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
            return 3;
        if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F)
            return 3;
        if (c == 0xE3 && c1 == 0x80 && c2 == 0x80)
            return 3;
    }
    return 0;
}

// The byte length of the White_Space character that `s` ends with, or 0.
inline std::size_t trailing_space_length(std::string_view s) {
    if (s.empty())
        return 0;
    if (static_cast<unsigned char>(s.back()) < 0x80)
        return leading_space_length(s.substr(s.size() - 1));
    for (std::size_t n = 2; n <= 3 && n <= s.size(); ++n)
        if (leading_space_length(s.substr(s.size() - n)) == n)
            return n;
    return 0;
}

inline std::string_view trim_start(std::string_view s) {
    while (std::size_t n = leading_space_length(s))
        s.remove_prefix(n);
    return s;
}

inline std::string_view trim_end(std::string_view s) {
    while (std::size_t n = trailing_space_length(s))
        s.remove_suffix(n);
    return s;
}

inline std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

inline bool is_blank(std::string_view s) {
    return trim_start(s).empty();
}

// A markdown table's separator row: "|", "-", ":" and white space only, starting with "|" once
// trimmed.
inline bool is_markdown_separator(std::string_view line) {
    std::string_view rest = trim(line);
    if (!rest.starts_with('|'))
        return false;
    while (!rest.empty()) {
        const char c = rest.front();
        if (c == '|' || c == '-' || c == ':') {
            rest.remove_prefix(1);
            continue;
        }
        const std::size_t space = leading_space_length(rest);
        if (space == 0)
            return false;
        rest.remove_prefix(space);
    }
    return true;
}

// The lines of a text: split at each line feed, a carriage return just before it dropped; a
// final line feed starts no empty line, and the empty text has none.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : m_text(text) {}

    std::optional<std::string_view> next() {
        if (m_position >= m_text.size())
            return std::nullopt;
        const std::size_t end = m_text.find('\n', m_position);
        std::string_view line;
        if (end == std::string_view::npos) {
            line = m_text.substr(m_position);
            m_position = m_text.size();
        } else {
            line = m_text.substr(m_position, end - m_position);
            m_position = end + 1;
        }
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    }

  private:
    std::string_view m_text;
    std::size_t m_position = 0;
};

} // namespace tavrel::answer::text
