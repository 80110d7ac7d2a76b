// The console: terminal tests, a secret read without echo, and the multi-select list, over termios
// and ANSI sequences on POSIX systems and the console API (with its VT mode) on Windows.
#include "platform/terminal.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/unicode.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace tavrel::platform {
namespace {

// How long a lone escape byte waits for the rest of a sequence before it counts as the Escape
// key: terminals send a whole sequence at once, people do not type that fast.
constexpr int k_escape_wait_ms = 50;

core::CoreError terminal_error(std::string message) {
    return core::CoreError::other(std::move(message));
}

// Drops the last UTF-8 character of the text.
void pop_character(std::string& text) {
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((byte & 0xC0) != 0x80)
            break;
    }
}

// At most `limit` characters of the text (continuation bytes do not count).
std::string clip(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (count == limit)
            break;
        ++count;
    }
    return std::string(text.substr(0, i));
}

Key csi_key(std::string_view body) {
    // `body` is what follows "ESC [": parameters, then the final byte.
    const char final_byte = body.back();
    const std::string_view params = body.substr(0, body.size() - 1);
    switch (final_byte) {
    case 'A':
        return Key::Up;
    case 'B':
        return Key::Down;
    case 'H':
        return Key::Home;
    case 'F':
        return Key::End;
    case '~': {
        // A modifier may follow the key number ("5;2~").
        const std::string_view number = params.substr(0, params.find(';'));
        if (number == "1" || number == "7")
            return Key::Home;
        if (number == "4" || number == "8")
            return Key::End;
        if (number == "5")
            return Key::PageUp;
        if (number == "6")
            return Key::PageDown;
        return Key::Other;
    }
    default:
        return Key::Other;
    }
}

// What one byte means on its own, outside an escape sequence.
Key plain_key(unsigned char byte) {
    switch (byte) {
    case ' ':
        return Key::Toggle;
    case '\r':
    case '\n':
        return Key::Confirm;
    case 'a':
        return Key::ToggleAll;
    case 'k':
    case 0x10: // Ctrl-P
        return Key::Up;
    case 'j':
    case 0x0E: // Ctrl-N
        return Key::Down;
    case 'g':
        return Key::Home;
    case 'G':
        return Key::End;
    case 'q':
    case 0x03: // Ctrl-C: the terminal is in raw mode, so it arrives as a byte
    case 0x04: // Ctrl-D
        return Key::Cancel;
    default:
        return Key::Other;
    }
}

// Where the editing of a hidden line stands after one more character.
enum class LineStep { More, Done, Cancelled, Ended };

// The small line editor of read_secret_line: Enter ends the line, Backspace and Ctrl-U edit it,
// Ctrl-C cancels, Ctrl-D on an empty line ends the input; escape sequences (arrow keys) are
// swallowed rather than typed into the secret.
class HiddenLine {
  public:
    LineStep feed(unsigned char byte) {
        if (m_escape != Escape::None)
            return skip_escape(byte);
        switch (byte) {
        case '\r':
        case '\n':
            return LineStep::Done;
        case 0x03:
            return LineStep::Cancelled;
        case 0x04:
            return m_text.empty() ? LineStep::Ended : LineStep::More;
        case 0x7F:
        case 0x08:
            pop_character(m_text);
            return LineStep::More;
        case 0x15: // Ctrl-U
            m_text.clear();
            return LineStep::More;
        case 0x1B:
            m_escape = Escape::Start;
            return LineStep::More;
        default:
            if (byte >= 0x20 || byte == '\t')
                m_text.push_back(static_cast<char>(byte));
            return LineStep::More;
        }
    }

    std::string& text() { return m_text; }

  private:
    enum class Escape { None, Start, Sequence };

    LineStep skip_escape(unsigned char byte) {
        if (m_escape == Escape::Start) {
            m_escape = (byte == '[' || byte == 'O') ? Escape::Sequence : Escape::None;
            return LineStep::More;
        }
        if (byte >= 0x40 && byte <= 0x7E)
            m_escape = Escape::None;
        return LineStep::More;
    }

