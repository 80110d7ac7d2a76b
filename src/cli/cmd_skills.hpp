// `tavrel skills list | show | install | upgrade | remove`: the shipped skills listed, shown, and
// copied into, refreshed in or removed from the folders agent tools read.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "core/result.hpp"
#include "skills/targets.hpp"

namespace tavrel::cli {

// Everything goes to `out` except the per-target error lines and upgrade's skip notes, which go
// to `err`.
[[nodiscard]] core::Result<void> run_skills(const SkillsCommand& command);
[[nodiscard]] core::Result<void> run_skills(const SkillsCommand& command, std::ostream& out,
                                            std::ostream& err);

// The `--agent` values in order without repeats; "all" adds every agent whose folder exists
// directly under `home`. An unknown value is an error naming it.
[[nodiscard]] core::Result<skills::TargetSelection>
resolve_agent_list(const std::vector<std::string>& values, bool global, bool local,
                   const std::filesystem::path& home);

} // namespace tavrel::cli
