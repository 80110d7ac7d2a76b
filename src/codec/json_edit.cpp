// The format-preserving JSON edit: one pass checks the document as the parser (or the dialect's
// reader) does and notes where the objects of the path and their members lie; the change is then
// a splice laid out like the members around it, and one for each earlier member of the name.
#include "codec/json_edit.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "codec/ascii.hpp"
#include "codec/utf8.hpp"

namespace tavrel::codec::json {

void Splice::apply_to(std::string& document) const {
    document.replace(begin, end - begin, text);
}

void Edit::apply_to(std::string& document) const {
    for (auto splice = splices.rbegin(); splice != splices.rend(); ++splice)
        splice->apply_to(document);
}

namespace {

// As deep as the parser nests.
constexpr std::size_t k_edit_max_depth = 128;

// A number whose leading digit stands this many places before the point is beyond the largest
// double; one place fewer may be, which the conversion decides.
constexpr long long k_places_beyond_double = 310;

constexpr std::size_t k_none = static_cast<std::size_t>(-1);

// Where a member lies: the white space before it (from just after its `{` or `,`), its key with
// the quotes, its value, and the comma after it (k_none for none).
struct MemberSpan {
    std::size_t gap_begin = 0;
    std::size_t key_begin = 0;
    std::size_t key_end = 0;
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
    std::size_t comma = k_none;
};

// What the scan notes of an object on the path.
struct PathObject {
    std::size_t open = 0;
    std::size_t close = 0;
    std::optional<MemberSpan> last;
    // The member being read, and whether it is the path's next name or the key.
    MemberSpan current;
    bool current_selected = false;
    bool current_target = false;
    // The last member named as the path's next step, and whether its value is an object.
    std::optional<MemberSpan> selected;
    bool selected_is_object = false;
    // Every member named as the key (in the path's last object), in order.
    std::vector<MemberSpan> targets;
    // A comma after the last member, where the dialect allows one.
    std::optional<std::size_t> trailing_comma;
};

bool is_json_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// First byte at or after p that ends a plain run of a string body: '"', '\\', a control byte or a
// byte of a multi-byte sequence. Eight bytes at a time: an agent's file is mostly string bodies.
const char* plain_run(const char* p, const char* end) {
    constexpr std::uint64_t k_ones = 0x0101010101010101ULL;
    constexpr std::uint64_t k_highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t quote = word ^ (k_ones * '"');
        const std::uint64_t backslash = word ^ (k_ones * '\\');
        // The high bit of each byte that is below 0x20, a quote or a backslash (exact for the
        // first such byte, which is all that is used), or that is not ASCII.
        const std::uint64_t hits = (((word - k_ones * 0x20) & ~word) | ((quote - k_ones) & ~quote) |
                                    ((backslash - k_ones) & ~backslash) | word) &
                                   k_highs;
        if (hits != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return p + std::countr_zero(hits) / 8;
            break;
        }
        p += 8;
    }
    for (; p < end; ++p) {
        const auto u = static_cast<unsigned char>(*p);
        if (u == '"' || u == '\\' || u < 0x20 || u >= 0x80)
            return p;
    }
    return p;
}

// The checking pass. Its refusals are the parser's, word for word and at the same byte; a dialect
// lets through what its reader takes besides, and refuses an open comment its reader refuses.
class Scanner {
  public:
    Scanner(std::string_view text, std::span<const std::string_view> path, std::string_view key,
            const Dialect& dialect)
        : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()), m_path(path),
          m_key(key), m_dialect(dialect), m_levels(path.size() + 1) {
        m_is_object.resize(k_edit_max_depth);
    }

    bool run();
    [[nodiscard]] ParseError error() const;
    [[nodiscard]] bool root_is_object() const { return m_root_is_object; }
    [[nodiscard]] const std::vector<PathObject>& levels() const { return m_levels; }

  private:
    enum class Next : std::uint8_t { Value, Key, AfterValue };

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    std::span<const std::string_view> m_path;
    std::string_view m_key;
    Dialect m_dialect;
    const char* m_message = nullptr;
    const char* m_at = nullptr;
    // The open containers, outermost first: true for an object. Deeper than the parser nests
    // only for a JavaScript reader's dialect.
    std::vector<unsigned char> m_is_object;
    std::size_t m_depth = 0;
    // How many of the open containers, from the root in, are objects of the path (a prefix).
    std::size_t m_on_path = 0;
    bool m_root_is_object = false;
    std::vector<PathObject> m_levels;

