// Standard input for a server that must go on reading while it works: read by a coroutine on the
// runtime, without a thread of its own wherever the input allows it.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace tavrel::platform {

// Standard input's description is shared with the parent and whoever else reads the same input (a
// shell's terminal, an agent's pipe): it is never closed, nor switched to non-blocking mode. On
// Linux a pipe, a FIFO or a terminal is opened again for this process alone, and that description,
// non-blocking, is read and waited on through the runtime's reactor; a socket, which cannot be
// opened again, is waited on through an epoll instance of this process's own and read without
// waiting. A file (or anything else the system cannot wait on) is read directly, since reading it
// never waits for long; where nothing else serves, what is there is looked at between short
// pauses. On Windows, whose anonymous pipes cannot be waited on so, one thread reads.
class StandardInput {
  public:
    explicit StandardInput(const boost::asio::any_io_executor& executor);
    ~StandardInput();
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

    // Up to `size` bytes, as many as there are once any are there; 0 at the end of input. A
    // failure of the stream is an Io error with the system's text. A cancelled wait ends the
    // read with the runtime's cancellation.
    [[nodiscard]] boost::asio::awaitable<core::Result<std::size_t>> read_some(char* buffer,
                                                                              std::size_t size);

    // The same, holding the calling thread until there is something to read.
    [[nodiscard]] core::Result<std::size_t> read_some_blocking(char* buffer, std::size_t size);

    // A long line is coming: a pipe on standard input is grown toward `bytes` (as far as the
    // system lets this process), so that its writer hands over that much at a time rather than
    // waiting to be scheduled again for every 64 KiB. Nothing else changes; asked again, it does
    // nothing.
    void expect_long_input(std::size_t bytes);

    struct State;

  private:
    std::unique_ptr<State> m_state;
};

} // namespace tavrel::platform
