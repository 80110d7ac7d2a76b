// The deferred initialisation task, its one-shot channel, and the wait that applies its result.
#include "mcp/deferred_init.hpp"

#include <atomic>
#include <limits>
#include <mutex>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "config/upstream_variables.hpp"
#include "core/duration_text.hpp"
#include "core/off_loop.hpp"
#include "http/credential_gate.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "mcp/local_tools.hpp"
#include "mcp/registry.hpp"
#include "mcp/routing.hpp"
#include "mcp/server_state.hpp"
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
    // Told of each update once it is pending.
    std::function<void()> on_update;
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

bool UpstreamUpdates::waiting() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->pending.has_value();
}

void UpstreamUpdates::watch(std::function<void()> on_update) {
    std::lock_guard lock(m_state->mutex);
    m_state->on_update = std::move(on_update);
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
    // The server's wish for the first result at once, and what the set-up does about it; the
    // two meet under the lock, whichever comes first.
    std::mutex hurry_mutex;
    bool hurried = false;
    std::function<void()> hurry;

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
    std::function<void()> told;
    {
        std::lock_guard lock(m_state->updates->mutex);
        if (m_state->updates->stopped)
            return;
        m_state->updates->pending = std::move(update);
        told = m_state->updates->on_update;
    }
    if (told)
        told();
}

