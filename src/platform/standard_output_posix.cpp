// Standard output on POSIX systems: gathered writes retried until whole, and on Linux a pipe's
// free room checked first, so that a line is written at once or not at all.
#ifndef _WIN32

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/standard_output.hpp"

namespace tavrel::platform {

namespace {

// The most a pipe is grown to for one piece: what an unprivileged process may ask on Linux.
constexpr std::size_t k_largest_pipe = std::size_t{1} << 20;

void pause_for(int ms) {
    timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted pause is as good as a finished one: the caller looks again.
    (void)::nanosleep(&pause, nullptr);
}

// Waits until the pipe on standard output has room for `bytes`, when the system can tell: a
// pipe's reader empties it by whole writes, so the room is looked at again after a short pause
// (longer while nothing changes, at most a twentieth of a second).
void wait_for_room(std::size_t bytes) {
#ifdef F_GETPIPE_SZ
    long long capacity = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (capacity <= 0)
        return;
    if (bytes > static_cast<std::size_t>(capacity) && bytes <= k_largest_pipe) {
        const int grown = ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(bytes));
        if (grown > 0)
            capacity = grown;
    }
    if (bytes > static_cast<std::size_t>(capacity))
        return;
    for (int pause_ms = 1;;) {
        // A pipe nobody reads any more keeps what was left in it: the write that follows fails.
        pollfd ready{STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&ready, 1, 0) < 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return;
        int queued = 0;
        if (::ioctl(STDOUT_FILENO, FIONREAD, &queued) != 0 || queued < 0)
            return;
        if (capacity - queued >= static_cast<long long>(bytes))
            return;
        pause_for(pause_ms);
        pause_ms = std::min(pause_ms * 2, 50);
    }
#else
    (void)bytes;
#endif
}

} // namespace

StandardOutput::StandardOutput() {
    struct stat status {};
    m_pipe = ::fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
}

core::Result<void> StandardOutput::write(std::span<const std::string_view> parts) {
    std::vector<iovec> pieces;
    pieces.reserve(parts.size());
    std::size_t total = 0;
    for (std::string_view part : parts) {
        if (part.empty())
            continue;
        pieces.push_back({const_cast<char*>(part.data()), part.size()});
        total += part.size();
    }
    if (m_pipe)
        wait_for_room(total);
    std::size_t first = 0;
    while (first < pieces.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
        const ssize_t n = ::writev(STDOUT_FILENO, pieces.data() + first, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Another program sharing the output made it non-blocking: wait for room.
                pollfd ready{STDOUT_FILENO, POLLOUT, 0};
                (void)::poll(&ready, 1, -1);
                continue;
            }
            return core::fail(core::CoreError::io_errno(errno));
        }
        // Past what went out: whole pieces, then into the next one.
        auto written = static_cast<std::size_t>(n);
        while (first < pieces.size() && written >= pieces[first].iov_len) {
            written -= pieces[first].iov_len;
            ++first;
        }
        if (written > 0) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + written;
            pieces[first].iov_len -= written;
        }
    }
    return {};
}

} // namespace tavrel::platform

#endif
