// Running a body in a child process with a network of its own: only the loopback interface, which
// also holds a non-loopback address, so a test can reach a host that is not loopback without
// leaving the machine.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace tavrel::testing {

// An address of 198.18.0.0/15, kept for tests of networks, so it names no real host.
inline constexpr const char* k_namespace_address = "198.18.0.7";

// What `body` returned, run in a child whose network namespace has `lo` up with
// k_namespace_address on it; none when no namespace of its own can be made (no privilege), so
// the caller skips. The body reports through its answer: the child's test failures are its own,
// and a child that ends otherwise answers with its status.
// `hosts_line`, when given, is the whole of /etc/hosts inside the child ("198.18.0.7
// a.example"), so that a name resolves there to the namespace's address without a name server.
inline std::optional<std::string> run_in_network_namespace(const std::function<std::string()>& body,
                                                           const std::string& hosts_line = {}) {
    int report[2];
    if (::pipe(report) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::close(report[0]);
        const std::string setup =
            std::string("ip link set lo up && ip addr add ") + k_namespace_address + "/32 dev lo";
        if (::unshare(CLONE_NEWNET) != 0 || std::system(setup.c_str()) != 0)
            ::_exit(3);
        if (!hosts_line.empty()) {
            // A mount namespace of the child's own, where its hosts file is laid over the one.
            char hosts[] = "/tmp/tavrel-hosts-XXXXXX";
            const int fd = ::mkstemp(hosts);
            const std::string text = hosts_line + "\n";
            if (fd < 0 ||
                ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
                ::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(hosts, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
                ::_exit(3);
            ::close(fd);
            ::unlink(hosts);
        }
        const std::string answer = body();
        (void)!::write(report[1], answer.data(), answer.size());
        ::close(report[1]);
        ::_exit(0);
    }
    ::close(report[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3 && answer.empty())
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "(the child ended with status " + std::to_string(status) + ")";
    return answer;
}

// The first byte of a TLS record that opens a handshake.
inline constexpr char k_tls_handshake = 0x16;

// Where a request's head ends, or the first byte of a TLS handshake, which a listener that speaks
// no TLS can only close.
struct HeadOrHandshake {
    template <class Iterator>
    std::pair<Iterator, bool> operator()(Iterator begin, Iterator end) const {
        if (begin != end && *begin == k_tls_handshake)
            return {std::next(begin), true};
        constexpr std::string_view k_end = "\r\n\r\n";
        const Iterator found = std::search(begin, end, k_end.begin(), k_end.end());
        if (found != end)
            return {std::next(found, static_cast<std::ptrdiff_t>(k_end.size())), true};
        return {begin, false};
    }
};

} // namespace tavrel::testing

template <>
struct boost::asio::is_match_condition<tavrel::testing::HeadOrHandshake> : std::true_type {};

namespace tavrel::testing {

// A port on `address` (`port`, or any when 0) that answers every request with `reply_body` (a
// JSON object, 200) and records each request's head as it came, so that a test can tell which
// headers reached a host. A TLS client is let go at once: what it would send cannot be read
// here. Made to close every connection at once, it only counts them.
class RecordingListener {
  public:
    enum class Mode : std::uint8_t { Answer, CloseAtOnce };

    RecordingListener(const std::string& address, std::string reply_body, Mode mode = Mode::Answer,
                      unsigned short port = 0)
        : m_acceptor(m_io,
                     boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(address), port)),
          m_address(address), m_reply_body(std::move(reply_body)), m_mode(mode) {
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~RecordingListener() {
        m_io.stop();
        m_thread.join();
    }
    RecordingListener(const RecordingListener&) = delete;
    RecordingListener& operator=(const RecordingListener&) = delete;

    [[nodiscard]] unsigned short port() const { return m_acceptor.local_endpoint().port(); }
    // "https://{address}:{port}{path}".
    [[nodiscard]] std::string https_url(const std::string& path) const {
        return "https://" + m_address + ":" + std::to_string(port()) + path;
    }
    [[nodiscard]] std::size_t connections() const { return m_connections; }
    // The heads received so far, request line first.
    [[nodiscard]] std::vector<std::string> heads() const {
        std::lock_guard lock(m_mutex);
        return m_heads;
    }

  private:
    struct Connection {
        boost::asio::ip::tcp::socket socket;
        std::string buffer;
    };

    void accept() {
        m_acceptor.async_accept(
            [this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
                if (error)
                    return;
                ++m_connections;
                if (m_mode == Mode::CloseAtOnce)
                    socket.close();
                else
                    read(std::make_shared<Connection>(Connection{std::move(socket), {}}));
                accept();
            });
    }

    void read(std::shared_ptr<Connection> connection) {
        boost::asio::async_read_until(
            connection->socket, boost::asio::dynamic_buffer(connection->buffer), HeadOrHandshake{},
            [this, connection](boost::system::error_code error, std::size_t end) {
                if (error)
                    return;
                // A TLS client would wait for a server hello until its own time limit.
                if (connection->buffer[0] == k_tls_handshake) {
                    boost::system::error_code ignored;
                    connection->socket.close(ignored);
                    return;
                }
                {
                    std::lock_guard lock(m_mutex);
                    m_heads.push_back(connection->buffer.substr(0, end));
                }
                auto reply = std::make_shared<std::string>(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(m_reply_body.size()) + "\r\nConnection: close\r\n\r\n" +
                    m_reply_body);
                boost::asio::async_write(
                    connection->socket, boost::asio::buffer(*reply),
                    [connection, reply](boost::system::error_code, std::size_t) {
                        boost::system::error_code ignored;
                        connection->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both,
                                                    ignored);
                    });
            });
    }

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::string m_address;
    std::string m_reply_body;
    Mode m_mode;
    std::atomic<std::size_t> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_heads;
    std::thread m_thread;
};

// A port on `address` (`port`, or any when 0: 443 stands for a service at its fixed address)
// that accepts every connection and closes it at once, counting them: whatever the client
// speaks, a TLS handshake included, ends there without waiting.
class ClosingListener : public RecordingListener {
  public:
    explicit ClosingListener(const std::string& address, unsigned short port = 0)
        : RecordingListener(address, "", Mode::CloseAtOnce, port) {}
};

} // namespace tavrel::testing
