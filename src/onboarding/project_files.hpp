// Files `init` writes inside the project: a symbolic link there may lead anywhere (a file of
// another repository, of the user's home), and a write must not replace what it points at.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

// Nothing when writing `file` stays inside `project` (open_project_file); the text to refuse the
// write with otherwise.
[[nodiscard]] tl::expected<void, std::string>
refuse_link_out_of(const std::filesystem::path& project, const std::filesystem::path& file);

// open_project_file, then the file replaced there with `text` (FileInside::replace: a link put
// at its name since is never followed, and a file with other names becomes a new file).
[[nodiscard]] tl::expected<void, std::string>
write_project_file(const std::filesystem::path& project, const std::filesystem::path& file,
                   std::string_view text);

} // namespace tavrel::onboarding
