// Local calendar time through the C library's thread-safe conversions.
#include "platform/local_time.hpp"

namespace tavrel::platform {

std::tm local_calendar(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

} // namespace tavrel::platform
