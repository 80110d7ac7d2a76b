// The server-sent-events transport of an upstream server: a long-lived GET stream that names
// where messages are posted and carries the replies, read by a task of its own.
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include "codec/ascii.hpp"
#include "http/event_stream.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "log/secrets.hpp"
#include "log/targets.hpp"
#include "mcp/remote_config.hpp"
#include "mcp/upstream_link.hpp"
#include "platform/unicode.hpp"

namespace tavrel::mcp {

namespace asio = boost::asio;
namespace json = codec::json;

namespace {

// The reply, or why the server's answer to the request could not be read.
using ReplyChannel = asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                 core::Result<JsonRpcResponse>)>;

// A request that waits for its reply on the stream: the reader sends the reply through the
// channel, or closes it when the stream ends.
struct PendingRequest {
    std::int64_t id = 0;
    std::shared_ptr<ReplyChannel> reply;
};

// One event stream and what waits on it. A new stream (after the old one ended) is a new
// session; requests of the old one are never handed to the new one.
struct SseSession {
    // Where messages are posted; of the stream's own origin.
    std::string endpoint;
    std::mutex mutex;
    std::vector<PendingRequest> pending;
    bool ended = false;
    // The link is going away: the end of the stream is no news.
    std::atomic<bool> closing{false};
    // The answers to the server's requests that came on the stream; they stop with the link or
    // the stream, whichever goes first.
    std::unique_ptr<ServerRequestAnswers> answers;

    // Adds the request unless the stream has ended already.
    bool add(PendingRequest request) {
        std::lock_guard lock(mutex);
        if (ended)
            return false;
        pending.push_back(std::move(request));
        return true;
    }
    void remove(std::int64_t id) {
        std::lock_guard lock(mutex);
        std::erase_if(pending, [id](const PendingRequest& p) { return p.id == id; });
    }
    // The oldest request with this id, taken out of the list; with `otherwise`, the oldest whose
    // id this one names in another form (its number as a string or a fraction).
    std::shared_ptr<ReplyChannel> take(const RequestId& id, bool otherwise = false) {
        std::lock_guard lock(mutex);
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (otherwise ? names_id_otherwise(id, it->id)
                          : id.is_number() && it->id == id.as_number()) {
                auto reply = std::move(it->reply);
                pending.erase(it);
                return reply;
            }
        }
        return nullptr;
    }
    // What the stream brought that no request could take: a request that ends without its reply
    // says the last such thing that came while it waited.
    void note(std::string text) {
        std::lock_guard lock(mutex);
        ++notes;
        last_note = std::move(text);
    }
    std::uint64_t note_count() {
        std::lock_guard lock(mutex);
        return notes;
    }
    // "; {the last note}" when one came after `count`, else nothing.
    std::string notes_since(std::uint64_t count) {
        std::lock_guard lock(mutex);
        return notes > count ? "; " + last_note : std::string();
    }
    // No reply can come any more: every waiting request hears so at once.
    void end() {
        std::vector<PendingRequest> orphans;
        {
            std::lock_guard lock(mutex);
            ended = true;
            orphans.swap(pending);
        }
        for (auto& orphan : orphans)
            orphan.reply->close();
    }
    bool has_ended() {
        std::lock_guard lock(mutex);
        return ended;
    }

  private:
    std::uint64_t notes = 0;
    std::string last_note;
};

// A lock that a coroutine holds across its waits: one new stream is opened at a time.
class ReopenLock {
  public:
    explicit ReopenLock(const asio::any_io_executor& executor) : m_slot(executor, 1) {}
    asio::awaitable<void> lock() {
        co_await m_slot.async_send(boost::system::error_code{}, asio::use_awaitable);
    }
    void unlock() {
        m_slot.try_receive([](boost::system::error_code) {});
    }

  private:
    asio::experimental::concurrent_channel<void(boost::system::error_code)> m_slot;
};

bool is_event_stream_type(std::string_view content_type) {
    const std::string media = codec::ascii::to_lower(
        platform::trim_white_space(content_type.substr(0, content_type.find(';'))));
    return media == "text/event-stream";
}

class SseLink;

// The detached reader of one stream: replies go to their requests, the server's requests are
// answered beside the reading (POSTs like `answer_post`), everything else is passed over. It ends
// for good with the stream.
asio::awaitable<void> run_sse_reader(std::shared_ptr<SseSession> session,
                                     http::StreamedResponse stream, http::EventStreamParser parser,
                                     std::vector<http::ServerSentEvent> early,
                                     http::Request answer_post, LinkSettings settings);

