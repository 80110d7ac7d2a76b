// The answer of a command whose work this build does not carry yet.
#pragma once

#include <string_view>

#include "core/result.hpp"

namespace tavrel::cli {

// "`tavrel {command}` is not available in this build", as a command failure (exit status 1).
// `command` is the command path below the program's name ("proxy status").
[[nodiscard]] core::CoreError not_available(std::string_view command);

} // namespace tavrel::cli
