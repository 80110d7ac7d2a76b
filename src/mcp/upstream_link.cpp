// What both upstream transports share: reading the server's messages, answering its requests,
// and the failure texts of a POST.
#include "mcp/upstream_link.hpp"

#include <algorithm>
#include <charconv>
#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "codec/utf8.hpp"
#include "core/call_scope.hpp"
#include "core/off_loop.hpp"
#include "http/growth.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "log/secrets.hpp"
#include "log/targets.hpp"
#include "mcp/remote_config.hpp"

namespace tavrel::mcp {

namespace asio = boost::asio;
namespace json = codec::json;

namespace {

// The HTTP client's own words for a failure, without the "HTTP error: " of its display.
std::string upstream_failure_text(const core::CoreError& error) {
    return error.message().empty() ? error.to_string() : error.message();
}

// curl's texts for a connection that was never made: refused, unreachable, or a name that did
// not resolve. Only the log line's flag reads them.
bool names_connect_failure(std::string_view text) {
    for (std::string_view mark : {"Failed to connect", "Could not resolve", "Couldn't connect",
                                  "Connection refused", "Couldn't resolve"}) {
        if (text.find(mark) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

namespace {

// Why a message that is none could not be read.
ServerMessage unreadable(std::string reason) {
    ServerMessage message;
    message.reason = std::move(reason);
    return message;
}

// What the parsed message is: a request or notification of the server (it names a method),
// else a reply.
ServerMessage read_parsed_message(json::Value value) {
    ServerMessage message;
    if (value.is_object() && value.as_object().contains("method")) {
        if (!value.as_object().contains("id")) {
            message.kind = ServerMessage::Kind::Notification;
            if (const json::Value* method = value.find("method"); method && method->is_string())
                message.method = method->as_string();
            return message;
        }
        auto request = read_request(value);
        if (!request) {
            message.reason = std::move(request.error());
            return message;
        }
        message.kind = ServerMessage::Kind::Request;
        message.request = std::move(*request);
        return message;
    }
    // The result is taken out before the read and put into the reply after it: a long answer
    // is then never held twice. A result given twice stays, for the reader to refuse.
    std::optional<json::Value> result;
    if (value.is_object()) {
        json::Value* found = nullptr;
        int results = 0;
        for (auto& member : value.as_object()) {
            if (member.key == "result") {
                ++results;
                found = &member.value;
            }
        }
        if (results == 1)
            result = std::exchange(*found, json::Value(nullptr));
    }
    auto reply = read_response(value);
    if (!reply) {
        message.reason = std::move(reply.error());
        return message;
    }
    // Null reads as absent, as it would have in place.
    if (result && !result->is_null())
        reply->result = std::move(*result);
    message.kind = ServerMessage::Kind::Reply;
    message.reply = std::move(*reply);
    return message;
}

const json::ReadShape& kept_as_text() {
    static const json::ReadShape shape{json::ReadShape::Form::Text, {}, nullptr};
    return shape;
}

// A tool's result passes as it came: its structured content, however dense, is kept as its
// text (checked, never built) and written back as it was, and the `_meta` beside it, which the
// answer drops, costs no more than its text. Every other member is built.
constexpr json::ShapeMember k_result_members[] = {{"structuredContent", kept_as_text},
                                                  {"_meta", kept_as_text}};

const json::ReadShape& result_shape() {
    static const json::ReadShape shape{json::ReadShape::Form::Members, k_result_members, nullptr};
    return shape;
}

constexpr json::ShapeMember k_message_members[] = {{"result", result_shape}};

const json::ReadShape& message_shape() {
    static const json::ReadShape shape{json::ReadShape::Form::Members, k_message_members, nullptr};
    return shape;
}

} // namespace

ServerMessage take_server_message(std::string text, const std::atomic<bool>* stop) {
    auto value = parse_json_text(text, stop, &message_shape());
    if (!value)
        return unreadable(std::move(value.error()));
    std::string().swap(text);
    return read_parsed_message(std::move(*value));
}

asio::awaitable<std::optional<ServerMessage>> take_server_message_off_loop(std::string text) {
    if (text.size() < k_inline_message_bytes)
        co_return take_server_message(std::move(text));
    const core::GivenUp given_up = std::make_shared<std::atomic<bool>>(false);
    // Named: GCC 12 destroys a lambda made inside a co_await's arguments twice.
    auto parse = [given_up, text = std::move(text)]() mutable {
        return take_server_message(std::move(text), given_up.get());
    };
    co_return co_await core::run_off_loop<ServerMessage>(given_up, std::move(parse));
}

namespace {

asio::awaitable<std::string> written_request(std::int64_t id, std::string method,
                                             LentParams params) {
    co_return write_request_json(RequestId(id), method, params);
}

} // namespace

asio::awaitable<std::string> write_request_off_loop(std::int64_t id, std::string_view method,
                                                    LentParams params) {
    if ((params.value == nullptr || params.value->is_null()) && params.members.empty())
        co_return write_request_json(RequestId(id), method, params);
    co_return co_await core::run_on_pool(written_request(id, std::string(method), params));
}

bool note_tools_changed(const ServerMessage& message, const LinkSettings& settings) {
    if (message.kind != ServerMessage::Kind::Notification ||
        message.method != "notifications/tools/list_changed")
        return false;
    log::info(log::targets::mcp_proxy,
              "Proxy '" + settings.name + "': the server says its tools changed");
    settings.tools_changed->store(true);
    return true;
}

bool names_id_otherwise(const RequestId& id, std::int64_t number) {
    if (id.is_string())
        return id.as_string() == std::to_string(number);
    if (!id.is_number_text())
        return false;
    const std::string& text = id.as_number_text();
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() &&
           value == static_cast<double>(number);
}

std::string mismatch_text(std::int64_t expected, const RequestId& got) {
    return "Mismatched JSON-RPC id: expected " + RequestId(expected).debug() + ", got " +
           got.debug();
}

JsonRpcResponse answer_server_request(const JsonRpcRequest& request) {
    if (request.method == "ping")
        return JsonRpcResponse::success(request.id, json::Object{});
    return JsonRpcResponse::failure(
        request.id, JsonRpcError::method_not_found(codec::utf8::excerpt(request.method)));
}

struct ServerRequestAnswers::State {
    struct Waiting {
        std::string method;
        http::Request post;
        std::chrono::steady_clock::time_point deadline;
    };

    State(const asio::any_io_executor& executor, std::string server_name,
          std::weak_ptr<http::HttpClient> client)
        : strand(asio::make_strand(executor)), stop(strand, asio::steady_timer::time_point::max()),
          server(std::move(server_name)), http(std::move(client)) {}

    // Everything below is touched on the strand only.
    asio::strand<asio::any_io_executor> strand;
    // Made past when the answers stop: every wait on it ends, the ones under way and later ones.
    asio::steady_timer stop;
    std::string server;
    std::weak_ptr<http::HttpClient> http;
    std::deque<Waiting> waiting;
    std::size_t under_way = 0;
    bool stopped = false;
};

namespace {

using AnswerState = ServerRequestAnswers::State;

// One of the answers under way, then the waiting ones it takes over, until none is left or the
// answers stop.
asio::awaitable<void> send_answers(std::shared_ptr<AnswerState> state, AnswerState::Waiting next) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            next.deadline - std::chrono::steady_clock::now());
        std::shared_ptr<http::HttpClient> client = state->http.lock();
        if (!state->stopped && client && left.count() > 0) {
            next.post.timeout = std::min(next.post.timeout, left);
            next.post.total_timeout = next.post.timeout;
            auto raced = co_await (post_for_status(*client, std::move(next.post)) ||
                                   state->stop.async_wait(asio::as_tuple(asio::use_awaitable)));
            if (raced.index() == 0 && !std::get<0>(raced))
                log::warn(log::targets::mcp_proxy, "Proxy '" + state->server +
                                                       "': could not answer the server's " +
                                                       log::peer_value(next.method) + ": " +
                                                       std::get<0>(raced).error().to_string());
        }
        client.reset();
        if (state->stopped || state->waiting.empty()) {
            --state->under_way;
            co_return;
        }
        next = std::move(state->waiting.front());
        state->waiting.pop_front();
    }
}

} // namespace

ServerRequestAnswers::ServerRequestAnswers(const asio::any_io_executor& executor,
                                           std::string server, std::weak_ptr<http::HttpClient> http)
    : m_executor(executor), m_server(std::move(server)), m_http(std::move(http)) {}

ServerRequestAnswers::~ServerRequestAnswers() {
    stop();
}

void ServerRequestAnswers::stop() {
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        state = m_state;
    }
    if (!state)
        return;
    asio::dispatch(state->strand, [state] {
        state->stopped = true;
        state->waiting.clear();
        state->stop.expires_at(asio::steady_timer::time_point::min());
    });
}

void ServerRequestAnswers::answer(std::string method, http::Request post,
                                  std::chrono::steady_clock::time_point deadline) {
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        // Made at the first request: most servers send none, and a link that was never asked
        // holds nothing of its runtime.
        if (!m_state)
            m_state = std::make_shared<State>(m_executor, m_server, m_http);
        state = m_state;
    }
    if (log::enabled(log::Level::Debug))
        log::debug(log::targets::mcp_proxy,
                   "Proxy '" + m_server + "': answering the server's " + log::peer_value(method));
    State::Waiting waiting{std::move(method), std::move(post), deadline};
    asio::dispatch(state->strand, [state, waiting = std::move(waiting)]() mutable {
        if (state->stopped)
            return;
        if (state->under_way < k_answers_at_once) {
            ++state->under_way;
            asio::co_spawn(state->strand, send_answers(state, std::move(waiting)), asio::detached);
        } else if (state->waiting.size() < k_answers_waiting) {
            state->waiting.push_back(std::move(waiting));
        } else {
            log::warn(log::targets::mcp_proxy,
                      "Proxy '" + state->server + "': not answering the server's " +
                          log::peer_value(waiting.method) + ": too many are unanswered");
        }
    });
}

