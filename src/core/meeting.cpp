// Meeting lengths from the service's minutes.
#include "core/meeting.hpp"

#include <cmath>

namespace tavrel::core {

std::optional<std::uint64_t> meeting_duration_seconds(double minutes) {
    if (!std::isfinite(minutes) || minutes < 0)
        return std::nullopt;
    // Minutes such as 1.15 are a hair below their decimal value in binary; the small nudge keeps
    // 1.15 minutes at 69 seconds instead of 68.
    double seconds = std::floor(minutes * 60.0 + 1e-6);
    if (seconds >= 18446744073709551616.0)
        return std::nullopt;
    return static_cast<std::uint64_t>(seconds);
}

} // namespace tavrel::core
