// Where the providers built for contexts go: the MCP server's context registry is one.
#pragma once

#include <memory>
#include <string_view>

namespace tavrel::core {
class Provider;
class MessengerProvider;
class MeetingNotesProvider;
} // namespace tavrel::core

namespace tavrel::contexts {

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
};

} // namespace tavrel::contexts
