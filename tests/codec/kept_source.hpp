// A source over one list that hands its reader the list's text as kept, as a tool's long
// arguments do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

} // namespace tavrel::testing
