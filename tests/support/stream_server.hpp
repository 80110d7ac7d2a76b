// A loopback HTTP server for tests whose answers are written piece by piece: each request gets a
// connection the test writes raw bytes to, when it likes, and closes or keeps open.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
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
        // Writes `piece` now and again after every `pause` until the peer goes or the server
        // stops: a stream kept alive by comments that never carries its reply, or one that drips.
        void repeat(std::string piece, std::chrono::milliseconds pause) {
            boost::asio::post(m_socket.get_executor(),
                              [self = shared_from_this(), piece = std::move(piece), pause] {
                                  self->repeat_after(piece, pause, std::chrono::milliseconds(0));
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
        void repeat_after(std::string piece, std::chrono::milliseconds pause,
                          std::chrono::milliseconds wait) {
            auto timer = std::make_shared<boost::asio::steady_timer>(m_socket.get_executor(), wait);
            timer->async_wait([self = shared_from_this(), timer, piece = std::move(piece),
                               pause](boost::system::error_code error) mutable {
                if (error || self->m_broken || !self->m_socket.is_open() || self->m_closing)
                    return;
                self->write(piece);
                self->repeat_after(std::move(piece), pause, pause);
            });
        }

        void write_next() {
            boost::asio::async_write(
                m_socket, boost::asio::buffer(m_queue.front()),
                [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                    self->m_queue.pop_front();
                    if (error) {
                        self->m_broken = true;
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
        // A write failed: the peer has gone.
        bool m_broken = false;
    };

    // Runs on the server's thread for each request.
    using Handler = std::function<void(const SeenRequest&, const std::shared_ptr<Connection>&)>;

    explicit StreamServer(Handler handler) : m_handler(std::move(handler)) {
        m_listener.start([this](SeenRequest request, boost::asio::ip::tcp::socket socket) {
            return hand_over(std::move(request), std::move(socket));
        });
    }
    ~StreamServer() { m_listener.stop(); }
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    [[nodiscard]] std::string url(std::string_view path = {}) const { return m_listener.url(path); }
    [[nodiscard]] std::vector<SeenRequest> seen() const { return m_listener.seen(); }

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
    boost::asio::awaitable<void> hand_over(SeenRequest request,
                                           boost::asio::ip::tcp::socket socket) {
        auto connection = std::make_shared<Connection>(std::move(socket));
        {
            // Held until the server goes: a test that keeps a stream open need not hold it.
            std::lock_guard lock(m_mutex);
            m_connections.push_back(connection);
        }
        m_handler(request, connection);
        co_return;
    }

    // The listener is declared first so that it goes last: the connections' sockets must not
    // outlive its io_context. The destructor stops its thread before anything else goes.
    LoopbackListener m_listener;
    Handler m_handler;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Connection>> m_connections;
};

} // namespace tavrel::testing
