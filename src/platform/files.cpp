// Whole-file reads and the write-beside-then-rename replacement of a file.
#include "platform/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

tl::expected<std::string, std::string> read_text_file(const fs::path& path) {
    const int fd = open_for_reading(path);
    if (fd < 0)
        return tl::unexpected(errno_text(errno));
    std::string text;
    char buffer[16384];
    for (;;) {
        const auto got = read_some(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int code = errno;
            close_fd(fd);
            return tl::unexpected(errno_text(code));
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close_fd(fd);
    if (!platform::is_valid_utf8(text))
        return tl::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

namespace {

// Saving through a symbolic link replaces the file it points at, as writing into it would; a
// rename onto the link itself would turn it into a plain file.
fs::path resolve_links(fs::path path) {
    std::error_code ec;
    for (int depth = 0; depth < 40 && fs::is_symlink(path, ec); ++depth) {
        fs::path link = fs::read_symlink(path, ec);
        if (ec)
            break;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return path;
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
    const fs::path target = resolve_links(path);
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

// Written to a file beside the target, flushed to disk, then renamed over the target, so a
// failure at any point leaves the old file whole and a reader never sees half a file.
tl::expected<void, std::string> replace_file(const fs::path& path, std::string_view text) {
    const fs::path target = resolve_links(path);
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
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return fail_with(errno);
        // Only root can hand a file to another owner; anyone else already owns what they write.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)::fchown(fd, old.st_uid, old.st_gid);
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return fail_with(errno);
        }
        done += static_cast<std::size_t>(wrote);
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
