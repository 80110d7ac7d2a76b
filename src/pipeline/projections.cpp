// Follow-up call arguments projected from a finished call's result, and JSON values as text.
#include "pipeline/projections.hpp"

#include <utility>

namespace tavrel::pipeline {

namespace json = codec::json;

namespace {

// Unicode white space, as line trimming removes it (ASCII controls 9-13 and 32, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::size_t leading_space_length(std::string_view s) {
    if (s.empty())
        return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D))
        return 1;
    if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0))
        return 2;
    if (s.size() >= 3) {
        unsigned c1 = b(1), c2 = b(2);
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

std::size_t trailing_space_length(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        std::string_view tail = s.substr(s.size() - n);
        if (leading_space_length(tail) == n)
            return n;
    }
    return 0;
}

std::string_view trim_white(std::string_view s) {
    while (std::size_t n = leading_space_length(s))
        s.remove_prefix(n);
    while (std::size_t n = trailing_space_length(s))
        s.remove_suffix(n);
    return s;
}

// false: the walk stopped because `out` is full.
bool walk_members(const json::Value& value, std::string_view member_name, std::string_view arg_name,
                  std::vector<json::Value>& out) {
    if (value.is_object()) {
        for (const auto& m : value.as_object()) {
            if (m.key == member_name) {
                out.push_back(json_object_with_entry(std::string(arg_name), m.value));
                if (out.size() >= 3)
                    return false;
            }
            if (!walk_members(m.value, member_name, arg_name, out))
                return false;
        }
    } else if (value.is_array()) {
        for (const auto& e : value.as_array()) {
            if (!walk_members(e, member_name, arg_name, out))
                return false;
        }
    }
    return true;
}

} // namespace

json::Value json_object_with_entry(std::string name, json::Value value) {
    json::Object o;
    o.append(std::move(name), std::move(value));
    return json::Value(std::move(o));
}

std::optional<json::Value> UrlCursor::next() {
    while (yielded < limit && position < items.size()) {
        const json::Value& item = items[position++];
        const json::Value* url = item.find("url");
        if (url != nullptr && url->is_string()) {
            ++yielded;
            return json_object_with_entry(arg_name, *url);
        }
    }
    return std::nullopt;
}

std::optional<std::string> PathCursor::next() {
    while (position < items.size()) {
        const json::Value& item = items[position++];
        if (item.is_string())
            return item.as_string();
        if (item.is_object()) {
            const json::Value* path = item.find("path");
            if (path != nullptr && path->is_string())
                return path->as_string();
            const json::Value* match = item.find("match_path");
            if (match != nullptr && match->is_string())
                return match->as_string();
        }
    }
    return std::nullopt;
}

std::optional<std::string> LineCursor::next() {
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        std::string_view line;
        if (end == std::string_view::npos) {
            line = text.substr(position);
            position = text.size();
        } else {
            line = text.substr(position, end - position);
            position = end + 1;
        }
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trim_white(line);
        if (!line.empty())
            return std::string(line);
    }
    return std::nullopt;
}

Projection<UrlCursor> project_url_values(std::span<const json::Value> items,
                                         std::string_view arg_name, std::size_t limit) {
    return Projection<UrlCursor>(UrlCursor{items, std::string(arg_name), limit});
}

Projection<PathCursor> project_path_values(std::span<const json::Value> items) {
    return Projection<PathCursor>(PathCursor{items});
}

Projection<LineCursor> project_lines(std::string_view text) {
    return Projection<LineCursor>(LineCursor{text});
}

bool collect_member_values(const json::Value& value, std::string_view member_name,
                           std::string_view arg_name, std::vector<json::Value>& out) {
    return walk_members(value, member_name, arg_name, out);
}

std::string json_value_text(const json::Value& value) {
    switch (value.kind()) {
    case json::Kind::Null:
        return {};
    case json::Kind::String:
        return value.as_string();
    default:
        return json::write(value);
    }
}

} // namespace tavrel::pipeline
