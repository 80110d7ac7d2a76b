// A loopback HTTP server for tests: answers each request on 127.0.0.1 with what the test's
// function makes of it, and records the requests it saw.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "http/client.hpp"

namespace tavrel::testing {

struct SeenRequest {
    std::string method;
    // The request target as sent: path and query.
    std::string target;
    http::Headers headers;
    std::string body;

    [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
        // The view points into the probe, so the probe must outlive its use here.
        http::Response probe{0, headers, {}};
        auto value = probe.header(name);
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }

    // The value of the target's first query parameter `name`, as sent (not decoded).
    [[nodiscard]] std::optional<std::string> query(std::string_view name) const {
        const auto mark = target.find('?');
        if (mark == std::string::npos)
            return std::nullopt;
        std::string_view rest = std::string_view(target).substr(mark + 1);
        while (!rest.empty()) {
            const std::string_view pair = rest.substr(0, rest.find('&'));
            rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
            const auto equals = pair.find('=');
            if (pair.substr(0, equals) == name)
                return std::string(equals == std::string_view::npos ? std::string_view()
                                                                    : pair.substr(equals + 1));
        }
        return std::nullopt;
    }
};

struct CannedReply {
    int status = 200;
    http::Headers headers;
    std::string body;
    // The server holds the reply back this long (a peer that hangs).
    std::chrono::milliseconds delay{0};
};

// A reply the test changes between requests while the server's thread reads it. A request the
// client gives up on (a reply held back past its time limit) ends with nothing the server sends
// that would order the thread's read before the test's next change, so the reply is guarded.
class SharedReply {
  public:
    explicit SharedReply(CannedReply reply = {}) : m_reply(std::move(reply)) {}

    void set(CannedReply reply) {
        std::lock_guard lock(m_mutex);
        m_reply = std::move(reply);
    }
    [[nodiscard]] CannedReply get() const {
        std::lock_guard lock(m_mutex);
        return m_reply;
    }

  private:
    mutable std::mutex m_mutex;
    CannedReply m_reply;
};

// What both loopback servers share: a port on 127.0.0.1, the thread that accepts on it, and
// each request read whole (head and body) and recorded before the owner's function answers it.
class LoopbackListener {
  public:
    using Serve =
        std::function<boost::asio::awaitable<void>(SeenRequest, boost::asio::ip::tcp::socket)>;

    LoopbackListener()
        : m_acceptor(
              m_io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    }
    ~LoopbackListener() { stop(); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Called once the owner's members are in place: from here on requests are served.
    void start(Serve serve) {
        m_serve = std::move(serve);
        boost::asio::co_spawn(m_io, accept_loop(), boost::asio::detached);
        m_thread = std::thread([this] { m_io.run(); });
    }
    // Stops serving and waits for the thread, so that the owner may take its members down.
    void stop() {
        m_io.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    // "http://127.0.0.1:{port}{path}".
    [[nodiscard]] std::string url(std::string_view path = {}) const {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) +
               std::string(path);
    }
    [[nodiscard]] std::vector<SeenRequest> seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

  private:
    boost::asio::awaitable<void> accept_loop() {
        for (;;) {
            auto socket = co_await m_acceptor.async_accept(boost::asio::use_awaitable);
            boost::asio::co_spawn(m_io, serve(std::move(socket)), boost::asio::detached);
        }
    }

    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket) {
        namespace asio = boost::asio;
        std::string buffer;
        auto head_end = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer),
                                                        "\r\n\r\n", asio::use_awaitable);
        SeenRequest request;
        std::string_view head(buffer.data(), head_end - 2);
        auto line_end = head.find("\r\n");
        std::string_view first = head.substr(0, line_end);
        request.method = std::string(first.substr(0, first.find(' ')));
        auto target_start = first.find(' ') + 1;
        request.target = std::string(first.substr(target_start, first.rfind(' ') - target_start));
        std::size_t length = 0;
        for (auto pos = line_end + 2; pos < head.size();) {
            auto next = head.find("\r\n", pos);
            std::string_view line = head.substr(pos, next - pos);
            auto colon = line.find(':');
            std::string name(line.substr(0, colon));
            std::string value(line.substr(colon + 1));
            value.erase(0, value.find_first_not_of(' '));
            if (http::Response{0, {{name, value}}, {}}.header("Content-Length").has_value())
                length = std::stoul(value);
            request.headers.emplace_back(std::move(name), std::move(value));
            pos = next + 2;
        }
        if (buffer.size() - head_end < length) {
            co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                      asio::transfer_exactly(length - (buffer.size() - head_end)),
                                      asio::use_awaitable);
        }
        request.body = buffer.substr(head_end, length);
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(request);
        }
        co_await m_serve(std::move(request), std::move(socket));
    }

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    Serve m_serve;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<SeenRequest> m_seen;
};

class LoopbackServer {
  public:
    using Answer = std::function<CannedReply(const SeenRequest&)>;

    explicit LoopbackServer(Answer answer) : m_answer(std::move(answer)) {
        m_listener.start([this](SeenRequest request, boost::asio::ip::tcp::socket socket) {
            return answer_request(std::move(request), std::move(socket));
        });
    }
    ~LoopbackServer() { m_listener.stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "http://127.0.0.1:{port}{path}".
    [[nodiscard]] std::string url(std::string_view path = {}) const { return m_listener.url(path); }
    [[nodiscard]] std::vector<SeenRequest> seen() const { return m_listener.seen(); }

    // A URL on which nothing listens (the port was bound a moment ago and released).
    [[nodiscard]] static std::string refused_url(std::string_view path = {}) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(
            io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        auto port = probe.local_endpoint().port();
        probe.close();
        return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
    }

  private:
    boost::asio::awaitable<void> answer_request(SeenRequest request,
                                                boost::asio::ip::tcp::socket socket) {
        namespace asio = boost::asio;
        CannedReply reply = m_answer(request);
        if (reply.delay.count() > 0) {
            asio::steady_timer timer(socket.get_executor(), reply.delay);
            co_await timer.async_wait(asio::use_awaitable);
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Canned\r\n";
        for (const auto& [name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        // The head and the body as they are: a body of tens of megabytes is not copied twice.
        const std::array<asio::const_buffer, 2> parts{asio::buffer(out), asio::buffer(reply.body)};
        co_await asio::async_write(socket, parts, asio::use_awaitable);
    }

    // The listener is declared first so that it goes last: the sockets it made must not outlive
    // its io_context. The destructor stops its thread before anything else goes.
    LoopbackListener m_listener;
    Answer m_answer;
};

} // namespace tavrel::testing
