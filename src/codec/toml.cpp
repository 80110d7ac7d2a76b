// The TOML tree itself, date-times, and the texts errors and found values are shown with.
#include "codec/toml.hpp"

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "codec/ascii.hpp"
#include "codec/json.hpp"
#include "codec/record.hpp"
#include "codec/toml_detail.hpp"

namespace tavrel::codec::toml {

// ---------------------------------------------------------------------------------------------
// Arrays and tables

Array::Array(std::initializer_list<Item> items) : m_items(items) {}

// Moved into place; the reference returned is to the element held by the array, not to the
// argument.
Item& Array::push_back(Item item) {
    m_items.push_back(std::move(item));
    return m_items.back();
}

// Order counts here, unlike in tables: items are compared pairwise through the equality of Item,
// which recurses into nested arrays and tables.
bool operator==(const Array& a, const Array& b) {
    return a.m_items == b.m_items;
}

// Small tables are searched in a line; from this size on a hash index keeps a document with
// many keys in one table from costing the square of its size.
constexpr std::size_t k_index_from = 16;

// Maps a key to its position in m_entries. Positions rather than pointers are held, so they stay
// right when the entries are reallocated by growth or handed over by a move. A table has no index
// until it reaches k_index_from entries.
struct Table::Index {
    std::unordered_map<std::string, std::size_t> positions;
};

Table::Table() = default;
Table::Table(TableKind kind) : m_kind(kind) {}
// The index belongs to one table, so a copy builds its own, and only when it is large enough to
// need one.
Table::Table(const Table& other) : m_entries(other.m_entries), m_kind(other.m_kind) {
    if (m_entries.size() >= k_index_from)
        rebuild_index();
}
Table::Table(Table&& other) noexcept = default;
Table& Table::operator=(const Table& other) {
    if (this != &other) {
        m_entries = other.m_entries;
        m_kind = other.m_kind;
        // The old index describes the entries just replaced. Since find_entry prefers an index
        // whenever there is one, keeping it would give wrong positions, even past the end of a
        // shorter copy.
        m_index.reset();
        if (m_entries.size() >= k_index_from)
            rebuild_index();
    }
    return *this;
}
Table& Table::operator=(Table&& other) noexcept = default;
// Defaulted here and not in the class, because destroying the owned Index needs its complete type,
// which this source file defines.
Table::~Table() = default;

// Throws away any earlier index and numbers the entries afresh. Should a key stand twice, emplace
// keeps the first position, which is also the one the linear search finds.
void Table::rebuild_index() {
    m_index = std::make_unique<Index>();
    m_index->positions.reserve(m_entries.size() * 2);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        m_index->positions.emplace(m_entries[i].key, i);
}

// To be called once entry i is already in m_entries. With 15 entries there is no index; when the
// 16th arrives, the rebuild takes in all of them, i included.
void Table::index_entry(std::size_t i) {
    if (m_index)
        m_index->positions.emplace(m_entries[i].key, i);
    else if (m_entries.size() >= k_index_from)
        rebuild_index();
}

// The pointer returned is into m_entries, so it holds only until an entry is added or erased. Null
// means the key is absent.
const Entry* Table::find_entry(std::string_view key) const {
    if (m_index) {
        auto it = m_index->positions.find(std::string(key));
        return it == m_index->positions.end() ? nullptr : &m_entries[it->second];
    }
    for (const Entry& e : m_entries) {
        if (e.key == key)
            return &e;
    }
    return nullptr;
}

// Shares the const search; casting the const away is sound because this overload is called on a
// table that is not const.
Entry* Table::find_entry(std::string_view key) {
    return const_cast<Entry*>(static_cast<const Table*>(this)->find_entry(key));
}

const Item* Table::find(std::string_view key) const {
    const Entry* e = find_entry(key);
    return e ? &e->value : nullptr;
}

Item* Table::find(std::string_view key) {
    Entry* e = find_entry(key);
    return e ? &e->value : nullptr;
}

// A known key keeps its place in the order and its key span, and just its value changes. A new key
// goes to the end with a default Span, as it was given by code and not read at a place in a text.
Item& Table::set(std::string key, Item value) {
    if (Entry* e = find_entry(key)) {
        e->value = std::move(value);
        return e->value;
    }
    return append(std::move(key), Span{}, std::move(value)).value;
}

// Does not look for the key first: the caller must know it is absent, as set does, or a second
// entry would be added that find never reaches. The reference returned holds until the entries
// next change.
Entry& Table::append(std::string key, Span key_span, Item value) {
    m_entries.push_back(Entry{std::move(key), key_span, std::move(value)});
    index_entry(m_entries.size() - 1);
    return m_entries.back();
}

bool Table::erase(std::string_view key) {
    const Entry* e = find_entry(key);
    if (!e)
        return false;
    m_entries.erase(m_entries.begin() + (e - m_entries.data()));
    // Entries after the erased one move down by one (erasing position 3 of 20 turns 4..19 into
    // 3..18), so their indexed positions are all stale. An index once built is kept even when the
    // table falls below k_index_from.
    if (m_index)
        rebuild_index();
    return true;
}

// Order does not matter: with equal sizes and no repeated keys, finding each key of one table in
// the other is enough. The table kind and the key spans are left out, so an inline table equals a
// standard one with the same content.
bool operator==(const Table& a, const Table& b) {
    if (a.size() != b.size())
        return false;
    for (const Entry& e : a) {
        const Item* other = b.find(e.key);
        if (!other || !(e.value == *other))
            return false;
    }
    return true;
}

// Null for an item that is no table as well as for a missing key, so the caller need not check the
// kind first.
const Item* Item::find(std::string_view key) const {
    return is_table() ? as_table().find(key) : nullptr;
}

std::string_view Item::type_name() const {
    switch (kind()) {
    case ItemKind::String:
        return "string";
    case ItemKind::Integer:
        return "integer";
    case ItemKind::Float:
        return "float";
    case ItemKind::Boolean:
        return "boolean";
    case ItemKind::Datetime:
        return "datetime";
    case ItemKind::Array:
        return "array";
    case ItemKind::Table:
        return as_table().is_inline() ? "inline table" : "table";
    }
    return "value";
}

bool operator==(const Item& a, const Item& b) {
    // Kinds are compared first, so the integer 1 and the float 1.0 differ, and the accessors below
    // are called on the right kind for both items.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case ItemKind::String:
        return a.as_string() == b.as_string();
    case ItemKind::Integer:
        return a.as_integer() == b.as_integer();
    case ItemKind::Float:
        // NaN is unequal to itself in floating point; counting two NaNs as equal lets a tree that
        // holds one equal its own copy.
        return a.as_float() == b.as_float() ||
               (std::isnan(a.as_float()) && std::isnan(b.as_float()));
    case ItemKind::Boolean:
        return a.as_boolean() == b.as_boolean();
    case ItemKind::Datetime:
        return a.as_datetime() == b.as_datetime();
    case ItemKind::Array:
        return a.as_array() == b.as_array();
    case ItemKind::Table:
        return a.as_table() == b.as_table();
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Date-times

namespace {

using ascii::is_digit;

// Takes exactly n digits or nothing: `p` and `value` are written only after all of them were read.
// "7:" fails for n = 2.
bool read_digits(std::string_view s, std::size_t& p, std::size_t n, int& value) {
    if (p + n > s.size())
        return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_digit(s[p + i]))
            return false;
        v = v * 10 + (s[p + i] - '0');
    }
    value = v;
    p += n;
    return true;
}

bool expect_char(std::string_view s, std::size_t& p, char c) {
    if (p >= s.size() || s[p] != c)
        return false;
    ++p;
    return true;
}

// `month` must be within 1 to 12, as it indexes the table; scan_datetime checks that before it
// calls. By the leap rule 2000 and 2024 have a 29 February, 1900 does not.
int days_in_month(int year, int month) {
    static constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) {
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return k_days[month - 1];
}

// Reads HH:MM:SS with an optional fraction. On failure `p` and `d` may be left half advanced,
// which is harmless to scan_datetime, as it passes its own local copies.
bool read_time(std::string_view s, std::size_t& p, Datetime& d) {
    if (!read_digits(s, p, 2, d.hour) || !expect_char(s, p, ':') ||
        !read_digits(s, p, 2, d.minute) || !expect_char(s, p, ':') ||
        !read_digits(s, p, 2, d.second)) {
        return false;
    }
    // 60 is the leap second date-times may carry.
    if (d.hour > 23 || d.minute > 59 || d.second > 60)
        return false;
    d.nanosecond = 0;
    if (p < s.size() && s[p] == '.') {
        ++p;
        std::size_t digits = 0;
        std::uint32_t ns = 0;
        while (p < s.size() && is_digit(s[p])) {
            // Digits past the ninth are read over but dropped, not rounded. Nine digits give at
            // most 999999999, which fits 32 bits.
            if (digits < 9)
                ns = ns * 10 + static_cast<std::uint32_t>(s[p] - '0');
            ++digits;
            ++p;
        }
        if (digits == 0)
            return false;
        // Scales a short fraction to nanoseconds: ".25" leaves ns = 25 after two digits, and seven
        // multiplications by ten make it 250000000.
        for (std::size_t i = digits; i < 9; ++i)
            ns *= 10;
        d.nanosecond = ns;
    }
    return true;
}

} // namespace

