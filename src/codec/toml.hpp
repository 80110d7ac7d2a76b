// TOML 1.0 documents as trees that keep document order and the place of every key and value:
// the reader, the writer, and the texts errors and mismatched values are shown with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace tavrel::codec::toml {

// Byte offsets into the document text, end exclusive.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// Both counted from 1; the column counts characters of the line, not bytes.
struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
    friend bool operator==(const Position&, const Position&) = default;
};

Position position_of(std::string_view text, std::size_t offset);

enum class DatetimeKind : std::uint8_t { OffsetDateTime, LocalDateTime, LocalDate, LocalTime };

// The date fields are unused by a LocalTime, the time fields by a LocalDate, the offset by all
// but an OffsetDateTime. Digits of a fraction beyond nanoseconds are dropped.
struct Datetime {
    DatetimeKind kind = DatetimeKind::OffsetDateTime;
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0;
    // Minutes east of UTC; "Z" is 0.
    int offset_minutes = 0;
    // As written in the document; empty for a value made in code (the writer then uses
    // `to_string`).
    std::string text;

    [[nodiscard]] bool has_date() const { return kind != DatetimeKind::LocalTime; }
    [[nodiscard]] bool has_time() const { return kind != DatetimeKind::LocalDate; }
    // One form per value: "1979-05-27T07:32:00.5-07:00", "1979-05-27T07:32:00Z" for a zero
    // offset, the fraction without trailing zeros and left out when zero.
    [[nodiscard]] std::string to_string() const;
    // The whole text must be one date-time as TOML writes it (ranges checked).
    static std::optional<Datetime> parse(std::string_view text);

    // By value: the kind and the fields; how it was written does not count.
    friend bool operator==(const Datetime& a, const Datetime& b);
};

enum class ItemKind : std::uint8_t { String, Integer, Float, Boolean, Datetime, Array, Table };

// Standard: opened by a `[a.b]` header (the document root is Standard too). Implicit: exists
// only as the parent named in a header. Dotted: made by a dotted key (`a.b = 1` makes `a`).
// Inline: `{...}`, sealed once written.
enum class TableKind : std::uint8_t { Standard, Implicit, Dotted, Inline };

// Inline: `[...]`. OfTables: the tables of repeated `[[x]]` headers.
enum class ArrayKind : std::uint8_t { Inline, OfTables };

class Item;
struct Entry;

class Array {
  public:
    using const_iterator = std::vector<Item>::const_iterator;
    using iterator = std::vector<Item>::iterator;

    // The members that touch the vector are defined below Item, and so are Table's below
    // Entry: what a vector does with its elements needs their type complete (clang holds to
    // that, g++ lets it pass), and Item, which holds both, is complete only after them.
    Array();
    explicit Array(ArrayKind kind);
    Array(const Array&);
    Array(Array&&) noexcept;
    Array& operator=(const Array&);
    Array& operator=(Array&&) noexcept;
    ~Array();
    Array(std::initializer_list<Item> items);

    [[nodiscard]] ArrayKind kind() const { return m_kind; }
    void set_kind(ArrayKind kind) { m_kind = kind; }

    [[nodiscard]] bool empty() const;
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] const_iterator begin() const;
    [[nodiscard]] const_iterator end() const;
    iterator begin();
    iterator end();
    [[nodiscard]] const Item& operator[](std::size_t i) const;
    Item& operator[](std::size_t i);
    [[nodiscard]] const Item& back() const;
    Item& back();
    Item& push_back(Item item);
    [[nodiscard]] const std::vector<Item>& items() const { return m_items; }

    // By value: elements in order; kinds and places do not count.
    friend bool operator==(const Array& a, const Array& b);

  private:
    std::vector<Item> m_items;
    ArrayKind m_kind = ArrayKind::Inline;
};

// Entries iterate in the order their keys first appear in the text (or were set). Lookups stay
// constant-time for large tables.
class Table {
  public:
    using const_iterator = std::vector<Entry>::const_iterator;
    using iterator = std::vector<Entry>::iterator;

    Table();
    explicit Table(TableKind kind);
    Table(const Table& other);
    Table(Table&& other) noexcept;
    Table& operator=(const Table& other);
    Table& operator=(Table&& other) noexcept;
    ~Table();

    [[nodiscard]] TableKind kind() const { return m_kind; }
    void set_kind(TableKind kind) { m_kind = kind; }
    [[nodiscard]] bool is_inline() const { return m_kind == TableKind::Inline; }

