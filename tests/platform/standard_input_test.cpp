// Standard input read by a coroutine: whatever it is (a pipe, a terminal, a socket, a file), the
// mode of the description the parent gave stays as it was, while the reader waits and after, and
// what comes is read whole and in order, in reads smaller than what is there.
#ifndef _WIN32

#include "platform/standard_input.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace standard_input_test {
namespace {

namespace asio = boost::asio;
using tavrel::platform::StandardInput;

const std::vector<std::string> k_rounds = {"first line\n", "second, longer line\n", "3\n"};

// Standard input is `given` while the test reads it; the process's own comes back after.
class GivenInput {
  public:
    explicit GivenInput(int given) : m_saved(::dup(STDIN_FILENO)) { ::dup2(given, STDIN_FILENO); }
    ~GivenInput() {
        ::dup2(m_saved, STDIN_FILENO);
        ::close(m_saved);
    }
    GivenInput(const GivenInput&) = delete;
    GivenInput& operator=(const GivenInput&) = delete;

  private:
    int m_saved;
};

// Reads standard input (the `given` descriptor) while the rounds are written to `writer` one at a
// time, each once the reader waits for it; with `ends`, the writer is closed after the last and
// the reader sees the end of input. The given descriptor's mode is looked at while the reader
// waits, after each read and once the reader is gone.
void reads_rounds_keeping_the_mode(int given, int writer, bool ends) {
    const int mode = ::fcntl(given, F_GETFL);
    ASSERT_GE(mode, 0);
    std::string got;
    std::size_t rounds_read = 0;
    bool ended = false;
    bool reader_done = false;
    std::vector<int> modes_seen;
    {
        GivenInput input_given(given);
        asio::io_context io;
        StandardInput input(io.get_executor());
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                struct Done {
                    bool& done;
                    ~Done() { done = true; }
                } done{reader_done};
                std::string expected;
                for (const std::string& round : k_rounds) {
                    expected += round;
                    while (got.size() < expected.size()) {
                        // Smaller than a round: what is left of it is there before the next read.
                        char buffer[4];
                        auto n = co_await input.read_some(buffer, sizeof buffer);
                        modes_seen.push_back(::fcntl(given, F_GETFL));
                        if (!n || *n == 0) {
                            ADD_FAILURE() << "the read ended early, after " << got.size();
                            co_return;
                        }
                        got.append(buffer, *n);
                    }
                    ++rounds_read;
                }
                if (ends) {
                    char buffer[4];
                    auto n = co_await input.read_some(buffer, sizeof buffer);
                    ended = n && *n == 0;
                }
            },
            asio::detached);
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                for (std::size_t i = 0; i < k_rounds.size(); ++i) {
                    // The reader ran first and found nothing: it waits now.
                    co_await asio::post(io, asio::use_awaitable);
                    modes_seen.push_back(::fcntl(given, F_GETFL));
                    const std::string& round = k_rounds[i];
                    if (::write(writer, round.data(), round.size()) !=
                        static_cast<ssize_t>(round.size())) {
                        ADD_FAILURE() << "the round was not written whole";
                        co_return;
                    }
                    while (rounds_read == i && !reader_done)
                        co_await asio::post(io, asio::use_awaitable);
                }
                if (ends)
                    ::close(writer);
            },
            asio::detached);
        io.run();
    }
    EXPECT_EQ(got, k_rounds[0] + k_rounds[1] + k_rounds[2]);
    EXPECT_EQ(ended, ends);
    EXPECT_FALSE(modes_seen.empty());
    for (std::size_t i = 0; i < modes_seen.size(); ++i)
        EXPECT_EQ(modes_seen[i], mode) << "look " << i;
    EXPECT_EQ(::fcntl(given, F_GETFL), mode);
}

TEST(StandardInput, APipeIsReadWithoutChangingItsMode) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    reads_rounds_keeping_the_mode(ends[0], ends[1], true);
    ::close(ends[0]);
}

TEST(StandardInput, ATerminalIsReadWithoutChangingItsMode) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const char* name = ::ptsname(master);
    ASSERT_NE(name, nullptr);
    const int terminal = ::open(name, O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Bytes as written: no echo, no line editing.
    termios raw{};
    ASSERT_EQ(::tcgetattr(terminal, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &raw), 0);
    reads_rounds_keeping_the_mode(terminal, master, false);
    ::close(terminal);
    ::close(master);
}

// What many clients' process libraries give a child: a socket, which cannot be opened again.
TEST(StandardInput, ASocketIsReadWithoutChangingItsMode) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    reads_rounds_keeping_the_mode(ends[0], ends[1], true);
    ::close(ends[0]);
}

// A file is read from where the parent left it, and its offset moves as standard input's does.
TEST(StandardInput, AFileIsReadFromItsOffsetToItsEnd) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = ::fileno(file);
    const std::string text = "skipped|" + k_rounds[0] + k_rounds[1];
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(::lseek(fd, 8, SEEK_SET), 8);
    const int mode = ::fcntl(fd, F_GETFL);
    std::string got;
    bool ended = false;
    {
        GivenInput input_given(fd);
        asio::io_context io;
        StandardInput input(io.get_executor());
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                for (;;) {
                    char buffer[7];
                    auto n = co_await input.read_some(buffer, sizeof buffer);
                    if (!n)
                        co_return;
                    if (*n == 0) {
                        ended = true;
                        co_return;
                    }
                    got.append(buffer, *n);
                }
            },
            asio::detached);
        io.run();
    }
    EXPECT_EQ(got, k_rounds[0] + k_rounds[1]);
    EXPECT_TRUE(ended);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(text.size()));
    EXPECT_EQ(::fcntl(fd, F_GETFL), mode);
    std::fclose(file);
}

} // namespace
} // namespace standard_input_test

#endif
