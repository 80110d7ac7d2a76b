// The deferred initialisation task, its one-shot channel, and the wait that applies its result.
#include "mcp/deferred_init.hpp"

#include <atomic>
#include <mutex>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "http/url.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "mcp/local_tools.hpp"
#include "mcp/registry.hpp"
#include "mcp/routing.hpp"
#include "platform/unicode.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::mcp {

// ---------------------------------------------------------------------------------------------
// The channel

namespace asio = boost::asio;

namespace {

// A wait on a channel that ended because its caller was cancelled goes on as the cancellation
// (the value stays for a later wait); a closed channel is a value that will never come.
void rethrow_unless_closed(const boost::system::error_code& error) {
    if (error && error != asio::experimental::error::channel_closed)
        throw boost::system::system_error(error);
}

} // namespace

struct UpstreamUpdates::State {
    std::mutex mutex;
    std::optional<UpstreamUpdate> pending;
    bool stopped = false;
    // Made on the set-up's own executor when it first waits for the stop.
    std::optional<asio::steady_timer> timer;
    std::optional<asio::any_io_executor> timer_executor;
};

UpstreamUpdates::UpstreamUpdates(std::shared_ptr<State> state) : m_state(std::move(state)) {}

UpstreamUpdates::~UpstreamUpdates() {
    std::lock_guard lock(m_state->mutex);
    m_state->stopped = true;
    m_state->pending.reset();
    if (m_state->timer_executor)
        asio::post(*m_state->timer_executor, [state = m_state] {
            if (state->timer)
                state->timer->cancel();
        });
}

std::optional<UpstreamUpdate> UpstreamUpdates::take() {
    std::lock_guard lock(m_state->mutex);
    return std::exchange(m_state->pending, std::nullopt);
}

struct DeferredInitSender::State {
    explicit State(const asio::any_io_executor& executor)
        : channel(executor, 1), settings(executor, 1) {}

    asio::experimental::concurrent_channel<void(boost::system::error_code, DeferredInitResult)>
        channel;
    asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                std::optional<config::BuiltinToolsConfig>)>
        settings;
    std::atomic<bool> sent{false};
    std::atomic<bool> settings_sent{false};
    std::shared_ptr<UpstreamUpdates::State> updates = std::make_shared<UpstreamUpdates::State>();

    // Unsent: the waiting side must hear that no value will come. A sent value stays buffered
    // (closing would discard it).
    void close_unsent() {
        if (!settings_sent)
            settings.close();
        if (!sent)
            channel.close();
    }
};

DeferredInitSender::DeferredInitSender(std::shared_ptr<State> state) : m_state(std::move(state)) {}
DeferredInitSender::DeferredInitSender(DeferredInitSender&&) noexcept = default;

DeferredInitSender& DeferredInitSender::operator=(DeferredInitSender&& other) noexcept {
    if (this != &other) {
        if (m_state)
            m_state->close_unsent();
        m_state = std::move(other.m_state);
    }
    return *this;
}

DeferredInitSender::~DeferredInitSender() {
    if (m_state)
        m_state->close_unsent();
}

bool DeferredInitSender::send_settings(std::optional<config::BuiltinToolsConfig> builtin_tools) {
    if (!m_state || m_state->settings_sent.exchange(true))
        return false;
    return m_state->settings.try_send(boost::system::error_code{}, std::move(builtin_tools));
}

bool DeferredInitSender::send(DeferredInitResult result) {
    if (!m_state || m_state->sent)
        return false;
    (void)send_settings(result.builtin_tools);
    m_state->sent = true;
    return m_state->channel.try_send(boost::system::error_code{}, std::move(result));
}

void DeferredInitSender::update(UpstreamUpdate update) {
    std::lock_guard lock(m_state->updates->mutex);
    if (!m_state->updates->stopped)
        m_state->updates->pending = std::move(update);
}

bool DeferredInitSender::stopped() const {
    std::lock_guard lock(m_state->updates->mutex);
    return m_state->updates->stopped;
}

asio::awaitable<void> DeferredInitSender::wait_stopped() {
    const auto executor = co_await asio::this_coro::executor;
    const auto updates = m_state->updates;
    {
        std::lock_guard lock(updates->mutex);
        if (updates->stopped)
            co_return;
        if (!updates->timer) {
            updates->timer.emplace(executor, asio::steady_timer::time_point::max());
            updates->timer_executor = executor;
        }
    }
    // However the wait ends, nothing is posted to this executor afterwards: it may be gone by
    // the time the server stops.
    struct Forget {
        std::shared_ptr<UpstreamUpdates::State> updates;
        ~Forget() {
            std::lock_guard lock(updates->mutex);
            updates->timer_executor.reset();
            updates->timer.reset();
        }
    } forget{updates};
    for (;;) {
        (void)co_await updates->timer->async_wait(asio::as_tuple(asio::use_awaitable));
        {
            std::lock_guard lock(updates->mutex);
            if (updates->stopped)
                co_return;
        }
        // The set-up ended first and cancelled this wait: over without an exception, which a
        // start would pay for in pages of unwinding tables.
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none)
            co_return;
    }
}

