// Follow-up call arguments projected from a finished call's result; JSON values as text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"

namespace tavrel::pipeline {

// An object holding the one member `name`: `value`.
[[nodiscard]] codec::json::Value json_object_with_entry(std::string name, codec::json::Value value);

// A lazy sequence over data the caller owns (it must outlive the sequence): `next()` gives the
// following element or nothing at the end; range-for works too.
template <class Cursor> class Projection {
  public:
    using value_type = typename Cursor::value_type;

    explicit Projection(Cursor cursor) : m_cursor(std::move(cursor)) {}

    std::optional<value_type> next() { return m_cursor.next(); }

    class iterator {
      public:
        iterator() = default;
        explicit iterator(Projection* owner) : m_owner(owner) { advance(); }
        const value_type& operator*() const { return *m_current; }
        iterator& operator++() {
            advance();
            return *this;
        }
        bool operator==(const iterator& other) const { return done() == other.done(); }

      private:
        void advance() { m_current = m_owner->next(); }
        [[nodiscard]] bool done() const { return m_owner == nullptr || !m_current; }
        Projection* m_owner = nullptr;
        std::optional<value_type> m_current;
    };
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

    // The remaining elements, read now.
    std::vector<value_type> collect() {
        std::vector<value_type> out;
        while (auto v = next())
            out.push_back(std::move(*v));
        return out;
    }

  private:
    Cursor m_cursor;
};

struct UrlCursor {
    using value_type = codec::json::Value;
    std::span<const codec::json::Value> items;
    std::string arg_name;
    std::size_t limit = 0;
    std::size_t position = 0;
    std::size_t yielded = 0;
    std::optional<value_type> next();
};

struct PathCursor {
    using value_type = std::string;
    std::span<const codec::json::Value> items;
    std::size_t position = 0;
    std::optional<value_type> next();
};

struct LineCursor {
    using value_type = std::string;
    std::string_view text;
    std::size_t position = 0;
    std::optional<value_type> next();
};

// Objects {arg_name: url} for the items that are objects with a string "url", at most `limit`;
// items after the last one yielded are not read.
[[nodiscard]] Projection<UrlCursor> project_url_values(std::span<const codec::json::Value> items,
                                                       std::string_view arg_name,
                                                       std::size_t limit);
// Items that are strings, else the string `path`, else the string `match_path` of an object.
[[nodiscard]] Projection<PathCursor> project_path_values(std::span<const codec::json::Value> items);
// The non-blank lines of `text`, trimmed of white space.
[[nodiscard]] Projection<LineCursor> project_lines(std::string_view text);

// Depth first in document order, appends {arg_name: copy} for every member named `member_name`
// (exact bytes), a match's own value walked after it. Stops once `out` holds three or more
// entries: false then, true when the walk ran to its end.
bool collect_member_values(const codec::json::Value& value, std::string_view member_name,
                           std::string_view arg_name, std::vector<codec::json::Value>& out);

// null: ""; booleans and numbers as the JSON writer prints them; a string itself, unquoted and
// unescaped; arrays and objects as compact JSON.
[[nodiscard]] std::string json_value_text(const codec::json::Value& value);

} // namespace tavrel::pipeline
