// Follow-up call arguments projected from a finished call's result, and JSON values as text.
#include "pipeline/projections.hpp"

#include <utility>

#include "answer/text.hpp"

namespace tavrel::pipeline {

namespace json = codec::json;

namespace {

// false: the walk stopped because `out` is full.
bool walk_members(const json::Value& value, std::string_view member_name, std::string_view arg_name,
                  std::vector<json::Value>& out) {
    // Scalars fall through both branches and count as walked to the end. The recursion goes as
    // deep as the value is nested.
    if (value.is_object()) {
        for (const auto& m : value.as_object()) {
            if (m.key == member_name) {
                out.push_back(json_object_with_entry(std::string(arg_name), m.value));
                // Tested only after an append, and entries the caller already had in `out` count
                // too: if it comes with two, the first match ends the walk.
                if (out.size() >= 3)
                    return false;
            }
            // Runs for matched members as well, so a match nested inside another is also
            // collected. A false result is passed straight up and ends the walk at every level.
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
    // The limit counts objects yielded, not items looked at, so skipped items do not use it up; a
    // limit of 0 ends the sequence at once.
    while (yielded < limit && position < items.size()) {
        // The position moves on before the item is tested, so the next call resumes behind it
        // whether it was yielded or skipped.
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
            // A `path` that is absent or not a string lets `match_path` have its turn; an item
            // with neither is skipped.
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
            // Marks the text as used up, so the call after the last line returns nothing. A text
            // that ends in a newline gets no extra empty line.
            position = text.size();
        } else {
            line = text.substr(position, end - position);
            position = end + 1;
        }
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = answer::text::trim(line);
        // Blank lines keep the loop going: "a\n\n b" yields "a" and then "b". The line is copied,
        // so it stays valid apart from the text.
        if (!line.empty())
            return std::string(line);
    }
    return std::nullopt;
}

// The argument name is copied into the cursor, but the items are only referred to and must outlive
// the sequence.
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
