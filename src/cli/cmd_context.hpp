// `tavrel context`: the contexts of the configuration file and the choice of the active one.
#pragma once

#include <iosfwd>

#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::cli {

// Works on the file load_config chooses (a .tavrel.toml here, else the per-user file); contexts
// of environment variables play no part. Prints to `out` (standard output by default).
[[nodiscard]] core::Result<void> run_context(const ContextCommand& command);
[[nodiscard]] core::Result<void> run_context(const ContextCommand& command, std::ostream& out);

} // namespace tavrel::cli
