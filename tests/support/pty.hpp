// Driving code under a pseudo-terminal: reading what it wrote, and running a body in a child
// whose standard streams are a terminal while keys are typed at it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrel::testing {

// Reads the terminal until `needle` has appeared in all that was read, or a few seconds passed.
inline bool read_until(int master, std::string& screen, std::string_view needle) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen.find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        screen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

struct PtyRun {
    std::string screen; // everything the child wrote to the terminal
    std::string result; // what the child reported on its pipe
    int status = -1;
};

// Runs `body` in a child whose standard streams are a new terminal of the given size; the child
// reports its answer through a pipe. Each step waits for a text on the screen, then types keys.
// The body flushes what it wrote through the C++ streams: the child ends without doing so.
inline PtyRun run_in_pty(const std::function<std::string()>& body,
                         const std::vector<std::pair<std::string, std::string>>& steps,
                         unsigned short rows = 30, unsigned short columns = 100) {
    PtyRun run;
    int report[2];
    if (::pipe(report) != 0)
        return run;
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        ::close(report[0]);
        const std::string answer = body();
        (void)!::write(report[1], answer.data(), answer.size());
        ::close(report[1]);
        _exit(0);
    }
    ::close(report[1]);
    for (const auto& [wait_for, keys] : steps) {
        EXPECT_TRUE(read_until(master, run.screen, wait_for)) << "never saw " << wait_for;
        (void)!::write(master, keys.data(), keys.size());
    }
    // The rest of the output, until the child closes the terminal.
    read_until(master, run.screen, "\x01never\x01");
    // A child still waiting for keys nobody types (a question the steps did not expect) is
    // stopped, so the test fails instead of hanging.
    // It may close the terminal a moment before it is gone.
    bool ended = false;
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!(ended = ::waitpid(pid, &run.status, WNOHANG) == pid) &&
           std::chrono::steady_clock::now() < grace)
        ::usleep(10000);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &run.status, 0);
        ADD_FAILURE() << "the child was still running; the screen:\n" << run.screen;
    }
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        run.result.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    ::close(master);
    return run;
}

} // namespace tavrel::testing
