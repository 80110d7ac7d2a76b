// Whole-file reads and the write-beside-then-rename replacement of a file.
#include "platform/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/large_buffer.hpp"
#include "platform/unicode.hpp"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrel::platform {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int code) {
    return std::generic_category().message(code);
}

#ifdef _WIN32

int open_for_reading(const fs::path& path) {
    return _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
}
int read_some(int fd, char* buffer, unsigned size) {
    return _read(fd, buffer, size);
}
void close_fd(int fd) {
    _close(fd);
}

#else

int open_for_reading(const fs::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}
ssize_t read_some(int fd, char* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}
void close_fd(int fd) {
    ::close(fd);
}

#endif

} // namespace

tl::expected<std::string, std::string> read_text_file(const fs::path& path, std::size_t headroom) {
    const int fd = open_for_reading(path);
    if (fd < 0)
        return tl::unexpected(errno_text(errno));
    // Read straight into a string sized once from the file's length (an agent's file reaches
    // tens of megabytes): growing it by doubling copies the text over and over, and every copy
    // touches fresh memory. A file that grows meanwhile is still read to its end.
    std::string text;
    std::error_code ec;
    const std::uintmax_t expected = fs::file_size(path, ec);
    const std::size_t length = ec ? 0 : static_cast<std::size_t>(expected);
    text.reserve(length + 1 + headroom);
    // In large pages: tens of megabytes of fresh memory otherwise cost a page fault every 4 KiB.
    advise_large_buffer(text.data(), text.capacity());
    // One byte more than the length, so that the end is seen without growing the string.
    text.resize(std::max<std::size_t>(length + 1, 4096));
    std::size_t size = 0;
    for (;;) {
        if (size == text.size())
            text.resize(text.size() * 2);
        const auto got = read_some(
            fd, text.data() + size,
            static_cast<unsigned>(std::min<std::size_t>(text.size() - size, std::size_t{1} << 30)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int code = errno;
            close_fd(fd);
            return tl::unexpected(errno_text(code));
        }
        if (got == 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    close_fd(fd);
    text.resize(size);
    if (!platform::is_valid_utf8(text))
        return tl::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

namespace {

std::string larger_than(std::size_t max_bytes) {
    return "file is larger than " + std::to_string(max_bytes) + " bytes";
}

// Appends what `fd` holds to `text`, refusing more than `max_bytes` in all: a file may grow after
// its size was looked at.
std::optional<std::string> read_limited(int fd, std::string& text, std::size_t max_bytes) {
    // Straight into the text, in chunks that grow from one kilobyte: most files read are small
    // configurations, and a fixed buffer on the stack was sixteen kilobytes touched at every start.
    std::size_t chunk = 1024;
    for (;;) {
        const std::size_t had = text.size();
        text.resize(had + chunk);
        const auto got = read_some(fd, text.data() + had, static_cast<unsigned>(chunk));
        text.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno_text(errno);
        }
        if (got == 0)
            return std::nullopt;
        if (text.size() > max_bytes)
            return larger_than(max_bytes);
        chunk = std::min<std::size_t>(chunk * 2, 1 << 20);
    }
}

} // namespace

#ifdef _WIN32

tl::expected<std::optional<std::string>, std::string> read_regular_file(const fs::path& path,
                                                                        std::size_t max_bytes) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found)
        return std::optional<std::string>();
    if (ec)
        return tl::unexpected(ec.message());
    if (status.type() == fs::file_type::directory)
        return tl::unexpected(errno_text(EISDIR));
    if (status.type() != fs::file_type::regular)
        return tl::unexpected(std::string("not a regular file"));
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > max_bytes)
        return tl::unexpected(larger_than(max_bytes));
    const int fd = open_for_reading(path);
    if (fd < 0)
        return tl::unexpected(errno_text(errno));
    std::string text;
    const std::optional<std::string> failed = read_limited(fd, text, max_bytes);
    close_fd(fd);
    if (failed)
        return tl::unexpected(*failed);
    if (!platform::is_valid_utf8(text))
        return tl::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::optional<std::string>(std::move(text));
}

#else

namespace {

// Only a regular file is read: a FIFO would block the reader until someone writes to it, a device
// such as /dev/zero never ends.
std::optional<std::string> refused_kind(const struct stat& st) {
    if (S_ISDIR(st.st_mode))
        return errno_text(EISDIR);
    if (!S_ISREG(st.st_mode))
        return std::string("not a regular file");
    return std::nullopt;
}

} // namespace

