// Encodes a JSON value as TOON text: indentation for nesting, counted arrays, tables for
// uniform arrays of objects, quotes only where a string would read back as something else.
#include "answer/toon.hpp"

#include "codec/ascii.hpp"
#include "core/call_stop.hpp"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrel::answer {
namespace {

using codec::json::Array;
using codec::json::Kind;
using codec::json::Member;
using codec::json::Object;
using codec::json::Value;

bool is_primitive(const Value& v) {
    return !v.is_array() && !v.is_object();
}

// The members a reader sees: one per name, at the name's first place, holding its last value.
std::vector<const Member*> distinct_members(const Object& obj) {
    std::vector<const Member*> out;
    out.reserve(obj.size());
    if (obj.size() <= 8) {
        for (const Member& m : obj) {
            bool seen = false;
            for (const Member*& kept : out) {
                if (kept->key == m.key) {
                    kept = &m;
                    seen = true;
                    break;
                }
            }
            if (!seen)
                out.push_back(&m);
        }
        return out;
    }
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(obj.size());
    for (const Member& m : obj) {
        auto [it, inserted] = index.try_emplace(m.key, out.size());
        if (inserted)
            out.push_back(&m);
        else
            out[it->second] = &m;
    }
    return out;
}

void append_double(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // Also turns -0 into 0: the sign of zero does not survive a read back.
    if (d == 0) {
        out += '0';
        return;
    }
    // Shortest round-trip digits, then placed by hand: plain decimals inside [1e-6, 1e21),
    // "1.5e-7" / "1e+21" style outside, where plain digits would run long.
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    const char* p = sci;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    std::string digits;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.')
            digits += *p;
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exponent);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    const double magnitude = std::fabs(d);
    if (magnitude >= 1e-6 && magnitude < 1e21) {
        const int point = exponent + 1; // digits before the decimal point
        const int n = static_cast<int>(digits.size());
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= n) {
            out += digits;
            out.append(static_cast<std::size_t>(point - n), '0');
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out += '.';
            out.append(digits, static_cast<std::size_t>(point));
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
}

template <typename Int> void append_integer(std::string& out, Int i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

// A text this long is measured before it is written.
constexpr std::size_t k_long_text = 64 * 1024;

// How long append_escaped makes `s`.
std::size_t escaped_length(std::string_view s) {
    std::size_t n = s.size();
    for (std::size_t at = 0; at < s.size(); ++at) {
        // The escaping after it reads the call's stop; a stopped one needs no room.
        if (at % (std::size_t{1} << 16) == 0 && core::call_stopped())
            return s.size();
        const char c = s[at];
        if (c == '\\' || c == '"' || c == '\n' || c == '\r' || c == '\t')
            ++n;
        else if (static_cast<unsigned char>(c) < 0x20)
            n += 5;
    }
    return n;
}

// The runs that need no escape go in whole: a diff or a log is mostly such runs, and a byte at a
// time through push_back cost most of the time of the chunks of a long list of diffs.
void append_escaped(std::string& out, std::string_view s) {
    static constexpr char k_hex[] = "0123456789abcdef";
    // A long text (a patch of megabytes) is given its room at once, with an eighth more for what
    // follows it: grown by doubling, the answer would hold up to twice its length, and both
    // buffers at once while it moves.
    if (s.size() >= k_long_text) {
        const std::size_t escaped = escaped_length(s);
        // Room the caller made already (a writer that measured the whole text) is kept as it is.
        if (out.capacity() - out.size() < escaped)
            out.reserve(out.size() + escaped + escaped / 8 + 64);
    }
    // One string may be megabytes (a patch): the call's stop is read between blocks of it.
    constexpr std::size_t k_block = std::size_t{1} << 16;
    const auto plain = [](char c) {
        return c != '\\' && c != '"' && static_cast<unsigned char>(c) >= 0x20;
    };
    std::size_t at = 0;
    for (std::size_t next_look = k_block; at < s.size();) {
        if (at >= next_look) {
            if (core::call_stopped())
                return;
            next_look = at + k_block;
        }
        std::size_t run = at;
        const std::size_t run_end = std::min(s.size(), next_look);
        while (run < run_end && plain(s[run]))
            ++run;
        out.append(s.data() + at, run - at);
        if (run == s.size())
            break;
        if (run == run_end) {
            at = run;
            continue;
        }
        const char c = s[run];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += k_hex[(c >> 4) & 0xf];
            out += k_hex[c & 0xf];
        }
        at = run + 1;
    }
}

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    append_escaped(out, s);
    out += '"';
}

