// Points in time as the skills and trace files write them: RFC 3339 in UTC, "Z" at the end, a
// fraction of 3, 6 or 9 digits only when the sub-second part is not zero.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::skills {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// The system's UTC wall clock at its full precision.
[[nodiscard]] Timestamp now_utc();

// "2025-06-01T09:30:00Z", "…00.125Z", "…00.001500Z", "…00.001234567Z".
[[nodiscard]] std::string format_rfc3339(Timestamp at);
// Any RFC 3339 date and time ("T", "t" or a blank between date and time, "Z", "z" or an offset),
// taken as the UTC instant it denotes; nothing for any other text.
[[nodiscard]] std::optional<Timestamp> parse_rfc3339(std::string_view text);
// The UTC calendar date as "%Y-%m-%d".
[[nodiscard]] std::string format_utc_date(Timestamp at);

} // namespace tavrel::skills
