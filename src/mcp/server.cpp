// Assembling the MCP server and running its loop over the stdio transport.
#include "mcp/server.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "catalog/catalog.hpp"
#include "config/active.hpp"
#include "config/load.hpp"
#include "config/values.hpp"
#include "contexts/contexts.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "mcp/deferred_init.hpp"
#include "mcp/handler.hpp"
#include "mcp/local_execution.hpp"
#include "mcp/registry.hpp"
#include "mcp/telemetry.hpp"
#include "mcp/transport.hpp"
#include "pipeline/adaptive_config.hpp"
#include "pipeline/session.hpp"
#include "platform/env.hpp"
#include "platform/terminal.hpp"
#include "storage/credential_chain.hpp"

namespace tavrel::mcp {

namespace asio = boost::asio;
namespace json = codec::json;

namespace {

// A stream that fails on every read would keep the loop answering forever; after this many
// failures of the stream itself in a row (not merely unreadable lines) the loop stops.
constexpr int k_max_stream_failures = 16;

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

// The uploader of per-call telemetry, with the token of its own key only: a secret stored for
// an upstream server never goes to the telemetry endpoint, and no token travels in clear text to
// another machine.
void start_call_telemetry(ContextRegistry& registry, const config::ProxyTelemetryConfig& settings,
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
        if (auto found = store.get(*settings.token_key); found && *found)
            token = std::move(**found);
    }
    if (token && settings.endpoint && !http::may_carry_credentials(*settings.endpoint)) {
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
    registry.telemetry = (*started)->queue();
    registry.telemetry_uploader = std::move(*started);
}

} // namespace

boost::asio::awaitable<core::Result<void>>
assemble_server(ContextRegistry& registry, const ServerOptions& options,
                std::unique_ptr<storage::CredentialStore>& store) {
    // Nothing here waits on the runtime: no background task runs before the loop's first wait.
    const bool env_only = options.no_config || config::env_flag("TAVREL_NO_CONFIG");
    config::Config configuration;
    std::uint64_t ttl_secs = 300;
    if (env_only) {
        log::info(log::targets::app, "Running in env-only mode, skipping config file");
    } else {
        auto loaded = config::load_config();
        if (!loaded)
            co_return core::fail(std::move(loaded).error());
        log::debug(log::targets::app, "Config loaded from: " + loaded->path.string());
        configuration = std::move(loaded->config);
        ttl_secs = configuration.proxy.secrets.cache_ttl_secs;
    }

    log::debug(log::targets::app, "Secrets cached after their first read",
               {{"cache_ttl_secs", std::to_string(ttl_secs)}});
    store = storage::with_ttl_cache(config::select_credential_chain(), ttl_secs);
    registry.local_executor = options.local_executor ? options.local_executor : dispatch_executor();

    const contexts::ProviderFactories& factories =
        options.factories ? *options.factories : contexts::provider_factories();
    bool any_provider = false;
    if (!env_only) {
        for (const auto& [name, context] : configuration.contexts) {
            registry.ensure_context(name);
            if (contexts::add_context_providers(registry, *store, name, context, factories))
                any_provider = true;
        }
        // A configured "default" context wins over the legacy top-level sections entirely.
        if (!configuration.contexts.contains(std::string(config::k_default_context))) {
            if (auto legacy = config::legacy_default_context(configuration)) {
                registry.ensure_context(config::k_default_context);
                const contexts::SettingNames top_level{contexts::SettingNames::Kind::TopLevelKeys,
                                                       {}};
                if (contexts::add_context_providers(registry, *store, config::k_default_context,
                                                    *legacy, factories, top_level))
                    any_provider = true;
            }
        }
        if (auto active = config::active_context_name(configuration)) {
            if (auto set = registry.set_active_context(*active); set)
                log::info(log::targets::app, "Active context: " + *active);
            else
                log::warn(log::targets::app, "Could not set active context '" + *active +
                                                 "': " + set.error().to_string());
        }
    }
    // After the choice of the active context, so they never take part in it.
    if (contexts::add_env_contexts(registry, configuration, *store, factories))
        any_provider = true;
    // Only configured contexts exist. With none in the file, the first of the environment's is
    // the active one, so that a set-up made of variables alone answers without a use_context.
    if (!registry.has_context(registry.get_active_context())) {
        const auto names = registry.list_context_names();
        if (!names.empty() && registry.set_active_context(names.front()))
            log::info(log::targets::app, "Active context: " + names.front());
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
    inputs.credentials =
        std::make_unique<storage::CredentialChain>(config::select_credential_chain());
    if (configuration.remote_config && configuration.remote_config->token_key) {
        if (auto token = store->get(*configuration.remote_config->token_key); token && *token)
            inputs.remote_token = std::move(**token);
    }
    boost::asio::co_spawn(options.background.value_or(here),
                          init_remote_and_proxies(std::move(inputs), std::move(sender)),
                          boost::asio::detached);
    registry.deferred_init = std::move(receiver);

    start_call_telemetry(registry, configuration.proxy.telemetry, *store,
                         options.background.value_or(here));

    // A missing file gives the defaults silently, a bad one a warning and the defaults.
    registry.adaptive_config =
        std::make_shared<const pipeline::AdaptiveConfig>(pipeline::load_pipeline_config());
    log::info(log::targets::mcp_server, "Layered pipeline enabled \xE2\x80\x94 L0 dedup active");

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

void handle_notification(ContextRegistry& registry, const JsonRpcNotification& notification) {
    switch (notification_kind(notification.method)) {
    case NotificationKind::Initialized:
        log::info(log::targets::mcp_server, "Client initialized");
        return;
    case NotificationKind::Cancelled:
        // The loop stops the call it names where it reads it; nothing is left to do here.
        log::debug(log::targets::mcp_server, "Request cancelled by client");
        return;
    case NotificationKind::Compact:
        log::info(log::targets::mcp_server,
                  "Host compaction signal received \xE2\x80\x94 advancing dedup "
                  "partition");
        if (SessionPipeline* session = registry.session_pipeline())
            session->advance_partition();
        return;
    case NotificationKind::Other:
        log::debug(log::targets::mcp_server, "Ignoring notification: " + notification.method);
        return;
    }
}

namespace {

// Lines read while a call runs and not handled yet: beyond this many the input is not read on
// until the calls catch up.
constexpr std::size_t k_max_queued = 256;

// A wake-up between coroutines of the loop's one thread; one given while nobody waits is kept
// for the next wait.
class Notice {
  public:
    explicit Notice(const asio::any_io_executor& executor)
        : m_timer(executor, asio::steady_timer::time_point::max()) {}
    void notify() {
        m_pending = true;
        m_timer.cancel();
    }
    asio::awaitable<void> wait() {
        if (!m_pending)
            (void)co_await m_timer.async_wait(asio::as_tuple(asio::use_awaitable));
        m_pending = false;
    }

  private:
    asio::steady_timer m_timer;
    bool m_pending = false;
};

// A coroutine that runs beside the loop until the loop stops it: cancelled, then waited for.
class Companion {
  public:
    explicit Companion(const asio::any_io_executor& executor)
        : m_executor(executor), m_ended(executor) {}
    // `on_failure` hears an end by an exception the loop did not cause.
    void start(asio::awaitable<void> work, std::function<void()> on_failure = {}) {
        m_started = true;
        asio::co_spawn(m_executor, std::move(work),
                       asio::bind_cancellation_slot(m_cancel.slot(),
                                                    [this, on_failure](std::exception_ptr failure) {
                                                        m_done = true;
                                                        if (failure && !m_stopping) {
                                                            m_failure = failure;
                                                            if (on_failure)
                                                                on_failure();
                                                        }
                                                        m_ended.notify();
                                                    }));
    }
    // Its failure, if it had one, is rethrown here.
    asio::awaitable<void> stop() {
        m_stopping = true;
        if (!m_started)
            co_return;
        if (!m_done)
            m_cancel.emit(asio::cancellation_type::terminal);
        while (!m_done)
            co_await m_ended.wait();
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

  private:
    asio::any_io_executor m_executor;
    asio::cancellation_signal m_cancel;
    Notice m_ended;
    bool m_started = false;
    bool m_done = false;
    bool m_stopping = false;
    std::exception_ptr m_failure;
};

// What the reader hands the handler besides messages.
struct EndOfInput {};
// The input failed too often in a row, or its reader ended unexpectedly: nothing more comes.
struct InputLost {};
// A signal asked the server to stop.
struct StopAsked {};
using Incoming = std::variant<JsonRpcMessage, TransportError, EndOfInput, InputLost, StopAsked>;

// What the reader and the handler of the loop share; both run on the loop's thread.
struct LoopState {
    explicit LoopState(const asio::any_io_executor& executor)
        : arrived(executor), taken(executor) {}

    void queue(Incoming item) {
        queued.push_back(std::move(item));
        arrived.notify();
    }

    // Read and not yet handled, in input order.
    std::deque<Incoming> queued;
    Notice arrived;
    Notice taken;
    // The request being handled, and how it is told to stop.
    std::optional<RequestId> running;
    bool running_cancelled = false;
    asio::cancellation_signal cancel_running;
};

void cancel_running(LoopState& state) {
    if (state.running && !state.running_cancelled) {
        state.running_cancelled = true;
        state.cancel_running.emit(asio::cancellation_type::terminal);
    }
}

// notifications/cancelled: the running request stops and is not answered, a queued one is
// dropped unanswered; an id that names neither is too late (its answer went out) or unknown.
void cancel_request(LoopState& state, const JsonRpcNotification& notification) {
    log::debug(log::targets::mcp_server, "Request cancelled by client");
    const json::Value* named = notification.params && notification.params->is_object()
                                   ? notification.params->find("requestId")
                                   : nullptr;
    if (named == nullptr)
        return;
    auto id = read_request_id(*named);
    if (!id)
        return;
    if (state.running && *state.running == *id) {
        cancel_running(state);
        return;
    }
    auto queued = std::find_if(state.queued.begin(), state.queued.end(), [&](const Incoming& item) {
        const auto* message = std::get_if<JsonRpcMessage>(&item);
        const auto* request = message ? std::get_if<JsonRpcRequest>(message) : nullptr;
        return request != nullptr && request->id == *id;
    });
    if (queued != state.queued.end()) {
        state.queued.erase(queued);
        state.taken.notify();
    }
}

// Reads the input while the handler works, so that a cancellation reaches the call it names.
// Told to stop, it ends at its next step rather than waiting again, which would end it by an
// exception (and a start that pays for unwinding tables).
asio::awaitable<void> read_input(StdioTransport& transport, LoopState& state) {
    int stream_failures = 0;
    for (;;) {
        while (state.queued.size() >= k_max_queued) {
            co_await state.taken.wait();
            if ((co_await asio::this_coro::cancellation_state).cancelled() !=
                asio::cancellation_type::none)
                co_return;
        }
        auto message = co_await transport.async_read_message();
        if ((co_await asio::this_coro::cancellation_state).cancelled() !=
            asio::cancellation_type::none)
            co_return;
        if (!message) {
            const bool stream_failed = !message.error().is_invalid_data();
            state.queue(std::move(message.error()));
            if (!stream_failed) {
                stream_failures = 0;
                continue;
            }
            if (++stream_failures >= k_max_stream_failures) {
                state.queue(InputLost{});
                co_return;
            }
            continue;
        }
        stream_failures = 0;
        if (!*message) {
            state.queue(EndOfInput{});
            co_return;
        }
        if (const auto* notification = std::get_if<JsonRpcNotification>(&**message);
            notification &&
            notification_kind(notification->method) == NotificationKind::Cancelled) {
            cancel_request(state, *notification);
            continue;
        }
        state.queue(std::move(**message));
    }
}

std::string signal_name(int number) {
    switch (number) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP:
        return "SIGHUP";
#endif
    }
    return "signal " + std::to_string(number);
}

// The first stop signal ends the loop as the end of input does, but at once: the running call
// is cancelled and what was read after it dropped. A second one ends the process as if nothing
// had caught it.
asio::awaitable<void> stop_on_signal(asio::signal_set& signals, LoopState& state) {
    auto waited = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(waited))
        co_return;
    boost::system::error_code ignored;
    signals.clear(ignored);
    log::info(log::targets::mcp_server,
              "Received " + signal_name(std::get<1>(waited)) + ", shutting down");
    state.queued.clear();
    cancel_running(state);
    state.queue(StopAsked{});
}

// Handles what the reader queued, one request at a time, in input order.
asio::awaitable<void> answer_in_order(ContextRegistry& registry, StdioTransport& transport,
                                      LoopState& state) {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        while (state.queued.empty())
            co_await state.arrived.wait();
        Incoming item = std::move(state.queued.front());
        state.queued.pop_front();
        state.taken.notify();
        if (std::holds_alternative<EndOfInput>(item)) {
            log::info(log::targets::mcp_server, "EOF received, shutting down");
            co_return;
        }
        if (std::holds_alternative<InputLost>(item) || std::holds_alternative<StopAsked>(item))
            co_return;
        if (const auto* error = std::get_if<TransportError>(&item)) {
            log::error(log::targets::mcp_server, "Transport error: " + error->message);
            (void)transport.write_response(
                JsonRpcResponse::failure(RequestId(), JsonRpcError::parse_error(error->message)));
            continue;
        }
        JsonRpcMessage& message = std::get<JsonRpcMessage>(item);
        if (const auto* notification = std::get_if<JsonRpcNotification>(&message)) {
            handle_notification(registry, *notification);
            continue;
        }
        JsonRpcRequest& request = std::get<JsonRpcRequest>(message);
        state.running = request.id;
        state.running_cancelled = false;
        auto handled = co_await asio::co_spawn(
            executor, handle_request(registry, std::move(request)),
            asio::bind_cancellation_slot(state.cancel_running.slot(),
                                         asio::as_tuple(asio::use_awaitable)));
        state.cancel_running.slot().clear();
        const bool cancelled = state.running_cancelled;
        const RequestId id = std::move(*state.running);
        state.running.reset();
        // A cancelled request gets no answer, whatever it got to.
        if (cancelled) {
            log::debug(log::targets::mcp_server,
                       "Request " + id.debug() + " stopped; it gets no response");
            continue;
        }
        if (std::get<0>(handled))
            std::rethrow_exception(std::get<0>(handled));
        if (auto written = transport.write_response(std::get<1>(handled)); !written) {
            log::error(log::targets::mcp_server,
                       "Failed to write response: " + written.error().message);
            co_return;
        }
    }
}

} // namespace

boost::asio::awaitable<void> run_server_loop(ContextRegistry& registry, StdioTransport& transport,
                                             ServerLoopOptions options) {
    log::info(log::targets::mcp_server,
              "Starting MCP server with " + std::to_string(registry.context_count()) +
                  " contexts (active: " + registry.get_active_context() + ")");
    const auto executor = co_await asio::this_coro::executor;
    LoopState state(executor);
    Companion reader(executor);
    reader.start(read_input(transport, state), [&state] { state.queue(InputLost{}); });
    std::optional<asio::signal_set> signals;
    Companion watcher(executor);
    if (options.stop_on_signals) {
        signals.emplace(executor, SIGINT, SIGTERM);
#ifdef SIGHUP
        signals->add(SIGHUP);
#endif
        watcher.start(stop_on_signal(*signals, state));
    }
    co_await answer_in_order(registry, transport, state);
    co_await watcher.stop();
    co_await reader.stop();
    log::info(log::targets::mcp_server, "MCP server stopped");
}

boost::asio::awaitable<core::Result<void>> run_mcp_server(ServerOptions options) {
    // Declared first so it outlives the providers of the registry.
    std::unique_ptr<storage::CredentialStore> store;
    ContextRegistry registry;
    if (auto assembled = co_await assemble_server(registry, options, store); !assembled)
        co_return assembled;
    {
        platform::use_binary_stdio();
        StdioTransport transport = StdioTransport::standard(co_await asio::this_coro::executor);
        ServerLoopOptions loop;
        loop.stop_on_signals = true;
        co_await run_server_loop(registry, transport, loop);
    }
    // The events still queued go out in one last upload.
    if (registry.telemetry_uploader)
        co_await registry.telemetry_uploader->shutdown();
    // The loop also ends on a response it cannot write, which is how a client that closed our
    // standard output leaves: the session is over, not failed, so the stream's error flag must
    // not make the command's status a failure.
    std::clearerr(stdout);
    co_return core::Result<void>{};
}

} // namespace tavrel::mcp
