// Program replacement by write, read back and rename; on Windows a rename swap with a roll-back.
#include "platform/program_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#include <iterator>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrel::platform {
namespace {

// Swaps a program file for new bytes without ever writing into the target itself. Both platform
// versions of replace_program_file fill the staged file, compare it with the bytes wanted, and
// only then touch the target's name. Each failure carries the step it happened in, and errors met
// before the target is touched also remove the staged file. The POSIX version keeps one descriptor
// open from creation through the comparison, while the Windows version closes the staged file and
// opens it again to compare.
tl::unexpected<ReplaceFailure> replace_failure(ReplaceStep step, core::IoError error) {
    return tl::unexpected(ReplaceFailure{step, std::move(error)});
}

} // namespace

#ifdef _WIN32

namespace {

core::IoError last_windows_error() {
    return core::IoError::from(
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

bool staged_file_holds(const std::filesystem::path& path, std::string_view bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !in.bad() && back == bytes;
}

} // namespace

tl::expected<void, ReplaceFailure> replace_program_file(const ProgramFiles& files,
                                                        std::string_view bytes) {
    std::error_code ignored;
    std::filesystem::remove(files.staged, ignored);
    {
        // The inner block closes the stream before the file is opened for comparison and later
        // renamed.
        std::ofstream out(files.staged, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            std::filesystem::remove(files.staged, ignored);
            return replace_failure(ReplaceStep::Write,
                                   core::IoError::custom("cannot write " + files.staged.string()));
        }
    }
    if (!staged_file_holds(files.staged, bytes)) {
        std::filesystem::remove(files.staged, ignored);
        return replace_failure(ReplaceStep::Check,
                               core::IoError::custom("the written file reads back differently"));
    }
    // A leftover of an earlier replacement whose program has ended since.
    DeleteFileW(files.aside.c_str());
    if (!MoveFileExW(files.target.c_str(), files.aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // Taken before the staged file is removed, since that call can replace the thread's last
        // error.
        auto error = last_windows_error();
        std::filesystem::remove(files.staged, ignored);
        return replace_failure(ReplaceStep::MoveAside, std::move(error));
    }
    // From the move above until this one succeeds, no file bears the target's name, so a failure
    // here has to move the old program back.
    if (!MoveFileExW(files.staged.c_str(), files.target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        auto error = last_windows_error();
        MoveFileExW(files.aside.c_str(), files.target.c_str(), MOVEFILE_REPLACE_EXISTING);
        std::filesystem::remove(files.staged, ignored);
        return replace_failure(ReplaceStep::Rename, std::move(error));
    }
    return {};
}

#else

namespace {

core::IoError errno_error(int code) {
    return core::IoError::from_errno(code);
}

bool write_all_to(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part: with 100 bytes and 60 taken, the next call starts at offset
        // 60 and asks for 40.
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Reads the file back from its start: what reached the disk is what runs next time.
tl::expected<bool, core::IoError> file_holds(int fd, std::string_view bytes) {
    // Writing left the offset at the end of the file, where the first read would return 0 and look
    // like a mismatch.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return tl::unexpected(errno_error(errno));
    char buffer[65536];
    std::size_t at = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(errno_error(errno));
        }
        // At the end of the file a shorter copy shows up as a count below the expected size.
        if (got == 0)
            return at == bytes.size();
        const auto n = static_cast<std::size_t>(got);
        // The length test comes first and keeps memcmp inside the expected bytes. With 70000
        // expected, the first full read brings the count to 65536; a second read of 5000 would
        // make 70536, so the file is too long.
        if (at + n > bytes.size() || std::memcmp(buffer, bytes.data() + at, n) != 0)
            return false;
        at += n;
    }
}

} // namespace

tl::expected<void, ReplaceFailure> replace_program_file(const ProgramFiles& files,
                                                        std::string_view bytes) {
    const std::string staged = files.staged.string();
    const std::string target = files.target.string();
    // The new program gets the old one's permissions; whoever may run it runs the new one too.
    mode_t mode = 0755;
    struct stat old {};
    // An old mode of 0644 becomes 0744, as owner read and execute are added. With no regular file
    // at the target, 0755 stays.
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = (old.st_mode & 07777) | S_IRUSR | S_IXUSR;

    // A leftover staged file (or whatever an earlier run left under that name) is not reused:
    // the new file is made afresh, never through a link.
    if (::unlink(staged.c_str()) != 0 && errno != ENOENT && errno != EISDIR)
        return replace_failure(ReplaceStep::Write, errno_error(errno));
    // O_EXCL fails if the name still exists, such as a directory that unlink left. Reading is
    // asked for too, because file_holds uses this same descriptor.
    const int fd = ::open(staged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return replace_failure(ReplaceStep::Write, errno_error(errno));
    // The caller builds the error from errno before this body runs, so close and unlink cannot
    // change what is reported.
    auto give_up = [&](ReplaceStep step, core::IoError error) {
        ::close(fd);
        ::unlink(staged.c_str());
        return replace_failure(step, std::move(error));
    };
    // fchmod sets the exact mode, which the umask could have narrowed at open. The chain stops at
    // the first failure, leaving that call's errno to report.
    if (::fchmod(fd, mode) != 0 || !write_all_to(fd, bytes) || ::fsync(fd) != 0)
        return give_up(ReplaceStep::Write, errno_error(errno));
    auto holds = file_holds(fd, bytes);
    if (!holds)
        return give_up(ReplaceStep::Write, std::move(holds).error());
    if (!*holds)
        return give_up(ReplaceStep::Check,
                       core::IoError::custom("the written file reads back differently"));
    // A rename keeps device and inode, so these values identify the written file under its new
    // name.
    struct stat written {};
    if (::fstat(fd, &written) != 0)
        return give_up(ReplaceStep::Write, errno_error(errno));
    ::close(fd);

    if (::rename(staged.c_str(), target.c_str()) != 0) {
        // Saved because unlink may overwrite errno.
        const int code = errno;
        ::unlink(staged.c_str());
        return replace_failure(ReplaceStep::Rename, errno_error(code));
    }
    struct stat now {};
    if (::stat(target.c_str(), &now) != 0 || now.st_ino != written.st_ino ||
        now.st_dev != written.st_dev)
        return replace_failure(ReplaceStep::Check,
                               core::IoError::custom("the program file is not the one written"));
    // The rename itself reaches the disk with the folder.
    const std::string folder =
        files.target.parent_path().empty() ? "." : files.target.parent_path().string();
    // By now the new program is in place, so a folder that cannot be opened or synced does not
    // turn the result into a failure.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

#endif

} // namespace tavrel::platform
