// `tavrel config`: single settings of the file in effect (a project's .tavrel.toml, else the
// per-user file), secrets in the credential store, the whole configuration with its secrets
// masked, where it comes from, and the hosts a project's file may send credentials to.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::cli {

// Prints to `out` (standard output by default).
[[nodiscard]] core::Result<void> run_config(const ConfigCommand& command);
[[nodiscard]] core::Result<void> run_config(const ConfigCommand& command, std::ostream& out);

// A secret as it may be shown: more than 8 characters give the first 4, "..." and the last 4;
// shorter ones one "*" per character. Characters are Unicode scalar values, not bytes.
[[nodiscard]] std::string mask_secret(std::string_view secret);

} // namespace tavrel::cli
