// The TOML reader: one pass over the text into a tree, refusing all that TOML 1.0 refuses.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "codec/ascii.hpp"
#include "codec/toml.hpp"
#include "codec/toml_detail.hpp"
#include "codec/utf8.hpp"

namespace tavrel::codec::toml {
namespace {

// Arrays and inline tables nest by recursion, and so do the tables of a long key path when
// they are copied, compared, written or freed: a hostile document must not take the stack.
// Both the nesting of arrays and inline tables and the number of keys from the root to any
// value are held to this.
constexpr std::size_t k_max_depth = 128;

// Thrown from any depth of the recursive reader and caught in detail::parse alone, which turns it
// into an Error. Nothing is rolled back on the way: the half-built tree goes with the Parser.
struct Failure {
    std::string message;
    Span span;
};

// `name` is the decoded text, while `span` covers the key as written, quotes included. The tree
// keeps that span with the entry, and the editor measures inline entries from it.
struct KeyPart {
    std::string name;
    Span span;
};
using Key = std::vector<KeyPart>;
using Path = std::vector<std::string>;

using ascii::is_digit;

// Bytes a number, boolean or date-time may be made of; a token ends at the first other byte.
bool is_token_char(char c) {
    // The signs serve numbers and exponents, the dot fractions, the colon times. Taking a wide set
    // means that `12abc` is read as one bad token rather than as 12 followed by something else.
    return detail::is_bare_key_char(c) || c == '+' || c == '.' || c == ':';
}

// Every control character but the tab (DEL included) is refused in comments and strings.
bool is_control(char c) {
    // Without the cast, the bytes of a multi-byte character would be negative where char is
    // signed, pass the `< 0x20` test and be refused.
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
}

// The first `count` parts only, so that an error can name the point where a path failed: for
// `a.b.c` and a count of 2 the result is `a.b`.
std::string joined(const Key& key, std::size_t count) {
    Path names;
    for (std::size_t i = 0; i < count; ++i)
        names.push_back(key[i].name);
    return join_keys(names);
}

// Builds the failure and leaves the throw to the caller. The span is that of the second, refused
// mention of the key.
Failure duplicate_key(const KeyPart& part, const Path& table_path) {
    std::string m = "duplicate key `" + part.name + "` in ";
    if (table_path.empty())
        m += "document root";
    else
        m += "table `" + join_keys(table_path) + "`";
    return Failure{std::move(m), part.span};
}

// `i` is the index of the part that turned out not to be an open table; the message names the path
// up to and including it.
Failure extends_non_table(const Key& key, std::size_t i, std::string_view type) {
    return Failure{"dotted key `" + joined(key, i + 1) + "` attempted to extend non-table type (" +
                       std::string(type) + ")",
                   key[i].span};
}

// Decimal digits with single underscores between them; `digits` gets them without the
// underscores. False when the group is empty or an underscore is misplaced.
bool read_digit_group(std::string_view s, std::size_t& i, std::string& digits) {
    // Stops without an error at the first byte that is neither digit nor underscore and leaves `i`
    // there for the caller to judge. For `1_000.5` it collects `1000` and stops at 5, on the dot.
    if (i >= s.size() || !is_digit(s[i]))
        return false;
    while (i < s.size()) {
        if (is_digit(s[i])) {
            digits += s[i++];
        } else if (s[i] == '_') {
            // A digit must follow each underscore, so both `1__0` and `1_` fail here. A leading
            // underscore has already failed the test at the top.
            if (i + 1 >= s.size() || !is_digit(s[i + 1]))
                return false;
            ++i;
        } else {
            break;
        }
    }
    return true;
}

// Good for one run, which moves the tree out at the end. The text is only viewed, so it must
// outlive the parser; all spans are byte offsets into it, a byte-order mark included.
class Parser {
  public:
    // A null outline is allowed: comment and header places are then not recorded, and parsing is
    // otherwise the same.
    Parser(std::string_view text, detail::Outline* outline) : m_text(text), m_outline(outline) {}

