// Installation into one target.
#include "skills/install.hpp"

#include <optional>
#include <system_error>

#include "codec/ascii.hpp"
#include "platform/crypto.hpp"
#include "platform/file_ops.hpp"
#include "skills/files.hpp"
#include "skills/manifest.hpp"

namespace tavrel::skills {

namespace fs = std::filesystem;

std::string sha256_hex(std::string_view bytes) {
    return platform::sha256_hex(bytes);
}

std::string skill_file_text(const Skill& skill) {
    std::string text = "---\n";
    const std::string yaml = frontmatter_to_yaml(skill.frontmatter);
    text += yaml;
    if (yaml.empty() || yaml.back() != '\n')
        text += '\n';
    text += "---\n";
    text += skill.body;
    return text;
}

namespace {

enum class FileState : std::uint8_t { Current, Earlier, Modified, Unknown };

bool same_hash(std::string_view a, std::string_view b) {
    return codec::ascii::iequals(a, b);
}

// The file's bytes; nothing when there is no file; Io for any other failure.
SkillResult<std::optional<std::string>> read_existing(const fs::path& path) {
    auto bytes = platform::read_file_bytes(path);
    if (bytes)
        return std::optional<std::string>(std::move(*bytes));
    if (bytes.error() == std::errc::no_such_file_or_directory)
        return std::optional<std::string>();
    return skill_fail(SkillError::io(path, bytes.error()));
}

struct Inspection {
    FileState state = FileState::Unknown;
    bool file_exists = false;
    // The file is the very text this install would write, and only the manifest could have
    // told so (the shipped history does not know the skill) but does not: a run killed between
    // the file and the manifest, or two runs that lost each other's records. It is ours, and is
    // recorded now.
    bool ours_unrecorded = false;
};

bool records_hash(const Manifest& manifest, const std::string& name, std::string_view hash) {
    const auto recorded = manifest.skills.find(name);
    if (recorded == manifest.skills.end())
        return false;
    const auto file = recorded->second.files.find("SKILL.md");
    return file != recorded->second.files.end() && same_hash(hash, file->second.sha256);
}

SkillResult<Inspection> inspect(const fs::path& skill_file, const std::string& name,
                                const std::string& text, const ShippedHistory& history,
                                const Manifest& manifest) {
    Inspection out;
    auto existing = read_existing(skill_file);
    if (!existing)
        return skill_fail(std::move(existing).error());
    if (!*existing)
        return out;
    out.file_exists = true;
    const std::string hash = sha256_hex(**existing);
    if (!history.contains(name) && **existing == text) {
        out.state = FileState::Current;
        out.ours_unrecorded = !records_hash(manifest, name, hash);
        return out;
    }
    if (auto shipped = history.find(name); shipped != history.end()) {
        if (same_hash(hash, shipped->second.current.sha256)) {
            out.state = FileState::Current;
        } else {
            out.state = FileState::Modified;
            for (const auto& earlier : shipped->second.history) {
                if (same_hash(hash, earlier.sha256)) {
                    out.state = FileState::Earlier;
                    break;
                }
            }
        }
        return out;
    }
    const auto recorded = manifest.skills.find(name);
    if (recorded == manifest.skills.end())
        return out;
    const auto file = recorded->second.files.find("SKILL.md");
    if (file == recorded->second.files.end())
        return out;
    out.state = same_hash(hash, file->second.sha256) ? FileState::Current : FileState::Modified;
    return out;
}

InstallOutcome decide(const Inspection& seen, const Manifest& manifest, const std::string& name,
                      bool force) {
    using Kind = InstallOutcome::Kind;
    if (!seen.file_exists)
        return {Kind::Installed, std::nullopt};
    switch (seen.state) {
    case FileState::Current:
        return {Kind::Unchanged, std::nullopt};
    case FileState::Earlier: {
        std::optional<std::uint32_t> from;
        if (auto recorded = manifest.skills.find(name); recorded != manifest.skills.end())
            from = recorded->second.version;
        return {Kind::Upgraded, from};
    }
    case FileState::Modified:
        return {force ? Kind::Forced : Kind::SkippedUserModified, std::nullopt};
    case FileState::Unknown:
        return {force ? Kind::Forced : Kind::SkippedUnknownHistory, std::nullopt};
    }
    return {Kind::Installed, std::nullopt};
}

InstalledSkill entry_for(const Skill& skill, const std::string& text) {
    InstalledSkill entry;
    entry.version = skill.frontmatter.version;
    entry.installed_at = now_utc();
    entry.source = std::string(k_embedded_source);
    entry.files.emplace("SKILL.md", InstalledFile{sha256_hex(text), text.size()});
    return entry;
}

SkillResult<void> install_one(const InstallTarget& target, const Skill& skill,
                              const ShippedHistory& history, const InstallOptions& options,
                              Manifest& manifest, InstallReport& report) {
    const std::string& name = skill.frontmatter.name;
    if (!is_single_path_component(name)) {
        return skill_fail(SkillError::invalid_field_type(
            name, "name", "must be a single path component to be installed"));
    }
    const fs::path folder = target.path / name;
    const fs::path skill_file = folder / "SKILL.md";
    // A link below the target could point a write anywhere: the target is the user's choice,
    // what lies below it is ours.
    if (auto refused = refuse_link(folder); !refused)
        return refused;
    if (auto refused = refuse_link(skill_file); !refused)
        return refused;
    const std::string text = skill_file_text(skill);

    auto seen = inspect(skill_file, name, text, history, manifest);
    if (!seen)
        return skill_fail(std::move(seen).error());
    const InstallOutcome outcome = decide(*seen, manifest, name, options.force);
    const fs::path manifest_path = target.path / k_manifest_file;
    if (seen->ours_unrecorded && !options.dry_run) {
        manifest.skills.insert_or_assign(name, entry_for(skill, text));
        if (auto written = write_manifest(manifest, manifest_path); !written)
            return written;
    }
    if (outcome.applied() && !options.dry_run) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return skill_fail(SkillError::io(folder, ec));
        if (auto written = replace_file_whole(skill_file, text); !written) {
            // The temporary file's path says less to a person than the file being written.
            const SkillError& error = written.error();
            return skill_fail(error.io_error() ? SkillError::io(skill_file, *error.io_error())
                                               : error);
        }
        // Recorded as soon as it is written: a run that ends after this file leaves no file the
        // next run takes for someone else's.
        manifest.skills.insert_or_assign(name, entry_for(skill, text));
        if (auto written = write_manifest(manifest, manifest_path); !written)
            return written;
    }
    report.insert_or_assign(name, outcome);
    return {};
}

} // namespace

