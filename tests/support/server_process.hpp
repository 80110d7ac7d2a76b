// `mcp` of the real program (or the test build) as a child on its standard streams, as an agent
// starts it: its input a pipe, its output a pipe or a stream socket (what many clients' process
// libraries give a child), its standard error a file; lines sent, answers read by id, its end
// waited for.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec/json.hpp"

namespace tavrel::testing {

class ServerProcess {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Output : std::uint8_t { Pipe, Socket };

    struct Options {
        // What is run: `{program} mcp` in `folder`.
        std::string program;
        std::filesystem::path folder;
        // The whole environment, "NAME=value" each.
        std::vector<std::string> environment;
        // Standard error goes here; nowhere when empty.
        std::filesystem::path err_file = {};
        Output output = Output::Pipe;
        // Signals the child is started ignoring, as `nohup` starts it.
        std::vector<int> ignored = {};
    };

    explicit ServerProcess(Options options) : m_err(options.err_file) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0)
            return;
        const bool piped = options.output == Output::Pipe;
        if ((piped ? ::pipe(out) : ::socketpair(AF_UNIX, SOCK_STREAM, 0, out)) != 0)
            return;
        // Made before the fork: the child only calls what is safe there.
        std::vector<char*> envp;
        for (auto& entry : options.environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string err = m_err.empty() ? std::string("/dev/null") : m_err.string();
        char* argv[] = {options.program.data(), const_cast<char*>("mcp"), nullptr};
        m_pid = ::fork();
        if (m_pid == 0) {
            for (const int number : options.ignored)
                ::signal(number, SIG_IGN);
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err_fd, STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1], err_fd})
                ::close(fd);
            if (::chdir(options.folder.c_str()) == 0)
                ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        close_input();
        close_output();
    }

    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] int output() const { return m_out; }

    // All of `text`, or false once the child no longer reads.
    bool send(std::string_view text) const {
        while (!text.empty()) {
            const ssize_t n = ::write(m_in, text.data(), text.size());
            if (n <= 0)
                return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool request(const std::string& id, const std::string& method,
                 const std::string& params = "{}") const {
        return send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method +
                    R"(","params":)" + params + "}\n");
    }
    void close_input() {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
    }
    void close_output() {
        if (m_out >= 0)
            ::close(m_out);
        m_out = -1;
    }

    // The next whole line of its output, when one comes within `limit`.
    std::optional<std::string> line(Clock::duration limit = std::chrono::seconds(60)) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (const auto feed = m_read.find('\n'); feed != std::string::npos) {
                std::string one = m_read.substr(0, feed);
                m_read.erase(0, feed + 1);
                return one;
            }
            if (!read_some(deadline))
                return std::nullopt;
        }
    }

    // The response to the request of id `id` (as written), when it comes within `limit`; the
    // lines read meanwhile are kept for later questions.
    std::optional<codec::json::Value> answer(const std::string& id,
                                             Clock::duration limit = std::chrono::seconds(60)) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            for (const auto& line : m_lines) {
                const codec::json::Value* got = line.find("id");
                if (got != nullptr && codec::json::write(*got) == id)
                    return line;
            }
            if (!read_some(deadline))
                return std::nullopt;
        }
    }
    // Every response read so far, in the order read.
    [[nodiscard]] const std::vector<codec::json::Value>& answers() const { return m_lines; }

    // Its wait status once it has ended within `limit` (a bound far beyond what it takes).
    std::optional<int> ended(Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (!m_status) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = status;
                break;
            }
            if (Clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_status;
    }

    // Whether it ignores the signal, or has a handler of its own for it, as /proc tells.
    [[nodiscard]] bool ignores(int number) const { return in_mask("SigIgn:", number); }
    [[nodiscard]] bool catches(int number) const { return in_mask("SigCgt:", number); }

    [[nodiscard]] std::string log() const {
        std::ifstream file(m_err);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

  private:
    [[nodiscard]] bool in_mask(std::string_view mask, int number) const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(mask))
                return ((std::stoull(line.substr(mask.size()), nullptr, 16) >> (number - 1)) &
                        1U) != 0;
        return false;
    }

    // Reads what is there into the lines; false once the deadline passed or the output ended.
    bool read_some(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{m_out, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return true;
        char buffer[65536];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        const std::size_t before = m_read.size();
        m_read.append(buffer, static_cast<std::size_t>(n));
        // Whole lines become answers too, so that `line` and `answer` may be mixed.
        for (std::size_t start = before == 0 ? 0 : m_read.rfind('\n', before - 1) + 1, end;
             (end = m_read.find('\n', start)) != std::string::npos; start = end + 1)
            if (auto parsed = codec::json::parse(m_read.substr(start, end - start)))
                m_lines.push_back(std::move(*parsed));
        return true;
    }

    std::filesystem::path m_err;
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_read;
    std::vector<codec::json::Value> m_lines;
    std::optional<int> m_status;
};

} // namespace tavrel::testing