namespace detail {

// A look at the first bytes only: four digits and a '-' ("1979-") or two digits and a ':' ("07:").
// It tells a date-time from a number but does not say that the rest is valid.
bool starts_datetime(std::string_view s, std::size_t p) {
    auto digit_at = [&](std::size_t i) { return i < s.size() && is_digit(s[i]); };
    if (digit_at(p) && digit_at(p + 1) && digit_at(p + 2) && digit_at(p + 3) && p + 4 < s.size() &&
        s[p + 4] == '-') {
        return true;
    }
    return digit_at(p) && digit_at(p + 1) && p + 2 < s.size() && s[p + 2] == ':';
}

// Works on local copies and writes `pos` and `out` only on success, so a failed scan changes
// nothing for the caller. It stops after the date-time and does not require the text to end there.
bool scan_datetime(std::string_view s, std::size_t& pos, Datetime& out) {
    std::size_t p = pos;
    Datetime d;
    bool has_date = p + 4 < s.size() && s[p + 4] == '-';
    bool has_time = !has_date;
    if (has_date) {
        if (!read_digits(s, p, 4, d.year) || !expect_char(s, p, '-') ||
            !read_digits(s, p, 2, d.month) || !expect_char(s, p, '-') ||
            !read_digits(s, p, 2, d.day)) {
            return false;
        }
        if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month)) {
            return false;
        }
        if (p < s.size() && (s[p] == 'T' || s[p] == 't')) {
            ++p;
            has_time = true;
        } else if (p + 3 < s.size() && s[p] == ' ' && is_digit(s[p + 1]) && is_digit(s[p + 2]) &&
                   s[p + 3] == ':') {
            // A blank may stand for the T, but only where a time follows.
            ++p;
            has_time = true;
        }
    }
    if (has_time && !read_time(s, p, d))
        return false;
    // An offset is looked for only after both a date and a time. After a time alone a 'Z' stays
    // unread, and Datetime::parse then refuses the text for its leftover.
    if (has_date && has_time) {
        if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
            ++p;
            d.kind = DatetimeKind::OffsetDateTime;
        } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
            int sign = s[p] == '-' ? -1 : 1;
            ++p;
            int h = 0;
            int m = 0;
            if (!read_digits(s, p, 2, h) || !expect_char(s, p, ':') || !read_digits(s, p, 2, m) ||
                h > 23 || m > 59) {
                return false;
            }
            // The sign covers hours and minutes together: "-07:30" gives -(7 * 60 + 30) = -450.
            d.offset_minutes = sign * (h * 60 + m);
            d.kind = DatetimeKind::OffsetDateTime;
        } else {
            d.kind = DatetimeKind::LocalDateTime;
        }
    } else {
        d.kind = has_date ? DatetimeKind::LocalDate : DatetimeKind::LocalTime;
    }
    d.text.assign(s.substr(pos, p - pos));
    out = std::move(d);
    pos = p;
    return true;
}

} // namespace detail

