// How one upstream connection carries JSON-RPC: over streamable HTTP or over server-sent events.
// Only the upstream client uses these.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "codec/json.hpp"
#include "core/result.hpp"
#include "http/client.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/upstream.hpp"

namespace tavrel::mcp {

// One message of the server as a client that waits for a reply reads it. A message with a
// "method" member is the server's own request or notification, never a reply, whatever its id.
struct ServerMessage {
    enum class Kind : std::uint8_t { Reply, Request, Notification, Unreadable };
    Kind kind = Kind::Unreadable;
    JsonRpcResponse reply;
    JsonRpcRequest request;
    // A notification's method.
    std::string method;
    // Why an unreadable message is one.
    std::string reason;
};
// A message read as the replies of other programs are (parse_json_text), whatever its shape: its
// cost is bounded by the bytes a reply may have. `stop` ends the parse early. The
// text is its own and goes once it is parsed: a long reply's text, its parse and the message read
// from that are then never all held at once.
[[nodiscard]] ServerMessage take_server_message(std::string text,
                                                const std::atomic<bool>* stop = nullptr);
// take_server_message where its time is spent apart from the loop: on the blocking pool for a
// text of k_inline_message_bytes or more (its parse grows with it), at once for a shorter one.
// None when the awaiting coroutine was cancelled meanwhile; the parse then stops early.
inline constexpr std::size_t k_inline_message_bytes = 64 * 1024;
[[nodiscard]] boost::asio::awaitable<std::optional<ServerMessage>>
take_server_message_off_loop(std::string text);

// write_request_json, on the blocking pool when the request carries params (a tool's arguments,
// however long): the caller's lent params are read there, and it resumes once they are written.
[[nodiscard]] boost::asio::awaitable<std::string>
write_request_off_loop(std::int64_t id, std::string_view method, LentParams params);

// True when a reply belongs to the request with this id: its id is a number, and that number.
[[nodiscard]] inline bool is_reply_to(const JsonRpcResponse& reply, std::int64_t id) {
    return reply.id.is_number() && reply.id.as_number() == id;
}

// True when a reply names the request with this id in another form: the string "7", or 7.0. The
// server meant it for that request, and it cannot be taken as the reply.
[[nodiscard]] bool names_id_otherwise(const RequestId& id, std::int64_t number);

// True for an error under id null: the server's answer to a request whose id it could not read,
// which is the only request a reply on that request's own stream can be about.
[[nodiscard]] inline bool is_unaddressed_error(const JsonRpcResponse& reply) {
    return reply.id.is_null() && reply.error.has_value();
}

// "Mismatched JSON-RPC id: expected Number(7), got {id}".
[[nodiscard]] std::string mismatch_text(std::int64_t expected, const RequestId& got);

// What the client answers a request of the server: an empty result to "ping", error -32601
// "Method not found: {}" to everything else (it offers the server nothing to ask for).
[[nodiscard]] JsonRpcResponse answer_server_request(const JsonRpcRequest& request);

// The answers to the server's own requests (answer_server_request), posted beside the reading of
// the stream that carried them: the reader never waits for an answer's POST, which a server that
// never takes its answers would hold for the whole POST limit, one request after another. At
// most k_answers_at_once are under way and k_answers_waiting wait their turn (any more are
// dropped with a WARN); each ends by its deadline at the latest. When the object goes (its link,
// its stream) the waiting answers are dropped and those under way stopped.
class ServerRequestAnswers {
  public:
    static constexpr std::size_t k_answers_at_once = 16;
    static constexpr std::size_t k_answers_waiting = 256;

    // The answers run on a strand of `executor` (made at the first answer; its context must
    // outlive this object from then on), through `http` while it lasts; `server` names the
    // server in the warnings.
    ServerRequestAnswers(const boost::asio::any_io_executor& executor, std::string server,
                         std::weak_ptr<http::HttpClient> http);
    ~ServerRequestAnswers();
    ServerRequestAnswers(const ServerRequestAnswers&) = delete;
    ServerRequestAnswers& operator=(const ServerRequestAnswers&) = delete;

