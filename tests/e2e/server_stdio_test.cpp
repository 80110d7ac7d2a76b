// The real program's `mcp` on its standard streams: how it ends when stop signals come while its
// output is full, and what it tells a person who starts it at a terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/program_home.hpp"

namespace server_stdio_test {
namespace {

using namespace std::chrono_literals;
namespace json = tavrel::codec::json;

// The environment of a quiet run in `home`, with a GitHub context whose tool list is tens of
// kilobytes.
std::vector<std::string> environment(const tavrel::testing::ProgramHome& home) {
    home.write_config("[github]\nowner = \"o\"\nrepo = \"r\"\n");
    const char* path = std::getenv("PATH");
    return {"PATH=" + std::string(path ? path : ""),
            "HOME=" + home.home().string(),
            "TAVREL_SKIP_KEYCHAIN=1",
            "TAVREL_GITHUB_TOKEN=t",
            "NO_COLOR=1",
            "all_proxy=http://127.0.0.1:1",
            "no_proxy=127.0.0.1"};
}

[[noreturn]] void exec_mcp(const tavrel::testing::ProgramHome& home,
                           const std::vector<std::string>& env) {
    std::vector<char*> envp;
    for (const auto& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const std::string program = tavrel::testing::program_path();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("mcp"), nullptr};
    if (::chdir(home.work().c_str()) == 0)
        ::execve(program.c_str(), argv, envp.data());
    _exit(127);
}

// Waits for the child for up to `limit`; its wait status, or nothing while it still runs.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

std::string read_all(int fd) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Stop signals while the client reads nothing and the server's output pipe is full: the line
// being written is never left half. After one signal the line goes on once the client reads, and
// the server then ends by itself; a second signal ends it at once, even while the write waits. A
// client that closes its end instead ends the server too.
TEST(ServerStdio, StopSignalsWhileTheOutputIsFullLeaveNoHalfLine) {
    enum class Then : std::uint8_t { Read, Wait, Close };
    struct Case {
        const char* name;
        int signals;
        Then then;
    };
    for (const Case c : {Case{"one signal, then the client reads", 1, Then::Read},
                         Case{"two signals", 2, Then::Wait},
                         Case{"no signal, the client closes its end", 0, Then::Close}}) {
        tavrel::testing::ProgramHome home("stdio-signals");
        const auto env = environment(home);
        int in[2];
        int out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1], quiet})
                ::close(fd);
            exec_mcp(home, env);
        }
        ::close(in[0]);
        ::close(out[1]);
        std::string requests;
        for (int id = 1; id <= 40; ++id)
            requests += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                        R"(,"method":"tools/list"})" + "\n";
        ASSERT_EQ(::write(in[1], requests.data(), requests.size()),
                  static_cast<ssize_t>(requests.size()));
        // Full: what waits in the pipe stops growing.
        int held = -1;
        for (int steady = 0; steady < 5;) {
            std::this_thread::sleep_for(100ms);
            int now = 0;
            ASSERT_EQ(::ioctl(out[0], FIONREAD, &now), 0);
            steady = now == held && now > 0 ? steady + 1 : 0;
            held = now;
        }
        ASSERT_FALSE(wait_for(pid, 0ms)) << c.name << ": the server ended early";
        for (int i = 0; i < c.signals; ++i) {
            ::kill(pid, SIGTERM);
            std::this_thread::sleep_for(200ms);
        }
        std::optional<int> status;
        std::string output;
        switch (c.then) {
        case Then::Read:
            output = read_all(out[0]);
            status = wait_for(pid, 10s);
            break;
        case Then::Wait:
            status = wait_for(pid, 10s);
            output = read_all(out[0]);
            break;
        case Then::Close:
            ::close(out[0]);
            out[0] = -1;
            status = wait_for(pid, 10s);
            break;
        }
        if (!status) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(in[1]);
        if (out[0] >= 0)
            ::close(out[0]);
        ASSERT_TRUE(status) << c.name << ": the server did not end";
        if (c.then == Then::Wait) {
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << c.name;
        } else {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.name;
        }
        if (c.then == Then::Close)
            continue;
        ASSERT_FALSE(output.empty()) << c.name;
        EXPECT_EQ(output.back(), '\n') << c.name << ": ends in a half line of "
                                       << output.size() - output.rfind('\n') - 1 << " bytes";
        std::size_t lines = 0;
        for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos;
             start = end + 1, ++lines)
            EXPECT_TRUE(json::parse(output.substr(start, end - start))) << c.name;
        EXPECT_GT(lines, 0u) << c.name;
    }
}

// At a terminal the command says, in one line, what it waits for; an agent's pipe hears nothing.
TEST(ServerStdio, AtATerminalItSaysItWaitsForAClient) {
    const std::string notice = "tavrel mcp is waiting for an MCP client on standard input";
    tavrel::testing::ProgramHome home("stdio-terminal");
    const auto env = environment(home);
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0)
        exec_mcp(home, env);
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (screen.find(notice) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0)
            break;
        screen.append(buffer, static_cast<std::size_t>(n));
    }
    // Ctrl-D: the end of its input, and of the server.
    (void)!::write(terminal, "\x04", 1);
    const auto status = wait_for(pid, 10s);
    if (!status) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(terminal);
    const auto at = screen.find(notice);
    ASSERT_NE(at, std::string::npos) << screen;
    EXPECT_EQ(screen.find(notice, at + 1), std::string::npos) << screen;
    EXPECT_EQ(screen.substr(at, screen.find('\n', at) + 1 - at),
              notice + " (agents start it themselves; Ctrl-D ends it)\r\n");
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    const auto piped = home.tavrel("mcp </dev/null", "TAVREL_GITHUB_TOKEN=t");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err.find(notice), std::string::npos) << piped.err;
}

} // namespace
} // namespace server_stdio_test
