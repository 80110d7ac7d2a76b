// A time limit as the messages name it: whole seconds as "30 s", anything else in milliseconds.
#pragma once

#include <chrono>
#include <string>

namespace tavrel::core {

[[nodiscard]] inline std::string duration_text(std::chrono::milliseconds limit) {
    if (limit.count() >= 1000 && limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

} // namespace tavrel::core