    [[nodiscard]] std::size_t at(const char* p) const {
        return static_cast<std::size_t>(p - m_begin);
    }

    [[gnu::cold]] [[gnu::noinline]] bool fail(const char* message, const char* where) {
        m_message = message;
        m_at = where;
        return false;
    }

    // False, with the error, only for a block comment left open that the dialect refuses.
    bool skip_space() {
        while (m_p < m_end && is_json_space(*m_p))
            ++m_p;
        if (!m_dialect.comments)
            return true;
        return skip_comments();
    }
    bool skip_comments();

    // The innermost open container is an object of the path.
    [[nodiscard]] bool in_path_object() const { return m_depth != 0 && m_depth == m_on_path; }

    bool value(Next& next);
    bool open_container(bool object, Next& next);
    // m_p is at the first byte of an element or a member, `gap` where the blanks before it begin.
    bool entry_begins(bool object, std::size_t gap, Next& next);
    void close_container();
    bool member_key();
    bool after_value(Next& next);
    bool string(bool* escaped);
    bool escape();
    bool hex4(std::uint32_t& out);
    bool literal(std::string_view word);
    bool number();
};

bool Scanner::run() {
    if (m_dialect.byte_order_mark && std::string_view(m_p, at(m_end)).starts_with("\xEF\xBB\xBF"))
        m_p += 3;
    if (!skip_space())
        return false;
    Next next = Next::Value;
    for (;;) {
        switch (next) {
        case Next::Value:
            if (!value(next))
                return false;
            break;
        case Next::Key:
            if (!member_key())
                return false;
            next = Next::Value;
            break;
        case Next::AfterValue:
            if (m_depth == 0) {
                if (!skip_space())
                    return false;
                if (m_p != m_end)
                    return fail("trailing characters", m_p);
                return true;
            }
            if (!after_value(next))
                return false;
            break;
        }
    }
}

// m_p is at the first byte that is not white space: comments and the white space after them. A
// comment is text like the rest, so its bytes are UTF-8 too.
bool Scanner::skip_comments() {
    while (m_end - m_p >= 2 && m_p[0] == '/') {
        const char* body = m_p + 2;
        const char* body_end = nullptr;
        if (m_p[1] == '/') {
            m_p += 2;
            while (m_p < m_end && *m_p != '\n' &&
                   !(m_dialect.comment_ends_at_return && *m_p == '\r'))
                ++m_p;
            body_end = m_p;
        } else if (m_p[1] == '*') {
            const std::string_view rest(m_p + 2, at(m_end) - at(m_p) - 2);
            const std::size_t close = rest.find("*/");
            if (close == std::string_view::npos) {
                if (!m_dialect.open_comment_runs_to_end)
                    return fail("EOF while parsing a comment", m_end);
                m_p = m_end;
            } else {
                m_p += 2 + close + 2;
            }
            body_end = body + std::min(close, rest.size());
        } else {
            // A lone slash is no white space: what comes next refuses it.
            return true;
        }
        const std::string_view text(body, static_cast<std::size_t>(body_end - body));
        if (const std::size_t bad = utf8::first_invalid(text); bad != text.size())
            return fail("invalid unicode code point", body + bad);
        while (m_p < m_end && is_json_space(*m_p))
            ++m_p;
    }
    return true;
}

ParseError Scanner::error() const {
    // The column of the offending byte, 1-based; at the end of the input the length of the last
    // line, and a line feed that is itself refused counts as column 0 of the next line.
    const std::string_view text(m_begin, at(m_end));
    const std::size_t index = std::min(at(m_at) + 1, text.size());
    const std::string_view before = text.substr(0, index);
    const std::size_t last_break = before.rfind('\n');
    const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
    const auto breaks = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    return ParseError{m_message, breaks + 1, index - line_start};
}

