// The bounded walk over a service's pages.
#include "providers/frame/page_walk.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace tavrel::providers::frame {

PageWalk::PageWalk(WalkBounds bounds) : m_bounds(std::move(bounds)) {
    m_deadline = now() + m_bounds.time_limit;
    m_seen.reserve(std::min<std::uint32_t>(m_bounds.page_cap, k_walk_page_cap));
}

std::chrono::steady_clock::time_point PageWalk::now() const {
    return m_bounds.now ? m_bounds.now() : std::chrono::steady_clock::now();
}

bool PageWalk::next_page(std::string_view position) {
    if (m_stopped)
        return false;
    const std::size_t key = std::hash<std::string_view>{}(position);
    if (std::find(m_seen.begin(), m_seen.end(), key) != m_seen.end()) {
        m_stopped = core::PagingStop::RepeatedPage;
        return false;
    }
    if (m_pages >= m_bounds.page_cap) {
        m_stopped = core::PagingStop::PageCap;
        return false;
    }
    // The first page always goes: a call that asks for nothing would answer nothing.
    if (m_pages > 0 && now() >= m_deadline) {
        m_stopped = core::PagingStop::TimeLimit;
        return false;
    }
    m_seen.push_back(key);
    ++m_pages;
    return true;
}

core::Pagination stopped_walk_pagination(core::PagingStop stop, std::size_t listed,
                                         std::optional<std::uint64_t> total) {
    constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    core::Pagination out;
    out.limit = static_cast<std::uint32_t>(std::min<std::size_t>(listed, most));
    if (total && *total <= most)
        out.total = static_cast<std::uint32_t>(*total);
    out.has_more = true;
    out.stopped_early = stop;
    return out;
}

} // namespace tavrel::providers::frame
