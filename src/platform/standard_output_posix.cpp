// Standard output on POSIX systems: gathered writes retried until whole, and on Linux the free room
// of a pipe or a socket looked at first, so that a line is written at once or not at all, and a
// coroutine waits for that room on the runtime instead of in a write.
#ifndef _WIN32

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <deque>
#include <optional>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/standard_output.hpp"

namespace tavrel::platform {

namespace asio = boost::asio;

namespace {

// The most a pipe is grown to for one piece: what an unprivileged process may ask on Linux.
constexpr std::size_t k_largest_pipe = std::size_t{1} << 20;
// A reader empties its end by whole writes: the room is looked at again after a short pause,
// longer while nothing changes, at most a twentieth of a second.
constexpr int k_longest_pause_ms = 50;
// What a long line writes before the loop's other work has a turn.
constexpr std::size_t k_slice_bytes = std::size_t{1} << 20;

// The rest of the thread's work runs, then this resumes: false once the write is cancelled.
asio::awaitable<bool> give_a_turn() {
    const auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() == asio::cancellation_type::none;
}

void pause_for(int ms) {
    timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted pause is as good as a finished one: the caller looks again.
    (void)::nanosleep(&pause, nullptr);
}

std::size_t page_size() {
    return static_cast<std::size_t>(std::max(::sysconf(_SC_PAGESIZE), 1L));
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

// What standard output can take now of the rest of a piece, `bytes` long.
struct Space {
    // All of it goes without waiting.
    bool fits = false;
    // The piece is more than the output can ever hold at once (or the system cannot tell): it
    // goes in parts, as room allows.
    bool never_whole = false;
    // What one write hands over now without waiting, when the piece goes in parts.
    std::size_t free_bytes = 0;
};

// Room in a pipe is counted in its slots, a page each, not in bytes: a pipe with the bytes free
// may still take only part of a write when its free bytes lie in a partly used page.
Space pipe_room(std::size_t bytes, const std::deque<std::size_t>& pieces) {
    Space unknown{false, true, bytes};
#ifdef F_GETPIPE_SZ
    const std::size_t page = page_size();
    long long capacity = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (capacity <= 0)
        return unknown;
    const std::size_t needed = (bytes + page - 1) / page + 1;
    // A piece larger than the largest pipe grows it as far as that too: it goes in parts, and
    // each part is a hand-over to the reader, a wait to be scheduled on a busy machine.
    const std::size_t wanted = std::min(needed * page, k_largest_pipe);
    if (wanted > static_cast<std::size_t>(capacity)) {
        const int grown = ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(wanted));
        if (grown > 0)
            capacity = grown;
    }
    const std::size_t slots = static_cast<std::size_t>(capacity) / page;
    // A pipe nobody reads any more keeps what was left in it: the write that follows fails.
    pollfd ready{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&ready, 1, 0) < 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return {true, false, bytes};
    int queued = 0;
    if (::ioctl(STDOUT_FILENO, FIONREAD, &queued) != 0 || queued < 0)
        return unknown;
    const std::size_t used = slots_in_use(pieces, static_cast<std::size_t>(queued), page);
    const std::size_t free_slots = slots > used ? slots - used : 0;
    Space room;
    room.never_whole = needed > slots;
    room.fits = !room.never_whole && needed <= free_slots;
    // Whole free pages but one: the first may go to fill a page partly used.
    room.free_bytes = free_slots > 1 ? std::min(bytes, (free_slots - 1) * page) : 0;
    return room;
#else
    (void)pieces;
    return unknown;
#endif
}

// A stream socket (what many clients' process libraries give a child for its standard streams)
// takes a write while what it holds unread stays within its send buffer, counted with each
// buffer's own overhead: the piece is counted at its pages, and a kilobyte for every 16 KiB of it,
// more than the kernel spends.
Space socket_room(std::size_t bytes) {
    Space unknown{false, true, bytes};
#ifdef SIOCOUTQ
    int held = 0;
    int buffer = 0;
    socklen_t size = sizeof buffer;
    if (::ioctl(STDOUT_FILENO, SIOCOUTQ, &held) != 0 || held < 0 ||
        ::getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_SNDBUF, &buffer, &size) != 0 || buffer <= 0)
        return unknown;
    const std::size_t page = page_size();
    const std::size_t counted = (bytes + page - 1) / page * page + (bytes / 16384 + 1) * 1024;
    Space room;
    room.never_whole = counted > static_cast<std::size_t>(buffer);
    room.fits = !room.never_whole &&
                static_cast<std::size_t>(held) + counted <= static_cast<std::size_t>(buffer);
    room.free_bytes = bytes;
    return room;
#else
    (void)bytes;
    return unknown;
#endif
}

// The pieces past the first `skip` bytes, at most `limit` bytes of them.
std::vector<iovec> rest_of(std::span<const std::string_view> parts, std::size_t skip,
                           std::size_t limit) {
    std::vector<iovec> out;
    for (std::string_view part : parts) {
        if (limit == 0)
            break;
        if (skip >= part.size()) {
            skip -= part.size();
            continue;
        }
        part.remove_prefix(skip);
        skip = 0;
        const std::size_t taken = std::min(part.size(), limit);
        out.push_back({const_cast<char*>(part.data()), taken});
        limit -= taken;
    }
    if (out.size() > IOV_MAX)
        out.resize(IOV_MAX);
    return out;
}

std::size_t total_of(std::span<const std::string_view> parts) {
    std::size_t total = 0;
    for (std::string_view part : parts)
        total += part.size();
    return total;
}

// One write of what is there now; 0 when the output takes nothing without waiting. A socket is
// sent to without waiting (whatever the mode of its description, which other programs share); a
// pipe is written no more than its room, which a blocking write takes at once, or through the
// watch's own description, which never blocks.
core::Result<std::size_t> write_now(const std::vector<iovec>& pieces, bool socket,
                                    int fd = STDOUT_FILENO) {
    for (;;) {
        ssize_t n = 0;
        if (socket) {
            msghdr message{};
            message.msg_iov = const_cast<iovec*>(pieces.data());
            message.msg_iovlen = pieces.size();
            n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            n = ::writev(fd, pieces.data(), static_cast<int>(pieces.size()));
        }
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == EINTR)
            continue;
        // Full (a socket, or a pipe another program made non-blocking): the room is looked at
        // again later.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::size_t{0};
        return core::fail(core::CoreError::io_errno(errno));
    }
}

} // namespace

