// Reading and writing install manifests.
#include "skills/manifest.hpp"

#include <system_error>

#include "platform/file_ops.hpp"
#include "skills/files.hpp"

namespace tavrel::skills {

namespace fs = std::filesystem;

SkillResult<platform::FileLock> lock_target(const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec)
        return skill_fail(SkillError::io(target, ec));
    const fs::path manifest = target / k_manifest_file;
    auto lock = platform::FileLock::acquire_for(manifest);
    if (!lock)
        return skill_fail(SkillError::io(platform::lock_file_for(manifest), lock.error()));
    return std::move(*lock);
}

SkillResult<Manifest> read_manifest(const fs::path& path) {
    auto bytes = platform::read_file_bytes(path);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory)
            return Manifest{};
        return skill_fail(SkillError::io(path, bytes.error()));
    }
    auto value = codec::json::parse(*bytes);
    if (!value)
        return skill_fail(SkillError::invalid_manifest(path, value.error().to_string()));
    auto manifest = codec::from_json<Manifest>(*value);
    if (!manifest)
        return skill_fail(SkillError::invalid_manifest(path, manifest.error().message));
    return std::move(*manifest);
}

SkillResult<void> write_manifest(const Manifest& manifest, const fs::path& path) {
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return skill_fail(SkillError::io(parent, ec));
    }
    return replace_file_whole(path, codec::to_json_pretty(manifest));
}

} // namespace tavrel::skills
