// The store that keeps secrets in a map for the life of the process.
#include "storage/credential_store.hpp"

#include <mutex>

#include "platform/secure_zero.hpp"

namespace tavrel::storage {
namespace {

// Keeps secrets in a map behind a reader-writer lock: get shares the lock, store and remove hold
// it alone. An exception while store changes the map sets a flag, and later calls to the three
// fail on it.
core::CoreError poisoned() {
    return core::CoreError::storage("Lock poisoned: poisoned lock: another task failed inside");
}

} // namespace

MemoryStore::~MemoryStore() {
    // Takes no lock, so no other thread may still be using the store.
    for (auto& [key, value] : m_entries)
        platform::secure_zero(value);
}

core::Result<void> MemoryStore::store(std::string_view key, std::string_view value) {
    std::unique_lock lock(m_mutex);
    if (m_poisoned)
        return core::fail(poisoned());
    try {
        auto found = m_entries.find(key);
        if (found != m_entries.end()) {
            // Zeroed before assign, because a longer value can make the string free its old buffer
            // with the secret still in it.
            platform::secure_zero(found->second);
            found->second.assign(value);
        } else {
            m_entries.emplace(std::string(key), std::string(value));
        }
    } catch (...) {
        // Set with the lock still held, so the next thread in sees the flag.
        m_poisoned = true;
        throw;
    }
    return {};
}

core::Result<std::optional<std::string>> MemoryStore::get(std::string_view key) const {
    std::shared_lock lock(m_mutex);
    if (m_poisoned)
        return core::fail(poisoned());
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

core::Result<void> MemoryStore::remove(std::string_view key) {
    std::unique_lock lock(m_mutex);
    if (m_poisoned)
        return core::fail(poisoned());
    auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        platform::secure_zero(found->second);
        m_entries.erase(found);
    }
    // An absent key counts as removed.
    return {};
}

} // namespace tavrel::storage
