// Standard output on Windows: plain writes, retried until whole.
#ifdef _WIN32

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/standard_output.hpp"

namespace tavrel::platform {

struct StandardOutput::Watch {};

StandardOutput::StandardOutput() = default;

StandardOutput::~StandardOutput() = default;

core::Result<void> StandardOutput::write(std::span<const std::string_view> parts) {
    for (std::string_view part : parts) {
        while (!part.empty()) {
            const auto chunk = static_cast<unsigned>(std::min<std::size_t>(part.size(), INT_MAX));
            const int n = ::_write(1, part.data(), chunk);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return core::fail(core::CoreError::io_errno(errno));
            }
            part.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    return {};
}

// A console or pipe handle cannot be waited on for room here: written as `write` does.
boost::asio::awaitable<core::Result<void>>
StandardOutput::async_write(std::span<const std::string_view> parts) {
    co_return write(parts);
}

} // namespace tavrel::platform

#endif