DeferredInitReceiver::DeferredInitReceiver(std::shared_ptr<DeferredInitSender::State> state)
    : m_state(std::move(state)), m_updates(std::make_unique<UpstreamUpdates>(m_state->updates)) {}

DeferredInitReceiver::~DeferredInitReceiver() {
    // A value still on its way is dropped with the channel; the sender sees its send fail.
    m_state->settings.close();
    m_state->channel.close();
}

asio::awaitable<std::optional<config::BuiltinToolsConfig>>
DeferredInitReceiver::receive_settings() {
    if (m_settings_taken)
        co_return std::nullopt;
    auto received = co_await m_state->settings.async_receive(asio::as_tuple(asio::use_awaitable));
    rethrow_unless_closed(std::get<0>(received));
    m_settings_taken = true;
    if (std::get<0>(received))
        co_return std::nullopt;
    co_return std::move(std::get<1>(received));
}

asio::awaitable<std::optional<DeferredInitResult>> DeferredInitReceiver::receive() {
    auto received = co_await m_state->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    rethrow_unless_closed(std::get<0>(received));
    if (std::get<0>(received))
        co_return std::nullopt;
    co_return std::move(std::get<1>(received));
}

bool DeferredInitReceiver::settings_taken() const {
    return m_settings_taken;
}

bool DeferredInitReceiver::ready() const {
    return m_state->channel.ready();
}

std::unique_ptr<UpstreamUpdates> DeferredInitReceiver::take_updates() {
    return std::move(m_updates);
}

std::pair<DeferredInitSender, std::unique_ptr<DeferredInitReceiver>>
make_deferred_init_channel(const asio::any_io_executor& executor) {
    auto state = std::make_shared<DeferredInitSender::State>(executor);
    return {DeferredInitSender(state), std::make_unique<DeferredInitReceiver>(state)};
}

// ---------------------------------------------------------------------------------------------
// The task

namespace {

std::string server_key(std::string_view name) {
    std::string key = platform::to_lower(name);
    for (char& c : key)
        if (c == '.' || c == '/' || c == '-')
            c = '_';
    return key;
}

std::string_view strategy_variant(config::RoutingStrategy strategy) {
    switch (strategy) {
    case config::RoutingStrategy::Remote:
        return "Remote";
    case config::RoutingStrategy::Local:
        return "Local";
    case config::RoutingStrategy::LocalFirst:
        return "LocalFirst";
    case config::RoutingStrategy::RemoteFirst:
        return "RemoteFirst";
    }
    return "Remote";
}

} // namespace

std::vector<EnvOnlyServer>
find_env_only_servers(const config::Config& config,
                      const std::vector<std::pair<std::string, std::string>>& environment) {
    constexpr std::string_view prefix = "TAVREL_";
    constexpr std::string_view suffix = "_URL";
    std::unordered_set<std::string> keys;
    for (const auto& server : config.proxy_mcp_servers)
        keys.insert(server_key(server.name));

    std::vector<EnvOnlyServer> servers;
    for (const auto& [variable, value] : environment) {
        const std::string_view name = variable;
        if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
        const std::string_view middle =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        // Those describe contexts.
        if (middle.starts_with("CONTEXTS_"))
            continue;
        std::string lowered = platform::to_lower(middle);
        if (keys.contains(lowered))
            continue;
        for (char& c : lowered)
            if (c == '_')
                c = '-';
        servers.push_back({std::move(lowered), variable, value});
    }
    return servers;
}

