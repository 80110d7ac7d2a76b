// The console as the input loops of terminal.cpp see it: standard input read a byte at a time,
// raw mode, the window's size, and standard error to draw on. terminal_posix.cpp implements it
// over termios, terminal_windows.cpp over the console API.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "core/error.hpp"

namespace tavrel::platform {

enum class ConsoleRead { Byte, Ended, TimedOut, Failed };

struct ConsoleSize {
    std::size_t rows = 24;
    std::size_t columns = 80;
};

class Console {
  public:
    Console();
    // Leaves raw mode, so that the terminal is given back as it was however a loop ends.
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Raw mode on standard input: no echo, no line editing, Ctrl-C and Ctrl-D arrive as bytes,
    // and keys arrive as the escape sequences a terminal sends. On Windows, standard error also
    // interprets those sequences. False when standard input is not a terminal or refuses the
    // mode; `error()` then says why.
    [[nodiscard]] bool enter_raw();
    void leave_raw();

    // The next byte of standard input, text as UTF-8 on every system. A non-negative `timeout_ms`
    // gives up after that many milliseconds (TimedOut); input that is not a terminal is always
    // waited for.
    ConsoleRead read(unsigned char& byte, int timeout_ms = -1);

    // All of `text` to standard error.
    void write(std::string_view text);

    // The window of standard error; 24 by 80 when it cannot be told.
    [[nodiscard]] ConsoleSize size() const;

    // The system's error of the last `enter_raw` or `read` that failed.
    [[nodiscard]] core::CoreError error() const;

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tavrel::platform
