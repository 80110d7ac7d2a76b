// The MCP server's loop over its line transport: a reader that goes on reading while a call runs,
// the queue of what it read, the answerer that handles requests one at a time in input order and
// owns what "delivered" means, and the watcher of stop signals.
#pragma once

#include <cstddef>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "mcp/transport.hpp"

namespace tavrel::platform {
class StopSignals;
} // namespace tavrel::platform

namespace tavrel::mcp {

class ContextRegistry;
class ServerState;

struct ServerLoopOptions {
    // Watched from the loop's start (made by the caller before anything slow, so that no signal
    // is ever taken by its default action): the first stop signal ends the loop as the end of
    // input does, but at once: the running call is cancelled, what was read after it dropped,
    // and what waits to be written dropped whole. None: no signal is watched here.
    platform::StopSignals* stop_signals = nullptr;
    // What the reader may hold read and not handled yet, in lines and in bytes; a line longer
    // than the bytes is still read when nothing waits.
    std::size_t max_queued_requests = 256;
    std::size_t max_queued_bytes = k_max_line_bytes;
    // What the server's start still does beside the loop (reading the tokens a keychain holds,
    // which may keep it waiting): started with the loop, on its thread; tools/list and tools/call
    // wait for its end, initialize, ping, cancellations and the rest do not. Cancelled and waited
    // for when the loop ends. None: nothing.
    std::function<boost::asio::awaitable<void>()> set_up;
    // Once initialize is answered and nothing waits to be answered: starts beside the loop what
    // a first tools/call would load (the HTTP library, the token vocabularies), and calls
    // `done`, from any thread, once that is over. What `done` is given (if anything) then runs
    // on the loop's thread with the server's state, while the loop lasts: what was built beside
    // the loop is handed over there. None: nothing is loaded ahead.
    using WarmUpDone = std::function<void(std::function<void(ServerState&)> on_loop)>;
    std::function<void(WarmUpDone done)> warm_up;
};

// Answers from the registry's contexts and the server's state beside them until the input ends,
// a response cannot be written, or a stop signal comes; never fails.
//
// The reader reads the input while a call runs, whatever waits. notifications/cancelled stops the
// request it names, which then gets no response (one still waiting is dropped). A ping is
// answered as it is read, and so is a line that is no message (or a request whose id no response
// can carry) with its error under id null: none of them changes anything, so answering them ahead
// of requests read before them reorders no effect, and a client's liveness check is not held up
// by a long call. Every other request, and every other notification, is handled in input order,
// one at a time. What is read and not handled yet is bounded in lines and in bytes; a request
// beyond that is refused at once ("Server busy: ...", naming the limit), and a notification is
// handled as it is read. Lines go out in the order they are made, from a writer beside the loop
// that waits for the output's room without holding the loop up; the reader reads on while it
// waits, unless the lines it answered itself reach the same bounds (the client reads none of
// them). A tools/list that waits for upstream servers still coming up is answered with those
// up so far once a request waits behind it. What changes the tools after a tool list was
// answered (upstream servers that join, a switch to a context whose providers serve other
// tools) is announced with notifications/tools/list_changed, once until the client lists again.
//
// A tools/call that comes while the warm-up still loads waits for it, and the reader reads on:
// what the warm-up loads, the call would otherwise wait for on the loop's thread.
//
// A request's effects on the session (its de-duplication entries, fail-fast count, telemetry
// event) are committed once its response line has been written, and dropped when it gets none:
// a cancelled call, a stop, a response that cannot be written leave no trace.
[[nodiscard]] boost::asio::awaitable<void> run_server_loop(ContextRegistry& registry,
                                                           ServerState& server,
                                                           StdioTransport& transport,
                                                           ServerLoopOptions options = {});

} // namespace tavrel::mcp
