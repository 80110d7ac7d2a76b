// A list of JSON values of any kind whose reader takes them one at a time, each into a record of
// its own (a structure's columns, the rows to add): read from a list a tool's long arguments
// kept as its text, it holds that text and builds one value at a time as it is walked, so a
// list of a million tiny values costs its bytes and what its reader makes of each.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"

namespace tavrel::codec {

class ValueList {
  public:
    ValueList() = default;
    ValueList(std::vector<json::Value> values) : m_values(std::move(values)) {}
    ValueList(std::initializer_list<json::Value> values) : m_values(values) {}

    // A list's JSON text, checked as JSON when it was kept.
    [[nodiscard]] static ValueList of_text(std::string text) {
        ValueList list;
        list.m_text = std::move(text);
        return list;
    }

    // Hands each value in order until `each` returns false. The error of a text that does not
    // walk as a list, which a checked one always does.
    [[nodiscard]] std::optional<std::string>
    for_each(const std::function<bool(const json::Value&)>& each) const {
        if (!m_text) {
            for (const json::Value& value : m_values) {
                if (!each(value))
                    break;
            }
            return std::nullopt;
        }
        json::ParseOptions options;
        options.lone_surrogates_as_replacement = true;
        auto walked =
            json::parse_elements(*m_text, options, [&each](json::Value&& v) { return each(v); });
        if (!walked)
            return walked.error().to_string();
        return std::nullopt;
    }

  private:
    std::vector<json::Value> m_values;
    std::optional<std::string> m_text;
};

// Read as a std::vector<json::Value> reads, with the same errors; a list kept as its JSON text
// (`kept_list()` not null: a tool's long arguments) is held as that text.
template <> struct Codec<ValueList> {
    static constexpr bool k_read_from_text = true;
    template <class Src> static Decoded<ValueList> read(const Src& src) {
        if constexpr (requires { src.kept_list(); }) {
            if (const std::string* text = src.kept_list())
                return ValueList::of_text(*text);
        }
        auto values = Codec<std::vector<json::Value>>::read(src);
        if (!values)
            return tl::unexpected(std::move(values.error()));
        return ValueList(std::move(*values));
    }
    static json::Value write(const ValueList& list) {
        json::Array out;
        (void)list.for_each([&out](const json::Value& value) {
            out.push_back(value);
            return true;
        });
        return json::Value(std::move(out));
    }
};

} // namespace tavrel::codec
