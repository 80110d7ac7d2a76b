// The `mcp` command: the server assembled with this program's contexts, runtime and executor.
#include "cli/cmd_mcp.hpp"

#include <utility>

#include "cli/entry.hpp"
#include "config/config.hpp"
#include "mcp/registry.hpp"

namespace tavrel::cli {

void RegistryRegistrar::ensure_context(std::string_view name) {
    m_registry->ensure_context(name);
}

void RegistryRegistrar::add_provider(std::string_view context,
                                     std::shared_ptr<core::Provider> provider) {
    m_registry->add_provider(context, std::move(provider));
}

void RegistryRegistrar::add_messenger(std::string_view context,
                                      std::shared_ptr<core::MessengerProvider> messenger) {
    m_registry->add_messenger(context, std::move(messenger));
}

void RegistryRegistrar::add_meeting_provider(std::shared_ptr<core::MeetingNotesProvider> provider) {
    m_registry->add_meeting_provider(std::move(provider));
}

mcp::ContextBuilders context_builders() {
    mcp::ContextBuilders builders;
    builders.add_context_providers =
        [](mcp::ContextRegistry& registry, const storage::CredentialStore& store,
           std::string_view name, const config::ContextConfig& context) {
            RegistryRegistrar registrar(registry);
            return add_context_providers(registrar, store, name, context);
        };
    builders.add_env_contexts = [](mcp::ContextRegistry& registry, const config::Config& config,
                                   const storage::CredentialStore& store) {
        RegistryRegistrar registrar(registry);
        return add_env_contexts(registrar, config, store);
    };
    return builders;
}

boost::asio::awaitable<core::Result<void>> run_mcp(const Commands::Mcp& command) {
    mcp::ServerOptions options;
    options.no_config = command.no_config;
    options.builders = context_builders();
    // The background set-up runs beside the loop, whose reads of standard input block the
    // main thread.
    if (Runtime* runtime = current_runtime())
        options.background = runtime->worker_executor();
    co_return co_await mcp::run_mcp_server(std::move(options));
}

} // namespace tavrel::cli