    Table run() {
        // The byte-order mark is allowed at the very start only.
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF")
            m_pos = 3;
        // The whole text is checked before any of it is read, so the string and comment readers
        // can copy bytes without looking at encoding again. It also means that bad UTF-8 is
        // reported ahead of a syntax error on an earlier line.
        check_utf8();
        // Until the first header, keys belong to the root, whose path is empty.
        m_current = &m_root;
        while (!at_end()) {
            skip_ws();
            if (at_end())
                break;
            char c = cur();
            if (c == '#') {
                comment();
                line_end();
            } else if (c == '\n' || c == '\r') {
                newline();
            } else if (c == '[') {
                header();
                line_end();
            } else {
                // The pair goes to the table opened by the latest header. The line_end after it is
                // what refuses two pairs on one line.
                keyval(*m_current, m_current_path);
                line_end();
            }
        }
        return std::move(m_root);
    }

  private:
    [[nodiscard]] bool at_end() const { return m_pos >= m_text.size(); }
    [[nodiscard]] char cur() const { return m_text[m_pos]; }
    [[nodiscard]] bool looking_at(std::string_view s) const {
        // Near the end of the text substr gives a shorter view that cannot be equal, so callers
        // need no bounds check, provided m_pos is not past the end.
        return m_text.substr(m_pos, s.size()) == s;
    }

    // The span for an error at one place: a whole multi-byte character rather than its first byte,
    // and an empty span at the end of the text.
    [[nodiscard]] Span char_span(std::size_t p) const {
        if (p >= m_text.size())
            return Span{m_text.size(), m_text.size()};
        std::size_t len = 1;
        if (static_cast<unsigned char>(m_text[p]) >= 0x80) {
            len = std::max<std::size_t>(utf8::sequence_length(m_text, p), 1);
        }
        return Span{p, p + len};
    }

    [[noreturn]] void fail(std::string message, Span span) const {
        // Does not return, which is why callers go on after a failed check without a return of
        // their own.
        throw Failure{std::move(message), span};
    }
    [[noreturn]] void fail_here(std::string message) const {
        fail(std::move(message), char_span(m_pos));
    }

    void check_utf8() const {
        // Starts at m_pos, which run has already put after a byte-order mark. ASCII bytes take the
        // short way, and a sequence length of zero marks an invalid start.
        for (std::size_t p = m_pos; p < m_text.size();) {
            if (static_cast<unsigned char>(m_text[p]) < 0x80) {
                ++p;
                continue;
            }
            std::size_t len = utf8::sequence_length(m_text, p);
            if (len == 0)
                fail("invalid UTF-8", Span{p, p + 1});
            p += len;
        }
    }

    void skip_ws() {
        while (!at_end() && (cur() == ' ' || cur() == '\t'))
            ++m_pos;
    }

    // At '\n' or "\r\n"; a carriage return on its own is refused.
    void newline() {
        if (cur() == '\n') {
            ++m_pos;
        } else if (looking_at("\r\n")) {
            m_pos += 2;
        } else {
            fail_here("stray carriage return");
        }
    }

    // At '#': up to the end of the line, which is left for the caller.
    void comment() {
        // The reader only moves forward, so these offsets come out in rising order. The editor
        // looks them up with a binary search and depends on that.
        if (m_outline)
            m_outline->comments.push_back(m_pos);
        ++m_pos;
        while (!at_end()) {
            char c = cur();
            // Only "\r\n" ends the line here. A carriage return on its own falls through to the
            // control character test and is refused.
            if (c == '\n' || looking_at("\r\n"))
                return;
            if (is_control(c))
                fail_here("invalid control character in comment");
            ++m_pos;
        }
    }

    // What may follow a key-value pair or a header: blanks, a comment, the end of the line.
    void line_end() {
        // Also called right after a full-line comment, where it has just the line break left to
        // take. The end of the text is as good as a line break.
        skip_ws();
        if (!at_end() && cur() == '#')
            comment();
        if (at_end())
            return;
        if (cur() == '\n' || cur() == '\r') {
            newline();
            return;
        }
        fail_here("expected newline");
    }

    // Blanks, comments and line breaks, as arrays allow them between elements.
    void skip_ws_comments_newlines() {
        // Returns quietly at the end of the text; the array reader then fails on the missing
        // element or bracket.
        for (;;) {
            skip_ws();
            if (at_end())
                return;
            if (cur() == '#')
                comment();
            else if (cur() == '\n' || cur() == '\r')
                newline();
            else
                return;
        }
    }

    // ---- keys

