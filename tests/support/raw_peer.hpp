// A loopback HTTP peer on plain sockets that writes what it is told from where it lies: a test or
// a benchmark that counts memory makes its replies before it measures, and the peer copies none.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tavrel::testing {

// One request as the peer read it: the target and a body of the length it declared.
struct RawRequest {
    std::string target;
    std::string body;
};

// All the bytes, or false when the other end is gone.
inline bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// "HTTP/1.1 200 OK" with the type, and the length or else chunked transfer.
inline std::string raw_head(std::string_view type, std::optional<std::size_t> length) {
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\n";
    out += length ? "Content-Length: " + std::to_string(*length) + "\r\n"
                  : std::string("Transfer-Encoding: chunked\r\n");
    return out + "\r\n";
}

// The piece as one chunk of a chunked body: its size line, then the piece.
inline bool send_chunk(int fd, std::string_view piece) {
    char size[24];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    return send_all(fd, std::string_view(size, static_cast<std::size_t>(n))) &&
           send_all(fd, piece) && send_all(fd, "\r\n");
}

// What an MCP server over HTTP answers to its handshake.
inline constexpr std::string_view k_mcp_init_reply =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{}}})";

// An MCP server's stand-in before the request a case is about: initialize answered with
// k_mcp_init_reply, and every other request but `method` accepted with no body. None when the
// request is `method`, which the caller answers; else whether the answer was sent.
inline std::optional<bool> answer_mcp_unless(int fd, const RawRequest& request,
                                             std::string_view method) {
    if (request.body.find("\"method\":\"initialize\"") != std::string::npos)
        return send_all(fd, raw_head("application/json", k_mcp_init_reply.size())) &&
               send_all(fd, k_mcp_init_reply);
    const std::string asked = "\"method\":\"" + std::string(method) + "\"";
    if (request.body.find(asked) == std::string::npos)
        return send_all(fd, "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
    return std::nullopt;
}

class RawPeer {
  public:
    // Answers each request of a connection on the connection's own thread; false ends it.
    using Answer = std::function<bool(int fd, const RawRequest&)>;

    enum class Threads : std::uint8_t {
        // A thread for each connection, started once it has come.
        EachConnection,
        // Every connection on the one thread that accepts them, each request answered as it
        // comes, so that no thread starts while the peer serves: a thread started for a
        // connection runs only after every busy one, which a benchmark timing a client's first
        // request against its later ones would count against the first.
        One,
    };

    // Of each body the answer sees the first `body_kept` bytes; the rest is read and let go, so
    // that a test counting the heap of a large request counts no copy of it here.
    explicit RawPeer(Answer answer, std::size_t body_kept = std::string::npos,
                     Threads threads = Threads::EachConnection)
        : m_answer(std::move(answer)), m_body_kept(body_kept) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 16);
        socklen_t size = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_accepting = threads == Threads::One ? std::thread([this] { serve_on_one_thread(); })
                                              : std::thread([this] { accept_loop(); });
    }
    ~RawPeer() {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_accepting.join();
        std::lock_guard lock(m_mutex);
        // Every connection's thread is woken from its read, then waited for.
        for (const int fd : m_open)
            ::shutdown(fd, SHUT_RDWR);
        for (auto& connection : m_connections)
            connection.join();
        for (const int fd : m_open)
            ::close(fd);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    [[nodiscard]] std::string url(std::string_view path = {}) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }

  private:
    static std::optional<RawRequest> read_request(int fd, std::size_t body_kept) {
        std::string data;
        char buffer[8192];
        std::size_t head_end = std::string::npos;
        while (head_end == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return std::nullopt;
            data.append(buffer, static_cast<std::size_t>(got));
            head_end = data.find("\r\n\r\n");
        }
        RawRequest request;
        const std::size_t space = data.find(' ');
        request.target = data.substr(space + 1, data.find(' ', space + 1) - space - 1);
        std::size_t length = 0;
        for (const char* name : {"Content-Length: ", "content-length: "}) {
            if (const auto at = data.find(name); at != std::string::npos && at < head_end)
                length = std::stoul(data.substr(at + std::strlen(name)));
        }
        const std::size_t kept = std::min(length, body_kept);
        request.body = data.substr(head_end + 4, kept);
        std::size_t read = data.size() - head_end - 4;
        while (read < length) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return std::nullopt;
            const auto piece = static_cast<std::size_t>(got);
            if (request.body.size() < kept)
                request.body.append(buffer, std::min(piece, kept - request.body.size()));
            read += piece;
        }
        return request;
    }

    void accept_loop() {
        for (;;) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            std::lock_guard lock(m_mutex);
            m_open.push_back(fd);
            m_connections.emplace_back([this, fd] {
                for (;;) {
                    auto request = read_request(fd, m_body_kept);
                    if (!request || !m_answer(fd, *request))
                        break;
                }
                ::shutdown(fd, SHUT_RDWR);
            });
        }
    }

    void serve_on_one_thread() {
        std::vector<pollfd> watched{{m_listener, POLLIN, 0}};
        for (;;) {
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            for (std::size_t i = watched.size(); i-- > 1;) {
                if (watched[i].revents == 0)
                    continue;
                const int fd = watched[i].fd;
                auto request = read_request(fd, m_body_kept);
                if (!request || !m_answer(fd, *request)) {
                    // Closed with the others when the peer goes.
                    ::shutdown(fd, SHUT_RDWR);
                    watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            if (watched[0].revents != 0) {
                // The listener shut down by the destructor ends the loop here.
                const int fd = ::accept(m_listener, nullptr, nullptr);
                if (fd < 0)
                    return;
                std::lock_guard lock(m_mutex);
                m_open.push_back(fd);
                watched.push_back({fd, POLLIN, 0});
            }
        }
    }

    Answer m_answer;
    std::size_t m_body_kept;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_accepting;
    std::mutex m_mutex;
    std::vector<int> m_open;
    std::vector<std::thread> m_connections;
};

} // namespace tavrel::testing
