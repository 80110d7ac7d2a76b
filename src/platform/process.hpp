// Starting other programs (git, the agents' command-line tools): found on the search path only,
// never in the current folder, and waited for; and the running program's own file, with commands
// started to run on after it has ended; the processor time a thread or the process has taken.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tavrel::platform {

// The program of this name in the folders of PATH, in their order (with the extensions of
// PATHEXT on Windows). Empty and relative entries of PATH are skipped, as is a name holding a
// folder separator: both would reach into the current folder, where a cloned repository could
// plant a program of the same name.
[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string_view name);

enum class ChildInput { Inherit, Null };
// Inherit: the child writes to our standard output and error. Capture: its standard output is
// collected and its standard error discarded.
enum class ChildOutput { Inherit, Capture };

struct ChildExit {
    // The exit code; -1 when the child was ended by a signal.
    int status = -1;
    // What it wrote on standard output, with ChildOutput::Capture.
    std::string output;
};

// Runs the program at `program` with `args` (not counting the program itself) in the current
// folder and waits for it to end. An error only when it could not be started.
[[nodiscard]] core::Result<ChildExit> run_program(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  ChildInput input, ChildOutput output);

// The file the running program was started from, as the system names it (the target of
// /proc/self/exe on Linux, the module's file name on Windows). Fails with the system's error.
[[nodiscard]] core::Result<std::filesystem::path> current_executable();

// Starts `command_line` through the system's command interpreter ("cmd /C" on Windows, "/bin/sh
// -c" elsewhere) with standard input, output and error on the null device, apart from this
// process's session, and does not wait for it. Fails with the system's error when it cannot start.
[[nodiscard]] core::Result<void> spawn_detached_shell(const std::string& command_line);

// Keeps the process out of core dumps, and other programs of the same user from attaching to it
// or reading its memory, as a program holding secrets should be: called when a secret is first
// read. Programs it starts are not affected. Does nothing where the system offers no such switch
// (Linux alone does here).
void make_non_dumpable();

// The processor time the calling thread, or the whole process, has taken so far (user and system
// alike): what a benchmark sets a part of a call's work against. Zero where the system cannot say.
[[nodiscard]] std::chrono::nanoseconds thread_processor_time();
[[nodiscard]] std::chrono::nanoseconds process_processor_time();

// Ends the process at once with `status`: standard output and standard error are flushed first,
// and nothing else runs (no destructors, no waits for work still under way).
[[noreturn]] void exit_process(int status);

} // namespace tavrel::platform
