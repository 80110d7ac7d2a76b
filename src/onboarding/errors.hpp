// The errors of the onboarding steps: a text naming the step, over the failure below it.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrel::onboarding {

// A step's own failure, with no cause ("Codex config is not a TOML table").
[[nodiscard]] core::CoreError step_error(std::string text);
// `text` over `cause`, as the entry prints it: "Error: {text}", then the causes.
[[nodiscard]] core::CoreError step_error(std::string text, const core::CoreError& cause);
// `text` over a lower layer's message (a file-system or parser text).
[[nodiscard]] core::CoreError step_error(std::string text, std::string_view cause);

} // namespace tavrel::onboarding
