// Files `init` writes inside the project: a symbolic link there may lead anywhere (a file of
// another repository, of the user's home), and a write must not replace what it points at.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "platform/files.hpp"

namespace tavrel::onboarding {

// The file `file` of the project at `project` (relative to it, or absolute and below it), reached
// without leaving the project (platform::FileInside): the links it is reached through (its own, a
// dangling one included, and its folders') are followed only while they stay below the project's
// folder. Otherwise the text to refuse the write with, naming the file and where it leads:
// "refusing to write through a symbolic link that leads out of the project: {file} -> {where}".
[[nodiscard]] tl::expected<platform::FileInside, std::string>
open_project_file(const std::filesystem::path& project, const std::filesystem::path& file);

} // namespace tavrel::onboarding