using codec::ascii::is_digit;

// -?\d+(\.\d+)?(e[+-]?\d+)? without regard to case: a reader would take it for a number.
bool looks_numeric(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto digits = [&] {
        const std::size_t start = i;
        while (i < n && is_digit(s[i]))
            ++i;
        return i > start;
    };
    if (i < n && s[i] == '-')
        ++i;
    if (!digits())
        return false;
    if (i < n && s[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == n;
}

bool is_space_code_point(std::uint32_t cp) {
    return cp == 0x20 || (cp >= 0x09 && cp <= 0x0d) || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
           cp == 0x205f || cp == 0x3000 || cp == 0xfeff;
}

// Decodes the UTF-8 sequence of `len` bytes at `p` (no validation: a malformed one simply
// matches no space).
std::uint32_t decode_at(const unsigned char* p, std::size_t len) {
    if (len == 1)
        return p[0];
    std::uint32_t cp = p[0] & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (p[k] & 0x3f);
    return cp;
}

// Readers trim tokens, so a string that starts or ends in white space (Unicode's too) would
// lose it unquoted.
bool has_outer_space(std::string_view s) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t first_len = 1;
    if (b[0] >= 0xf0)
        first_len = 4;
    else if (b[0] >= 0xe0)
        first_len = 3;
    else if (b[0] >= 0xc0)
        first_len = 2;
    if (first_len <= n && is_space_code_point(decode_at(b, first_len)))
        return true;
    std::size_t start = n - 1;
    while (start > 0 && n - start < 4 && (b[start] & 0xc0) == 0x80)
        --start;
    return is_space_code_point(decode_at(b + start, n - start));
}

bool needs_quotes(std::string_view s, char delimiter) {
    if (s.empty() || s == "true" || s == "false" || s == "null" || s[0] == '-')
        return true;
    if (has_outer_space(s) || looks_numeric(s))
        return true;
    for (char c : s) {
        if (c == ':' || c == '"' || c == '\\' || c == '[' || c == ']' || c == '{' || c == '}' ||
            c == delimiter || static_cast<unsigned char>(c) < 0x20)
            return true;
    }
    return false;
}

bool is_bare_key(std::string_view key) {
    auto head = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (key.empty() || !head(key[0]))
        return false;
    for (char c : key.substr(1))
        if (!head(c) && !is_digit(c) && c != '.')
            return false;
    return true;
}

// A name that may stand as one part of a dotted key: a bare key without dots.
bool is_identifier(std::string_view key) {
    return is_bare_key(key) && key.find('.') == std::string_view::npos;
}

void append_key(std::string& out, std::string_view key) {
    if (is_bare_key(key))
        out += key;
    else
        append_quoted(out, key);
}

void append_primitive(std::string& out, const Value& v, char delimiter) {
    switch (v.kind()) {
    case Kind::Null:
        out += "null";
        return;
    case Kind::Bool:
        out += v.as_bool() ? "true" : "false";
        return;
    case Kind::Int:
        append_integer(out, v.as_int());
        return;
    case Kind::UInt:
        append_integer(out, v.as_uint());
        return;
    case Kind::Float:
        append_double(out, v.as_float());
        return;
    case Kind::String:
        if (needs_quotes(v.as_string(), delimiter))
            append_quoted(out, v.as_string());
        else
            out += v.as_string();
        return;
    case Kind::Array:
    case Kind::Object:
        return;
    }
}

// Where an array stands decides its empty form and whether a table may be used.
enum class ArrayPlace : std::uint8_t { Root, Field, ListItem };

class Encoder {
  public:
    explicit Encoder(const ToonOptions& options) : m_options(options) {
        m_out.reserve(options.reserve);
    }

    std::string finish() { return std::move(m_out); }

    void root(const Value& v) {
        if (v.is_object())
            fields(v.as_object(), 0, m_options.key_folding);
        else if (v.is_array())
            array(ArrayPlace::Root, {}, v.as_array(), 0, false);
        else
            append_primitive(m_out, v, m_options.delimiter);
    }

  private:
    // Starts a line at `depth`; a list item's line carries its "- " marker.
    std::string& line(std::size_t depth, bool hyphen = false) {
        if (m_started)
            m_out += '\n';
        m_started = true;
        m_out.append(depth * m_options.indent, ' ');
        if (hyphen)
            m_out += "- ";
        return m_out;
    }

    void fields(const Object& obj, std::size_t depth, bool fold) {
        const auto members = distinct_members(obj);
        for (const Member* m : members)
            field(*m, members, depth, false, fold);
    }

    // A member whose own fields or items sit at depth + 1. With `hyphen` it is the first
    // member of a list item, written on the item's line one level up.
    void field(const Member& m, const std::vector<const Member*>& siblings, std::size_t depth,
               bool hyphen, bool fold) {
        if (fold) {
            std::string folded;
            bool collides = false;
            const Value* inner = fold_chain(m, siblings, folded, collides);
            if (inner != nullptr) {
                // The part of the chain the dotted key did not take is written nested, unfolded.
                write_field(folded, *inner, depth, hyphen, false);
                return;
            }
            // Folding further down would still spell the sibling's dotted name, which a
            // reader expanding dotted keys could not tell apart: the branch stays nested.
            if (collides)
                fold = false;
        }
        write_field(m.key, m.value, depth, hyphen, fold);
    }

    void write_field(std::string_view key, const Value& value, std::size_t depth, bool hyphen,
                     bool fold) {
        const std::size_t at = hyphen ? depth - 1 : depth;
        if (value.is_array()) {
            array(ArrayPlace::Field, key, value.as_array(), at, hyphen, depth + 1);
            return;
        }
        std::string& out = line(at, hyphen);
        append_key(out, key);
        out += ':';
        if (value.is_object()) {
            fields(value.as_object(), depth + 1, fold);
            return;
        }
        out += ' ';
        append_primitive(out, value, m_options.delimiter);
    }

    // The dotted key for the chain starting at `m` (into `folded`) and the value it leads to,
    // or nullptr when the chain may not be folded (`collides` when a sibling has that name).
    const Value* fold_chain(const Member& m, const std::vector<const Member*>& siblings,
                            std::string& folded, bool& collides) const {
        std::vector<const Member*> chain{&m};
        const Value* v = &m.value;
        for (;;) {
            if (!v->is_object())
                break;
            const auto members = distinct_members(v->as_object());
            if (members.empty())
                break;
            // A chain that opens into an object of several members is left as it is.
            if (members.size() > 1)
                return nullptr;
            chain.push_back(members[0]);
            v = &members[0]->value;
        }
        const std::size_t take = std::min(chain.size(), m_options.flatten_depth);
        if (take < 2)
            return nullptr;
        for (std::size_t i = 0; i < take; ++i) {
            if (!is_identifier(chain[i]->key))
                return nullptr;
            if (i > 0)
                folded += '.';
            folded += chain[i]->key;
        }
        for (const Member* s : siblings) {
            if (s->key == folded) {
                collides = true;
                return nullptr;
            }
        }
        return &chain[take - 1]->value;
    }

    // The header goes on a line at `at`; rows and items at `inner`.
    void array(ArrayPlace place, std::string_view key, const Array& items, std::size_t at,
               bool hyphen, std::size_t inner) {
        const char delim = m_options.delimiter;
        std::string& out = line(at, hyphen);
        if (items.empty() && place != ArrayPlace::ListItem) {
            if (place == ArrayPlace::Field) {
                append_key(out, key);
                out += ": ";
            }
            out += "[]";
            return;
        }
        if (place == ArrayPlace::Field)
            append_key(out, key);
        out += '[';
        append_integer(out, items.size());
        if (delim != ',')
            out += delim;
        out += ']';

        bool all_primitive = true;
        for (const Value& e : items)
            all_primitive = all_primitive && is_primitive(e);
        if (all_primitive) {
            out += ':';
            for (std::size_t i = 0; i < items.size() && !stopped(); ++i) {
                out += i == 0 ? ' ' : delim;
                append_primitive(out, items[i], delim);
            }
            return;
        }
        // A list item has no room for a field list, so its arrays are always lists.
        std::vector<const Member*> columns;
        if (place != ArrayPlace::ListItem && table_columns(items, columns)) {
            out += '{';
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (i > 0)
                    out += delim;
                append_key(out, columns[i]->key);
            }
            out += "}:";
            for (const Value& e : items) {
                if (stopped())
                    return;
                std::string& row = line(inner);
                const Object& obj = e.as_object();
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    if (i > 0)
                        row += delim;
                    append_primitive(row, *obj.find(columns[i]->key), delim);
                }
            }
            return;
        }
        out += ':';
        for (const Value& e : items) {
            if (stopped())
                return;
            list_item(e, inner);
        }
    }

    void array(ArrayPlace place, std::string_view key, const Array& items, std::size_t depth,
               bool hyphen) {
        array(place, key, items, depth, hyphen, depth + 1);
    }

    void list_item(const Value& v, std::size_t depth) {
        if (v.is_array()) {
            array(ArrayPlace::ListItem, {}, v.as_array(), depth, true);
            return;
        }
        if (!v.is_object()) {
            append_primitive(line(depth, true), v, m_options.delimiter);
            return;
        }
        const auto members = distinct_members(v.as_object());
        if (members.empty()) {
            line(depth) += '-';
            return;
        }
        const bool fold = m_options.key_folding;
        field(*members[0], members, depth + 1, true, fold);
        for (std::size_t i = 1; i < members.size(); ++i)
            field(*members[i], members, depth + 1, false, fold);
    }

    // The root array of encode_toon_rows, whose rows are a table of `columns`: as array() writes
    // it, each row made as it is written.
    void root_table(std::size_t count, const std::function<Value(std::size_t)>& row,
                    const std::vector<std::string>& columns) {
        const char delim = m_options.delimiter;
        std::string& out = line(0);
        out += '[';
        append_integer(out, count);
        if (delim != ',')
            out += delim;
        out += "]{";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += delim;
            append_key(out, columns[i]);
        }
        out += "}:";
        for (std::size_t r = 0; r < count && !stopped(); ++r) {
            const Value e = row(r);
            std::string& text = line(1);
            const Object& obj = e.as_object();
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (i > 0)
                    text += delim;
                append_primitive(text, *obj.find(columns[i]), delim);
            }
        }
    }

    // Whether `e` is a row of the table whose columns are `columns` (table_columns' test).
    static bool table_row(const Value& e, const std::vector<const Member*>& columns) {
        if (!e.is_object())
            return false;
        const Object& obj = e.as_object();
        const auto members = distinct_members(obj);
        if (members.size() != columns.size())
            return false;
        for (const Member* m : members)
            if (!is_primitive(m->value))
                return false;
        for (const Member* c : columns)
            if (obj.find(c->key) == nullptr)
                return false;
        return true;
    }

  public:
    // The columns of the table the rows make, when they make one (table_columns' test, a row
    // at a time).
    static std::optional<std::vector<std::string>>
    rows_table(std::size_t count, const std::function<Value(std::size_t)>& row) {
        const Value first = row(0);
        if (!first.is_object())
            return std::nullopt;
        const auto columns = distinct_members(first.as_object());
        if (columns.empty() || !table_row(first, columns))
            return std::nullopt;
        for (std::size_t r = 1; r < count; ++r) {
            // Each row is made to be judged: a stopped call's rows are not all made.
            if (r % 256 == 255 && core::call_stopped())
                break;
            if (!table_row(row(r), columns))
                return std::nullopt;
        }
        std::vector<std::string> names;
        names.reserve(columns.size());
        for (const Member* c : columns)
            names.push_back(c->key);
        return names;
    }

  private:
    // A table needs objects alike in their names (in any order), none empty, every value a
    // primitive; the columns follow the first object.
    static bool table_columns(const Array& items, std::vector<const Member*>& columns) {
        if (!items.front().is_object())
            return false;
        columns = distinct_members(items.front().as_object());
        if (columns.empty())
            return false;
        for (const Value& e : items)
            if (!table_row(e, columns))
                return false;
        return true;
    }

    // Whether the call the encoding is for was stopped, read every 64 items: the encoding then
    // ends where it is, since a stopped call is not answered.
    bool stopped() {
        if (!m_stopped && (++m_items & 63) == 0)
            m_stopped = core::call_stopped();
        return m_stopped;
    }

    const ToonOptions& m_options;
    std::string m_out;
    bool m_started = false;
    std::size_t m_items = 0;
    bool m_stopped = false;

    friend std::string tavrel::answer::encode_toon_rows(std::size_t,
                                                        const std::function<Value(std::size_t)>&,
                                                        const ToonOptions&);
};

} // namespace

std::string encode_toon(const codec::json::Value& value, const ToonOptions& options) {
    Encoder encoder(options);
    encoder.root(value);
    return encoder.finish();
}

std::string encode_toon_rows(std::size_t count, const std::function<Value(std::size_t)>& row,
                             const ToonOptions& options) {
    if (count > 0) {
        if (const auto columns = Encoder::rows_table(count, row)) {
            Encoder encoder(options);
            encoder.root_table(count, row, *columns);
            return encoder.finish();
        }
    }
    Array items;
    items.reserve(count);
    for (std::size_t r = 0; r < count; ++r) {
        if (r % 256 == 255 && core::call_stopped())
            break;
        items.push_back(row(r));
    }
    return encode_toon(Value(std::move(items)), options);
}

} // namespace tavrel::answer