    [[nodiscard]] bool empty() const;
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] const_iterator begin() const;
    [[nodiscard]] const_iterator end() const;
    iterator begin();
    iterator end();
    [[nodiscard]] const std::vector<Entry>& entries() const { return m_entries; }

    [[nodiscard]] const Entry* find_entry(std::string_view key) const;
    Entry* find_entry(std::string_view key);
    [[nodiscard]] const Item* find(std::string_view key) const;
    Item* find(std::string_view key);
    [[nodiscard]] bool contains(std::string_view key) const { return find_entry(key) != nullptr; }

    // A new key is appended, an existing one gets the value in its place.
    Item& set(std::string key, Item value);
    // Appends a key the caller knows to be new.
    Entry& append(std::string key, Span key_span, Item value);
    // True when the key was there.
    bool erase(std::string_view key);

    // By value: the same keys with equal values, in any order; kinds and places do not count.
    friend bool operator==(const Table& a, const Table& b);

  private:
    struct Index;
    void index_entry(std::size_t i);
    void rebuild_index();

    std::vector<Entry> m_entries;
    std::unique_ptr<Index> m_index;
    TableKind m_kind = TableKind::Standard;
};

class Item {
  public:
    // An empty table.
    Item() : m_v(std::in_place_type<Table>) {}
    Item(std::string s) : m_v(std::move(s)) {}
    Item(std::string_view s) : m_v(std::string(s)) {}
    Item(const char* s) : m_v(std::string(s)) {}
    // Integers are i64; wider unsigned values have no TOML form and no constructor here.
    Item(int i) : m_v(static_cast<std::int64_t>(i)) {}
    Item(unsigned i) : m_v(static_cast<std::int64_t>(i)) {}
    Item(long i) : m_v(static_cast<std::int64_t>(i)) {}
    Item(long long i) : m_v(static_cast<std::int64_t>(i)) {}
    Item(double d) : m_v(d) {}
    Item(bool b) : m_v(b) {}
    Item(Datetime d) : m_v(std::move(d)) {}
    Item(Array a) : m_v(std::move(a)) {}
    Item(Table t) : m_v(std::move(t)) {}

    [[nodiscard]] ItemKind kind() const { return static_cast<ItemKind>(m_v.index()); }
    [[nodiscard]] bool is_string() const { return kind() == ItemKind::String; }
    [[nodiscard]] bool is_integer() const { return kind() == ItemKind::Integer; }
    [[nodiscard]] bool is_float() const { return kind() == ItemKind::Float; }
    [[nodiscard]] bool is_boolean() const { return kind() == ItemKind::Boolean; }
    [[nodiscard]] bool is_datetime() const { return kind() == ItemKind::Datetime; }
    [[nodiscard]] bool is_array() const { return kind() == ItemKind::Array; }
    [[nodiscard]] bool is_table() const { return kind() == ItemKind::Table; }

    // Unchecked accessors: call only after the matching is_*().
    [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(m_v); }
    [[nodiscard]] std::int64_t as_integer() const { return std::get<std::int64_t>(m_v); }
    [[nodiscard]] double as_float() const { return std::get<double>(m_v); }
    [[nodiscard]] bool as_boolean() const { return std::get<bool>(m_v); }
    [[nodiscard]] const Datetime& as_datetime() const { return std::get<Datetime>(m_v); }
    [[nodiscard]] const Array& as_array() const { return std::get<Array>(m_v); }
    Array& as_array() { return std::get<Array>(m_v); }
    [[nodiscard]] const Table& as_table() const { return std::get<Table>(m_v); }
    Table& as_table() { return std::get<Table>(m_v); }

    // Member of a table item, or nullptr (also when this is no table).
    [[nodiscard]] const Item* find(std::string_view key) const;

    // Where the item is written: a value's text, a `{...}` or `[...]`, the `[a.b]` header of a
    // standard table, the first header of an array of tables, the first key naming an implicit
    // or dotted table. Empty for items made in code.
    [[nodiscard]] Span span() const { return m_span; }
    void set_span(Span span) { m_span = span; }

    // The kind as the dotted-key message names it: "string", "integer", "float", "boolean",
    // "datetime", "array", "inline table", "table".
    [[nodiscard]] std::string_view type_name() const;

    // By value (see Table and Array); NaN equals NaN here, so a tree equals its own reading.
    friend bool operator==(const Item& a, const Item& b);

  private:
    // In the order of ItemKind.
    std::variant<std::string, std::int64_t, double, bool, Datetime, Array, Table> m_v;
    Span m_span;
};

