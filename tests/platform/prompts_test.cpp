// The questions of the set-up dialogues, answered through a pseudo-terminal, and their refusal
// without one.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/piped_stdin.hpp"
#include "support/pty.hpp"

#include "platform/terminal.hpp"

namespace tavrel::platform {
namespace prompts_test {
namespace {

using tavrel::testing::run_in_pty;

// Drives confirm, input_text and input_hidden as a user would, then checks both the value they
// return and what was left on the screen. The answer_of overloads flatten a result into one
// string, since run_in_pty hands back text: a failure becomes "error: " plus its message, and "="
// before a text makes an empty answer visible. Each pair given to run_in_pty names text on the
// screen and the keys that answer it. The last test swaps the terminal for a pipe.
std::string answer_of(const core::Result<bool>& r) {
    return r ? (*r ? "yes" : "no") : "error: " + r.error().to_string();
}
std::string answer_of(const core::Result<std::string>& r) {
    return r ? "=" + *r : "error: " + r.error().to_string();
}

struct KeyCase {
    bool fallback;
    std::string keys;
    std::string expected;
};

TEST(ConfirmPty, AnswersWithOneKeyOrTheDefault) {
    // One key is enough, with no Enter after it, and its case does not matter. With "xzY", x and z
    // are passed over and Y answers. Ctrl-C (\x03) is an error even when the default is yes.
    const std::vector<KeyCase> cases = {
        {false, "\r", "yes?no"},   {true, "\r", "yes?yes"},
        {false, "y", "yes?yes"},   {true, "N", "yes?no"},
        {false, "xzY", "yes?yes"}, {true, "\x03", "yes?error: input cancelled"},
    };
    for (const auto& c : cases) {
        const auto run =
            run_in_pty([&] { return "yes?" + answer_of(confirm("Store it?", c.fallback)); },
                       {{"Store it?", c.keys}});
        EXPECT_EQ(run.result, c.expected) << c.keys;
        // The capital letter marks the default that Enter takes.
        EXPECT_NE(run.screen.find(c.fallback ? "Store it? [Y/n] " : "Store it? [y/N] "),
                  std::string::npos)
            << run.screen;
    }
}

TEST(ConfirmPty, ShowsTheAnswerOnItsLine) {
    const auto run =
        run_in_pty([] { return answer_of(confirm("Go on?", true)); }, {{"Go on?", "n"}});
    EXPECT_EQ(run.result, "no");
    EXPECT_NE(run.screen.find("Go on? [Y/n] no"), std::string::npos) << run.screen;
}

TEST(InputTextPty, EchoesAndTakesTheDefaultOnEnter) {
    auto run =
        run_in_pty([] { return answer_of(input_text("Context name", std::string("widgets"))); },
                   {{"Context name [widgets]: ", "\r"}});
    EXPECT_EQ(run.result, "=widgets");

    // The hex escape ends at 7f because i is no hex digit. That byte erases the X, typed text
    // replaces the default, and the trailing space is kept.
    run = run_in_pty([] { return answer_of(input_text("Owner", std::string("acme"))); },
                     {{"Owner [acme]: ", "evX\x7fil corp \r"}});
    EXPECT_EQ(run.result, "=evil corp ");
    EXPECT_NE(run.screen.find("Owner [acme]: evil corp"), std::string::npos) << run.screen;

    // An empty default is accepted as the empty text.
    run = run_in_pty([] { return answer_of(input_text("Repository owner", std::string())); },
                     {{"Repository owner: ", "\r"}});
    EXPECT_EQ(run.result, "=");
}

TEST(InputTextPty, WithoutADefaultAnEmptyLineIsNotAccepted) {
    // std::nullopt means no default, unlike an empty string: both Enters are refused and the
    // question is put again until 901 arrives.
    const auto run = run_in_pty([] { return answer_of(input_text("List ID", std::nullopt)); },
                                {{"List ID: ", "\r\r"}, {"List ID: ", "901\r"}});
    EXPECT_EQ(run.result, "=901");
}

TEST(InputHiddenPty, IsNotEchoedAndAnEmptyEntryIsAnsweredEmpty) {
    auto run = run_in_pty([] { return answer_of(input_hidden("GitHub token")); },
                          {{"GitHub token: ", "ghp_s3cret\r"}});
    EXPECT_EQ(run.result, "=ghp_s3cret");
    EXPECT_EQ(run.screen.find("s3cret"), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("GitHub token: [hidden]"), std::string::npos) << run.screen;

    // An empty entry is a way out that keeps the rest of a dialogue: the caller skips the token.
    run = run_in_pty([] { return answer_of(input_hidden("GitHub token")); },
                     {{"GitHub token: ", "\r"}});
    EXPECT_EQ(run.result, "=");
    EXPECT_EQ(run.screen.find("[hidden]"), std::string::npos) << run.screen;
}

TEST(PromptsWithoutTerminal, FailWithNotATerminal) {
    // The pipe holds a valid "y" and confirm has a default, yet neither is used.
    tavrel::testing::PipedStdin in("y\n");
    EXPECT_EQ(answer_of(confirm("Q?", true)), "error: not a terminal");
    EXPECT_EQ(answer_of(input_text("Q", std::string("d"))), "error: not a terminal");
    EXPECT_EQ(answer_of(input_hidden("Q")), "error: not a terminal");
}

} // namespace
} // namespace prompts_test
} // namespace tavrel::platform
