// The TOML source of the record framework, and how its read and write failures are shown.
#include "codec/record_toml.hpp"

#include <algorithm>
#include <limits>

namespace tavrel::codec {

// A root table source has no item, so `m_table` is tested before `m_item` is touched. The mode
// comes next because the source that `each_member` hands out for a date-time still points at the
// same date-time item: in Plain mode that item is an Object, and its one member must be a String,
// or a reader would find a table inside a table without end.
SourceKind TomlSource::kind() const {
    if (m_table != nullptr)
        return SourceKind::Object;
    if (m_mode == Mode::DatetimeValue)
        return SourceKind::String;
    switch (m_item->kind()) {
    case toml::ItemKind::String:
        return SourceKind::String;
    case toml::ItemKind::Integer:
        return SourceKind::Int;
    case toml::ItemKind::Float:
        return SourceKind::Float;
    case toml::ItemKind::Boolean:
        return SourceKind::Bool;
    case toml::ItemKind::Datetime:
        // A date-time where a record is expected is a table no record has a field of; where a
        // plain value is expected it is the wrong kind, which the readers say as "datetime".
        return SourceKind::Object;
    case toml::ItemKind::Array:
        return SourceKind::Array;
    case toml::ItemKind::Table:
        return SourceKind::Object;
    }
    return SourceKind::Other;
}

// Agrees with `kind()`: the member of a date-time reads as the date-time's text, since the item
// itself holds no string.
std::string_view TomlSource::get_string() const {
    if (m_mode == Mode::DatetimeValue)
        return m_item->as_datetime().text;
    return m_item->as_string();
}

std::string TomlSource::unexpected() const {
    if (m_table != nullptr)
        return "map";
    if (m_mode == Mode::DatetimeValue)
        return describe_string(m_item->as_datetime().text);
    return toml::describe_item(*m_item);
}

// Unlike `kind()`, which calls a plain date-time an Object, this keeps "datetime" apart from
// "table". Only the inner DatetimeValue source is a "string".
std::string_view TomlSource::toml_type_name() const {
    if (m_table != nullptr)
        return "table";
    if (m_mode == Mode::DatetimeValue)
        return "string";
    switch (m_item->kind()) {
    case toml::ItemKind::String:
        return "string";
    case toml::ItemKind::Integer:
        return "integer";
    case toml::ItemKind::Float:
        return "float";
    case toml::ItemKind::Boolean:
        return "boolean";
    case toml::ItemKind::Datetime:
        return "datetime";
    case toml::ItemKind::Array:
        return "array";
    case toml::ItemKind::Table:
        return "table";
    }
    return "value";
}

namespace {

// Declared ahead because tables and items convert each other recursively.
json::Value item_to_json(const toml::Item& item);

json::Value table_to_json(const toml::Table& table) {
    json::Object o;
    o.reserve(table.size());
    for (const toml::Entry& e : table)
        o.append(e.key, item_to_json(e.value));
    return json::Value(std::move(o));
}

json::Value item_to_json(const toml::Item& item) {
    switch (item.kind()) {
    case toml::ItemKind::String:
        return json::Value(item.as_string());
    case toml::ItemKind::Integer:
        return json::Value(static_cast<long long>(item.as_integer()));
    case toml::ItemKind::Float:
        return json::Value(item.as_float());
    case toml::ItemKind::Boolean:
        return json::Value(item.as_boolean());
    case toml::ItemKind::Datetime: {
        const toml::Datetime& d = item.as_datetime();
        // JSON has no date type, so a date-time becomes a string: its stored text if it has one,
        // else the text formatted from its parts.
        return json::Value(d.text.empty() ? d.to_string() : d.text);
    }
    case toml::ItemKind::Array: {
        json::Array a;
        a.reserve(item.as_array().size());
        for (const toml::Item& e : item.as_array())
            a.push_back(item_to_json(e));
        return json::Value(std::move(a));
    }
    case toml::ItemKind::Table:
        return table_to_json(item.as_table());
    }
    return json::Value(nullptr);
}

// The keys leading from `at` to `target`; array elements add no key (a path names tables).
bool find_path(const toml::Item& at, const toml::Item* target, std::vector<std::string>& path);

// Depth-first search that uses `path` as a stack. On success the keys stay in place, so the caller
// gets the whole route; on failure each key is popped and `path` is as it was. For a target `port`
// in the second table of `[[servers]]`, the result is `servers`, `port`.
bool find_path_in_table(const toml::Table& table, const toml::Item* target,
                        std::vector<std::string>& path) {
    for (const toml::Entry& e : table) {
        path.push_back(e.key);
        if (find_path(e.value, target, path))
            return true;
        path.pop_back();
    }
    return false;
}

bool find_path(const toml::Item& at, const toml::Item* target, std::vector<std::string>& path) {
    // Compares addresses, not values, so two equal items stay distinct. `target` must therefore
    // point into the very tree being searched; a copy is never found.
    if (&at == target)
        return true;
    if (at.is_table())
        return find_path_in_table(at.as_table(), target, path);
    if (at.is_array()) {
        for (const toml::Item& e : at.as_array()) {
            if (find_path(e, target, path))
                return true;
        }
    }
    return false;
}

} // namespace

json::Value TomlSource::to_json() const {
    if (m_table != nullptr)
        return table_to_json(*m_table);
    return item_to_json(*m_item);
}

namespace detail {

toml::Error toml_read_error(DecodeError error, const TomlSource::Failure& failure,
                            std::string_view text, const toml::Item* root_item,
                            const toml::Table* root_table,
                            const std::vector<std::string>& base_path) {
    toml::Error out;
    out.message = std::move(error.message);
    // The item is null when the failing node is the root table itself, or when no failure was
    // noted. Such an error has no span and is shown by path even if `text` is given.
    if (failure.item != nullptr) {
        out.span = failure.item->span();
        // An empty span means the item has no place in a text, so there is no line to show.
        if (!text.empty() && out.span.end > out.span.begin) {
            out.display = toml::display_error(text, out.span, out.message);
            return out;
        }
    }
    std::vector<std::string> path = base_path;
    if (failure.item != nullptr) {
        std::vector<std::string> rest;
        // `read_toml` passes a root item and `read_toml_root` a root table, the other being null.
        // If the root item itself failed, `rest` stays empty and the path is just `base_path`.
        // With `base_path` `a` and a failure at `b.c` below it, the message names `a.b.c`.
        bool found = root_item != nullptr    ? find_path(*root_item, failure.item, rest)
                     : root_table != nullptr ? find_path_in_table(*root_table, failure.item, rest)
                                             : false;
        if (found)
            path.insert(path.end(), rest.begin(), rest.end());
    }
    out.display = toml::display_error_at_path(out.message, toml::join_keys(path));
    return out;
}

std::vector<SkippedKey> locate_skipped(const toml::Table& root, std::string_view text,
                                       const std::vector<TomlSource::Skipped>& skipped) {
    std::vector<SkippedKey> out;
    std::vector<const toml::Item*> told;
    // Duplicates are recognised by the address of the value, and the first report wins, along with
    // its list of known names.
    for (const auto& member : skipped) {
        // A value read twice (a codec that tries one form, then another) is told once.
        if (std::find(told.begin(), told.end(), member.value) != told.end())
            continue;
        told.push_back(member.value);
        SkippedKey key;
        key.key = member.key;
        // Copies the views, not the characters, so the record's names must outlive the result.
        key.known.assign(member.known.begin(), member.known.end());
        // The path found ends with the skipped key itself, which is dropped to leave its table:
        // `a`, `b`, `port` becomes `a`, `b`, and a key of the root leaves nothing.
        if (find_path_in_table(root, member.value, key.table) && !key.table.empty())
            key.table.pop_back();
        const toml::Span span = member.value->span();
        // Without a usable span inside `text` the line stays 0. Otherwise it is the line where the
        // value starts.
        if (!text.empty() && span.end > span.begin && span.begin < text.size())
            key.line = toml::position_of(text, span.begin).line;
        out.push_back(std::move(key));
    }
    return out;
}

toml::Error toml_write_error(std::string message, const std::vector<std::string>& path) {
    toml::Error out;
    // Must come before the next line, which moves `message` away.
    out.display = toml::display_error_at_path(message, toml::join_keys(path));
    out.message = std::move(message);
    return out;
}

// An empty result means either a null or a failure, so callers look at `st.error` before they look
// at the item.
std::optional<toml::Item> json_to_toml(const json::Value& v, TomlWriteState& st) {
    switch (v.kind()) {
    case json::Kind::Null:
        // The containers below leave out what comes back empty: `[1, null, 2]` becomes `[1, 2]`,
        // and a member holding null loses its key.
        return std::nullopt;
    case json::Kind::Bool:
        return toml::Item(v.as_bool());
    case json::Kind::Int:
        return toml::Item(static_cast<long long>(v.as_int()));
    case json::Kind::UInt:
        // 9223372036854775807 still passes; one more fails here, as the cast below could not keep
        // its value.
        if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            st.fail("value has no TOML form");
            return std::nullopt;
        }
        return toml::Item(static_cast<long long>(v.as_uint()));
    case json::Kind::Float:
        return toml::Item(v.as_float());
    case json::Kind::String:
        return toml::Item(v.as_string());
    case json::Kind::Array: {
        toml::Array a;
        for (const json::Value& e : v.as_array()) {
            auto item = json_to_toml(e, st);
            // One failing element abandons the whole array. Elements add no key to `st.path`, so
            // the error names the array's own key.
            if (st.error)
                return std::nullopt;
            if (item)
                a.push_back(std::move(*item));
        }
        return toml::Item(std::move(a));
    }
    case json::Kind::Object: {
        toml::Table t;
        for (const json::Member& m : v.as_object()) {
            st.path.push_back(m.key);
            auto item = json_to_toml(m.value, st);
            // Popped before the error check so that pushes and pops balance on every way out. The
            // failing path is not lost, as `fail` has already copied it to `error_path`.
            st.path.pop_back();
            if (st.error)
                return std::nullopt;
            if (item)
                t.set(m.key, std::move(*item));
        }
        return toml::Item(std::move(t));
    }
    }
    return std::nullopt;
}

} // namespace detail
} // namespace tavrel::codec
