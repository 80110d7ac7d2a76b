// Hand-written scanners with the semantics of the two split patterns, leftmost-first alternation
// and backtracking included (each branch below says which alternative it is):
//   cl100k_base  '(?i:s|t|re|ve|m|ll|d)  |  [^\r\n\p{L}\p{N}]?\p{L}+  |  \p{N}{1,3}
//                | ' '?[^\s\p{L}\p{N}]+[\r\n]*  |  \s*[\r\n]+  |  \s+(?!\S)  |  \s+
//   o200k_base   [^\r\n\p{L}\p{N}]?U*W+C?  |  [^\r\n\p{L}\p{N}]?U+W*C?  |  \p{N}{1,3}
//                | ' '?[^\s\p{L}\p{N}]+[\r\n/]*  |  \s*[\r\n]+  |  \s+(?!\S)  |  \s+
//   with U = [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}], W = [\p{Ll}\p{Lm}\p{Lo}\p{M}], C the contractions.
#include "tokens/bpe_scan.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrel::tokens::bpe_scan {
namespace {

#include "tokens/bpe_classes.inc"

struct Char {
    std::uint32_t cp = 0;
    std::uint32_t len = 0; // 0 at the end of the text and at a byte that is not UTF-8
    std::uint8_t bits = 0;
};

class Scanner {
  public:
    explicit Scanner(std::string_view text)
        : m_s(reinterpret_cast<const unsigned char*>(text.data())), m_n(text.size()) {}

    [[nodiscard]] Char at(std::size_t pos) const {
        if (pos >= m_n)
            return {};
        unsigned char b0 = m_s[pos];
        if (b0 < 0x80)
            return {b0, 1, k_class_stage2[b0]};
        std::uint32_t cp = 0;
        std::uint32_t len = 0;
        std::uint32_t min = 0;
        if (b0 >= 0xc2 && b0 <= 0xdf) {
            cp = b0 & 0x1f;
            len = 2;
            min = 0x80;
        } else if (b0 >= 0xe0 && b0 <= 0xef) {
            cp = b0 & 0x0f;
            len = 3;
            min = 0x800;
        } else if (b0 >= 0xf0 && b0 <= 0xf4) {
            cp = b0 & 0x07;
            len = 4;
            min = 0x10000;
        } else {
            return {};
        }
        if (pos + len > m_n)
            return {};
        for (std::uint32_t i = 1; i < len; ++i) {
            unsigned char b = m_s[pos + i];
            if ((b & 0xc0) != 0x80)
                return {};
            cp = (cp << 6) | (b & 0x3f);
        }
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return {};
        return {cp, len, classes(cp)};
    }

    [[nodiscard]] std::size_t size() const { return m_n; }

    [[nodiscard]] std::size_t skip_while(std::size_t pos, std::uint8_t mask) const {
        for (Char c = at(pos); c.len != 0 && (c.bits & mask) != 0; c = at(pos))
            pos += c.len;
        return pos;
    }

    // A run of bytes that are not UTF-8.
    [[nodiscard]] std::size_t invalid_end(std::size_t pos) const {
        while (pos < m_n && at(pos).len == 0)
            ++pos;
        return pos;
    }

    // (?i:'s|'t|'re|'ve|'m|'ll|'d) at pos: its length, or 0. Case folding adds U+017F (long s)
    // to s; none of the other letters has a fold outside ASCII.
    [[nodiscard]] std::size_t contraction(std::size_t pos) const {
        if (pos >= m_n || m_s[pos] != '\'')
            return 0;
        Char a = at(pos + 1);
        std::uint32_t fa = fold(a.cp);
        if (a.len == 0)
            return 0;
        if (fa == 's' || fa == 't' || fa == 'm' || fa == 'd')
            return 1 + a.len;
        if (fa == 'r' || fa == 'v' || fa == 'l') {
            Char b = at(pos + 1 + a.len);
            std::uint32_t fb = fold(b.cp);
            if (b.len != 0 && ((fa == 'l' && fb == 'l') || (fa != 'l' && fb == 'e')))
                return 1 + a.len + b.len;
        }
        return 0;
    }

    // \s*[\r\n]+  |  \s+(?!\S)  |  \s+, at a white-space character.
    [[nodiscard]] std::size_t white_space_end(std::size_t pos) const {
        std::size_t q = pos;
        std::size_t last_start = pos;
        std::size_t after_newline = 0;
        for (Char c = at(q); c.len != 0 && (c.bits & k_space) != 0; c = at(q)) {
            last_start = q;
            q += c.len;
            if (c.cp == '\r' || c.cp == '\n')
                after_newline = q;
        }
        // Backtracking from the whole run, [\r\n]+ first succeeds just after its last newline.
        if (after_newline != 0)
            return after_newline;
        // The run is followed by something other than white space (or nothing): giving back
        // its last character lets the look-ahead see white space.
        if (at(q).len == 0)
            return q;
        if (last_start > pos)
            return last_start;
        return q;
    }

