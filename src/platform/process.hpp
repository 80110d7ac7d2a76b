// The running program's own file, and commands started to run on after the program has ended.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace tavrel::platform {

// The file the running program was started from, as the system names it (the target of
// /proc/self/exe on Linux, the module's file name on Windows). Fails with the system's error.
[[nodiscard]] core::Result<std::filesystem::path> current_executable();

// Starts `command_line` through the system's command interpreter ("cmd /C" on Windows, "/bin/sh
// -c" elsewhere) with standard input, output and error on the null device, apart from this
// process's session, and does not wait for it. Fails with the system's error when it cannot start.
[[nodiscard]] core::Result<void> spawn_detached_shell(const std::string& command_line);

} // namespace tavrel::platform