    // Sends `post`, the answer to the server's request `method`, at once when fewer than
    // k_answers_at_once are under way, else after them; its time limit is cut to the deadline,
    // and one not sent by then is not sent.
    void answer(std::string method, http::Request post,
                std::chrono::steady_clock::time_point deadline);
    // Drops the waiting answers and stops those under way; later ones are not sent.
    void stop();

    struct State;

  private:
    boost::asio::any_io_executor m_executor;
    std::string m_server;
    std::weak_ptr<http::HttpClient> m_http;
    // Guards the two below: a reader may ask for an answer while another thread stops them.
    std::mutex m_mutex;
    bool m_stopped = false;
    std::shared_ptr<State> m_state;
};

// Every byte a tab or 32..126: what a header read from a reply may carry to be kept.
[[nodiscard]] bool is_visible_header_value(std::string_view value);

// What both transports hold: the server's name, the HTTP client with the authentication
// header, the request ids and the limits.
struct LinkSettings {
    std::string name;
    std::string url;
    // The setting that holds the URL (http::Request::url_key), given to every request: the
    // credential gate weighs the host for it.
    std::string url_key;
    // Added to every request, the event stream's GET included.
    http::Headers auth;
    UpstreamLimits limits;
    // Set when the server says its tools changed (notifications/tools/list_changed), from the
    // thread that reads it; the client lists them again.
    std::shared_ptr<std::atomic<bool>> tools_changed = std::make_shared<std::atomic<bool>>(false);
};

// A notification the client acts on: the server's tools changed (LinkSettings::tools_changed).
// True when it was one.
bool note_tools_changed(const ServerMessage& message, const LinkSettings& settings);

class UpstreamLink {
  public:
    virtual ~UpstreamLink() = default;

    // One request with the next id. `session_lost` is set when the server no longer knows the
    // session (nothing of the request ran): a new session, and then the request again, may
    // succeed. The caller keeps it and the params' values alive until the request is done.
    [[nodiscard]] virtual boost::asio::awaitable<core::Result<JsonRpcResponse>>
    request(std::string method, LentParams params, bool& session_lost) = 0;
    // One notification; a refusal by the server is a failure.
    [[nodiscard]] virtual boost::asio::awaitable<core::Result<void>>
    notify(std::string method, std::optional<codec::json::Value> params) = 0;
    // A fresh session (a new event stream, or no session id) for the handshake that follows.
    [[nodiscard]] virtual boost::asio::awaitable<core::Result<void>> reestablish() = 0;
    // The protocol version the handshake settled on.
    virtual void set_protocol_version(std::string version) = 0;

    [[nodiscard]] std::int64_t take_id() { return m_next_id.fetch_add(1); }

  private:
    std::atomic<std::int64_t> m_next_id{1};
};

// The failure of a POST that got no response: ERROR "POST to {} failed: {} (is_timeout={},
// is_connect={}, is_request={})" (target tavrel_mcp::proxy) and "POST failed: {}", a Timeout for
// a time-out and Http for every other failure.
[[nodiscard]] core::CoreError post_failed(std::string_view url, const core::CoreError& error);

// "HTTP {status and reason}: {the body's short excerpt}" from a response whose status is not
// 2xx; its body is read to the end (an unreadable body reads as empty).
[[nodiscard]] boost::asio::awaitable<core::CoreError>
status_failure(http::StreamedResponse& response);

// Every chunk of the body joined; the stream's error when the body cannot be read whole.
[[nodiscard]] boost::asio::awaitable<core::Result<std::string>>
read_whole_body(http::StreamedResponse& response);

// One POST whose answer carries nothing but its status (a refusal, an unknown session or a bad
// credential, is never followed by a reply): its body is read to the end, so that the connection
// can carry the next message; a stopped POST reports nothing of its own.
[[nodiscard]] boost::asio::awaitable<core::Result<void>> post_for_status(http::HttpClient& client,
                                                                         http::Request post);

[[nodiscard]] boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamLink>>>
open_streamable_http_link(LinkSettings settings, std::shared_ptr<http::HttpClient> http);

// Opens the event stream and waits for its endpoint; the reader of the stream runs on
// `background`.
[[nodiscard]] boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamLink>>>
open_sse_link(LinkSettings settings, std::shared_ptr<http::HttpClient> http,
              boost::asio::any_io_executor background);

} // namespace tavrel::mcp