bool Scanner::value(Next& next) {
    if (m_p == m_end)
        return fail("EOF while parsing a value", m_end);
    next = Next::AfterValue;
    switch (*m_p) {
    case '{':
        return open_container(true, next);
    case '[':
        return open_container(false, next);
    case '"':
        ++m_p;
        return string(nullptr);
    case 't':
        return literal("true");
    case 'f':
        return literal("false");
    case 'n':
        return literal("null");
    default:
        if (*m_p == '-' || ascii::is_digit(*m_p))
            return number();
        return fail("expected value", m_p);
    }
}

bool Scanner::open_container(bool object, Next& next) {
    if (m_depth == m_is_object.size()) {
        if (!m_dialect.javascript_values)
            return fail("recursion limit exceeded", m_p);
        m_is_object.resize(m_is_object.size() * 2);
    }
    if (object && m_depth == m_on_path && m_depth < m_levels.size()) {
        // The root, or the value of the member the path names next.
        bool on_path = m_depth == 0;
        if (on_path)
            m_root_is_object = true;
        else if (PathObject& parent = m_levels[m_depth - 1]; parent.current_selected)
            on_path = parent.selected_is_object = true;
        if (on_path) {
            m_levels[m_depth].open = at(m_p);
            m_on_path = m_depth + 1;
        }
    }
    m_is_object[m_depth++] = object ? 1 : 0;
    ++m_p;
    const std::size_t inside = at(m_p);
    if (!skip_space())
        return false;
    if (m_p == m_end)
        return fail(object ? "EOF while parsing an object" : "EOF while parsing a list", m_end);
    if (*m_p == (object ? '}' : ']')) {
        close_container();
        ++m_p;
        return true;
    }
    return entry_begins(object, inside, next);
}

bool Scanner::entry_begins(bool object, std::size_t gap, Next& next) {
    if (!object) {
        next = Next::Value;
        return true;
    }
    if (*m_p != '"')
        return fail("key must be a string", m_p);
    if (in_path_object()) {
        MemberSpan& current = m_levels[m_depth - 1].current;
        current.gap_begin = gap;
        current.comma = k_none;
    }
    next = Next::Key;
    return true;
}

void Scanner::close_container() {
    --m_depth;
    if (m_depth < m_on_path) {
        m_levels[m_depth].close = at(m_p);
        m_on_path = m_depth;
    }
}

// The text of a key the scan found well-formed, escapes decoded.
std::string decoded_key(std::string_view raw) {
    std::string out;
    auto hex = [&](std::size_t from) {
        std::uint32_t n = 0;
        for (std::size_t i = from; i < from + 4; ++i)
            n = (n << 4) | static_cast<std::uint32_t>(utf8::hex_value(raw[i]));
        return n;
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        const char c = raw[++i];
        switch (c) {
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            std::uint32_t unit = hex(i + 1);
            i += 4;
            // A pair makes one character; a lone surrogate (a JavaScript reader's dialect lets
            // one through) names none, and reads as the replacement character.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 6 < raw.size() && raw[i + 1] == '\\' &&
                raw[i + 2] == 'u') {
                if (const std::uint32_t low = hex(i + 3); low >= 0xDC00 && low <= 0xDFFF) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
            }
            utf8::append(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
            break;
        }
        default:
            // '"', '\\' and '/' stand for themselves.
            out += c;
        }
    }
    return out;
}

bool key_is(std::string_view raw, bool escaped, std::string_view name) {
    return escaped ? decoded_key(raw) == name : raw == name;
}

bool Scanner::member_key() {
    const std::size_t key_begin = at(m_p);
    ++m_p;
    bool escaped = false;
    if (!string(&escaped))
        return false;
    PathObject* object = in_path_object() ? &m_levels[m_depth - 1] : nullptr;
    if (object != nullptr) {
        const std::size_t level = m_depth - 1;
        object->current.key_begin = key_begin;
        object->current.key_end = at(m_p);
        const std::string_view raw(m_begin + key_begin + 1, at(m_p) - key_begin - 2);
        object->current_selected = false;
        object->current_target = false;
        if (level < m_path.size()) {
            if (key_is(raw, escaped, m_path[level])) {
                object->current_selected = true;
                object->selected_is_object = false;
                m_levels[level + 1] = PathObject{};
            }
        } else if (key_is(raw, escaped, m_key)) {
            object->current_target = true;
        }
    }
    if (!skip_space())
        return false;
    if (m_p == m_end)
        return fail("EOF while parsing an object", m_end);
    if (*m_p != ':')
        return fail("expected `:`", m_p);
    ++m_p;
    if (!skip_space())
        return false;
    if (object != nullptr)
        object->current.value_begin = at(m_p);
    return true;
}

