// Standard output for a line protocol: a piece longer than any pipe holds, written while signals
// interrupt it (their handlers ask for no restart), arrives whole and in order.
#ifndef _WIN32

#include "platform/standard_output.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace standard_output_test {
namespace {

extern "C" void note_signal(int) {}

TEST(StandardOutput, AWriteThatSignalsInterruptGoesOnUntilWhole) {
    // Past the largest pipe the system grows to: written while the reader waits.
    const std::string head(3 << 20, 'h');
    const std::string tail = "tail\n";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct sigaction interrupting {};
        interrupting.sa_handler = note_signal;
        sigemptyset(&interrupting.sa_mask);
        ::sigaction(SIGUSR1, &interrupting, nullptr);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const std::string_view parts[] = {head, tail};
        _exit(tavrel::platform::StandardOutput().write(parts) ? 0 : 1);
    }
    ::close(out[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 20; ++i) {
        ::kill(pid, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got.size(), head.size() + tail.size());
    EXPECT_TRUE(got == head + tail);
}

} // namespace
} // namespace standard_output_test

#endif