tl::expected<std::optional<std::string>, std::string> read_regular_file(const fs::path& path,
                                                                        std::size_t max_bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return std::optional<std::string>();
        return tl::unexpected(errno_text(code));
    }
    if (auto refused = refused_kind(st))
        return tl::unexpected(std::move(*refused));
    // Non-blocking, should a FIFO take the file's place between the look and the open; what was
    // opened is looked at again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return tl::unexpected(errno_text(errno));
    std::optional<std::string> failed;
    if (::fstat(fd, &st) != 0)
        failed = errno_text(errno);
    else
        failed = refused_kind(st);
    if (!failed && static_cast<std::uintmax_t>(st.st_size) > max_bytes)
        failed = larger_than(max_bytes);
    std::string text;
    if (!failed)
        failed = read_limited(fd, text, max_bytes);
    close_fd(fd);
    if (failed)
        return tl::unexpected(std::move(*failed));
    if (!platform::is_valid_utf8(text))
        return tl::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::optional<std::string>(std::move(text));
}

#endif

namespace {

// A temporary of a writer that was killed is this much older than any write takes.
constexpr auto k_stale_temporary_age = std::chrono::hours(1);

bool is_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The random parts this program's writers give their temporaries, each in its exact form and
// nothing broader, for the folder may hold a user's own ".config.toml.tmp-my-notes": six letters
// or digits (replace_file here), eight (the skills' writer), or the process id, a
// counter and the clock's tick joined by hyphens (replace_file on Windows).
bool is_temporary_suffix(std::string_view suffix) {
    if ((suffix.size() == 6 || suffix.size() == 8) &&
        std::all_of(suffix.begin(), suffix.end(), is_alphanumeric))
        return true;
    const std::size_t first = suffix.find('-');
    const std::size_t second =
        first == std::string_view::npos ? first : suffix.find('-', first + 1);
    if (second == std::string_view::npos)
        return false;
    return all_digits(suffix.substr(0, first)) &&
           all_digits(suffix.substr(first + 1, second - first - 1)) &&
           all_digits(suffix.substr(second + 1));
}

} // namespace

void remove_stale_temporaries(const fs::path& path) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const std::string prefix = "." + path.filename().string() + ".tmp-";
    const auto cutoff = fs::file_time_type::clock::now() - k_stale_temporary_age;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) ||
            !is_temporary_suffix(std::string_view(name).substr(prefix.size())))
            continue;
        // Only a file of our own making: never a link, whatever it points at, nor a folder.
        std::error_code entry_ec;
        if (!fs::is_regular_file(fs::symlink_status(it->path(), entry_ec)) || entry_ec)
            continue;
        const auto written = fs::last_write_time(it->path(), entry_ec);
        if (!entry_ec && written < cutoff)
            fs::remove(it->path(), entry_ec);
    }
}

namespace {

// Saving through a symbolic link replaces the file it points at, as writing into it would; a
// rename onto the link itself would turn it into a plain file. A link that leads nowhere names the
// file to make; a loop fails (ELOOP) rather than having its last link replaced.
tl::expected<fs::path, int> resolve_links(fs::path path) {
    for (int depth = 0; depth < 40; ++depth) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        if (status.type() == fs::file_type::not_found)
            return path;
        if (ec)
            return tl::unexpected(ec.value());
        if (status.type() != fs::file_type::symlink)
            return path;
        fs::path link = fs::read_symlink(path, ec);
        if (ec)
            return tl::unexpected(ec.value());
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return tl::unexpected(ELOOP);
}

} // namespace

#ifdef _WIN32

namespace {
std::string last_error_text() {
    return std::system_category().message(static_cast<int>(GetLastError()));
}
} // namespace

