// The store over the operating system's credential store; each operation names its credential
// afresh and keeps nothing.
#include "log/targets.hpp"
#include "storage/credential_store.hpp"

#include "log/log.hpp"
#include "platform/keychain.hpp"

namespace tavrel::storage {
namespace {

constexpr std::string_view k_probe_key = "__tavrel_availability_check__";

core::CoreError entry_failure(std::string_view key, const platform::KeychainError& error) {
    return core::CoreError::storage("Failed to create keychain entry for '" + std::string(key) +
                                    "': " + error.description);
}

} // namespace

KeychainStore::KeychainStore(std::string service) : m_service(std::move(service)) {}

core::Result<void> KeychainStore::store(std::string_view key, std::string_view value) {
    log::debug(log::targets::storage, "Storing credential in keychain",
               {{"key", log::debug_quoted(key)}});
    auto entry = platform::KeychainEntry::create(m_service, key);
    if (!entry)
        return core::fail(entry_failure(key, entry.error()));
    auto written = entry->set_secret(value);
    if (!written) {
        return core::fail(core::CoreError::storage("Failed to store credential '" +
                                                   std::string(key) +
                                                   "': " + written.error().description));
    }
    return {};
}

core::Result<std::optional<std::string>> KeychainStore::get(std::string_view key) const {
    log::debug(log::targets::storage, "Retrieving credential from keychain",
               {{"key", log::debug_quoted(key)}});
    auto entry = platform::KeychainEntry::create(m_service, key);
    if (!entry)
        return core::fail(entry_failure(key, entry.error()));
    auto secret = entry->get_secret();
    if (secret)
        return std::optional<std::string>(std::move(*secret));
    const platform::KeychainError& error = secret.error();
    // Given up on before it answered: whoever reads the key says the keychain did not answer, not
    // that the key holds nothing.
    if (error.unanswered)
        return core::fail(core::CoreError::timeout(error.description));
    if (error.kind == platform::KeychainFailure::NoEntry) {
        log::debug(log::targets::storage, "Credential not found",
                   {{"key", log::debug_quoted(key)}});
        return std::optional<std::string>();
    }
    // A machine without any keychain is no news while another source has the secret (a token in
    // the environment under the next key): whoever finds it nowhere reports this failure's words.
    // A keychain that answered and failed (locked) is worth a warning.
    if (const auto level = error.unreachable ? log::Level::Debug : log::Level::Warn;
        log::enabled(level))
        log::emit(
            level, log::targets::storage, "Failed to retrieve credential",
            {{"key", log::debug_quoted(key)}, {"error", log::debug_quoted(error.description)}});
    return core::fail(core::CoreError::storage("Failed to retrieve credential '" +
                                               std::string(key) + "': " + error.description));
}

core::Result<void> KeychainStore::remove(std::string_view key) {
    log::debug(log::targets::storage, "Deleting credential from keychain",
               {{"key", log::debug_quoted(key)}});
    auto entry = platform::KeychainEntry::create(m_service, key);
    if (!entry)
        return core::fail(entry_failure(key, entry.error()));
    auto deleted = entry->delete_credential();
    if (deleted)
        return {};
    if (deleted.error().kind == platform::KeychainFailure::NoEntry) {
        log::debug(log::targets::storage, "Credential was already deleted",
                   {{"key", log::debug_quoted(key)}});
        return {};
    }
    return core::fail(core::CoreError::storage("Failed to delete credential '" + std::string(key) +
                                               "': " + deleted.error().description));
}

bool KeychainStore::is_available() const {
    auto entry = platform::KeychainEntry::create(m_service, k_probe_key);
    auto answered = entry ? platform::probe_keychain()
                          : platform::KeychainResult<void>(tl::unexpected(entry.error()));
    if (answered)
        return true;
    log::debug(log::targets::storage, "Keychain not available",
               {{"error", log::debug_quoted(answered.error().description)}});
    return false;
}

} // namespace tavrel::storage
