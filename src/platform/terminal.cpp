// The input loops of the console, written once over the Console of console.hpp: a secret read
// without echo, the multi-select list and the questions, drawn with ANSI sequences.
#include "platform/terminal.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/console.hpp"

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
// The secret line and the list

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

core::Result<std::string> read_secret_line(std::string_view prompt) {
    Console console;
    bool read_any = false;
    LineStep step = LineStep::More;
    unsigned char byte = 0;
    if (!is_terminal(StdStream::Input)) {
        // A pipe or a file: plain bytes up to the end of the first line.
        std::string text;
        for (;;) {
            const ConsoleRead got = console.read(byte);
            if (got == ConsoleRead::Failed)
                return core::fail(console.error());
            if (got != ConsoleRead::Byte)
                break;
            read_any = true;
            if (byte == '\n') {
                step = LineStep::Done;
                break;
            }
            text.push_back(static_cast<char>(byte));
        }
        return finish_line(step, std::move(text), read_any);
    }

    HiddenLine line;
    // The mode is set before the prompt shows, so nothing typed at the prompt is echoed.
    if (!console.enter_raw())
        return core::fail(console.error());
    console.write(prompt);
    while (step == LineStep::More) {
        const ConsoleRead got = console.read(byte);
        if (got == ConsoleRead::Failed)
            return core::fail(console.error());
        if (got != ConsoleRead::Byte)
            break;
        read_any = true;
        step = line.feed(byte);
    }
    console.leave_raw();
    // The Enter that was not echoed.
    console.write("\n");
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
        Console console;
        if (!console.enter_raw())
            return core::fail(console.error());
        // The cursor is hidden while the list is up; the guard shows it again on every way out.
        console.write("\x1b[?25l");
        struct ShowCursor {
            Console& console;
            ~ShowCursor() { console.write("\x1b[?25h"); }
        } show_cursor{console};

        auto draw = [&] {
            const ConsoleSize size = console.size();
            const auto lines = state.render(prompt, size.rows, size.columns);
            console.write(frame_text(drawn, lines));
            drawn = lines.size();
        };
        draw();
        while (step == SelectStep::Continue) {
            unsigned char byte = 0;
            const ConsoleRead got = console.read(byte);
            if (got == ConsoleRead::Failed)
                return core::fail(console.error());
            if (got != ConsoleRead::Byte) {
                ended = true;
                break;
            }
            auto keys = decoder.feed(std::string_view(reinterpret_cast<const char*>(&byte), 1));
            // What arrived with this byte (the rest of a sequence, keys typed ahead) is taken
            // before the list is drawn again. A held escape waits a moment for the rest of its
            // sequence and is the Escape key when none comes.
            for (;;) {
                const int wait_ms = decoder.pending() ? k_escape_wait_ms : 0;
                if (console.read(byte, wait_ms) == ConsoleRead::Byte) {
                    auto next =
                        decoder.feed(std::string_view(reinterpret_cast<const char*>(&byte), 1));
                    keys.insert(keys.end(), next.begin(), next.end());
                    continue;
                }
                auto rest = decoder.flush();
                keys.insert(keys.end(), rest.begin(), rest.end());
                break;
            }
            for (const Key key : keys) {
                step = state.apply(key);
                if (step != SelectStep::Continue)
                    break;
            }
            if (step == SelectStep::Continue)
                draw();
        }
        console.write(frame_text(drawn, {}));
        console.write(summary_line(prompt, step, state.selected().size(), state.size()));
    }
    if (ended)
        return core::fail(terminal_error("input ended before the selection was confirmed"));
    if (step == SelectStep::Cancelled)
        return core::fail(terminal_error("selection cancelled"));
    return state.selected();
}

// ---------------------------------------------------------------------------------------------
// The questions

namespace {

// The console of a question in raw mode; "not a terminal" when either of its streams is not one.
core::Result<void> open_question(Console& console) {
    if (!is_terminal(StdStream::Input) || !is_terminal(StdStream::Error) || !console.enter_raw())
        return core::fail(terminal_error("not a terminal"));
    return {};
}

core::Result<unsigned char> answer_byte(Console& console) {
    unsigned char byte = 0;
    switch (console.read(byte)) {
    case ConsoleRead::Byte:
        return byte;
    case ConsoleRead::Failed:
        return core::fail(terminal_error("the terminal could not be read"));
    case ConsoleRead::Ended:
    case ConsoleRead::TimedOut:
        break;
    }
    return core::fail(terminal_error("input ended"));
}

// Edits one line of an answer until Enter, Ctrl-C or the end of input. With `echo`, the line is
// drawn again after `echo` on every key, so that editing shows whatever the characters are.
core::Result<LineStep> edit_answer(Console& console, HiddenLine& line,
                                   std::optional<std::string_view> echo) {
    LineStep step = LineStep::More;
    while (step == LineStep::More) {
        auto byte = answer_byte(console);
        if (!byte)
            return core::fail(std::move(byte).error());
        step = line.feed(*byte);
        if (echo && step == LineStep::More)
            console.write("\r\x1b[K" + std::string(*echo) + line.text());
    }
    return step;
}

} // namespace

core::Result<bool> confirm(std::string_view prompt, bool default_answer) {
    Console console;
    if (auto ok = open_question(console); !ok)
        return core::fail(std::move(ok).error());
    console.write(std::string(prompt) + (default_answer ? " [Y/n] " : " [y/N] "));
    for (;;) {
        auto byte = answer_byte(console);
        if (!byte)
            return core::fail(std::move(byte).error());
        bool answer = false;
        switch (*byte) {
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
            console.write("\n");
            return core::fail(terminal_error("input cancelled"));
        default:
            continue;
        }
        console.write(answer ? "yes\n" : "no\n");
        return answer;
    }
}

core::Result<std::string> input_text(std::string_view prompt,
                                     const std::optional<std::string>& default_value) {
    Console console;
    if (auto ok = open_question(console); !ok)
        return core::fail(std::move(ok).error());
    std::string head(prompt);
    if (default_value && !default_value->empty())
        head += " [" + *default_value + "]";
    head += ": ";
    console.write(head);
    for (;;) {
        HiddenLine line;
        auto step = edit_answer(console, line, head);
        if (!step)
            return core::fail(std::move(step).error());
        if (*step == LineStep::Cancelled) {
            console.write("\n");
            return core::fail(terminal_error("input cancelled"));
        }
        if (*step == LineStep::Ended) {
            console.write("\n");
            return core::fail(terminal_error("input ended"));
        }
        std::string answer = std::move(line.text());
        if (answer.empty()) {
            if (!default_value)
                continue;
            answer = *default_value;
        }
        console.write("\r\x1b[K" + head + answer + "\n");
        return answer;
    }
}

core::Result<std::string> input_hidden(std::string_view prompt) {
    Console console;
    if (auto ok = open_question(console); !ok)
        return core::fail(std::move(ok).error());
    const std::string head = std::string(prompt) + ": ";
    console.write(head);
    HiddenLine line;
    auto step = edit_answer(console, line, std::nullopt);
    if (!step)
        return core::fail(std::move(step).error());
    if (*step == LineStep::Cancelled || *step == LineStep::Ended) {
        console.write("\n");
        return core::fail(
            terminal_error(*step == LineStep::Cancelled ? "input cancelled" : "input ended"));
    }
    if (line.text().empty()) {
        console.write("\r\x1b[K" + head + "\n");
        return std::string();
    }
    console.write("\r\x1b[K" + head + "[hidden]\n");
    return std::move(line.text());
}

} // namespace tavrel::platform
