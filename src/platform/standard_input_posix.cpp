// Standard input on POSIX systems: a read of what is there without waiting, and a readiness wait
// through the reactor when nothing is, on a description of this process's own, so that the mode
// of standard input's (shared with the parent and whoever else reads it) stays as it was given.
#ifndef _WIN32

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/epoll.h>
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/standard_input.hpp"

namespace tavrel::platform {

namespace asio = boost::asio;

namespace {

// Where nothing can be waited on without changing standard input's mode, it is looked at again
// after a short pause, longer while nothing comes, at most a twentieth of a second.
constexpr int k_longest_pause_ms = 50;

// How standard input is read by a coroutine.
enum class Way {
    // A pipe, a FIFO or a terminal opened again, non-blocking: read and waited on through it.
    Own,
    // A socket (or anything else that cannot be opened again) whose readiness an epoll instance of
    // this process's own reports; a socket is then read without waiting whatever its mode.
    Watched,
    // Nothing to wait on: looked at without waiting, between pauses.
    Paused,
    // A file, or anything the system cannot wait on: reading never waits for long.
    Direct,
};

// The same input opened anew for this process alone, non-blocking; -1 where it cannot be (no
// /proc, no right to open it, not the same input). A file is never opened again: its offset,
// which the parent may rely on, would not move.
int open_again(const struct stat& input) {
#ifdef __linux__
    if (!S_ISFIFO(input.st_mode) && !::isatty(STDIN_FILENO))
        return -1;
    // A terminal opened again does not become this process's controlling terminal.
    const int fd = ::open("/proc/self/fd/0", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_ino != input.st_ino ||
        opened.st_dev != input.st_dev) {
        ::close(fd);
        return -1;
    }
    return fd;
#else
    (void)input;
    return -1;
#endif
}

// An epoll instance that reports when standard input is readable, -1 where there is none; `file`
// tells the system cannot wait on standard input at all.
int watch(bool& file) {
#ifdef __linux__
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0)
        return -1;
    epoll_event wanted{};
    wanted.events = EPOLLIN;
    if (::epoll_ctl(fd, EPOLL_CTL_ADD, STDIN_FILENO, &wanted) != 0) {
        file = errno == EPERM;
        ::close(fd);
        return -1;
    }
    return fd;
#else
    (void)file;
    return -1;
#endif
}

// Readable, at its end, or failed, now.
bool ready_now() {
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

} // namespace

struct StandardInput::State {
    explicit State(const asio::any_io_executor& executor) : executor(executor) {
        struct stat input {};
        if (::fstat(STDIN_FILENO, &input) != 0)
            return;
        if (S_ISREG(input.st_mode) || S_ISDIR(input.st_mode) || S_ISBLK(input.st_mode))
            return;
        socket = S_ISSOCK(input.st_mode);
        int fd = open_again(input);
        Way found = Way::Own;
        if (fd < 0) {
            bool file = false;
            fd = watch(file);
            if (file)
                return;
            found = fd < 0 ? Way::Paused : Way::Watched;
        }
        way = found;
        if (fd < 0)
            return;
        boost::system::error_code failed;
        descriptor.emplace(executor);
        descriptor->assign(fd, failed);
        if (failed) {
            ::close(fd);
            descriptor.reset();
            way = Way::Paused;
        }
    }

    // What one read without waiting takes: a count, 0 at the end of input, or -errno (EAGAIN
    // when nothing is there).
    ssize_t read_now(char* buffer, std::size_t size) {
        for (;;) {
            ssize_t n = 0;
            if (way == Way::Own)
                n = ::read(descriptor->native_handle(), buffer, size);
            else if (socket && way != Way::Direct)
                n = ::recv(STDIN_FILENO, buffer, size, MSG_DONTWAIT);
            else if (way == Way::Direct || ready_now())
                n = ::read(STDIN_FILENO, buffer, size);
            else
                return -EAGAIN;
            if (n >= 0)
                return n;
            if (errno != EINTR)
                return errno == EWOULDBLOCK ? -EAGAIN : -errno;
        }
    }

    asio::any_io_executor executor;
    Way way = Way::Direct;
    bool socket = false;
    // Over the description opened again, or the epoll instance; absent otherwise.
    std::optional<asio::posix::stream_descriptor> descriptor;
    // The reactor refused to wait on the descriptor: pauses instead.
    bool pausing = false;
    std::optional<asio::steady_timer> pause;
    // The pipe's room was asked for once: what the system refused it refuses again.
    bool grown = false;
};

StandardInput::StandardInput(const asio::any_io_executor& executor)
    : m_state(std::make_unique<State>(executor)) {}

StandardInput::~StandardInput() = default;

core::Result<std::size_t> StandardInput::read_some_blocking(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The parent gave it non-blocking: wait for it here rather than change that.
            pollfd ready{STDIN_FILENO, POLLIN, 0};
            (void)::poll(&ready, 1, -1);
            continue;
        }
        if (errno != EINTR)
            return core::fail(core::CoreError::io_errno(errno));
    }
}

void StandardInput::expect_long_input(std::size_t bytes) {
    if (m_state->grown)
        return;
    m_state->grown = true;
#ifdef F_SETPIPE_SZ
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) != 0 || !S_ISFIFO(status.st_mode))
        return;
    const int size = ::fcntl(STDIN_FILENO, F_GETPIPE_SZ);
    // Refused beyond the system's bound for this user: the pipe stays as it was.
    if (size > 0 && static_cast<std::size_t>(size) < bytes)
        (void)::fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(bytes));
#else
    (void)bytes;
#endif
}

asio::awaitable<core::Result<std::size_t>> StandardInput::read_some(char* buffer,
                                                                    std::size_t size) {
    State& state = *m_state;
    for (int pause_ms = 1;;) {
        // What is there first: the reactor tells only of what comes after it is asked.
        const ssize_t n = state.read_now(buffer, size);
        if (n >= 0)
            co_return static_cast<std::size_t>(n);
        if (n != -EAGAIN)
            co_return core::fail(core::CoreError::io_errno(static_cast<int>(-n)));
        // No structured binding: GCC 12 mishandles them in coroutines.
        boost::system::error_code waited;
        if (state.descriptor && !state.pausing) {
            const auto woken = co_await state.descriptor->async_wait(
                asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
            waited = std::get<0>(woken);
            // The reactor cannot wait on it after all: it is looked at between pauses.
            if (waited && waited != asio::error::operation_aborted) {
                state.pausing = true;
                waited.clear();
            }
        } else {
            if (!state.pause)
                state.pause.emplace(state.executor);
            state.pause->expires_after(std::chrono::milliseconds(pause_ms));
            const auto paused =
                co_await state.pause->async_wait(asio::as_tuple(asio::use_awaitable));
            waited = std::get<0>(paused);
            pause_ms = std::min(pause_ms * 2, k_longest_pause_ms);
        }
        if (waited == asio::error::operation_aborted)
            co_return core::fail(core::CoreError::io_errno(ECANCELED));
    }
}

} // namespace tavrel::platform

#endif
