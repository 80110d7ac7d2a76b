// The install manifest `.manifest.json` of every install target: which skills were installed,
// when, from where, and the SHA-256 and size of each file written.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "codec/record.hpp"
#include "platform/file_ops.hpp"
#include "skills/error.hpp"
#include "skills/time.hpp"

namespace tavrel::skills {

inline constexpr std::string_view k_manifest_file = ".manifest.json";

struct InstalledFile {
    // 64 lowercase hexadecimal digits of the bytes as written.
    std::string sha256;
    std::uint64_t size = 0;
    friend bool operator==(const InstalledFile&, const InstalledFile&) = default;
};

constexpr auto record_of(codec::Tag<InstalledFile>) {
    return codec::record<InstalledFile>("InstalledFile",
                                        codec::field("sha256", &InstalledFile::sha256),
                                        codec::field("size", &InstalledFile::size));
}

struct InstalledSkill {
    std::uint32_t version = 0;
    Timestamp installed_at;
    // "embedded" for the shipped catalogue.
    std::string source;
    // Relative to the skill's folder.
    std::map<std::string, InstalledFile> files;
    friend bool operator==(const InstalledSkill&, const InstalledSkill&) = default;
};

constexpr auto record_of(codec::Tag<InstalledSkill>) {
    using S = InstalledSkill;
    return codec::record<S>("InstalledSkill", codec::field("version", &S::version),
                            codec::field("installed_at", &S::installed_at).with<Rfc3339Codec>(),
                            codec::field("source", &S::source), codec::field("files", &S::files));
}

struct Manifest {
    std::uint32_t version = 1;
    // What performed the last installation ("tavrel-tools 0.23.0").
    std::optional<std::string> installed_from;
    std::map<std::string, InstalledSkill> skills;
    friend bool operator==(const Manifest&, const Manifest&) = default;
};

constexpr auto record_of(codec::Tag<Manifest>) {
    return codec::record<Manifest>("Manifest", codec::field("version", &Manifest::version),
                                   codec::field("installed_from", &Manifest::installed_from),
                                   codec::field("skills", &Manifest::skills).defaulted());
}

// The lock of one install target, held by whatever changes what it holds (an install, an upgrade,
// a removal) from before it reads the manifest until after it last writes it, so that no two of
// them lose each other's records. Creates the target folder. Io at the target when it cannot. A
// holder that does not let go (stopped at its terminal) is waited for only so long: after
// `notice_after` a warning says whom the command waits for, and after `give_up_after` it is Io at
// the lock file saying who still holds it.
[[nodiscard]] SkillResult<platform::FileLock>
lock_target(const std::filesystem::path& target,
            std::chrono::milliseconds notice_after = std::chrono::seconds(1),
            std::chrono::milliseconds give_up_after = std::chrono::seconds(30));

// A missing file reads as a new manifest (version 1, nothing installed) and creates nothing.
[[nodiscard]] SkillResult<Manifest> read_manifest(const std::filesystem::path& path);
// Creates the folder, then writes the whole manifest to a temporary file beside `path` and
// renames it over the old one (which stays in place until then). A link at `path` is refused.
[[nodiscard]] SkillResult<void> write_manifest(const Manifest& manifest,
                                               const std::filesystem::path& path);

} // namespace tavrel::skills
