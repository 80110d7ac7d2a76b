// Whole-file reads and the write-beside-then-rename replacement of a file.
#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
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
#include <dirent.h>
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

// A file opened for reading, looked at again and read whole (and closed): what was opened may not
// be what was looked at before the open.
tl::expected<std::optional<std::string>, std::string> read_opened_text(int fd,
                                                                       std::size_t max_bytes) {
    struct stat st {};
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
    return read_opened_text(fd, max_bytes);
}

#endif

namespace {

// A temporary of a writer that was killed is this much older than any write takes.
constexpr auto k_stale_temporary_age = std::chrono::hours(1);

// A temporary's name: a dot, the file's name, this mark and six random letters or digits.
constexpr std::string_view k_temporary_mark = ".tavrel-tmp-";
constexpr std::size_t k_temporary_letters = 6;
constexpr std::string_view k_alphanumeric =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The random part of a temporary's name, in its exact form: six letters or digits.
bool is_temporary_suffix(std::string_view suffix) {
    return suffix.size() == k_temporary_letters &&
           std::all_of(suffix.begin(), suffix.end(),
                       [](char c) { return k_alphanumeric.find(c) != std::string_view::npos; });
}

std::string random_letters(std::size_t count) {
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, k_alphanumeric.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += k_alphanumeric[pick(random)];
    return out;
}

} // namespace

std::string temporary_prefix(std::string_view file_name) {
    return "." + std::string(file_name) + std::string(k_temporary_mark);
}

std::string temporary_name(std::string_view file_name) {
    return temporary_prefix(file_name) + random_letters(k_temporary_letters);
}

void remove_stale_temporaries(const fs::path& path) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const std::string prefix = temporary_prefix(path.filename().string());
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
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The file's own name as the system spells it; the rest is ASCII.
        const std::string rest =
            std::string(k_temporary_mark) + random_letters(k_temporary_letters);
        temp =
            folder / (L"." + target.filename().wstring() + std::wstring(rest.begin(), rest.end()));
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

// The open file's own inode rewritten (and closed), which keeps its other names and its owner.
// Not atomic, so only where the rename would lose one of those.
tl::expected<void, std::string> rewrite_in_place(int fd, std::string_view text) {
    auto written = write_whole_text(fd, text);
    if (written && ::ftruncate(fd, static_cast<off_t>(text.size())) != 0)
        written = tl::unexpected(errno_text(errno));
    if (written && ::fsync(fd) != 0)
        written = tl::unexpected(errno_text(errno));
    if (::close(fd) != 0 && written)
        written = tl::unexpected(errno_text(errno));
    return written;
}

// remove_stale_temporaries for the file `name` of the open folder `folder`.
void remove_stale_temporaries_at(int folder, const std::string& name) {
    const int listing = ::dup(folder);
    if (listing < 0)
        return;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    ::rewinddir(dir);
    const std::string prefix = temporary_prefix(name);
    const auto cutoff = std::chrono::system_clock::now() - k_stale_temporary_age;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view found = entry->d_name;
        if (!found.starts_with(prefix) || !is_temporary_suffix(found.substr(prefix.size())))
            continue;
        struct stat st {};
        if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const auto written = std::chrono::system_clock::from_time_t(st.st_mtime);
        if (written < cutoff)
            (void)::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(dir);
}

// What becomes of the other names of a file that has more than one (hard links).
enum class OtherNames : std::uint8_t {
    // They read the new text too: the file is written into. A user's own file, reached by path.
    Follow,
    // They keep the old text: the file is replaced by a new one. A file found inside a folder,
    // whose other names may lead anywhere.
    Leave,
};