    Key key() {
        // Blanks around the dots are allowed, so `a . b` equals `a.b`. The result holds at least
        // one part, which lets callers use back(), and blanks after the last part are already
        // skipped, so callers can test for `=` or `]` at once.
        Key parts;
        for (;;) {
            parts.push_back(simple_key());
            skip_ws();
            if (at_end() || cur() != '.')
                return parts;
            ++m_pos;
            skip_ws();
        }
    }

    KeyPart simple_key() {
        const std::size_t begin = m_pos;
        KeyPart part;
        // Tested before the single quotes: `""` is a valid, empty key, so `"""` would otherwise be
        // read as that key with a stray quote behind it.
        if (!at_end() && (looking_at("\"\"\"") || looking_at("'''"))) {
            fail("a key cannot be a multi-line string", Span{begin, begin + 3});
        }
        if (!at_end() && cur() == '"') {
            part.name = one_line_string<'"'>();
        } else if (!at_end() && cur() == '\'') {
            part.name = one_line_string<'\''>();
        } else {
            while (!at_end() && detail::is_bare_key_char(cur()))
                ++m_pos;
            // A bare key needs at least one character, so `= 1` and `a. = 1` both fail here. A
            // quoted key may be empty.
            if (m_pos == begin)
                fail_here("invalid key");
            part.name.assign(m_text.substr(begin, m_pos - begin));
        }
        part.span = Span{begin, m_pos};
        return part;
    }

    // ---- tables

    void header() {
        const std::size_t begin = m_pos;
        ++m_pos;
        const bool array = !at_end() && cur() == '[';
        if (array)
            ++m_pos;
        skip_ws();
        Key k = key();
        // Headers have their own depth check because they create tables without passing through
        // keyval, where key lines are checked.
        if (k.size() > k_max_depth)
            fail("too deeply nested", Span{begin, m_pos});
        if (at_end() || cur() != ']')
            fail_here(array ? "expected `]]`" : "expected `]`");
        ++m_pos;
        if (array) {
            // No blanks are skipped between the brackets, so `[[a] ]` is refused.
            if (at_end() || cur() != ']')
                fail_here("expected `]]`");
            ++m_pos;
        }
        const Span span{begin, m_pos};
        // Must come before the outline entry, which takes m_current_path as define_table leaves
        // it. Headers are thus recorded in text order, and the editor uses the next one as the end
        // of a section.
        define_table(k, array, span);
        if (m_outline)
            m_outline->headers.push_back(detail::Header{m_current_path, array, span});
    }

    // Walks all parts but the last, making missing tables as implicit ones, then defines the last.
    // In an empty document `[a.b.c]` makes `a` and `b` implicit and `c` standard; a later `[a]` is
    // still accepted and turns `a` standard.
    void define_table(const Key& k, bool array, Span span) {
        Table* t = &m_root;
        Path path;
        for (std::size_t i = 0; i + 1 < k.size(); ++i) {
            const KeyPart& part = k[i];
            Entry* e = t->find_entry(part.name);
            if (!e) {
                Item sub{Table(TableKind::Implicit)};
                // An implicit table has no header of its own, so its span is just its name inside
                // the header that mentioned it.
                sub.set_span(part.span);
                e = &t->append(part.name, part.span, std::move(sub));
            } else if (e->value.is_table()) {
                // Only inline tables are closed to passing through. After `[a]` with `b.c = 1`,
                // the header `[a.b.d]` is accepted, while `[a.b]` itself is refused below.
                if (e->value.as_table().is_inline())
                    throw extends_non_table(k, i, "inline table");
            } else if (e->value.is_array() && e->value.as_array().kind() == ArrayKind::OfTables) {
                // A header below an array of tables continues its last table.
                t = &e->value.as_array().back().as_table();
                // The path names the array and not the element, so `[a.b]` under the first and
                // under the second `[[a]]` have the same path. The array has a last element to
                // continue because one is pushed as soon as it is made.
                path.push_back(part.name);
                continue;
            } else {
                throw extends_non_table(k, i, e->value.type_name());
            }
            t = &e->value.as_table();
            path.push_back(part.name);
        }
        const KeyPart& last = k.back();
        Entry* e = t->find_entry(last.name);
        if (!array) {
            if (!e) {
                Item sub{Table(TableKind::Standard)};
                sub.set_span(span);
                e = &t->append(last.name, last.span, std::move(sub));
            } else if (e->value.is_table() && e->value.as_table().kind() == TableKind::Implicit) {
                // The table keeps the sub-tables it already has. The new kind makes a second
                // header of the same name fail, and the span moves to the table's own header.
                e->value.as_table().set_kind(TableKind::Standard);
                e->value.set_span(span);
            } else {
                // Defined twice, or defined before by dotted keys, an inline table or a value.
                throw duplicate_key(last, path);
            }
            // Set after the appends above, so that the pointer refers to the table where it now
            // stands in its parent.
            m_current = &e->value.as_table();
        } else {
            // The first `[[a]]` makes the array and its first element; later ones only add an
            // element. The array's span therefore stays at the first header, while each element
            // has the span of its own.
            if (!e) {
                Item arr{Array(ArrayKind::OfTables)};
                arr.set_span(span);
                e = &t->append(last.name, last.span, std::move(arr));
            } else if (!e->value.is_array() || e->value.as_array().kind() != ArrayKind::OfTables) {
                // Among these: appending to an array written inline, which TOML forbids.
                throw duplicate_key(last, path);
            }
            Item element{Table(TableKind::Standard)};
            element.set_span(span);
            m_current = &e->value.as_array().push_back(std::move(element)).as_table();
        }
        path.push_back(last.name);
        m_current_path = std::move(path);
    }

