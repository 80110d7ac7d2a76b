// Reading a whole text file, replacing a file so that no reader ever sees half of it, and
// appending to one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/error.hpp"

namespace tavrel::platform {

// The file's bytes, which must be UTF-8; the error is the operating system's text, or
// "stream did not contain valid UTF-8".
tl::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// Writes `text` to a temporary file beside `path`, flushes it to disk and renames it over `path`
// (through symbolic links), so a failure at any point leaves the old file whole. A new file is
// made 0600; a replaced one keeps its permissions and owner. The error is the system's text.
tl::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                             std::string_view text);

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
