// The last line of a list answer whose provider says more exist: that they do, and what to pass
// to read on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "executor/tool_output.hpp"

namespace tavrel::executor {

// The line for a list output, when its provider said more exist or that its walk over pages
// stopped early; absent for every other output. The line names the argument the kind's tools take
// to read on (`offset` for issues, discussions and meeting notes, `cursor` for chats and
// messages) with the value the provider gave, written as JSON. A cursor that would make the line
// longer than `room` bytes (0: no limit) is left out and only its length told, so the line fits
// the answer's budget.
[[nodiscard]] std::optional<std::string> more_line(const ToolOutput& output,
                                                   std::uint64_t room = 0);

} // namespace tavrel::executor
