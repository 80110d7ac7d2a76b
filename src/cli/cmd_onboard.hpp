// `tavrel onboard`: the skill bundle of a profile, installed for the agent the user works with.
#pragma once

#include <cstddef>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "core/result.hpp"
#include "onboarding/agents.hpp"

namespace tavrel::cli {

// The agents whose skill folders the skills store knows.
enum class InstallAgentKind { Claude, Codex, Cursor, Kimi };

// By the agent's id, byte for byte; nothing for the agents without an install target.
[[nodiscard]] std::optional<InstallAgentKind> install_agent_kind(std::string_view agent_id);

// The outcomes of one install, counted as the command reports them.
struct InstallCounts {
    std::size_t installed = 0; // installed, or a user-modified file overwritten
    std::size_t unchanged = 0;
    std::size_t upgraded = 0;
    std::size_t skipped = 0; // modified by the user, or no recorded history
};

// What the command needs of the skills store: where the skills go, which shipped skills exist,
// their history, and the install itself.
class SkillInstaller {
  public:
    virtual ~SkillInstaller() = default;
    // The home folder and the repository root.
    virtual core::Result<void> locate_environment() = 0;
    // The folders the skills of this agent go to, in order.
    virtual core::Result<std::vector<std::filesystem::path>>
    resolve_targets(InstallAgentKind kind) = 0;
    // True when the shipped catalogue has the skill; it is then kept for the install.
    virtual bool load_skill(std::string_view name) = 0;
    virtual core::Result<void> load_history() = 0;
    // The loaded skills into one target, with user-modified files kept; nothing is written in a
    // dry run.
    virtual core::Result<InstallCounts> install(const std::filesystem::path& target,
                                                bool dry_run) = 0;
};

// The skills store of this build.
[[nodiscard]] SkillInstaller& shipped_skill_installer();

// `agents` is the detected list in scan order; `in` answers the confirmation.
[[nodiscard]] core::Result<void> run_onboard(const OnboardArgs& args,
                                             const std::vector<onboarding::DetectedAgent>& agents,
                                             SkillInstaller& installer, std::istream& in,
                                             std::ostream& out);

// With the agents detected on this machine, standard input and standard output.
[[nodiscard]] core::Result<void> run_onboard(const OnboardArgs& args);

} // namespace tavrel::cli