// Written to a file beside the file `name` of the open folder `dir`, flushed to disk, then
// renamed over it, so a failure at any point leaves the old file whole and a reader never sees
// half a file. The name is looked at without following a link: a link there is replaced, never
// written through.
tl::expected<void, std::string> replace_at(int dir, const std::string& name, std::string_view text,
                                           OtherNames other_names) {
    remove_stale_temporaries_at(dir, name);
    // The file there now, opened without following a link and looked at through what was
    // opened: a link put at the name since it was found is no file, and is replaced below.
    struct stat old {};
    const bool found = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno != ENOENT)
        return tl::unexpected(errno_text(errno));
    int existing = -1;
    if (found && !S_ISLNK(old.st_mode)) {
        if (auto refused = refused_kind(old))
            return tl::unexpected(std::move(*refused));
        // Opening it for writing asks the system whether it may be written.
        existing =
            ::openat(dir, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (existing < 0 && errno != ENOENT && errno != ELOOP)
            return tl::unexpected(errno_text(errno));
    }
    auto close_existing = [&] {
        if (existing >= 0)
            ::close(std::exchange(existing, -1));
    };
    if (existing >= 0) {
        std::optional<std::string> refused;
        if (::fstat(existing, &old) != 0)
            refused = errno_text(errno);
        else if (auto kind = refused_kind(old))
            refused = std::move(kind);
        // Root may write any file, but one without a single write permission was made read-only
        // on purpose, and a save over it would undo that.
        else if (::geteuid() == 0 && (old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            refused = errno_text(EACCES);
        if (refused) {
            close_existing();
            return tl::unexpected(std::move(*refused));
        }
        // A rename would leave the other names with the old text.
        if (other_names == OtherNames::Follow && old.st_nlink > 1)
            return rewrite_in_place(std::exchange(existing, -1), text);
    }
    const bool exists = existing >= 0;

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temporary_name(name);
        // Made 0600; a file that is replaced passes on its permissions and owner.
        fd =
            ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            const int code = errno;
            close_existing();
            return tl::unexpected(errno_text(code));
        }
    }
    if (fd < 0) {
        close_existing();
        return tl::unexpected(errno_text(EEXIST));
    }
    auto fail_with = [&](std::string error) {
        if (fd >= 0)
            ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
        close_existing();
        return tl::unexpected(std::move(error));
    };
    if (exists) {
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return fail_with(errno_text(errno));
        // Only root can hand a file to another owner. A file whose only name is this one keeps
        // its owner by being written into; one with other names that are left is never rewritten
        // in place, as they may lead anywhere, and becomes a new file of this user's.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0 && old.st_nlink == 1) {
            ::close(std::exchange(fd, -1));
            ::unlinkat(dir, temp.c_str(), 0);
            return rewrite_in_place(std::exchange(existing, -1), text);
        }
    }
    close_existing();
    if (auto written = write_whole_text(fd, text); !written)
        return fail_with(std::move(written.error()));
    if (::fsync(fd) != 0)
        return fail_with(errno_text(errno));
    if (::close(std::exchange(fd, -1)) != 0)
        return fail_with(errno_text(errno));
    // The rename replaces whatever is at the name, a link included, and follows nothing.
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        return fail_with(errno_text(errno));
    // The rename itself reaches the disk with the folder's entry; a failure here loses nothing
    // that is not already in place.
    (void)::fsync(dir);
    return {};
}

} // namespace

tl::expected<void, std::string> replace_file(const fs::path& path, std::string_view text) {
    const auto resolved = resolve_links(path);
    if (!resolved)
        return tl::unexpected(errno_text(resolved.error()));
    const fs::path& target = *resolved;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    // A folder that may be written but not listed still takes the new file: a handle that only
    // names it serves for creating and renaming there (its flush and clean-up are skipped).
    if (dir < 0 && errno == EACCES)
        dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    if (dir < 0)
        return tl::unexpected(errno_text(errno));
    auto replaced = replace_at(dir, target.filename().string(), text, OtherNames::Follow);
    ::close(dir);
    return replaced;
}

#endif

// --- files inside a folder ---------------------------------------------------------------------

std::string PlaceError::write_refusal(const fs::path& file, std::string_view place) const {
    if (!leads_out())
        return message;
    return "refusing to write through a symbolic link that leads out of the " + std::string(place) +
           ": " + file.string() + " -> " + destination.string();
}

namespace {

constexpr int k_max_links = 40;

PlaceError system_place_error(std::string message) {
    PlaceError error;
    error.message = std::move(message);
    return error;
}

PlaceError leading_out(fs::path link, fs::path link_target, fs::path destination) {
    PlaceError error;
    error.link = std::move(link);
    error.link_target = std::move(link_target);
    error.destination = std::move(destination);
    return error;
}

// `path` (lexically normal, absolute) as names below `root`, or nullopt when it is not below it;
// the root itself is no names.
std::optional<fs::path> names_below(const fs::path& root, const fs::path& path) {
    auto at = path.begin();
    for (auto part = root.begin(); part != root.end(); ++part, ++at) {
        if (part->empty() && std::next(part) == root.end())
            break;
        if (at == path.end() || *at != *part)
            return std::nullopt;
    }
    fs::path rest;
    for (; at != path.end(); ++at) {
        if (!at->empty())
            rest /= *at;
    }
    return rest;
}

// `file` as names below the folder whose real path is `root` (`given` as the caller wrote it): a
// relative one as it is, an absolute one when it is below the folder by either path. Lexically
// normal; nullopt when it leaves the folder.
std::optional<fs::path> relative_inside(const fs::path& given, const fs::path& root,
                                        const fs::path& file) {
    if (!file.is_absolute()) {
        const fs::path normal = file.lexically_normal();
        if (!normal.empty() && *normal.begin() == "..")
            return std::nullopt;
        return normal == "." ? fs::path() : normal;
    }
    const fs::path normal = file.lexically_normal();
    std::error_code ec;
    const fs::path absolute = fs::absolute(given, ec).lexically_normal();
    if (!ec) {
        if (auto names = names_below(absolute, normal))
            return names;
    }
    return names_below(root, normal);
}

std::vector<std::string> names_of(const fs::path& path) {
    std::vector<std::string> out;
    for (const fs::path& part : path) {
        const std::string name = part.string();
        if (!name.empty() && name != ".")
            out.push_back(name);
    }
    return out;
}

// `names` from `from` on below `base` (an empty path adds no separator).
fs::path joined(const std::vector<std::string>& names, std::size_t from = 0, fs::path base = {}) {
    for (std::size_t i = from; i < names.size(); ++i)
        base /= names[i];
    return base;
}

} // namespace