// The member just read, with its comma if it has one, is noted.
void commit_member(PathObject& o) {
    o.last = o.current;
    if (o.current_selected)
        o.selected = o.current;
    if (o.current_target)
        o.targets.push_back(o.current);
}

bool Scanner::after_value(Next& next) {
    const bool object = m_is_object[m_depth - 1] != 0;
    PathObject* o = object && in_path_object() ? &m_levels[m_depth - 1] : nullptr;
    if (o != nullptr)
        o->current.value_end = at(m_p);
    if (!skip_space())
        return false;
    if (m_p == m_end)
        return fail(object ? "EOF while parsing an object" : "EOF while parsing a list", m_end);
    if (*m_p == ',') {
        const std::size_t comma = at(m_p);
        if (o != nullptr) {
            o->current.comma = comma;
            commit_member(*o);
        }
        ++m_p;
        const std::size_t gap = at(m_p);
        if (!skip_space())
            return false;
        if (m_p == m_end)
            return fail("EOF while parsing a value", m_end);
        if (*m_p == (object ? '}' : ']')) {
            if (!m_dialect.trailing_commas)
                return fail("trailing comma", m_p);
            if (o != nullptr)
                o->trailing_comma = comma;
            close_container();
            ++m_p;
            next = Next::AfterValue;
            return true;
        }
        return entry_begins(object, gap, next);
    }
    if (o != nullptr)
        commit_member(*o);
    if (*m_p == (object ? '}' : ']')) {
        close_container();
        ++m_p;
        next = Next::AfterValue;
        return true;
    }
    return fail(object ? "expected `,` or `}`" : "expected `,` or `]`", m_p);
}

// m_p is just past the opening quote; on success just past the closing one.
bool Scanner::string(bool* escaped) {
    const char* p = m_p;
    for (;;) {
        p = plain_run(p, m_end);
        if (p == m_end)
            return fail("EOF while parsing a string", m_end);
        const auto u = static_cast<unsigned char>(*p);
        if (u == '"') {
            m_p = p + 1;
            return true;
        }
        if (u == '\\') {
            if (escaped != nullptr)
                *escaped = true;
            m_p = p + 1;
            if (!escape())
                return false;
            p = m_p;
            continue;
        }
        if (u < 0x20)
            return fail("control character (\\u0000-\\u001F) found while parsing a string", p);
        const std::size_t n = utf8::sequence_length(reinterpret_cast<const unsigned char*>(p),
                                                    reinterpret_cast<const unsigned char*>(m_end));
        if (n == 0)
            return fail("invalid unicode code point", p);
        p += n;
    }
}

// m_p is just past the backslash. A surrogate escape must be a leading one followed at once by
// the escape of a trailing one.
bool Scanner::escape() {
    if (m_p == m_end)
        return fail("EOF while parsing a string", m_end);
    switch (*m_p++) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
        return true;
    case 'u':
        break;
    default:
        return fail("invalid escape", m_p - 1);
    }
    std::uint32_t high = 0;
    if (!hex4(high))
        return false;
    if (m_dialect.javascript_values)
        return true;
    if (high >= 0xDC00 && high <= 0xDFFF)
        return fail("lone leading surrogate in hex escape", m_p - 1);
    if (high < 0xD800 || high > 0xDBFF)
        return true;
    for (const char expected : {'\\', 'u'}) {
        if (m_p == m_end)
            return fail("EOF while parsing a string", m_end);
        if (*m_p != expected)
            return fail("unexpected end of hex escape", m_p);
        ++m_p;
    }
    std::uint32_t low = 0;
    if (!hex4(low))
        return false;
    if (low < 0xDC00 || low > 0xDFFF)
        return fail("lone leading surrogate in hex escape", m_p - 1);
    return true;
}

