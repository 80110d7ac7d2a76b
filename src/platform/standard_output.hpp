// Standard output for a line protocol: each line handed over whole, whatever signals arrive while
// it is written, and for a coroutine without holding its thread while the reader lets it wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace tavrel::platform {

// Standard output as the server's transport writes it: directly, not through the C stream, and
// never switched to non-blocking mode (it may be shared with other programs).
class StandardOutput {
  public:
    StandardOutput();
    ~StandardOutput();
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    // Writes the parts, one after another, as one piece: blocks until all of it is written. A
    // signal that interrupts the write does not end it; the rest follows. When standard output is
    // a pipe that can hold the piece (it is grown up to a megabyte when the system allows),
    // nothing of the piece is written before all of it fits, so a process ended while it waits
    // leaves no part of it behind. A failure is an Io error with the system's text.
    [[nodiscard]] core::Result<void> write(std::span<const std::string_view> parts);

    // The same for a coroutine: while a pipe or a stream socket on standard output has no room for
    // the piece, it waits on the runtime (for a pipe, until its reader takes something where the
    // system tells, or a short pause passes), so that its thread goes on with other work, and
    // the piece goes once all of it fits (a socket's room counted from its send buffer); a piece
    // larger than the output ever holds goes in parts as room allows, each filling a pipe as
    // far as it takes. A wait cancelled (terminal)
    // ends the write with an Io error (ECANCELED), nothing of a piece that fits written. A file, a
    // terminal or any other output is written as `write` does.
    [[nodiscard]] boost::asio::awaitable<core::Result<void>>
    async_write(std::span<const std::string_view> parts);

    // A pipe on standard output opened anew for this process alone, which the runtime waits on.
    struct Watch;

  private:
    enum class Kind : std::uint8_t { Pipe, Socket, Other };
    // What may be written now of the rest of a piece, `rest` bytes: all of it (`whole`), as much
    // as there is room for while the piece goes in parts, or nothing.
    struct Room {
        std::size_t bytes = 0;
        bool whole = false;
        // The piece goes in parts: it is begun, or more than the output ever holds.
        bool parts = false;
    };
    [[nodiscard]] Room room(std::size_t rest, bool begun) const;
    // Notes a piece written to a pipe.
    void remember(std::size_t bytes);

    Kind m_kind = Kind::Other;
    std::unique_ptr<Watch> m_watch;
    bool m_watch_tried = false;
    // The sizes of the last pieces written to a pipe, newest last: what may still stand in it.
    std::deque<std::size_t> m_pieces;
    std::size_t m_pieces_bytes = 0;
};

} // namespace tavrel::platform
