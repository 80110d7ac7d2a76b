// Byte-level UTF-8 and hex helpers: well-formed sequences, encoding, lossy text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tavrel::codec::utf8 {

// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0: overlong forms,
// surrogates and code points above U+10FFFF are not well-formed.
inline std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
    std::size_t avail = static_cast<std::size_t>(end - p);
    unsigned char c = p[0];
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF)
        return avail >= 2 && cont(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (avail < 3)
            return 0;
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (avail < 4)
            return 0;
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
    }
    return 0;
}

inline std::size_t sequence_length(std::string_view s, std::size_t p) {
    auto* base = reinterpret_cast<const unsigned char*>(s.data());
    return sequence_length(base + p, base + s.size());
}

// The offset of the first byte of `s` that starts no well-formed sequence; s.size() when every
// one does.
inline std::size_t first_invalid(std::string_view s) {
    const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* p = begin;
    const auto* end = p + s.size();
    while (p < end) {
        // Eight bytes at a time while they are ASCII: every answer is checked, and most of any
        // answer is ASCII.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ull) != 0)
                break;
            p += 8;
        }
        if (p == end)
            break;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t len = sequence_length(p, end);
        if (len == 0)
            return static_cast<std::size_t>(p - begin);
        p += len;
    }
    return s.size();
}

inline bool is_valid(std::string_view s) {
    return first_invalid(s) == s.size();
}

inline void append(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 2);
    } else if (cp < 0x10000) {
        char b[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                     static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 3);
    } else {
        char b[4] = {
            static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 4);
    }
}

// The bytes as text: each byte that starts no well-formed sequence becomes one U+FFFD, so a
// peer's UTF-8 reader can take whatever a server or a file held.
[[nodiscard]] std::string lossy(std::string_view bytes);

// The text's first bytes, at most `max_bytes` of them, cut where a character begins.
[[nodiscard]] std::string_view head(std::string_view text, std::size_t max_bytes);

// Echoed input kept short for messages and logs: the text itself when it has at most
// `max_bytes` bytes, else its first bytes up to that many, cut where a character begins, then
// "… ({n} bytes)" with the whole text's size.
[[nodiscard]] std::string excerpt(std::string_view text, std::size_t max_bytes = 200);

// The value of one hex digit, or -1.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace tavrel::codec::utf8
