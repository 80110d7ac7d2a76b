// The subtrees of the grouped commands `skills` and `trace`, built onto a command by its name.
#pragma once

#include "cli/grammar.hpp"

namespace tavrel::cli {

// `command` with list, show, install, upgrade and remove appended, in that order.
[[nodiscard]] Command build_skills_subcommands(Command command);

// `command` with begin, event and end appended, in that order.
[[nodiscard]] Command build_trace_subcommands(Command command);

} // namespace tavrel::cli