bool Scanner::hex4(std::uint32_t& out) {
    // Fewer than four bytes left is the end of the string, whatever they are.
    if (m_end - m_p < 4)
        return fail("EOF while parsing a string", m_end);
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i, ++m_p) {
        const int digit = utf8::hex_value(*m_p);
        if (digit < 0)
            return fail("invalid escape", m_p);
        n = (n << 4) | static_cast<std::uint32_t>(digit);
    }
    out = n;
    return true;
}

bool Scanner::literal(std::string_view word) {
    ++m_p;
    for (std::size_t i = 1; i < word.size(); ++i, ++m_p) {
        if (m_p == m_end)
            return fail("EOF while parsing a value", m_end);
        if (*m_p != word[i])
            return fail("expected ident", m_p);
    }
    return true;
}

// A number is only checked, never converted, except on the edge of the doubles' range: the
// parser refuses one beyond the largest double and reads one below the smallest as zero.
bool Scanner::number() {
    const char* start = m_p;
    const char* p = m_p;
    if (*p == '-') {
        ++p;
        if (p == m_end)
            return fail("EOF while parsing a value", m_end);
    }
    // The value lies in [10^(places - 1), 10^places) times 10^exponent, once a digit other than
    // zero is seen.
    long long places = 0;
    bool significant = false;
    if (*p == '0') {
        ++p;
        if (p < m_end && ascii::is_digit(*p))
            return fail("invalid number", p);
    } else if (ascii::is_digit(*p)) {
        const char* digits = p;
        while (p < m_end && ascii::is_digit(*p))
            ++p;
        places = p - digits;
        significant = true;
    } else {
        return fail("invalid number", p);
    }
    auto digit_run = [&](auto on_digit) {
        if (p == m_end)
            return fail("EOF while parsing a value", m_end);
        if (!ascii::is_digit(*p))
            return fail("invalid number", p);
        for (; p < m_end && ascii::is_digit(*p); ++p)
            on_digit(*p);
        return true;
    };
    if (p < m_end && *p == '.') {
        ++p;
        const bool read = digit_run([&](char digit) {
            if (significant)
                return;
            if (digit == '0')
                --places;
            else
                significant = true;
        });
        if (!read)
            return false;
    }
    long long exponent = 0;
    if (p < m_end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool minus = false;
        if (p < m_end && (*p == '+' || *p == '-'))
            minus = *p++ == '-';
        // Bounded: past a trillion places every number is out of range or zero alike.
        const bool read = digit_run([&](char digit) {
            exponent = std::min(exponent * 10 + (digit - '0'), 1'000'000'000'000LL);
        });
        if (!read)
            return false;
        if (minus)
            exponent = -exponent;
    }
    m_p = p;
    // A JavaScript reader takes such a number for infinity.
    if (significant && !m_dialect.javascript_values &&
        places + exponent >= k_places_beyond_double - 1) {
        double ignored = 0;
        const bool beyond = places + exponent >= k_places_beyond_double ||
                            std::from_chars(start, p, ignored).ec == std::errc::result_out_of_range;
        if (beyond)
            return fail("number out of range", p - 1);
    }
    return true;
}

// How a new member and its value are laid out: on lines of their own (with the line break, the
// indentation step) or on one line (with what follows a comma), and what stands around `:`.
struct Layout {
    bool multiline = true;
    std::string_view newline = "\n";
    std::string_view unit = "  ";
    std::string_view colon = ": ";
    std::string_view comma_gap = " ";
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Only white space: no comment, which must never be copied beside a new member.
bool only_space(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_json_space);
}

class Writer {
  public:
    Writer(std::string_view text, const Dialect& dialect) : m_text(text), m_dialect(dialect) {}

    // The layout of the members of `o`, inside an object laid out as `parent` (none for the root).
    [[nodiscard]] Layout layout_of(const PathObject& o, const Layout* parent) const;

    // `name`: `value` as the last member of `o`, in one or two splices appended to `out`.
    void insert(const PathObject& o, const Layout& layout, std::string_view name,
                const Value& value, std::vector<Splice>& out) const;
    // The value of `member` of `o` becomes `value`.
    [[nodiscard]] Splice replace(const MemberSpan& member, const Layout& layout,
                                 const Value& value) const;
    // `member`, which a comma and another member follow, is taken out.
    [[nodiscard]] Splice remove(const MemberSpan& member) const;

  private:
    std::string_view m_text;
    Dialect m_dialect;