// The whole text must be one date-time: anything left after the scan, a trailing blank included,
// gives nullopt.
std::optional<Datetime> Datetime::parse(std::string_view text) {
    std::size_t p = 0;
    Datetime d;
    if (!detail::starts_datetime(text, 0) || !detail::scan_datetime(text, p, d) ||
        p != text.size()) {
        return std::nullopt;
    }
    return d;
}

// Built from the fields and not from the kept `text`, so the spelling is normalised: a 'T' between
// date and time, no trailing zeros in the fraction, and 'Z' for a zero offset.
std::string Datetime::to_string() const {
    char buf[64];
    std::string s;
    if (has_date()) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
        s += buf;
    }
    if (has_date() && has_time())
        s += 'T';
    if (has_time()) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, minute, second);
        s += buf;
        if (nanosecond != 0) {
            std::snprintf(buf, sizeof buf, ".%09u", static_cast<unsigned>(nanosecond));
            std::string fraction = buf;
            // Ends before the string is empty, since a nanosecond count other than zero leaves a
            // digit that is not '0'. 250000000 is shown as ".25".
            while (fraction.back() == '0')
                fraction.pop_back();
            s += fraction;
        }
    }
    if (kind == DatetimeKind::OffsetDateTime) {
        if (offset_minutes == 0) {
            s += 'Z';
        } else {
            // The sign is written apart from the magnitude: for -30 minutes the hours are 0, which
            // would lose the minus, and the result is "-00:30".
            int m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
            std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', m / 60,
                          m % 60);
            s += buf;
        }
    }
    return s;
}

