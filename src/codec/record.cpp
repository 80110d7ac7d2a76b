// The wording of typed-record read errors, shared by every source.
#include "codec/record.hpp"

#include <cstdio>

namespace tavrel::codec {

// Builds the sentences of read errors from two halves, what was found and what was expected. The
// describing functions and JsonSource::unexpected supply the first half, the record_expecting pair
// and one_of_text the second, and the message functions join them. No state is kept between calls:
// the texts are new strings, and the one shared object is a constant read shape.
std::string invalid_type_message(std::string_view unexpected, std::string_view expected) {
    std::string s = "invalid type: ";
    s.append(unexpected).append(", expected ").append(expected);
    return s;
}

std::string invalid_value_message(std::string_view unexpected, std::string_view expected) {
    std::string s = "invalid value: ";
    s.append(unexpected).append(", expected ").append(expected);
    return s;
}

// Takes a count where its siblings take a description: 3 with "fewer elements in array" gives
// "invalid length 3, expected fewer elements in array".
std::string invalid_length_message(std::size_t length, std::string_view expected) {
    std::string s = "invalid length ";
    s.append(std::to_string(length)).append(", expected ").append(expected);
    return s;
}

std::string missing_field_message(std::string_view name) {
    std::string s = "missing field `";
    s.append(name).append("`");
    return s;
}

std::string duplicate_field_message(std::string_view name) {
    std::string s = "duplicate field `";
    s.append(name).append("`");
    return s;
}

// An empty list would fall into the last branch and give a bare "one of ", so both callers below
// test for it first and use a wording of their own.
std::string one_of_text(std::span<const std::string_view> names) {
    std::string s;
    auto quoted = [&](std::string_view n) { s.append("`").append(n).append("`"); };
    if (names.size() == 1) {
        quoted(names[0]);
    } else if (names.size() == 2) {
        quoted(names[0]);
        s.append(" or ");
        quoted(names[1]);
    } else {
        s.append("one of ");
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0)
                s.append(", ");
            quoted(names[i]);
        }
    }
    return s;
}

std::string unknown_field_message(std::string_view name, std::span<const std::string_view> known) {
    std::string s = "unknown field `";
    s.append(name).append("`, ");
    if (known.empty())
        s.append("there are no fields");
    else
        s.append("expected ").append(one_of_text(known));
    return s;
}

std::string unknown_variant_message(std::string_view name,
                                    std::span<const std::string_view> known) {
    std::string s = "unknown variant `";
    s.append(name).append("`, ");
    if (known.empty())
        s.append("there are no variants");
    else
        s.append("expected ").append(one_of_text(known));
    return s;
}

namespace {

// Code points shown escaped in a debug-quoted string: controls and the invisible format marks.
bool escaped_in_debug(char32_t c) {
    // Tab, line feed, carriage return and zero lie in the first range too, but describe_string
    // gives them short escapes before asking here.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) || c == 0xfeff;
}

void append_hex_escape(std::string& out, char32_t c) {
    // Four-byte decoding yields at most 0x1fffff, written as ten characters plus the terminator,
    // so 16 bytes are enough.
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out.append(buf);
}

} // namespace

// Walks the text one UTF-8 sequence at a time, so that escaping is decided per code point while
// printable characters keep their original bytes.
std::string describe_string(std::string_view s) {
    std::string out = "string \"";
    out.reserve(s.size() + 10);
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the sequence length. A stray continuation byte such
        // as 0x82, or a byte from 0xf8 up, gives 0 and counts as invalid.
        std::size_t len = b < 0x80           ? 1
                          : (b >> 5) == 0x6  ? 2
                          : (b >> 4) == 0xe  ? 3
                          : (b >> 3) == 0x1e ? 4
                                             : 0;
        char32_t c = 0xfffd;
        // Tested before any continuation byte is read, which keeps s[i + k] inside the text when a
        // sequence is cut off at its end.
        bool valid = len != 0 && i + len <= s.size();
        if (valid) {
            c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
            for (std::size_t k = 1; k < len; ++k) {
                auto cb = static_cast<unsigned char>(s[i + k]);
                if ((cb & 0xc0) != 0x80) {
                    valid = false;
                    break;
                }
                // Each continuation byte adds six bits: for 0xc3 0xa9, c starts as 3 and becomes
                // (3 << 6) | 0x29 = 0xe9.
                c = (c << 6) | (cb & 0x3f);
            }
        }
        if (!valid) {
            // Not UTF-8: shown as the replacement character, one byte at a time.
            out.append("\xef\xbf\xbd");
            // Advancing by one byte, not by len, lets a good character right after a broken lead
            // byte still be decoded. A final 0xe2 0x82 therefore shows as two replacement
            // characters.
            ++i;
            continue;
        }
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case 0:
            out.append("\\0");
            break;
        default:
            if (escaped_in_debug(c))
                append_hex_escape(out, c);
            else
                out.append(s.substr(i, len));
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

std::string describe_int(std::int64_t i) {
    return "integer `" + std::to_string(i) + "`";
}

std::string describe_uint(std::uint64_t u) {
    return "integer `" + std::to_string(u) + "`";
}

std::string describe_bool(bool b) {
    return b ? "boolean `true`" : "boolean `false`";
}

// Uses the JSON writer because std::to_string would spell 12.0 as 12.000000.
std::string describe_json_float(double d) {
    std::string s = "floating point `";
    json::write_double(s, d);
    s.push_back('`');
    return s;
}

std::string record_expecting(std::string_view name, bool variant) {
    std::string s = variant ? "struct variant " : "struct ";
    s.append(name);
    return s;
}

// Only a count of exactly 1 takes the singular; 0 fields gives "with 0 elements".
std::string record_expecting_length(std::string_view name, bool variant, std::size_t fields) {
    std::string s = record_expecting(name, variant);
    s.append(" with ")
        .append(std::to_string(fields))
        .append(fields == 1 ? " element" : " elements");
    return s;
}

// Static storage keeps the returned reference valid for the whole run, so shapes may point at this
// one without owning it.
const json::ReadShape& whole_shape() {
    static constexpr json::ReadShape shape{};
    return shape;
}

// Scalars are shown with their value, while arrays and objects are named by kind alone, which
// keeps their contents out of the message.
std::string JsonSource::unexpected() const {
    switch (m_value->kind()) {
    case json::Kind::Null:
        return "null";
    case json::Kind::Bool:
        return describe_bool(m_value->as_bool());
    case json::Kind::Int:
        return describe_int(m_value->as_int());
    case json::Kind::UInt:
        return describe_uint(m_value->as_uint());
    case json::Kind::Float:
        return describe_json_float(m_value->as_float());
    case json::Kind::String:
        return describe_string(m_value->as_string());
    case json::Kind::Array:
        return "sequence";
    case json::Kind::Object:
        return "map";
    }
    // Reached only if kind() yields something outside the cases above; the function must still
    // return a string then.
    return "value";
}

} // namespace tavrel::codec