    [[nodiscard]] std::string_view between(std::size_t begin, std::size_t end) const {
        return m_text.substr(begin, end - begin);
    }
    // The blanks that start the line holding `pos`.
    [[nodiscard]] std::string_view line_indent(std::size_t pos) const;
    // Only blanks stand before `pos` on its line.
    [[nodiscard]] bool begins_line(std::size_t pos) const {
        const std::size_t start = pos - line_indent(pos).size();
        return start == 0 || m_text[start - 1] == '\n';
    }
    [[nodiscard]] std::string member_text(std::string_view name, const Value& value,
                                          std::string_view indent, const Layout& layout) const;
    // Past the comments that follow `pos` on its line (a member's own remarks, which stay with
    // it); `pos` when none do. `line_comment` tells whether the last one runs to the line's end.
    [[nodiscard]] std::size_t after_own_comments(std::size_t pos, bool& line_comment) const;
};

Layout Writer::layout_of(const PathObject& o, const Layout* parent) const {
    Layout layout = parent ? *parent : Layout{};
    if (!o.last) {
        // An empty object tells only whether it spans lines; the rest comes from around it.
        const std::string_view inside = between(o.open + 1, o.close);
        if (inside.find('\n') != std::string_view::npos)
            layout.multiline = true;
        if (parent == nullptr) {
            const std::size_t lf = m_text.find('\n');
            if (lf != std::string_view::npos && lf > 0 && m_text[lf - 1] == '\r')
                layout.newline = "\r\n";
        }
        return layout;
    }
    const MemberSpan& last = *o.last;
    const std::string_view colon = between(last.key_end, last.value_begin);
    if (colon.find_first_of("\r\n/") == std::string_view::npos)
        layout.colon = colon;
    const std::string_view gap = between(last.gap_begin, last.key_begin);
    const std::size_t lf = gap.rfind('\n');
    if (lf == std::string_view::npos) {
        layout.multiline = false;
        // What follows the opening brace is no comma's gap: a lone member's colon tells whether
        // the object is spaced.
        if (last.gap_begin != o.open + 1 && only_space(gap))
            layout.comma_gap = gap;
        else
            layout.comma_gap = colon.ends_with(' ') || !only_space(gap) ? " " : "";
        return layout;
    }
    layout.multiline = true;
    layout.newline = lf > 0 && gap[lf - 1] == '\r' ? "\r\n" : "\n";
    // The step is what the members stand in from the closing brace's line.
    const std::string_view indent = line_indent(last.key_begin);
    const std::string_view closing = between(last.value_end, o.close);
    if (closing.find('\n') != std::string_view::npos && begins_line(o.close)) {
        const std::string_view outer = line_indent(o.close);
        if (indent.size() > outer.size() && indent.starts_with(outer)) {
            layout.unit = indent.substr(outer.size());
            return layout;
        }
    }
    // The root's members stand one step in.
    if (parent == nullptr && !indent.empty())
        layout.unit = indent;
    return layout;
}

std::string_view Writer::line_indent(std::size_t pos) const {
    const std::size_t lf = pos == 0 ? std::string_view::npos : m_text.rfind('\n', pos - 1);
    std::size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
    std::size_t end = begin;
    while (end < pos && is_blank(m_text[end]))
        ++end;
    return between(begin, end);
}

std::size_t Writer::after_own_comments(std::size_t pos, bool& line_comment) const {
    line_comment = false;
    if (!m_dialect.comments)
        return pos;
    std::size_t end = pos;
    std::size_t p = pos;
    for (;;) {
        while (p < m_text.size() && is_blank(m_text[p]))
            ++p;
        if (p + 1 >= m_text.size() || m_text[p] != '/')
            return end;
        if (m_text[p + 1] == '/') {
            const std::size_t line_end =
                m_text.find_first_of(m_dialect.comment_ends_at_return ? "\r\n" : "\n", p);
            // The object closes after the comment, so its line does end.
            end = line_end;
            // A line break of two bytes stays whole after the comment.
            if (m_text[end] == '\n' && m_text[end - 1] == '\r')
                --end;
            line_comment = true;
            return end;
        }
        if (m_text[p + 1] != '*')
            return end;
        // Closed: the object's brace comes after it.
        p = m_text.find("*/", p + 2) + 2;
        end = p;
    }
}

