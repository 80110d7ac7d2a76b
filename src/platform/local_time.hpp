// The machine's local time zone, for names that people read (backup files).
#pragma once

#include <chrono>
#include <ctime>

namespace tavrel::platform {

// The calendar fields of the moment in the local time zone.
[[nodiscard]] std::tm local_calendar(std::chrono::system_clock::time_point at);

} // namespace tavrel::platform
