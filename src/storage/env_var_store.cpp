// The read-only store over environment variables, and the mapping of keys to variable names.
#include "storage/credential_store.hpp"

#include <algorithm>

#include "core/service_hosts.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/unicode.hpp"

namespace tavrel::storage {

// Looks secrets up in environment variables, and gives the store interface its default lookups.
// The inherited locate calls get and adds source_name(), while a store that finds by locate
// answers get through value_of. A store therefore needs its own version of one of the two: a get
// built on the inherited locate would recurse without end. EnvVarStore overrides locate, which
// tries the prefixed variable name and then, for some keys, the bare one.
core::Result<std::optional<LocatedSecret>> CredentialStore::locate(std::string_view key) const {
    auto value = get(key);
    if (!value)
        return core::fail(std::move(value).error());
    if (!value->has_value())
        return std::optional<LocatedSecret>();
    return std::optional<LocatedSecret>(LocatedSecret{std::move(**value), source_name()});
}

core::Result<std::optional<std::string>>
CredentialStore::value_of(core::Result<std::optional<LocatedSecret>> found) {
    // Error, absence and value stay three separate answers; only the source is dropped.
    if (!found)
        return core::fail(std::move(found).error());
    if (!found->has_value())
        return std::optional<std::string>();
    return std::optional<std::string>(std::move((*found)->value));
}

bool CredentialStore::exists(std::string_view key) const {
    auto value = get(key);
    // Tests presence, not content: an empty text returned by get still counts as existing.
    return value && value->has_value();
}

std::string env_var_name(std::string_view prefix, std::string_view key) {
    std::string name(prefix);
    // The underscore is added even after an empty prefix, so "" with github.token gives
    // _GITHUB_TOKEN.
    name.append("_").append(env_var_key(key));
    return name;
}

bool has_bare_variable(std::string_view key) {
    constexpr std::string_view k_suffix = ".token";
    if (!key.ends_with(k_suffix))
        return false;
    // "github.token" has 12 characters and the suffix 6, which leaves "github"; the whole
    // remainder must equal a service's word, so "my.github.token" does not pass as github.
    const std::string_view word = key.substr(0, key.size() - k_suffix.size());
    const auto services = core::service_addresses();
    return std::any_of(services.begin(), services.end(),
                       [&](const core::ServiceAddresses& service) { return service.word == word; });
}

EnvVarStore::EnvVarStore(std::string prefix, EnvReader env_reader, bool try_unprefixed)
    : m_prefix(std::move(prefix)), m_env_reader(std::move(env_reader)),
      m_try_unprefixed(try_unprefixed) {}

// CredentialChain skips this store on writes because is_writable() is false, so the error reaches
// only direct callers.
core::Result<void> EnvVarStore::store(std::string_view, std::string_view) {
    return core::fail(core::CoreError::storage(
        "EnvVarStore is read-only. Use OS keychain or set environment variables directly."));
}

core::Result<void> EnvVarStore::remove(std::string_view) {
    return core::fail(core::CoreError::storage(
        "EnvVarStore is read-only. Environment variables cannot be deleted."));
}

core::Result<std::optional<std::string>> EnvVarStore::get(std::string_view key) const {
    // Never fails: an environment that cannot be read has no value.
    return value_of(locate(key));
}

core::Result<std::optional<LocatedSecret>> EnvVarStore::locate(std::string_view key) const {
    const std::string mapped = env_var_key(key);
    const std::string prefixed = m_prefix + "_" + mapped;
    // Empty and not valid Unicode are both passed over as if the variable were unset.
    auto usable = [](const platform::EnvRead& read) {
        return read.has_value() && !read.value.empty();
    };
    auto found = [](std::string name, std::string value) {
        return std::optional<LocatedSecret>(
            LocatedSecret{std::move(value), "environment variable " + std::move(name)});
    };
    if (platform::EnvRead read = m_env_reader(prefixed); usable(read)) {
        // The log entry names the key and the variable, never the secret.
        log::debug(log::targets::storage, "Found credential in environment variable",
                   {{"key", log::debug_quoted(key)}, {"env_var", log::debug_quoted(prefixed)}});
        return found(prefixed, std::move(read.value));
    }
    // Reached also when the prefixed variable is set but empty: with TAVREL_GITHUB_TOKEN="" and
    // GITHUB_TOKEN="abc", the answer is "abc" from "environment variable GITHUB_TOKEN".
    if (m_try_unprefixed && has_bare_variable(key)) {
        if (platform::EnvRead read = m_env_reader(mapped); usable(read)) {
            log::debug(log::targets::storage,
                       "Found credential in environment variable (unprefixed)",
                       {{"key", log::debug_quoted(key)}, {"env_var", log::debug_quoted(mapped)}});
            return found(mapped, std::move(read.value));
        }
    }
    log::debug(log::targets::storage, "Credential not found in environment variables",
               {{"key", log::debug_quoted(key)}});
    // Absence is a success, so a chain asks its next store without recording an error.
    return std::optional<LocatedSecret>();
}

} // namespace tavrel::storage