    std::string m_text;
    Escape m_escape = Escape::None;
};

core::Result<std::string> finish_line(LineStep step, std::string text, bool read_any) {
    switch (step) {
    case LineStep::Cancelled:
        return core::fail(terminal_error("input cancelled"));
    case LineStep::Ended:
    case LineStep::More:
        if (!read_any)
            return core::fail(terminal_error("no secret on standard input"));
        break;
    case LineStep::Done:
        break;
    }
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.empty())
        return core::fail(terminal_error("the secret read from standard input is empty"));
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Key decoding and the selection state

std::vector<Key> KeyDecoder::feed(std::string_view bytes) {
    std::vector<Key> keys;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (m_held.empty()) {
            if (byte == 0x1B)
                m_held.push_back(c);
            else
                keys.push_back(plain_key(byte));
            continue;
        }
        m_held.push_back(c);
        if (m_held.size() == 2) {
            if (byte == '[' || byte == 'O')
                continue;
            // Escape pressed twice cancels; escape before any other byte is an Alt combination.
            keys.push_back(byte == 0x1B ? Key::Cancel : Key::Other);
            m_held.clear();
            continue;
        }
        if (m_held[1] == 'O') {
            const Key key = byte == 'A'   ? Key::Up
                            : byte == 'B' ? Key::Down
                            : byte == 'H' ? Key::Home
                            : byte == 'F' ? Key::End
                                          : Key::Other;
            keys.push_back(key);
            m_held.clear();
            continue;
        }
        if (byte >= 0x40 && byte <= 0x7E) {
            keys.push_back(csi_key(std::string_view(m_held).substr(2)));
            m_held.clear();
        } else if (m_held.size() > 16) {
            keys.push_back(Key::Other);
            m_held.clear();
        }
    }
    return keys;
}

std::vector<Key> KeyDecoder::flush() {
    std::vector<Key> keys;
    if (m_held == "\x1b")
        keys.push_back(Key::Cancel);
    m_held.clear();
    return keys;
}

MultiSelectState::MultiSelectState(std::vector<std::string> items, std::vector<bool> marks)
    : m_items(std::move(items)), m_marks(std::move(marks)) {
    m_marks.resize(m_items.size(), false);
}

SelectStep MultiSelectState::apply(Key key) {
    const std::size_t n = m_items.size();
    switch (key) {
    case Key::Confirm:
        return SelectStep::Confirmed;
    case Key::Cancel:
        return SelectStep::Cancelled;
    case Key::Other:
        return SelectStep::Continue;
    default:
        break;
    }
    if (n == 0)
        return SelectStep::Continue;
    switch (key) {
    case Key::Up:
        m_cursor = m_cursor == 0 ? n - 1 : m_cursor - 1;
        break;
    case Key::Down:
        m_cursor = m_cursor + 1 == n ? 0 : m_cursor + 1;
        break;
    case Key::Home:
        m_cursor = 0;
        break;
    case Key::End:
        m_cursor = n - 1;
        break;
    case Key::PageUp:
        m_cursor = m_cursor >= m_page ? m_cursor - m_page : 0;
        break;
    case Key::PageDown:
        m_cursor = std::min(m_cursor + m_page, n - 1);
        break;
    case Key::Toggle:
        m_marks[m_cursor] = !m_marks[m_cursor];
        break;
    case Key::ToggleAll: {
        const bool all = std::all_of(m_marks.begin(), m_marks.end(), [](bool m) { return m; });
        std::fill(m_marks.begin(), m_marks.end(), !all);
        break;
    }
    default:
        break;
    }
    return SelectStep::Continue;
}

std::vector<std::size_t> MultiSelectState::selected() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < m_marks.size(); ++i)
        if (m_marks[i])
            out.push_back(i);
    return out;
}