// Compares the fields that the kind uses and ignores `text`, so a blank and a 'T' as separator are
// equal. Offsets are compared as written, not as instants: 12:00:00Z and 13:00:00+01:00 on one day
// differ.
bool operator==(const Datetime& a, const Datetime& b) {
    if (a.kind != b.kind)
        return false;
    if (a.has_date() && (a.year != b.year || a.month != b.month || a.day != b.day))
        return false;
    if (a.has_time() && (a.hour != b.hour || a.minute != b.minute || a.second != b.second ||
                         a.nanosecond != b.nanosecond)) {
        return false;
    }
    return a.kind != DatetimeKind::OffsetDateTime || a.offset_minutes == b.offset_minutes;
}

// ---------------------------------------------------------------------------------------------
// Positions and error display

namespace {

// UTF-8 bytes after the first of a character have the form 10xxxxxx. Skipping them makes counts go
// by code point, so a two-byte "é" counts once.
bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        n += is_continuation(c) ? 0 : 1;
    return n;
}

} // namespace

// An offset past the end is taken as the end. Columns start at 1 and count code points: in "a\nbc"
// offset 3 lies one character after the line start at 2, so its column is 2.
Position position_of(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    Position pos;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++pos.line;
            line_start = i + 1;
        }
    }
    pos.column = 1 + count_chars(text.substr(line_start, offset - line_start));
    return pos;
}

// Puts together a heading with line and column, the source line behind a gutter as wide as the
// line number, a row of carets under the span, and the message. Offsets past the end are clamped,
// so an error at the end of the text can be shown too.
std::string display_error(std::string_view text, Span span, std::string_view message) {
    const std::size_t begin = std::min(span.begin, text.size());
    const Position pos = position_of(text, begin);
    std::size_t line_start = begin;
    while (line_start > 0 && text[line_start - 1] != '\n')
        --line_start;
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos)
        line_end = text.size();
    // The '\r' of a CRLF line end is not part of the line shown.
    if (line_end > line_start && text[line_end - 1] == '\r')
        --line_end;
    // A long line is shown by a window around the place (a 200 KB value is not printed whole),
    // with an ellipsis on each side that was cut.
    constexpr std::size_t k_window = 120;
    constexpr std::size_t k_before = 40;
    std::size_t shown_start = line_start;
    std::size_t shown_end = line_end;
    if (line_end - line_start > k_window) {
        const std::size_t at = std::min(begin, line_end);
        // Starts up to 40 bytes before the place, or at the line start if that is nearer: 100
        // bytes into a long line the window is bytes 60 to 180. Both ends are then moved off
        // continuation bytes, so that no UTF-8 character is cut in half.
        shown_start = at - std::min(at - line_start, k_before);
        while (shown_start < line_end && is_continuation(text[shown_start]))
            ++shown_start;
        shown_end = std::min(line_end, shown_start + k_window);
        while (shown_end < line_end && shown_end > shown_start && is_continuation(text[shown_end]))
            --shown_end;
    }
    const std::string_view k_ellipsis = "\xE2\x80\xA6";
    std::string line;
    if (shown_start > line_start)
        line += k_ellipsis;
    line += text.substr(shown_start, shown_end - shown_start);
    if (shown_end < line_end)
        line += k_ellipsis;

    const std::string number = std::to_string(pos.line);
    const std::string gutter(number.size(), ' ');
    std::string out = "TOML parse error at line ";
    out += number;
    out += ", column ";
    out += std::to_string(pos.column);
    out += '\n';
    out += gutter;
    out += " |\n";
    out += number;
    out += " | ";
    out += line;
    out += '\n';
    out += gutter;
    out += " | ";
    // One blank for the leading ellipsis, which is three bytes but one column wide; without it the
    // carets would stand one place too far left.
    if (shown_start > line_start)
        out += ' ';
    // Tabs stay tabs so the caret lands under the character whatever the tab width.
    for (std::size_t i = shown_start; i < std::min(begin, shown_end); ++i) {
        if (text[i] == '\t')
            out += '\t';
        else if (!is_continuation(text[i]))
            out += ' ';
    }
    std::size_t carets = 0;
    // A span that runs on past the line or the window is marked only up to what is shown. An empty
    // span, or one that begins at the line's end, still gets one caret.
    if (begin < shown_end)
        carets = count_chars(text.substr(begin, std::min(span.end, shown_end) - begin));
    out.append(std::max<std::size_t>(carets, 1), '^');
    out += '\n';
    out += message;
    out += '\n';
    return out;
}

