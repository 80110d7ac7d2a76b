// A loopback HTTP server for tests whose answers are written piece by piece: each request gets a
// connection the test writes raw bytes to, when it likes, and closes or keeps open.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/loopback_server.hpp"

namespace tavrel::testing {

class StreamServer {
  public:
    // One accepted request's connection. Every call may come from any thread.
    class Connection : public std::enable_shared_from_this<Connection> {
      public:
        explicit Connection(boost::asio::ip::tcp::socket socket) : m_socket(std::move(socket)) {}
        // Queues raw bytes (the status line and headers first).
        void write(std::string bytes) {
            boost::asio::post(m_socket.get_executor(),
                              [self = shared_from_this(), bytes = std::move(bytes)]() mutable {
                                  self->m_queue.push_back(std::move(bytes));
                                  if (self->m_queue.size() == 1)
                                      self->write_next();
                              });
        }
        // Closes once everything queued has gone out.
        void close() {
            boost::asio::post(m_socket.get_executor(), [self = shared_from_this()] {
                self->m_closing = true;
                if (self->m_queue.empty())
                    self->m_socket.close();
            });
        }

      private:
        void write_next() {
            boost::asio::async_write(
                m_socket, boost::asio::buffer(m_queue.front()),
                [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                    self->m_queue.pop_front();
                    if (error) {
                        self->m_queue.clear();
                        return;
                    }
                    if (!self->m_queue.empty())
                        self->write_next();
                    else if (self->m_closing)
                        self->m_socket.close();
                });
        }

        boost::asio::ip::tcp::socket m_socket;
        std::deque<std::string> m_queue;
        bool m_closing = false;
    };

    // Runs on the server's thread for each request.
    using Handler = std::function<void(const SeenRequest&, const std::shared_ptr<Connection>&)>;

    explicit StreamServer(Handler handler)
        : m_handler(std::move(handler)),
          m_acceptor(
              m_io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        boost::asio::co_spawn(m_io, accept_loop(), boost::asio::detached);
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~StreamServer() {
        m_io.stop();
        m_thread.join();
    }
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    [[nodiscard]] std::string url(std::string_view path = {}) const {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) +
               std::string(path);
    }
    [[nodiscard]] std::vector<SeenRequest> seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    // A whole reply with its length, the connection closed after it.
    static std::string reply(int status, std::string_view type, std::string_view body) {
        std::string out = "HTTP/1.1 " + std::to_string(status) + " Canned\r\n";
        if (!type.empty())
            out += "Content-Type: " + std::string(type) + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        out += body;
        return out;
    }
    // The head of an event stream that stays open.
    static std::string event_stream_head() {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: "
               "no-cache\r\nConnection: close\r\n\r\n";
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
        auto connection = std::make_shared<Connection>(std::move(socket));
        {
            // Held until the server goes: a test that keeps a stream open need not hold it.
            std::lock_guard lock(m_mutex);
            m_connections.push_back(connection);
        }
        m_handler(request, connection);
    }

    Handler m_handler;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<SeenRequest> m_seen;
    std::vector<std::shared_ptr<Connection>> m_connections;
};

} // namespace tavrel::testing