void DeferredInitSender::on_hurry(std::function<void()> hurry) {
    {
        std::lock_guard lock(m_state->hurry_mutex);
        if (!m_state->hurried) {
            m_state->hurry = std::move(hurry);
            return;
        }
    }
    if (hurry)
        hurry();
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

void DeferredInitReceiver::hurry() {
    std::function<void()> hurry;
    {
        std::lock_guard lock(m_state->hurry_mutex);
        if (m_state->hurried)
            return;
        m_state->hurried = true;
        hurry = std::move(m_state->hurry);
    }
    if (hurry)
        hurry();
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

void DeferredInitReceiver::watch_updates(std::function<void()> on_update) {
    if (m_updates)
        m_updates->watch(std::move(on_update));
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
        // A context's address and the remote configuration's are no server's.
        if (!config::is_upstream_variable(variable))
            continue;
        const std::string_view middle = std::string_view(variable).substr(
            prefix.size(), variable.size() - prefix.size() - suffix.size());
        if (keys.contains(platform::to_lower(middle)))
            continue;
        servers.push_back({config::env_only_server_name(variable), variable, value});
    }
    return servers;
}

namespace {

void warn_env_only(std::string_view name, std::string_view why) {
    log::warn(log::targets::app, "Failed to connect to env-only proxy '" + std::string(name) +
                                     "': " + std::string(why));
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

// A server to bring up, and whether its lines call it an env-only one.
struct Candidate {
    UpstreamTarget target;
    bool env_only = false;
};

void warn_not_connected(const Candidate& candidate, std::string_view why) {
    if (candidate.env_only)
        warn_env_only(candidate.target.name, why);
    else
        warn_upstream_not_connected(candidate.target.name, why);
}

using ListTools = std::function<asio::awaitable<core::Result<void>>(const UpstreamClients&)>;

// What bringing one server up came to: its client, connected and asked for its tools, or none;
// and whether another attempt later may succeed (it did not answer in time).
struct BroughtUp {
    std::shared_ptr<UpstreamClient> client;
    bool try_again = false;
};

// Connects one server (within its handshake limit, which the connector keeps), then fetches its
// tools within the same limit: a server that answers the handshake and never its tools/list holds
// its tools back, nothing else. A tools/list that fails keeps the client without tools.
asio::awaitable<BroughtUp> bring_up(Candidate candidate, UpstreamConnector connector,
                                    ListTools list_tools) {
    using namespace asio::experimental::awaitable_operators;
    BroughtUp out;
    const std::chrono::milliseconds limit = candidate.target.limits.handshake;
    auto connected = co_await connector(candidate.target);
    // The server stops: an attempt cut short is no failure of the upstream.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        co_return out;
    if (!connected) {
        out.try_again = is_handshake_timeout(connected.error());
        warn_not_connected(candidate, out.try_again ? handshake_timeout_text(limit)
                                                    : connected.error().to_string());
        co_return out;
    }
    if (candidate.env_only)
        log::info(log::targets::app, "Connected to env-only proxy '" + candidate.target.name +
                                         "' at " + http::redact_url(candidate.target.url));
    else
        log_upstream_connected(candidate.target);
    const UpstreamClients one{*connected};
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto raced =
        co_await (list_tools(one) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (raced.index() == 1) {
        log::warn(log::targets::app, "Failed to fetch proxy tools: no answer to tools/list from '" +
                                         candidate.target.name + "' within " +
                                         core::duration_text(limit));
        out.try_again = true;
        co_return out;
    }
    if (const core::Result<void>& listed = std::get<0>(raced); !listed)
        log::warn(log::targets::app, "Failed to fetch proxy tools: " + listed.error().to_string());
    out.client = std::move(*connected);
    co_return out;
}

// Where the servers brought up side by side report, each as it ends: its index and what it came
// to. The index k_first_due says that the first result is due.
using BroughtUpChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t, BroughtUp)>;
constexpr std::size_t k_first_due = std::numeric_limits<std::size_t>::max();

asio::awaitable<void> bring_up_and_report(Candidate candidate, std::size_t index,
                                          UpstreamConnector connector, ListTools list_tools,
                                          BroughtUpChannel& reports) {
    BroughtUp up =
        co_await bring_up(std::move(candidate), std::move(connector), std::move(list_tools));
    (void)reports.try_send(boost::system::error_code{}, index, std::move(up));
}

// Every candidate side by side, so that one silent server holds up none of the others.
asio::awaitable<void> bring_up_all(const std::vector<Candidate>& candidates,
                                   const UpstreamConnector& connector, const ListTools& list_tools,
                                   BroughtUpChannel& reports) {
    const auto executor = co_await asio::this_coro::executor;
    using Operation = decltype(asio::co_spawn(
        executor, bring_up_and_report({}, 0, connector, list_tools, reports), asio::deferred));
    std::vector<Operation> operations;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        operations.push_back(asio::co_spawn(
            executor, bring_up_and_report(candidates[i], i, connector, list_tools, reports),
            asio::deferred));
    if (operations.empty())
        co_return;
    auto joined = co_await asio::experimental::make_parallel_group(std::move(operations))
                      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    for (const std::exception_ptr& failure : std::get<1>(joined))
        if (failure)
            std::rethrow_exception(failure);
}

// What bringing the servers up gives the rest of the set-up.
struct Bringing {
    std::vector<Candidate> candidates;
    // By candidate, set once it is up.
    UpstreamClients ready;
    // The candidates worth another attempt later.
    std::vector<Candidate> waiting;
    bool first_sent = false;
    // The first result went out and was taken (false when the server's end is gone).
    bool delivered = false;

    [[nodiscard]] UpstreamClients clients() const {
        UpstreamClients out;
        for (const auto& client : ready)
            if (client)
                out.push_back(client);
        return out;
    }
};

// Tells the collector, through the channel, that the first result is due: at the handshake
// limit, or earlier when the server hurries it (the timer is then made past). Made past at once
// when every server has reported, with the first result out already.
asio::awaitable<void> first_due_after(asio::steady_timer& timer, BroughtUpChannel& reports,
                                      const Bringing& bringing) {
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!bringing.first_sent)
        (void)reports.try_send(boost::system::error_code{}, k_first_due, BroughtUp{});
}

// Takes the reports as they come: the first result goes out once every server has reported or
// when it is due, with the servers up by then; a server up after it goes out as an update.
asio::awaitable<void> collect(Bringing& bringing, BroughtUpChannel& reports,
                              asio::steady_timer& due, DeferredInitResult first,
                              const config::ProxyRoutingConfig& routing,
                              DeferredInitSender& sender) {
    const auto send_first = [&] {
        bringing.first_sent = true;
        first.upstream_clients = bringing.clients();
        first.routing_engine = routing_engine_of(first.upstream_clients, routing);
        bringing.delivered = sender.send(std::move(first));
    };
    for (std::size_t reported = 0; reported < bringing.candidates.size();) {
        auto report = co_await reports.async_receive(asio::as_tuple(asio::use_awaitable));
        // Cancelled: the server stops.
        if (std::get<0>(report))
            co_return;
        const std::size_t index = std::get<1>(report);
        if (index == k_first_due) {
            if (!bringing.first_sent)
                send_first();
            continue;
        }
        ++reported;
        BroughtUp& up = std::get<2>(report);
        if (up.try_again)
            bringing.waiting.push_back(bringing.candidates[index]);
        if (!up.client)
            continue;
        bringing.ready[index] = std::move(up.client);
        if (bringing.first_sent && bringing.delivered) {
            UpstreamUpdate update;
            update.upstream_clients = bringing.clients();
            update.routing_engine = routing_engine_of(update.upstream_clients, routing);
            sender.update(std::move(update));
        }
    }
    if (!bringing.first_sent)
        send_first();
    // Past at once: the timer's wait ends now, or at its start if it has not begun yet.
    due.expires_at(asio::steady_timer::time_point::min());
}

// The servers that did not answer in time, tried again side by side after each pause; each round
// that brings one up sends the server a new list of clients and a new engine.
asio::awaitable<void> connect_later(std::vector<Candidate> waiting, UpstreamClients clients,
                                    const config::ProxyRoutingConfig& routing,
                                    const DeferredInitInputs& inputs,
                                    const UpstreamConnector& connector, const ListTools& list_tools,
                                    DeferredInitSender& sender) {
    for (const auto pause : inputs.retry_pauses) {
        if (waiting.empty())
            co_return;
        for (const auto& candidate : waiting)
            log::info(log::targets::app, "Connecting to upstream MCP server '" +
                                             candidate.target.name + "' again in " +
                                             core::duration_text(pause));
        const auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor, pause);
        co_await timer.async_wait(asio::use_awaitable);
        BroughtUpChannel reports(executor, waiting.size());
        co_await bring_up_all(waiting, connector, list_tools, reports);
        std::vector<std::optional<BroughtUp>> outcomes(waiting.size());
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            auto report = co_await reports.async_receive(asio::as_tuple(asio::use_awaitable));
            if (std::get<0>(report))
                co_return;
            outcomes[std::get<1>(report)] = std::move(std::get<2>(report));
        }
        std::vector<Candidate> still_waiting;
        bool joined = false;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (outcomes[i]->client) {
                clients.push_back(std::move(outcomes[i]->client));
                joined = true;
            } else if (outcomes[i]->try_again) {
                still_waiting.push_back(std::move(waiting[i]));
            }
        }
        waiting = std::move(still_waiting);
        if (!joined)
            continue;
        UpstreamUpdate update;
        update.routing_engine = routing_engine_of(clients, routing);
        update.upstream_clients = clients;
        sender.update(std::move(update));
    }
    for (const auto& candidate : waiting)
        log::warn(log::targets::app, "Upstream MCP server '" + candidate.target.name +
                                         "' never answered its handshake; no more attempts");
}

