// A loopback HTTP peer that follows a script per connection, for the streamed transfers: it can
// write part of a reply, wait for the test, and go on, or keep writing until the client leaves.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "http/client.hpp"

namespace tavrel::http::testing {

// A one-way signal between the test and a script, with a bound on the wait so that a fault
// shows as a failed expectation rather than a test that never ends.
class Gate {
  public:
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    [[nodiscard]] bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_open; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

struct SeenRequest {
    std::string method;
    std::string target;
    Headers headers;
    std::string body;

    [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
        Response probe{0, headers, {}};
        auto value = probe.header(name);
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }
};

// One accepted connection, driven by blocking calls from the script's own thread. It serves one
// request, so every reply should say "Connection: close".
class Peer {
  public:
    explicit Peer(boost::asio::ip::tcp::socket socket) : m_socket(std::move(socket)) {}

    // The request head and its body, whether sized by Content-Length or sent chunked.
    SeenRequest read_request() {
        SeenRequest seen;
        std::string head = read_until("\r\n\r\n");
        std::string_view rest(head);
        auto line_end = rest.find("\r\n");
        std::string_view first = rest.substr(0, line_end);
        seen.method = std::string(first.substr(0, first.find(' ')));
        auto target_start = first.find(' ') + 1;
        seen.target = std::string(first.substr(target_start, first.rfind(' ') - target_start));
        rest.remove_prefix(line_end + 2);
        while (rest.size() > 2) {
            auto next = rest.find("\r\n");
            std::string_view line = rest.substr(0, next);
            auto colon = line.find(':');
            std::string value(line.substr(colon + 1));
            value.erase(0, value.find_first_not_of(' '));
            seen.headers.emplace_back(std::string(line.substr(0, colon)), std::move(value));
            rest.remove_prefix(next + 2);
        }
        if (auto length = seen.header("Content-Length")) {
            seen.body = read_exactly(std::strtoul(length->c_str(), nullptr, 10));
        } else if (seen.header("Transfer-Encoding") == "chunked") {
            for (;;) {
                std::string size_line = read_until("\r\n");
                // A client that gives up mid-body leaves an empty line here.
                if (size_line.empty())
                    break;
                std::size_t size = std::strtoul(size_line.c_str(), nullptr, 16);
                if (size == 0) {
                    read_until("\r\n");
                    break;
                }
                seen.body += read_exactly(size);
                read_exactly(2);
            }
        }
        return seen;
    }

    // False once the client has gone away.
    bool write(std::string_view text) {
        boost::system::error_code error;
        boost::asio::write(m_socket, boost::asio::buffer(text.data(), text.size()), error);
        return !error;
    }
    bool chunk(std::string_view piece) {
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        return write(std::string(size) + std::string(piece) + "\r\n");
    }
    bool end_chunks() { return write("0\r\n\r\n"); }
    // The head of a reply whose body follows in chunks.
    bool chunked_head(int status = 200, std::string_view extra = {}) {
        return write("HTTP/1.1 " + std::to_string(status) +
                     " Scripted\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n" +
                     std::string(extra) + "\r\n");
    }

    // Waits for the client to close its end (or the bounded wait of a Gate to pass); true when
    // it did. What it sends meanwhile is dropped.
    bool wait_until_closed() {
        boost::system::error_code error;
        std::array<char, 4096> scratch;
        for (;;) {
            m_socket.read_some(boost::asio::buffer(scratch), error);
            if (error)
                return error == boost::asio::error::eof ||
                       error == boost::asio::error::connection_reset;
        }
    }

  private:
    std::string read_until(std::string_view delimiter) {
        boost::system::error_code error;
        auto end = boost::asio::read_until(m_socket, boost::asio::dynamic_buffer(m_buffer),
                                           delimiter, error);
        if (error)
            return {};
        std::string out = m_buffer.substr(0, end);
        m_buffer.erase(0, end);
        return out;
    }
    std::string read_exactly(std::size_t size) {
        if (m_buffer.size() < size) {
            boost::system::error_code error;
            boost::asio::read(m_socket, boost::asio::dynamic_buffer(m_buffer),
                              boost::asio::transfer_exactly(size - m_buffer.size()), error);
        }
        std::string out = m_buffer.substr(0, size);
        m_buffer.erase(0, out.size());
        return out;
    }

    boost::asio::ip::tcp::socket m_socket;
    std::string m_buffer;
};

// Runs `script` on a thread of its own for every connection to 127.0.0.1:{port}.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::function<void(Peer&)> script)
        : m_script(std::move(script)),
          m_acceptor(
              m_io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        boost::asio::co_spawn(m_io, accept_loop(), boost::asio::detached);
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~ScriptedServer() {
        m_io.stop();
        m_thread.join();
        std::lock_guard lock(m_mutex);
        for (auto& connection : m_connections)
            connection.join();
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    [[nodiscard]] std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) +
               std::string(path);
    }

  private:
    boost::asio::awaitable<void> accept_loop() {
        for (;;) {
            auto socket = co_await m_acceptor.async_accept(boost::asio::use_awaitable);
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([this, socket = std::move(socket)]() mutable {
                Peer peer(std::move(socket));
                m_script(peer);
            });
        }
    }

    std::function<void(Peer&)> m_script;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::mutex m_mutex;
    std::list<std::thread> m_connections;
};

} // namespace tavrel::http::testing
