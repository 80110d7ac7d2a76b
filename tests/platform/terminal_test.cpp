// The console helpers: key decoding, the selection state and its frames as tables, then the real
// thing through a pseudo-terminal (the list driven by keystrokes, the secret read without echo).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pty.hpp"

#include "support/piped_stdin.hpp"

#include "platform/terminal.hpp"

namespace tavrel::platform {
namespace terminal_test {
namespace {

// Checks the console helpers from the inside out. KeyDecoder turns terminal bytes into keys,
// MultiSelectState applies those keys to a cursor and a set of marks and renders frames, and both
// are tested on plain values with no terminal. The same behaviour is then checked through
// multi_select and read_secret_line on a pseudo-terminal, where keys are sent in answer to text on
// the screen. The last tests put a pipe on standard input: the secret can still be read from it,
// while the list refuses.
struct DecodeCase {
    std::string bytes;
    std::vector<Key> keys;
};

TEST(KeyDecoder, TurnsTerminalBytesIntoKeys) {
    // The whole byte string goes in with one feed. Two Escapes in a row give a single Cancel, and
    // the last case gives three keys from six bytes: x, the unused arrow sequence, and Escape with
    // the x after it.
    const std::vector<DecodeCase> cases = {
        {"\x1b[A\x1b[B", {Key::Up, Key::Down}},
        {"\x1bOA\x1bOB", {Key::Up, Key::Down}},
        {"kj", {Key::Up, Key::Down}},
        {"\x10\x0e", {Key::Up, Key::Down}},
        {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {Key::Home, Key::End, Key::Home, Key::End}},
        {"\x1b[5~\x1b[6~", {Key::PageUp, Key::PageDown}},
        // A modifier between the brackets does not change the key.
        {"\x1b[1;5A\x1b[6;2~", {Key::Up, Key::PageDown}},
        {" a", {Key::Toggle, Key::ToggleAll}},
        {"\r", {Key::Confirm}},
        {"\n", {Key::Confirm}},
        {"q", {Key::Cancel}},
        {"\x03", {Key::Cancel}},
        {"\x1b\x1b", {Key::Cancel}},
        {"x\x1b[C\x1bx", {Key::Other, Key::Other, Key::Other}},
    };
    for (const auto& c : cases) {
        // A new decoder for each case, so bytes held back by one cannot change the next.
        KeyDecoder decoder;
        EXPECT_EQ(decoder.feed(c.bytes), c.keys) << ::testing::PrintToString(c.bytes);
        EXPECT_FALSE(decoder.pending());
    }
}

TEST(KeyDecoder, HoldsAnEscapeUntilItsSequenceIsComplete) {
    // One decoder is kept through all the steps, because what it holds between calls is the point
    // here. A lone Escape byte may be the key itself or the start of a sequence, so feed gives
    // nothing yet.
    KeyDecoder decoder;
    EXPECT_TRUE(decoder.feed("\x1b").empty());
    EXPECT_TRUE(decoder.pending());
    EXPECT_TRUE(decoder.feed("[").empty());
    EXPECT_EQ(decoder.feed("B"), std::vector<Key>{Key::Down});

    EXPECT_TRUE(decoder.feed("\x1b").empty());
    // Flush settles the doubt: nothing more is coming, so the held byte was the Escape key.
    EXPECT_EQ(decoder.flush(), std::vector<Key>{Key::Cancel});
    EXPECT_FALSE(decoder.pending());

    // An unfinished sequence is dropped, not taken for Escape.
    EXPECT_TRUE(decoder.feed("\x1b[5").empty());
    EXPECT_TRUE(decoder.flush().empty());
}

// Gives tool_0 up to tool_(n-1), so the number in a name is also the item's index.
std::vector<std::string> names(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back("tool_" + std::to_string(i));
    return out;
}

// A list of four items, its starting marks and the keys pressed. The expected step is that of the
// last key applied, and selected holds item indexes from zero.
struct SelectCase {
    const char* what;
    std::vector<bool> marks;
    std::vector<Key> keys;
    SelectStep step;
    std::vector<std::size_t> selected;
};

TEST(MultiSelectState, KeysMoveToggleAndConfirm) {
    // In the second case items 0 and 2 start marked. The first Toggle clears 0, Down moves to 1
    // and the next Toggle marks it, which leaves 1 and 2.
    const std::vector<SelectCase> cases = {
        {"confirm keeps the starting marks",
         {true, false, true, false},
         {Key::Confirm},
         SelectStep::Confirmed,
         {0, 2}},
        {"space toggles the item under the cursor",
         {true, false, true, false},
         {Key::Toggle, Key::Down, Key::Toggle, Key::Confirm},
         SelectStep::Confirmed,
         {1, 2}},
        {"up from the first item wraps to the last",
         {false, false, false, false},
         {Key::Up, Key::Toggle, Key::Confirm},
         SelectStep::Confirmed,
         {3}},
        {"down from the last item wraps to the first",
         {false, false, false, false},
         {Key::End, Key::Down, Key::Toggle, Key::Confirm},
         SelectStep::Confirmed,
         {0}},
        {"toggle all marks everything unless all are marked",
         {true, false, false, false},
         {Key::ToggleAll, Key::Confirm},
         SelectStep::Confirmed,
         {0, 1, 2, 3}},
        {"toggle all on a full list clears it",
         {true, true, true, true},
         {Key::ToggleAll, Key::Confirm},
         SelectStep::Confirmed,
         {}},
        {"marks shorter than the list leave the rest unmarked",
         {true},
         {Key::Confirm},
         SelectStep::Confirmed,
         {0}},
        {"cancel stops at once",
         {true, true, false, false},
         {Key::Toggle, Key::Cancel, Key::Toggle},
         SelectStep::Cancelled,
         {1}},
        {"other bytes change nothing",
         {false, true, false, false},
         {Key::Other, Key::Confirm},
         SelectStep::Confirmed,
         {1}},
    };
    for (const auto& c : cases) {
        MultiSelectState state(names(4), c.marks);
        SelectStep step = SelectStep::Continue;
        for (const Key key : c.keys) {
            step = state.apply(key);
            // Keys after the end are not applied. In the cancel case the first Toggle clears item
            // 0, and the Toggle after Cancel must not bring it back, so only 1 remains.
            if (step != SelectStep::Continue)
                break;
        }
        EXPECT_EQ(step, c.step) << c.what;
        EXPECT_EQ(state.selected(), c.selected) << c.what;
    }
}

TEST(MultiSelectState, AnEmptyListConfirmsWithNothing) {
    // With no items there is nothing to wrap around to or to mark, and both keys must leave the
    // dialogue running.
    MultiSelectState state({}, {});
    EXPECT_EQ(state.apply(Key::Down), SelectStep::Continue);
    EXPECT_EQ(state.apply(Key::Toggle), SelectStep::Continue);
    EXPECT_EQ(state.apply(Key::Confirm), SelectStep::Confirmed);
    EXPECT_TRUE(state.selected().empty());
}

TEST(MultiSelectState, AListThatFitsIsShownWhole) {
    MultiSelectState state({"get_issues", "get_issue", "use_context"}, {true, false, true});
    // Moves the cursor to the second item, which shows that the ">" and the mark are independent.
    // A list that fits has no status line.
    state.apply(Key::Down);
    EXPECT_EQ(state.render("Pick tools", 24, 80),
              (std::vector<std::string>{"Pick tools", "  [x] get_issues", "> [ ] get_issue",
                                        "  [x] use_context"}));
}

TEST(MultiSelectState, ALongListScrollsWithTheCursor) {
    // Ten lines: the prompt, seven items and the status line, one line left free.
    MultiSelectState state(names(20), std::vector<bool>(20, true));
    auto frame = state.render("Pick", 10, 80);
    // Stops the test here on a short frame, since the lines below index up to frame[8].
    ASSERT_EQ(frame.size(), 9u);
    EXPECT_EQ(frame[1], "> [x] tool_0");
    EXPECT_EQ(frame[7], "  [x] tool_6");
    EXPECT_EQ(frame[8], "  (1-7 of 20)");

    // Nine steps put the cursor on item 9. The window of seven slides just far enough to show it
    // on the last row, so it covers items 3 to 9, counted from one in the status line as 4-10.
    for (int i = 0; i < 9; ++i)
        state.apply(Key::Down);
    frame = state.render("Pick", 10, 80);
    EXPECT_EQ(frame[1], "  [x] tool_3");
    EXPECT_EQ(frame[7], "> [x] tool_9");
    EXPECT_EQ(frame[8], "  (4-10 of 20)");

    // A page is the seven visible items: 9 + 7 = 16.
    state.apply(Key::PageDown);
    EXPECT_EQ(state.cursor(), 16u);
    state.apply(Key::End);
    frame = state.render("Pick", 10, 80);
    // The window stops at the end of the list, showing items 13 to 19.
    EXPECT_EQ(frame[7], "> [x] tool_19");
    EXPECT_EQ(frame[8], "  (14-20 of 20)");

    state.apply(Key::Down); // wraps to the top
    frame = state.render("Pick", 10, 80);
    EXPECT_EQ(frame[1], "> [x] tool_0");
    EXPECT_EQ(frame[8], "  (1-7 of 20)");
}

TEST(MultiSelectState, NoLineIsAsWideAsTheTerminal) {
    MultiSelectState state({"a_rather_long_tool_name"}, {false});
    // At 12 columns each line is cut to 11 characters, the prompt included, which is why its
    // trailing space stays.
    const auto frame = state.render("Select the tools", 24, 12);
    EXPECT_EQ(frame, (std::vector<std::string>{"Select the ", "> [ ] a_rat"}));
}

// ---------------------------------------------------------------------------------------------
// Through a pseudo-terminal

using tavrel::testing::PtyRun;
using tavrel::testing::run_in_pty;

// Starts with items 0 and 1 marked and returns the chosen indexes, each followed by a comma, or
// the error text.
std::string select_in_child() {
    auto picked = multi_select("Select tools (Space to toggle, Enter to confirm)",
                               {"alpha", "beta", "gamma", "delta"}, {true, true, false, false});
    if (!picked)
        return "error: " + picked.error().to_string();
    std::string out;
    for (const auto index : *picked)
        out += std::to_string(index) + ",";
    return out;
}

TEST(TerminalPty, MultiSelectFollowsTheKeys) {
    // Down, Space (beta off), Down, Space (gamma on), Enter.
    const auto run = run_in_pty(select_in_child, {{"delta", "\x1b[B"},
                                                  {"> [x] beta", " "},
                                                  {"> [ ] beta", "\x1b[B "},
                                                  {"> [x] gamma", "\r"}});
    EXPECT_EQ(run.result, "0,2,");
    EXPECT_NE(run.screen.find("Select tools (Space to toggle, Enter to confirm)"),
              std::string::npos);
    EXPECT_NE(run.screen.find("  [x] alpha"), std::string::npos);
    // The closing summary counts the marked items against the whole list.
    EXPECT_NE(run.screen.find(": 2 of 4 selected"), std::string::npos) << run.screen;
    // The cursor was hidden while the list was up and is shown again.
    EXPECT_NE(run.screen.find("\x1b[?25l"), std::string::npos);
    EXPECT_NE(run.screen.rfind("\x1b[?25h"), std::string::npos);
}

TEST(TerminalPty, EscapeCancelsTheSelection) {
    // The Escape is the last byte sent, so the list has to end without waiting for the rest of a
    // sequence. The mark changed before it is not returned.
    const auto run = run_in_pty(select_in_child, {{"delta", " "}, {"> [ ] alpha", "\x1b"}});
    EXPECT_EQ(run.result, "error: selection cancelled");
    EXPECT_NE(run.screen.find(": cancelled"), std::string::npos);
}

TEST(TerminalPty, CtrlCCancelsAndTheTerminalModeIsRestored) {
    const auto run = run_in_pty(
        [] {
            auto picked = multi_select("Pick", {"one"}, {true});
            // The mode is read in the same process once multi_select has returned. These are flags
            // that raw input turns off. Were ISIG still on during the list, Ctrl-C would raise a
            // signal instead of arriving as a byte to decode.
            termios mode{};
            ::tcgetattr(STDIN_FILENO, &mode);
            const bool restored =
                (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO) && (mode.c_lflag & ISIG);
            return std::string(picked ? "picked" : picked.error().to_string()) +
                   (restored ? " restored" : " raw");
        },
        {{"one", "\x03"}});
    EXPECT_EQ(run.result, "selection cancelled restored");
}

TEST(TerminalPty, ASmallTerminalScrollsTheList) {
    // Eight rows leave five for items, after the prompt, the status line and the free line.
    // PageDown moves from 0 to 5 and Space marks it, then End goes to 29 and Space marks that,
    // giving "5,29,".
    const auto run = run_in_pty(
        [] {
            std::vector<std::string> items;
            for (int i = 0; i < 30; ++i)
                items.push_back("item_" + std::to_string(i));
            auto picked = multi_select("Pick", items, std::vector<bool>(30, false));
            if (!picked)
                return picked.error().to_string();
            std::string out;
            for (const auto index : *picked)
                out += std::to_string(index) + ",";
            return out;
        },
        {{"(1-5 of 30)", "\x1b[6~ "}, {"> [x] item_5", "\x1b[F "}, {"(26-30 of 30)", "\r"}}, 8, 40);
    EXPECT_EQ(run.result, "5,29,");
}

TEST(TerminalPty, SecretIsReadWithoutEcho) {
    const auto run = run_in_pty(
        [] {
            auto secret = read_secret_line("Secret: ");
            return secret ? "got " + *secret : "error: " + secret.error().to_string();
        },
        // A typo mended with Backspace, an arrow key that must not end up in the secret.
        {{"Secret: ", "s3cX\x7fret\x1b[D-one\r"}});
    // The \x7f removes the X, and the three bytes of the arrow sequence go as a unit: dropping
    // just the Escape would leave "[D" in the secret.
    EXPECT_EQ(run.result, "got s3cret-one");
    // Two fragments are looked for, one from before the typo and one from after the arrow key, so
    // a partial echo is caught too.
    EXPECT_EQ(run.screen.find("s3c"), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find("one"), std::string::npos) << run.screen;
}

TEST(TerminalPty, SecretPromptCancelledWithCtrlC) {
    // What was typed before Ctrl-C is given up and not returned as a short secret.
    const auto run = run_in_pty(
        [] {
            auto secret = read_secret_line("Secret: ");
            return secret ? "got " + *secret : "error: " + secret.error().to_string();
        },
        {{"Secret: ", "abc\x03"}});
    EXPECT_EQ(run.result, "error: input cancelled");
}

// ---------------------------------------------------------------------------------------------
// Without a terminal

using tavrel::testing::PipedStdin;

struct PipeCase {
    std::string input;
    std::string expected; // "=" + the secret, or the error text
};

TEST(SecretFromPipe, ReadsTheFirstLine) {
    // The line end is optional, and a carriage return before it is removed with it, but a trailing
    // space belongs to the secret. No input at all and an empty first line are different errors.
    const std::vector<PipeCase> cases = {
        {"s3cret\n", "=s3cret"},
        {"s3cret", "=s3cret"},
        {"s3cret\r\nsecond line\n", "=s3cret"},
        {"with spaces kept \n", "=with spaces kept "},
        {"", "no secret on standard input"},
        {"\n", "the secret read from standard input is empty"},
    };
    for (const auto& c : cases) {
        // Replaces standard input before the read and lasts for this case alone.
        PipedStdin in(c.input);
        EXPECT_FALSE(is_terminal(StdStream::Input));
        auto secret = read_secret_line("never shown: ");
        EXPECT_EQ(secret ? "=" + *secret : secret.error().to_string(), c.expected)
            << ::testing::PrintToString(c.input);
    }
}

TEST(MultiSelectWithoutTerminal, FailsAndSaysWhy) {
    // On a terminal these bytes would toggle the item and confirm, so the failure comes from the
    // missing terminal and not from missing input.
    PipedStdin in(" \r");
    auto picked = multi_select("Pick", {"one"}, {true});
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error().to_string(), "standard input is not a terminal");
}

} // namespace
} // namespace terminal_test
} // namespace tavrel::platform
