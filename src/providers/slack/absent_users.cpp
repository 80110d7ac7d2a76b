/*
 * Keeps ids for one fixed lifetime, in a map from id to end time plus a queue of map iterators in
 * insertion order. Both `remember` and `holds` first drop expired ids from the queue's front, and
 * stop at the first live one. That relies on callers passing a `now` that does not go backwards.
 */
#include "providers/slack/absent_users.hpp"

#include <algorithm>

namespace tavrel::providers::slack {

AbsentUsers::AbsentUsers(std::chrono::nanoseconds lifetime, std::size_t max_ids,
                         std::size_t max_bytes)
    : m_lifetime(lifetime), m_max_ids(max_ids), m_max_bytes(max_bytes) {}

void AbsentUsers::drop_oldest() {
    // The size is read through the iterator before the erase invalidates it. The queue must not be
    // empty.
    m_bytes -= m_order.front()->first.size();
    m_until.erase(m_order.front());
    m_order.pop_front();
}

void AbsentUsers::drop_over(Instant now) {
    while (!m_order.empty() && m_order.front()->second <= now)
        drop_oldest();
}

void AbsentUsers::remember(std::string id, Instant now) {
    drop_over(now);
    if (id.size() > m_max_bytes || m_max_ids == 0)
        return;
    // Kept again from now: the order stays the order of the times' ends.
    if (auto kept = m_until.find(id); kept != m_until.end()) {
        m_order.erase(std::find(m_order.begin(), m_order.end(), kept));
        m_bytes -= kept->first.size();
        m_until.erase(kept);
    }
    while (!m_order.empty() && (m_until.size() >= m_max_ids || m_bytes + id.size() > m_max_bytes))
        drop_oldest();
    m_bytes += id.size();
    m_order.push_back(m_until.emplace(std::move(id), now + m_lifetime).first);
}

bool AbsentUsers::holds(std::string_view id, Instant now) {
    drop_over(now);
    return m_until.contains(id);
}

} // namespace tavrel::providers::slack