namespace {

void warn_env_only(std::string_view name, std::string_view why) {
    log::warn(log::targets::app, "Failed to connect to env-only proxy '" + std::string(name) +
                                     "': " + std::string(why));
}

// The pauses of the later attempts, in words: "30 s", "250 ms".
std::string pause_text(std::chrono::milliseconds pause) {
    if (pause.count() >= 1000 && pause.count() % 1000 == 0)
        return std::to_string(pause.count() / 1000) + " s";
    return std::to_string(pause.count()) + " ms";
}

std::shared_ptr<const RoutingEngine> routing_engine_of(const UpstreamClients& clients,
                                                       const config::ProxyRoutingConfig& routing) {
    const auto offered_upstream = [&clients](std::string_view name) {
        return std::ranges::any_of(clients, [name](const auto& client) {
            return std::ranges::any_of(
                client->tools(), [name](const ToolDefinition& tool) { return tool.name == name; });
        });
    };
    auto engine =
        build_routing_engine(clients, routing_tool_definitions(offered_upstream), routing);
    log::info(log::targets::app, "routing engine initialised",
              {{"strategy", std::string(strategy_variant(engine->strategy))},
               {"total_tools", std::to_string(engine->tools.size())}});
    return engine;
}

// The servers that did not answer their handshake in time, tried again after each pause; each
// round that connects one sends the server a new list of clients and a new engine.
asio::awaitable<void> connect_later(std::vector<UpstreamTarget> waiting, UpstreamClients clients,
                                    const config::ProxyRoutingConfig& routing,
                                    const DeferredInitInputs& inputs,
                                    const UpstreamConnector& connector,
                                    DeferredInitSender& sender) {
    for (const auto pause : inputs.retry_pauses) {
        if (waiting.empty())
            co_return;
        for (const auto& target : waiting)
            log::info(log::targets::app, "Connecting to upstream MCP server '" + target.name +
                                             "' again in " + pause_text(pause));
        asio::steady_timer timer(co_await asio::this_coro::executor, pause);
        co_await timer.async_wait(asio::use_awaitable);
        std::vector<UpstreamTarget> still_waiting;
        UpstreamClients joined;
        for (auto& target : waiting) {
            auto connected = co_await connector(target);
            if (!connected) {
                const bool silent = is_handshake_timeout(connected.error());
                log::warn(log::targets::app,
                          "Failed to connect to upstream MCP server '" + target.name + "': " +
                              (silent ? handshake_timeout_text(target.limits.handshake)
                                      : connected.error().to_string()));
                if (silent)
                    still_waiting.push_back(std::move(target));
                continue;
            }
            log::info(log::targets::app, "Connected to upstream MCP server '" + target.name +
                                             "' at " + http::redact_url(target.url));
            joined.push_back(std::move(*connected));
        }
        waiting = std::move(still_waiting);
        if (joined.empty())
            continue;
        core::Result<void> listed;
        if (inputs.list_tools)
            listed = co_await inputs.list_tools(joined);
        else
            listed = co_await list_upstream_tools(joined);
        if (!listed)
            log::warn(log::targets::app,
                      "Failed to fetch proxy tools: " + listed.error().to_string());
        clients.insert(clients.end(), joined.begin(), joined.end());
        UpstreamUpdate update;
        update.routing_engine = routing_engine_of(clients, routing);
        update.upstream_clients = clients;
        sender.update(std::move(update));
    }
    for (const auto& target : waiting)
        log::warn(log::targets::app, "Upstream MCP server '" + target.name +
                                         "' never answered its handshake; no more attempts");
}

asio::awaitable<void> set_up(DeferredInitInputs& inputs, DeferredInitSender& sender) {
    const UpstreamConnector connector =
        inputs.connector ? inputs.connector : UpstreamConnector(&UpstreamClient::connect);

    // 1. The remote configuration over the local one; its built-in tool section is all that a
    // call of a tool of this process waits for.
    config::Config effective = co_await apply_remote_config(
        std::move(inputs.config), std::move(inputs.remote_token), inputs.remote_env);
    std::optional<config::BuiltinToolsConfig> section;
    if (!effective.builtin_tools.is_empty())
        section = effective.builtin_tools;
    sender.send_settings(section);

    // 2. The configured upstream servers, side by side, each within the handshake limit.
    ConnectedUpstreams connected =
        co_await connect_upstream_servers(effective, *inputs.credentials, connector, inputs.limits);
    UpstreamClients clients = std::move(connected.clients);
    std::vector<UpstreamTarget> waiting = std::move(connected.timed_out);

    // 3. The env-only upstream servers, one variable at a time.
    for (EnvOnlyServer& server : find_env_only_servers(effective, inputs.environment)) {
        std::optional<std::string> token;
        if (auto found = inputs.credentials->get(server.name + ".token"); found && *found)
            token = std::move(**found);
        log::info(log::targets::app, "Found env-only proxy '" + server.name + "' from " +
                                         server.variable +
                                         " (token: " + (token ? "found" : "none") + ")");
        // A token in clear text to another machine could be read on the way.
        if (token && !http::may_carry_credentials(server.url)) {
            warn_env_only(server.name, "refusing to send its token over plain http to a host "
                                       "that is not loopback; use an https URL");
            continue;
        }
        UpstreamTarget target;
        target.name = server.name;
        target.url = server.url;
        target.transport = UpstreamTransport::StreamableHttp;
        target.auth_type = "bearer";
        target.token = std::move(token);
        target.limits = inputs.limits;
        auto attempt = co_await connector(target);
        if (!attempt) {
            if (is_handshake_timeout(attempt.error())) {
                warn_env_only(server.name, handshake_timeout_text(inputs.limits.handshake));
                waiting.push_back(std::move(target));
            } else {
                warn_env_only(server.name, attempt.error().to_string());
            }
            continue;
        }
        log::info(log::targets::app, "Connected to env-only proxy '" + server.name + "' at " +
                                         http::redact_url(server.url));
        clients.push_back(std::move(*attempt));
    }

    // 4. The tool lists, server after server; the first failure ends the step.
    if (!clients.empty()) {
        // Each co_await a statement of its own: GCC 12 destroys the result of a co_await
        // inside a conditional expression twice.
        core::Result<void> listed;
        if (inputs.list_tools)
            listed = co_await inputs.list_tools(clients);
        else
            listed = co_await list_upstream_tools(clients);
        if (!listed)
            log::warn(log::targets::app,
                      "Failed to fetch proxy tools: " + listed.error().to_string());
    }

    DeferredInitResult result;
    // 5. The built-in tool section, checked by the receiving side.
    result.builtin_tools = std::move(section);
    // 6. The routing engine.
    result.routing_engine = routing_engine_of(clients, effective.proxy.routing);
    result.upstream_clients = clients;

    // 7. A receiver that is gone drops the value, clients and engine with it.
    if (!sender.send(std::move(result)))
        co_return;

    // 8. The servers that were slow to answer, once more later.
    co_await connect_later(std::move(waiting), std::move(clients), effective.proxy.routing, inputs,
                           connector, sender);
}

} // namespace

