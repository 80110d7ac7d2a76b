// The console: whether the standard streams are terminals, reading a secret without echo, the
// interactive multi-select list and the questions of the set-up dialogues.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tavrel::platform {

enum class StdStream { Input, Output, Error };

// True when the stream is attached to a terminal (a console on Windows).
[[nodiscard]] bool is_terminal(StdStream stream);

// Puts standard input and output in binary mode, for line protocols: on Windows text mode would
// write CR before every LF and stop reading at byte 0x1A. Nothing to do elsewhere.
void use_binary_stdio();

// One line of standard input, without its line ending. When standard input is a terminal the
// prompt goes to standard error first and what is typed is not echoed; otherwise the prompt is
// not shown. Nothing read before the end of input, an empty line, or Ctrl-C is an error.
[[nodiscard]] core::Result<std::string> read_secret_line(std::string_view prompt);

// ---------------------------------------------------------------------------------------------
// Questions asked on the terminal: drawn on standard error (so that standard output may be
// redirected) and answered on standard input. Each fails with "not a terminal" when either of
// the two is not one, with "input cancelled" on Ctrl-C and "input ended" when the input closes.

// A yes/no question answered with one key and no Enter: y or Y, n or N, or Enter for the default;
// other keys are ignored. The line then shows the answer.
[[nodiscard]] core::Result<bool> confirm(std::string_view prompt, bool default_answer);

// A line of text, echoed as typed. With a default, an empty line takes it (an empty default
// is shown as nothing); without one an empty line is not accepted and the prompt stays. The
// answer is taken as typed, without trimming.
[[nodiscard]] core::Result<std::string> input_text(std::string_view prompt,
                                                   const std::optional<std::string>& default_value);

// A secret typed without echo. The line then shows "[hidden]"; an empty entry is answered empty,
// so that the caller can take it as "not now" (the only other ways out end the whole dialogue).
[[nodiscard]] core::Result<std::string> input_hidden(std::string_view prompt);

// ---------------------------------------------------------------------------------------------
// The multi-select list. Its parts are kept apart from the terminal so that they can be driven by
// bytes in tests: the key decoder, the selection state and the frame it renders.

enum class Key {
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Toggle,
    ToggleAll,
    Confirm,
    Cancel,
    // Bytes that mean nothing here.
    Other,
};

// Turns the bytes a terminal sends into keys. An escape byte may start a sequence, so it is held
// until the next bytes show what it was, or until `flush` says none are coming.
class KeyDecoder {
  public:
    // The keys completed by these bytes, in order.
    std::vector<Key> feed(std::string_view bytes);
    // A held lone escape becomes Cancel; an unfinished sequence is dropped.
    std::vector<Key> flush();
    [[nodiscard]] bool pending() const { return !m_held.empty(); }

  private:
    std::string m_held;
};

enum class SelectStep { Continue, Confirmed, Cancelled };

class MultiSelectState {
  public:
    // `marks` shorter than `items` leaves the rest unmarked.
    MultiSelectState(std::vector<std::string> items, std::vector<bool> marks);

    SelectStep apply(Key key);

    // The indices of the marked items, ascending.
    [[nodiscard]] std::vector<std::size_t> selected() const;
    [[nodiscard]] std::size_t cursor() const { return m_cursor; }
    [[nodiscard]] bool marked(std::size_t index) const { return m_marks.at(index); }
    [[nodiscard]] std::size_t size() const { return m_items.size(); }

    // The lines of one frame for a terminal of `rows` lines and `columns` columns: the prompt,
    // then the visible part of the list (scrolled so the cursor stays in view), then, when the
    // list does not fit, a line saying which part is shown. No line is wider than `columns`.
    [[nodiscard]] std::vector<std::string> render(std::string_view prompt, std::size_t rows,
                                                  std::size_t columns);

  private:
    std::vector<std::string> m_items;
    std::vector<bool> m_marks;
    std::size_t m_cursor = 0;
    std::size_t m_top = 0;
    std::size_t m_page = 1;
};

// Shows the list on the terminal and lets the user move (arrows, j/k, Home/End, Page Up/Down),
// toggle one item (Space) or all (a), and confirm (Enter); Escape, q and Ctrl-C cancel. Returns
// the marked indices, ascending. Fails when standard input or standard error is not a terminal,
// and when the user cancels or the input ends.
[[nodiscard]] core::Result<std::vector<std::size_t>>
multi_select(std::string_view prompt, const std::vector<std::string>& items,
             const std::vector<bool>& marks);

} // namespace tavrel::platform
