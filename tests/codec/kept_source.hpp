// A source over one list that hands its reader the list's text as kept, as a tool's long
// arguments do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "codec/record.hpp"

namespace tavrel::testing {

class KeptSource {
  public:
    explicit KeptSource(const std::string& text) : m_text(&text) {}
    [[nodiscard]] codec::SourceKind kind() const { return codec::SourceKind::Array; }
    [[nodiscard]] std::size_t size() const { return 0; }
    [[nodiscard]] KeptSource element(std::size_t) const { return *this; }
    [[nodiscard]] std::string_view get_string() const { return {}; }
    [[nodiscard]] std::int64_t get_int() const { return 0; }
    [[nodiscard]] std::uint64_t get_uint() const { return 0; }
    [[nodiscard]] double get_float() const { return 0; }
    [[nodiscard]] std::string unexpected() const { return "sequence"; }
    [[nodiscard]] const void* node() const { return m_text; }
    [[nodiscard]] const std::string* kept_list() const { return m_text; }

  private:
    const std::string* m_text;
};

// A list read from `json`, built and kept as its text, reads as `Vector` reads it: the same
// values, or the same error; a kept element at fault is refused at the list's own node, named by
// its place `item`.
template <class List, class Vector>
void expect_reads_as(const char* json, std::optional<std::size_t> item) {
    SCOPED_TRACE(json);
    const codec::json::Value value = *codec::json::parse(json);
    const auto whole = codec::from_json<Vector>(value);
    const auto built = codec::from_json<List>(value);
    const std::string text = json;
    const auto kept = codec::read<List>(KeptSource(text));
    ASSERT_EQ(built.has_value(), whole.has_value());
    ASSERT_EQ(kept.has_value(), whole.has_value());
    if (whole) {
        EXPECT_EQ(*built, *whole);
        EXPECT_EQ(*kept, *whole);
        EXPECT_EQ(codec::to_json(*built), codec::to_json(*whole));
        return;
    }
    EXPECT_EQ(built.error().message, whole.error().message);
    EXPECT_EQ(kept.error().message, whole.error().message);
    EXPECT_EQ(kept.error().node, &text);
    EXPECT_EQ(kept.error().item, item);
}

// A value that is no list is refused as the vector refuses it.
template <class List, class Vector> void expect_refused_as(const char* json) {
    const codec::json::Value value = *codec::json::parse(json);
    EXPECT_EQ(codec::from_json<List>(value).error().message,
              codec::from_json<Vector>(value).error().message)
        << json;
}

} // namespace tavrel::testing
