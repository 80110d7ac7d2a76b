// Standard input on POSIX systems: a readiness wait through the reactor, then a plain read of
// what is there.
#ifndef _WIN32

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/standard_input.hpp"

namespace tavrel::platform {

namespace asio = boost::asio;

struct StandardInput::State {
    explicit State(const asio::any_io_executor& executor) {
        // A descriptor of its own over the same input: closing it leaves standard input open.
        const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return;
        boost::system::error_code failed;
        descriptor.emplace(executor);
        descriptor->assign(fd, failed);
        if (failed) {
            ::close(fd);
            descriptor.reset();
        }
    }

    // Absent when standard input could not be registered: it is then read directly.
    std::optional<asio::posix::stream_descriptor> descriptor;
    // The reactor cannot wait on this input (a regular file, /dev/null): reads never wait.
    bool direct = false;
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
    for (;;) {
        if (m_state->descriptor && !m_state->direct) {
            auto [waited] = co_await m_state->descriptor->async_wait(
                asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
            if (waited == asio::error::operation_not_supported)
                m_state->direct = true;
            else if (waited == asio::error::operation_aborted)
                co_return core::fail(core::CoreError::io_errno(ECANCELED));
            else if (waited)
                co_return core::fail(core::CoreError::io(waited));
        }
        // Readable now (or never waits): the read takes what is there without blocking, unless
        // another reader of the same pipe took it first.
        const ssize_t n = ::read(STDIN_FILENO, buffer, size);
        if (n >= 0)
            co_return static_cast<std::size_t>(n);
        if (errno == EINTR || errno == EAGAIN)
            continue;
        co_return core::fail(core::CoreError::io_errno(errno));
    }
}

} // namespace tavrel::platform

#endif
