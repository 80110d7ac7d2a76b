// Standard input for a server that must go on reading while it works: read by a coroutine on the
// runtime, without a thread of its own wherever the input allows it.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace tavrel::platform {

// On POSIX systems a pipe, socket or terminal is waited on through the runtime's reactor, and a
// file (or anything else the reactor cannot wait on) is read directly, since reading it never
// waits for long. On Windows, whose anonymous pipes cannot be waited on so, one thread reads.
// Standard input itself is never closed, nor switched to non-blocking mode.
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