    // ' '?[^\s\p{L}\p{N}]+ followed by any of `tail` (\r, \n and, for o200k_base, '/'); 0 when
    // it does not match.
    [[nodiscard]] std::size_t punctuation_end(std::size_t pos, bool slash) const {
        std::size_t q = pos;
        if (m_s[q] == ' ' && is_other(at(q + 1)))
            q += 1;
        if (!is_other(at(q)))
            return 0;
        for (Char c = at(q); is_other(c); c = at(q))
            q += c.len;
        while (q < m_n && (m_s[q] == '\r' || m_s[q] == '\n' || (slash && m_s[q] == '/')))
            ++q;
        return q;
    }

    // \p{N}{1,3}; 0 when it does not match.
    [[nodiscard]] std::size_t number_end(std::size_t pos) const {
        std::size_t q = pos;
        for (int i = 0; i < 3; ++i) {
            Char c = at(q);
            if (c.len == 0 || (c.bits & k_number) == 0)
                break;
            q += c.len;
        }
        return q == pos ? 0 : q;
    }

    static bool is_prefix(Char c) {
        return c.len != 0 && c.cp != '\r' && c.cp != '\n' && (c.bits & (k_letter | k_number)) == 0;
    }
    static bool is_other(Char c) {
        return c.len != 0 && (c.bits & (k_letter | k_number | k_space)) == 0;
    }

  private:
    static std::uint32_t fold(std::uint32_t cp) {
        if (cp >= 'A' && cp <= 'Z')
            return cp + 32;
        if (cp == 0x17f)
            return 's';
        return cp;
    }

