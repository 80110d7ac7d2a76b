// Writing files of a skills target: never through a symbolic link, and always whole (a temporary
// file in the same folder, renamed over the old one, which is never deleted first).
#pragma once

#include <filesystem>
#include <string_view>

#include "skills/error.hpp"

namespace tavrel::skills {

// Io at `path` when `path` itself is a symbolic link (or another kind of link): a link below an
// install target could send a write anywhere.
[[nodiscard]] SkillResult<void> refuse_link(const std::filesystem::path& path);

// Writes `text` to a new temporary file beside `path` and renames it over `path`. Refuses a
// `path` that is a link. Io at the temporary file when writing fails, at `path` when the rename
// does; the temporary file never outlives a failure.
[[nodiscard]] SkillResult<void> replace_file_whole(const std::filesystem::path& path,
                                                   std::string_view text);

} // namespace tavrel::skills
