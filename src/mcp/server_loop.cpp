// The server's loop: the reader, the queue, the answerer, the writer, the stop-signal watcher and
// the start's set-up, all on the loop's one thread.
#include "mcp/server_loop.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/off_loop.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "mcp/deferred_init.hpp"
#include "mcp/handler.hpp"
#include "mcp/registry.hpp"
#include "mcp/server_state.hpp"
#include "mcp/transport.hpp"
#include "platform/stop_signals.hpp"

namespace tavrel::mcp {

namespace asio = boost::asio;
namespace json = codec::json;

namespace {

// A stream that fails on every read would keep the loop answering forever; after this many
// failures of the stream itself in a row (not merely unreadable lines) the loop stops.
constexpr int k_max_stream_failures = 16;

bool cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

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
    [[nodiscard]] asio::any_io_executor executor() { return m_timer.get_executor(); }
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

// What the reader hands the answerer besides messages.
struct EndOfInput {};
// The input failed too often in a row, or its reader ended unexpectedly: nothing more comes.
struct InputLost {};
// A signal asked the server to stop, or a response could not be written: nothing more is
// answered.
struct Stopped {};
// A long line the reader handed to the blocking pool to be made a message, so that it reads on
// meanwhile (a ping behind it is answered at once); the answerer takes its message in its turn.
struct LongLine {
    std::size_t bytes = 0;
    bool done = false;
    StdioTransport::Classified classified;
};
using Incoming =
    std::variant<IncomingMessage, std::shared_ptr<LongLine>, EndOfInput, InputLost, Stopped>;

struct Queued {
    Incoming item;
    std::size_t bytes = 0;
};

const JsonRpcRequest* queued_request(const Queued& entry) {
    const auto* message = std::get_if<IncomingMessage>(&entry.item);
    return message != nullptr ? std::get_if<JsonRpcRequest>(&message->message) : nullptr;
}

// Whether a line handed to the writer went out; told once it went or could not go.
struct Delivery {
    bool done = false;
    bool written = false;
};

// One line for the writer: a response, or the method of a notification of the server's own.
struct Outgoing {
    std::variant<JsonRpcResponse, std::string> line;
    // What it counts against the reader's bound: 0 for what the answerer sends.
    std::size_t bytes = 0;
    // None: nobody waits for it.
    std::shared_ptr<Delivery> delivery;
};

// "32 MiB", or the bytes when they are no whole number of MiB.
std::string size_text(std::size_t bytes) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    if (bytes % mib == 0)
        return std::to_string(bytes / mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// What the reader and the answerer share; both run on the loop's thread.
struct LoopState {
    LoopState(const asio::any_io_executor& executor, std::size_t max_lines, std::size_t max_bytes)
        : arrived(executor), taken(executor), max_queued(max_lines), max_queued_bytes(max_bytes),
          outgoing(executor), written(executor), set_up_done(executor), warmed(executor) {}

    void queue(Incoming item) {
        std::size_t bytes = sizeof(Queued);
        if (const auto* message = std::get_if<IncomingMessage>(&item))
            bytes = message->size();
        else if (const auto* line = std::get_if<std::shared_ptr<LongLine>>(&item))
            bytes = (*line)->bytes;
        queued_bytes += bytes;
        queued.push_back({std::move(item), bytes});
        arrived.notify();
    }
    Incoming take() {
        Queued front = std::move(queued.front());
        queued.pop_front();
        queued_bytes -= front.bytes;
        if (!full())
            refusing = false;
        taken.notify();
        return std::move(front.item);
    }
    [[nodiscard]] bool full() const {
        return queued.size() >= max_queued || queued_bytes >= max_queued_bytes;
    }
    // The queued request with this id, if one waits, goes unanswered.
    void drop_request(const RequestId& id) {
        auto found = std::find_if(queued.begin(), queued.end(), [&](const Queued& entry) {
            const auto* request = queued_request(entry);
            return request != nullptr && request->id == id;
        });
        if (found == queued.end())
            return;
        queued_bytes -= found->bytes;
        queued.erase(found);
        taken.notify();
    }
    [[nodiscard]] bool request_waits() const {
        return std::any_of(queued.begin(), queued.end(),
                           [](const Queued& entry) { return queued_request(entry) != nullptr; });
    }

    // A line for the writer, after every line sent before it.
    void send(Outgoing line) {
        if (stopped)
            return;
        outbox_bytes += line.bytes;
        outbox.push_back(std::move(line));
        outgoing.notify();
    }
    // The lines the reader answered itself that wait to be written are bounded as the queue is:
    // beyond that, the reader waits for the output (the client reads none of them).
    [[nodiscard]] bool outbox_full() const {
        return outbox.size() >= max_queued || outbox_bytes >= max_queued_bytes;
    }

    void cancel_running() {
        if (running && !running_cancelled) {
            running_cancelled = true;
            cancel_signal.emit(asio::cancellation_type::terminal);
            // A call still waiting for the warm-up or the set-up stops waiting.
            warmed.notify();
            set_up_done.notify();
        }
    }
    // Nothing more is answered: the running call is cancelled, what waits dropped, and so is
    // what waits to be written (the writer's line under way, if any, is abandoned by the loop).
    void stop() {
        stopped = true;
        queued.clear();
        queued_bytes = 0;
        outbox.clear();
        outbox_bytes = 0;
        cancel_running();
        queue(Stopped{});
        taken.notify();
        written.notify();
    }

    // Read and not yet handled, in input order, and the bytes they hold.
    std::deque<Queued> queued;
    std::size_t queued_bytes = 0;
    Notice arrived;
    Notice taken;
    // Beyond this many lines, or once they hold these bytes, further requests are refused until
    // the calls catch up.
    std::size_t max_queued;
    std::size_t max_queued_bytes;
    // Requests are being refused since the queue filled (logged once each time).
    bool refusing = false;
    // What waits to be written, in the order it was made, and the reader's bytes among it; the
    // writer is writing a line taken from it.
    std::deque<Outgoing> outbox;
    std::size_t outbox_bytes = 0;
    bool writing = false;
    Notice outgoing;
    Notice written;
    // The start's set-up still runs: tools/list and tools/call wait for it.
    bool setting_up = false;
    Notice set_up_done;
    // The request being handled, and how it is told to stop.
    std::optional<RequestId> running;
    bool running_cancelled = false;
    // The request being handled is a tools/list, which may wait for upstream servers.
    bool running_lists_tools = false;
    // A tools/list answer has been written, and whether notifications/tools/list_changed has
    // been sent since the last one.
    bool tools_listed = false;
    bool tools_change_told = false;
    // The active context when the last list was written, and the catalogue's rows it held.
    std::string listed_context;
    std::vector<std::size_t> listed_rows;
    asio::cancellation_signal cancel_signal;
    // Set once nothing more is to be answered.
    bool stopped = false;
    // Gone with the state: what outlives the loop (a long line's parse) tells it nothing then.
    const std::shared_ptr<LoopState*> self = std::make_shared<LoopState*>(this);
    // The warm-up started after the first initialize answer, and whether it is still loading.
    bool warm_up_started = false;
    bool warming = false;
    Notice warmed;
};

// A response of the answerer's, once it has gone out: false when it could not be written (the
// session is then over) or the loop stopped first.
asio::awaitable<bool> deliver(LoopState& state, JsonRpcResponse response) {
    auto delivery = std::make_shared<Delivery>();
    state.send({std::move(response), 0, delivery});
    while (!delivery->done && !state.stopped)
        co_await state.written.wait();
    co_return delivery->written;
}

// Writes what is sent, one line at a time in order, waiting for the output's room beside the
// loop; a line that cannot be written ends the session. Stopped, it abandons the line under way,
// of which nothing is written when it fits the output (platform/standard_output.hpp).
asio::awaitable<void> write_output(StdioTransport& transport, LoopState& state) {
    for (;;) {
        while (state.outbox.empty()) {
            co_await state.outgoing.wait();
            if (cancelled(co_await asio::this_coro::cancellation_state))
                co_return;
        }
        Outgoing next = std::move(state.outbox.front());
        state.outbox.pop_front();
        state.outbox_bytes -= next.bytes;
        state.writing = true;
        const bool response = std::holds_alternative<JsonRpcResponse>(next.line);
        TransportResult<void> written;
        if (response)
            written = co_await transport.async_write_response(std::get<JsonRpcResponse>(next.line));
        else
            written = co_await transport.async_write_notification(std::get<std::string>(next.line));
        state.writing = false;
        if (cancelled(co_await asio::this_coro::cancellation_state))
            co_return;
        if (next.delivery) {
            next.delivery->done = true;
            next.delivery->written = written.has_value();
        }
        state.written.notify();
        if (!written) {
            log::error(log::targets::mcp_server, std::string(response ? "Failed to write response: "
                                                                      : "Failed to write "
                                                                        "notification: ") +
                                                     written.error().message);
            state.stop();
            co_return;
        }
    }
}

// notifications/cancelled: the running request stops and is not answered, a queued one is
// dropped unanswered; an id that names neither is too late (its answer went out) or unknown.
void cancel_request(LoopState& state, const IncomingMessage& notification) {
    log::debug(log::targets::mcp_server, "Request cancelled by client");
    const auto id = cancelled_request_id(notification);
    if (!id)
        return;
    if (state.running && *state.running == *id) {
        state.cancel_running();
        return;
    }
    state.drop_request(*id);
}

// A tools/list waits for the upstream servers still coming up only while no request waits behind
// it: then the list is made with the servers up by now, the others joining later ones, so that no
// call (a tool of this process above all) queues behind servers that do not answer.
void hurry_a_waiting_tools_list(const ServerState& server, const LoopState& state) {
    if (state.running_lists_tools && state.request_waits())
        hurry_deferred_init(server);
}

void note_tools_listed(const ContextRegistry& registry, LoopState& state) {
    state.tools_listed = true;
    state.tools_change_told = false;
    state.listed_context = registry.get_active_context();
    state.listed_rows = offered_catalogue_rows(registry);
}

// Why a list made now would differ from the client's last one; empty when it would not.
// Upstream servers that joined after it (a list answered in haste without a slow one, or a
// server that answered a later attempt), a server that said its tools changed, or a switch to a
// context whose providers serve other tools: the catalogue's rows are compared only once the active
// context is another.
std::string_view tools_change(const ContextRegistry& registry, const ServerState& server,
                              const LoopState& state) {
    if (upstream_update_waits(server))
        return "Upstream servers joined";
    if (upstream_tools_changed(server))
        return "An upstream server's tools changed";
    if (registry.get_active_context() != state.listed_context &&
        offered_catalogue_rows(registry) != state.listed_rows)
        return "The active context serves other tools";
    return {};
}

// A change of the tools since the client's last list is announced once, with
// notifications/tools/list_changed: the client lists again, and that list brings it. A list under
// way is left to tell once it is written, so that it is not announced before it goes.
void announce_tools_change(const ContextRegistry& registry, const ServerState& server,
                           LoopState& state) {
    if (!state.tools_listed || state.tools_change_told || state.stopped ||
        state.running_lists_tools)
        return;
    const std::string_view why = tools_change(registry, server, state);
    if (why.empty())
        return;
    state.tools_change_told = true;
    log::info(log::targets::mcp_server,
              std::string(why) + ": telling the client the tool list changed");
    state.send({std::string("notifications/tools/list_changed")});
}

// The answer to a line the transport refused (or to a failed read): an error under id null.
void answer_refused_line(LoopState& state, const TransportError& error) {
    log::error(log::targets::mcp_server, "Transport error: " + error.message);
    const JsonRpcError answer = error.is_invalid_request()
                                    ? JsonRpcError::invalid_request(error.message)
                                    : JsonRpcError::parse_error(error.message);
    const std::size_t bytes = answer.message.size();
    state.send({JsonRpcResponse::failure(RequestId(), answer), bytes});
}

// A request read while the queue is full: refused at once under its own id, the limit named, so
// that the client knows to send it again rather than wait; the log says so once each time the
// queue fills.
void refuse_request(LoopState& state, IncomingMessage& incoming) {
    const std::string limit =
        std::to_string(state.max_queued) + " requests or " + size_text(state.max_queued_bytes);
    if (!state.refusing) {
        state.refusing = true;
        log::warn(log::targets::mcp_server, "The requests waiting to be answered reach the "
                                            "limit of " +
                                                limit + "; refusing more until they are answered");
    }
    const std::size_t bytes = incoming.size();
    auto& request = std::get<JsonRpcRequest>(incoming.message);
    state.send({JsonRpcResponse::failure(
                    std::move(request.id),
                    JsonRpcError::server_busy("the requests waiting to be answered reach the "
                                              "limit of " +
                                              limit +
                                              "; send this one again once earlier ones are "
                                              "answered")),
                bytes});
}

// Lines this long are made messages on the blocking pool: the check of their text grows with
// them, and the reader goes on meanwhile.
constexpr std::size_t k_line_read_here = 64 * 1024;

// The long line on its way to be made a message; the answerer is told once it is.
std::shared_ptr<LongLine> make_long_line(LoopState& state, std::size_t max_line_bytes,
                                         StdioTransport::ReadLine read) {
    auto line = std::make_shared<LongLine>();
    line->bytes = read.kept();
    auto classify = [line, max_line_bytes, read = std::move(read)]() mutable {
        auto classified = StdioTransport::classify_line(read, max_line_bytes);
        std::string().swap(read.text);
        return classified;
    };
    asio::co_spawn(
        state.arrived.executor(),
        [](std::shared_ptr<LongLine> line, decltype(classify) work,
           std::weak_ptr<LoopState*> alive) -> asio::awaitable<void> {
            auto classified = co_await core::run_off_loop<StdioTransport::Classified>(
                std::make_shared<std::atomic<bool>>(false), std::move(work));
            line->classified = std::move(*classified);
            line->done = true;
            if (const auto live = alive.lock())
                (*live)->arrived.notify();
        }(line, std::move(classify), std::weak_ptr(state.self)),
        asio::detached);
    return line;
}

// Reads the input while the answerer works, so that a cancellation reaches the call it names,
// whatever waits. What needs no handler and changes nothing is answered as it is read: a ping,
// and the error for a line that is no message (or a request whose id no response can carry).
// While the queue is full, a request is refused and a notification handled at once: none of the
// notifications the server acts on waits on a call, and the host's compaction then takes effect
// before the calls queued ahead of it are answered, which refer to less, never more. Told to
// stop, it ends at its next step rather than waiting again, which would end it by an exception
// (and a start that pays for unwinding tables).
asio::awaitable<void> read_input(ServerState& server, StdioTransport& transport, LoopState& state) {
    int stream_failures = 0;
    for (;;) {
        while (state.outbox_full()) {
            co_await state.written.wait();
            if (cancelled(co_await asio::this_coro::cancellation_state) || state.stopped)
                co_return;
        }
        auto line = co_await transport.async_read_line();
        if (cancelled(co_await asio::this_coro::cancellation_state) || state.stopped)
            co_return;
        // While the queue is full a line is read here, as any: a request in it is refused at
        // once under its id, and what waits stays within the queue's bound.
        if (line && line->bytes >= k_line_read_here && !state.full()) {
            state.queue(make_long_line(state, transport.max_line_bytes(), std::move(*line)));
            continue;
        }
        auto message = line ? StdioTransport::classify_line(*line, transport.max_line_bytes())
                            : StdioTransport::Classified(tl::unexpected(std::move(line.error())));
        if (message && !*message)
            continue;
        if (!message) {
            const bool stream_failed = !message.error().is_refused_line();
            answer_refused_line(state, message.error());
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
        if (!**message) {
            state.queue(EndOfInput{});
            co_return;
        }
        IncomingMessage& incoming = ***message;
        if (!incoming.is_request()) {
            if (notification_kind(incoming.method()) == NotificationKind::Cancelled) {
                cancel_request(state, incoming);
                continue;
            }
            if (state.full()) {
                handle_notification(server, std::get<JsonRpcNotification>(incoming.message));
                continue;
            }
        } else if (incoming.method() == "ping") {
            const std::size_t bytes = incoming.size();
            auto& ping = std::get<JsonRpcRequest>(incoming.message);
            state.send({JsonRpcResponse::success(std::move(ping.id), json::Object{}), bytes});
            continue;
        } else if (state.full()) {
            refuse_request(state, incoming);
            continue;
        }
        state.queue(std::move(incoming));
        hurry_a_waiting_tools_list(server, state);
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
// is cancelled and what was read after it dropped. The next one ends the process, which the
// signals' own handler sees to.
asio::awaitable<void> stop_on_signal(platform::StopSignals& signals, LoopState& state) {
    const int number = co_await signals.wait();
    if (number == 0)
        co_return;
    log::info(log::targets::mcp_server, "Received " + signal_name(number) + ", shutting down");
    state.stop();
}

// The start's set-up beside the loop; its end, however it ends, lets the requests that wait for
// it go on.
asio::awaitable<void> run_set_up(std::function<asio::awaitable<void>()> set_up, LoopState& state) {
    struct Done {
        LoopState& state;
        ~Done() {
            state.setting_up = false;
            state.set_up_done.notify();
        }
    } done{state};
    std::string failed;
    try {
        co_await set_up();
    } catch (const std::exception& failure) {
        failed = failure.what();
    }
    // Whatever it did not build, the requests go on without.
    if (!failed.empty() && !cancelled(co_await asio::this_coro::cancellation_state))
        log::error(log::targets::mcp_server, "The server's set-up failed: " + failed);
}

// A request as its handler takes it: its params built only when the handler reads them, and
// then only as params_shape says (a tools/call's arguments stay their text).
ReadResult<JsonRpcRequest> request_to_handle(IncomingMessage incoming) {
    if (!reads_params(incoming.method()))
        return std::get<JsonRpcRequest>(std::move(incoming.message));
    const json::ReadShape* shape = params_shape(incoming.method());
    auto built = std::move(incoming).build(nullptr, shape);
    if (!built)
        return tl::unexpected(std::move(built.error()));
    return std::get<JsonRpcRequest>(std::move(*built));
}

// Params this long are built beside the loop: their parse grows with them, and the pings read
// meanwhile would wait for it.
constexpr std::size_t k_params_built_here = 64 * 1024;

// request_to_handle, on the blocking pool for long params.
asio::awaitable<ReadResult<JsonRpcRequest>> built_request(IncomingMessage incoming) {
    if (incoming.params_text.size() < k_params_built_here)
        co_return request_to_handle(std::move(incoming));
    // Named: GCC 12 destroys a lambda made inside a co_await's arguments twice.
    auto build = [message = std::make_shared<IncomingMessage>(std::move(incoming))] {
        return request_to_handle(std::move(*message));
    };
    // Nothing cancels this wait: the request is not yet running.
    auto built = co_await core::run_off_loop<ReadResult<JsonRpcRequest>>(
        std::make_shared<std::atomic<bool>>(false), std::move(build));
    co_return std::move(*built);
}

// The loads start once the client has its initialize answer, never before (until then the
// server's start is all the client waits for), and once nothing waits to be answered: the client
// is then thinking of its first call, which the loads are for, and one whose input ends right
// after its handshake (ended, nothing would call) loads nothing, nor waits for the loads to end
// before it exits. Their end is told on the loop's thread, while the loop lasts.
void start_warm_up(ServerState& server, const ServerLoopOptions& options,
                   const std::shared_ptr<LoopState*>& alive) {
    LoopState& state = **alive;
    if (!options.warm_up || state.warm_up_started || !server.initialized() || !state.queued.empty())
        return;
    state.warm_up_started = true;
    state.warming = true;
    // The server's state outlives the loop, and so every moment the loop's state is alive.
    options.warm_up([executor = state.warmed.executor(), weak = std::weak_ptr(alive),
                     &server](std::function<void(ServerState&)> on_loop) {
        asio::post(executor, [weak, &server, on_loop = std::move(on_loop)] {
            if (const auto live = weak.lock()) {
                if (on_loop)
                    on_loop(server);
                (*live)->warming = false;
                (*live)->warmed.notify();
            }
        });
    });
}

// A long line's message, once it is made, as the reader would have taken it: a refused line is
// answered, a cancellation or a ping acted on at once; none for those, nor for a blank line.
asio::awaitable<std::optional<IncomingMessage>> long_line_message(LoopState& state,
                                                                  LongLine& line) {
    while (!line.done && !state.stopped)
        co_await state.arrived.wait();
    if (state.stopped)
        co_return std::nullopt;
    if (!line.classified) {
        answer_refused_line(state, line.classified.error());
        co_return std::nullopt;
    }
    if (!*line.classified || !**line.classified)
        co_return std::nullopt;
    IncomingMessage incoming = std::move(***line.classified);
    if (!incoming.is_request() &&
        notification_kind(incoming.method()) == NotificationKind::Cancelled) {
        cancel_request(state, incoming);
        co_return std::nullopt;
    }
    if (incoming.is_request() && incoming.method() == "ping") {
        auto& ping = std::get<JsonRpcRequest>(incoming.message);
        state.send({JsonRpcResponse::success(std::move(ping.id), json::Object{})});
        co_return std::nullopt;
    }
    co_return incoming;
}

// Handles what the reader queued, one request at a time, in input order; writes each answer,
// then commits what the request changes.
asio::awaitable<void> answer_in_order(ContextRegistry& registry, ServerState& server,
                                      LoopState& state, const ServerLoopOptions& options) {
    const auto alive = std::make_shared<LoopState*>(&state);
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        while (state.queued.empty())
            co_await state.arrived.wait();
        Incoming item = state.take();
        if (std::holds_alternative<EndOfInput>(item)) {
            log::info(log::targets::mcp_server, "EOF received, shutting down");
            co_return;
        }
        if (std::holds_alternative<InputLost>(item) || std::holds_alternative<Stopped>(item))
            co_return;
        if (std::holds_alternative<std::shared_ptr<LongLine>>(item)) {
            // Held apart from `item`, which takes its message.
            const std::shared_ptr<LongLine> line = std::get<std::shared_ptr<LongLine>>(item);
            std::optional<IncomingMessage> taken = co_await long_line_message(state, *line);
            if (state.stopped)
                co_return;
            if (!taken)
                continue;
            item = std::move(*taken);
        }
        IncomingMessage& incoming = std::get<IncomingMessage>(item);
        if (!incoming.is_request()) {
            // No notification the server acts on reads its params.
            handle_notification(server, std::get<JsonRpcNotification>(incoming.message));
            start_warm_up(server, options, alive);
            continue;
        }
        // The id for the error of params that cannot be built; only then is it copied (a peer's
        // id may be megabytes).
        std::optional<RequestId> read_id;
        if (reads_params(incoming.method()))
            read_id = std::get<JsonRpcRequest>(incoming.message).id;
        auto request = co_await built_request(std::move(incoming));
        if (!request) {
            if (!co_await deliver(
                    state, JsonRpcResponse::failure(std::move(*read_id),
                                                    JsonRpcError::invalid_params(request.error()))))
                co_return;
            continue;
        }
        state.running = request->id;
        state.running_cancelled = false;
        state.running_lists_tools = request->method == "tools/list";
        const bool calls_a_tool = request->method == "tools/call";
        hurry_a_waiting_tools_list(server, state);
        // What the tools are and what they answer from waits for the start's set-up (the
        // providers whose tokens are still being read).
        while ((calls_a_tool || state.running_lists_tools) && state.setting_up &&
               !state.running_cancelled)
            co_await state.set_up_done.wait();
        // A tools/call waits for the warm-up under way: what it loads, the call would load itself
        // on the loop's thread, or wait there for the warm-up's thread to finish loading it.
        while (calls_a_tool && state.warming && !state.running_cancelled)
            co_await state.warmed.wait();
        if (state.running_cancelled) {
            log::debug(log::targets::mcp_server,
                       "Request " + state.running->debug() + " stopped; it gets no response");
            state.running.reset();
            state.running_lists_tools = false;
            continue;
        }
        const json::ReadShape* built_with = params_shape(request->method);
        auto handled = co_await asio::co_spawn(
            executor, handle_request(registry, server, std::move(*request), built_with),
            asio::bind_cancellation_slot(state.cancel_signal.slot(),
                                         asio::as_tuple(asio::use_awaitable)));
        state.cancel_signal.slot().clear();
        const bool was_cancelled = state.running_cancelled;
        const RequestId id = std::move(*state.running);
        const bool listed_tools = state.running_lists_tools;
        state.running.reset();
        state.running_lists_tools = false;
        // A cancelled request gets no answer, whatever it got to, and its effects go with it.
        if (was_cancelled) {
            log::debug(log::targets::mcp_server,
                       "Request " + id.debug() + " stopped; it gets no response");
            continue;
        }
        if (std::get<0>(handled))
            std::rethrow_exception(std::get<0>(handled));
        HandledRequest& answered = std::get<1>(handled);
        if (!co_await deliver(state, std::move(answered.response)))
            co_return;
        start_warm_up(server, options, alive);
        // Written: the client has it, and the session may refer to it from now on.
        answered.effects.commit();
        if (listed_tools)
            note_tools_listed(registry, state);
        // After a list, for what came while it was made; after a call, for a context switch.
        announce_tools_change(registry, server, state);
        if (state.stopped)
            co_return;
    }
}

} // namespace

boost::asio::awaitable<void> run_server_loop(ContextRegistry& registry, ServerState& server,
                                             StdioTransport& transport, ServerLoopOptions options) {
    // With no context the active name is only the one a first context would take: none is.
    const std::size_t contexts = registry.context_count();
    log::info(log::targets::mcp_server,
              "Starting MCP server with " + std::to_string(contexts) + " contexts (active: " +
                  (contexts == 0 ? std::string("none") : registry.get_active_context()) + ")");
    const auto executor = co_await asio::this_coro::executor;
    LoopState state(executor, options.max_queued_requests, options.max_queued_bytes);
    Companion writer(executor);
    writer.start(write_output(transport, state), [&state] { state.stop(); });
    Companion reader(executor);
    reader.start(read_input(server, transport, state), [&state] { state.queue(InputLost{}); });
    Companion watcher(executor);
    if (options.stop_signals)
        watcher.start(stop_on_signal(*options.stop_signals, state));
    Companion set_up(executor);
    if (options.set_up) {
        state.setting_up = true;
        set_up.start(run_set_up(options.set_up, state));
    }
    // The set-up tells of its updates from its own thread; they are announced on this one, while
    // the loop lasts.
    auto announce = std::make_shared<std::function<void()>>(
        [&registry, &server, &state] { announce_tools_change(registry, server, state); });
    watch_upstream_updates(server, [executor, weak = std::weak_ptr(announce)] {
        asio::post(executor, [weak] {
            if (const auto told = weak.lock())
                (*told)();
        });
    });
    co_await answer_in_order(registry, server, state, options);
    // What was answered goes out before the loop ends, unless it was stopped.
    while (!state.stopped && (!state.outbox.empty() || state.writing))
        co_await state.written.wait();
    watch_upstream_updates(server, nullptr);
    announce.reset();
    co_await set_up.stop();
    co_await watcher.stop();
    co_await reader.stop();
    co_await writer.stop();
    log::info(log::targets::mcp_server, "MCP server stopped");
}

} // namespace tavrel::mcp