    const unsigned char* m_s;
    std::size_t m_n;
};

// U*W+C? from pos: 0 when it does not match.
std::size_t o200k_lower_word(const Scanner& s, std::size_t pos) {
    std::size_t q = pos;
    std::size_t after_lower = 0;
    for (Char c = s.at(q); c.len != 0 && (c.bits & k_upper_like) != 0; c = s.at(q)) {
        q += c.len;
        if ((c.bits & k_lower_like) != 0)
            after_lower = q;
    }
    std::size_t end = 0;
    Char c = s.at(q);
    if (c.len != 0 && (c.bits & k_lower_like) != 0)
        end = s.skip_while(q, k_lower_like);
    else if (after_lower != 0)
        end = after_lower; // U* gives back characters until W+ can take the last of them
    else
        return 0;
    return end + s.contraction(end);
}

// U+W*C? from pos: 0 when it does not match.
std::size_t o200k_upper_word(const Scanner& s, std::size_t pos) {
    std::size_t q = s.skip_while(pos, k_upper_like);
    if (q == pos)
        return 0;
    q = s.skip_while(q, k_lower_like);
    return q + s.contraction(q);
}

bool ascii_upper(unsigned char b) {
    return b >= 'A' && b <= 'Z';
}
bool ascii_lower(unsigned char b) {
    return b >= 'a' && b <= 'z';
}
bool ascii_letter(unsigned char b) {
    return ascii_upper(b) || ascii_lower(b);
}
// An ASCII character that [^\r\n\p{L}\p{N}] takes.
bool ascii_prefix(unsigned char b) {
    return b < 0x80 && b != '\r' && b != '\n' && !ascii_letter(b) && !(b >= '0' && b <= '9');
}

// Where an ASCII word that starts at `pos` ends, when the byte after it is ASCII too (or the end),
// so that no other letter can continue it; 0 otherwise, and the full scanner decides.
std::size_t ascii_word_end(const unsigned char* s, std::size_t n, std::size_t pos, bool cased) {
    std::size_t q = pos;
    if (cased) {
        // Both o200k_base word alternatives come to [A-Z]*[a-z]* on ASCII letters.
        while (q < n && ascii_upper(s[q]))
            ++q;
        while (q < n && ascii_lower(s[q]))
            ++q;
    } else {
        while (q < n && ascii_letter(s[q]))
            ++q;
    }
    return q == n || s[q] < 0x80 ? q : 0;
}

bool ascii_digit(unsigned char b) {
    return b >= '0' && b <= '9';
}
// An ASCII character of [^\s\p{L}\p{N}]; ASCII white space, by the class table.
bool ascii_other(unsigned char b) {
    return b < 0x80 && (k_class_stage2[b] & (k_letter | k_number | k_space)) == 0;
}
bool ascii_space(unsigned char b) {
    return b < 0x80 && (k_class_stage2[b] & k_space) != 0;
}

// The alternatives after the words (\p{N}{1,3}, then ' '?[^\s\p{L}\p{N}]+ with its tail, then
// the white space ones) at an ASCII character that starts no word, read on ASCII bytes alone; 0
// where a byte beyond ASCII comes where it could change the match (a digit, a mark of
// punctuation or a space of another script), and the scanner decides. Rendered answers are
// mostly numbers, punctuation and indents between short words, so most pieces end here.
std::size_t ascii_later_end(const unsigned char* s, std::size_t n, std::size_t pos, bool slash) {
    const unsigned char b0 = s[pos];
    if (ascii_digit(b0)) {
        std::size_t q = pos + 1;
        while (q < n && q - pos < 3 && ascii_digit(s[q]))
            ++q;
        return q - pos < 3 && q < n && s[q] >= 0x80 ? 0 : q;
    }
    std::size_t q = pos;
    if (b0 == ' ' && q + 1 < n) {
        if (s[q + 1] >= 0x80)
            return 0;
        if (ascii_other(s[q + 1]))
            ++q;
    }
    if (ascii_other(s[q])) {
        while (q < n && ascii_other(s[q]))
            ++q;
        if (q < n && s[q] >= 0x80)
            return 0;
        while (q < n && (s[q] == '\r' || s[q] == '\n' || (slash && s[q] == '/')))
            ++q;
        return q;
    }
    // \s*[\r\n]+  |  \s+(?!\S)  |  \s+, as Scanner::white_space_end reads them.
    std::size_t last_start = pos;
    std::size_t after_newline = 0;
    for (q = pos; q < n && ascii_space(s[q]); ++q) {
        last_start = q;
        if (s[q] == '\r' || s[q] == '\n')
            after_newline = q + 1;
    }
    if (q < n && s[q] >= 0x80)
        return 0;
    if (after_newline != 0)
        return after_newline;
    if (q == n)
        return q;
    return last_start > pos ? last_start : q;
}

// What stretch_end reads of a byte.
enum StretchClass : std::uint8_t {
    k_beyond_ascii,
    k_ascii_letter,
    k_ascii_digit,
    k_line_break,  // \r, \n
    k_other_space, // the rest of ASCII white space
    k_apostrophe,
    k_slash,
    k_mark, // the rest of ASCII: [^\s\p{L}\p{N}]
};

constexpr std::array<std::uint8_t, 256> k_stretch_class = [] {
    std::array<std::uint8_t, 256> out{};
    for (int b = 0; b < 0x80; ++b) {
        const std::uint8_t bits = k_class_stage2[b];
        out[b] = (bits & k_letter) != 0   ? k_ascii_letter
                 : (bits & k_number) != 0 ? k_ascii_digit
                 : b == '\r' || b == '\n' ? k_line_break
                 : (bits & k_space) != 0  ? k_other_space
                 : b == '\''              ? k_apostrophe
                 : b == '/'               ? k_slash
                                          : k_mark;
    }
    return out;
}();

// Bit `before * 8 + after`: whether the place between two bytes of those classes ends a piece in
// both patterns, as stretch_end says.
constexpr std::uint64_t k_stretch_ends = [] {
    std::uint64_t out = 0;
    const auto set = [&out](int before, int after) {
        out |= std::uint64_t{1} << (before * 8 + after);
    };
    for (const int after : {k_line_break, k_other_space, k_slash, k_mark}) {
        set(k_ascii_letter, after);
        set(k_ascii_digit, after);
    }
    set(k_ascii_letter, k_ascii_digit);
    set(k_ascii_digit, k_ascii_letter);
    for (const int before : {k_apostrophe, k_slash, k_mark}) {
        set(before, k_ascii_digit);
        set(before, k_other_space);
    }
    for (const int after : {k_ascii_letter, k_ascii_digit, k_apostrophe, k_mark})
        set(k_line_break, after);
    return out;
}();

} // namespace

std::size_t stretch_end(std::string_view text, std::size_t begin, std::size_t most) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::size_t last = most < n - begin ? begin + most + 1 : n;
    unsigned before = k_stretch_class[bytes[begin]];
    for (std::size_t q = begin + 1; q < last; ++q) {
        const unsigned after = k_stretch_class[bytes[q]];
        if ((k_stretch_ends >> (before * 8 + after) & 1) != 0)
            return q;
        before = after;
    }
    return last;
}

