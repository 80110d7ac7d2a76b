// Standard output for a line protocol: each line handed over whole, whatever signals arrive while
// it is written.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace tavrel::platform {

// Standard output as the server's transport writes it: directly, not through the C stream, and
// never switched to non-blocking mode (it may be shared with other programs).
class StandardOutput {
  public:
    StandardOutput();

    // Writes the parts, one after another, as one piece: blocks until all of it is written. A
    // signal that interrupts the write does not end it; the rest follows. When standard output is
    // a pipe that can hold the piece (it is grown up to a megabyte when the system allows),
    // nothing of the piece is written before all of it fits, so a process ended while it waits
    // leaves no part of it behind. A failure is an Io error with the system's text.
    [[nodiscard]] core::Result<void> write(std::span<const std::string_view> parts);

  private:
    bool m_pipe = false;
    // The sizes of the last pieces written to a pipe, newest last: what may still stand in it.
    std::deque<std::size_t> m_pieces;
    std::size_t m_pieces_bytes = 0;
};

} // namespace tavrel::platform