struct Entry {
    std::string key;
    // The key as written (one part of a dotted key); empty for entries made in code.
    Span key_span;
    Item value;
};

inline Array::Array() = default;
inline Array::Array(ArrayKind kind) : m_kind(kind) {}
inline Array::Array(const Array&) = default;
inline Array::Array(Array&&) noexcept = default;
inline Array& Array::operator=(const Array&) = default;
inline Array& Array::operator=(Array&&) noexcept = default;
inline Array::~Array() = default;
inline bool Array::empty() const {
    return m_items.empty();
}
inline std::size_t Array::size() const {
    return m_items.size();
}
inline Array::const_iterator Array::begin() const {
    return m_items.begin();
}
inline Array::const_iterator Array::end() const {
    return m_items.end();
}
inline Array::iterator Array::begin() {
    return m_items.begin();
}
inline Array::iterator Array::end() {
    return m_items.end();
}
inline const Item& Array::operator[](std::size_t i) const {
    return m_items[i];
}
inline Item& Array::operator[](std::size_t i) {
    return m_items[i];
}
inline const Item& Array::back() const {
    return m_items.back();
}
inline Item& Array::back() {
    return m_items.back();
}

inline bool Table::empty() const {
    return m_entries.empty();
}
inline std::size_t Table::size() const {
    return m_entries.size();
}
inline Table::const_iterator Table::begin() const {
    return m_entries.begin();
}
inline Table::const_iterator Table::end() const {
    return m_entries.end();
}
inline Table::iterator Table::begin() {
    return m_entries.begin();
}
inline Table::iterator Table::end() {
    return m_entries.end();
}

// A failure of reading (or of writing or editing, which have no place: `span` is empty there).
struct Error {
    std::string message;
    Span span;
    // The whole text shown to users: `display_error` for a reading error, else the message.
    std::string display;
    [[nodiscard]] const std::string& to_string() const { return display; }
};

// Reads a whole document; the root is a Standard table. A leading byte-order mark is skipped.
// A key defined twice fails with "duplicate key `{key}` in table `{a.b}`" (or "... in document
// root"), the path being the table that has the key already; so do a header over a table that
// dotted keys, an inline table or a value made, a dotted key into a table that has a header,
// and `[[x]]` after `x = [...]`. A dotted key or header through a value fails with "dotted key
// `{a.b}` attempted to extend non-table type ({type})": the key up to the part that meets the
// value, {type} as `Item::type_name` names it. Nesting deeper than 128 (arrays and inline
// tables, or keys from the root) is "too deeply nested". Other syntax errors have short texts of
// their own ("expected `=`", "invalid number", "unterminated string", ...). Line breaks inside
// multi-line strings read as LF.
tl::expected<Table, Error> parse(std::string_view text);

// "TOML parse error at line L, column C", the line with a caret under the span, the message:
//
//     TOML parse error at line 1, column 10
//       |
//     1 | github = 5
//       |          ^
//     invalid type: integer `5`, expected struct GitHubConfig
//
// The last line ends with a newline too.
std::string display_error(std::string_view text, Span span, std::string_view message);
// For a failure with no known place: "{message} in `{dotted_path}`" (the bare message at the root).
std::string display_error_at_path(std::string_view message, std::string_view dotted_path);

// A key as a document writes it: bare when it may be, else a basic string.
std::string quote_key(std::string_view key);
// Keys joined by dots, each as `quote_key` writes it.
std::string join_keys(const std::vector<std::string>& keys);

// What a reader found, in the words of the "invalid type" texts: string "x" (escaped as a debug
// print), integer `5`, floating point `1.5` (whole numbers keep ".0"; `NaN`, `inf`, `-inf`),
// boolean `true`, "datetime" for every kind of date-time, "sequence" for any array, "map" for
// any table.
std::string describe_item(const Item& item);

struct WriteOptions {
    // Keys of every table in ascending byte order, plain values first, then arrays of tables,
    // then sub-tables. Otherwise plain values first, then both kinds of sections, each in the
    // table's own order.
    bool sorted_keys = false;
};

// The document text: plain values as `key = value`, sub-tables as `[a.b]` sections, arrays of
// tables as `[[a]]` sections; see toml_write.cpp for the layout. Fails only on a string or key
// that is not UTF-8.
tl::expected<std::string, Error> write(const Table& root, WriteOptions options = {});

} // namespace tavrel::codec::toml
