// The bounds of every walk over pages that another program's answers lead: a page position asked
// for twice ends it, and so do a cap on the pages and on the time of one call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/listing.hpp"

namespace tavrel::providers::frame {

// The most pages one call asks for.
inline constexpr std::uint32_t k_walk_page_cap = 100;
// The longest one call walks: a few times the limit of one request (30 s), so that a service that
// answers every page just in time cannot hold a tool call for long.
inline constexpr std::chrono::seconds k_walk_time_limit{90};

struct WalkBounds {
    std::uint32_t page_cap = k_walk_page_cap;
    std::chrono::steady_clock::duration time_limit = k_walk_time_limit;
    // The clock the time limit is read on; empty: the steady clock, which the runtime's timers
    // run on. A client whose requests wait on a clock of its own (Slack's rate limiter) passes it.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// One call's walk. Ask next_page before every request:
//
//     frame::PageWalk walk;
//     for (std::optional<std::string> cursor;;) {
//         if (!walk.next_page(cursor.value_or("")))
//             break;                                   // walk.stopped() says why
//         ... request the page at `cursor`, keep its items ...
//         if (!page->next) break;                      // the service's own end
//         cursor = page->next;
//     }
class PageWalk {
  public:
    explicit PageWalk(WalkBounds bounds = {});

    // Whether the page at `position` (its cursor, token or offset as text; the first page's may
    // be empty) may be asked for. False, and from then on always false, when the position was
    // asked for before in this walk, when page_cap pages were asked for already, or when the
    // time limit has passed since the walk began.
    [[nodiscard]] bool next_page(std::string_view position);

    // Why the walk ended early; absent while it may go on.
    [[nodiscard]] std::optional<core::PagingStop> stopped() const { return m_stopped; }
    // The pages asked for so far.
    [[nodiscard]] std::uint32_t pages() const { return m_pages; }

  private:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const;

    WalkBounds m_bounds;
    std::chrono::steady_clock::time_point m_deadline;
    // The positions asked for, as hashes: a hostile service's long cursors cost no memory here.
    std::vector<std::size_t> m_seen;
    std::uint32_t m_pages = 0;
    std::optional<core::PagingStop> m_stopped;
};

// The items of a list a walk was to read whole.
template <class T> struct WalkedList {
    std::vector<T> items;
    // Why the walk ended before the list did; absent when it was read to its end.
    std::optional<core::PagingStop> stopped;
};

// The paging facts of a list that a walk was to read whole but ended at `stop`: more exist,
// `listed` items were read, and the service's `total` when it gave one that fits.
[[nodiscard]] core::Pagination stopped_walk_pagination(core::PagingStop stop, std::size_t listed,
                                                       std::optional<std::uint64_t> total = {});

} // namespace tavrel::providers::frame
