// A `tavrel mcp` the benchmarks start: its standard input and output on pipes, its standard error
// dropped (or sent to the file BENCH_ERR names), its environment the caller's with some
// variables set.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

  private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

} // namespace tavrel::bench
