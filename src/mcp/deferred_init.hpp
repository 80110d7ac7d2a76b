// The server's background set-up: remote configuration, upstream servers, routing engine; and the
// wait through which the first tools/list or tools/call takes its result into the registry.
#pragma once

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
struct RoutingEngine;

// What the background set-up hands to the server, once.
struct DeferredInitResult {
    // The configured servers that connected, in configuration order, then the env-only ones.
    UpstreamClients upstream_clients;
    // The effective configuration's section when one of its lists is non-empty; unchecked.
    std::optional<config::BuiltinToolsConfig> builtin_tools;
    std::shared_ptr<const RoutingEngine> routing_engine;
};

// The two ends of a channel that carries one DeferredInitResult across threads. The receiver
// learns when the sender is dropped unsent; a sender whose receiver is gone drops its value.
class DeferredInitSender {
  public:
    struct State;
    explicit DeferredInitSender(std::shared_ptr<State> state);
    DeferredInitSender(DeferredInitSender&&) noexcept;
    DeferredInitSender& operator=(DeferredInitSender&&) noexcept;
    ~DeferredInitSender();

    // False when the receiving end is gone (the value is dropped at once).
    bool send(DeferredInitResult result);

  private:
    std::shared_ptr<State> m_state;
};

class DeferredInitReceiver {
  public:
    explicit DeferredInitReceiver(std::shared_ptr<DeferredInitSender::State> state);
    ~DeferredInitReceiver();
    DeferredInitReceiver(const DeferredInitReceiver&) = delete;
    DeferredInitReceiver& operator=(const DeferredInitReceiver&) = delete;

    // The value, or none when the sender was dropped without sending.
    [[nodiscard]] boost::asio::awaitable<std::optional<DeferredInitResult>> receive();

  private:
    std::shared_ptr<DeferredInitSender::State> m_state;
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
    // The remote configuration's stored token, looked up by the command.
    std::optional<std::string> remote_token;
    // The task's own store, without the time-limited cache.
    std::unique_ptr<storage::CredentialStore> credentials;
    // How the remote configuration's environment variables are read (the process's by default).
    EnvReader remote_env = &platform::read_env;
    // How one upstream server is connected (UpstreamClient::connect by default).
    UpstreamConnector connector;
    // Fetches the connected clients' tool lists into them, stopping at the first failure
    // (list_upstream_tools when not set).
    std::function<boost::asio::awaitable<core::Result<void>>(const UpstreamClients&)> list_tools;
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

// The variables TAVREL_{middle}_URL, in environment order, whose middle part does not begin with
// "CONTEXTS_" and, lower-cased, is no configured server's key (the name lower-cased with ".", "/"
// and "-" as "_"); those belong to the configured server whose URL they replace.
[[nodiscard]] std::vector<EnvOnlyServer>
find_env_only_servers(const config::Config& config,
                      const std::vector<std::pair<std::string, std::string>>& environment);

// The task body: runs its steps once and sends one result (a task that fails before the end
// drops the sender, and the waiting request learns it). Never fails.
boost::asio::awaitable<void> init_remote_and_proxies(DeferredInitInputs inputs,
                                                     DeferredInitSender sender);

// The first caller takes the receiver out of the registry, waits, and applies the result; later
// callers return at once.
boost::asio::awaitable<void> await_deferred_init(ContextRegistry& registry);

} // namespace tavrel::mcp
