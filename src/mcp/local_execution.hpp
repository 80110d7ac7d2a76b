// Running a built-in tool in this process against the providers the registry holds.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "codec/json.hpp"
#include "core/call_bounds.hpp"
#include "core/provider.hpp"
#include "executor/json_arguments.hpp"
#include "executor/reading_cache.hpp"
#include "mcp/protocol.hpp"
#include "mcp/routing.hpp"

namespace tavrel::assets {
class CallCache;
}

namespace tavrel::mcp {

class ContextRegistry;
class ServerState;

// What one provider made of a call: the provider's failure (whether the next provider is tried
// depends on it), or its output, whose rendering as the result text may still fail.
using RenderedOutput = core::Result<std::string>;

// Turns a built-in tool call into a provider operation and renders the typed output within the
// token budget. The tool executor installs one in the server's state; without it no provider takes
// a call. The arguments are lent: they must outlive the awaited call, and the next provider is
// offered the same ones (they may be megabytes an upload carries, held once for the whole call).
class LocalToolExecutor {
  public:
    virtual ~LocalToolExecutor() = default;

    // Issue-tracker and code-host tools, and names the catalogue does not know.
    virtual core::AsyncResult<RenderedOutput>
    execute_tool(std::string name, executor::JsonArguments arguments,
                 std::shared_ptr<core::Provider> provider) const = 0;
    // The same call with the attachment cache of the call (opened at its first use); only the
    // attachment tools use it, and by default it is not used at all.
    virtual core::AsyncResult<RenderedOutput>
    execute_tool_with_cache(std::string name, executor::JsonArguments arguments,
                            std::shared_ptr<core::Provider> provider,
                            [[maybe_unused]] std::shared_ptr<assets::CallCache> cache) const {
        return execute_tool(std::move(name), arguments, std::move(provider));
    }
    virtual core::AsyncResult<RenderedOutput>
    execute_meeting_tool(std::string name, executor::JsonArguments arguments,
                         std::shared_ptr<core::MeetingNotesProvider> provider) const = 0;
    virtual core::AsyncResult<RenderedOutput>
    execute_messenger_tool(std::string name, executor::JsonArguments arguments,
                           std::shared_ptr<core::MessengerProvider> provider) const = 0;
};

// The program's own: the tool dispatch of src/executor, each output rendered with the server's
// default format options. A new one for each session: it keeps the session's readings whose
// answers came in chunks, and answers a call for one of their chunks from them
// (executor::ReadingCache).
[[nodiscard]] std::shared_ptr<const LocalToolExecutor>
dispatch_executor(executor::ReadingCache::Limits readings = {});

// Meeting tools go to every meeting-notes provider, messenger tools to the active context's
// messengers, every other name to the active context's providers, each list in registration
// order until one answers, all through the server's executor of built-in tools. The attachment
// tools get the attachment cache of the call, for the active context, which the tool opens once it
// has read its arguments (a cache that cannot be opened leaves the call without one; one whose lock
// another process holds past its bound fails the call with "Failed to lock the attachment cache: "
// and who holds it for how long). Failures are results with isError set: the missing tokens of the
// providers that would have served the tool when all of them were left out for want of one
// (ContextRegistry::missing_token_texts), "No providers configured", "No provider supports '{}'",
// "Invalid arguments for '{}': {}" (when the providers declined over the arguments or a key), "No
// meeting provider supports '{}'" and "No messenger provider supports '{}'" (only when no provider
// has the operation), "Format error: {}", or the error text of the provider (or of the refused
// arguments) that failed. Absent arguments are handed on as null. The arguments are lent, and
// must outlive the awaited call; of their text only what the tool reads is built
// (executor::arguments_shape), on the blocking pool when it is long.
[[nodiscard]] boost::asio::awaitable<ToolCallResult>
execute_local_tool(const ContextRegistry& registry, const ServerState& server, std::string name,
                   const CallArguments& arguments);

// The bounds of a tool call that begins now: the default limits, and the answer cap of the agent
// the session serves.
[[nodiscard]] std::shared_ptr<core::CallBounds> begin_call(const ServerState& server);

// The result and, for a failure, how far the call got: whether a provider operation ran (a
// provider error, a rendering failure) or provably did not (no provider, every provider declined,
// arguments that did not read). The fallback decision needs the difference.
struct LocalToolOutcome {
    ToolCallResult result;
    std::optional<FailureKind> failure;
};
[[nodiscard]] boost::asio::awaitable<LocalToolOutcome>
run_local_tool(const ContextRegistry& registry, const ServerState& server, std::string name,
               const CallArguments& arguments);

} // namespace tavrel::mcp
