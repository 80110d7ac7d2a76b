// The console on Windows: console modes for raw input and for escape sequences on output, wide
// reads and writes so that text beyond ASCII arrives and shows as typed, and the window size
// from the screen buffer.
#ifdef _WIN32

#include <string>
#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "platform/console.hpp"
#include "platform/terminal.hpp"
#include "platform/unicode.hpp"

namespace tavrel::platform {
namespace {

HANDLE stream_handle(StdStream stream) {
    switch (stream) {
    case StdStream::Input:
        return GetStdHandle(STD_INPUT_HANDLE);
    case StdStream::Output:
        return GetStdHandle(STD_OUTPUT_HANDLE);
    case StdStream::Error:
        break;
    }
    return GetStdHandle(STD_ERROR_HANDLE);
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// Whether a character can be read within `timeout_ms`. The input handle is signalled by any
// input record, and key releases, focus, mouse and size events carry no character: they are
// taken off the queue here, or ReadConsoleW would block behind them past the time limit.
bool character_within(HANDLE input, int timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
    for (;;) {
        INPUT_RECORD record{};
        DWORD count = 0;
        while (PeekConsoleInputW(input, &record, 1, &count) && count == 1) {
            if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
                record.Event.KeyEvent.uChar.UnicodeChar != 0)
                return true;
            ReadConsoleInputW(input, &record, 1, &count);
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        if (WaitForSingleObject(input, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0)
            return false;
    }
}

} // namespace

bool is_terminal(StdStream stream) {
    return is_console(stream_handle(stream));
}

void use_binary_stdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

struct Console::State {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
    DWORD saved_input = 0;
    DWORD saved_output = 0;
    bool raw = false;
    bool output_set = false;
    DWORD error = 0;
    // The UTF-8 bytes of the last character read from the console that are not handed out yet.
    std::string pending;
    std::size_t next = 0;
};

Console::Console() : m_state(std::make_unique<State>()) {}

Console::~Console() {
    leave_raw();
}

bool Console::enter_raw() {
    State& s = *m_state;
    if (s.raw)
        return true;
    if (!GetConsoleMode(s.input, &s.saved_input)) {
        s.error = GetLastError();
        return false;
    }
    // Without processed input Ctrl-C is a character rather than a signal; with VT input the
    // arrow and paging keys arrive as the same sequences a POSIX terminal sends.
    const DWORD cleared = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                          ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT;
    if (!SetConsoleMode(s.input, (s.saved_input & ~cleared) | ENABLE_VIRTUAL_TERMINAL_INPUT)) {
        s.error = GetLastError();
        return false;
    }
    s.raw = true;
    // The loops draw with escape sequences. A console too old for them still takes the input,
    // so failing here is not fatal.
    if (GetConsoleMode(s.output, &s.saved_output))
        s.output_set = SetConsoleMode(s.output, s.saved_output | ENABLE_PROCESSED_OUTPUT |
                                                    ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    return true;
}

void Console::leave_raw() {
    State& s = *m_state;
    if (s.output_set)
        SetConsoleMode(s.output, s.saved_output);
    if (s.raw)
        SetConsoleMode(s.input, s.saved_input);
    s.output_set = false;
    s.raw = false;
}

ConsoleRead Console::read(unsigned char& byte, int timeout_ms) {
    State& s = *m_state;
    if (s.next < s.pending.size()) {
        byte = static_cast<unsigned char>(s.pending[s.next++]);
        return ConsoleRead::Byte;
    }
    if (!is_console(s.input)) {
        // A pipe or a file: bytes as they are, one a read, so that the rest stays unread.
        char c = 0;
        DWORD got = 0;
        if (!ReadFile(s.input, &c, 1, &got, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE)
                return ConsoleRead::Ended;
            s.error = GetLastError();
            return ConsoleRead::Failed;
        }
        if (got == 0)
            return ConsoleRead::Ended;
        byte = static_cast<unsigned char>(c);
        return ConsoleRead::Byte;
    }
    if (timeout_ms >= 0 && !character_within(s.input, timeout_ms))
        return ConsoleRead::TimedOut;

    wchar_t unit = 0;
    DWORD got = 0;
    if (!ReadConsoleW(s.input, &unit, 1, &got, nullptr)) {
        s.error = GetLastError();
        return ConsoleRead::Failed;
    }
    if (got == 0)
        return ConsoleRead::Ended;
    std::u16string wide(1, static_cast<char16_t>(unit));
    // A character beyond the basic plane comes as two units; the second is read with the first.
    if (unit >= 0xD800 && unit < 0xDC00 && ReadConsoleW(s.input, &unit, 1, &got, nullptr) &&
        got == 1)
        wide.push_back(static_cast<char16_t>(unit));
    auto utf8 = utf16_to_utf8(wide);
    if (!utf8 || utf8->empty())
        return read(byte, timeout_ms);
    s.pending = std::move(*utf8);
    s.next = 1;
    byte = static_cast<unsigned char>(s.pending[0]);
    return ConsoleRead::Byte;
}

void Console::write(std::string_view text) {
    const HANDLE output = m_state->output;
    if (is_console(output)) {
        // The wide call, so that text beyond ASCII shows as written whatever the code page.
        const std::u16string wide = utf8_to_utf16(text);
        std::size_t at = 0;
        while (at < wide.size()) {
            DWORD written = 0;
            if (!WriteConsoleW(output, reinterpret_cast<const wchar_t*>(wide.data() + at),
                               static_cast<DWORD>(wide.size() - at), &written, nullptr) ||
                written == 0)
                return;
            at += written;
        }
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written == 0)
            return;
        text.remove_prefix(written);
    }
}

ConsoleSize Console::size() const {
    ConsoleSize out;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(m_state->output, &info)) {
        out.rows = static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
        out.columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
    return out;
}

core::CoreError Console::error() const {
    return core::CoreError::io(
        std::error_code(static_cast<int>(m_state->error), std::system_category()));
}

} // namespace tavrel::platform

#endif
