// Secret stores behind one interface: the environment (read-only), the operating system's
// credential store, and a map in memory.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/env.hpp"

namespace tavrel::storage {

// A secret and where it was found, in words for a person: "keychain", "environment variable
// TAVREL_GITHUB_TOKEN".
struct LocatedSecret {
    std::string value;
    std::string source;
};

// The operations are synchronous (quick local calls) and may be called from any thread.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    virtual core::Result<void> store(std::string_view key, std::string_view value) = 0;
    // The value, absent when the store has none, or the store's error.
    [[nodiscard]] virtual core::Result<std::optional<std::string>>
    get(std::string_view key) const = 0;
    // `delete` in other words; deleting a key the store does not have is a success.
    virtual core::Result<void> remove(std::string_view key) = 0;
    // What `get` answers, with where the value was found: the messages that show a secret name
    // its real source.
    [[nodiscard]] virtual core::Result<std::optional<LocatedSecret>>
    locate(std::string_view key) const;
    // The store in words, for `locate`: "keychain", "memory".
    [[nodiscard]] virtual std::string source_name() const { return "credential store"; }
    // True only for a value: absent and errors both answer false.
    [[nodiscard]] bool exists(std::string_view key) const;
    [[nodiscard]] virtual bool is_available() const = 0;
    [[nodiscard]] virtual bool is_writable() const = 0;

  protected:
    // What `get` answers of what `locate` found, for the stores that find by `locate`.
    [[nodiscard]] static core::Result<std::optional<std::string>>
    value_of(core::Result<std::optional<LocatedSecret>> found);
};

// The key as a variable name (platform::env_var_key, which the credential gate compares names by).
using platform::env_var_key;
// "{prefix}_{env_var_key(key)}": github.token with "TAVREL" is TAVREL_GITHUB_TOKEN.
[[nodiscard]] std::string env_var_name(std::string_view prefix, std::string_view key);

// True for the providers' own keys ("github.token", "slack.token"), whose variables are also read
// without the prefix (GITHUB_TOKEN), as other programs name them. No other key is: a key a
// configuration names would otherwise read any variable of the environment (an
// "aws_secret_access_key" AWS_SECRET_ACCESS_KEY), a secret that was never tavrel's.
[[nodiscard]] bool has_bare_variable(std::string_view key);

// Secrets from environment variables: the prefixed name first, then (when asked) the bare one of a
// provider's own key (has_bare_variable).
// A variable set to the empty text, or to one that is not valid Unicode, counts as unset: agents
// hand on `"${VAR}"` as the empty text when VAR is unset in their shell, and such a value must
// not hide the next name or the next store.
class EnvVarStore final : public CredentialStore {
  public:
    using EnvReader = std::function<platform::EnvRead(std::string_view name)>;

    explicit EnvVarStore(std::string prefix = "TAVREL", EnvReader env_reader = &platform::read_env,
                         bool try_unprefixed = true);

    core::Result<void> store(std::string_view key, std::string_view value) override;
    // Never fails.
    [[nodiscard]] core::Result<std::optional<std::string>> get(std::string_view key) const override;
    // The source names the variable that held the value.
    [[nodiscard]] core::Result<std::optional<LocatedSecret>>
    locate(std::string_view key) const override;
    core::Result<void> remove(std::string_view key) override;
    [[nodiscard]] bool is_available() const override { return true; }
    [[nodiscard]] bool is_writable() const override { return false; }
    [[nodiscard]] std::string source_name() const override { return "environment"; }

    [[nodiscard]] const std::string& prefix() const { return m_prefix; }
    [[nodiscard]] bool try_unprefixed() const { return m_try_unprefixed; }

  private:
    std::string m_prefix;
    EnvReader m_env_reader;
    bool m_try_unprefixed;
};

// The operating system's credential store, one credential per key under the service name.
class KeychainStore final : public CredentialStore {
  public:
    explicit KeychainStore(std::string service = "tavrel-tools");

    core::Result<void> store(std::string_view key, std::string_view value) override;
    // A keychain given up on before it answered (platform::give_up_on_keychain) is a Timeout
    // error with the reason as its text.
    [[nodiscard]] core::Result<std::optional<std::string>> get(std::string_view key) const override;
    core::Result<void> remove(std::string_view key) override;
    // Whether the operating system's store answers.
    [[nodiscard]] bool is_available() const override;
    [[nodiscard]] bool is_writable() const override { return true; }
    [[nodiscard]] std::string source_name() const override { return "keychain"; }

    [[nodiscard]] const std::string& service() const { return m_service; }

  private:
    std::string m_service;
};

// Secrets that live as long as the process, for runs that must not touch the operating system.
class MemoryStore final : public CredentialStore {
  public:
    MemoryStore() = default;
    ~MemoryStore() override;
    MemoryStore(const MemoryStore&) = delete;
    MemoryStore& operator=(const MemoryStore&) = delete;

    core::Result<void> store(std::string_view key, std::string_view value) override;
    [[nodiscard]] core::Result<std::optional<std::string>> get(std::string_view key) const override;
    core::Result<void> remove(std::string_view key) override;
    [[nodiscard]] bool is_available() const override { return true; }
    [[nodiscard]] bool is_writable() const override { return true; }
    [[nodiscard]] std::string source_name() const override { return "memory (this run only)"; }

  private:
    mutable std::shared_mutex m_mutex;
    std::map<std::string, std::string, std::less<>> m_entries;
    // Set when an operation failed half-way with the lock held: the map may be inconsistent.
    std::atomic<bool> m_poisoned{false};
};

} // namespace tavrel::storage
