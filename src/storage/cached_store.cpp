// The time-limited cache in front of a chain. Hits share the lock; the sweep, insertions and
// invalidations take it alone; the chain itself is always asked with no lock held.
#include "storage/credential_chain.hpp"

#include <limits>
#include <mutex>
#include <tuple>

#include "platform/secure_zero.hpp"

namespace tavrel::storage {

CachedCredentialStore::CachedSecret::CachedSecret(std::string value, std::string source,
                                                  TimePoint expires_at, std::size_t key)
    : value(std::move(value)), source(std::move(source)), expires_at(expires_at), key(key) {}

namespace {

// A list's entry is named by its keys, each after a unit separator, which no key holds: the name
// never equals a key's own.
constexpr char k_list_mark = '\x1f';

std::string list_name(std::span<const std::string> keys) {
    std::string name;
    for (const auto& key : keys) {
        name += k_list_mark;
        name += key;
    }
    return name;
}

// Whether the entry `name` stands for `key`: its own, or a list's that holds it.
bool stands_for(std::string_view name, std::string_view key) {
    if (name.empty() || name.front() != k_list_mark)
        return name == key;
    while (!name.empty()) {
        name.remove_prefix(1);
        const auto end = name.find(k_list_mark);
        if (name.substr(0, end) == key)
            return true;
        if (end == std::string_view::npos)
            break;
        name.remove_prefix(end);
    }
    return false;
}

} // namespace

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

std::optional<FoundSecret> CachedCredentialStore::cached(std::string_view name,
                                                         TimePoint now) const {
    std::shared_lock lock(m_mutex);
    auto found = m_entries.find(name);
    if (found == m_entries.end() || found->second.expires_at <= now)
        return std::nullopt;
    return FoundSecret{found->second.key, {found->second.value, found->second.source}};
}

void CachedCredentialStore::sweep(TimePoint now) const {
    // A miss sweeps every stale entry, not only this key's, so that forgotten keys do not keep
    // secrets in memory.
    std::unique_lock lock(m_mutex);
    std::erase_if(m_entries, [&](const auto& entry) { return entry.second.expires_at <= now; });
}

void CachedCredentialStore::remember(std::string_view name, const FoundSecret& found) const {
    const TimePoint expires_at = expiry_from(m_clock());
    std::unique_lock lock(m_mutex);
    if (m_poisoned)
        return;
    try {
        auto entry = m_entries.find(name);
        if (entry != m_entries.end()) {
            platform::secure_zero(entry->second.value);
            entry->second.value = found.secret.value;
            entry->second.source = found.secret.source;
            entry->second.expires_at = expires_at;
            entry->second.key = found.key;
        } else {
            m_entries.emplace(std::piecewise_construct, std::forward_as_tuple(name),
                              std::forward_as_tuple(found.secret.value, found.secret.source,
                                                    expires_at, found.key));
        }
    } catch (...) {
        m_poisoned = true;
        throw;
    }
}

core::Result<std::optional<LocatedSecret>>
CachedCredentialStore::locate(std::string_view key) const {
    if (m_ttl_secs == 0 || m_poisoned)
        return m_inner.locate(key);
    const TimePoint now = m_clock();
    if (auto hit = cached(key, now))
        return std::optional<LocatedSecret>(std::move(hit->secret));
    sweep(now);
    auto value = m_inner.locate(key);
    if (value && value->has_value())
        remember(key, FoundSecret{0, **value});
    return value;
}

core::Result<std::optional<FoundSecret>>
CachedCredentialStore::locate_first(std::span<const std::string> keys) const {
    if (m_ttl_secs == 0 || m_poisoned)
        return m_inner.locate_first(keys);
    const std::string name = list_name(keys);
    const TimePoint now = m_clock();
    if (auto hit = cached(name, now))
        return std::optional<FoundSecret>(std::move(*hit));
    sweep(now);
    auto found = m_inner.locate_first(keys);
    if (found && found->has_value())
        remember(name, **found);
    return found;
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
    std::erase_if(m_entries, [&](const auto& entry) { return stands_for(entry.first, key); });
}

std::unique_ptr<CredentialStore> with_ttl_cache(CredentialChain chain, std::uint64_t ttl_secs) {
    if (ttl_secs == 0)
        return std::make_unique<CredentialChain>(std::move(chain));
    return std::make_unique<CachedCredentialStore>(std::move(chain), ttl_secs);
}

} // namespace tavrel::storage
