// Putting a new program file in the place of an existing one, the running program's own included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <tl/expected.hpp>

#include "core/error.hpp"

namespace tavrel::platform {

struct ProgramFiles {
    // The program file that is replaced.
    std::filesystem::path target;
    // Where the new bytes are written and checked first, in the target's folder.
    std::filesystem::path staged;
    // Windows only: where the running file is moved while the new one takes its name (a running
    // program file may be renamed there, not overwritten). It stays until it is deleted later.
    std::filesystem::path aside;
};

enum class ReplaceStep : std::uint8_t {
    // The staged file could not be written (or read back).
    Write,
    // The staged file does not hold the bytes that were written.
    Check,
    // Windows: the running file could not be moved aside.
    MoveAside,
    // The staged file could not take the target's name.
    Rename,
};

struct ReplaceFailure {
    ReplaceStep step;
    core::IoError error;
};

// Writes `bytes` to `files.staged` (the target's permissions, at least owner-executable), flushes
// it to disk, reads it back, and renames it over the target: on Linux one rename, so the name
// always holds a whole program and the running process keeps the old file; on Windows the target
// is first renamed to `files.aside` and renamed back when the second rename fails. On success the
// target holds exactly `bytes`. On failure the target is as it was and the staged file is gone.
[[nodiscard]] tl::expected<void, ReplaceFailure> replace_program_file(const ProgramFiles& files,
                                                                      std::string_view bytes);

} // namespace tavrel::platform