// The value as the pretty writer spells it, with its line breaks, indentation and colons
// replaced by the layout's; on one line, what the layout puts after a comma.
std::string laid_out(const Value& value, std::string_view indent, const Layout& layout) {
    const std::string pretty = write_pretty(value);
    std::string out;
    out.reserve(pretty.size() + pretty.size() / 2);
    bool in_string = false;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        if (in_string) {
            out += c;
            if (c == '\\')
                out += pretty[++i];
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            out += c;
            break;
        case ':':
            // Always followed by one space.
            out += layout.colon;
            ++i;
            break;
        case '\n': {
            std::size_t spaces = 0;
            while (i + 1 < pretty.size() && pretty[i + 1] == ' ') {
                ++spaces;
                ++i;
            }
            if (layout.multiline) {
                out += layout.newline;
                out += indent;
                for (std::size_t step = 0; step < spaces / 2; ++step)
                    out += layout.unit;
            } else if (out.ends_with(',')) {
                out += layout.comma_gap;
            }
            break;
        }
        default:
            out += c;
        }
    }
    return out;
}

std::string Writer::member_text(std::string_view name, const Value& value, std::string_view indent,
                                const Layout& layout) const {
    std::string out = "\"";
    write_escaped(out, name);
    out += '"';
    out += layout.colon;
    out += laid_out(value, indent, layout);
    return out;
}

void Writer::insert(const PathObject& o, const Layout& layout, std::string_view name,
                    const Value& value, std::vector<Splice>& out) const {
    if (o.last) {
        const std::string_view indent =
            layout.multiline ? line_indent(o.last->key_begin) : std::string_view();
        // After the member's comma when it has one (the dialect lets the last keep it), and
        // after the comments that end its line.
        const bool comma_kept = o.trailing_comma.has_value();
        const std::size_t anchor = comma_kept ? *o.trailing_comma + 1 : o.last->value_end;
        bool line_comment = false;
        const std::size_t at = after_own_comments(anchor, line_comment);
        std::string text;
        if (!comma_kept) {
            if (at != anchor)
                out.push_back(Splice{anchor, anchor, ","});
            else
                text = ",";
        }
        if (layout.multiline || line_comment) {
            text += layout.newline;
            text += layout.multiline ? indent : line_indent(o.last->key_begin);
        } else {
            text += layout.comma_gap;
        }
        text += member_text(name, value, indent, layout);
        if (comma_kept)
            text += ',';
        out.push_back(Splice{at, at, std::move(text)});
        return;
    }
    const std::string_view inside = between(o.open + 1, o.close);
    if (!only_space(inside)) {
        // Comments in an empty object stay, the member after them.
        if (!layout.multiline) {
            const bool spaced = is_blank(m_text[o.close - 1]);
            out.push_back(Splice{o.close, o.close,
                                 (spaced ? "" : " ") + member_text(name, value, {}, layout)});
            return;
        }
        const std::string_view outer = line_indent(o.open);
        std::string inner(outer);
        inner += layout.unit;
        // When the brace begins its line, the member goes on a line of its own above it.
        const bool own_line = begins_line(o.close);
        const std::size_t at = own_line ? o.close - line_indent(o.close).size() : o.close;
        std::string text(own_line ? std::string_view() : layout.newline);
        text += inner;
        text += member_text(name, value, inner, layout);
        text += layout.newline;
        if (!own_line)
            text += outer;
        out.push_back(Splice{at, at, std::move(text)});
        return;
    }
    // The white space of an empty object gives way to the member.
    if (!layout.multiline) {
        out.push_back(Splice{o.open + 1, o.close, member_text(name, value, {}, layout)});
        return;
    }
    const std::string_view outer = line_indent(o.open);
    std::string inner(outer);
    inner += layout.unit;
    std::string text(layout.newline);
    text += inner;
    text += member_text(name, value, inner, layout);
    text += layout.newline;
    text += outer;
    out.push_back(Splice{o.open + 1, o.close, std::move(text)});
}

Splice Writer::replace(const MemberSpan& member, const Layout& layout, const Value& value) const {
    const std::string_view indent =
        layout.multiline ? line_indent(member.key_begin) : std::string_view();
    return Splice{member.value_begin, member.value_end, laid_out(value, indent, layout)};
}

