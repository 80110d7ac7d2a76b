// The operating system's credential store, one secret per (service, key): the freedesktop Secret
// Service on Linux, the Credential Manager on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace tavrel::platform {

enum class KeychainFailure : std::uint8_t {
    // The store has no credential for the key.
    NoEntry,
    // A name or the secret is longer than the store keeps.
    TooLong,
    // A name the store cannot keep: a NUL character or bytes that are not UTF-8.
    BadName,
    // The stored secret is not text.
    BadEncoding,
    // The store could not be reached, or its collection is locked or missing.
    NoStorageAccess,
    // Any other failure the store reported.
    PlatformFailure,
};

struct KeychainError {
    KeychainFailure kind;
    // The store's own description, as error messages show it.
    std::string description;
    // No keychain answers on this machine at all (no library, no session bus, no service), as
    // opposed to one that answered and failed (a locked or missing collection).
    bool unreachable = false;
    // The store was given up on (give_up_on_keychain) before it answered: the description is
    // why.
    bool unanswered = false;

    static KeychainError no_entry();
    static KeychainError too_long(std::string_view attribute, std::size_t limit);
    static KeychainError bad_name(std::string_view attribute);
    static KeychainError bad_encoding();
    static KeychainError no_storage_access(std::string_view detail);
    static KeychainError platform_failure(std::string_view detail);
    // NoStorageAccess with `why` as the whole description, unreachable and unanswered.
    static KeychainError given_up(std::string_view why);
};

template <class T> using KeychainResult = tl::expected<T, KeychainError>;

// Names one credential. Creating it only checks the names; the store is contacted by the
// operations, each on its own, so nothing is kept between calls.
class KeychainEntry {
  public:
    static KeychainResult<KeychainEntry> create(std::string_view service, std::string_view key);

    // Writes the secret, replacing an earlier one of the same key.
    [[nodiscard]] KeychainResult<void> set_secret(std::string_view secret) const;
    // The secret; NoEntry when there is none.
    [[nodiscard]] KeychainResult<std::string> get_secret() const;
    // Removes the credential; NoEntry when there was none.
    [[nodiscard]] KeychainResult<void> delete_credential() const;

    [[nodiscard]] const std::string& service() const { return m_service; }
    [[nodiscard]] const std::string& key() const { return m_key; }

  private:
    KeychainEntry(std::string service, std::string key)
        : m_service(std::move(service)), m_key(std::move(key)) {}

    std::string m_service;
    std::string m_key;
};

// Every secret kept under `service` that can be read without a prompt (a locked collection's are
// not), in no particular order: what redaction must know whatever key holds it.
[[nodiscard]] KeychainResult<std::vector<std::string>> service_secrets(std::string_view service);

// Whether the store answers at all (on Linux: a Secret Service on the session bus opens a
// session with us). Locked collections still answer.
[[nodiscard]] KeychainResult<void> probe_keychain();

// Whether an operation may wait on another process for long (on Linux: a session bus can be
// reached, whose Secret Service may be slow or stopped); false where the store answers at once,
// however it answers (no bus at all, or the Credential Manager). Asks nothing of the store.
[[nodiscard]] bool keychain_may_wait();

// Ends the operations under way on every thread, and every later one at once, with
// KeychainError::given_up(why), for the rest of the process: a store that has not answered in
// time holds no thread from then on, nor the process's end. Loads nothing when no operation ever
// ran.
void give_up_on_keychain(std::string_view why);

} // namespace tavrel::platform
