// The copy of a project configuration kept before `init --force` writes a new one.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "platform/files.hpp"

namespace tavrel::onboarding {

// ".tavrel.toml.backup." and the time as "%Y%m%d_%H%M%S".
[[nodiscard]] std::string backup_file_name(const std::tm& local_time);

// Copies `file`, the file found at `path`, beside itself under the backup name of the current
// local time and returns the copy's path (beside `path`). What is copied is the file found, never
// what a link put at its name since leads to: a project's file may be swapped for a link to any
// file the user may read, whose copy would then lie in the project. An earlier backup is never
// replaced: when the name is taken, ".1", ".2" ... is added until a free one is found. Fails with
// "Failed to create backup" and the system's error.
[[nodiscard]] core::Result<std::filesystem::path>
backup_config(const platform::FileInside& file, const std::filesystem::path& path,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

} // namespace tavrel::onboarding
