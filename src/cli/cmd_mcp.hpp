// `tavrel mcp`: the MCP server on standard input and output, with the contexts built here.
#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/commands.hpp"
#include "cli/context_providers.hpp"
#include "core/result.hpp"
#include "mcp/server.hpp"

namespace tavrel::mcp {
class ContextRegistry;
}

namespace tavrel::cli {

// The context builders' view of the server's registry.
class RegistryRegistrar final : public ContextRegistrar {
  public:
    explicit RegistryRegistrar(mcp::ContextRegistry& registry) : m_registry(&registry) {}

    void ensure_context(std::string_view name) override;
    void add_provider(std::string_view context, std::shared_ptr<core::Provider> provider) override;
    void add_messenger(std::string_view context,
                       std::shared_ptr<core::MessengerProvider> messenger) override;
    void add_meeting_provider(std::shared_ptr<core::MeetingNotesProvider> provider) override;

  private:
    mcp::ContextRegistry* m_registry;
};

// add_context_providers and add_env_contexts over the program's provider factories.
[[nodiscard]] mcp::ContextBuilders context_builders();

// Logs go to standard error (the entry chose so); standard output carries only responses.
[[nodiscard]] boost::asio::awaitable<core::Result<void>> run_mcp(const Commands::Mcp& command);

} // namespace tavrel::cli
