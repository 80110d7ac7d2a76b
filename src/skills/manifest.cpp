// Reading and writing install manifests.
#include "skills/manifest.hpp"

#include <system_error>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/file_ops.hpp"
#include "skills/files.hpp"

namespace tavrel::skills {

namespace fs = std::filesystem;

// Brings an install target's manifest from disk into memory and back, and provides the lock that
// guards the round trip. A caller takes the lock first, then reads, changes and writes the
// manifest while the returned lock object is still alive. Reading and writing take no lock
// themselves, so two callers working without it could each write back a stale copy. Failures of
// the file system come back as Io with the path concerned, and content that does not parse or fit
// comes back as an invalid manifest.
SkillResult<platform::FileLock> lock_target(const fs::path& target,
                                            std::chrono::milliseconds notice_after,
                                            std::chrono::milliseconds give_up_after) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec)
        return skill_fail(SkillError::io(target, ec));
    const fs::path lock_file = platform::lock_file_for(target / k_manifest_file);
    const platform::LockWait wait{
        .notice_after = notice_after,
        .give_up_after = give_up_after,
        .on_waiting =
            [&](std::optional<long> holder) {
                log::warn(log::targets::skills_install,
                          "Waiting for " + platform::lock_holder_text(holder) +
                              " to release the install target's lock",
                          {{"path", log::debug_quoted(path_text(lock_file))}});
            },
    };
    auto lock = platform::FileLock::acquire(lock_file, wait);
    // The timeout alone gets a text of its own, naming the wait that ran out; other lock failures
    // keep their system error below.
    if (!lock && lock.error() == std::errc::timed_out) {
        return skill_fail(SkillError::io(
            lock_file,
            core::IoError::custom(platform::lock_given_up_text(lock_file, give_up_after))));
    }
    if (!lock)
        return skill_fail(SkillError::io(lock_file, lock.error()));
    return std::move(*lock);
}

SkillResult<Manifest> read_manifest(const fs::path& path) {
    auto bytes = platform::read_file_bytes(path);
    if (!bytes) {
        // Absence alone counts as an empty manifest. A file that exists but cannot be read stays
        // an error, or a later write would replace its records as if there had been none.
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
    // A bare file name has an empty parent path, which leaves no folder to create.
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return skill_fail(SkillError::io(parent, ec));
    }
    return replace_file_whole(path, codec::to_json_pretty(manifest));
}

} // namespace tavrel::skills
