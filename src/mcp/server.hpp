// The `mcp` command's server: assembling the registry and its background set-up, and the loop that
// answers one JSON-RPC line after another on standard input and output.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "mcp/jsonrpc.hpp"

namespace tavrel::contexts {
class ProviderFactories;
} // namespace tavrel::contexts

namespace tavrel::storage {
class CredentialStore;
}

namespace tavrel::mcp {

class ContextRegistry;
class LocalToolExecutor;
class StdioTransport;

struct ServerOptions {
    // `--no-config`: the defaults and the environment only.
    bool no_config = false;
    // What the contexts' providers are built with; the program's table when not given.
    const contexts::ProviderFactories* factories = nullptr;
    // Where the background set-up runs (the runtime's worker pool); the server's own executor
    // when not given.
    std::optional<boost::asio::any_io_executor> background;
    // What runs built-in provider tools; the program's tool dispatch when not given.
    std::shared_ptr<const LocalToolExecutor> local_executor;
};

// The registry as the server starts with it: configuration or defaults, credential chain behind
// its cache, contexts in name order, the active context, the environment contexts and the
// built-in tool filter, and the deferred initialisation spawned on `background`. Fails when the
// configuration cannot be loaded or the filter is refused ("Invalid builtin_tools configuration").
// `store` receives the server's credential store, which the providers keep using.
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
assemble_server(ContextRegistry& registry, const ServerOptions& options,
                std::unique_ptr<storage::CredentialStore>& store);

struct ServerLoopOptions {
    // SIGINT, SIGTERM and SIGHUP end the loop as the end of input does, but at once: the running
    // call is cancelled and what was read after it dropped. A second signal ends the process.
    bool stop_on_signals = false;
};

// Until the input ends, a response cannot be written, or a stop signal comes; never fails. The
// input is read while a call runs: requests are handled one at a time in input order, and
// notifications/cancelled stops the request it names, which then gets no response (one still
// waiting is dropped).
[[nodiscard]] boost::asio::awaitable<void> run_server_loop(ContextRegistry& registry,
                                                           StdioTransport& transport,
                                                           ServerLoopOptions options = {});

// Logs "initialized" and "notifications/cancelled" (which the loop acts on itself), advances the
// pipeline's partition for "notifications/tavrel/compact", ignores the rest.
void handle_notification(ContextRegistry& registry, const JsonRpcNotification& notification);

// The `mcp` command: assemble, serve standard input and output, stop.
[[nodiscard]] boost::asio::awaitable<core::Result<void>> run_mcp_server(ServerOptions options);

} // namespace tavrel::mcp