// The pipe on standard output opened again, non-blocking: a description of this process's own,
// so that the mode of standard output's (which other programs may share) stays as it is. The
// runtime's reactor waits on it for the reader to take what fills the pipe, and a piece that goes
// in parts is written through it as far as the pipe takes: a full pipe tells its writer when its
// reader empties it, a pipe with room left does not.
struct StandardOutput::Watch {
    explicit Watch(const asio::any_io_executor& executor) : descriptor(executor) {}
    asio::posix::stream_descriptor descriptor;
};

namespace {

// None where the pipe cannot be opened so (no /proc) or the reactor cannot wait on it: the pauses
// alone tell when to look again.
std::unique_ptr<StandardOutput::Watch> open_watch(const asio::any_io_executor& executor) {
#ifdef __linux__
    const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat opened {};
    struct stat output {};
    if (::fstat(fd, &opened) != 0 || ::fstat(STDOUT_FILENO, &output) != 0 ||
        !S_ISFIFO(opened.st_mode) || opened.st_ino != output.st_ino ||
        opened.st_dev != output.st_dev) {
        ::close(fd);
        return nullptr;
    }
    auto watch = std::make_unique<StandardOutput::Watch>(executor);
    boost::system::error_code failed;
    watch->descriptor.assign(fd, failed);
    if (failed) {
        ::close(fd);
        return nullptr;
    }
    return watch;
#else
    (void)executor;
    return nullptr;
#endif
}

} // namespace

StandardOutput::~StandardOutput() = default;

StandardOutput::StandardOutput() {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) != 0)
        return;
    if (S_ISFIFO(status.st_mode)) {
        m_kind = Kind::Pipe;
    } else if (S_ISSOCK(status.st_mode)) {
        int type = 0;
        socklen_t size = sizeof type;
        if (::getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) == 0 &&
            type == SOCK_STREAM)
            m_kind = Kind::Socket;
    }
}

void StandardOutput::remember(std::size_t bytes) {
    if (m_kind != Kind::Pipe || bytes == 0)
        return;
    // Only what a pipe of the largest size could still hold is remembered.
    m_pieces.push_back(bytes);
    m_pieces_bytes += bytes;
    while (m_pieces_bytes - m_pieces.front() >= k_largest_pipe) {
        m_pieces_bytes -= m_pieces.front();
        m_pieces.pop_front();
    }
}

