// The bounds of every walk over pages that another program's answers lead: a page position asked
// for twice ends it, and so do a cap on its pages, the time of the call it serves and the reply
// bytes that call may read. A page that fails after others were read ends it too, keeping them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/call_bounds.hpp"
#include "core/error.hpp"
#include "core/listing.hpp"

namespace tavrel::providers::frame {

// The most pages one walk asks for.
inline constexpr std::uint32_t k_walk_page_cap = 100;

struct WalkBounds {
    std::uint32_t page_cap = k_walk_page_cap;
    // The clock the walk's requests wait on when it is not the call's: the call's time left for
    // pages is read on it from the walk's start. A client whose requests wait on a clock of its
    // own (Slack's rate limiter) passes it.
    std::function<std::chrono::steady_clock::time_point()> now = {};
};

// Why a walk ended before the service said the list did.
struct WalkStop {
    core::PagingStop reason = core::PagingStop::PageCap;
    // For Failed: the display text of the error that ended it.
    std::string failure;
};

// One walk of a call. Ask next_page before every request, count what each reply brought, and
// hand a failed page to end_at_failure:
//
//     frame::PageWalk walk(co_await core::this_call());
//     for (std::optional<std::string> cursor;;) {
//         if (!walk.next_page(cursor.value_or("")))
//             break;                                   // walk.stop() says why
//         auto response = ... request the page at `cursor` ...;
//         if (!response && !walk.end_at_failure(response.error(), items.size()))
//             co_return core::fail(...);               // nothing was read to answer with
//         if (!response) break;                        // what was read is the answer
//         walk.count(response->body.size());
//         ... keep its items ...
//         if (!page->next) break;                      // the service's own end
//         cursor = page->next;
//     }
class PageWalk {
  public:
    // A walk within `call`, whose time and reply total it shares with the call's other parts.
    explicit PageWalk(std::shared_ptr<core::CallBounds> call, WalkBounds bounds = {});
    // A walk within a call of its own, with the default limits, that begins now.
    explicit PageWalk(WalkBounds bounds = {});

    // Whether the page at `position` (its cursor, token or offset as text; the first page's may
    // be empty) may be asked for. False, and from then on always false, when the position was
    // asked for before in this walk, when page_cap pages were asked for already, when the call's
    // time for pages is over, or when the call's walks have read their total of reply bytes.
    [[nodiscard]] bool next_page(std::string_view position);

    // The decoded length of a reply the walk read; it counts toward the call's total.
    void count(std::uint64_t bytes);

    // A page that failed with `error`, when the walk has kept `kept` items. With none kept (the
    // first page, or pages of nothing but what an offset passes over) there is nothing to answer
    // with: false, and the error is the caller's to return. Otherwise the walk ends with what it
    // kept: true, and stop() is Failed with the error's text, or TimeLimit for a page that ran out
    // of time once the call's time for pages was over.
    [[nodiscard]] bool end_at_failure(const core::CoreError& error, std::size_t kept);

    // Why the walk ended early; absent while it may go on.
    [[nodiscard]] const std::optional<WalkStop>& stop() const { return m_stop; }
    [[nodiscard]] std::optional<core::PagingStop> stopped() const {
        return m_stop ? std::optional<core::PagingStop>(m_stop->reason) : std::nullopt;
    }
    // The pages asked for so far.
    [[nodiscard]] std::uint32_t pages() const { return m_pages; }

  private:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const;
    bool end(core::PagingStop reason);

    std::shared_ptr<core::CallBounds> m_call;
    WalkBounds m_bounds;
    // When the call's time for pages ends, on the walk's clock.
    std::chrono::steady_clock::time_point m_pages_until;
    // The positions asked for, as hashes: a hostile service's long cursors cost no memory here.
    std::vector<std::size_t> m_seen;
    std::uint32_t m_pages = 0;
    std::optional<WalkStop> m_stop;
};

// The items of a list a walk was to read whole.
template <class T> struct WalkedList {
    std::vector<T> items;
    // Why the walk ended before the list did; absent when it was read to its end.
    std::optional<WalkStop> stopped;
};

// Marks `pagination` as the facts of a walk that ended at `stop`: more exist, and why the walk
// stopped (with the failure's text).
void mark_stopped(core::Pagination& pagination, const WalkStop& stop);

// The paging facts of a list that a walk was to read whole but ended at `stop`: more exist,
// `listed` items were read, and the service's `total` when it gave one that fits.
[[nodiscard]] core::Pagination stopped_walk_pagination(const WalkStop& stop, std::size_t listed,
                                                       std::optional<std::uint64_t> total = {});

} // namespace tavrel::providers::frame
