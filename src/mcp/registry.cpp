// The context registry: contexts, the active context under its lock, and the built-in tool filter.
#include "mcp/registry.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "codec/similar.hpp"
#include "codec/utf8.hpp"
#include "config/active.hpp"
#include "contexts/contexts.hpp"
#include "core/provider.hpp"

namespace tavrel::mcp {

// With both lists empty every name passes, since nothing is found in `disabled`. With `enabled`
// holding only "a", "a" passes and "b" does not, and `disabled` is not looked at.
bool builtin_tool_passes(const config::BuiltinToolsConfig& filter, std::string_view name) {
    const auto listed = [&](const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (!filter.enabled.empty())
        return listed(filter.enabled);
    return !listed(filter.disabled);
}

core::Result<void> check_builtin_tools(const config::BuiltinToolsConfig& filter) {
    if (!filter.disabled.empty() && !filter.enabled.empty())
        return core::fail(core::CoreError::config(
            "builtin_tools: 'disabled' and 'enabled' are mutually exclusive, use only one"));
    return {};
}

// Only the name is set; no context is made. Until one of that name is added, active_providers and
// active_messengers find no entry and return empty lists.
ContextRegistry::ContextRegistry() : m_active_context(config::k_default_context) {}

ContextRegistry::~ContextRegistry() = default;

void ContextRegistry::ensure_context(std::string_view name) {
    // try_emplace leaves an existing entry alone, so calling this again for a context keeps what
    // was already added to it.
    m_providers.try_emplace(std::string(name));
    m_messengers.try_emplace(std::string(name));
}

void ContextRegistry::add_provider(std::string_view context,
                                   std::shared_ptr<core::Provider> provider) {
    // Makes the context when it is new, but gives it no entry in m_messengers; active_messengers
    // reads that absence as an empty list.
    m_providers[std::string(context)].push_back(std::move(provider));
}

void ContextRegistry::add_messenger(std::string_view context,
                                    std::shared_ptr<core::MessengerProvider> messenger) {
    // m_providers is the map that decides whether a context exists: has_context,
    // list_context_names and set_active_context look only there.
    m_providers.try_emplace(std::string(context));
    m_messengers[std::string(context)].push_back(std::move(messenger));
}

void ContextRegistry::add_meeting_provider(std::shared_ptr<core::MeetingNotesProvider> provider) {
    m_meeting_providers.push_back(std::move(provider));
}

core::Result<void> ContextRegistry::set_active_context(std::string_view name) {
    // The map is read without m_active_mutex, which guards only the active name, so contexts must
    // all be in place before requests run. An unknown name is reported even when the lock is
    // poisoned.
    if (m_providers.find(std::string(name)) == m_providers.end()) {
        // The views point into the map's keys and stay good only while the map is unchanged.
        std::vector<std::string_view> names;
        for (const auto& [context, providers] : m_providers)
            names.push_back(context);
        // In byte order, so that of two names alike the same one is named every time. An
        // agent's name is quoted by its start and size: its megabytes are not copied into the
        // answer.
        std::sort(names.begin(), names.end());
        return core::fail(core::CoreError::config("Context '" + codec::utf8::excerpt(name) +
                                                  "' not found" +
                                                  codec::did_you_mean(name, names)));
    }
    std::unique_lock lock(m_active_mutex);
    if (m_active_poisoned)
        return core::fail(core::CoreError::config("Active context lock poisoned"));
    try {
        // The new string is built before the old one is replaced. Should building it throw, the
        // name is still whole, yet the state is marked poisoned as for any failing holder.
        m_active_context = std::string(name);
    } catch (...) {
        m_active_poisoned = true;
        throw;
    }
    return {};
}

// Returns a copy, so the caller keeps no reference to the name once the shared lock is released.
std::string ContextRegistry::get_active_context() const {
    std::shared_lock lock(m_active_mutex);
    if (m_active_poisoned)
        return std::string(config::k_default_context);
    return m_active_context;
}

ContextRegistry::Providers ContextRegistry::active_providers() const {
    // The lock is held only while the name is copied. The list returned belongs to the context
    // active at that moment, and a later switch does not alter it.
    auto found = m_providers.find(get_active_context());
    return found == m_providers.end() ? Providers{} : found->second;
}

ContextRegistry::Messengers ContextRegistry::active_messengers() const {
    auto found = m_messengers.find(get_active_context());
    return found == m_messengers.end() ? Messengers{} : found->second;
}

void ContextRegistry::note_missing_token(std::string_view context, contexts::MissingToken missing) {
    m_left_out[std::string(context)].emplace_back(std::move(missing));
}

void ContextRegistry::note_incomplete_section(std::string_view context, std::string text) {
    m_left_out[std::string(context)].emplace_back(std::move(text));
}

void ContextRegistry::decide_secret_route(storage::SecretRoute route) {
    // Shares its once flag with left_out_texts: it must run before the first missing token's text
    // is made, or the route given here is dropped.
    std::call_once(m_route_decided, [&] { m_secret_route = std::move(route); });
}

std::vector<std::string> ContextRegistry::left_out_texts(
    std::optional<std::string_view> context,
    const std::function<bool(const contexts::MissingToken&)>& keep) const {
    std::vector<std::string> texts;
    for (const auto& [name, left_out] : m_left_out) {
        if (context && name != *context)
            continue;
        for (const auto& one : left_out) {
            if (const auto* text = std::get_if<std::string>(&one)) {
                // An incomplete section has no MissingToken for `keep` to judge, so it is told of
                // only when no filter is given.
                if (!keep)
                    texts.push_back(*text);
                continue;
            }
            const auto& missing = std::get<contexts::MissingToken>(one);
            if (keep && !keep(missing))
                continue;
            // Reached only when a missing token is really to be told of, so the route is not
            // looked up otherwise. Concurrent callers wait for the one deciding; if that throws,
            // the flag stays unset and the next call tries again.
            std::call_once(m_route_decided,
                           [this] { m_secret_route = storage::current_secret_route(); });
            texts.push_back(contexts::missing_token_text(name, missing, m_secret_route));
        }
    }
    return texts;
}

std::vector<std::string> ContextRegistry::missing_token_texts(std::string_view context) const {
    return left_out_texts(context, nullptr);
}

std::vector<std::string> ContextRegistry::missing_token_texts() const {
    return left_out_texts(std::nullopt, nullptr);
}

std::vector<std::string>
ContextRegistry::missing_token_texts_of(std::string_view label,
                                        std::optional<std::string_view> context) const {
    // The lambda holds a view of `label`, which is enough because it is used only during this
    // call.
    return left_out_texts(context, [label](const contexts::MissingToken& missing) {
        return missing.provider == label;
    });
}

std::vector<std::string> ContextRegistry::list_context_names() const {
    std::vector<std::string> names;
    names.reserve(m_providers.size());
    for (const auto& [name, providers] : m_providers)
        names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

bool ContextRegistry::has_context(std::string_view name) const {
    return m_providers.find(std::string(name)) != m_providers.end();
}

core::Result<void> ContextRegistry::set_builtin_tools(config::BuiltinToolsConfig filter) {
    // Checked before the move, so a refused filter leaves the current one untouched.
    if (auto checked = check_builtin_tools(filter); !checked)
        return checked;
    m_builtin_tools = std::move(filter);
    return {};
}

void ContextRegistry::with_active_context_lock(const std::function<void(std::string&)>& change) {
    // The mutex is not recursive: `change` must work on the string it is handed and not call back
    // into methods that take this lock, such as get_active_context.
    std::unique_lock lock(m_active_mutex);
    try {
        change(m_active_context);
    } catch (...) {
        // Set while the lock is still held, so the next holder sees it. Nothing clears it
        // afterwards.
        m_active_poisoned = true;
        throw;
    }
}

} // namespace tavrel::mcp
