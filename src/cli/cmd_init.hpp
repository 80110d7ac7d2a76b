// `tavrel init`: the project configuration from the git remote, the wizard or the options, its
// secrets in the credential store, and the server registered with the chosen agent tools.
#pragma once

#include <ostream>

#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::cli {

// Writes `.tavrel.toml` in the current folder (or, with --dry-run, prints what it would do). Child
// programs started for a registration write to the process's own standard output.
[[nodiscard]] core::Result<void> run_init(const Commands::Init& init, std::ostream& out);

} // namespace tavrel::cli