std::vector<std::string> MultiSelectState::render(std::string_view prompt, std::size_t rows,
                                                  std::size_t columns) {
    const std::size_t n = m_items.size();
    // A line as wide as the terminal makes some terminals wrap, which would throw off the count
    // of lines to redraw; one column stays free.
    const std::size_t width = columns > 1 ? columns - 1 : 1;
    // The prompt takes one line and one line stays free below the frame.
    const std::size_t room = rows > 4 ? rows - 2 : 2;
    const bool fits = n <= room;
    m_page = fits ? std::max<std::size_t>(n, 1) : std::max<std::size_t>(room - 1, 1);
    if (m_cursor < m_top)
        m_top = m_cursor;
    if (m_cursor >= m_top + m_page)
        m_top = m_cursor + 1 - m_page;
    if (n >= m_page && m_top > n - m_page)
        m_top = n - m_page;
    if (fits)
        m_top = 0;

    std::vector<std::string> lines;
    lines.push_back(clip(prompt, width));
    for (std::size_t i = m_top; i < std::min(n, m_top + m_page); ++i) {
        std::string line = i == m_cursor ? "> " : "  ";
        line += m_marks[i] ? "[x] " : "[ ] ";
        line += m_items[i];
        lines.push_back(clip(line, width));
    }
    if (!fits) {
        std::string status = "  (" + std::to_string(m_top + 1) + "-" +
                             std::to_string(std::min(n, m_top + m_page)) + " of " +
                             std::to_string(n) + ")";
        lines.push_back(clip(status, width));
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------
// The terminal itself

namespace {

// Redraws in place: back to the first line of the previous frame, clear below, write the new one.
std::string frame_text(std::size_t drawn, const std::vector<std::string>& lines) {
    std::string out;
    if (drawn > 0) {
        out += "\r";
        if (drawn > 1)
            out += "\x1b[" + std::to_string(drawn - 1) + "A";
    }
    out += "\x1b[J";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += "\r\n";
        out += lines[i];
    }
    return out;
}

std::string summary_line(std::string_view prompt, SelectStep step, std::size_t selected,
                         std::size_t total) {
    std::string out(prompt);
    if (step == SelectStep::Confirmed)
        out += ": " + std::to_string(selected) + " of " + std::to_string(total) + " selected";
    else
        out += ": cancelled";
    return out + "\r\n";
}

} // namespace

#ifndef _WIN32

namespace {

int fd_of(StdStream stream) {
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

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The terminal in raw mode for as long as this lives: no line editing, no echo, and Ctrl-C as a
// byte, so that the previous mode is always put back, cancelled or not.
class RawMode {
  public:
    explicit RawMode(int fd) : m_fd(fd) {
        if (::tcgetattr(fd, &m_saved) != 0)
            return;
        termios raw = m_saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        m_active = ::tcsetattr(fd, TCSANOW, &raw) == 0;
    }
    ~RawMode() {
        if (m_active)
            ::tcsetattr(m_fd, TCSANOW, &m_saved);
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

    [[nodiscard]] bool active() const { return m_active; }

  private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

// One read; 0 at the end of input, -1 on an error other than an interruption.
ssize_t read_input(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

bool readable_within(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

void terminal_size(std::size_t& rows, std::size_t& columns) {
    winsize size{};
    rows = 24;
    columns = 80;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) {
        if (size.ws_row > 0)
            rows = size.ws_row;
        if (size.ws_col > 0)
            columns = size.ws_col;
    }
}

} // namespace

bool is_terminal(StdStream stream) {
    return ::isatty(fd_of(stream)) == 1;
}

void use_binary_stdio() {}

core::Result<std::string> read_secret_line(std::string_view prompt) {
    HiddenLine line;
    bool read_any = false;
    LineStep step = LineStep::More;
    char byte = 0;
    if (!is_terminal(StdStream::Input)) {
        // A pipe or a file: plain bytes up to the end of the first line.
        std::string text;
        for (;;) {
            const ssize_t n = read_input(STDIN_FILENO, &byte, 1);
            if (n < 0)
                return core::fail(core::CoreError::io_errno(errno));
            if (n == 0)
                break;
            read_any = true;
            if (byte == '\n') {
                step = LineStep::Done;
                break;
            }
            text.push_back(byte);
        }
        return finish_line(step, std::move(text), read_any);
    }

    {
        // The mode is set before the prompt shows, so nothing typed at the prompt is echoed.
        RawMode raw(STDIN_FILENO);
        if (!raw.active())
            return core::fail(core::CoreError::io_errno(errno));
        write_all(STDERR_FILENO, prompt);
        while (step == LineStep::More) {
            const ssize_t n = read_input(STDIN_FILENO, &byte, 1);
            if (n < 0)
                return core::fail(core::CoreError::io_errno(errno));
            if (n == 0)
                break;
            read_any = true;
            step = line.feed(static_cast<unsigned char>(byte));
        }
    }
    // The Enter that was not echoed.
    write_all(STDERR_FILENO, "\n");
    return finish_line(step, std::move(line.text()), read_any);
}

core::Result<std::vector<std::size_t>> multi_select(std::string_view prompt,
                                                    const std::vector<std::string>& items,
                                                    const std::vector<bool>& marks) {
    if (!is_terminal(StdStream::Input))
        return core::fail(terminal_error("standard input is not a terminal"));
    if (!is_terminal(StdStream::Error))
        return core::fail(terminal_error("standard error is not a terminal"));

    MultiSelectState state(items, marks);
    KeyDecoder decoder;
    SelectStep step = SelectStep::Continue;
    bool ended = false;
    std::size_t drawn = 0;
    {
        RawMode raw(STDIN_FILENO);
        if (!raw.active())
            return core::fail(core::CoreError::io_errno(errno));
        // The cursor is hidden while the list is up; the guard shows it again on every way out.
        write_all(STDERR_FILENO, "\x1b[?25l");
        struct ShowCursor {
            ~ShowCursor() { write_all(STDERR_FILENO, "\x1b[?25h"); }
        } show_cursor;

        auto draw = [&] {
            std::size_t rows = 0;
            std::size_t columns = 0;
            terminal_size(rows, columns);
            const auto lines = state.render(prompt, rows, columns);
            write_all(STDERR_FILENO, frame_text(drawn, lines));
            drawn = lines.size();
        };
        draw();
        char buffer[64];
        while (step == SelectStep::Continue) {
            const ssize_t n = read_input(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0)
                return core::fail(core::CoreError::io_errno(errno));
            if (n == 0) {
                ended = true;
                break;
            }
            auto keys = decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            while (decoder.pending()) {
                if (readable_within(STDIN_FILENO, k_escape_wait_ms)) {
                    const ssize_t more = read_input(STDIN_FILENO, buffer, sizeof buffer);
                    if (more <= 0) {
                        auto rest = decoder.flush();
                        keys.insert(keys.end(), rest.begin(), rest.end());
                        break;
                    }
                    auto next =
                        decoder.feed(std::string_view(buffer, static_cast<std::size_t>(more)));
                    keys.insert(keys.end(), next.begin(), next.end());
                } else {
                    auto rest = decoder.flush();
                    keys.insert(keys.end(), rest.begin(), rest.end());
                }
            }
            for (const Key key : keys) {
                step = state.apply(key);
                if (step != SelectStep::Continue)
                    break;
            }
            if (step == SelectStep::Continue)
                draw();
        }
        write_all(STDERR_FILENO, frame_text(drawn, {}));
        write_all(STDERR_FILENO, summary_line(prompt, step, state.selected().size(), state.size()));
    }
    if (ended)
        return core::fail(terminal_error("input ended before the selection was confirmed"));
    if (step == SelectStep::Cancelled)
        return core::fail(terminal_error("selection cancelled"));
    return state.selected();
}

namespace {

// The terminal of a question: raw standard input, standard error for what is drawn.
class PromptTerminal {
  public:
    PromptTerminal() : m_raw(STDIN_FILENO) {}

    [[nodiscard]] bool active() const { return m_raw.active(); }
    void write(std::string_view text) { write_all(STDERR_FILENO, text); }
    // A byte, or -1 at the end of input and -2 on a failed read.
    int read_byte() {
        char byte = 0;
        const ssize_t n = read_input(STDIN_FILENO, &byte, 1);
        if (n < 0)
            return -2;
        if (n == 0)
            return -1;
        return static_cast<unsigned char>(byte);
    }

  private:
    RawMode m_raw;
};

} // namespace

#else // _WIN32

namespace {

HANDLE handle_of(StdStream stream) {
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

core::CoreError last_error() {
    return core::CoreError::io(
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

// Console output goes through the wide call, so that text other than ASCII shows as written.
void write_console(std::string_view text) {
    HANDLE out = handle_of(StdStream::Error);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        const std::u16string wide = utf8_to_utf16(text);
        DWORD written = 0;
        WriteConsoleW(out, reinterpret_cast<const wchar_t*>(wide.data()),
                      static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

class ConsoleMode {
  public:
    ConsoleMode(HANDLE handle, DWORD clear, DWORD set) : m_handle(handle) {
        if (!GetConsoleMode(handle, &m_saved))
            return;
        m_active = SetConsoleMode(handle, (m_saved & ~clear) | set) != 0;
    }
    ~ConsoleMode() {
        if (m_active)
            SetConsoleMode(m_handle, m_saved);
    }
    ConsoleMode(const ConsoleMode&) = delete;
    ConsoleMode& operator=(const ConsoleMode&) = delete;

    [[nodiscard]] bool active() const { return m_active; }

  private:
    HANDLE m_handle;
    DWORD m_saved = 0;
    bool m_active = false;
};

void terminal_size(std::size_t& rows, std::size_t& columns) {
    rows = 24;
    columns = 80;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(handle_of(StdStream::Error), &info)) {
        rows = static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
        columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
}

} // namespace

bool is_terminal(StdStream stream) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(stream), &mode) != 0;
}

void use_binary_stdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

core::Result<std::string> read_secret_line(std::string_view prompt) {
    HANDLE in = handle_of(StdStream::Input);
    bool read_any = false;
    LineStep step = LineStep::More;
    if (!is_terminal(StdStream::Input)) {
        std::string text;
        for (;;) {
            char byte = 0;
            DWORD got = 0;
            if (!ReadFile(in, &byte, 1, &got, nullptr)) {
                if (GetLastError() == ERROR_BROKEN_PIPE)
                    break;
                return core::fail(last_error());
            }
            if (got == 0)
                break;
            read_any = true;
            if (byte == '\n') {
                step = LineStep::Done;
                break;
            }
            text.push_back(byte);
        }
        return finish_line(step, std::move(text), read_any);
    }

    HiddenLine line;
    {
        // Character input without echo, Ctrl-C as a character.
        ConsoleMode mode(in, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT, 0);
        if (!mode.active())
            return core::fail(last_error());
        write_console(prompt);
        while (step == LineStep::More) {
            wchar_t unit[2] = {};
            DWORD got = 0;
            if (!ReadConsoleW(in, unit, 1, &got, nullptr))
                return core::fail(last_error());
            if (got == 0)
                break;
            read_any = true;
            if (unit[0] < 0x80) {
                step = line.feed(static_cast<unsigned char>(unit[0]));
                continue;
            }
            std::u16string wide(1, static_cast<char16_t>(unit[0]));
            if (unit[0] >= 0xD800 && unit[0] < 0xDC00 && ReadConsoleW(in, unit, 1, &got, nullptr) &&
                got == 1)
                wide.push_back(static_cast<char16_t>(unit[0]));
            if (auto utf8 = utf16_to_utf8(wide))
                for (char c : *utf8)
                    step = line.feed(static_cast<unsigned char>(c));
        }
    }
    write_console("\n");
    return finish_line(step, std::move(line.text()), read_any);
}

core::Result<std::vector<std::size_t>> multi_select(std::string_view prompt,
                                                    const std::vector<std::string>& items,
                                                    const std::vector<bool>& marks) {
    if (!is_terminal(StdStream::Input))
        return core::fail(terminal_error("standard input is not a terminal"));
    if (!is_terminal(StdStream::Error))
        return core::fail(terminal_error("standard error is not a terminal"));

    HANDLE in = handle_of(StdStream::Input);
    MultiSelectState state(items, marks);
    KeyDecoder decoder;
    SelectStep step = SelectStep::Continue;
    bool ended = false;
    std::size_t drawn = 0;
    {
        // The console then delivers keys as the same VT sequences a POSIX terminal sends, and
        // interprets the sequences of the frame.
        ConsoleMode input(in,
                          ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                              ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT,
                          ENABLE_VIRTUAL_TERMINAL_INPUT);
        if (!input.active())
            return core::fail(last_error());
        ConsoleMode output(handle_of(StdStream::Error), 0,
                           ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        write_console("\x1b[?25l");
        struct ShowCursor {
            ~ShowCursor() { write_console("\x1b[?25h"); }
        } show_cursor;

        auto draw = [&] {
            std::size_t rows = 0;
            std::size_t columns = 0;
            terminal_size(rows, columns);
            const auto lines = state.render(prompt, rows, columns);
            write_console(frame_text(drawn, lines));
            drawn = lines.size();
        };
        auto read_chunk = [&](std::vector<Key>& keys) -> bool {
            char buffer[64];
            DWORD got = 0;
            if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr) || got == 0)
                return false;
            auto next = decoder.feed(std::string_view(buffer, got));
            keys.insert(keys.end(), next.begin(), next.end());
            return true;
        };
        draw();
        while (step == SelectStep::Continue) {
            std::vector<Key> keys;
            if (!read_chunk(keys)) {
                ended = true;
                break;
            }
            while (decoder.pending()) {
                if (WaitForSingleObject(in, k_escape_wait_ms) == WAIT_OBJECT_0 && read_chunk(keys))
                    continue;
                auto rest = decoder.flush();
                keys.insert(keys.end(), rest.begin(), rest.end());
            }
            for (const Key key : keys) {
                step = state.apply(key);
                if (step != SelectStep::Continue)
                    break;
            }
            if (step == SelectStep::Continue)
                draw();
        }
        write_console(frame_text(drawn, {}));
        write_console(summary_line(prompt, step, state.selected().size(), state.size()));
    }
    if (ended)
        return core::fail(terminal_error("input ended before the selection was confirmed"));
    if (step == SelectStep::Cancelled)
        return core::fail(terminal_error("selection cancelled"));
    return state.selected();
}

namespace {

class PromptTerminal {
  public:
    PromptTerminal()
        : m_input(handle_of(StdStream::Input),
                  ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                      ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT,
                  ENABLE_VIRTUAL_TERMINAL_INPUT),
          m_output(handle_of(StdStream::Error), 0,
                   ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) {}

    [[nodiscard]] bool active() const { return m_input.active(); }
    void write(std::string_view text) { write_console(text); }
    int read_byte() {
        if (m_at < m_buffer.size())
            return static_cast<unsigned char>(m_buffer[m_at++]);
        char chunk[64];
        DWORD got = 0;
        if (!ReadFile(handle_of(StdStream::Input), chunk, sizeof chunk, &got, nullptr))
            return -2;
        if (got == 0)
            return -1;
        m_buffer.assign(chunk, got);
        m_at = 1;
        return static_cast<unsigned char>(m_buffer[0]);
    }

  private:
    ConsoleMode m_input;
    ConsoleMode m_output;
    std::string m_buffer;
    std::size_t m_at = 0;
};

} // namespace

#endif

// ---------------------------------------------------------------------------------------------
// The questions, the same on every system

namespace {

core::Result<void> require_prompt_terminals() {
    if (!is_terminal(StdStream::Input) || !is_terminal(StdStream::Error))
        return core::fail(terminal_error("not a terminal"));
    return {};
}

core::CoreError read_failure(int code) {
    return code == -1 ? terminal_error("input ended")
                      : terminal_error("the terminal could not be read");
}

} // namespace

core::Result<bool> confirm(std::string_view prompt, bool default_answer) {
    if (auto ok = require_prompt_terminals(); !ok)
        return core::fail(std::move(ok).error());
    PromptTerminal terminal;
    if (!terminal.active())
        return core::fail(terminal_error("not a terminal"));
    terminal.write(std::string(prompt) + (default_answer ? " [Y/n] " : " [y/N] "));
    for (;;) {
        const int byte = terminal.read_byte();
        if (byte < 0)
            return core::fail(read_failure(byte));
        bool answer = false;
        switch (byte) {
        case 'y':
        case 'Y':
            answer = true;
            break;
        case 'n':
        case 'N':
            answer = false;
            break;
        case '\r':
        case '\n':
            answer = default_answer;
            break;
        case 0x03:
            terminal.write("\n");
            return core::fail(terminal_error("input cancelled"));
        default:
            continue;
        }
        terminal.write(answer ? "yes\n" : "no\n");
        return answer;
    }
}

core::Result<std::string> input_text(std::string_view prompt,
                                     const std::optional<std::string>& default_value) {
    if (auto ok = require_prompt_terminals(); !ok)
        return core::fail(std::move(ok).error());
    PromptTerminal terminal;
    if (!terminal.active())
        return core::fail(terminal_error("not a terminal"));
    std::string head(prompt);
    if (default_value && !default_value->empty())
        head += " [" + *default_value + "]";
    head += ": ";
    terminal.write(head);
    for (;;) {
        HiddenLine line;
        LineStep step = LineStep::More;
        while (step == LineStep::More) {
            const int byte = terminal.read_byte();
            if (byte < 0)
                return core::fail(read_failure(byte));
            step = line.feed(static_cast<unsigned char>(byte));
            // The whole line is drawn again, so that editing shows whatever the characters are.
            if (step == LineStep::More)
                terminal.write("\r\x1b[K" + head + line.text());
        }
        if (step == LineStep::Cancelled) {
            terminal.write("\n");
            return core::fail(terminal_error("input cancelled"));
        }
        if (step == LineStep::Ended) {
            terminal.write("\n");
            return core::fail(terminal_error("input ended"));
        }
        std::string answer = std::move(line.text());
        if (answer.empty()) {
            if (!default_value)
                continue;
            answer = *default_value;
        }
        terminal.write("\r\x1b[K" + head + answer + "\n");
        return answer;
    }
}

core::Result<std::string> input_hidden(std::string_view prompt) {
    if (auto ok = require_prompt_terminals(); !ok)
        return core::fail(std::move(ok).error());
    PromptTerminal terminal;
    if (!terminal.active())
        return core::fail(terminal_error("not a terminal"));
    const std::string head = std::string(prompt) + ": ";
    terminal.write(head);
    for (;;) {
        HiddenLine line;
        LineStep step = LineStep::More;
        while (step == LineStep::More) {
            const int byte = terminal.read_byte();
            if (byte < 0)
                return core::fail(read_failure(byte));
            step = line.feed(static_cast<unsigned char>(byte));
        }
        if (step == LineStep::Cancelled || step == LineStep::Ended) {
            terminal.write("\n");
            return core::fail(
                terminal_error(step == LineStep::Cancelled ? "input cancelled" : "input ended"));
        }
        if (line.text().empty()) {
            terminal.write("\r\x1b[K" + head);
            continue;
        }
        terminal.write("\r\x1b[K" + head + "[hidden]\n");
        return std::move(line.text());
    }
}

} // namespace tavrel::platform