#ifdef _WIN32

namespace {

// Windows: the path is looked at name by name, a link resolved by the library and refused when it
// leads out; what is then read or written is the resolved path, by its name. A narrower guard than
// the walk below, which holds the folder open.
tl::expected<fs::path, PlaceError> resolve_by_path(const fs::path& root, const fs::path& path,
                                                   bool make, bool file) {
    std::error_code ec;
    const fs::path root_real = fs::canonical(root, ec);
    if (ec)
        return tl::unexpected(system_place_error(ec.message()));
    const std::optional<fs::path> relative = relative_inside(root, root_real, path);
    if (!relative)
        return tl::unexpected(leading_out(path, path, path));
    const std::vector<std::string> names = names_of(*relative);
    fs::path at = root_real;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const fs::path next = at / names[i];
        const bool last = i + 1 == names.size();
        const fs::file_status status = fs::symlink_status(next, ec);
        if (fs::is_symlink(status)) {
            const fs::path real = fs::weakly_canonical(next, ec);
            if (ec)
                return tl::unexpected(system_place_error(ec.message()));
            if (!names_below(root_real, real)) {
                const fs::path beyond = joined(names, i + 1);
                return tl::unexpected(
                    leading_out(next, real, beyond.empty() ? real : real / beyond));
            }
            at = real;
            continue;
        }
        if (status.type() == fs::file_type::not_found && make && !(last && file)) {
            fs::create_directory(next, ec);
            if (ec)
                return tl::unexpected(system_place_error(ec.message()));
        }
        at = next;
    }
    return at;
}

} // namespace

tl::expected<fs::path, PlaceError> real_folder_inside(const fs::path& root, const fs::path& path,
                                                      bool make, NewFolders) {
    return resolve_by_path(root, path, make, false);
}

std::error_code make_private_folders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return ec;
}

// A user's own folders are private by their place (the profile's folders); permission bits are
// no part of Windows' access control.
void keep_private(const fs::path&) {}

tl::expected<FileInside, PlaceError> FileInside::open(const fs::path& folder,
                                                      const fs::path& file) {
    auto resolved = resolve_by_path(folder, file, false, true);
    if (!resolved)
        return tl::unexpected(std::move(resolved.error()));
    FileInside out;
    out.m_path = std::move(*resolved);
    return out;
}

FileInside::FileInside(FileInside&& other) noexcept : m_path(std::move(other.m_path)) {}

FileInside& FileInside::operator=(FileInside&& other) noexcept {
    m_path = std::move(other.m_path);
    return *this;
}

FileInside::~FileInside() = default;

tl::expected<std::optional<std::string>, std::string>
FileInside::read(std::size_t max_bytes) const {
    return read_regular_file(m_path, max_bytes);
}

tl::expected<void, std::string> FileInside::replace(std::string_view text) const {
    return replace_file(m_path, text);
}

std::error_code FileInside::copy_to_new(const fs::path& destination) const {
    std::error_code ec;
    // Without an overwrite option the copy is made exclusively.
    fs::copy_file(m_path, destination, fs::copy_options::none, ec);
    return ec;
}

#else

namespace {

// Closes the folders a walk holds open.
class OpenFolders {
  public:
    explicit OpenFolders(int root) : m_root(root) {}
    OpenFolders(const OpenFolders&) = delete;
    OpenFolders& operator=(const OpenFolders&) = delete;
    ~OpenFolders() {
        clear();
        if (m_root >= 0)
            ::close(m_root);
    }

