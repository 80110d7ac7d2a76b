// `tavrel trace begin | event | end`: session traces written from the shell by agent skills.
#pragma once

#include <iosfwd>

#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::cli {

// `begin` prints one compact JSON line {"session_id", "session_dir", "trace_path"}; `event` and
// `end` print nothing. Failures carry the context texts "failed to begin session", "failed to
// append event" and "failed to finalise session" over the store's error.
[[nodiscard]] core::Result<void> run_trace(const TraceCommand& command);
[[nodiscard]] core::Result<void> run_trace(const TraceCommand& command, std::ostream& out);

} // namespace tavrel::cli
