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

// Why a provider's walk over pages ended before the service said the list did: the service named
// a page it had already given, the walk read as many pages as one call may, the time one call may
// take ran out, the call read as many reply bytes as one call may, or a page failed after others
// were read.
enum class PagingStop : std::uint8_t { RepeatedPage, PageCap, TimeLimit, ByteTotal, Failed };

struct Pagination {
    // Items before this page; 0 for cursor-based providers.
    std::uint32_t offset = 0;
    // The page size used (the provider's default when the caller gave none).
    std::uint32_t limit = 0;
    std::optional<std::uint32_t> total;
    bool has_more = false;
    // Opaque token for the next page; absent for offset-based providers.
    std::optional<std::string> next_cursor;
    // For lists read by offset, when more exist: the offset a next call passes to reach them.
    // Absent when no call with an offset can (the provider pages only by cursor, or what is left
    // lies beyond what one call reads).
    std::optional<std::uint32_t> next_offset;
    // Set when the provider's walk over pages ended at one of its own bounds; the items are what
    // it read before.
    std::optional<PagingStop> stopped_early;
    // For PagingStop::Failed: the display text of the error the failed page came back with.
    std::optional<std::string> stop_failure;
    // Set when the answer was cut short for want of time after its items were read: what it
    // leaves out was read, only not weighed into the answer.
    bool cut_for_time = false;

    friend bool operator==(const Pagination&, const Pagination&) = default;
};

// The offset that reads on from item `end` of a list read from `offset`: absent when a next call
// could not pass it (it would not move past `offset`, or it does not fit in 32 bits).
[[nodiscard]] constexpr std::optional<std::uint32_t> offset_after(std::uint32_t offset,
                                                                  std::uint64_t end) {
    if (end <= offset || end > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(end);
}

template <class T> struct ProviderResult {
    std::vector<T> items;
    std::optional<SortInfo> sort_info;
    std::optional<Pagination> pagination;
    // What the reader should know of the items beyond them, in a sentence the answer ends with
    // (some were shown in a lesser form for want of time).
    std::optional<std::string> note = std::nullopt;

    friend bool operator==(const ProviderResult&, const ProviderResult&) = default;
};

} // namespace tavrel::core