class SseLink final : public UpstreamLink, public std::enable_shared_from_this<SseLink> {
  public:
    SseLink(LinkSettings settings, std::shared_ptr<http::HttpClient> http,
            asio::any_io_executor background)
        : m_settings(std::move(settings)), m_http(std::move(http)),
          m_background(std::move(background)), m_reopen(m_background) {}

    ~SseLink() override {
        // The reader ends with the HTTP client; it must not report that as a failure. Answers
        // under way would keep the client.
        if (auto session = current()) {
            session->closing = true;
            session->answers->stop();
        }
    }

    // Opens a stream, waits for its endpoint, and starts its reader.
    asio::awaitable<core::Result<void>> open() {
        const auto deadline = std::chrono::steady_clock::now() + m_settings.limits.endpoint_wait;
        const std::string& url = m_settings.url;
        auto parsed = boost::urls::parse_uri(url);
        if (!parsed || parsed->encoded_host().empty())
            co_return core::fail(core::CoreError::http(
                "Failed to connect SSE to " + http::redact_url(url) + ": " +
                (parsed ? std::string("the URL has no host") : parsed.error().message())));

        http::Request get;
        get.method = "GET";
        get.url = url;
        get.url_key = m_settings.url_key;
        get.timeout = m_settings.limits.endpoint_wait;
        get.headers = m_settings.auth;
        get.headers.emplace_back("Accept", "text/event-stream");
        // The stream lasts as long as the session: the parser's line and event limits bound it,
        // not a size of the whole.
        get.max_body_bytes = std::nullopt;
        auto opened = co_await m_http->open(std::move(get));
        if (!opened) {
            if (opened.error().is(core::CoreError::Kind::Timeout))
                co_return core::fail(
                    core::CoreError::http("Timeout waiting for SSE endpoint event"));
            co_return core::fail(sse_error(opened.error().message().empty()
                                               ? opened.error().to_string()
                                               : opened.error().message()));
        }
        http::StreamedResponse stream = std::move(*opened);
        if (stream.status() != 200)
            co_return core::fail(
                sse_error("unexpected status " + http::status_text(stream.status())));
        auto type = stream.header("Content-Type");
        if (!type || !is_event_stream_type(*type))
            co_return core::fail(sse_error("unexpected content type " +
                                           std::string(type ? *type : std::string_view("(none)"))));

        http::EventStreamParser parser;
        std::vector<http::ServerSentEvent> events;
        std::optional<std::string> endpoint;
        std::size_t after_endpoint = 0;
        while (!endpoint) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                co_return core::fail(
                    core::CoreError::http("Timeout waiting for SSE endpoint event"));
            stream.set_wait_limit(std::max(std::chrono::milliseconds(1),
                                           std::chrono::ceil<std::chrono::milliseconds>(left)));
            auto chunk = co_await stream.next_chunk();
            if (!chunk) {
                if (chunk.error().is(core::CoreError::Kind::Timeout))
                    co_return core::fail(
                        core::CoreError::http("Timeout waiting for SSE endpoint event"));
                co_return core::fail(sse_error(chunk.error().message().empty()
                                                   ? chunk.error().to_string()
                                                   : chunk.error().message()));
            }
            if (!*chunk)
                co_return core::fail(sse_error("the event stream ended"));
            events.clear();
            if (auto fed = parser.feed(**chunk, events); !fed)
                co_return core::fail(sse_error(fed.error().message()));
            for (std::size_t i = 0; i < events.size(); ++i) {
                if (events[i].type == "endpoint") {
                    endpoint = resolve_endpoint(events[i].data);
                    after_endpoint = i + 1;
                    break;
                }
            }
        }
        // The endpoint receives every message, and with them the credential: only the
        // stream's own origin may have it.
        if (!http::same_origin(url, *endpoint))
            co_return core::fail(sse_error("endpoint origin mismatch"));

