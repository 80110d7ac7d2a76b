// The bounded walk over a service's pages.
#include "providers/frame/page_walk.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace tavrel::providers::frame {

PageWalk::PageWalk(std::shared_ptr<core::CallBounds> call, WalkBounds bounds)
    : m_call(call ? std::move(call) : std::make_shared<core::CallBounds>()),
      m_bounds(std::move(bounds)) {
    // On a clock of the walk's own, the call's time left is laid from the walk's start.
    m_pages_until =
        m_bounds.now ? now() + (m_call->pages_until() - m_call->now()) : m_call->pages_until();
    m_seen.reserve(std::min<std::uint32_t>(m_bounds.page_cap, k_walk_page_cap));
}

PageWalk::PageWalk(WalkBounds bounds) : PageWalk(nullptr, std::move(bounds)) {}

std::chrono::steady_clock::time_point PageWalk::now() const {
    return m_bounds.now ? m_bounds.now() : m_call->now();
}

bool PageWalk::end(core::PagingStop reason) {
    m_stop = WalkStop{reason, {}};
    return false;
}

bool PageWalk::next_page(std::string_view position) {
    if (m_stop)
        return false;
    const std::size_t key = std::hash<std::string_view>{}(position);
    if (std::find(m_seen.begin(), m_seen.end(), key) != m_seen.end())
        return end(core::PagingStop::RepeatedPage);
    if (m_pages >= m_bounds.page_cap)
        return end(core::PagingStop::PageCap);
    // The first page of a walk too: a walk that begins when its call's time is spent would
    // hold the answer past its deadline.
    if (now() >= m_pages_until)
        return end(core::PagingStop::TimeLimit);
    if (m_call->reply_bytes_spent())
        return end(core::PagingStop::ByteTotal);
    m_seen.push_back(key);
    ++m_pages;
    return true;
}

void PageWalk::count(std::uint64_t bytes) {
    m_call->count_reply_bytes(bytes);
}

bool PageWalk::end_at_failure(const core::CoreError& error, std::size_t kept) {
    if (kept == 0)
        return false;
    // A page that ran out of time when the call's time for pages was over ended by the call's
    // limit (its requests wait no longer than that), not by a fault of the service.
    if (error.is(core::CoreError::Kind::Timeout) && now() >= m_pages_until) {
        m_stop = WalkStop{core::PagingStop::TimeLimit, {}};
        return true;
    }
    m_stop = WalkStop{core::PagingStop::Failed, error.to_string()};
    return true;
}

void mark_stopped(core::Pagination& pagination, const WalkStop& stop) {
    pagination.has_more = true;
    pagination.stopped_early = stop.reason;
    if (stop.reason == core::PagingStop::Failed)
        pagination.stop_failure = stop.failure;
}

core::Pagination stopped_walk_pagination(const WalkStop& stop, std::size_t listed,
                                         std::optional<std::uint64_t> total) {
    constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    core::Pagination out;
    out.limit = static_cast<std::uint32_t>(std::min<std::size_t>(listed, most));
    if (total && *total <= most)
        out.total = static_cast<std::uint32_t>(*total);
    mark_stopped(out, stop);
    return out;
}

} // namespace tavrel::providers::frame
