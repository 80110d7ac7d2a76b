// The time-limited cache in front of a chain. Hits share the lock; the sweep, insertions and
// invalidations take it alone; the chain itself is always asked with no lock held.
#include "storage/credential_chain.hpp"

#include <limits>
#include <mutex>
#include <tuple>

#include "platform/secure_zero.hpp"

namespace tavrel::storage {

CachedCredentialStore::CachedSecret::CachedSecret(std::string value, std::string source,
                                                  TimePoint expires_at)
    : value(std::move(value)), source(std::move(source)), expires_at(expires_at) {}

CachedCredentialStore::CachedSecret::~CachedSecret() {
    platform::secure_zero(value);
}

CachedCredentialStore::CachedCredentialStore(CredentialChain inner, std::uint64_t ttl_secs,
                                             Clock clock)
    : m_inner(std::move(inner)), m_ttl_secs(ttl_secs), m_clock(std::move(clock)) {}

CachedCredentialStore::~CachedCredentialStore() = default;

CachedCredentialStore::TimePoint CachedCredentialStore::expiry_from(TimePoint now) const {
    using Duration = TimePoint::duration;
    using Rep = Duration::rep;
    constexpr TimePoint last = TimePoint::max();
    // Counted in unsigned ticks so that an instant before the clock's epoch cannot overflow.
    const auto left = static_cast<std::uint64_t>(last.time_since_epoch().count()) -
                      static_cast<std::uint64_t>(now.time_since_epoch().count());
    constexpr auto ticks_per_second = static_cast<std::uint64_t>(
        std::chrono::duration_cast<Duration>(std::chrono::seconds(1)).count());
    if (m_ttl_secs > left / ticks_per_second)
        return last;
    return now + Duration(static_cast<Rep>(m_ttl_secs * ticks_per_second));
}

core::Result<std::optional<std::string>> CachedCredentialStore::get(std::string_view key) const {
    return value_of(locate(key));
}

core::Result<std::optional<LocatedSecret>>
CachedCredentialStore::locate(std::string_view key) const {
    if (m_ttl_secs == 0 || m_poisoned)
        return m_inner.locate(key);

    const TimePoint now = m_clock();
    {
        std::shared_lock lock(m_mutex);
        auto found = m_entries.find(key);
        if (found != m_entries.end() && found->second.expires_at > now) {
            return std::optional<LocatedSecret>(
                LocatedSecret{found->second.value, found->second.source});
        }
    }
    {
        // A miss sweeps every stale entry, not only this key's, so that forgotten keys do not
        // keep secrets in memory.
        std::unique_lock lock(m_mutex);
        std::erase_if(m_entries, [&](const auto& entry) { return entry.second.expires_at <= now; });
    }

    auto value = m_inner.locate(key);
    if (!value || !value->has_value())
        return value;

    const TimePoint expires_at = expiry_from(m_clock());
    std::unique_lock lock(m_mutex);
    if (m_poisoned)
        return value;
    try {
        auto found = m_entries.find(key);
        if (found != m_entries.end()) {
            platform::secure_zero(found->second.value);
            found->second.value = (*value)->value;
            found->second.source = (*value)->source;
            found->second.expires_at = expires_at;
        } else {
            m_entries.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple((*value)->value, (*value)->source, expires_at));
        }
    } catch (...) {
        m_poisoned = true;
        throw;
    }
    return value;
}

core::Result<void> CachedCredentialStore::store(std::string_view key, std::string_view value) {
    auto written = m_inner.store(key, value);
    // Also after a failure: the chain may have changed part of what the entry stood for.
    invalidate(key);
    return written;
}

core::Result<void> CachedCredentialStore::remove(std::string_view key) {
    auto deleted = m_inner.remove(key);
    invalidate(key);
    return deleted;
}

void CachedCredentialStore::invalidate(std::string_view key) {
    if (m_poisoned)
        return;
    std::unique_lock lock(m_mutex);
    auto found = m_entries.find(key);
    if (found != m_entries.end())
        m_entries.erase(found);
}

std::unique_ptr<CredentialStore> with_ttl_cache(CredentialChain chain, std::uint64_t ttl_secs) {
    if (ttl_secs == 0)
        return std::make_unique<CredentialChain>(std::move(chain));
    return std::make_unique<CachedCredentialStore>(std::move(chain), ttl_secs);
}

} // namespace tavrel::storage