SkillResult<InstallReport> install_skills(const InstallTarget& given,
                                          const std::vector<Skill>& skills,
                                          const ShippedHistory& history,
                                          const InstallOptions& options) {
    // Every write below goes to the folder's real location, found once: a link on the way that
    // leads out of the target's root refuses the whole target.
    auto placed = place_target(given, !options.dry_run);
    if (!placed)
        return skill_fail(std::move(placed).error());
    InstallTarget target = given;
    target.path = std::move(*placed);
    // Held to the end: installs into one target at the same time take turns, or the last to
    // write the manifest would drop what the others recorded.
    std::optional<platform::FileLock> lock;
    if (!options.dry_run) {
        auto held = lock_target(target.path);
        if (!held)
            return skill_fail(std::move(held).error());
        lock.emplace(std::move(*held));
    }
    const fs::path manifest_path = target.path / k_manifest_file;
    auto manifest = read_manifest(manifest_path);
    if (!manifest)
        return skill_fail(std::move(manifest).error());
    if (options.installed_from)
        manifest->installed_from = options.installed_from;

    InstallReport report;
    for (const Skill& skill : skills) {
        // The files written before a failure stay, and the manifest already records them.
        if (auto done = install_one(target, skill, history, options, *manifest, report); !done)
            return skill_fail(std::move(done).error());
    }
    if (!options.dry_run) {
        if (auto written = write_manifest(*manifest, manifest_path); !written)
            return skill_fail(std::move(written).error());
    }
    return report;
}

} // namespace tavrel::skills