        auto session = std::make_shared<SseSession>();
        session->endpoint = std::move(*endpoint);
        // They hold the HTTP client only while they post: the stream ends when it goes.
        session->answers =
            std::make_unique<ServerRequestAnswers>(m_background, m_settings.name, m_http);
        std::vector<http::ServerSentEvent> early(
            std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(after_endpoint)),
            std::make_move_iterator(events.end()));
        stream.set_wait_limit(http::k_no_time_limit);
        {
            std::lock_guard lock(m_mutex);
            m_session = session;
        }
        asio::co_spawn(m_background,
                       run_sse_reader(session, std::move(stream), std::move(parser),
                                      std::move(early), post_request(session->endpoint, {}),
                                      m_settings),
                       asio::detached);
        co_return core::Result<void>{};
    }

    asio::awaitable<core::Result<JsonRpcResponse>> request(std::string method, LentParams params,
                                                           bool& session_lost) override {
        auto self = shared_from_this();
        std::shared_ptr<SseSession> session = current();
        if (!session || session->has_ended()) {
            session_lost = true;
            co_return core::fail(sse_error("the event stream has ended"));
        }
        const std::int64_t id = take_id();
        std::string body = co_await write_request_off_loop(id, method, params);
        const std::uint64_t notes_before = session->note_count();
        const auto executor = co_await asio::this_coro::executor;
        auto reply = std::make_shared<ReplyChannel>(executor, 1);
        // Before anything is sent: a reply may reach the stream before the POST is answered.
        if (!session->add({id, reply})) {
            session_lost = true;
            co_return core::fail(sse_error("the event stream has ended"));
        }

        auto posted = co_await post(session->endpoint, std::move(body));
        if (!posted) {
            session->remove(id);
            co_return core::fail(std::move(posted).error());
        }

        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(executor, m_settings.limits.sse_reply);
        auto outcome =
            co_await (reply->async_receive(asio::experimental::as_tuple(asio::use_awaitable)) ||
                      timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        if (outcome.index() == 1) {
            session->remove(id);
            co_return core::fail(core::CoreError::http("Timeout waiting for response" +
                                                       session->notes_since(notes_before)));
        }
        // No structured binding: GCC 12 mishandles them in coroutines.
        auto& received = std::get<0>(outcome);
        if (std::get<0>(received))
            co_return core::fail(core::CoreError::http("Response channel closed" +
                                                       session->notes_since(notes_before)));
        core::Result<JsonRpcResponse>& answer = std::get<1>(received);
        if (!answer)
            co_return std::move(answer);
        // A reply that names this request in another form is handed over too: it is the
        // server's answer, and cannot be taken as one.
        if (!is_reply_to(*answer, id))
            co_return core::fail(core::CoreError::http(mismatch_text(id, answer->id)));
        co_return std::move(*answer);
    }

    asio::awaitable<core::Result<void>> notify(std::string method,
                                               std::optional<json::Value> params) override {
        auto self = shared_from_this();
        std::shared_ptr<SseSession> session = current();
        if (!session || session->has_ended())
            co_return core::fail(sse_error("the event stream has ended"));
        json::Object message;
        message.append("jsonrpc", "2.0");
        message.append("method", std::move(method));
        if (params && !params->is_null())
            message.append("params", std::move(*params));
        co_return co_await post(session->endpoint, json::write(json::Value(std::move(message))));
    }

    asio::awaitable<core::Result<void>> reestablish() override {
        auto self = shared_from_this();
        co_await m_reopen.lock();
        // Given back however the wait below ends, a cancelled request's included.
        struct Unlock {
            ReopenLock& lock;
            ~Unlock() { lock.unlock(); }
        } unlock{m_reopen};
        core::Result<void> opened;
        // Another request may have opened a new stream while this one waited.
        if (auto session = current(); !session || session->has_ended()) {
            log::info(log::targets::mcp_proxy,
                      "Proxy '" + m_settings.name + "': event stream ended, connecting again");
            opened = co_await open();
        }
        co_return std::move(opened);
    }

    void set_protocol_version(std::string) override {}

    // The POST of one message to the endpoint.
    [[nodiscard]] http::Request post_request(std::string endpoint, std::string body) const {
        http::Request request;
        request.method = "POST";
        request.url = std::move(endpoint);
        request.url_key = m_settings.url_key;
        request.timeout = m_settings.limits.request;
        request.total_timeout = m_settings.limits.request;
        request.headers = m_settings.auth;
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = std::move(body);
        return request;
    }

    // A message to the endpoint; its answer carries nothing but its status.
    asio::awaitable<core::Result<void>> post(std::string endpoint, std::string body) {
        co_return co_await post_for_status(*m_http,
                                           post_request(std::move(endpoint), std::move(body)));
    }

    [[nodiscard]] const std::string& name() const { return m_settings.name; }

  private:
    std::shared_ptr<SseSession> current() {
        std::lock_guard lock(m_mutex);
        return m_session;
    }

    static core::CoreError sse_error(std::string text) {
        return core::CoreError::http("SSE error: " + std::move(text));
    }

    // Data beginning with "/" is a path on the stream's own server; anything else is taken as
    // it stands.
    std::string resolve_endpoint(std::string_view data) const {
        const std::string_view trimmed = platform::trim_white_space(data);
        if (!trimmed.starts_with("/"))
            return std::string(trimmed);
        return http::resolve_url(m_settings.url, trimmed).value_or(std::string(trimmed));
    }

    LinkSettings m_settings;
    std::shared_ptr<http::HttpClient> m_http;
    asio::any_io_executor m_background;
    ReopenLock m_reopen;
    std::mutex m_mutex;
    std::shared_ptr<SseSession> m_session;
};

