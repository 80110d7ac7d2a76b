// Assembling the MCP server, then serving standard input and output with its loop.
#include "mcp/server.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "catalog/catalog.hpp"
#include "config/values.hpp"
#include "contexts/assembly.hpp"
#include "core/off_loop.hpp"
#include "http/client.hpp"
#include "http/credential_gate.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "mcp/deferred_init.hpp"
#include "mcp/handler.hpp"
#include "mcp/local_execution.hpp"
#include "mcp/registry.hpp"
#include "mcp/remote_config.hpp"
#include "mcp/server_loop.hpp"
#include "mcp/server_state.hpp"
#include "mcp/telemetry.hpp"
#include "mcp/transport.hpp"
#include "pipeline/adaptive_config.hpp"
#include "pipeline/session.hpp"
#include "pipeline/tokens.hpp"
#include "platform/crypto.hpp"
#include "platform/env.hpp"
#include "platform/terminal.hpp"
#include "storage/credential_chain.hpp"

namespace tavrel::mcp {

namespace asio = boost::asio;
namespace json = codec::json;

namespace {

core::CoreError with_cause(std::string text, const core::CoreError& cause) {
    if (const auto* general = cause.general_error())
        return core::CoreError::other(core::GeneralError::wrap(std::move(text), *general));
    return core::CoreError::other(core::GeneralError::wrap(std::move(text), cause));
}

std::vector<std::pair<std::string, std::string>> environment_snapshot() {
    std::vector<std::pair<std::string, std::string>> snapshot;
    // A value that is not Unicode cannot be a URL anyone meant: left out.
    for (auto& [name, read] : platform::env_entries())
        if (read.has_value())
            snapshot.emplace_back(std::move(name), std::move(read.value));
    return snapshot;
}

// The uploader of per-call telemetry, with the token of its own key only, and that only where
// the user wrote it beside the endpoint: a secret stored for an upstream server or a provider
// never goes to the telemetry endpoint, and no token travels in clear text to another machine.
void start_call_telemetry(ServerState::Parts& parts, const config::ProxyTelemetryConfig& settings,
                          const storage::CredentialStore& store,
                          const boost::asio::any_io_executor& executor) {
    if (!settings.enabled) {
        log::debug(log::targets::app, "proxy.telemetry.enabled=false; skipping pipeline");
        return;
    }
    if (!settings.endpoint)
        log::debug(log::targets::app,
                   "proxy.telemetry.endpoint unset; pipeline buffers locally only");
    std::optional<std::string> token;
    if (settings.token_key) {
        auto unbound = settings.endpoint
                           ? http::process_credential_gate().check_secret(
                                 *settings.token_key, *settings.endpoint,
                                 "proxy.telemetry.token_key", "proxy.telemetry.endpoint")
                           : std::nullopt;
        if (unbound)
            log::warn(log::targets::app, unbound->text + "; uploading without it");
        else if (auto found = store.get(*settings.token_key); found && *found)
            token = std::move(**found);
    }
    // Telemetry carries no secret of the user's, so an endpoint that may not have the token
    // gets the uploads without it; one that is not chosen is refused it at every upload.
    using Reason = http::CredentialRefusal::Reason;
    auto refused =
        token && settings.endpoint
            ? http::process_credential_gate().check(*settings.endpoint, "proxy.telemetry.endpoint")
            : std::nullopt;
    if (refused && refused->reason == Reason::Unreadable) {
        log::warn(log::targets::app, refused->text + "; uploading without it");
        token.reset();
    }
    if (refused && refused->reason == Reason::ClearText) {
        log::warn(log::targets::app,
                  "refusing to send the telemetry token over plain http to a host that is not "
                  "loopback; uploading without it");
        token.reset();
    }
    auto started = TelemetryUploader::start(settings, std::move(token), executor);
    if (!started) {
        log::warn(log::targets::app, "telemetry pipeline failed to start; continuing without it",
                  {{"error", started.error().to_string()}});
        return;
    }
    parts.telemetry = (*started)->queue();
    parts.telemetry_uploader = std::move(*started);
}

} // namespace

boost::asio::awaitable<core::Result<void>>
assemble_server(ContextRegistry& registry, ServerState& server, const ServerOptions& options,
                std::unique_ptr<storage::CredentialStore>& store) {
    // Nothing here waits on the runtime: no background task runs before the loop's first wait.
    contexts::AssemblyOptions wanted;
    wanted.no_config = options.no_config;
    auto assembled = contexts::assemble(wanted);
    if (!assembled)
        co_return core::fail(std::move(assembled).error());
    const bool env_only = assembled->env_only;
    const config::Config& configuration = assembled->config;
    const std::uint64_t ttl_secs = configuration.proxy.secrets.cache_ttl_secs;

    log::debug(log::targets::app, "Secrets cached after their first read",
               {{"cache_ttl_secs", std::to_string(ttl_secs)}});
    store = storage::with_ttl_cache(config::select_credential_chain(), ttl_secs);
    ServerState::Parts parts;
    parts.local_executor = options.local_executor ? options.local_executor : dispatch_executor();

    const contexts::ProviderFactories& factories =
        options.factories ? *options.factories : contexts::provider_factories();
    const bool any_provider = contexts::build_contexts(registry, *assembled, *store, factories);
    if (assembled->active) {
        if (auto set = registry.set_active_context(*assembled->active); set)
            log::info(log::targets::app, "Active context: " + *assembled->active);
        else
            log::warn(log::targets::app, "Could not set active context '" + *assembled->active +
                                             "': " + set.error().to_string());
    }

    const config::BuiltinToolsConfig& filter = configuration.builtin_tools;
    if (!filter.is_empty()) {
        for (const auto& unknown :
             catalog::unknown_builtin_tool_names(filter.enabled, filter.disabled))
            log::warn(log::targets::config,
                      "builtin_tools: unknown tool name '" + unknown + "', it will have no effect");
        if (auto set = registry.set_builtin_tools(filter); !set)
            co_return core::fail(with_cause("Invalid builtin_tools configuration", set.error()));
    }

    // The deferred initialisation: its own copies and its own uncached store.
    const auto here = co_await boost::asio::this_coro::executor;
    auto [sender, receiver] = make_deferred_init_channel(here);
    DeferredInitInputs inputs;
    inputs.environment = environment_snapshot();
    inputs.config = configuration;
    inputs.project_file = assembled->project_file;
    inputs.credentials =
        std::make_unique<storage::CredentialChain>(config::select_credential_chain());
    if (auto key = remote_token_key(configuration)) {
        if (auto token = store->get(*key); token && *token)
            inputs.remote_token = std::move(**token);
    }
    boost::asio::co_spawn(options.background.value_or(here),
                          init_remote_and_proxies(std::move(inputs), std::move(sender)),
                          boost::asio::detached);
    parts.deferred_init = std::move(receiver);

    start_call_telemetry(parts, configuration.proxy.telemetry, *store,
                         options.background.value_or(here));

    // A missing file gives the defaults silently, a bad one a warning and the defaults.
    parts.adaptive_config =
        std::make_shared<const pipeline::AdaptiveConfig>(pipeline::load_pipeline_config());
    log::info(log::targets::mcp_server, "Layered pipeline enabled \xE2\x80\x94 L0 dedup active");
    server = ServerState(std::move(parts));

    if (!env_only && !any_provider) {
        // Configured providers whose tokens are missing need their tokens, not a configuration.
        if (const auto missing = registry.missing_token_texts(); !missing.empty()) {
            std::string text = "No provider could be built.";
            for (const auto& line : missing)
                text += " " + line;
            log::warn(log::targets::app, text);
        } else {
            log::warn(log::targets::app,
                      "No providers configured. MCP server will have limited functionality.");
            log::info(log::targets::app,
                      "Configure GitHub: tavrel config set github.owner <owner>");
        }
    }
    co_return core::Result<void>{};
}

boost::asio::awaitable<core::Result<void>> run_mcp_server(ServerOptions options) {
    // Declared first so it outlives the providers of the registry.
    std::unique_ptr<storage::CredentialStore> store;
    // Before the registry, so that the contexts' providers go first, as they always did.
    ServerState server;
    ContextRegistry registry;
    if (auto assembled = co_await assemble_server(registry, server, options, store); !assembled)
        co_return assembled;
    {
        platform::use_binary_stdio();
        StdioTransport transport = StdioTransport::standard(co_await asio::this_coro::executor);
        ServerLoopOptions loop;
        loop.stop_on_signals = true;
        // What a first call would load is loaded on the blocking pool once initialize is
        // answered: the pool is asked for only then, so that no thread starts before the first
        // answer. The session pipeline is built there too, and handed to the server on the
        // loop's thread.
        loop.warm_up = [config =
                            server.shared_adaptive_config()](ServerLoopOptions::WarmUpDone done) {
            asio::post(core::blocking_pool(), [config, done = std::move(done)] {
                http::load_library();
                pipeline::load_vocabularies();
                platform::prepare_crypto();
                if (!config) {
                    done({});
                    return;
                }
                std::shared_ptr<SessionPipeline> built = pipeline::build_layered_session(*config);
                done([built = std::move(built)](ServerState& server) mutable {
                    server.adopt_session_pipeline(std::move(built));
                });
            });
        };
        co_await run_server_loop(registry, server, transport, loop);
    }
    // The events still queued go out in one last upload.
    if (TelemetryUploader* uploader = server.telemetry_uploader())
        co_await uploader->shutdown();
    // The loop also ends on a response it cannot write, which is how a client that closed our
    // standard output leaves: the session is over, not failed, so the stream's error flag must
    // not make the command's status a failure.
    std::clearerr(stdout);
    co_return core::Result<void>{};
}

} // namespace tavrel::mcp
