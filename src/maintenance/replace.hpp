// Putting a downloaded program in the place of the running one.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.hpp"

namespace tavrel::maintenance {

// The running program's path with its extension replaced by "new.exe" (added when it has none):
// C:\Tools\tavrel.exe gives C:\Tools\tavrel.new.exe, /usr/bin/tavrel /usr/bin/tavrel.new.exe.
[[nodiscard]] std::filesystem::path new_program_path(const std::filesystem::path& running);
// Where Windows moves the running file while the new one takes its name: extension "old.exe".
[[nodiscard]] std::filesystem::path old_program_path(const std::filesystem::path& running);

// True when the bytes begin like a program this build can run: a 64-bit ELF file for this
// machine on Linux, a PE image for this machine on Windows, a Mach-O file on macOS.
[[nodiscard]] bool is_platform_executable(std::string_view bytes);

// The running program file (the target of the replacement), as the system reports it.
using RunningProgram = std::function<core::Result<std::filesystem::path>()>;

// Replaces the program file with `bytes` and returns its path (canonical when it resolves, else
// as reported), once the replacement has happened and been checked. Refuses bytes that are no
// program for this platform before touching the disk. Errors: "Failed to get current executable
// path", "Downloaded file is not a program for this platform", "Failed to write new binary",
// "Failed to check new binary", "Failed to move the running binary aside", "Failed to replace
// binary"; after any of them the old program is in place.
[[nodiscard]] core::Result<std::filesystem::path> replace_binary(std::string_view bytes,
                                                                 const RunningProgram& running);
// The same for the running process's own file.
[[nodiscard]] core::Result<std::filesystem::path> replace_binary(std::string_view bytes);

} // namespace tavrel::maintenance
