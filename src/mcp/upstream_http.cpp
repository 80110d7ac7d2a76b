// The streamable HTTP transport of an upstream server: one POST per message, the reply in that
// POST's response as a JSON body or as an event stream, the session id of the handshake sent back.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "codec/ascii.hpp"
#include "codec/utf8.hpp"
#include "core/duration_text.hpp"
#include "http/growth.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "mcp/upstream_link.hpp"
#include "platform/unicode.hpp"

namespace tavrel::mcp {

namespace json = codec::json;

namespace {

constexpr std::string_view k_initialize = "initialize";

// The first `count` characters of a text (whole UTF-8 sequences; a stray byte counts as one).
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t position = 0;
    for (std::size_t seen = 0; position < text.size() && seen < count; ++seen) {
        const auto lead = static_cast<unsigned char>(text[position]);
        std::size_t length = lead < 0x80 ? 1 : codec::utf8::sequence_length(text, position);
        position += length == 0 ? 1 : length;
    }
    return text.substr(0, position);
}

// A server that forgot the session (it restarted, or let the session expire) answers 404 to
// everything that names it, and ran nothing. Some answer 400 with a text about the session
// instead (the reference "everything" server does).
bool names_lost_session(std::uint16_t status, const core::CoreError& failure) {
    if (status == 404)
        return true;
    return status == 400 &&
           codec::ascii::to_lower(failure.message()).find("session") != std::string::npos;
}

class StreamableHttpLink final : public UpstreamLink,
                                 public std::enable_shared_from_this<StreamableHttpLink> {
  public:
    StreamableHttpLink(LinkSettings settings, std::shared_ptr<http::HttpClient> http,
                       const boost::asio::any_io_executor& executor)
        : m_settings(std::move(settings)), m_http(std::move(http)),
          m_answers(executor, m_settings.name, m_http) {}

    boost::asio::awaitable<core::Result<JsonRpcResponse>>
    request(std::string method, LentParams params, bool& session_lost) override {
        // The exchange may outlive the caller's hold on the link (a request left to finish).
        auto self = shared_from_this();
        const std::int64_t id = take_id();
        const bool handshake = method == k_initialize;
        std::optional<std::string> session;
        http::Request post =
            build_post(co_await write_request_off_loop(id, method, params), handshake, session);

        // The POST's own limit counts from here, over its whole reply.
        const auto sent = std::chrono::steady_clock::now();
        auto opened = co_await m_http->open(std::move(post));
        if (!opened)
            co_return core::fail(post_failed(m_settings.url, opened.error()));
        http::StreamedResponse& response = *opened;

        if (handshake)
            keep_session_id(response);
        const std::uint16_t status = response.status();
        if (status < 200 || status > 299) {
            core::CoreError failure = co_await status_failure(response);
            session_lost = session.has_value() && names_lost_session(status, failure);
            co_return core::fail(std::move(failure));
        }

        std::string content_type;
        if (auto field = response.header("Content-Type"); field && is_visible_header_value(*field))
            content_type = std::string(*field);
        if (content_type.find("text/event-stream") != std::string::npos) {
            log::debug(log::targets::mcp_proxy, "Response is SSE stream, parsing events...");
            auto read = co_await read_event_stream(response, id, sent);
            co_return std::move(read);
        }
        log::debug(log::targets::mcp_proxy,
                   "Response is JSON (content-type: " + content_type + ")");
        auto body = co_await read_whole_body(response);
        if (!body && response.body_too_large())
            co_return core::fail(std::move(body).error());
        if (!body)
            co_return core::fail(
                core::CoreError::http("Failed to parse response: " + body.error().to_string()));
        std::optional<ServerMessage> message =
            co_await take_server_message_off_loop(std::move(*body));
        if (!message)
            co_return core::fail(core::CoreError::http("stopped"));
        if (message->kind != ServerMessage::Kind::Reply) {
            const std::string reason = message->kind == ServerMessage::Kind::Unreadable
                                           ? message->reason
                                           : std::string("the message is not a reply");
            co_return core::fail(core::CoreError::http("Failed to parse response: " + reason));
        }
        // The server's refusal of a request it could not read is this request's answer.
        if (!is_reply_to(message->reply, id) && !is_unaddressed_error(message->reply))
            co_return core::fail(core::CoreError::http(mismatch_text(id, message->reply.id)));
        co_return std::move(message->reply);
    }

    boost::asio::awaitable<core::Result<void>> notify(std::string method,
                                                      std::optional<json::Value> params) override {
        auto self = shared_from_this();
        json::Object message;
        message.append("jsonrpc", "2.0");
        message.append("method", std::move(method));
        if (params && !params->is_null())
            message.append("params", std::move(*params));
        std::optional<std::string> session;
        co_return co_await post_without_reply(json::write(json::Value(std::move(message))),
                                              session);
    }

    boost::asio::awaitable<core::Result<void>> reestablish() override {
        // The next handshake asks for a new session; until then nothing names the old one.
        std::lock_guard lock(m_mutex);
        m_session_id.reset();
        co_return core::Result<void>{};
    }

    void set_protocol_version(std::string version) override {
        std::lock_guard lock(m_mutex);
        m_protocol_version = std::move(version);
    }

  private:
    // The POST of one message. Every message but the handshake names the session and the
    // protocol version once they are known; `session` receives the id it names.
    http::Request build_post(std::string body, bool handshake,
                             std::optional<std::string>& session) {
        http::Request post;
        post.method = "POST";
        post.url = m_settings.url;
        post.url_key = m_settings.url_key;
        post.timeout = m_settings.limits.request;
        post.total_timeout = m_settings.limits.request;
        post.headers = m_settings.auth;
        post.headers.emplace_back("Content-Type", "application/json");
        post.headers.emplace_back("Accept", "application/json, text/event-stream");
        if (!handshake) {
            std::lock_guard lock(m_mutex);
            if (m_session_id) {
                post.headers.emplace_back("mcp-session-id", *m_session_id);
                session = m_session_id;
            }
            if (m_protocol_version)
                post.headers.emplace_back("MCP-Protocol-Version", *m_protocol_version);
        }
        post.body = std::move(body);
        return post;
    }

    // A message the server answers with no reply of its own (202 Accepted, usually).
    boost::asio::awaitable<core::Result<void>>
    post_without_reply(std::string body, std::optional<std::string>& session) {
        auto opened = co_await m_http->open(build_post(std::move(body), false, session));
        if (!opened)
            co_return core::fail(post_failed(m_settings.url, opened.error()));
        if (opened->status() < 200 || opened->status() > 299) {
            core::CoreError failure = co_await status_failure(*opened);
            co_return core::fail(std::move(failure));
        }
        // Read to its end, so that the connection can carry the next message.
        (void)co_await read_whole_body(*opened);
        co_return core::Result<void>{};
    }

    void keep_session_id(const http::StreamedResponse& response) {
        auto field = response.header("mcp-session-id");
        if (!field || !is_visible_header_value(*field))
            return;
        {
            std::lock_guard lock(m_mutex);
            m_session_id = std::string(*field);
        }
        log::debug(log::targets::mcp_proxy, "Proxy '" + m_settings.name + "': got session ID");
    }

    // The reply with this id out of an event-stream response, read line by line; the events
    // before it (progress, logging, the server's own requests) are passed over or answered. The
    // answers go out beside the reading, each by the reading's deadline: the POST's own limit
    // (counted from `sent`) or the stream's, whichever ends first. The stream is this request's
    // alone: an error under id null is the server's answer to it, a reply that names it in
    // another form (the id as a string or a fraction) ends the reading as the id mismatch it is,
    // and a message that could not be read is said when no reply comes. What is passed over
    // does not count toward the body's size limit (a server may report progress a million
    // times); what is kept, the event being read, does, and the deadline bounds the rest.
    boost::asio::awaitable<core::Result<JsonRpcResponse>>
    read_event_stream(http::StreamedResponse& response, std::int64_t id,
                      std::chrono::steady_clock::time_point sent) {
        log::debug(log::targets::mcp_proxy, "Starting SSE line reader...");
        const auto read_deadline = std::chrono::steady_clock::now() + m_settings.limits.stream_read;
        const auto post_deadline = sent + m_settings.limits.request;
        const bool read_ends_first = read_deadline <= post_deadline;
        const auto deadline = read_ends_first ? read_deadline : post_deadline;
        const auto limit =
            read_ends_first ? m_settings.limits.stream_read : m_settings.limits.request;
        response.lift_body_limit();
        // The data lines of the event being read, joined by line feeds, and how many came.
        std::string data;
        std::size_t data_lines = 0;
        // The pieces of a line that began in an earlier chunk, joined once it ends; a line
        // within one chunk is read where it lies.
        http::Pieces pending;
        bool ended = false;
        std::optional<JsonRpcResponse> found;
        // What ends the reading with a failure: a reply that names this request in another form,
        // or one that cannot be read for its size.
        std::optional<std::string> refusal;
        // The first thing that could not be read, as "; {what}".
        std::string unreadable;
        const auto note_unreadable = [&](std::string what) {
            if (unreadable.empty())
                unreadable = "; " + std::move(what);
        };
        const auto failure = [&](std::string text) {
            return core::fail(core::CoreError::http(std::move(text) + unreadable));
        };
        // The event being read and a line not yet ended hold no more than a whole reply may.
        const auto kept_too_much = [&] {
            return data.size() + pending.size() > http::k_default_max_body_bytes;
        };
        const auto too_large = [] {
            return core::fail(core::CoreError::http("response body exceeds " +
                                                    std::to_string(http::k_default_max_body_bytes) +
                                                    " bytes"));
        };

        // One message of the stream: true when it ends the reading (its reply, or a reply it
        // cannot take).
        const auto take_message = [&](ServerMessage& message) -> bool {
            if (message.kind == ServerMessage::Kind::Reply) {
                if (is_reply_to(message.reply, id) || is_unaddressed_error(message.reply)) {
                    found = std::move(message.reply);
                    return true;
                }
                if (names_id_otherwise(message.reply.id, id)) {
                    refusal = mismatch_text(id, message.reply.id);
                    return true;
                }
                return false;
            }
            if (message.kind == ServerMessage::Kind::Unreadable)
                note_unreadable("a message in it could not be read: " + message.reason);
            if (message.kind == ServerMessage::Kind::Request) {
                std::optional<std::string> session;
                m_answers.answer(
                    message.request.method,
                    build_post(write_json(answer_server_request(message.request)), false, session),
                    deadline);
            }
            (void)note_tools_changed(message, m_settings);
            return false;
        };

        // One line of the stream: true when it completes an event whose data is to be read (left
        // in `data`), or ends the reading (bytes that are not UTF-8, which end it like a read
        // error). `owner`, when given, holds exactly the line and may be taken: a long data line
        // then becomes the event's data without a copy.
        const auto take_line = [&](std::string_view raw, std::string* owner) -> bool {
            if (!raw.empty() && raw.back() == '\r')
                raw.remove_suffix(1);
            if (!platform::is_valid_utf8(raw)) {
                note_unreadable("a line of it is not valid UTF-8");
                ended = true;
                return true;
            }
            const std::string_view line = platform::trim_white_space(raw);
            if (log::enabled(log::Level::Debug))
                log::debug(log::targets::mcp_proxy,
                           "SSE line: " + std::string(first_characters(line, 100)));
            if (line.empty()) {
                data_lines = 0;
                return !data.empty();
            }
            if (line.size() < 5 || !line.starts_with("data:"))
                return false;
            const std::string_view value = platform::trim_white_space(line.substr(5));
            // The data lines of one event are one text, a line feed between each two.
            if (data_lines++ > 0)
                data.push_back('\n');
            if (owner != nullptr && data.empty()) {
                const auto offset = static_cast<std::size_t>(value.data() - owner->data());
                const std::size_t length = value.size();
                data = std::move(*owner);
                data.erase(offset + length);
                data.erase(0, offset);
            } else {
                data.append(value);
            }
            return false;
        };
        const auto timed_out = [&] {
            return failure("Timeout reading SSE response: no reply within " +
                           core::duration_text(limit));
        };

        while (!ended) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                co_return timed_out();
            // A stream that stays silent is cut at the deadline too, not only one that keeps
            // sending.
            response.set_wait_limit(std::max(std::chrono::milliseconds(1),
                                             std::chrono::ceil<std::chrono::milliseconds>(left)));
            auto chunk = co_await response.next_chunk();
            // A reply past the size limit is named as such, and one past its time limit as that;
            // any other read error ends the reading like the end of the body.
            if (!chunk && response.body_too_large())
                co_return core::fail(std::move(chunk).error());
            if (!chunk && chunk.error().is(core::CoreError::Kind::Timeout))
                co_return timed_out();
            if (!chunk || !*chunk)
                break;
            // Only the bytes that just came are searched for a line end: a line that takes
            // many chunks costs its length once.
            std::string_view bytes = **chunk;
            for (std::size_t feed; (feed = bytes.find('\n')) != std::string_view::npos;) {
                const std::string_view piece = bytes.substr(0, feed);
                bytes.remove_prefix(feed + 1);
                bool event = false;
                if (pending.empty()) {
                    event = take_line(piece, nullptr);
                } else {
                    std::string line = pending.join(piece);
                    event = take_line(line, &line);
                }
                if (ended)
                    break;
                if (kept_too_much())
                    co_return too_large();
                if (!event)
                    continue;
                // Its parse grows with it: off the loop for a long one.
                std::optional<ServerMessage> message =
                    co_await take_server_message_off_loop(std::exchange(data, {}));
                if (!message)
                    co_return core::fail(core::CoreError::http("stopped"));
                if (take_message(*message))
                    break;
            }
            if (found)
                co_return std::move(*found);
            if (refusal)
                co_return core::fail(core::CoreError::http(std::move(*refusal)));
            if (ended || bytes.empty())
                continue;
            if (bytes.size() == (**chunk).size())
                pending.add(std::move(**chunk));
            else
                pending.add(bytes);
            if (kept_too_much())
                co_return too_large();
        }
        // The last line counts even without its line feed.
        if (!ended && !pending.empty()) {
            std::string line = pending.join();
            (void)take_line(line, &line);
        }
        if (!data.empty()) {
            std::optional<ServerMessage> message =
                co_await take_server_message_off_loop(std::exchange(data, {}));
            if (!message)
                co_return core::fail(core::CoreError::http("stopped"));
            if (message->kind == ServerMessage::Kind::Reply) {
                if (!is_reply_to(message->reply, id) && !is_unaddressed_error(message->reply))
                    co_return core::fail(
                        core::CoreError::http(mismatch_text(id, message->reply.id)));
                co_return std::move(message->reply);
            }
            if (take_message(*message) && refusal)
                co_return core::fail(core::CoreError::http(std::move(*refusal)));
        }
        co_return failure("No matching JSON-RPC response found in SSE stream");
    }

    LinkSettings m_settings;
    std::shared_ptr<http::HttpClient> m_http;
    std::mutex m_mutex;
    std::optional<std::string> m_session_id;
    std::optional<std::string> m_protocol_version;
    // The answers to the server's requests that came inside calls; they stop with the link.
    ServerRequestAnswers m_answers;
};

} // namespace

boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamLink>>>
open_streamable_http_link(LinkSettings settings, std::shared_ptr<http::HttpClient> http) {
    co_return std::make_shared<StreamableHttpLink>(std::move(settings), std::move(http),
                                                   co_await boost::asio::this_coro::executor);
}

} // namespace tavrel::mcp