// One message of the stream.
void take_sse_message(SseSession& session, ServerRequestAnswers& answers, ServerMessage message,
                      const http::Request& answer_post, const LinkSettings& settings) {
    if (note_tools_changed(message, settings))
        return;
    if (message.kind == ServerMessage::Kind::Unreadable) {
        session.note("the server sent a message that could not be read: " + message.reason);
        return;
    }
    if (message.kind == ServerMessage::Kind::Reply) {
        // Every request shares the stream: an error without an id cannot be told to be any
        // one's, so the requests that end without their reply say it.
        if (is_unaddressed_error(message.reply)) {
            session.note("the server sent an error under id null: " +
                         log::quoted_excerpt(message.reply.error->message));
            return;
        }
        auto reply = session.take(message.reply.id);
        if (!reply)
            reply = session.take(message.reply.id, true);
        if (reply)
            reply->try_send(boost::system::error_code{},
                            core::Result<JsonRpcResponse>(std::move(message.reply)));
        return;
    }
    if (message.kind != ServerMessage::Kind::Request)
        return;
    http::Request post = answer_post;
    post.body = write_json(answer_server_request(message.request));
    answers.answer(message.request.method, std::move(post),
                   std::chrono::steady_clock::now() + answer_post.timeout);
}

// One event of the stream: only messages are read, a long one off the loop.
asio::awaitable<void> take_sse_event(SseSession& session, ServerRequestAnswers& answers,
                                     http::ServerSentEvent event, const http::Request& answer_post,
                                     const LinkSettings& settings) {
    if (event.type != "message")
        co_return;
    std::optional<ServerMessage> message =
        co_await take_server_message_off_loop(std::move(event.data));
    if (message)
        take_sse_message(session, answers, std::move(*message), answer_post, settings);
}

asio::awaitable<void> run_sse_reader(std::shared_ptr<SseSession> session,
                                     http::StreamedResponse stream, http::EventStreamParser parser,
                                     std::vector<http::ServerSentEvent> early,
                                     http::Request answer_post, LinkSettings settings) {
    // The reading never waits on an answer: the replies to our requests come on this stream too.
    ServerRequestAnswers& answers = *session->answers;
    for (auto& event : early)
        co_await take_sse_event(*session, answers, std::move(event), answer_post, settings);
    std::vector<http::ServerSentEvent> events;
    for (;;) {
        auto chunk = co_await stream.next_chunk();
        if (!chunk || !*chunk) {
            if (!session->closing)
                log::warn(log::targets::mcp_proxy,
                          "SSE error: " + (chunk ? std::string("the event stream ended")
                                           : chunk.error().message().empty()
                                               ? chunk.error().to_string()
                                               : chunk.error().message()));
            break;
        }
        events.clear();
        auto fed = parser.feed(**chunk, events);
        for (auto& event : events)
            co_await take_sse_event(*session, answers, std::move(event), answer_post, settings);
        // A line or an event past its limit: the stream is dropped, and the next request opens
        // a new one.
        if (!fed) {
            log::warn(log::targets::mcp_proxy, "SSE error: " + fed.error().message());
            break;
        }
    }
    session->end();
    answers.stop();
}

} // namespace

asio::awaitable<core::Result<std::shared_ptr<UpstreamLink>>>
open_sse_link(LinkSettings settings, std::shared_ptr<http::HttpClient> http,
              asio::any_io_executor background) {
    auto link =
        std::make_shared<SseLink>(std::move(settings), std::move(http), std::move(background));
    if (auto opened = co_await link->open(); !opened)
        co_return core::fail(std::move(opened).error());
    co_return std::shared_ptr<UpstreamLink>(std::move(link));
}

} // namespace tavrel::mcp