    // Serves both key lines and the pairs of inline tables; `base` is then the inline table being
    // built. The value is read before the key is inserted, so a bad value is reported even when
    // the key is also a duplicate.
    void keyval(Table& base, const Path& base_path) {
        const std::size_t begin = m_pos;
        Key k = key();
        // Counts keys from the root: under a path of 100 keys, a key of 28 parts is accepted and
        // one of 29 is not. Inline tables pass their path on, so nesting them adds up here too;
        // arrays add no key and are held by enter().
        if (base_path.size() + k.size() > k_max_depth) {
            fail("too deeply nested", Span{begin, m_pos});
        }
        if (at_end() || cur() != '=')
            fail_here("expected `=`");
        ++m_pos;
        // Skips no line break, so the value has to start on the line of its key.
        skip_ws();
        Path value_path = base_path;
        for (const KeyPart& part : k)
            value_path.push_back(part.name);
        Item v = value(value_path);
        insert_keyval(base, base_path, k, std::move(v));
    }

    // Makes each part before the last a dotted table unless it exists: `a.b.c = 1` gives dotted
    // `a` and `b` with `c` inside. Lines that follow, such as `a.d = 2`, may add to them.
    void insert_keyval(Table& base, const Path& base_path, const Key& k, Item v) {
        Table* t = &base;
        Path path = base_path;
        for (std::size_t i = 0; i + 1 < k.size(); ++i) {
            const KeyPart& part = k[i];
            Entry* e = t->find_entry(part.name);
            if (!e) {
                Item sub{Table(TableKind::Dotted)};
                sub.set_span(part.span);
                e = &t->append(part.name, part.span, std::move(sub));
            } else if (!e->value.is_table()) {
                throw extends_non_table(k, i, e->value.type_name());
            } else {
                Table& sub = e->value.as_table();
                switch (sub.kind()) {
                case TableKind::Inline:
                    throw extends_non_table(k, i, "inline table");
                // A table with its own header is closed to dotted keys from elsewhere.
                case TableKind::Standard:
                    // After `[a.b]` and then `[a]`, the line `b.c = 1` ends here, since `b` was
                    // closed by its own header.
                    throw duplicate_key(part, path);
                // Named so far only as a header's parent: the dotted key defines it now, so a
                // header of its own later is refused.
                case TableKind::Implicit:
                    // For example `[a.b.c]`, then `[a]` with `b.d = 1`: `b` was implicit and
                    // becomes dotted, and define_table then refuses a later `[a.b]`.
                    sub.set_kind(TableKind::Dotted);
                    break;
                case TableKind::Dotted:
                    break;
                }
            }
            t = &e->value.as_table();
            path.push_back(part.name);
        }
        const KeyPart& last = k.back();
        // Whatever already has the name counts, an implicit table included: after `[a.b]` and
        // `[a]`, the line `b = 1` is refused.
        if (t->find_entry(last.name))
            throw duplicate_key(last, path);
        t->append(last.name, last.span, std::move(v));
    }

    // ---- values

