// The active context as the server would choose it, for the checks that read its sections.
#pragma once

#include <optional>

#include "contexts/assembly.hpp"
#include "doctor/check.hpp"

namespace tavrel::doctor {

// What the configuration in the doctor's context and its environment make of the contexts: none
// when the configuration could not be loaded (a missing file is the defaults).
[[nodiscard]] std::optional<contexts::Assembly> context_assembly(const DoctorContext& context);

// The active context of the assembly with its sections; none when there is no context.
[[nodiscard]] std::optional<contexts::PlannedContext>
active_context(const contexts::Assembly& assembly);

} // namespace tavrel::doctor
