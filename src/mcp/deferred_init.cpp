// The deferred initialisation task, its one-shot channel, and the wait that applies its result.
#include "mcp/deferred_init.hpp"

#include <atomic>
#include <unordered_set>

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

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

struct DeferredInitSender::State {
    explicit State(const boost::asio::any_io_executor& executor) : channel(executor, 1) {}

    boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                       DeferredInitResult)>
        channel;
    std::atomic<bool> sent{false};
};

DeferredInitSender::DeferredInitSender(std::shared_ptr<State> state) : m_state(std::move(state)) {}
DeferredInitSender::DeferredInitSender(DeferredInitSender&&) noexcept = default;

DeferredInitSender& DeferredInitSender::operator=(DeferredInitSender&& other) noexcept {
    if (this != &other) {
        if (m_state && !m_state->sent)
            m_state->channel.close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

DeferredInitSender::~DeferredInitSender() {
    // Unsent: the waiting side must hear that no value will come. A sent value stays buffered
    // (closing would discard it).
    if (m_state && !m_state->sent)
        m_state->channel.close();
}

bool DeferredInitSender::send(DeferredInitResult result) {
    if (!m_state || m_state->sent.exchange(true))
        return false;
    return m_state->channel.try_send(boost::system::error_code{}, std::move(result));
}

DeferredInitReceiver::DeferredInitReceiver(std::shared_ptr<DeferredInitSender::State> state)
    : m_state(std::move(state)) {}

DeferredInitReceiver::~DeferredInitReceiver() {
    // A value still on its way is dropped with the channel; the sender sees its send fail.
    m_state->channel.close();
}

boost::asio::awaitable<std::optional<DeferredInitResult>> DeferredInitReceiver::receive() {
    auto [error, value] = co_await m_state->channel.async_receive(
        boost::asio::experimental::as_tuple(boost::asio::use_awaitable));
    if (error)
        co_return std::nullopt;
    co_return std::move(value);
}

std::pair<DeferredInitSender, std::unique_ptr<DeferredInitReceiver>>
make_deferred_init_channel(const boost::asio::any_io_executor& executor) {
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

boost::asio::awaitable<void> init_remote_and_proxies(DeferredInitInputs inputs,
                                                     DeferredInitSender sender) {
    const UpstreamConnector connector =
        inputs.connector ? inputs.connector : UpstreamConnector(&UpstreamClient::connect);

    // 1. The remote configuration over the local one.
    config::Config effective = co_await apply_remote_config(
        std::move(inputs.config), std::move(inputs.remote_token), inputs.remote_env);

    // 2. The configured upstream servers.
    UpstreamClients clients = co_await connect_upstream(effective, *inputs.credentials, connector);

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
            log::warn(log::targets::app,
                      "Failed to connect to env-only proxy '" + server.name +
                          "': refusing to send its token over plain http to a host "
                          "that is not loopback; use an https URL");
            continue;
        }
        UpstreamTarget target;
        target.name = server.name;
        target.url = server.url;
        target.transport = UpstreamTransport::StreamableHttp;
        target.auth_type = "bearer";
        target.token = std::move(token);
        auto connected = co_await connector(std::move(target));
        if (!connected) {
            log::warn(log::targets::app, "Failed to connect to env-only proxy '" + server.name +
                                             "': " + connected.error().to_string());
            continue;
        }
        log::info(log::targets::app, "Connected to env-only proxy '" + server.name + "' at " +
                                         http::redact_url(server.url));
        clients.push_back(std::move(*connected));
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
    if (!effective.builtin_tools.is_empty())
        result.builtin_tools = std::move(effective.builtin_tools);

    // 6. The routing engine.
    result.routing_engine =
        build_routing_engine(clients, context_tool_definitions(), effective.proxy.routing);
    log::info(log::targets::app, "routing engine initialised",
              {{"strategy", std::string(strategy_variant(result.routing_engine->strategy))},
               {"total_tools", std::to_string(result.routing_engine->tools.size())}});
    result.upstream_clients = std::move(clients);

    // 7. A receiver that is gone drops the value, clients and engine with it.
    sender.send(std::move(result));
}

// ---------------------------------------------------------------------------------------------
// The wait

boost::asio::awaitable<void> await_deferred_init(ContextRegistry& registry) {
    if (!registry.deferred_init)
        co_return;
    std::unique_ptr<DeferredInitReceiver> receiver = std::move(registry.deferred_init);
    std::optional<DeferredInitResult> result = co_await receiver->receive();
    if (!result) {
        log::warn(log::targets::mcp_server, "Deferred initialization was cancelled");
        co_return;
    }
    if (!result->upstream_clients.empty())
        registry.upstream_clients = std::move(result->upstream_clients);
    if (result->builtin_tools && !result->builtin_tools->is_empty()) {
        if (auto set = registry.set_builtin_tools(std::move(*result->builtin_tools)); !set)
            log::warn(log::targets::mcp_server,
                      "Remote builtin_tools config is invalid, ignoring: " +
                          set.error().to_string());
    }
    if (result->routing_engine)
        registry.routing_engine = std::move(result->routing_engine);
}

} // namespace tavrel::mcp
