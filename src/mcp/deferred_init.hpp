// The server's background set-up: remote configuration, upstream servers, routing engine; and the
// wait through which the first tools/list or tools/call takes its result into the server's state
// and the registry.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "config/config.hpp"
#include "mcp/remote_config.hpp"
#include "mcp/upstream.hpp"

namespace tavrel::storage {
class CredentialStore;
}

namespace tavrel::mcp {

class ContextRegistry;
class ServerState;
struct RoutingEngine;

// What the background set-up hands to the server, once.
struct DeferredInitResult {
    // The configured servers that connected, in configuration order, then the env-only ones.
    UpstreamClients upstream_clients;
    // The effective configuration's section when one of its lists is non-empty; unchecked.
    std::optional<config::BuiltinToolsConfig> builtin_tools;
    std::shared_ptr<const RoutingEngine> routing_engine;
};

// What the background set-up finds after its first result: the upstream servers that connected
// on a later attempt make a new list of clients and a new routing engine.
struct UpstreamUpdate {
    UpstreamClients upstream_clients;
    std::shared_ptr<const RoutingEngine> routing_engine;
};

// The server's end of the background set-up once its first result is in: the newest update not
// taken yet. Dropping it (the server stops) stops the set-up's later attempts at once.
class UpstreamUpdates {
  public:
    struct State;
    explicit UpstreamUpdates(std::shared_ptr<State> state);
    ~UpstreamUpdates();
    UpstreamUpdates(const UpstreamUpdates&) = delete;
    UpstreamUpdates& operator=(const UpstreamUpdates&) = delete;

    [[nodiscard]] std::optional<UpstreamUpdate> take();
    // An update is there, not taken yet.
    [[nodiscard]] bool waiting() const;
    // Called, on the set-up's thread, after each update the set-up sends from now on; nullptr
    // for none. It must not wait.
    void watch(std::function<void()> on_update);

  private:
    std::shared_ptr<State> m_state;
};

// The two ends of a channel that carries the background set-up's results across threads: first
// the built-in tool section of the effective configuration (as soon as the remote configuration
// is read), then one DeferredInitResult, then any number of updates. The receiver learns when the
// sender is dropped unsent; a sender whose receiver is gone drops its values.
class DeferredInitSender {
  public:
    struct State;
    explicit DeferredInitSender(std::shared_ptr<State> state);
    DeferredInitSender(DeferredInitSender&&) noexcept;
    DeferredInitSender& operator=(DeferredInitSender&&) noexcept;
    ~DeferredInitSender();

    // The effective configuration's section, when one of its lists is non-empty. False when the
    // receiving end is gone or it was sent already (send() sends the result's own when not).
    bool send_settings(std::optional<config::BuiltinToolsConfig> builtin_tools);
    // False when the receiving end is gone (the value is dropped at once).
    bool send(DeferredInitResult result);
    // Replaces an update not taken yet.
    void update(UpstreamUpdate update);
    // What the set-up does when the server wants the first result at once (a request waits
    // behind one that waits for it): run now when that was asked already, else kept until it
    // is; none when the set-up can no longer be hurried.
    void on_hurry(std::function<void()> hurry);
    // The server has stopped: nothing sent from now on is taken.
    [[nodiscard]] bool stopped() const;
    // Until the server stops (cancellable).
    [[nodiscard]] boost::asio::awaitable<void> wait_stopped();

  private:
    std::shared_ptr<State> m_state;
};

class DeferredInitReceiver {
  public:
    explicit DeferredInitReceiver(std::shared_ptr<DeferredInitSender::State> state);
    ~DeferredInitReceiver();
    DeferredInitReceiver(const DeferredInitReceiver&) = delete;
    DeferredInitReceiver& operator=(const DeferredInitReceiver&) = delete;

    // The section, once: none when the sender was dropped first, none is set, or it was taken
    // already. A cancelled wait ends by the runtime's cancellation, and a later wait may still
    // take the value.
    [[nodiscard]] boost::asio::awaitable<std::optional<config::BuiltinToolsConfig>>
    receive_settings();
    // The value, or none when the sender was dropped without sending; cancelled as above.
    [[nodiscard]] boost::asio::awaitable<std::optional<DeferredInitResult>> receive();
    // The first result is wanted at once: the set-up sends it with the servers up by now
    // rather than at the handshake limit, and the others join as updates. Asked once.
    void hurry();
    // receive_settings() has taken the section (or learnt that none will come).
    [[nodiscard]] bool settings_taken() const;
    // The result is there: receive() takes it without waiting.
    [[nodiscard]] bool ready() const;
    // The end that takes the later updates, handed over once (the receiver is let go after its
    // result; dropping it with the receiver stops the set-up).
    [[nodiscard]] std::unique_ptr<UpstreamUpdates> take_updates();
    // UpstreamUpdates::watch of that end, before it is handed over.
    void watch_updates(std::function<void()> on_update);