namespace {

// Bit i of each mask: the byte at i of the 64 read is of that class.
struct ClassMasks {
    std::uint64_t letter = 0;
    std::uint64_t digit = 0;
    std::uint64_t line_break = 0;
    std::uint64_t other_space = 0;
    std::uint64_t space = 0; // ' ' alone, of the other white space
    std::uint64_t apostrophe = 0;
    std::uint64_t slash = 0;
    std::uint64_t mark = 0;
};

#if defined(__SSE2__)
// Sixteen bytes at a time, each class by a compare or two; unsigned ranges by the least of the
// byte and the bound, as SSE2 compares bytes signed.
ClassMasks class_masks(const unsigned char* bytes) {
    const auto in_range = [](__m128i v, unsigned char low, unsigned char span) {
        const __m128i from = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low)));
        return _mm_cmpeq_epi8(_mm_min_epu8(from, _mm_set1_epi8(static_cast<char>(span))), from);
    };
    const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const auto bits = [](__m128i v, int part) {
        return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(v)))
               << (16 * part);
    };
    ClassMasks out;
    std::uint64_t beyond = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i v =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * static_cast<int>(part)));
        const __m128i letter = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 25);
        const __m128i digit = in_range(v, '0', 9);
        const __m128i line_break = _mm_or_si128(is(v, '\r'), is(v, '\n'));
        // \t, \v, \f and the space.
        const __m128i blank = is(v, ' ');
        const __m128i space =
            _mm_andnot_si128(line_break, _mm_or_si128(in_range(v, '\t', 4), blank));
        const __m128i apostrophe = is(v, '\'');
        const __m128i slash = is(v, '/');
        out.letter |= bits(letter, part);
        out.digit |= bits(digit, part);
        out.line_break |= bits(line_break, part);
        out.other_space |= bits(space, part);
        out.space |= bits(blank, part);
        out.apostrophe |= bits(apostrophe, part);
        out.slash |= bits(slash, part);
        beyond |= bits(v, part);
    }
    out.mark = ~(out.letter | out.digit | out.line_break | out.other_space | out.apostrophe |
                 out.slash | beyond);
    return out;
}
#else
ClassMasks class_masks(const unsigned char* bytes) {
    ClassMasks out;
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        switch (k_stretch_class[bytes[i]]) {
        case k_ascii_letter:
            out.letter |= bit;
            break;
        case k_ascii_digit:
            out.digit |= bit;
            break;
        case k_line_break:
            out.line_break |= bit;
            break;
        case k_other_space:
            out.other_space |= bit;
            if (bytes[i] == ' ')
                out.space |= bit;
            break;
        case k_apostrophe:
            out.apostrophe |= bit;
            break;
        case k_slash:
            out.slash |= bit;
            break;
        case k_mark:
            out.mark |= bit;
            break;
        default:
            break;
        }
    }
    return out;
}
#endif

} // namespace

StretchWindow stretch_window(std::string_view text, std::size_t begin) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + begin;
    const std::size_t left = text.size() - begin;
    // The 64 bytes from `begin` and the one after them; near the end of the text, a copy with
    // bytes after its end that are read as nothing.
    unsigned char copy[65];
    if (left < 65) {
        std::memset(copy, 0, sizeof copy);
        std::memcpy(copy, bytes, left);
        bytes = copy;
    }
    const ClassMasks now = class_masks(bytes);
    // The class of the byte after each: the next one's bit, the 65th byte's at the top.
    const auto next = [&](std::uint64_t mask, std::uint8_t cls) {
        return mask >> 1 | std::uint64_t{k_stretch_class[bytes[64]] == cls} << 63;
    };
    const std::uint64_t letter = next(now.letter, k_ascii_letter);
    const std::uint64_t digit = next(now.digit, k_ascii_digit);
    const std::uint64_t line_break = next(now.line_break, k_line_break);
    const std::uint64_t other_space = next(now.other_space, k_other_space);
    const std::uint64_t apostrophe = next(now.apostrophe, k_apostrophe);
    const std::uint64_t slash = next(now.slash, k_slash);
    const std::uint64_t mark = next(now.mark, k_mark);
    // The places of stretch_end, as k_stretch_ends holds them.
    StretchWindow out;
    out.ends = ((now.letter | now.digit) & (line_break | other_space | slash | mark)) |
               (now.letter & digit) | (now.digit & letter) |
               ((now.apostrophe | now.slash | now.mark) & (digit | other_space)) |
               (now.line_break & (letter | digit | apostrophe | mark));
    out.digits = now.digit;
    out.spaces = now.space;
    if (left < 65) {
        // Nothing after the end of the text, which is a place of its own.
        const std::uint64_t within = (std::uint64_t{1} << (left - 1)) - 1;
        out.ends = (out.ends & within) | std::uint64_t{1} << (left - 1);
        out.digits &= within << 1 | 1;
        out.spaces &= within << 1 | 1;
    }
    return out;
}

