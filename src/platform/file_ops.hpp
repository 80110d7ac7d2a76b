// File operations beyond whole-file reads: exclusive creation, appending in one write, and a lock
// that other processes honour too.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace tavrel::platform {

// A file this process has just created, open for writing. Creation is exclusive: a name that is
// taken fails with std::errc::file_exists, so two writers never share a file.
class NewFile {
  public:
    [[nodiscard]] static tl::expected<NewFile, std::error_code>
    create(const std::filesystem::path& path);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    // Closes the file when close() was not called; the file stays on disk.
    ~NewFile();

    // Writes every byte, repeating interrupted and short writes.
    [[nodiscard]] std::error_code write_all(std::string_view bytes);
    [[nodiscard]] std::error_code close();

  private:
    explicit NewFile(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// The whole file as bytes (no check of their encoding).
[[nodiscard]] tl::expected<std::string, std::error_code>
read_file_bytes(const std::filesystem::path& path);
// Replaces the file's content with exactly `bytes`, in place (a reader may see it half written:
// for generated documents, not for state; replace_file is for that). A new file may be read by
// anyone the umask lets.
[[nodiscard]] std::error_code write_file_bytes(const std::filesystem::path& path,
                                               std::string_view bytes);

// Opens `path` for appending (creating it, never truncating it) and adds `bytes` whole or not at
// all: a write that fails part-way (a full disk) is cut back off. Appenders in several processes
// take turns on the file's lock, so their writes never interleave.
[[nodiscard]] std::error_code append_to_file(const std::filesystem::path& path,
                                             std::string_view bytes);
// One line, `line` and a line feed, appended as append_to_file does. When the file's last line
// has no line feed (a writer killed part-way through it), a line feed goes first: the new line
// stands on its own instead of joining the torn one.
[[nodiscard]] std::error_code append_line(const std::filesystem::path& path, std::string_view line);

// How long FileLock::acquire waits for a holder that does not let go, and what it does meanwhile.
struct LockWait {
    // After this long without the lock, on_waiting is called once.
    std::chrono::milliseconds notice_after{1000};
    // After this long the wait ends with std::errc::timed_out.
    std::chrono::milliseconds give_up_after{30000};
    // The holder's process id when the lock file names one that is alive.
    std::function<void(std::optional<long> holder)> on_waiting;
    // Asked between tries: once it answers true the wait ends with std::errc::operation_canceled.
    // A lock taken by then is let go at once, so one whose caller gave up is never held.
    std::function<bool()> abandoned;
};

// An exclusive lock on a lock file, held until the object is destroyed. Every process that takes
// the lock on the same file waits for the holder to let go; the file itself is never removed. A
// holder that dies lets go with it.
class FileLock {
  public:
    // Creates the file when it does not exist, then waits for the lock. A lock file that is a
    // symbolic link is refused: the lock files are ours, and a planted link would have us create
    // a file wherever it points.
    [[nodiscard]] static tl::expected<FileLock, std::error_code>
    acquire(const std::filesystem::path& path);
    // The same, waiting only as long as `wait` allows: a holder that is alive but stopped never
    // lets go, and a command must neither hang silently nor for ever.
    [[nodiscard]] static tl::expected<FileLock, std::error_code>
    acquire(const std::filesystem::path& path, const LockWait& wait);
    // The process id that the holder of the lock at `path` wrote into it, when that process is
    // alive (a holder writes its id once it has the lock); nullopt otherwise, and on Windows,
    // where a held lock keeps others from reading the file.
    [[nodiscard]] static std::optional<long> holder_of(const std::filesystem::path& path);
    // The lock that guards a read-modify-write of `file`: lock_file_for(file). Every writer of
    // that file takes it from before its read until after its write, so that no change is lost.
    [[nodiscard]] static tl::expected<FileLock, std::error_code>
    acquire_for(const std::filesystem::path& file);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    FileLock() = default;
    void release() noexcept;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

// "{file}.lock" beside `file`: the lock file of acquire_for.
[[nodiscard]] std::filesystem::path lock_file_for(const std::filesystem::path& file);

// Who a command waits for: "another tavrel process (pid 4242)", without the id when none is known.
[[nodiscard]] std::string lock_holder_text(std::optional<long> holder);
// Why a wait for the lock at `lock_file` ended after `waited`: "another tavrel process (pid 4242)
// still holds {lock_file} after 30 s; if it is stopped, resume or end it, then try again" (the
// bound as "250 ms" when it is no whole number of seconds).
[[nodiscard]] std::string lock_given_up_text(const std::filesystem::path& lock_file,
                                             std::chrono::milliseconds waited);

} // namespace tavrel::platform
