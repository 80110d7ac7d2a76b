// The list result every listing operation of the providers returns: the items, and where the page
// lies and how it is sorted when the provider knows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.hpp"

namespace tavrel::core {

enum class SortOrder : std::uint8_t { Asc, Desc };

constexpr auto enum_of(codec::Tag<SortOrder>) {
    return codec::enumeration<SortOrder>("SortOrder", codec::entry(SortOrder::Asc, "asc"),
                                         codec::entry(SortOrder::Desc, "desc"));
}

struct SortInfo {
    // The request's sort field, else the provider's default.
    std::string sort_by;
    SortOrder sort_order = SortOrder::Asc;
    // The sort fields this provider accepts for the operation.
    std::vector<std::string> available_sorts;

    friend bool operator==(const SortInfo&, const SortInfo&) = default;
};

struct Pagination {
    // Items before this page; 0 for cursor-based providers.
    std::uint32_t offset = 0;
    // The page size used (the provider's default when the caller gave none).
    std::uint32_t limit = 0;
    std::optional<std::uint32_t> total;
    bool has_more = false;
    // Opaque token for the next page; absent for offset-based providers.
    std::optional<std::string> next_cursor;

    friend bool operator==(const Pagination&, const Pagination&) = default;
};

template <class T> struct ProviderResult {
    std::vector<T> items;
    std::optional<SortInfo> sort_info;
    std::optional<Pagination> pagination;

    friend bool operator==(const ProviderResult&, const ProviderResult&) = default;
};

} // namespace tavrel::core
