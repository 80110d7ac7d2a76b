// Reading a whole text file, replacing a file so that no reader ever sees half of it, and
// appending to one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "core/error.hpp"

namespace tavrel::platform {

// The file's bytes, which must be UTF-8; the error is the operating system's text, or
// "stream did not contain valid UTF-8". The string has room for `headroom` more bytes, for a
// caller that writes a new text of about the same length into it.
tl::expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                      std::size_t headroom = 0);

// A regular file's bytes, which must be UTF-8 and at most `max_bytes` long; nullopt when nothing
// is at the path (or at the end of its symbolic links). Whatever else is there is refused without
// waiting on it: a folder ("Is a directory"), a FIFO, socket or device ("not a regular file"), a
// symbolic-link loop, a longer file ("file is larger than {max_bytes} bytes"). The other errors
// are the system's text, or "stream did not contain valid UTF-8".
tl::expected<std::optional<std::string>, std::string>
read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Replaces the file at `path`, through symbolic links, with `text`. The text is written to a
// temporary file beside it, flushed to disk and renamed over it, so a failure at any point leaves
// the old file whole. A new file is made 0600. An existing one must be a regular file that may be
// written: a file whose permissions refuse writing fails with "Permission denied", root's save
// included, as does a symbolic-link loop, and nothing changes. It keeps its permissions, owner
// and other names: where the rename would lose its hard links or its owner, it is rewritten in
// place instead. Stale temporaries of the file are removed first (remove_stale_temporaries). The
// error is the system's text.
tl::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                             std::string_view text);

// The name of a new temporary that a writer of the file `file_name` makes beside it:
// ".{file_name}.tavrel-tmp-" and six random letters or digits. The program's name in it keeps the
// clean-up below off every name a person would give a file of their own (".config.toml.tmp-backup"
// is one).
[[nodiscard]] std::string temporary_name(std::string_view file_name);
// What every temporary name of `file_name` starts with.
[[nodiscard]] std::string temporary_prefix(std::string_view file_name);

// Removes what writers of `path` that were killed left beside it: regular files named exactly as
// temporary_name names them and untouched for an hour, while a writer at work keeps touching its
// own. Any other name is a user's file and stays, whatever it looks like. Called by every
// whole-file writer before it makes its own temporary; problems are passed over.
void remove_stale_temporaries(const std::filesystem::path& path);

// Why a file or folder below a folder cannot be reached without leaving it.
struct PlaceError {
    // A symbolic link on the way that leads out of the folder: the link itself (the folder's real
    // path and the names that reach it), where it leads, and where the whole path would lead
    // through it. Empty when no link leads out.
    std::filesystem::path link;
    std::filesystem::path link_target;
    std::filesystem::path destination;
    // The system's text, when no link leads out.
    std::string message;

    [[nodiscard]] bool leads_out() const { return !link.empty(); }
    // For a write of `file` into the `place` ("project"): "refusing to write through a symbolic
    // link that leads out of the {place}: {file} -> {destination}", or the system's text.
    [[nodiscard]] std::string write_refusal(const std::filesystem::path& file,
                                            std::string_view place) const;
};

// What folders the program makes are given: the system's default permissions (as the umask
// leaves them), or the user's alone (0700 where folders have permission bits), for folders whose
// names and files others have no business reading (traces, cached attachments).
enum class NewFolders : std::uint8_t { Shared, Private };

// The real location of the folder `path` below `root` (relative to it, or absolute and below
// it). Every symbolic link on the way is read and followed here, never by the system, and one that
// leads out of `root` is refused, whatever lies beyond it. With `make` the missing folders are
// made on the way, as `folders` says; without, the part that is missing is taken as written.
[[nodiscard]] tl::expected<std::filesystem::path, PlaceError>
real_folder_inside(const std::filesystem::path& root, const std::filesystem::path& path, bool make,
                   NewFolders folders = NewFolders::Shared);

// Makes the folder `path` and the folders missing above it, each one the user's alone; one that
// exists stays as it is (std::filesystem::create_directories, with private folders). The error is
// the system's: a name on the way that is no folder is std::errc::not_a_directory.
[[nodiscard]] std::error_code make_private_folders(const std::filesystem::path& path);

// Takes every permission of the group and of others off what is at `path` (0755 becomes 0700,
// 0644 becomes 0600) when it is a folder or a regular file, not a link, that this user owns;
// anything else, and a failure, leaves it as it was. For what the program keeps for itself alone,
// made before it made such things private.
void keep_private(const std::filesystem::path& path);

// A file of a folder, reached without leaving the folder: the folders on the way and the file's
// own links are followed only while they stay below it (a link that leads out is refused), and the
// folder that holds the file is kept open. What is then read or replaced is the file found, not
// whatever the same name leads to later: a symbolic link put at its name since is never followed.
class FileInside {
  public:
    // `file` relative to `folder`, or absolute and below it. The folders on the way must exist.
    [[nodiscard]] static tl::expected<FileInside, PlaceError>
    open(const std::filesystem::path& folder, const std::filesystem::path& file);

    FileInside(FileInside&& other) noexcept;
    FileInside& operator=(FileInside&& other) noexcept;
    FileInside(const FileInside&) = delete;
    FileInside& operator=(const FileInside&) = delete;
    ~FileInside();

    // Where the file really is.
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    // As read_regular_file; a symbolic link at the name is refused.
    [[nodiscard]] tl::expected<std::optional<std::string>, std::string>
    read(std::size_t max_bytes) const;

    // As replace_file, with two differences that keep the write in its place: a symbolic link at
    // the name is replaced, never written through, and a file that has other names (a hard link
    // may lead anywhere) is replaced by a new file, the other names keeping the old text. A file of
    // another owner that has no other name is rewritten in place, keeping its owner.
    [[nodiscard]] tl::expected<void, std::string> replace(std::string_view text) const;

    // Copies the file found to a new file at `destination`, with the same permissions. The copy
    // is made exclusively: a name that is taken, by a link too, is std::errc::file_exists. As for
    // read, a link put at the file's name since is refused, never followed: what is copied is the
    // file found, not what its name leads to now. A copy that fails is removed.
    [[nodiscard]] std::error_code copy_to_new(const std::filesystem::path& destination) const;

  private:
    FileInside() = default;
#ifndef _WIN32
    int m_dir = -1;
    std::string m_name;
#endif
    std::filesystem::path m_path;
};

// A file opened for appending: created when it does not exist, never truncated, every write
// going to its end. Writes are not buffered; the caller buffers.
class AppendFile {
  public:
    static tl::expected<AppendFile, core::IoError> open(const std::filesystem::path& path);

    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    // All of `bytes`, or the error of the write that failed.
    tl::expected<void, core::IoError> write(std::string_view bytes);

  private:
    explicit AppendFile(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace tavrel::platform
