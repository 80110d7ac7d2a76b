// The MCP server's contexts: the providers of each, the active one and the built-in tool filter.
// The rest of the server's state is held beside it (server_state.hpp).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "config/sections.hpp"
#include "contexts/sink.hpp"
#include "core/result.hpp"
#include "storage/secret_route.hpp"

namespace tavrel::core {
class Provider;
class MessengerProvider;
class MeetingNotesProvider;
} // namespace tavrel::core

namespace tavrel::mcp {

// A tool name passes when `enabled` lists it, or, with `enabled` empty, when `disabled` does not.
[[nodiscard]] bool builtin_tool_passes(const config::BuiltinToolsConfig& filter,
                                       std::string_view name);

// "builtin_tools: 'disabled' and 'enabled' are mutually exclusive, use only one" as a Config
// error when both lists are set.
[[nodiscard]] core::Result<void> check_builtin_tools(const config::BuiltinToolsConfig& filter);

// The contexts the server answers from.
class ContextRegistry final : public contexts::ContextSink {
  public:
    using Providers = std::vector<std::shared_ptr<core::Provider>>;
    using Messengers = std::vector<std::shared_ptr<core::MessengerProvider>>;
    using MeetingProviders = std::vector<std::shared_ptr<core::MeetingNotesProvider>>;

    // No context exists until one is made: only configured contexts are listed. Until one is
    // chosen, the active name is "default", which a test's first provider of that name makes.
    ContextRegistry();
    ~ContextRegistry();
    ContextRegistry(const ContextRegistry&) = delete;
    ContextRegistry& operator=(const ContextRegistry&) = delete;

    // -- contexts (filled during start-up, before the first request) --------------------------
    void ensure_context(std::string_view name) override;
    void add_provider(std::string_view context, std::shared_ptr<core::Provider> provider) override;
    // Also creates the context itself, so a context with only a messenger can be made active.
    void add_messenger(std::string_view context,
                       std::shared_ptr<core::MessengerProvider> messenger) override;
    // Meeting-notes providers serve every context.
    void add_meeting_provider(std::shared_ptr<core::MeetingNotesProvider> provider) override;
    void note_missing_token(std::string_view context, contexts::MissingToken missing) override;
    void note_incomplete_section(std::string_view context, std::string text) override;
    // Where tokens can be kept here, decided before (asking the keychain, off the loop's thread):
    // the texts of missing tokens take it rather than ask again. Only a first decision counts.
    void decide_secret_route(storage::SecretRoute route);

    // What the server says of the providers of `context` left out for want of their tokens
    // (contexts::missing_token_text) or of a required setting (contexts::incomplete_section_text),
    // one text each in the order they were noted; empty when none was.
    [[nodiscard]] std::vector<std::string> missing_token_texts(std::string_view context) const;
    // The same for every context, in context-name order.
    [[nodiscard]] std::vector<std::string> missing_token_texts() const;
    // Those of them of the one provider `label` ("Slack", "Fireflies") left out for want of its
    // token: what a tool that only it serves answers. Of `context`, or of every context when
    // none is given.
    [[nodiscard]] std::vector<std::string>
    missing_token_texts_of(std::string_view label,
                           std::optional<std::string_view> context = std::nullopt) const;

    // Config "Context '{}' not found", or "Active context lock poisoned".
    core::Result<void> set_active_context(std::string_view name);
    // "default" once the lock is poisoned.
    [[nodiscard]] std::string get_active_context() const;
    // New lists of handles to the active context's objects, in registration order.
    [[nodiscard]] Providers active_providers() const;
    [[nodiscard]] Messengers active_messengers() const;
    [[nodiscard]] const MeetingProviders& meeting_providers() const { return m_meeting_providers; }
    // Every context, in byte order.
    [[nodiscard]] std::vector<std::string> list_context_names() const;
    [[nodiscard]] bool has_context(std::string_view name) const;
    [[nodiscard]] std::size_t context_count() const { return m_providers.size(); }

    // -- the built-in tool filter -------------------------------------------------------------
    // Refuses both lists set (the filter stays); otherwise replaces the filter whole.
    core::Result<void> set_builtin_tools(config::BuiltinToolsConfig filter);
    [[nodiscard]] const config::BuiltinToolsConfig& builtin_tools() const {
        return m_builtin_tools;
    }
    [[nodiscard]] bool tool_passes_filter(std::string_view name) const {
        return builtin_tool_passes(m_builtin_tools, name);
    }

    // Runs `change` under the active-context write lock as a failing holder would: when it
    // throws, the lock is poisoned for the rest of the run. For tests of that state.
    void with_active_context_lock(const std::function<void(std::string&)>& change);

  private:
    // The texts of the left-out providers of `context` (of every context when none is given, in
    // name order) whose missing token `keep` accepts; without `keep` every one, an incomplete
    // section's included.
    [[nodiscard]] std::vector<std::string>
    left_out_texts(std::optional<std::string_view> context,
                   const std::function<bool(const contexts::MissingToken&)>& keep) const;

    // Keyed by the exact bytes of the name; the order is never shown.
    std::unordered_map<std::string, Providers> m_providers;
    std::unordered_map<std::string, Messengers> m_messengers;
    MeetingProviders m_meeting_providers;
    mutable std::shared_mutex m_active_mutex;
    std::string m_active_context;
    std::atomic<bool> m_active_poisoned{false};
    config::BuiltinToolsConfig m_builtin_tools;
    // Filled during start-up; by context name. A missing token's text depends on where tokens
    // can be kept here, decided late; an incomplete section's text is made when it is noted.
    using LeftOut = std::variant<contexts::MissingToken, std::string>;
    std::map<std::string, std::vector<LeftOut>, std::less<>> m_left_out;
    // Where tokens can be kept here, decided the first time a missing one is told of.
    mutable std::once_flag m_route_decided;
    mutable storage::SecretRoute m_secret_route;
};

} // namespace tavrel::mcp
