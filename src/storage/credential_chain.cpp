// The chain of stores: reads go down the list until a value turns up, writes go to the first
// store that takes them.
#include "storage/credential_chain.hpp"

#include "log/log.hpp"
#include "log/secrets.hpp"
#include "log/targets.hpp"
#include "platform/process.hpp"

namespace tavrel::storage {

CredentialChain::CredentialChain(std::vector<std::unique_ptr<CredentialStore>> stores)
    : m_stores(std::move(stores)) {}

CredentialChain& CredentialChain::push(std::unique_ptr<CredentialStore> store) {
    m_stores.push_back(std::move(store));
    return *this;
}

core::Result<std::optional<std::string>> CredentialChain::get(std::string_view key) const {
    return value_of(locate(key));
}

core::Result<std::optional<LocatedSecret>> CredentialChain::locate(std::string_view key) const {
    std::optional<core::CoreError> last_error;
    for (const auto& store : m_stores) {
        auto value = store->locate(key);
        if (!value) {
            log::debug(log::targets::storage, "Store returned error, trying next",
                       {{"key", log::debug_quoted(key)},
                        {"error", log::debug_quoted(value.error().to_string())}});
            last_error = std::move(value).error();
            continue;
        }
        // An earlier store's failure never hides a later store's value, and an empty text is
        // no value: a token variable set to nothing must not hide the keychain's token. A
        // process that holds a secret keeps it out of core dumps and away from other processes'
        // reading.
        if (value->has_value() && !(*value)->value.empty()) {
            platform::make_non_dumpable();
            log::hold_secret((*value)->value);
            return value;
        }
    }
    if (last_error)
        return core::fail(std::move(*last_error));
    return std::optional<LocatedSecret>();
}

core::Result<void> CredentialChain::store(std::string_view key, std::string_view value) {
    std::optional<core::CoreError> last_error;
    for (const auto& store : m_stores) {
        if (!store->is_writable() || !store->is_available())
            continue;
        auto written = store->store(key, value);
        if (written)
            return {};
        log::debug(log::targets::storage, "Store write failed, trying next",
                   {{"key", log::debug_quoted(key)},
                    {"error", log::debug_quoted(written.error().to_string())}});
        last_error = std::move(written).error();
    }
    if (last_error)
        return core::fail(std::move(*last_error));
    return core::fail(core::CoreError::storage("No writable credential store available in chain"));
}

core::Result<void> CredentialChain::remove(std::string_view key) {
    bool any_deleted = false;
    std::optional<core::CoreError> last_error;
    for (const auto& store : m_stores) {
        if (!store->is_writable())
            continue;
        auto deleted = store->remove(key);
        if (deleted)
            any_deleted = true;
        else
            last_error = std::move(deleted).error();
    }
    if (any_deleted || !last_error)
        return {};
    return core::fail(std::move(*last_error));
}

bool CredentialChain::is_available() const {
    for (const auto& store : m_stores) {
        if (store->is_available())
            return true;
    }
    return false;
}

bool CredentialChain::is_writable() const {
    for (const auto& store : m_stores) {
        if (store->is_writable())
            return true;
    }
    return false;
}

CredentialChain default_credential_chain() {
    CredentialChain chain;
    chain.push(std::make_unique<EnvVarStore>("TAVREL", &platform::read_env, true));
    chain.push(std::make_unique<KeychainStore>("tavrel-tools"));
    return chain;
}

CredentialChain ci_credential_chain() {
    CredentialChain chain;
    chain.push(std::make_unique<EnvVarStore>("TAVREL", &platform::read_env, true));
    chain.push(std::make_unique<MemoryStore>());
    return chain;
}

} // namespace tavrel::storage