    Item value(const Path& path) {
        // Expects the first character of the value, with blanks already skipped by the caller.
        const std::size_t begin = m_pos;
        if (at_end() || cur() == '\n' || cur() == '\r' || cur() == '#') {
            fail_here("expected a value");
        }
        Item item;
        const char c = cur();
        // The order of these tests matters. A tripled quote must be tried before a single one, or
        // `"""` would read as an empty string. Dates must be tried before words, since both can
        // start with a digit.
        if (looking_at("\"\"\""))
            item = Item(multiline_string<'"'>());
        else if (c == '"')
            item = Item(one_line_string<'"'>());
        else if (looking_at("'''"))
            item = Item(multiline_string<'\''>());
        else if (c == '\'')
            item = Item(one_line_string<'\''>());
        else if (c == '[')
            item = array(path);
        else if (c == '{')
            item = inline_table(path);
        else if (detail::starts_datetime(m_text, m_pos))
            item = datetime();
        else if (is_token_char(c))
            item = word();
        else
            fail_here("expected a value");
        // Set here for each kind of value, from the first byte to the last, delimiters included.
        // The editor replaces a value by exactly this stretch.
        item.set_span(Span{begin, m_pos});
        return item;
    }

    Item datetime() {
        const std::size_t begin = m_pos;
        Datetime d;
        std::size_t p = m_pos;
        // Scans with a copy of the position, which is taken over only on success. A token byte
        // right after the date-time, as in `1979-05-27x`, makes the whole token invalid.
        if (!detail::scan_datetime(m_text, p, d) ||
            (p < m_text.size() && is_token_char(m_text[p]))) {
            // Widens the error to the end of the token; the span below covers at least one byte.
            while (p < m_text.size() && is_token_char(m_text[p]))
                ++p;
            fail("invalid datetime", Span{begin, std::max(p, begin + 1)});
        }
        m_pos = p;
        return Item(std::move(d));
    }

    // A boolean or a number.
    Item word() {
        const std::size_t begin = m_pos;
        // value() comes here only on a token byte, so the token is not empty and `tok[0]` exists.
        // Comparing the whole token keeps `truex` from passing as `true`.
        while (!at_end() && is_token_char(cur()))
            ++m_pos;
        const std::string_view tok = m_text.substr(begin, m_pos - begin);
        const Span span{begin, m_pos};
        if (tok == "true")
            return Item(true);
        if (tok == "false")
            return Item(false);
        const char c = tok[0];
        // The letters let `inf` and `nan` through to number(). Anything else, such as `yes`, gets
        // the more general message.
        if (!is_digit(c) && c != '+' && c != '-' && c != 'i' && c != 'n') {
            fail("invalid value", span);
        }
        return number(tok, span);
    }