// Written to a file beside the target, flushed to disk, then moved over the target in one step,
// so a failure at any point leaves the old file whole.
tl::expected<void, std::string> replace_file(const fs::path& path, std::string_view text) {
    const auto resolved = resolve_links(path);
    if (!resolved)
        return tl::unexpected(errno_text(resolved.error()));
    const fs::path& target = *resolved;
    remove_stale_temporaries(target);
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    if (status.type() == fs::file_type::directory)
        return tl::unexpected(errno_text(EISDIR));
    if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular)
        return tl::unexpected(std::string("not a regular file"));
    const fs::path folder = target.parent_path();
    static std::atomic<unsigned> counter{0};
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const std::wstring name = L"." + target.filename().wstring() + L".tmp-" +
                                  std::to_wstring(_getpid()) + L"-" + std::to_wstring(++counter) +
                                  L"-" + std::to_wstring(GetTickCount64());
        temp = folder / name;
        fd = _wopen(temp.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST)
            return tl::unexpected(errno_text(errno));
    }
    if (fd < 0)
        return tl::unexpected(errno_text(EEXIST));
    auto discard = [&](std::string error) {
        _wunlink(temp.c_str());
        return tl::unexpected(std::move(error));
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const std::size_t chunk = std::min<std::size_t>(text.size() - done, 1U << 30);
        const int wrote = _write(fd, text.data() + done, static_cast<unsigned>(chunk));
        if (wrote < 0) {
            const int code = errno;
            _close(fd);
            return discard(errno_text(code));
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (_commit(fd) != 0) {
        const int code = errno;
        _close(fd);
        return discard(errno_text(code));
    }
    if (_close(fd) != 0)
        return discard(errno_text(errno));
    if (!MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return discard(last_error_text());
    }
    return {};
}

#else

namespace {

// Why writing the existing file would be refused (an errno value), or 0. Root may write any file,
// but one without a single write permission was made read-only on purpose, and a save over it
// would undo that.
int write_refusal(const fs::path& target, const struct stat& st) {
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    if (::geteuid() == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return EACCES;
    return 0;
}

tl::expected<void, std::string> write_whole_text(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(errno_text(errno));
        }
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

// The file's own inode rewritten, which keeps its other names and its owner. Not atomic, so only
// where the rename would lose one of those.
tl::expected<void, std::string> rewrite_in_place(const fs::path& target, std::string_view text) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return tl::unexpected(errno_text(errno));
    auto written = write_whole_text(fd, text);
    if (written && ::ftruncate(fd, static_cast<off_t>(text.size())) != 0)
        written = tl::unexpected(errno_text(errno));
    if (written && ::fsync(fd) != 0)
        written = tl::unexpected(errno_text(errno));
    if (::close(fd) != 0 && written)
        written = tl::unexpected(errno_text(errno));
    return written;
}

} // namespace

// Written to a file beside the target, flushed to disk, then renamed over the target, so a
// failure at any point leaves the old file whole and a reader never sees half a file.
tl::expected<void, std::string> replace_file(const fs::path& path, std::string_view text) {
    const auto resolved = resolve_links(path);
    if (!resolved)
        return tl::unexpected(errno_text(resolved.error()));
    const fs::path& target = *resolved;
    remove_stale_temporaries(target);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return tl::unexpected(errno_text(errno));
    if (exists) {
        if (auto refused = refused_kind(old))
            return tl::unexpected(std::move(*refused));
        if (const int refusal = write_refusal(target, old))
            return tl::unexpected(errno_text(refusal));
        // A rename would leave the other names with the old text.
        if (old.st_nlink > 1)
            return rewrite_in_place(target, text);
    }
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string pattern =
        (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Made 0600; a file that is replaced passes on its permissions and owner.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return tl::unexpected(errno_text(errno));
    auto fail_with = [&](int code) {
        ::close(fd);
        ::unlink(name.data());
        return tl::unexpected(errno_text(code));
    };
    if (exists) {
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return fail_with(errno);
        // Only root can hand a file to another owner: anyone else saving a file they may write
        // but do not own keeps its owner by writing into it.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            ::close(fd);
            ::unlink(name.data());
            return rewrite_in_place(target, text);
        }
    }
    if (auto written = write_whole_text(fd, text); !written) {
        ::close(fd);
        ::unlink(name.data());
        return written;
    }
    if (::fsync(fd) != 0)
        return fail_with(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(name.data());
        return tl::unexpected(errno_text(code));
    }
    if (::rename(name.data(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(name.data());
        return tl::unexpected(errno_text(code));
    }
    // The rename itself reaches the disk with the folder's entry; a failure here loses nothing
    // that is not already in place.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

#endif

#ifdef _WIN32

tl::expected<AppendFile, core::IoError> AppendFile::open(const fs::path& path) {
    const int fd =
        _wopen(path.c_str(), _O_CREAT | _O_APPEND | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return tl::unexpected(core::IoError::from_errno(errno));
    return AppendFile(fd);
}

tl::expected<void, core::IoError> AppendFile::write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1U << 30);
        const int wrote = _write(m_fd, bytes.data() + done, static_cast<unsigned>(chunk));
        if (wrote < 0)
            return tl::unexpected(core::IoError::from_errno(errno));
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

AppendFile::~AppendFile() {
    if (m_fd >= 0)
        _close(m_fd);
}

#else

tl::expected<AppendFile, core::IoError> AppendFile::open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_APPEND | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return tl::unexpected(core::IoError::from_errno(errno));
    return AppendFile(fd);
}

tl::expected<void, core::IoError> AppendFile::write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(core::IoError::from_errno(errno));
        }
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

AppendFile::~AppendFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

#endif

AppendFile::AppendFile(AppendFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        AppendFile closing(std::exchange(m_fd, std::exchange(other.m_fd, -1)));
    }
    return *this;
}

} // namespace tavrel::platform
