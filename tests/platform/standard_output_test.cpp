// Standard output for a line protocol: a piece longer than any pipe holds, written while signals
// interrupt it (their handlers ask for no restart), or by a coroutine to a reader that pauses,
// arrives whole and in order.
#ifndef _WIN32

#include "platform/standard_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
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

// The coroutine's pieces, one longer than the largest pipe, go out whole and in order to a reader
// that pauses now and then, the pipe grown as far as the system lets a process grow one, and
// standard output's own description (which other programs may share) left blocking.
TEST(StandardOutput, AnAsyncPieceLongerThanThePipeGoesWholeAndLeavesTheOutputBlocking) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    const std::string head(5 * mib + 123, 'h');
    const std::string tail = "tail\n";
    const std::string next = "next\n";
    int probe[2];
    ASSERT_EQ(::pipe(probe), 0);
    const bool may_grow = ::fcntl(probe[1], F_SETPIPE_SZ, static_cast<int>(mib)) >= int{mib};
    ::close(probe[0]);
    ::close(probe[1]);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        int code = 1;
        {
            boost::asio::io_context io;
            tavrel::platform::StandardOutput output;
            boost::asio::co_spawn(
                io,
                [&]() -> boost::asio::awaitable<void> {
                    const std::string_view first[] = {head, tail};
                    const std::string_view second[] = {next};
                    if ((co_await output.async_write(first)) &&
                        (co_await output.async_write(second)))
                        code = (::fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) != 0 ? 2 : 0;
                },
                boost::asio::detached);
            io.run();
        }
        _exit(code);
    }
    ::close(out[1]);
    std::string got;
    char buffer[65536];
    int pipe_size = 0;
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        // Grown before the first of its parts went: nothing was read yet.
        if (got.empty())
            pipe_size = ::fcntl(out[0], F_GETPIPE_SZ);
        got.append(buffer, static_cast<std::size_t>(n));
        // Now and then the reader looks away: the writer waits for it.
        if (got.size() % (3 * mib) < static_cast<std::size_t>(n))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: standard output was left non-blocking";
    EXPECT_EQ(got.size(), head.size() + tail.size() + next.size());
    EXPECT_TRUE(got == head + tail + next);
    if (may_grow) {
        EXPECT_GE(pipe_size, int{mib});
    }
}

} // namespace
} // namespace standard_output_test

#endif
