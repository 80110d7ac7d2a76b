// Link refusal and whole-file replacement for skills targets.
#include "skills/files.hpp"

#include <system_error>

#include "platform/file_ops.hpp"
#include "platform/files.hpp"

namespace tavrel::skills {

namespace fs = std::filesystem;

// Replaces a file by writing a temporary one beside it and renaming that into place, after
// refuse_link has looked at the target. The link check examines the last path component without
// following it. A failed lookup, as for a file that does not exist yet, counts as no link, so new
// files can be created.
SkillResult<void> refuse_link(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (!ec && fs::is_symlink(status)) {
        return skill_fail(SkillError::io(
            path, core::IoError::custom("refusing to write through a symbolic link")));
    }
    return {};
}

namespace {

fs::path temporary_beside(const fs::path& path) {
    return path.parent_path() / platform::temporary_name(path.filename().string());
}

} // namespace

SkillResult<void> replace_file_whole(const fs::path& path, std::string_view text) {
    if (auto refused = refuse_link(path); !refused)
        return refused;
    platform::remove_stale_temporaries(path);
    fs::path temp;
    // Starting from file_exists lets the loop make its first attempt; afterwards only a name
    // collision earns another, up to 16 in all.
    tl::expected<platform::NewFile, std::error_code> file =
        tl::unexpected(std::make_error_code(std::errc::file_exists));
    for (int attempt = 0; attempt < 16 && !file && file.error() == std::errc::file_exists;
         ++attempt) {
        temp = temporary_beside(path);
        file = platform::NewFile::create(temp);
    }
    if (!file)
        return skill_fail(SkillError::io(temp, file.error()));
    // Closing comes first because Windows can refuse to delete an open file. The removal's own
    // error is dropped so the original cause is reported.
    auto discard = [&](const fs::path& at, std::error_code code) {
        (void)file->close();
        std::error_code ignored;
        fs::remove(temp, ignored);
        return skill_fail(SkillError::io(at, code));
    };
    if (auto written = file->write_all(text))
        return discard(temp, written);
    // Closing can reveal a late write error, so it must succeed before the old file is replaced.
    if (auto closed = file->close())
        return discard(temp, closed);
    std::error_code renamed;
    fs::rename(temp, path, renamed);
    if (renamed)
        return discard(path, renamed);
    return {};
}

} // namespace tavrel::skills
