// The chain of credential stores the program reads secrets through (an environment variable wins
// over the operating system's store), and the time-limited cache the MCP server puts in front.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "storage/credential_store.hpp"

namespace tavrel::storage {

// Stores in priority order, answering as one store.
class CredentialChain final : public CredentialStore {
  public:
    CredentialChain() = default;
    explicit CredentialChain(std::vector<std::unique_ptr<CredentialStore>> stores);
    CredentialChain(CredentialChain&&) noexcept = default;
    CredentialChain& operator=(CredentialChain&&) noexcept = default;

    // Appends a store of the lowest priority so far.
    CredentialChain& push(std::unique_ptr<CredentialStore> store);

    // The first writable and available store that accepts the secret.
    core::Result<void> store(std::string_view key, std::string_view value) override;
    // The first value in order; the last error only when no store has a value. The empty text is
    // no value: the next store is asked.
    [[nodiscard]] core::Result<std::optional<std::string>> get(std::string_view key) const override;
    // The same, with the answering store's words for where the value was.
    [[nodiscard]] core::Result<std::optional<LocatedSecret>>
    locate(std::string_view key) const override;
    // Deletes from every writable store; fails only when every store that tried failed.
    core::Result<void> remove(std::string_view key) override;
    [[nodiscard]] bool is_available() const override;
    [[nodiscard]] bool is_writable() const override;

    [[nodiscard]] std::size_t size() const { return m_stores.size(); }
    [[nodiscard]] const CredentialStore& at(std::size_t index) const { return *m_stores.at(index); }

  private:
    std::vector<std::unique_ptr<CredentialStore>> m_stores;
};

// The environment ("TAVREL" prefix, a provider's own bare name too), then the operating system's
// store
// ("tavrel-tools"). Contacts nothing.
[[nodiscard]] CredentialChain default_credential_chain();
// The environment, then an empty memory store: a secret stored during the run dies with it.
[[nodiscard]] CredentialChain ci_credential_chain();

// A chain whose values are kept in memory for a fixed time after they were found. Absent keys and
// errors are never kept; a store or delete through the cache drops the key's entry.
class CachedCredentialStore final : public CredentialStore {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    CachedCredentialStore(CredentialChain inner, std::uint64_t ttl_secs,
                          Clock clock = &std::chrono::steady_clock::now);
    ~CachedCredentialStore() override;
    CachedCredentialStore(const CachedCredentialStore&) = delete;
    CachedCredentialStore& operator=(const CachedCredentialStore&) = delete;

    core::Result<void> store(std::string_view key, std::string_view value) override;
    [[nodiscard]] core::Result<std::optional<std::string>> get(std::string_view key) const override;
    [[nodiscard]] core::Result<std::optional<LocatedSecret>>
    locate(std::string_view key) const override;
    core::Result<void> remove(std::string_view key) override;
    [[nodiscard]] bool is_available() const override { return m_inner.is_available(); }
    [[nodiscard]] bool is_writable() const override { return m_inner.is_writable(); }

    // Drops the key's entry, if any.
    void invalidate(std::string_view key);

    [[nodiscard]] std::uint64_t ttl_secs() const { return m_ttl_secs; }
    [[nodiscard]] const CredentialChain& inner() const { return m_inner; }

  private:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Its value is overwritten with zeros when the entry goes.
    struct CachedSecret {
        std::string value;
        std::string source;
        TimePoint expires_at;

        CachedSecret(std::string value, std::string source, TimePoint expires_at);
        ~CachedSecret();
        CachedSecret(const CachedSecret&) = delete;
        CachedSecret& operator=(const CachedSecret&) = delete;
    };

    // `now` + the lifetime, or the clock's last instant when that lies beyond it: such an entry
    // outlives the process.
    [[nodiscard]] TimePoint expiry_from(TimePoint now) const;

    CredentialChain m_inner;
    std::uint64_t m_ttl_secs;
    Clock m_clock;
    mutable std::shared_mutex m_mutex;
    mutable std::map<std::string, CachedSecret, std::less<>> m_entries;
    mutable std::atomic<bool> m_poisoned{false};
};

// The chain itself for 0 seconds, else the chain behind a cache of that lifetime.
[[nodiscard]] std::unique_ptr<CredentialStore> with_ttl_cache(CredentialChain chain,
                                                              std::uint64_t ttl_secs);

} // namespace tavrel::storage