StandardOutput::Room StandardOutput::room(std::size_t rest, bool begun) const {
    Space room;
    switch (m_kind) {
    case Kind::Pipe:
        room = pipe_room(rest, m_pieces);
        break;
    case Kind::Socket:
        room = socket_room(rest);
        break;
    case Kind::Other:
        return {rest, true, false};
    }
    // A piece begun goes on as room allows: it is no longer whole or nothing.
    if (room.fits)
        return {rest, true, false};
    if (room.never_whole || begun)
        return {room.free_bytes, false, true};
    return {0, false, false};
}

core::Result<void> StandardOutput::write(std::span<const std::string_view> parts) {
    const std::size_t total = total_of(parts);
    std::size_t done = 0;
    for (int pause_ms = 1; done < total;) {
        std::size_t now = total - done;
        if (m_kind == Kind::Pipe) {
            const Room room = this->room(total - done, done > 0);
            now = room.bytes;
            if (now == 0) {
                pause_for(pause_ms);
                pause_ms = std::min(pause_ms * 2, k_longest_pause_ms);
                continue;
            }
        }
        // A signal that interrupts the write does not end it; a socket or anything else is
        // written as it takes it.
        const auto pieces = rest_of(parts, done, now);
        const ssize_t n = ::writev(STDOUT_FILENO, pieces.data(), static_cast<int>(pieces.size()));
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
        done += static_cast<std::size_t>(n);
        pause_ms = 1;
    }
    remember(total);
    return {};
}

asio::awaitable<core::Result<void>>
StandardOutput::async_write(std::span<const std::string_view> parts) {
    if (m_kind == Kind::Other)
        co_return write(parts);
    const auto executor = co_await asio::this_coro::executor;
    if (m_kind == Kind::Pipe && !m_watch_tried) {
        m_watch_tried = true;
        m_watch = open_watch(executor);
    }
    const std::size_t total = total_of(parts);
    std::optional<asio::steady_timer> pause;
    std::size_t done = 0;
    std::size_t since_turn = 0;
    for (int pause_ms = 1; done < total;) {
        const Room room = this->room(total - done, done > 0);
        if (room.bytes > 0 || (room.parts && m_watch)) {
            // In parts, through the watch: what the pipe takes of the rest of the slice.
            auto n = room.parts && m_watch
                         ? write_now(rest_of(parts, done, k_slice_bytes - since_turn), false,
                                     m_watch->descriptor.native_handle())
                         : write_now(rest_of(parts, done, room.bytes), m_kind == Kind::Socket);
            if (!n)
                co_return core::fail(std::move(n).error());
            if (*n > 0) {
                done += *n;
                pause_ms = 1;
                // A line of megabytes to a reader that keeps up goes out in slices, the thread
                // given to the rest of the loop between them (a ping read meanwhile is queued).
                since_turn += *n;
                if (since_turn >= k_slice_bytes && done < total) {
                    since_turn = 0;
                    if (!co_await give_a_turn()) {
                        remember(done);
                        co_return core::fail(core::CoreError::io_errno(ECANCELED));
                    }
                }
                continue;
            }
        }
        if (!pause)
            pause.emplace(executor);
        pause->expires_after(std::chrono::milliseconds(pause_ms));
        // No structured binding: GCC 12 mishandles them in coroutines.
        boost::system::error_code waited;
        if (m_watch) {
            // The reader's taking from a full pipe, or the pause for a pipe with room too little.
            using namespace asio::experimental::awaitable_operators;
            const auto woken =
                co_await (m_watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                                         asio::as_tuple(asio::use_awaitable)) ||
                          pause->async_wait(asio::as_tuple(asio::use_awaitable)));
            waited = woken.index() == 0 ? std::get<0>(std::get<0>(woken))
                                        : std::get<0>(std::get<1>(woken));
            // The reactor cannot wait on it after all: the pauses go on alone.
            if (woken.index() == 0 && waited && waited != asio::error::operation_aborted) {
                m_watch.reset();
                waited.clear();
            }
        } else {
            const auto paused = co_await pause->async_wait(asio::as_tuple(asio::use_awaitable));
            waited = std::get<0>(paused);
        }
        // Only the write's own cancellation ends the wait aborted: of the two waits, the one
        // cancelled for the other's end is not the one whose result comes back.
        if (waited == asio::error::operation_aborted) {
            remember(done);
            co_return core::fail(core::CoreError::io_errno(ECANCELED));
        }
        pause_ms = std::min(pause_ms * 2, k_longest_pause_ms);
    }
    remember(total);
    co_return core::Result<void>{};
}

} // namespace tavrel::platform

#endif
