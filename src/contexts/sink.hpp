// Where the providers built for contexts go: the MCP server's context registry is one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tavrel::core {
class Provider;
class MessengerProvider;
class MeetingNotesProvider;
} // namespace tavrel::core

namespace tavrel::contexts {

// A provider a context configures that was left out because no store had its token, or one did
// not answer.
struct MissingToken {
    // "GitHub", "GitLab", "ClickUp", "Jira", "Fireflies", "Slack".
    std::string provider;
    // The key a person provides it under: the shared "{provider}.token" (advised_token_key).
    std::string key;
    // Why the stores could not be asked, when one did not answer in time (a stopped keychain):
    // the token may be there. Empty when no store had it.
    std::string unread = {};
};

// Where built providers go: the MCP server's context registry implements it.
class ContextSink {
  public:
    virtual ~ContextSink() = default;
    // The context exists from here on, with or without providers.
    virtual void ensure_context(std::string_view name) = 0;
    virtual void add_provider(std::string_view context, std::shared_ptr<core::Provider> p) = 0;
    virtual void add_messenger(std::string_view context,
                               std::shared_ptr<core::MessengerProvider> messenger) = 0;
    // Meeting-notes providers serve every context.
    virtual void add_meeting_provider(std::shared_ptr<core::MeetingNotesProvider> provider) = 0;
    // A configured provider of the context was left out for want of its token.
    virtual void note_missing_token(std::string_view context, MissingToken missing) {
        (void)context;
        (void)missing;
    }
    // A configured provider of the context was left out because its section leaves a required
    // setting empty; `text` says which and how to set it (incomplete_section_text).
    virtual void note_incomplete_section(std::string_view context, std::string text) {
        (void)context;
        (void)text;
    }
};

} // namespace tavrel::contexts
