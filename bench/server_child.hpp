// A `tavrel mcp` the benchmarks start: its standard input and output on pipes, its standard error
// dropped (or sent to the file BENCH_ERR names), its environment the caller's with some
// variables set.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel::bench {

// A folder of its own under the temporary one, `prefix` + name + the process id, removed with it.
class Home {
  public:
    Home(std::string_view prefix, std::string_view name)
        : m_path(std::filesystem::temp_directory_path() /
                 (std::string(prefix) + std::string(name) + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(m_path);
    }
    ~Home() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

class ServerChild {
  public:
    // `arguments` follow the program's name; `environment` is set in the child before it starts.
    ServerChild(const char* program, std::vector<const char*> arguments,
                const std::vector<std::pair<const char*, std::string>>& environment) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        arguments.insert(arguments.begin(), program);
        arguments.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const char* err_path = std::getenv("BENCH_ERR");
            if (std::FILE* err = std::fopen(err_path ? err_path : "/dev/null", "w"))
                ::dup2(::fileno(err), 2);
            ::close(in[1]);
            ::close(out[0]);
            for (const auto& [name, value] : environment)
                ::setenv(name, value.c_str(), 1);
            ::execv(program, const_cast<char* const*>(arguments.data()));
            std::_Exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    // Its input closed, the server ends, and is waited for.
    ~ServerChild() {
        if (m_in >= 0)
            ::close(m_in);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;

    // Not above zero when the server could not be started.
    [[nodiscard]] pid_t pid() const { return m_pid; }
    // The server's standard output, for the caller's own reading.
    [[nodiscard]] int output() const { return m_out; }

    bool send(std::string_view line) {
        while (!line.empty()) {
            const ssize_t sent = ::write(m_in, line.data(), line.size());
            if (sent <= 0)
                return false;
            line.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // The next line of standard output handed to `each` in pieces as they come, its line feed
    // left out, so that a caller keeps of a long line only what it measures. True once the line
    // ended; false when the output ends or `until` passes first.
    template <class Each>
    bool read_line(Each&& each,
                   std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) {
        for (;;) {
            if (m_at == m_end) {
                if (until) {
                    pollfd ready{m_out, POLLIN, 0};
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        *until - std::chrono::steady_clock::now());
                    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                        return false;
                }
                const ssize_t got = ::read(m_out, m_buffer.data(), m_buffer.size());
                if (got <= 0)
                    return false;
                m_at = 0;
                m_end = static_cast<std::size_t>(got);
            }
            const std::string_view bytes(m_buffer.data() + m_at, m_end - m_at);
            const std::size_t feed = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, feed);
            m_at += piece.size() + (feed == bytes.npos ? 0 : 1);
            each(piece);
            if (feed != bytes.npos)
                return true;
        }
    }

  private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::vector<char> m_buffer = std::vector<char>(1 << 20);
    std::size_t m_at = 0;
    std::size_t m_end = 0;
};

// A client's first lines: initialize as `client`, the initialized notification and a tools/list
// of id 2.
inline std::string session_start(std::string_view client) {
    return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
           R"("2025-06-18","capabilities":{},"clientInfo":{"name":")" +
           std::string(client) + R"(","version":"1"}}})" + "\n" +
           "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" +
           "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n";
}

} // namespace tavrel::bench
