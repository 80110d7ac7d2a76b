// The console on POSIX systems: termios for raw mode, poll for the time limit of a read, and the
// window size from the terminal driver.
#ifndef _WIN32

#include <cerrno>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console.hpp"
#include "platform/terminal.hpp"

namespace tavrel::platform {
namespace {

int stream_fd(StdStream stream) {
    switch (stream) {
    case StdStream::Input:
        return STDIN_FILENO;
    case StdStream::Output:
        return STDOUT_FILENO;
    case StdStream::Error:
        break;
    }
    return STDERR_FILENO;
}

} // namespace

bool is_terminal(StdStream stream) {
    return ::isatty(stream_fd(stream)) == 1;
}

void use_binary_stdio() {}

struct Console::State {
    termios saved{};
    bool raw = false;
    int error = 0;
};

Console::Console() : m_state(std::make_unique<State>()) {}

Console::~Console() {
    leave_raw();
}

bool Console::enter_raw() {
    if (m_state->raw)
        return true;
    if (::tcgetattr(STDIN_FILENO, &m_state->saved) != 0) {
        m_state->error = errno;
        return false;
    }
    termios raw = m_state->saved;
    // ISIG off makes Ctrl-C a byte of input rather than a signal, so that a cancelled question
    // still puts the terminal back; ICRNL off keeps Enter as the CR the key sends.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        m_state->error = errno;
        return false;
    }
    m_state->raw = true;
    return true;
}

void Console::leave_raw() {
    if (!m_state->raw)
        return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &m_state->saved);
    m_state->raw = false;
}

ConsoleRead Console::read(unsigned char& byte, int timeout_ms) {
    if (timeout_ms >= 0) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
        }
        if (ready < 0) {
            m_state->error = errno;
            return ConsoleRead::Failed;
        }
        if (ready == 0)
            return ConsoleRead::TimedOut;
    }
    // One byte a read: what follows the line of a piped secret stays for whoever reads next.
    char c = 0;
    ssize_t n = 0;
    while ((n = ::read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR) {
    }
    if (n < 0) {
        m_state->error = errno;
        return ConsoleRead::Failed;
    }
    if (n == 0)
        return ConsoleRead::Ended;
    byte = static_cast<unsigned char>(c);
    return ConsoleRead::Byte;
}

void Console::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

ConsoleSize Console::size() const {
    ConsoleSize out;
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) {
        if (size.ws_row > 0)
            out.rows = size.ws_row;
        if (size.ws_col > 0)
            out.columns = size.ws_col;
    }
    return out;
}

core::CoreError Console::error() const {
    return core::CoreError::io_errno(m_state->error);
}

} // namespace tavrel::platform

#endif