bool is_visible_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 32 || c > 126))
            return false;
    }
    return true;
}

core::CoreError post_failed(std::string_view url, const core::CoreError& error) {
    const std::string text = upstream_failure_text(error);
    const bool timeout = error.is(core::CoreError::Kind::Timeout);
    const bool connect = !timeout && names_connect_failure(text);
    const auto flag = [](bool set) { return set ? "true" : "false"; };
    log::error(log::targets::mcp_proxy, "POST to " + http::redact_url(url) + " failed: " + text +
                                            " (is_timeout=" + flag(timeout) +
                                            ", is_connect=" + flag(connect) +
                                            ", is_request=" + flag(!timeout && !connect) + ")");
    // A time-out stays one: what follows (the doctor's verdict, another attempt) hangs on the
    // kind, never on these words.
    if (timeout)
        return core::CoreError::timeout("POST failed: " + text);
    return core::CoreError::http("POST failed: " + text);
}

boost::asio::awaitable<core::Result<std::string>>
read_whole_body(http::StreamedResponse& response) {
    http::Pieces body;
    for (;;) {
        auto chunk = co_await response.next_chunk();
        if (!chunk)
            co_return core::fail(std::move(chunk).error());
        if (!*chunk)
            co_return body.join();
        body.add(std::move(**chunk));
    }
}

boost::asio::awaitable<core::CoreError> status_failure(http::StreamedResponse& response) {
    auto body = co_await read_whole_body(response);
    // A server's error page can be megabytes; the answer names it by its excerpt.
    co_return core::CoreError::http("HTTP " + http::status_text(response.status()) + ": " +
                                    (body ? log::quoted_excerpt(*body) : std::string()));
}

asio::awaitable<core::Result<void>> post_for_status(http::HttpClient& client, http::Request post) {
    const std::string url = post.url;
    auto opened = co_await client.open(std::move(post));
    // Stopped: nothing to report.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        co_return core::fail(core::CoreError::http("stopped"));
    if (!opened)
        co_return core::fail(post_failed(url, opened.error()));
    if (opened->status() < 200 || opened->status() > 299) {
        core::CoreError failure = co_await status_failure(*opened);
        co_return core::fail(std::move(failure));
    }
    // Read to its end, so that the connection can carry the next message.
    (void)co_await read_whole_body(*opened);
    co_return core::Result<void>{};
}

} // namespace tavrel::mcp
