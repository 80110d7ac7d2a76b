// Assembling the MCP server, then serving standard input and output with its loop.
#include "mcp/server.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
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
#include "pipeline/session_state.hpp"
#include "platform/crypto.hpp"
#include "platform/env.hpp"
#include "platform/keychain.hpp"
#include "platform/stop_signals.hpp"
#include "platform/terminal.hpp"
#include "storage/credential_chain.hpp"
#include "storage/secret_route.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::mcp {

namespace asio = boost::asio;
namespace json = codec::json;

namespace {

core::CoreError with_cause(std::string text, const core::CoreError& cause) {
    if (const auto* general = cause.general_error())
        return core::CoreError::other(core::GeneralError::wrap(std::move(text), *general));
    return core::CoreError::other(core::GeneralError::wrap(std::move(text), cause));
}

// The uploader of per-call telemetry, with the token of its own key only (read_telemetry_token
// reads it): no token travels in clear text to another machine.
void start_call_telemetry(ServerState::Parts& parts, const config::ProxyTelemetryConfig& settings,
                          std::optional<std::string> token,
                          const boost::asio::any_io_executor& executor) {
    if (!settings.enabled) {
        log::debug(log::targets::app, "proxy.telemetry.enabled=false; skipping pipeline");
        return;
    }
    if (!settings.endpoint)
        log::debug(log::targets::app,
                   "proxy.telemetry.endpoint unset; pipeline buffers locally only");
    // Telemetry carries no secret of the user's, so an endpoint that may not have the token
    // gets the uploads without it; one that is not chosen is refused it at every upload.
    using Reason = http::CredentialRefusal::Reason;
    auto refused =
        token && settings.endpoint
            ? http::process_credential_gate().check(*settings.endpoint, "proxy.telemetry.endpoint")
            : std::nullopt;
    if (refused &&
        (refused->reason == Reason::Unreadable || refused->reason == Reason::ClearText)) {
        log::warn(log::targets::app, refused->text + "; uploading without it");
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

// What the contexts' building hands the registry, kept in its order to be handed over on the
// loop's thread: the building may run on another, while the loop answers from the registry.
class RecordedContexts final : public contexts::ContextSink {
  public:
    void ensure_context(std::string_view name) override {
        m_steps.emplace_back(
            [name = std::string(name)](ContextSink& to) { to.ensure_context(name); });
    }
    void add_provider(std::string_view context, std::shared_ptr<core::Provider> p) override {
        m_steps.emplace_back([context = std::string(context), p = std::move(p)](ContextSink& to) {
            to.add_provider(context, p);
        });
    }
    void add_messenger(std::string_view context,
                       std::shared_ptr<core::MessengerProvider> messenger) override {
        m_steps.emplace_back([context = std::string(context), messenger = std::move(messenger)](
                                 ContextSink& to) { to.add_messenger(context, messenger); });
    }
    void add_meeting_provider(std::shared_ptr<core::MeetingNotesProvider> provider) override {
        m_steps.emplace_back([provider = std::move(provider)](ContextSink& to) {
            to.add_meeting_provider(provider);
        });
    }
    void note_missing_token(std::string_view context, contexts::MissingToken missing) override {
        m_missing_token = true;
        m_steps.emplace_back([context = std::string(context), missing = std::move(missing)](
                                 ContextSink& to) { to.note_missing_token(context, missing); });
    }
    void note_incomplete_section(std::string_view context, std::string text) override {
        m_steps.emplace_back([context = std::string(context), text = std::move(text)](
                                 ContextSink& to) { to.note_incomplete_section(context, text); });
    }

    void replay(ContextSink& to) const {
        for (const auto& step : m_steps)
            step(to);
    }
    [[nodiscard]] bool missing_token() const { return m_missing_token; }

  private:
    std::vector<std::function<void(ContextSink&)>> m_steps;
    bool m_missing_token = false;
};

// How long the start waits for a keychain that does not answer (its daemon stopped) before it
// goes on without what the keychain holds: a healthy one answers in milliseconds.
constexpr auto k_keychain_patience = std::chrono::seconds(3);
constexpr std::string_view k_keychain_silent = "the keychain did not answer within 3 s";

// What the assembly leaves to do once the credential store has answered, and what that needs.
// Owned by the read as well, which may outlive the loop.
struct PendingStart {
    contexts::Assembly assembled;
    std::shared_ptr<const storage::CredentialStore> store;
    const contexts::ProviderFactories* factories = nullptr;
    // The background set-up, started once the remote configuration's token is known.
    DeferredInitInputs inputs;
    std::optional<DeferredInitSender> sender;
    boost::asio::any_io_executor background;
};

// What the start reads from the credential store: every context's providers, the remote
// configuration's token and the telemetry's.
struct StartSecrets {
    RecordedContexts contexts;
    bool any_provider = false;
    // Where a missing token can be kept here, asked of the keychain with the rest.
    std::optional<storage::SecretRoute> route;
    std::optional<std::string> remote_token;
    std::optional<std::string> telemetry_token;
};

std::optional<std::string> secret_of(const storage::CredentialStore& store,
                                     const std::optional<std::string>& key) {
    if (!key)
        return std::nullopt;
    if (auto found = store.get(*key); found && *found)
        return std::move(**found);
    return std::nullopt;
}

// The telemetry's own token, read only where the user wrote its key beside the endpoint: a
// secret stored for an upstream server or a provider never goes to the telemetry endpoint.
std::optional<std::string> read_telemetry_token(const config::ProxyTelemetryConfig& settings,
                                                const storage::CredentialStore& store) {
    if (!settings.token_key)
        return std::nullopt;
    auto unbound = settings.endpoint ? http::process_credential_gate().check_secret(
                                           *settings.token_key, *settings.endpoint,
                                           "proxy.telemetry.token_key", "proxy.telemetry.endpoint")
                                     : std::nullopt;
    if (unbound) {
        log::warn(log::targets::app, unbound->text + "; uploading without it");
        return std::nullopt;
    }
    return secret_of(store, settings.token_key);
}

// May run on the blocking pool: reads and builds, hands nothing over.
StartSecrets read_start_secrets(const PendingStart& pending) {
    StartSecrets read;
    read.any_provider = contexts::build_contexts(read.contexts, pending.assembled, *pending.store,
                                                 *pending.factories);
    const config::Config& configuration = pending.assembled.config;
    read.remote_token = secret_of(*pending.store, remote_token_key(configuration));
    if (configuration.proxy.telemetry.enabled)
        read.telemetry_token = read_telemetry_token(configuration.proxy.telemetry, *pending.store);
    if (read.contexts.missing_token())
        read.route = storage::current_secret_route();
    return read;
}

// On the loop's thread: the providers into the registry, the background set-up and the call
// telemetry started, and the warning of a configuration that gave no provider.
void finish_start(StartSecrets read, PendingStart& pending, ContextRegistry& registry,
                  ServerState& server) {
    read.contexts.replay(registry);
    if (read.route)
        registry.decide_secret_route(std::move(*read.route));
    pending.inputs.remote_token = std::move(read.remote_token);
    boost::asio::co_spawn(
        pending.background,
        init_remote_and_proxies(std::move(pending.inputs), std::move(*pending.sender)),
        boost::asio::detached);
    pending.sender.reset();
    ServerState::Parts telemetry;
    start_call_telemetry(telemetry, pending.assembled.config.proxy.telemetry,
                         std::move(read.telemetry_token), pending.background);
    server.set_telemetry(std::move(telemetry.telemetry), std::move(telemetry.telemetry_uploader));

    if (!pending.assembled.env_only && !read.any_provider) {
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
}

// The read on the blocking pool, so that the loop answers meanwhile, bounded: a keychain that has
// not answered in time is given up on (once in the log), and its keys read as unread, which the
// tools of the providers left out say. Ends at once when the loop does; the read then ends alone.
boost::asio::awaitable<void> read_and_finish_start(std::shared_ptr<PendingStart> pending,
                                                   ContextRegistry& registry, ServerState& server) {
    boost::asio::steady_timer patience(co_await boost::asio::this_coro::executor,
                                       k_keychain_patience);
    patience.async_wait([](const boost::system::error_code& waited) {
        if (waited)
            return;
        log::warn(log::targets::app, "The keychain did not answer within 3 s; the server goes on "
                                     "without the tokens it holds until it is restarted");
        platform::give_up_on_keychain(k_keychain_silent);
    });
    // Built apart from the call: GCC 12 destroys a lambda's captures twice when the lambda is a
    // coroutine's argument as written.
    auto work = [pending] { return std::make_shared<StartSecrets>(read_start_secrets(*pending)); };
    auto read = co_await core::run_off_loop<std::shared_ptr<StartSecrets>>(
        std::make_shared<std::atomic<bool>>(false), std::move(work));
    patience.cancel();
    if (read)
        finish_start(std::move(**read), *pending, registry, server);
}

// Everything but what waits for the credential store; that is done here too, unless the store
// may keep a thread waiting (a keychain on a session bus): then it is left to the caller, as the
// start still pending.
boost::asio::awaitable<core::Result<std::shared_ptr<PendingStart>>>
prepare_server(ContextRegistry& registry, ServerState& server, const ServerOptions& options,
               std::shared_ptr<storage::CredentialStore>& store) {
    // Nothing here waits on the runtime: no background task runs before the loop's first wait.
    contexts::AssemblyOptions wanted;
    wanted.no_config = options.no_config;
    auto assembled = contexts::assemble(wanted);
    if (!assembled)
        co_return core::fail(std::move(assembled).error());
    const config::Config& configuration = assembled->config;
    const std::uint64_t ttl_secs = configuration.proxy.secrets.cache_ttl_secs;

    log::debug(log::targets::app, "Secrets cached after their first read",
               {{"cache_ttl_secs", std::to_string(ttl_secs)}});
    store = storage::with_ttl_cache(config::select_credential_chain(), ttl_secs);
    ServerState::Parts parts;
    parts.local_executor = options.local_executor ? options.local_executor : dispatch_executor();

    // The contexts exist before their providers are built: the active one is chosen now.
    for (const auto& context : assembled->contexts)
        registry.ensure_context(context.name);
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
    auto pending = std::make_shared<PendingStart>();
    pending->inputs.environment = platform::env_values();
    pending->inputs.config = configuration;
    pending->inputs.project_file = assembled->project_file;
    pending->inputs.credentials =
        std::make_unique<storage::CredentialChain>(config::select_credential_chain());
    pending->sender.emplace(std::move(sender));
    pending->background = options.background.value_or(here);
    pending->store = store;
    pending->factories = options.factories ? options.factories : &contexts::provider_factories();
    pending->assembled = std::move(*assembled);
    parts.deferred_init = std::move(receiver);

    // A missing file gives the defaults silently, a bad one a warning and the defaults.
    parts.adaptive_config =
        std::make_shared<const pipeline::AdaptiveConfig>(pipeline::load_pipeline_config());
    log::info(log::targets::mcp_server, "Layered pipeline enabled \xE2\x80\x94 L0 dedup active");
    server = ServerState(std::move(parts));

    if (storage::credentials_may_wait())
        co_return pending;
    finish_start(read_start_secrets(*pending), *pending, registry, server);
    co_return std::shared_ptr<PendingStart>();
}

// A session's state, let go in this order: the contexts' providers first, as they always were,
// the credential store last, since the providers read through it.
struct Session {
    std::shared_ptr<storage::CredentialStore> store;
    ServerState server;
    ContextRegistry registry;
};

// A session that a stop signal ended, left to the process's end: its readings kept for chunks
// and its pipeline's memory of answers would take tens of milliseconds to free one by one, and
// the process that is about to end gives all of it back at once. Held here so that it reads as
// what it is, memory still in use, to a leak checker.
Session* g_left_to_exit = nullptr;

} // namespace

boost::asio::awaitable<core::Result<void>>
assemble_server(ContextRegistry& registry, ServerState& server, const ServerOptions& options,
                std::shared_ptr<storage::CredentialStore>& store) {
    auto pending = co_await prepare_server(registry, server, options, store);
    if (!pending)
        co_return core::fail(std::move(pending).error());
    if (*pending)
        co_await read_and_finish_start(std::move(*pending), registry, server);
    co_return core::Result<void>{};
}

boost::asio::awaitable<core::Result<void>> run_mcp_server(ServerOptions options) {
    // Before anything that may take long (the configuration, the keychain): from here on a stop
    // signal is the server's to act on, never the default action that ends it half-way.
    platform::StopSignals signals(co_await asio::this_coro::executor);
    auto session = std::make_unique<Session>();
    std::shared_ptr<storage::CredentialStore>& store = session->store;
    ServerState& server = session->server;
    ContextRegistry& registry = session->registry;
    auto prepared = co_await prepare_server(registry, server, options, store);
    if (!prepared)
        co_return core::fail(std::move(prepared).error());
    {
        platform::use_binary_stdio();
        StdioTransport transport = StdioTransport::standard(co_await asio::this_coro::executor);
        ServerLoopOptions loop;
        loop.stop_signals = &signals;
        // The credential store's reads, when they may wait, are done beside the loop: initialize
        // and ping are answered at once whatever the keychain does.
        if (std::shared_ptr<PendingStart> pending = std::move(*prepared))
            loop.set_up = [pending, &registry, &server] {
                return read_and_finish_start(pending, registry, server);
            };
        // What a first call would load is loaded on the blocking pool once initialize is
        // answered: the pool is asked for only then, so that no thread starts before the first
        // answer. The clients' transfer threads start there, and the session pipeline is built
        // there too and handed to the server on the loop's thread.
        loop.warm_up = [config =
                            server.shared_adaptive_config()](ServerLoopOptions::WarmUpDone done) {
            asio::post(core::blocking_pool(), [config, done = std::move(done)] {
                http::load_library();
                http::start_transfer_threads();
                tokens::load_vocabularies();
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
    // A keychain read still under way (the start's, the background set-up's) holds no thread
    // the process's end would wait for.
    platform::give_up_on_keychain("the server is stopping");
    // The events still queued go out in one last upload.
    if (TelemetryUploader* uploader = server.telemetry_uploader())
        co_await uploader->shutdown();
    // The loop also ends on a response it cannot write, which is how a client that closed our
    // standard output leaves: the session is over, not failed, so the stream's error flag must
    // not make the command's status a failure.
    std::clearerr(stdout);
    if (platform::stop_signal_came()) {
        session->server.finish_records();
        g_left_to_exit = session.release();
    }
    co_return core::Result<void>{};
}

} // namespace tavrel::mcp
