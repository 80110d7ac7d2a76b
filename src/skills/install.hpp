// Installing skills into one target: each skill's SKILL.md written, left alone, upgraded, or kept
// from overwriting a user's edit, decided from file hashes, the shipped history and the target's
// manifest, which records what was written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skills/error.hpp"
#include "skills/frontmatter.hpp"
#include "skills/shipped_skills.hpp"
#include "skills/targets.hpp"

namespace tavrel::skills {

struct InstallOptions {
    // Replaces the manifest's installed_from when present.
    std::optional<std::string> installed_from;
    // Overwrite files changed by someone else or of unknown history.
    bool force = false;
    // Decide and report, but create, write and record nothing.
    bool dry_run = false;
};

struct InstallOutcome {
    enum class Kind : std::uint8_t {
        // There was no SKILL.md; it was written.
        Installed,
        // The file is the current shipped text, or the text the manifest records.
        Unchanged,
        // The file was an earlier shipped text; `from` is the manifest's version before.
        Upgraded,
        SkippedUserModified,
        // A skipped case, overwritten because of `force`.
        Forced,
        SkippedUnknownHistory,
    };
    Kind kind = Kind::Installed;
    std::optional<std::uint32_t> from;

    // Whether the outcome wrote the skill (unless the run was a dry run).
    [[nodiscard]] bool applied() const {
        return kind == Kind::Installed || kind == Kind::Upgraded || kind == Kind::Forced;
    }
    friend bool operator==(const InstallOutcome&, const InstallOutcome&) = default;
};

// Skill name to outcome, in byte order of the names.
using InstallReport = std::map<std::string, InstallOutcome>;

// The text written for a skill: "---\n", the frontmatter's YAML, "---\n", the body.
[[nodiscard]] std::string skill_file_text(const Skill& skill);

// Installs `skills` into `target`, in order, holding the target's lock (lock_target) throughout,
// and records each skill in the manifest as soon as its file is written; a failure ends the call
// at once. A file that is the very text this install would write counts as written by it, also
// without a record (which it then gets), unless the shipped history knows the skill. Never writes
// through a link below the target.
[[nodiscard]] SkillResult<InstallReport> install_skills(const InstallTarget& target,
                                                        const std::vector<Skill>& skills,
                                                        const ShippedHistory& history,
                                                        const InstallOptions& options);

// 64 lowercase hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

} // namespace tavrel::skills