  private:
    std::shared_ptr<DeferredInitSender::State> m_state;
    bool m_settings_taken = false;
    std::unique_ptr<UpstreamUpdates> m_updates;
};

// `executor` is where the receiving side waits (the server's own).
[[nodiscard]] std::pair<DeferredInitSender, std::unique_ptr<DeferredInitReceiver>>
make_deferred_init_channel(const boost::asio::any_io_executor& executor);

// Everything the background task owns.
struct DeferredInitInputs {
    // A complete copy of the local configuration (the defaults in env-only mode).
    config::Config config;
    // The process environment when the server started, in the system's order.
    std::vector<std::pair<std::string, std::string>> environment;
    // The project's file the configuration came from, when it did: a remote document it names
    // is trusted as much as that file is.
    std::optional<std::filesystem::path> project_file = {};
    // The remote configuration's stored token, looked up by the command.
    std::optional<std::string> remote_token;
    // The task's own store, without the time-limited cache.
    std::unique_ptr<storage::CredentialStore> credentials;
    // How the remote configuration's environment variables are read (the process's by default).
    EnvReader remote_env = &platform::read_env;
    // How one upstream server is connected (UpstreamClient::connect by default).
    UpstreamConnector connector;
    // Fetches the tool list of a server just connected (handed over alone in the list) into its
    // client (list_upstream_tools when not set).
    std::function<boost::asio::awaitable<core::Result<void>>(const UpstreamClients&)> list_tools;
    // The limits of every connection, its handshake's among them. The handshake limit bounds the
    // tools/list after it too, and how long the first result waits for servers not up yet.
    UpstreamLimits limits = {};
    // The pauses before the later attempts at a server that did not answer its handshake in
    // time, one attempt after each; then it is given up.
    std::vector<std::chrono::milliseconds> retry_pauses = {
        std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(120),
        std::chrono::seconds(240), std::chrono::seconds(480)};
};

// One upstream server described only by a TAVREL_{NAME}_URL variable.
struct EnvOnlyServer {
    // The middle part lower-cased, "_" as "-".
    std::string name;
    std::string variable;
    // The value, unchanged.
    std::string url;

    friend bool operator==(const EnvOnlyServer&, const EnvOnlyServer&) = default;
};

// The variables TAVREL_{middle}_URL, in environment order, that may name a server
// (config::is_upstream_variable: not a context's, not TAVREL_REMOTE_CONFIG_URL) and whose middle
// part, lower-cased, is no configured server's key (the name lower-cased with ".", "/" and "-" as
// "_"); those belong to the configured server whose URL they replace.
[[nodiscard]] std::vector<EnvOnlyServer>
find_env_only_servers(const config::Config& config,
                      const std::vector<std::pair<std::string, std::string>>& environment);

// The task body: runs its steps once and sends the built-in tool section, then one result (a
// task that fails before the end drops the sender, and the waiting request learns it). Every
// upstream server, configured or env-only, is connected and asked for its tools side by side,
// each step within the handshake limit; the result goes out once every server is up or has
// failed, or once the handshake limit has passed (or at once when the server hurries it), with
// the servers up by then, and each server up later is an update. A server that did not answer its
// handshake or its tools/list in time
// ("no answer to its handshake within {}") is tried again after each of the pauses, each success
// an update. It ends when the server stops (its updates dropped), whatever it is doing. Never
// fails.
boost::asio::awaitable<void> init_remote_and_proxies(DeferredInitInputs inputs,
                                                     DeferredInitSender sender);

// The first caller waits for the result, takes the receiver out of the server's state and applies
// the result (the built-in tool section to the registry); later callers apply only an update that
// came meanwhile. A cancelled wait leaves the receiver in place for the next caller.
boost::asio::awaitable<void> await_deferred_init(ContextRegistry& registry, ServerState& server);

// What a call of a tool of this process waits for: only the built-in tool section, which the
// remote configuration may change; never an upstream server's connection.
boost::asio::awaitable<void> await_deferred_settings(ContextRegistry& registry,
                                                     ServerState& server);

// A request waits behind one that waits for the first result: the result is wanted at once
// (DeferredInitReceiver::hurry), if it is still to come.
void hurry_deferred_init(const ServerState& server);

// Whether the tools the server offers may still change while the session lasts: the
// background set-up may still bring upstream servers (those a hurried first result left out,
// those that answer a later attempt).
[[nodiscard]] bool upstream_servers_may_join(const ServerState& server);
// An update of the upstream servers has come that the server has not taken yet: a tool list
// made before it lacks the servers it brings.
[[nodiscard]] bool upstream_update_waits(const ServerState& server);
// A connected upstream server said its tools changed since they were last listed: a tool list
// made now may lack what it offers.
[[nodiscard]] bool upstream_tools_changed(const ServerState& server);
// The tools of every connected server that said they changed are listed again, as at start-up,
// and the server's routing engine is made anew from the lists (with the routing settings it was
// made with); a list that fails leaves that server's tools as they were (WARN "Failed to fetch
// proxy tools: {}").
boost::asio::awaitable<void> relist_changed_upstreams(ServerState& server);

// UpstreamUpdates::watch of the server's set-up, before or after its first result.
void watch_upstream_updates(const ServerState& server, std::function<void()> on_update);

} // namespace tavrel::mcp