asio::awaitable<void> set_up(DeferredInitInputs& inputs, DeferredInitSender& sender) {
    using namespace asio::experimental::awaitable_operators;
    const UpstreamConnector connector =
        inputs.connector ? inputs.connector : UpstreamConnector(&UpstreamClient::connect);
    const ListTools list_tools =
        inputs.list_tools ? inputs.list_tools : ListTools(&list_upstream_tools);

    // 1. The remote configuration over the local one; its built-in tool section is all that a
    // call of a tool of this process waits for.
    config::Config effective =
        co_await apply_remote_config(std::move(inputs.config), std::move(inputs.remote_token),
                                     inputs.remote_env, {}, {}, inputs.project_file);
    std::optional<config::BuiltinToolsConfig> section;
    if (!effective.builtin_tools.is_empty())
        section = effective.builtin_tools;
    sender.send_settings(section);

    // 2. and 3. read the credentials, whose store may hold a thread for as long as it likes (a
    // keychain that asks to be unlocked waits for the user): on the blocking pool, so that the
    // server goes on answering meanwhile. A set-up stopped first leaves the read to end alone.
    struct Credentialed {
        std::vector<PlannedUpstream> configured;
        std::vector<std::pair<EnvOnlyServer, std::optional<std::string>>> env_only;
    };
    std::vector<EnvOnlyServer> env_only = find_env_only_servers(effective, inputs.environment);
    // Without a server there is nothing to read, and no thread to start.
    const bool nothing_to_read = effective.proxy_mcp_servers.empty() && env_only.empty();
    auto read_credentials =
        [credentials = std::shared_ptr<storage::CredentialStore>(std::move(inputs.credentials)),
         config = effective, env_only = std::move(env_only), limits = inputs.limits]() mutable {
            Credentialed out;
            out.configured = plan_upstream_servers(config, *credentials, limits);
            for (EnvOnlyServer& server : env_only) {
                std::optional<std::string> token;
                if (auto found = credentials->get(config::env_only_token_key(server.name));
                    found && *found)
                    token = std::move(**found);
                out.env_only.emplace_back(std::move(server), std::move(token));
            }
            return out;
        };
    std::optional<Credentialed> credentialed;
    if (nothing_to_read)
        credentialed.emplace();
    else
        credentialed = co_await core::run_off_loop<Credentialed>(
            std::make_shared<std::atomic<bool>>(false), std::move(read_credentials));
    if (!credentialed)
        co_return;

    // 2. The configured upstream servers, in configuration order.
    Bringing bringing;
    for (PlannedUpstream& planned : credentialed->configured) {
        if (!planned.target) {
            warn_upstream_not_connected(planned.name, planned.refusal);
            continue;
        }
        bringing.candidates.push_back({std::move(*planned.target), false});
    }

    // 3. The env-only upstream servers, in environment order.
    for (auto& [server, token] : credentialed->env_only) {
        log::info(log::targets::app, "Found env-only proxy '" + server.name + "' from " +
                                         server.variable +
                                         " (token: " + (token ? "found" : "none") + ")");
        // An address that cannot be read gets no token: where it would go cannot be told; a
        // token in clear text to another machine could be read on the way.
        using Reason = http::CredentialRefusal::Reason;
        auto refused = token ? http::process_credential_gate().check(server.url, server.variable)
                             : std::nullopt;
        if (refused &&
            (refused->reason == Reason::Unreadable || refused->reason == Reason::ClearText)) {
            warn_env_only(server.name, refused->text);
            continue;
        }
        UpstreamTarget target;
        target.name = server.name;
        target.url = server.url;
        target.url_key = server.variable;
        target.transport = UpstreamTransport::StreamableHttp;
        target.auth_type = "bearer";
        target.token = std::move(token);
        target.limits = inputs.limits;
        bringing.candidates.push_back({std::move(target), true});
    }

    // 4. Every server side by side, connected and asked for its tools, each within its handshake
    // limit. The first result (5: the built-in tool section, checked by the receiving side; 6:
    // the routing engine) goes out once all of them are up or the handshake limit has passed,
    // with the servers up by then; the rest join it as updates. A receiver that is gone drops
    // the value, clients and engine with it.
    DeferredInitResult first;
    first.builtin_tools = std::move(section);
    bringing.ready.resize(bringing.candidates.size());
    const auto executor = co_await asio::this_coro::executor;
    BroughtUpChannel reports(executor, bringing.candidates.size() + 1);
    const auto due = std::make_shared<asio::steady_timer>(executor, inputs.limits.handshake);
    {
        // Hurried, the first result is due at once; once it is out, or the set-up is stopped,
        // there is nothing left to hurry.
        sender.on_hurry([executor, weak = std::weak_ptr<asio::steady_timer>(due)] {
            asio::post(executor, [weak] {
                if (const auto timer = weak.lock())
                    timer->expires_at(asio::steady_timer::time_point::min());
            });
        });
        struct Unhook {
            DeferredInitSender& sender;
            ~Unhook() { sender.on_hurry(nullptr); }
        } unhook{sender};
        co_await (
            bring_up_all(bringing.candidates, connector, list_tools, reports) &&
            collect(bringing, reports, *due, std::move(first), effective.proxy.routing, sender) &&
            first_due_after(*due, reports, bringing));
    }
    if (!bringing.delivered)
        co_return;

    // 7. The servers that were slow to answer, once more later.
    co_await connect_later(std::move(bringing.waiting), bringing.clients(), effective.proxy.routing,
                           inputs, connector, list_tools, sender);
}

} // namespace

