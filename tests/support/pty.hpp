// Reading what a program under a pseudo-terminal wrote, for tests that drive one.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <poll.h>
#include <unistd.h>

namespace tavrel::testing {

// Reads the terminal until `needle` has appeared in all that was read, or a few seconds passed.
inline bool read_until(int master, std::string& screen, std::string_view needle) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen.find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        screen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace tavrel::testing
