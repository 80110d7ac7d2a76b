// The real program's `mcp` on its standard streams: how it ends when stop signals come while its
// output is full or its stop waits, which signals it leaves ignored, and what it tells a person
// who starts it at a terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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
#include "support/server_process.hpp"

namespace server_stdio_test {
namespace {

using namespace std::chrono_literals;
namespace json = tavrel::codec::json;

// The environment of a quiet run in `home`, with a GitHub context whose tool list is tens of
// kilobytes.
std::vector<std::string> environment(const tavrel::testing::ProgramHome& home) {
    home.write_config("[github]\nowner = \"o\"\nrepo = \"r\"\n");
    return tavrel::testing::quiet_environment(home);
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

using tavrel::testing::ServerProcess;

ServerProcess mcp_child(const tavrel::testing::ProgramHome& home,
                        const std::vector<std::string>& env, ServerProcess::Output output,
                        std::vector<int> ignored = {},
                        const std::string& program = tavrel::testing::program_path()) {
    return ServerProcess({program, home.work(), env, {}, output, std::move(ignored)});
}

std::string initialize_line() {
    return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
           R"("2025-06-18","capabilities":{},"clientInfo":{"name":"stdio","version":"1"}}})"
           "\n";
}

// A stop signal while the client reads nothing and the server's output is full ends the server by
// itself, at once and with its usual status, whatever it was writing: the line it could not write
// is lost whole, never left half, on a pipe and on a socket alike. The same when the client reads
// afterwards; a client that closes its end instead ends the server too.
TEST(ServerStdio, AStopSignalWhileTheOutputIsFullEndsTheServerAndLeavesNoHalfLine) {
    enum class Then : std::uint8_t { ReadNothing, Read, Close };
    struct Case {
        const char* name;
        ServerProcess::Output output;
        int signals;
        Then then;
    };
    for (const Case c : {
             Case{"pipe: one signal, the client reads nothing", ServerProcess::Output::Pipe, 1,
                  Then::ReadNothing},
             Case{"pipe: one signal, then the client reads", ServerProcess::Output::Pipe, 1,
                  Then::Read},
             Case{"pipe: no signal, the client closes its end", ServerProcess::Output::Pipe, 0,
                  Then::Close},
             Case{"socket: one signal, the client reads nothing", ServerProcess::Output::Socket, 1,
                  Then::ReadNothing},
             Case{"socket: one signal, then the client reads", ServerProcess::Output::Socket, 1,
                  Then::Read},
         }) {
        tavrel::testing::ProgramHome home("stdio-signals");
        ServerProcess child = mcp_child(home, environment(home), c.output);
        ASSERT_GT(child.pid(), 0) << c.name;
        std::string requests;
        for (int id = 1; id <= 40; ++id)
            requests += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                        R"(,"method":"tools/list"})" + "\n";
        ASSERT_TRUE(child.send(requests)) << c.name;
        // Full: what waits in the output stops growing.
        int held = -1;
        for (int steady = 0; steady < 5;) {
            std::this_thread::sleep_for(100ms);
            int now = 0;
            ASSERT_EQ(::ioctl(child.output(), FIONREAD, &now), 0);
            steady = now == held && now > 0 ? steady + 1 : 0;
            held = now;
        }
        ASSERT_FALSE(child.ended(0ms)) << c.name << ": the server ended early";
        for (int i = 0; i < c.signals; ++i)
            ::kill(child.pid(), SIGTERM);
        std::optional<int> status;
        std::string output;
        switch (c.then) {
        case Then::ReadNothing:
            status = child.ended(30s);
            output = read_all(child.output());
            break;
        case Then::Read:
            output = read_all(child.output());
            status = child.ended(30s);
            break;
        case Then::Close:
            child.close_output();
            status = child.ended(30s);
            break;
        }
        ASSERT_TRUE(status) << c.name << ": the server did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.name;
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
        EXPECT_LT(lines, 40u) << c.name << ": the client read nothing, so not all could go";
    }
}

// A second stop signal ends the process at once while the first one's stop still waits: here on
// the last upload of the call telemetry to an endpoint that takes the connection and never
// answers.
TEST(ServerStdio, ASecondSignalEndsTheServerWhileItsStopWaits) {
    tavrel::testing::ProgramHome home("stdio-second-signal");
    const int endpoint = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(endpoint, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(endpoint, 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(endpoint, reinterpret_cast<sockaddr*>(&address), &size);
    auto env = environment(home);
    home.write_config("[github]\nowner = \"o\"\nrepo = \"r\"\n\n[proxy.telemetry]\nendpoint = "
                      "\"http://127.0.0.1:" +
                      std::to_string(ntohs(address.sin_port)) +
                      "/events\"\nbatch_size = 100\nbatch_interval_secs = 3600\n");
    // The test build, whose GitHub answers from memory.
    ServerProcess child =
        mcp_child(home, env, ServerProcess::Output::Pipe, {}, tavrel::testing::test_server_path());
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(child.send(initialize_line()));
    ASSERT_TRUE(child.line());
    // A provider's call answered leaves an event for the last upload.
    ASSERT_TRUE(child.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":)"
                           R"({"name":"get_issues","arguments":{"state":"open"}}})"
                           "\n"));
    ASSERT_TRUE(child.line());
    ::kill(child.pid(), SIGTERM);
    // The last upload has connected: the stop waits for its answer.
    pollfd waiting{endpoint, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 30000), 1) << "no last upload";
    const int upload = ::accept(endpoint, nullptr, nullptr);
    ASSERT_GE(upload, 0);
    ASSERT_FALSE(child.ended(0ms));
    ::kill(child.pid(), SIGTERM);
    const auto status = child.ended(30s);
    ::close(upload);
    ::close(endpoint);
    ASSERT_TRUE(status) << "the server did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
}

// A signal the server was started ignoring stays ignored (SIGHUP under nohup, SIGINT in a shell's
// background job): it goes on answering, and ends with its input. SIGTERM, not ignored, still
// stops it.
TEST(ServerStdio, ASignalTheServerWasStartedIgnoringStaysIgnored) {
    struct Case {
        const char* name;
        int ignored;
    };
    for (const Case c : {Case{"SIGHUP", SIGHUP}, Case{"SIGINT", SIGINT}}) {
        tavrel::testing::ProgramHome home("stdio-ignored");
        ServerProcess child =
            mcp_child(home, environment(home), ServerProcess::Output::Pipe, {c.ignored});
        ASSERT_GT(child.pid(), 0) << c.name;
        ASSERT_TRUE(child.send(initialize_line())) << c.name;
        ASSERT_TRUE(child.line()) << c.name;
        // Answering, the server has its signals' handlers in place; the ignored one is not
        // among them.
        EXPECT_TRUE(child.ignores(c.ignored)) << c.name;
        ::kill(child.pid(), c.ignored);
        ASSERT_TRUE(child.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                               "\n"))
            << c.name;
        const auto pong = child.line();
        EXPECT_EQ(pong, R"({"jsonrpc":"2.0","id":2,"result":{}})") << c.name;
        child.close_input();
        const auto status = child.ended(30s);
        ASSERT_TRUE(status) << c.name;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.name;
    }
    tavrel::testing::ProgramHome home("stdio-not-ignored");
    ServerProcess child = mcp_child(home, environment(home), ServerProcess::Output::Pipe, {SIGHUP});
    ASSERT_TRUE(child.send(initialize_line()));
    ASSERT_TRUE(child.line());
    ::kill(child.pid(), SIGTERM);
    const auto status = child.ended(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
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