boost::asio::awaitable<void> init_remote_and_proxies(DeferredInitInputs inputs,
                                                     DeferredInitSender sender) {
    using namespace asio::experimental::awaitable_operators;
    // On a strand of its own: the servers brought up side by side, their reports and the timer
    // of the first result are never touched from two threads at once.
    const auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // Whatever it is doing when the server stops (a connection, a pause before the next
    // attempt), the set-up stops with it.
    const auto run = [](DeferredInitInputs& inputs,
                        DeferredInitSender& sender) -> asio::awaitable<void> {
        (void)co_await (set_up(inputs, sender) || sender.wait_stopped());
    };
    co_await asio::co_spawn(strand, run(inputs, sender), asio::use_awaitable);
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

void apply_upstream_update(ServerState& server) {
    if (!server.upstream_updates())
        return;
    if (auto update = server.upstream_updates()->take())
        server.set_upstreams(std::move(update->upstream_clients),
                             std::move(update->routing_engine));
}

} // namespace

boost::asio::awaitable<void> await_deferred_settings(ContextRegistry& registry,
                                                     ServerState& server) {
    if (server.deferred_init() && !server.deferred_init()->settings_taken())
        apply_builtin_tools(registry, co_await server.deferred_init()->receive_settings());
    // A result that is there already is taken too; none is waited for.
    if (server.deferred_init() && server.deferred_init()->ready())
        co_await await_deferred_init(registry, server);
    apply_upstream_update(server);
}

