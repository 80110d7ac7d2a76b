// Reading a whole text file, and replacing a file so that no reader ever sees half of it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tavrel::platform {

// The file's bytes, which must be UTF-8; the error is the operating system's text, or
// "stream did not contain valid UTF-8".
tl::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// Writes `text` to a temporary file beside `path`, flushes it to disk and renames it over `path`
// (through symbolic links), so a failure at any point leaves the old file whole. A new file is
// made 0600; a replaced one keeps its permissions and owner. The error is the system's text.
tl::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                             std::string_view text);

} // namespace tavrel::platform
