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
// the answer's budget. The provider's note on the list (ListMeta::note) comes before the line,
// or alone when no more exist.
[[nodiscard]] std::optional<std::string> more_line(const ToolOutput& output,
                                                   std::uint64_t room = 0);

// For an answer made when its call's time is spent: a list output read on by offset (or not at
// all) keeps, in list order, only the items whose JSON fits `budget` bytes (the first at least),
// and says that the time limit ended the listing there, with the offset that reads on. Lists read
// on by cursor are left whole (a cursor names where the provider stopped, not where the answer
// did), and so is any list with a budget of 0. True when items were left out.
bool cut_in_haste(ToolOutput& output, std::uint64_t budget);

} // namespace tavrel::executor
