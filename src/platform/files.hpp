// Reading a whole text file, replacing a file so that no reader ever sees half of it, and
// appending to one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Removes what writers of `path` that were killed left beside it: regular files named exactly as
// this program's writers name their temporaries (".{name}.tmp-" and six or eight letters or
// digits, or three runs of digits joined by hyphens) and untouched for an hour, while a writer at
// work keeps touching its own. Any other name is a user's file and stays, whatever it looks
// like. Called by every whole-file writer before it makes its own temporary; problems are passed
// over.
void remove_stale_temporaries(const std::filesystem::path& path);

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