    // Checks the TOML spelling itself and builds `clean`, a form from_chars accepts, without
    // underscores or a leading plus: `+1_000.5e+3` becomes `1000.5e+3`.
    Item number(std::string_view tok, Span span) const {
        if (tok == "inf" || tok == "+inf")
            return Item(std::numeric_limits<double>::infinity());
        if (tok == "-inf")
            return Item(-std::numeric_limits<double>::infinity());
        if (tok == "nan" || tok == "+nan")
            return Item(std::numeric_limits<double>::quiet_NaN());
        if (tok == "-nan")
            return Item(-std::numeric_limits<double>::quiet_NaN());
        std::string_view s = tok;
        const bool has_sign = s[0] == '+' || s[0] == '-';
        const bool negative = s[0] == '-';
        if (has_sign)
            s.remove_prefix(1);
        // Lower case only: `0X1F` goes on as a decimal, reads `0` and fails on the leftover `X1F`.
        // A lone sign leaves `s` empty, which the size test guards against.
        if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
            // Prefixed integers take no sign.
            if (has_sign)
                fail("invalid number", span);
            return Item(prefixed_integer(s.substr(2),
                                         s[1] == 'x'   ? 16
                                         : s[1] == 'o' ? 8
                                                       : 2,
                                         span));
        }
        std::size_t i = 0;
        std::string int_digits;
        if (!read_digit_group(s, i, int_digits))
            fail("invalid number", span);
        // Refuses `007` but not `0` or `0.5`. The exponent has no such rule, so `1e06` is
        // accepted.
        if (int_digits.size() > 1 && int_digits[0] == '0')
            fail("invalid number", span);
        std::string clean = negative ? "-" : "";
        clean += int_digits;
        bool is_float = false;
        std::string frac;
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (!read_digit_group(s, i, frac))
                fail("invalid number", span);
            clean += '.';
            clean += frac;
            is_float = true;
        }
        std::string exp;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            clean += 'e';
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
                exp_negative = s[i] == '-';
                clean += s[i++];
            }
            if (!read_digit_group(s, i, exp))
                fail("invalid number", span);
            clean += exp;
            is_float = true;
        }
        // Catches a valid start with something left over, such as `1.2.3` or `12abc`.
        if (i != s.size())
            fail("invalid number", span);
        const char* first = clean.data();
        const char* last = clean.data() + clean.size();
        if (!is_float) {
            std::int64_t v = 0;
            // The minus sign is converted together with the digits, so the lowest 64-bit value is
            // accepted; its digits alone would not fit.
            auto r = std::from_chars(first, last, v);
            if (r.ec != std::errc{})
                fail("integer out of range", span);
            return Item(v);
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        // from_chars gives this one code for both too large and too small and leaves `d` unset, so
        // the decimal size of the number decides which it was.
        if (r.ec == std::errc::result_out_of_range) {
            // Too large for a double is refused; too small becomes a zero of the same sign.
            std::size_t lead = int_digits.find_first_not_of('0');
            // The power of ten of the first nonzero digit, before the exponent is added. `1e400`
            // gives 0 + 400 and is refused; `0.001e-400` gives -3 - 400 = -403 and becomes zero.
            long long magnitude = 0;
            if (lead != std::string::npos) {
                magnitude = static_cast<long long>(int_digits.size() - lead) - 1;
            } else {
                std::size_t nz = frac.find_first_not_of('0');
                magnitude = nz == std::string::npos ? 0 : -static_cast<long long>(nz) - 1;
            }
            // The exponent's leading zeros say nothing (1e-0000000001 is 1e-1). Past twelve
            // significant digits it outweighs any digit count a document can hold, so it is
            // capped there rather than read.
            const std::size_t exp_lead = std::min(exp.find_first_not_of('0'), exp.size());
            // With no exponent, or one made of zeros only, this view is empty and counts as 0. At
            // most twelve digits reach stoll, which therefore cannot overflow.
            const std::string_view exp_digits = std::string_view(exp).substr(exp_lead);
            constexpr long long k_exponent_cap = 1'000'000'000'000LL;
            const long long e = exp_digits.empty()       ? 0
                                : exp_digits.size() > 12 ? k_exponent_cap
                                                         : std::stoll(std::string(exp_digits));
            magnitude += exp_negative ? -e : e;
            if (magnitude > 0)
                fail("float out of range", span);
            d = negative ? -0.0 : 0.0;
        } else if (r.ec != std::errc{}) {
            fail("invalid number", span);
        }
        return Item(d);
    }

    std::int64_t prefixed_integer(std::string_view digits, int base, Span span) const {
        if (digits.empty())
            fail("invalid number", span);
        std::uint64_t v = 0;
        // The limit is that of a signed 64-bit integer, so `0xFFFFFFFFFFFFFFFF` is refused rather
        // than wrapped to -1.
        constexpr auto k_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        for (std::size_t i = 0; i < digits.size(); ++i) {
            char c = digits[i];
            if (c == '_') {
                // Only between two digits.
                if (i == 0 || i + 1 == digits.size() || digits[i + 1] == '_') {
                    fail("invalid number", span);
                }
                continue;
            }
            // The hex reader serves all three bases; the comparison with `base` is what refuses an
            // 8 in `0o8` or a 2 in `0b2`.
            int d = utf8::hex_value(c);
            if (d < 0 || d >= base)
                fail("invalid number", span);
            // Tested before multiplying, so `v` cannot wrap. In base 16 with a digit of 15 the
            // bound is 2^59 - 1, and that value times 16 plus 15 is exactly the maximum, 2^63 - 1.
            if (v > (k_max - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
                fail("integer out of range", span);
            }
            v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        }
        return static_cast<std::int64_t>(v);
    }

    Item array(const Path& path) {
        enter();
        ++m_pos;
        Array arr(ArrayKind::Inline);
        for (;;) {
            skip_ws_comments_newlines();
            // Tested at the start of each turn, so both `[]` and a comma after the last element
            // are accepted. `[,]` fails in value().
            if (!at_end() && cur() == ']') {
                ++m_pos;
                break;
            }
            // Elements get the array's own path, so tables nested in arrays still count their keys
            // from the root.
            arr.push_back(value(path));
            skip_ws_comments_newlines();
            if (!at_end() && cur() == ',') {
                ++m_pos;
                continue;
            }
            if (!at_end() && cur() == ']') {
                ++m_pos;
                break;
            }
            fail_here("expected `,` or `]`");
        }
        leave();
        return Item(std::move(arr));
    }

    Item inline_table(const Path& path) {
        // Not undone when something fails, which does not matter as the failure ends the whole
        // parse.
        enter();
        ++m_pos;
        Table t(TableKind::Inline);
        skip_ws();
        if (!at_end() && cur() == '}') {
            ++m_pos;
            leave();
            return Item(std::move(t));
        }
        for (;;) {
            // Reached at the start and again after each comma. Line breaks are refused only
            // between the pairs; an array or multi-line string used as a value may still contain
            // them.
            if (!at_end() && (cur() == '\n' || cur() == '\r'))
                fail_here("newline in inline table");
            keyval(t, path);
            skip_ws();
            if (at_end())
                fail_here("expected `,` or `}`");
            if (cur() == ',') {
                ++m_pos;
                skip_ws();
                // Unlike in arrays, a comma before the closing brace is an error.
                if (!at_end() && cur() == '}')
                    fail_here("trailing comma in inline table");
                continue;
            }
            if (cur() == '}') {
                ++m_pos;
                break;
            }
            if (cur() == '\n' || cur() == '\r')
                fail_here("newline in inline table");
            fail_here("expected `,` or `}`");
        }
        leave();
        return Item(std::move(t));
    }

    void enter() {
        // Arrays and inline tables share the counter: 128 open at once are accepted, and the next
        // fails before it recurses further.
        if (++m_depth > k_max_depth)
            fail_here("too deeply nested");
    }
    void leave() { --m_depth; }

    // ---- strings

    [[noreturn]] void unterminated(std::size_t begin) const {
        fail("unterminated string", Span{begin, m_text.size()});
    }

    // At the backslash; appends what the escape stands for.
    void escape(std::string& out) {
        // Kept so that an error covers the escape from its backslash on.
        const std::size_t begin = m_pos;
        ++m_pos;
        if (at_end())
            unterminated(begin);
        const char c = cur();
        ++m_pos;
        switch (c) {
        case 'b':
            out += '\b';
            return;
        case 't':
            out += '\t';
            return;
        case 'n':
            out += '\n';
            return;
        case 'f':
            out += '\f';
            return;
        case 'r':
            out += '\r';
            return;
        case '"':
            out += '"';
            return;
        case '\\':
            out += '\\';
            return;
        case 'u':
        case 'U': {
            const std::size_t n = c == 'u' ? 4 : 8;
            std::uint32_t cp = 0;
            for (std::size_t i = 0; i < n; ++i) {
                // Text that ends inside the escape counts as a bad digit, so nothing is read past
                // the end. Eight digits just fill the 32 bits of `cp`.
                int h = at_end() ? -1 : utf8::hex_value(cur());
                if (h < 0)
                    fail("invalid unicode escape", Span{begin, m_pos});
                cp = cp * 16 + static_cast<std::uint32_t>(h);
                ++m_pos;
            }
            // Only Unicode scalar values: no surrogates, nothing past U+10FFFF.
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                fail("invalid unicode escape", Span{begin, m_pos});
            }
            utf8::append(out, cp);
            return;
        }
        default:
            // Covers the backslash and the whole character after it, even one of several bytes.
            fail("invalid escape sequence", Span{begin, char_span(begin + 1).end});
        }
    }

    // One line between `Quote`s: a basic string ('"') reads escapes, a literal one ('\'') takes
    // every byte as written.
    template <char Quote> std::string one_line_string() {
        const std::size_t begin = m_pos;
        ++m_pos;
        std::string out;
        for (;;) {
            if (at_end())
                unterminated(begin);
            const char c = cur();
            if (c == Quote) {
                ++m_pos;
                return out;
            }
            if (Quote == '"' && c == '\\') {
                // Takes the backslash and what it stands before in one go, so the quote in `\"`
                // does not close the string.
                escape(out);
            } else if (c == '\n' || c == '\r') {
                fail("unterminated string", Span{begin, m_pos});
            } else if (is_control(c)) {
                fail_here("invalid control character in string");
            } else {
                out += c;
                ++m_pos;
            }
        }
    }

    // Between tripled `Quote`s; a basic one reads escapes and line-ending backslashes.
    template <char Quote> std::string multiline_string() {
        const std::size_t begin = m_pos;
        m_pos += 3;
        skip_first_newline();
        std::string out;
        for (;;) {
            if (at_end())
                unterminated(begin);
            const char c = cur();
            if (c == Quote) {
                // The quotes are consumed either way: as content when false, with the closing
                // three when true.
                if (closing_quotes(out, Quote))
                    return out;
            } else if (Quote == '"' && c == '\\') {
                // Tried first because escape() would refuse a backslash before a blank or line
                // break. When it returns false it has not moved, so escape() still starts at the
                // backslash.
                if (!line_ending_backslash())
                    escape(out);
            } else if (!multiline_char(out, c)) {
                fail_here("invalid control character in string");
            }
        }
    }

    // A line break right after the opening delimiter is not part of the string.
    void skip_first_newline() {
        if (looking_at("\n"))
            ++m_pos;
        else if (looking_at("\r\n"))
            m_pos += 2;
    }

    // At a quote inside a multi-line string. Up to two quotes may stand right before the
    // closing three, so a run of up to five ends the string with its first quotes as content.
    bool closing_quotes(std::string& out, char quote) {
        // Counts the whole run first. Four quotes close the string with one as content, five with
        // two. Of six, five are taken and the last is left over, to be refused by whoever reads
        // on.
        std::size_t run = 0;
        while (m_pos + run < m_text.size() && m_text[m_pos + run] == quote)
            ++run;
        if (run < 3) {
            out.append(run, quote);
            m_pos += run;
            return false;
        }
        const std::size_t extra = std::min<std::size_t>(run - 3, 2);
        out.append(extra, quote);
        m_pos += 3 + extra;
        return true;
    }

    // Appends one plain character of a multi-line string body (a CRLF as LF); false for a
    // control character.
    bool multiline_char(std::string& out, char c) {
        // Both kinds of line break are stored as LF, so the value does not depend on how the file
        // ends its lines.
        if (c == '\n') {
            out += '\n';
            ++m_pos;
            return true;
        }
        if (looking_at("\r\n")) {
            out += '\n';
            m_pos += 2;
            return true;
        }
        if (is_control(c))
            return false;
        out += c;
        ++m_pos;
        return true;
    }

    // At a backslash in a multi-line basic string: when only blanks follow it on its line, it
    // swallows the line break and all blanks and line breaks after it.
    bool line_ending_backslash() {
        // Only looks ahead until the line is known to end here. If the skipping then runs to the
        // end of the text, multiline_string reports the string as unterminated.
        std::size_t p = m_pos + 1;
        while (p < m_text.size() && (m_text[p] == ' ' || m_text[p] == '\t'))
            ++p;
        if (p >= m_text.size() || !(m_text[p] == '\n' || m_text.substr(p, 2) == "\r\n")) {
            return false;
        }
        m_pos = p;
        while (!at_end()) {
            if (cur() == ' ' || cur() == '\t' || cur() == '\n')
                ++m_pos;
            else if (looking_at("\r\n"))
                m_pos += 2;
            else
                break;
        }
        return true;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    detail::Outline* m_outline;
    Table m_root;
    // Points into the tree at the table of the latest header. keyval adds entries inside that
    // table and so leaves the pointer valid; code that appends to one of its parents has to set it
    // again.
    Table* m_current = nullptr;
    // The names leading to m_current, used for messages, for the key count in keyval and for the
    // outline.
    Path m_current_path;
    std::size_t m_depth = 0;
};

} // namespace

namespace detail {

bool is_valid_utf8(std::string_view s) {
    return utf8::is_valid(s);
}

// The outline is added to and not cleared first, so callers should pass an empty one. After a
// failure it holds what was seen up to that point.
tl::expected<Table, Error> parse(std::string_view text, Outline* outline) {
    try {
        Parser parser(text, outline);
        return parser.run();
    } catch (const Failure& f) {
        return tl::unexpected(Error{f.message, f.span, display_error(text, f.span, f.message)});
    }
}

} // namespace detail

tl::expected<Table, Error> parse(std::string_view text) {
    return detail::parse(text, nullptr);
}

} // namespace tavrel::codec::toml
