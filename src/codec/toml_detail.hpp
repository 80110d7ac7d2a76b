// What the TOML reader and writer share with the format-preserving editor, and nobody else needs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "codec/toml.hpp"

namespace tavrel::codec::toml::detail {

// A `[a.b]` or `[[a.b]]` line as the reader met it.
struct Header {
    std::vector<std::string> path;
    bool array = false;
    // From the first `[` to the last `]`.
    Span span;
};

// The layout facts the editor cannot get from the tree.
struct Outline {
    // In document order.
    std::vector<Header> headers;
    // Offsets of the `#` of every comment, ascending (a `#` inside a string is none).
    std::vector<std::size_t> comments;
};

// `parse`, noting the outline on the way.
tl::expected<Table, Error> parse(std::string_view text, Outline* outline);

// The writer's pieces. `path` is where the item sits; an item that is a table is written as
// its section (header when it needs one, then its values and sub-sections), an array of tables
// as its `[[path]]` sections. Either way the text starts with a header line, ends with a
// newline, and has no blank line at either end.
tl::expected<std::string, Error>
write_sections(const Item& item, const std::vector<std::string>& path, WriteOptions options);
// A value as it follows `key = ` on a line of its own (arrays of two or more elements over
// several lines, every table inline).
tl::expected<std::string, Error> write_line_value(const Item& item, WriteOptions options);
// A value inside an inline table: on one line.
tl::expected<std::string, Error> write_inline_value(const Item& item, WriteOptions options);

// A date or time starts at p (four digits and '-', or two digits and ':').
bool starts_datetime(std::string_view s, std::size_t p);
// Reads the date-time that starts at pos (ranges checked) and moves pos past it.
bool scan_datetime(std::string_view s, std::size_t& pos, Datetime& out);

bool is_bare_key_char(char c);
bool is_valid_utf8(std::string_view s);
// `s` as a basic string, quotes included.
void write_basic_string(std::string& out, std::string_view s);

// Whether the writer puts the item on a `key = value` line (false: it becomes sections).
bool written_as_value(const Item& item);

} // namespace tavrel::codec::toml::detail
