// Exclusive creation, single-write appends and inter-process file locks, per platform.
#include "platform/file_ops.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrel::platform {
namespace {

// Wraps each platform's file calls in small helpers of the same names, so that the writing and
// appending code above them is shared. Whole writes go through one loop that handles partial
// writes, used by new files, rewritten files and appends alike. Appends lock the data file itself,
// while FileLock holds a separate lock file, either waiting without limit or polling under a
// LockWait. On POSIX systems the holder also leaves its process id in that file, which the waiting
// notice and the error texts read back.
std::error_code errno_code(int code) {
    return {code, std::generic_category()};
}

#ifdef _WIN32

int open_new(const std::filesystem::path& path) {
    return _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int open_append(const std::filesystem::path& path) {
    // Opened for reading too, because append_whole looks at the last byte. Append mode sends each
    // write to the end, so the seek in byte_at does not misplace it.
    return _wopen(path.c_str(), _O_CREAT | _O_APPEND | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int open_truncated(const std::filesystem::path& path) {
    return _wopen(path.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}
// The whole file, for as long as the descriptor is open.
void lock_open_file(int fd) {
    OVERLAPPED overlapped{};
    // The zeroed OVERLAPPED starts the range at offset 0, and the largest possible length reaches
    // past the current end, so bytes still to be appended are covered as well.
    LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD,
               MAXDWORD, &overlapped);
}
long long open_file_size(int fd) {
    // Answers -1 on failure, as the POSIX version does; append_whole then skips both the look at
    // the last byte and the cut.
    return _filelengthi64(fd);
}
// The byte at `offset`, or -1.
int byte_at(int fd, long long offset) {
    unsigned char byte = 0;
    if (_lseeki64(fd, offset, SEEK_SET) != offset || _read(fd, &byte, 1) != 1)
        return -1;
    return byte;
}
void cut_to(int fd, long long size) {
    (void)_chsize_s(fd, size);
}
long write_some(int fd, const char* data, std::size_t size) {
    // _write takes an unsigned count but answers an int, so a piece is held to 1 GiB. The loop in
    // write_all_to sends the rest: 3 GiB takes at least three rounds.
    const unsigned chunk = size > (1U << 30) ? (1U << 30) : static_cast<unsigned>(size);
    return _write(fd, data, chunk);
}
int close_file(int fd) {
    return _close(fd);
}

#else

int open_new(const std::filesystem::path& path) {
    // O_EXCL makes the call fail when anything already has that name, a symbolic link included.
    // The mode gives access to the owner alone.
    return ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
}
int open_append(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_CREAT | O_APPEND | O_RDWR | O_CLOEXEC, 0600);
}
// A document anyone may read, as the user's umask allows.
int open_truncated(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
}
// The whole file, for as long as the descriptor is open.
void lock_open_file(int fd) {
    // A signal can end the wait with EINTR; without the retry the append would go on unlocked.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}
long long open_file_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
// The byte at `offset`, or -1.
int byte_at(int fd, long long offset) {
    unsigned char byte = 0;
    // pread takes its own offset and leaves the descriptor's position alone.
    return ::pread(fd, &byte, 1, static_cast<off_t>(offset)) == 1 ? byte : -1;
}
void cut_to(int fd, long long size) {
    (void)::ftruncate(fd, static_cast<off_t>(size));
}
long write_some(int fd, const char* data, std::size_t size) {
    return static_cast<long>(::write(fd, data, size));
}
int close_file(int fd) {
    return ::close(fd);
}

#endif

// A write may take only part: if 4 of 10 bytes go out, the next round starts at byte 4 with 6
// left. On an error the bytes already written stay in the file; undoing them is up to the caller.
std::error_code write_all_to(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long wrote = write_some(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return errno_code(errno);
        }
        // No progress without an error would otherwise loop forever.
        if (wrote == 0)
            return std::make_error_code(std::errc::io_error);
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

} // namespace

// --- NewFile -----------------------------------------------------------------------------------

tl::expected<NewFile, std::error_code> NewFile::create(const std::filesystem::path& path) {
    const int fd = open_new(path);
    if (fd < 0)
        return tl::unexpected(errno_code(errno));
    return NewFile(fd);
}

// -1 marks an object that owns no descriptor, so the moved-from one closes nothing.
NewFile::NewFile(NewFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    // Without this check a self-move would close the descriptor and then keep its dead number.
    if (this != &other) {
        if (m_fd >= 0)
            close_file(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// An error from closing is lost here; a caller that must know of it calls close() first.
NewFile::~NewFile() {
    if (m_fd >= 0)
        close_file(m_fd);
}

std::error_code NewFile::write_all(std::string_view bytes) {
    if (m_fd < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    return write_all_to(m_fd, bytes);
}

std::error_code NewFile::close() {
    if (m_fd < 0)
        return {};
    // The descriptor is given up before the result is known, so neither the destructor nor a
    // second close() can close that number again, which may by then belong to another file.
    const int fd = std::exchange(m_fd, -1);
    if (close_file(fd) != 0)
        return errno_code(errno);
    return {};
}

// --- read_file_bytes ---------------------------------------------------------------------------

tl::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
#ifdef _WIN32
    const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0)
        return tl::unexpected(errno_code(errno));
    std::string bytes;
    char buffer[16384];
    // Reads until the end instead of asking for the size, so a file that grows meanwhile or
    // reports no useful size is still read to its end.
    for (;;) {
#ifdef _WIN32
        const long got = _read(fd, buffer, sizeof buffer);
#else
        const long got = static_cast<long>(::read(fd, buffer, sizeof buffer));
#endif
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Kept aside because closing may overwrite errno.
            const int code = errno;
            close_file(fd);
            return tl::unexpected(errno_code(code));
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close_file(fd);
    return bytes;
}

// --- write_file_bytes --------------------------------------------------------------------------

std::error_code write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    // The old content is gone once this succeeds: a later failure leaves the file empty or partly
    // written, not as it was.
    const int fd = open_truncated(path);
    if (fd < 0)
        return errno_code(errno);
    const std::error_code written = write_all_to(fd, bytes);
    // A full disk can show only at close, on file systems that write back late.
    const int closed = close_file(fd);
    // The write error wins over a close error, since it came first and usually explains it.
    if (written)
        return written;
    if (closed != 0)
        return errno_code(errno);
    return {};
}

// --- append_to_file ----------------------------------------------------------------------------

namespace {

// Appends under the file's lock, which every appender of ours takes: the look at the end and the
// write are one step for them. A write that fails part-way (a full disk) is cut back off, so the
// file is as it was; what a writer killed part-way leaves is a last line without its line feed,
// after which `own_line` starts on a new line.
std::error_code append_whole(const std::filesystem::path& path, std::string_view bytes,
                             bool own_line) {
    const int fd = open_append(path);
    if (fd < 0)
        return errno_code(errno);
    // The lock must come before the size is read. Otherwise another appender could add a line in
    // between, and cutting back to the old size would remove it.
    lock_open_file(fd);
    const long long size = open_file_size(fd);
    std::string joined;
    // If the file ends in "ab" and the line is "cd", the bytes become a line feed, "cd" and a line
    // feed, handed over as one piece. A last byte that cannot be read (-1) also counts as
    // unfinished, which costs at most an empty line.
    if (own_line && size > 0 && byte_at(fd, size - 1) != '\n') {
        joined.reserve(bytes.size() + 1);
        joined += '\n';
        joined += bytes;
        bytes = joined;
    }
    std::error_code written = write_all_to(fd, bytes);
    // A size of -1 is unknown, so there is nothing to cut back to.
    if (written && size >= 0)
        cut_to(fd, size);
    // Closing also lets go of the lock, so it must follow the cut. An earlier write error is kept.
    if (close_file(fd) != 0 && !written)
        written = errno_code(errno);
    return written;
}

} // namespace

std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    return append_whole(path, bytes, false);
}

// Adds the line feed itself, so `line` comes without one. Unlike append_to_file, it also starts a
// new line after an unfinished one.
std::error_code append_line(const std::filesystem::path& path, std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text += line;
    text += '\n';
    return append_whole(path, text, true);
}

// --- FileLock ----------------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Tries `try_lock` until it answers, saying once after wait.notice_after that it waits, and
// giving up after wait.give_up_after, or as soon as wait.abandoned holds. The pauses grow from a
// few milliseconds, so a lock let go soon is taken soon, a long wait costs little, and a caller
// that gives up is heard within a tenth of a second. A lock taken as the caller gave up counts as
// not taken: the caller's close of the file lets go of it.
template <class TryLock, class Holder>
std::error_code wait_for_lock(const LockWait& wait, TryLock try_lock, Holder holder) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point notice = start + wait.notice_after;
    const Clock::time_point give_up = start + wait.give_up_after;
    bool noticed = false;
    std::chrono::milliseconds pause(2);
    const auto abandoned = [&] { return wait.abandoned && wait.abandoned(); };
    for (;;) {
        // Asked before each try, so a wait abandoned from the outset never touches the lock.
        if (abandoned())
            return std::make_error_code(std::errc::operation_canceled);
        // `try_lock` has three answers: nothing means another holder has it and the wait goes on,
        // an empty error code means it is taken, and a real error ends the wait at once.
        if (std::optional<std::error_code> answer = try_lock()) {
            if (!*answer && abandoned())
                return std::make_error_code(std::errc::operation_canceled);
            return *answer;
        }
        const Clock::time_point now = Clock::now();
        // The holder is looked up only when the notice is due, and the flag keeps it to one notice
        // per wait.
        if (!noticed && now >= notice) {
            noticed = true;
            if (wait.on_waiting)
                wait.on_waiting(holder());
        }
        // Checked after a try, so even a limit of zero gets one attempt.
        if (now >= give_up)
            return std::make_error_code(std::errc::timed_out);
        // A pause never runs past the next deadline. With the notice due at 50 ms, tries come at
        // about 0, 2, 6, 14 and 30 ms, and the fifth pause of 32 ms is cut to 20.
        const Clock::time_point next = noticed ? give_up : std::min(notice, give_up);
        std::this_thread::sleep_for(
            std::min<Clock::duration>(pause, std::max<Clock::duration>(next - now, {})));
        // The pauses run 2, 4, 8, 16, 32, 64 and then stay at 100 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

} // namespace

#ifdef _WIN32

namespace {

tl::expected<HANDLE, std::error_code> open_lock_file(const std::filesystem::path& path) {
    std::error_code ec;
    // A symbolic link is refused, as O_NOFOLLOW does in the POSIX version; a path that does not
    // exist yet passes and is created below.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)))
        return tl::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    // Full sharing lets other processes open the file too; exclusion comes from the lock alone,
    // not from the open.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return tl::unexpected(
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    return handle;
}

} // namespace

tl::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path) {
    auto handle = open_lock_file(path);
    if (!handle)
        return tl::unexpected(handle.error());
    OVERLAPPED overlapped{};
    // Without LOCKFILE_FAIL_IMMEDIATELY this call waits for as long as another holder has the
    // lock.
    if (!LockFileEx(*handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &overlapped)) {
        const auto code = static_cast<int>(GetLastError());
        CloseHandle(*handle);
        return tl::unexpected(std::error_code(code, std::system_category()));
    }
    FileLock lock;
    lock.m_handle = *handle;
    return lock;
}

tl::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path,
                                                          const LockWait& wait) {
    auto handle = open_lock_file(path);
    if (!handle)
        return tl::unexpected(handle.error());
    const std::error_code failed = wait_for_lock(
        wait,
        [&]() -> std::optional<std::error_code> {
            OVERLAPPED overlapped{};
            if (LockFileEx(*handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                           MAXDWORD, MAXDWORD, &overlapped))
                return std::error_code();
            const auto code = static_cast<int>(GetLastError());
            if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
                return std::nullopt;
            return std::error_code(code, std::system_category());
        },
        [] { return std::optional<long>(); });
    if (failed) {
        CloseHandle(*handle);
        return tl::unexpected(failed);
    }
    FileLock lock;
    lock.m_handle = *handle;
    return lock;
}

// No process id is recorded on Windows, so the texts built from this name no pid.
std::optional<long> FileLock::holder_of(const std::filesystem::path&) {
    return std::nullopt;
}

void FileLock::release() noexcept {
    if (m_handle != nullptr) {
        OVERLAPPED overlapped{};
        // Windows may free the locks of a closed handle only some time later; unlocking first lets
        // the next waiter in at once.
        UnlockFileEx(static_cast<HANDLE>(m_handle), 0, MAXDWORD, MAXDWORD, &overlapped);
        CloseHandle(static_cast<HANDLE>(m_handle));
        m_handle = nullptr;
    }
}

FileLock::FileLock(FileLock&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is let go before the other is taken over; the self check keeps a
        // self-move from dropping it.
        release();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

#else

namespace {

// The holder's id in the lock file, for whoever waits on it.
void record_holder(int fd) {
    // Call it only while holding the lock, or it would replace the real holder's id. Failures are
    // ignored because the id only informs. A reader that comes between the emptying and the write
    // finds no bytes and reports no holder.
    const std::string id = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0)
        (void)::pwrite(fd, id.data(), id.size(), 0);
}

// The id the lock file holds, when a process of that id is alive: a holder that died leaves its
// id behind, and another process may since have taken it over.
std::optional<long> live_holder(int fd) {
    char text[32];
    const ssize_t got = ::pread(fd, text, sizeof text, 0);
    if (got <= 0)
        return std::nullopt;
    const char* end = text + got;
    const char* digits_end = std::find(static_cast<const char*>(text), end, '\n');
    long pid = 0;
    const auto [at, ec] = std::from_chars(text, digits_end, pid);
    // Everything before the line feed must be digits: "4711" is taken, "47x" is not. Zero and
    // negative numbers are refused because kill would read them as process groups.
    if (ec != std::errc() || at != digits_end || pid <= 0)
        return std::nullopt;
    // Signal 0 delivers nothing and only checks that the process exists. EPERM means that it does
    // but belongs to another user.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
        return pid;
    return std::nullopt;
}

tl::expected<int, std::error_code> open_lock_file(const std::filesystem::path& path) {
    // The file is created when missing, and opened for writing because the holder's id goes into
    // it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return tl::unexpected(errno_code(errno));
    return fd;
}

} // namespace

tl::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path) {
    auto fd = open_lock_file(path);
    if (!fd)
        return tl::unexpected(fd.error());
    // flock locks belong to the open file, so two holders in one process exclude each other as
    // well as two processes do.
    while (::flock(*fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        const int code = errno;
        ::close(*fd);
        return tl::unexpected(errno_code(code));
    }
    // Recorded only now that the lock is held; until then the file names the previous or current
    // holder.
    record_holder(*fd);
    FileLock lock;
    lock.m_fd = *fd;
    return lock;
}

tl::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path,
                                                          const LockWait& wait) {
    auto fd = open_lock_file(path);
    if (!fd)
        return tl::unexpected(fd.error());
    const std::error_code failed = wait_for_lock(
        wait,
        [&]() -> std::optional<std::error_code> {
            if (::flock(*fd, LOCK_EX | LOCK_NB) == 0)
                return std::error_code();
            // An interrupted try counts as a busy lock and is simply repeated after the pause.
            if (errno == EWOULDBLOCK || errno == EINTR)
                return std::nullopt;
            return errno_code(errno);
        },
        [&] { return live_holder(*fd); });
    if (failed) {
        ::close(*fd);
        return tl::unexpected(failed);
    }
    record_holder(*fd);
    FileLock lock;
    lock.m_fd = *fd;
    return lock;
}

std::optional<long> FileLock::holder_of(const std::filesystem::path& path) {
    // Without O_CREAT, asking never makes a lock file, and O_NONBLOCK keeps the open from hanging
    // on a named pipe. No lock is tested: the answer is the last recorded id whose process is
    // alive.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<long> holder = live_holder(fd);
    ::close(fd);
    return holder;
}

void FileLock::release() noexcept {
    // The lock file stays on disk. Removing it would let one process lock the deleted file while
    // another creates and locks a new one under the same name.
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

FileLock::FileLock(FileLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

#endif

FileLock::~FileLock() {
    release();
}

tl::expected<FileLock, std::error_code> FileLock::acquire_for(const std::filesystem::path& file) {
    // The lock is on a file beside `file`, so it still holds when `file` itself is replaced.
    return acquire(lock_file_for(file));
}

std::string lock_holder_text(std::optional<long> holder) {
    std::string text = "another tavrel process";
    if (holder)
        text += " (pid " + std::to_string(*holder) + ")";
    return text;
}

std::string lock_given_up_text(const std::filesystem::path& lock_file,
                               std::chrono::milliseconds waited) {
    // u8string gives UTF-8 on every system; its char8_t units are copied one by one into the plain
    // string below.
    const std::u8string path = lock_file.u8string();
    // Whole seconds are shown as such: 5000 gives "5 s", 1500 gives "1500 ms".
    const std::string bound = waited.count() % 1000 == 0
                                  ? std::to_string(waited.count() / 1000) + " s"
                                  : std::to_string(waited.count()) + " ms";
    return lock_holder_text(FileLock::holder_of(lock_file)) + " still holds " +
           std::string(path.begin(), path.end()) + " after " + bound +
           "; if it is stopped, resume or end it, then try again";
}

std::filesystem::path lock_file_for(const std::filesystem::path& file) {
    std::filesystem::path lock = file;
    // `+=` extends the name without a separator: "a/b.json" becomes "a/b.json.lock". Replacing the
    // extension instead would make b.json and b.txt share one lock.
    lock += ".lock";
    return lock;
}

} // namespace tavrel::platform
