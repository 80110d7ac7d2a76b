// Where skills go: the home folder used for skills, the repository root, and the install targets
// a selection of agent tools and flags resolves to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.hpp"
#include "platform/files.hpp"
#include "skills/error.hpp"

namespace tavrel::skills {

struct SkillLocations {
    // The current folder when the locations were read (absolute).
    std::filesystem::path cwd;
    // TAVREL_HOME_OVERRIDE when set and not empty, else the user's profile folder.
    std::filesystem::path home;
    // The nearest folder from cwd upward holding ".git" or ".tavrel.toml".
    std::optional<std::filesystem::path> repo_root;
};

// Agent tools that read skills from a folder of their own, in this order.
enum class InstallAgent : std::uint8_t { Claude, Codex, Cursor, Kimi };
inline constexpr InstallAgent k_install_agents[] = {InstallAgent::Claude, InstallAgent::Codex,
                                                    InstallAgent::Cursor, InstallAgent::Kimi};

constexpr auto enum_of(codec::Tag<InstallAgent>) {
    using A = InstallAgent;
    return codec::enumeration<A>("InstallAgent", codec::entry(A::Claude, "claude"),
                                 codec::entry(A::Codex, "codex"), codec::entry(A::Cursor, "cursor"),
                                 codec::entry(A::Kimi, "kimi"));
}
// "claude", "codex", "cursor", "kimi".
[[nodiscard]] std::string_view agent_id(InstallAgent agent);
// ".claude", ".codex", ".cursor", ".kimi".
[[nodiscard]] std::string_view agent_folder(InstallAgent agent);
[[nodiscard]] std::optional<InstallAgent> agent_from_id(std::string_view id);

struct TargetSelection {
    // In the order given, without repeats.
    std::vector<InstallAgent> agents;
    bool global = false;
    // The agent tools' folders under the repository root instead of the home.
    bool local = false;
    // The agent value "all" was given.
    bool all_agents = false;
};

struct InstallTarget {
    // With the literal "~" and "<repo>", never the real paths.
    std::string label;
    // Receives one sub-folder per skill and the manifest.
    std::filesystem::path path;
    // The folder every write of the target stays inside, whatever links lie on the way: the
    // repository root for a target of the project, the home folder for one of the user's. Empty:
    // the target's own folder, whose path is then the caller's choice.
    std::filesystem::path root = {};
    // Whether `root` is the repository root (else the home folder), for the words of a refusal.
    bool in_project = false;
    friend bool operator==(const InstallTarget&, const InstallTarget&) = default;
};

// The subject of the error a missing repository root gives.
inline constexpr std::string_view k_install_target_subject = "<install-target>";

// The home folder used for skills and traces; Io at "~" "home directory is not set" without one.
[[nodiscard]] SkillResult<std::filesystem::path> skills_home();
// The nearest folder from `start` upward holding an entry ".git" (looked for first) or
// ".tavrel.toml", of any kind.
[[nodiscard]] std::optional<std::filesystem::path>
find_repository_root(const std::filesystem::path& start);

[[nodiscard]] SkillResult<SkillLocations> locate_home_and_repo();

// Global first when asked for, then the agents in order (in the home, or with `local` under the
// repository root), then the global target that "all" adds; with no agent and no `global`, the
// repo-local target alone. A missing repository root is MissingRequiredField for
// "<install-target>".
[[nodiscard]] SkillResult<std::vector<InstallTarget>>
resolve_install_targets(const SkillLocations& locations, const TargetSelection& selection);

// Where the target's folder really is: every link from its root on followed while it stays below
// the root. A link that leads out is Io at the link, "refusing to write through a symbolic link
// that leads out of the project (to {where})" ("...of the home folder" for the user's targets);
// a path that cannot be followed is Io at the target. With `make`, the missing folders are made,
// as `folders` says.
[[nodiscard]] SkillResult<std::filesystem::path>
place_target(const InstallTarget& target, bool make,
             platform::NewFolders folders = platform::NewFolders::Shared);

// Whether `name` can stand as one folder name: not empty, not "." or "..", without a path
// separator, a drive colon or a NUL.
[[nodiscard]] bool is_single_path_component(std::string_view name);

} // namespace tavrel::skills
