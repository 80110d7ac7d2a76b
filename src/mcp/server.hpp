// The `mcp` command's server: assembling the registry, the server's state and its background
// set-up, then serving standard input and output with the loop of server_loop.hpp.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace tavrel::contexts {
class ProviderFactories;
} // namespace tavrel::contexts

namespace tavrel::storage {
class CredentialStore;
}

namespace tavrel::mcp {

class ContextRegistry;
class LocalToolExecutor;
class ServerState;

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
// built-in tool filter; and `server` built whole beside it: the deferred initialisation spawned
// on `background`, the call telemetry, the adaptive pipeline configuration and the executor of
// built-in tools. Fails when the configuration cannot be loaded or the filter is refused
// ("Invalid builtin_tools configuration"). `store` receives the server's credential store. A
// keychain that may keep its reads waiting (one on a session bus) is read on the blocking pool,
// for at most a few seconds: one that has not answered by then is given up on, and each provider
// whose token it may hold is left out, its tools saying the keychain did not answer.
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
assemble_server(ContextRegistry& registry, ServerState& server, const ServerOptions& options,
                std::shared_ptr<storage::CredentialStore>& store);

// The `mcp` command: assemble, serve standard input and output, stop. Stop signals are the
// server's from its first step; the keychain's reads of the assembly run beside the loop, which
// answers initialize and ping at once meanwhile and holds tools/list and tools/call until they
// are done.
[[nodiscard]] boost::asio::awaitable<core::Result<void>> run_mcp_server(ServerOptions options);

} // namespace tavrel::mcp