// For an error known by its key path and not by a place in the text; an empty path, the document
// itself, leaves the message as it is.
std::string display_error_at_path(std::string_view message, std::string_view dotted_path) {
    std::string out(message);
    if (!dotted_path.empty()) {
        out += " in `";
        out += dotted_path;
        out += '`';
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Keys and found values

namespace detail {

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}

// Writes the quotes as well as the content. Bytes from 0x80 up pass through unchanged, so UTF-8
// text stays readable.
void write_basic_string(std::string& out, std::string_view s) {
    static constexpr char k_hex[] = "0123456789abcdef";
    out += '"';
    for (char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default: {
            auto u = static_cast<unsigned char>(c);
            // TOML refuses every control character but the tab in a basic string, DEL included.
            if (u < 0x20 || u == 0x7F) {
                out += "\\u00";
                out += k_hex[u >> 4];
                out += k_hex[u & 0xF];
            } else {
                out += c;
            }
        }
        }
    }
    out += '"';
}

} // namespace detail

std::string quote_key(std::string_view key) {
    // An empty key cannot be written bare and becomes "". A key such as a.b is quoted too, as its
    // dot would otherwise read as a separator between two keys.
    bool bare = !key.empty();
    for (char c : key)
        bare = bare && detail::is_bare_key_char(c);
    if (bare)
        return std::string(key);
    std::string out;
    detail::write_basic_string(out, key);
    return out;
}

std::string join_keys(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& k : keys) {
        // Works as a test for the first key because quote_key never returns an empty text, even
        // for an empty key.
        if (!out.empty())
            out += '.';
        out += quote_key(k);
    }
    return out;
}

// Names a found value for error messages, with the value itself for scalars other than date-times.
// Tables and arrays are called "map" and "sequence" here, not by their TOML names as in type_name.
std::string describe_item(const Item& item) {
    switch (item.kind()) {
    case ItemKind::String:
        return describe_string(item.as_string());
    case ItemKind::Integer:
        return describe_int(item.as_integer());
    case ItemKind::Float: {
        const double d = item.as_float();
        std::string s = "floating point `";
        // NaN and the infinities are spelled out here because JSON has no number form for them;
        // finite values go through the JSON writer.
        if (std::isnan(d))
            s += "NaN";
        else if (std::isinf(d))
            s += d < 0 ? "-inf" : "inf";
        else
            json::write_double(s, d);
        s += '`';
        return s;
    }
    case ItemKind::Boolean:
        return describe_bool(item.as_boolean());
    case ItemKind::Datetime:
        return "datetime";
    case ItemKind::Array:
        return "sequence";
    case ItemKind::Table:
        return "map";
    }
    return "value";
}

} // namespace tavrel::codec::toml