void hurry_deferred_init(const ServerState& server) {
    if (server.deferred_init())
        server.deferred_init()->hurry();
}

bool upstream_servers_may_join(const ServerState& server) {
    return server.deferred_init() || server.upstream_updates();
}

bool upstream_update_waits(const ServerState& server) {
    return server.upstream_updates() && server.upstream_updates()->waiting();
}

bool upstream_tools_changed(const ServerState& server) {
    return std::ranges::any_of(server.upstream_clients(),
                               [](const auto& client) { return client->tools_changed(); });
}

boost::asio::awaitable<void> relist_changed_upstreams(ServerState& server) {
    // Held for the whole refresh, whatever replaces the server's list meanwhile.
    const UpstreamClients clients = server.upstream_clients();
    bool relisted = false;
    for (const auto& client : clients) {
        if (!client->tools_changed())
            continue;
        relisted = true;
        if (auto listed = co_await client->list_tools(); !listed)
            log::warn(log::targets::app,
                      "Failed to fetch proxy tools: " + listed.error().to_string());
    }
    if (!relisted || !server.routing_engine())
        co_return;
    server.set_upstreams(clients, routing_engine_of(clients, server.routing_engine()->routing()));
}

void watch_upstream_updates(const ServerState& server, std::function<void()> on_update) {
    // Both ends reach the same updates: the receiver's is the one handed over later.
    if (server.upstream_updates())
        server.upstream_updates()->watch(std::move(on_update));
    else if (server.deferred_init())
        server.deferred_init()->watch_updates(std::move(on_update));
}

boost::asio::awaitable<void> await_deferred_init(ContextRegistry& registry, ServerState& server) {
    if (server.deferred_init()) {
        // Taken out only once the wait is over: a cancelled wait leaves it to the next caller.
        const bool settings_applied = server.deferred_init()->settings_taken();
        if (!settings_applied)
            apply_builtin_tools(registry, co_await server.deferred_init()->receive_settings());
        std::optional<DeferredInitResult> result = co_await server.deferred_init()->receive();
        server.end_deferred_init(server.deferred_init()->take_updates());
        if (!result) {
            log::warn(log::targets::mcp_server, "Deferred initialization was cancelled");
            co_return;
        }
        // What the result does not carry stays as it was.
        auto clients = result->upstream_clients.empty() ? server.upstream_clients()
                                                        : std::move(result->upstream_clients);
        auto engine =
            result->routing_engine ? std::move(result->routing_engine) : server.routing_engine();
        server.set_upstreams(std::move(clients), std::move(engine));
    }
    apply_upstream_update(server);
}

} // namespace tavrel::mcp
