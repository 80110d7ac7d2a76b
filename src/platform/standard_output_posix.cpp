// Standard output on POSIX systems: gathered writes retried until whole, and on Linux a pipe's
// free room checked first, so that a line is written at once or not at all.
#ifndef _WIN32

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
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

// Slots a pipe spends on the last `queued` bytes of the pieces written, newest last: a piece's
// bytes may share a page with the piece before and end in a page of their own, so each piece
// still in the pipe counts its pages and one more. Bytes beyond the pieces known (another writer
// of the same pipe) count as full pages and one more.
std::size_t slots_in_use(const std::deque<std::size_t>& pieces, std::size_t queued,
                         std::size_t page) {
    std::size_t slots = 0;
    for (auto it = pieces.rbegin(); it != pieces.rend() && queued > 0; ++it) {
        const std::size_t part = std::min(*it, queued);
        slots += (part + page - 1) / page + 1;
        queued -= part;
    }
    if (queued > 0)
        slots += (queued + page - 1) / page + 1;
    return slots;
}

// Waits until the pipe on standard output has room for `bytes`, when the system can tell. Room is
// counted in the pipe's slots, a page each, not in bytes: a pipe with the bytes free may still
// take only part of a write when its free bytes lie in a partly used page. A pipe's reader
// empties it by whole writes, so the room is looked at again after a short pause (longer while
// nothing changes, at most a twentieth of a second).
void wait_for_room(std::size_t bytes, const std::deque<std::size_t>& pieces) {
#ifdef F_GETPIPE_SZ
    const auto page = static_cast<std::size_t>(std::max(::sysconf(_SC_PAGESIZE), 1L));
    long long capacity = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (capacity <= 0)
        return;
    const std::size_t needed = (bytes + page - 1) / page + 1;
    if (needed * page > static_cast<std::size_t>(capacity) && needed * page <= k_largest_pipe) {
        const int grown = ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(needed * page));
        if (grown > 0)
            capacity = grown;
    }
    const std::size_t slots = static_cast<std::size_t>(capacity) / page;
    if (needed > slots)
        return;
    for (int pause_ms = 1;;) {
        // A pipe nobody reads any more keeps what was left in it: the write that follows fails.
        pollfd ready{STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&ready, 1, 0) < 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return;
        int queued = 0;
        if (::ioctl(STDOUT_FILENO, FIONREAD, &queued) != 0 || queued < 0)
            return;
        const std::size_t used = slots_in_use(pieces, static_cast<std::size_t>(queued), page);
        if (used + needed <= slots)
            return;
        pause_for(pause_ms);
        pause_ms = std::min(pause_ms * 2, 50);
    }
#else
    (void)bytes;
    (void)pieces;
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
        wait_for_room(total, m_pieces);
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
    if (m_pipe && total > 0) {
        // Only what a pipe of the largest size could still hold is remembered.
        m_pieces.push_back(total);
        m_pieces_bytes += total;
        while (m_pieces_bytes - m_pieces.front() >= k_largest_pipe) {
            m_pieces_bytes -= m_pieces.front();
            m_pieces.pop_front();
        }
    }
    return {};
}

} // namespace tavrel::platform

#endif
