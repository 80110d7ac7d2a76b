// Running a body in a child process with a network of its own: only the loopback interface, which
// also holds a non-loopback address, so a test can reach a host that is not loopback without
// leaving the machine.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tavrel::testing {

// An address of 198.18.0.0/15, kept for tests of networks, so it names no real host.
inline constexpr const char* k_namespace_address = "198.18.0.7";

// What `body` returned, run in a child whose network namespace has `lo` up with
// k_namespace_address on it; none when no namespace of its own can be made (no privilege), so
// the caller skips. The body reports through its answer: the child's test failures are its own,
// and a child that ends otherwise answers with its status.
inline std::optional<std::string>
run_in_network_namespace(const std::function<std::string()>& body) {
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

// A port on `address` that accepts every connection and closes it at once, counting them:
// whatever the client speaks, a TLS handshake included, ends there without waiting.
class ClosingListener {
  public:
    explicit ClosingListener(const std::string& address)
        : m_acceptor(m_io,
                     boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(address), 0)),
          m_address(address) {
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~ClosingListener() {
        m_io.stop();
        m_thread.join();
    }
    ClosingListener(const ClosingListener&) = delete;
    ClosingListener& operator=(const ClosingListener&) = delete;

    // "https://{address}:{port}{path}".
    [[nodiscard]] std::string https_url(const std::string& path) const {
        return "https://" + m_address + ":" + std::to_string(m_acceptor.local_endpoint().port()) +
               path;
    }
    [[nodiscard]] std::size_t connections() const { return m_connections; }

  private:
    void accept() {
        m_acceptor.async_accept(
            [this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
                if (error)
                    return;
                ++m_connections;
                socket.close();
                accept();
            });
    }

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::string m_address;
    std::atomic<std::size_t> m_connections{0};
    std::thread m_thread;
};

} // namespace tavrel::testing