    [[nodiscard]] int here() const { return m_open.empty() ? m_root : m_open.back(); }
    [[nodiscard]] const std::vector<std::string>& names() const { return m_names; }
    void enter(int fd, std::string name) {
        m_open.push_back(fd);
        m_names.push_back(std::move(name));
    }
    void leave() {
        ::close(m_open.back());
        m_open.pop_back();
        m_names.pop_back();
    }
    void clear() {
        while (!m_open.empty())
            leave();
    }
    // The folder reached, handed to the caller.
    [[nodiscard]] int release_here() {
        if (m_open.empty())
            return std::exchange(m_root, -1);
        const int fd = m_open.back();
        m_open.pop_back();
        return fd;
    }

  private:
    int m_root;
    std::vector<int> m_open;
    std::vector<std::string> m_names;
};

tl::expected<std::string, int> read_link_at(int folder, const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t got = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (got < 0)
            return tl::unexpected(errno);
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

enum class Want : std::uint8_t { File, Folder, MadeFolder, MadePrivateFolder };

struct Walked {
    // The folder that holds the file (Want::File) or the folder itself, open; -1 for a folder
    // that is missing in part (Want::Folder).
    int folder = -1;
    // Its real path.
    fs::path folder_path;
    // Want::File: the file's name in that folder.
    std::string name;
};

// Walks `path` down from `root` name by name, each folder opened without following a link, so
// that where the walk is, is known for certain: a link met on the way is read and its target
// walked again from the root, and one whose target is not below the root ends the walk.
tl::expected<Walked, PlaceError> walk_inside(const fs::path& root, const fs::path& path,
                                             Want want) {
    std::error_code ec;
    const fs::path root_real = fs::canonical(root, ec);
    if (ec)
        return tl::unexpected(system_place_error(ec.message()));
    const std::optional<fs::path> relative = relative_inside(root, root_real, path);
    if (!relative) {
        const fs::path outside = (root_real / path).lexically_normal();
        return tl::unexpected(leading_out(path, outside, outside));
    }
    const int root_fd = ::open(root_real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0)
        return tl::unexpected(system_place_error(errno_text(errno)));
    OpenFolders folders(root_fd);
    std::vector<std::string> pending = names_of(*relative);
    std::reverse(pending.begin(), pending.end());
    auto rest = [&] {
        fs::path out;
        for (auto it = pending.rbegin(); it != pending.rend(); ++it)
            out /= *it;
        return out;
    };
    int links = 0;
    Walked walked;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == "..") {
            if (folders.names().empty()) {
                fs::path outside = root_real / "..";
                if (const fs::path beyond = rest(); !beyond.empty())
                    outside /= beyond;
                outside = outside.lexically_normal();
                return tl::unexpected(leading_out(root_real / "..", outside, outside));
            }
            folders.leave();
            continue;
        }
        const bool last = pending.empty();
        struct stat st {};
        if (::fstatat(folders.here(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int code = errno;
            if (code != ENOENT)
                return tl::unexpected(system_place_error(errno_text(code)));
            if (want == Want::File && last) {
                walked.name = name;
                break;
            }
            if (want == Want::MadeFolder || want == Want::MadePrivateFolder) {
                const mode_t mode = want == Want::MadeFolder ? 0777 : 0700;
                if (::mkdirat(folders.here(), name.c_str(), mode) != 0 && errno != EEXIST)
                    return tl::unexpected(system_place_error(errno_text(errno)));
                // Looked at again: whatever is there now is what the walk goes through.
                pending.push_back(name);
                continue;
            }
            if (want == Want::Folder) {
                walked.folder_path = joined(folders.names(), 0, root_real) / name;
                if (const fs::path beyond = rest(); !beyond.empty())
                    walked.folder_path /= beyond;
                return walked;
            }
            return tl::unexpected(system_place_error(errno_text(code)));
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > k_max_links)
                return tl::unexpected(system_place_error(errno_text(ELOOP)));
            auto target = read_link_at(folders.here(), name);
            if (!target)
                return tl::unexpected(system_place_error(errno_text(target.error())));
            const fs::path here = joined(folders.names(), 0, root_real);
            const fs::path link = here / name;
            const fs::path written(*target);
            const fs::path leads_to =
                (written.is_absolute() ? written : here / written).lexically_normal();
            std::optional<fs::path> inside = names_below(root_real, leads_to);
            if (!inside && written.is_absolute()) {
                // The folder reached by another name of it (a link among its own parents).
                const fs::path real = fs::weakly_canonical(leads_to, ec);
                if (!ec)
                    inside = names_below(root_real, real);
            }
            if (!inside) {
                const fs::path beyond = rest();
                return tl::unexpected(
                    leading_out(link, leads_to, beyond.empty() ? leads_to : leads_to / beyond));
            }
            folders.clear();
            std::vector<std::string> again = names_of(*inside);
            pending.insert(pending.end(), again.rbegin(), again.rend());
            continue;
        }
        if (want == Want::File && last) {
            walked.name = name;
            break;
        }
        if (!S_ISDIR(st.st_mode))
            return tl::unexpected(system_place_error(errno_text(ENOTDIR)));
        const int fd =
            ::openat(folders.here(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return tl::unexpected(system_place_error(errno_text(errno)));
        folders.enter(fd, name);
    }
    if (want == Want::File && walked.name.empty())
        return tl::unexpected(system_place_error(errno_text(EISDIR)));
    walked.folder_path = joined(folders.names(), 0, root_real);
    walked.folder = folders.release_here();
    return walked;
}

} // namespace

tl::expected<fs::path, PlaceError> real_folder_inside(const fs::path& root, const fs::path& path,
                                                      bool make, NewFolders made) {
    const Want want = !make                         ? Want::Folder
                      : made == NewFolders::Private ? Want::MadePrivateFolder
                                                    : Want::MadeFolder;
    auto walked = walk_inside(root, path, want);
    if (!walked)
        return tl::unexpected(std::move(walked.error()));
    if (walked->folder >= 0)
        ::close(walked->folder);
    return std::move(walked->folder_path);
}

std::error_code make_private_folders(const fs::path& path) {
    fs::path at;
    for (const fs::path& part : path) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) == 0)
            continue;
        const int code = errno;
        struct stat st {};
        if (code != EEXIST)
            return {code, std::generic_category()};
        if (::stat(at.c_str(), &st) != 0)
            return {errno, std::generic_category()};
        if (!S_ISDIR(st.st_mode))
            return std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

void keep_private(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
        (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && (st.st_mode & 077) != 0)
        (void)::fchmod(fd, st.st_mode & 07700);
    ::close(fd);
}

tl::expected<FileInside, PlaceError> FileInside::open(const fs::path& folder,
                                                      const fs::path& file) {
    auto walked = walk_inside(folder, file, Want::File);
    if (!walked)
        return tl::unexpected(std::move(walked.error()));
    FileInside out;
    out.m_dir = walked->folder;
    out.m_name = walked->name;
    out.m_path = walked->folder_path / walked->name;
    return out;
}

FileInside::FileInside(FileInside&& other) noexcept
    : m_dir(std::exchange(other.m_dir, -1)), m_name(std::move(other.m_name)),
      m_path(std::move(other.m_path)) {}

FileInside& FileInside::operator=(FileInside&& other) noexcept {
    if (this != &other) {
        if (m_dir >= 0)
            ::close(m_dir);
        m_dir = std::exchange(other.m_dir, -1);
        m_name = std::move(other.m_name);
        m_path = std::move(other.m_path);
    }
    return *this;
}

FileInside::~FileInside() {
    if (m_dir >= 0)
        ::close(m_dir);
}

tl::expected<std::optional<std::string>, std::string>
FileInside::read(std::size_t max_bytes) const {
    const int fd =
        ::openat(m_dir, m_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT)
            return std::optional<std::string>();
        return tl::unexpected(errno_text(code));
    }
    return read_opened_text(fd, max_bytes);
}

std::error_code FileInside::copy_to_new(const fs::path& destination) const {
    const auto failed = [](int code) { return std::error_code(code, std::generic_category()); };
    const int from =
        ::openat(m_dir, m_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (from < 0)
        return failed(errno);
    struct stat st {};
    if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = S_ISDIR(st.st_mode) ? EISDIR : errno != 0 ? errno : EINVAL;
        ::close(from);
        return failed(code);
    }
    // O_EXCL: a link at the destination, even a dangling one, is a name taken.
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          st.st_mode & 0777);
    if (fd < 0) {
        const int code = errno;
        ::close(from);
        return failed(code);
    }
    int code = 0;
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            code = errno;
            break;
        }
        if (got == 0)
            break;
        if (auto written = write_whole_text(fd, std::string_view(buffer.data(), got)); !written) {
            code = errno != 0 ? errno : EIO;
            break;
        }
    }
    ::close(from);
    if (code == 0 && ::fsync(fd) != 0)
        code = errno;
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code != 0) {
        ::unlink(destination.c_str());
        return failed(code);
    }
    return {};
}

tl::expected<void, std::string> FileInside::replace(std::string_view text) const {
    return replace_at(m_dir, m_name, text, OtherNames::Leave);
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