std::uint8_t classes(std::uint32_t code_point) {
    if (code_point > 0x10ffff)
        return 0;
    return k_class_stage2[static_cast<std::size_t>(k_class_stage1[code_point >> 8]) * 256 +
                          (code_point & 0xff)];
}

std::size_t cl100k_piece_end(std::string_view text, std::size_t begin) {
    // Fast path: an ASCII word, alone or after one ASCII character the prefix takes (not an
    // apostrophe, which may start a contraction first).
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    unsigned char b0 = bytes[begin];
    std::size_t word =
        ascii_letter(b0) ? begin
        : ascii_prefix(b0) && b0 != '\'' && begin + 1 < n && ascii_letter(bytes[begin + 1])
            ? begin + 1
            : n;
    if (word < n)
        if (std::size_t end = ascii_word_end(bytes, n, word, false))
            return end;
    Scanner s(text);
    // Nor can an ASCII character other than the apostrophe that is followed by nothing or by an
    // ASCII non-letter start a contraction or a word.
    bool word_next = begin + 1 < n && (bytes[begin + 1] >= 0x80 || ascii_letter(bytes[begin + 1]));
    if (b0 < 0x80 && b0 != '\'' && !ascii_letter(b0) && !word_next) {
        if (std::size_t end = ascii_later_end(bytes, n, begin, false))
            return end;
        if (std::size_t end = s.number_end(begin))
            return end;
        if (std::size_t end = s.punctuation_end(begin, false))
            return end;
        return s.white_space_end(begin);
    }
    Char c0 = s.at(begin);
    if (c0.len == 0)
        return s.invalid_end(begin);
    if (std::size_t length = s.contraction(begin))
        return begin + length;
    if ((c0.bits & k_letter) != 0)
        return s.skip_while(begin, k_letter);
    if (Scanner::is_prefix(c0)) {
        Char c1 = s.at(begin + c0.len);
        if (c1.len != 0 && (c1.bits & k_letter) != 0)
            return s.skip_while(begin + c0.len, k_letter);
    }
    if (std::size_t end = s.number_end(begin))
        return end;
    if (std::size_t end = s.punctuation_end(begin, false))
        return end;
    return s.white_space_end(begin);
}

std::size_t o200k_piece_end(std::string_view text, std::size_t begin) {
    // Fast path: an ASCII word, alone or after one ASCII character the prefix takes, with its
    // contraction.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    unsigned char b0 = bytes[begin];
    std::size_t word = ascii_letter(b0) ? begin
                       : ascii_prefix(b0) && begin + 1 < n && ascii_letter(bytes[begin + 1])
                           ? begin + 1
                           : n;
    Scanner s(text);
    if (word < n)
        if (std::size_t end = ascii_word_end(bytes, n, word, true))
            return end + s.contraction(end);
    // An ASCII digit starts no word, and neither does an ASCII character that is followed by
    // nothing or by an ASCII non-letter: straight to the later alternatives.
    if (b0 >= '0' && b0 <= '9') {
        if (std::size_t end = ascii_later_end(bytes, n, begin, true))
            return end;
        return s.number_end(begin);
    }
    bool word_next = begin + 1 < n && (bytes[begin + 1] >= 0x80 || ascii_letter(bytes[begin + 1]));
    if (b0 < 0x80 && !ascii_letter(b0) && !word_next) {
        if (std::size_t end = ascii_later_end(bytes, n, begin, true))
            return end;
        if (std::size_t end = s.punctuation_end(begin, true))
            return end;
        return s.white_space_end(begin);
    }
    Char c0 = s.at(begin);
    if (c0.len == 0)
        return s.invalid_end(begin);
    bool prefix = Scanner::is_prefix(c0);
    // The optional first character is tried taken, then left out (a mark can be either).
    if (prefix)
        if (std::size_t end = o200k_lower_word(s, begin + c0.len))
            return end;
    if (std::size_t end = o200k_lower_word(s, begin))
        return end;
    if (prefix)
        if (std::size_t end = o200k_upper_word(s, begin + c0.len))
            return end;
    if (std::size_t end = o200k_upper_word(s, begin))
        return end;
    if (std::size_t end = s.number_end(begin))
        return end;
    if (std::size_t end = s.punctuation_end(begin, true))
        return end;
    return s.white_space_end(begin);
}

} // namespace tavrel::tokens::bpe_scan