boost::asio::awaitable<void> init_remote_and_proxies(DeferredInitInputs inputs,
                                                     DeferredInitSender sender) {
    using namespace asio::experimental::awaitable_operators;
    // Whatever it is doing when the server stops (a connection, a pause before the next
    // attempt), the set-up stops with it.
    (void)co_await (set_up(inputs, sender) || sender.wait_stopped());
}

// ---------------------------------------------------------------------------------------------
// The wait

namespace {

void apply_builtin_tools(ContextRegistry& registry,
                         std::optional<config::BuiltinToolsConfig> builtin_tools) {
    if (!builtin_tools || builtin_tools->is_empty())
        return;
    if (auto set = registry.set_builtin_tools(std::move(*builtin_tools)); !set)
        log::warn(log::targets::mcp_server,
                  "Remote builtin_tools config is invalid, ignoring: " + set.error().to_string());
}

void apply_upstream_update(ContextRegistry& registry) {
    if (!registry.upstream_updates)
        return;
    if (auto update = registry.upstream_updates->take()) {
        registry.upstream_clients = std::move(update->upstream_clients);
        registry.routing_engine = std::move(update->routing_engine);
    }
}

} // namespace

boost::asio::awaitable<void> await_deferred_settings(ContextRegistry& registry) {
    if (registry.deferred_init && !registry.deferred_init->settings_taken())
        apply_builtin_tools(registry, co_await registry.deferred_init->receive_settings());
    // A result that is there already is taken too; none is waited for.
    if (registry.deferred_init && registry.deferred_init->ready())
        co_await await_deferred_init(registry);
    apply_upstream_update(registry);
}

boost::asio::awaitable<void> await_deferred_init(ContextRegistry& registry) {
    if (registry.deferred_init) {
        // Taken out only once the wait is over: a cancelled wait leaves it to the next caller.
        const bool settings_applied = registry.deferred_init->settings_taken();
        if (!settings_applied)
            apply_builtin_tools(registry, co_await registry.deferred_init->receive_settings());
        std::optional<DeferredInitResult> result = co_await registry.deferred_init->receive();
        registry.upstream_updates = registry.deferred_init->take_updates();
        registry.deferred_init.reset();
        if (!result) {
            log::warn(log::targets::mcp_server, "Deferred initialization was cancelled");
            co_return;
        }
        if (!result->upstream_clients.empty())
            registry.upstream_clients = std::move(result->upstream_clients);
        if (result->routing_engine)
            registry.routing_engine = std::move(result->routing_engine);
    }
    apply_upstream_update(registry);
}

} // namespace tavrel::mcp