Splice Writer::remove(const MemberSpan& member) const {
    // The member and its comma, and the blanks after them; its whole line when it has one of its
    // own. What else stands around it (a comment on its line, say) stays.
    const std::size_t begin = member.key_begin;
    std::size_t end = member.comma + 1;
    while (end < m_text.size() && is_blank(m_text[end]))
        ++end;
    const std::string_view indent = line_indent(begin);
    if (begins_line(begin) && end < m_text.size()) {
        std::size_t line_end = end;
        if (m_text[line_end] == '\r' && line_end + 1 < m_text.size() &&
            m_text[line_end + 1] == '\n')
            ++line_end;
        if (m_text[line_end] == '\n')
            return Splice{begin - indent.size(), line_end + 1, {}};
    }
    return Splice{begin, end, {}};
}

EditError not_an_object(std::size_t depth) {
    EditError e;
    e.kind = EditError::Kind::NotAnObject;
    e.depth = depth;
    return e;
}

EditError not_utf8(std::string_view in) {
    EditError e;
    e.kind = EditError::Kind::NotUtf8;
    e.in = in;
    return e;
}

// Where the value, the key or the path holds bytes that are not UTF-8: "string" or "key", or
// nothing. The value's nesting is walked with a stack of its own: a value made in code may nest
// deeper than any stack of calls would take.
std::optional<std::string_view> not_utf8_in(std::span<const std::string_view> path,
                                            std::string_view key, const Value& value) {
    if (!utf8::is_valid(key) || !std::all_of(path.begin(), path.end(), [](std::string_view name) {
            return utf8::is_valid(name);
        }))
        return "key";
    std::vector<const Value*> pending{&value};
    while (!pending.empty()) {
        const Value* at = pending.back();
        pending.pop_back();
        if (at->is_string()) {
            if (!utf8::is_valid(at->as_string()))
                return "string";
        } else if (at->is_array()) {
            for (const Value& item : at->as_array())
                pending.push_back(&item);
        } else if (at->is_object()) {
            for (const Member& member : at->as_object()) {
                if (!utf8::is_valid(member.key))
                    return "key";
                pending.push_back(&member.value);
            }
        }
    }
    return std::nullopt;
}

} // namespace

tl::expected<Edit, EditError> set_member(std::string_view document,
                                         std::span<const std::string_view> path,
                                         std::string_view key, const Value& value,
                                         const Dialect& dialect) {
    if (const auto in = not_utf8_in(path, key, value))
        return tl::unexpected(not_utf8(*in));
    Scanner scan(document, path, key, dialect);
    if (!scan.run())
        return tl::unexpected(EditError{EditError::Kind::Syntax, scan.error(), 0});
    if (!scan.root_is_object())
        return tl::unexpected(not_an_object(0));
    const Writer writer(document, dialect);
    const std::vector<PathObject>& levels = scan.levels();
    Layout layout = writer.layout_of(levels[0], nullptr);
    Edit edit;
    for (std::size_t level = 0; level < path.size(); ++level) {
        const PathObject& o = levels[level];
        if (!o.selected) {
            // The rest of the path is made, around the member.
            Value nested = value;
            for (std::size_t inner = path.size(); inner-- > level;) {
                Object wrapper;
                wrapper.append(std::string(inner + 1 < path.size() ? path[inner + 1] : key),
                               std::move(nested));
                nested = std::move(wrapper);
            }
            writer.insert(o, layout, path[level], nested, edit.splices);
            return edit;
        }
        if (!o.selected_is_object)
            return tl::unexpected(not_an_object(level + 1));
        layout = writer.layout_of(levels[level + 1], &layout);
    }
    const PathObject& last = levels[path.size()];
    if (last.targets.empty()) {
        writer.insert(last, layout, key, value, edit.splices);
        return edit;
    }
    for (std::size_t i = 0; i + 1 < last.targets.size(); ++i)
        edit.splices.push_back(writer.remove(last.targets[i]));
    edit.removed = last.targets.size() - 1;
    edit.splices.push_back(writer.replace(last.targets.back(), layout, value));
    return edit;
}

} // namespace tavrel::codec::json
