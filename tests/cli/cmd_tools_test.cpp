// `tavrel tools list | disable | enable | reset` against real files, and the interactive
// selection driven through a pseudo-terminal.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pty.hpp"

#include "catalog/catalog.hpp"
#include "catalog/context_tools.hpp"
#include "cli/cmd_fixture.hpp"
#include "cli/cmd_tools.hpp"
#include "config/load.hpp"

namespace tavrel::cli {
namespace cmd_tools_test {
namespace {

namespace fs = std::filesystem;
using test_support::CommandTest;
using test_support::describe;

// Drives the tool switches through the command functions and compares two things: the text a
// command gives back and the configuration file it leaves behind. `run` folds success and failure
// into one string, and `switches` reads the saved lists back through the real loader. The
// interactive command needs a terminal, so `select_in_pty` runs it in a child process, types keys
// at it and collects its answer through a separate pipe. Tests that write a file first do so
// because the commands start from what it holds.
struct Ran {
    std::string out;
};

// "=" + standard output, or the error.
template <class F> Ran run(F&& f) {
    // The leading "=" keeps a success with empty output apart from an error, and keeps an error
    // text from passing as printed output.
    std::ostringstream out;
    auto result = f(out);
    return {result ? "=" + out.str() : describe(result.error())};
}

Ran disable(std::vector<std::string> names) {
    return run([&](auto& out) { return run_tools_disable(ToolsCommand::Disable{names}, out); });
}
Ran enable(std::vector<std::string> names) {
    return run([&](auto& out) { return run_tools_enable(ToolsCommand::Enable{names}, out); });
}
Ran reset() {
    return run([](auto& out) { return run_tools_reset(out); });
}
Ran list() {
    return run([](auto& out) { return run_tools_list(out); });
}

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed load the
// empty configuration lets the test go on to its own comparison.
config::BuiltinToolsConfig switches(const fs::path& file) {
    auto loaded = config::load_config_from(file);
    EXPECT_TRUE(loaded.has_value());
    return loaded ? loaded->builtin_tools : config::BuiltinToolsConfig{};
}

using Strings = std::vector<std::string>;

using ToolsList = CommandTest;

// The one place that pins what `tools list` shows and in which order: the catalogue's tools
// grouped by kind, then the context tools and compact_pipeline_cache.
// A tool added since keeps the others in their places: its line is left out of the comparison.
TEST_F(ToolsList, WithoutSwitchesEveryToolIsEnabled) {
    // The 47 tool lines here are also the total behind the counts in the interactive tests, so a
    // new tool leaves this test alone but changes those numbers.
    const std::string expected = "=Built-in tools:\n\n"
                                 "  get_issues [enabled]\n"
                                 "  get_issue [enabled]\n"
                                 "  get_issue_comments [enabled]\n"
                                 "  get_issue_relations [enabled]\n"
                                 "  create_issue [enabled]\n"
                                 "  update_issue [enabled]\n"
                                 "  add_issue_comment [enabled]\n"
                                 "  get_available_statuses [enabled]\n"
                                 "  get_users [enabled]\n"
                                 "  link_issues [enabled]\n"
                                 "  unlink_issues [enabled]\n"
                                 "  get_assets [enabled]\n"
                                 "  upload_asset [enabled]\n"
                                 "  download_asset [enabled]\n"
                                 "  delete_asset [enabled]\n"
                                 "  get_merge_requests [enabled]\n"
                                 "  get_merge_request [enabled]\n"
                                 "  get_merge_request_discussions [enabled]\n"
                                 "  get_merge_request_diffs [enabled]\n"
                                 "  create_merge_request [enabled]\n"
                                 "  create_merge_request_comment [enabled]\n"
                                 "  update_merge_request [enabled]\n"
                                 "  get_pipeline [enabled]\n"
                                 "  get_job_logs [enabled]\n"
                                 "  get_epics [enabled]\n"
                                 "  create_epic [enabled]\n"
                                 "  update_epic [enabled]\n"
                                 "  get_meeting_notes [enabled]\n"
                                 "  get_meeting_transcript [enabled]\n"
                                 "  search_meeting_notes [enabled]\n"
                                 "  get_messenger_chats [enabled]\n"
                                 "  get_chat_messages [enabled]\n"
                                 "  search_chat_messages [enabled]\n"
                                 "  send_message [enabled]\n"
                                 "  get_structures [enabled]\n"
                                 "  get_structure_forest [enabled]\n"
                                 "  add_structure_rows [enabled]\n"
                                 "  move_structure_rows [enabled]\n"
                                 "  remove_structure_row [enabled]\n"
                                 "  get_structure_values [enabled]\n"
                                 "  get_structure_views [enabled]\n"
                                 "  save_structure_view [enabled]\n"
                                 "  create_structure [enabled]\n"
                                 "  list_contexts [enabled]\n"
                                 "  use_context [enabled]\n"
                                 "  get_current_context [enabled]\n"
                                 "  compact_pipeline_cache [enabled]\n";
    std::string known;
    std::istringstream out(list().out);
    for (std::string line; std::getline(out, line);) {
        const std::string named = line + "\n";
        // Headings and blank lines are kept; a tool line is kept if it stands in `expected` as a
        // whole line, which the newlines on both sides ensure. An added tool's line is dropped. A
        // known tool shown as disabled is dropped too, but then `known` lacks a line of `expected`
        // and the comparison fails.
        if (!line.starts_with("  ") || expected.find("\n" + named) != std::string::npos)
            known += named;
    }
    EXPECT_EQ(known, expected);
}

// Every tool an agent can be offered is one line of the list, and so can be switched off; there
// is no other line.
TEST_F(ToolsList, ShowsEachToolAnAgentSeesOnce) {
    // Multisets keep duplicates, so a tool listed twice, or defined in both sources, does not
    // vanish from the comparison as it would in a plain set.
    std::multiset<std::string> offered;
    for (const auto& tool : catalog::base_tool_definitions())
        offered.insert(tool.name);
    for (const auto& tool : catalog::always_on_tool_definitions())
        offered.insert(tool.name);

    const std::string out = list().out;
    std::multiset<std::string> listed;
    // Skips the heading and the blank line after it. With no switches set there is no mode line at
    // the end, so the rest is tool lines.
    std::istringstream lines(out.substr(out.find("\n\n") + 2));
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(line.starts_with("  ") && line.ends_with(" [enabled]")) << line;
        // Cuts the two leading spaces and the 10 characters of " [enabled]": "  get_issue
        // [enabled]" has 21 characters, which leaves the 9 of `get_issue`. The assertion above
        // stops the test before a line of another shape is cut.
        listed.insert(line.substr(2, line.size() - 2 - std::string_view(" [enabled]").size()));
    }
    EXPECT_EQ(listed, offered);
}

// One configuration file and the parts of the listing it must give; `what` names the case in
// failure messages.
struct ListCase {
    const char* what;
    std::string file;
    Strings lines;    // some of the tool lines
    std::string tail; // the last tool line and the mode line
};

TEST_F(ToolsList, StatusAndModeFollowTheLists) {
    // The mode line repeats the names in the file's order, including `nope`, which is no tool and
    // has no line of its own. When both lists are present, `get_issue` stays enabled although
    // `disabled` names it, because the statuses come from `enabled`; `send_message` is in neither
    // list and so counts as disabled.
    const std::vector<ListCase> cases = {
        {"blacklist",
         "[builtin_tools]\ndisabled = [\"send_message\", \"get_issue\", \"nope\"]\n",
         {"  get_issues [enabled]", "  get_issue [disabled]", "  send_message [disabled]"},
         "  compact_pipeline_cache [enabled]\n"
         "\nMode: blacklist (disabled: send_message, get_issue, nope)\n"},
        {"whitelist",
         "[builtin_tools]\nenabled = [\"use_context\", \"get_issue\"]\n",
         {"  get_issues [disabled]", "  get_issue [enabled]", "  use_context [enabled]"},
         "  compact_pipeline_cache [disabled]\n"
         "\nMode: whitelist (enabled: use_context, get_issue)\n"},
        {"both lists: statuses by enabled, the mode line says blacklist",
         "[builtin_tools]\nenabled = [\"get_issues\", \"get_issue\"]\ndisabled = [\"get_issue\"]\n",
         {"  get_issues [enabled]", "  get_issue [enabled]", "  send_message [disabled]"},
         "  compact_pipeline_cache [disabled]\n"
         "\nMode: blacklist (disabled: get_issue)\n"},
    };
    for (const auto& c : cases) {
        write(global_file(), c.file);
        const std::string out = list().out;
        // Matching the end of the output also proves that nothing follows the mode line.
        EXPECT_TRUE(out.ends_with(c.tail)) << c.what << "\n" << out;
        for (const auto& line : c.lines)
            EXPECT_NE(out.find(line + "\n"), std::string::npos) << c.what << ": " << line;
    }
}

using ToolsSwitch = CommandTest;

// The printed line repeats the names as they were given, duplicates included, while the saved list
// holds a name once.
TEST_F(ToolsSwitch, DisableAddsEachNameOnce) {
    auto ran = disable({"get_issues", "get_issues"});
    EXPECT_EQ(ran.out, "=Disabled tools: get_issues, get_issues\n");
    EXPECT_EQ(switches(global_file()).disabled, Strings{"get_issues"});

    // `get_issues` is already in the file from the first command, so the second one adds just
    // `send_message`, at the end.
    ran = disable({"get_issues", "send_message"});
    EXPECT_EQ(ran.out, "=Disabled tools: get_issues, send_message\n");
    EXPECT_EQ(switches(global_file()).disabled, (Strings{"get_issues", "send_message"}));
}

// A name that is no tool switches nothing off: the command says so, with the tool it was most
// likely meant for, and the file stays as it was. `enable` still takes out a name the file
// disables, whoever wrote it there.
TEST_F(ToolsSwitch, AnUnknownNameIsRefusedWithTheNearestAndNothingIsWritten) {
    const std::string file =
        "[builtin_tools]\ndisabled = [\"a_tool\", \"get_issue\", \"send_message\"]\n";
    const std::string list = " (tavrel tools list shows them all)";
    struct Case {
        // True runs `disable`, false runs `enable`.
        bool disables;
        Strings names;
        std::string expected;
    };
    // In the two cases with a pair of names the first one is acceptable and the last one is not.
    // The whole command must be refused, so the good name may not be saved either: `get_issue`
    // stays disabled although `enable` could have taken it out.
    const Case cases[] = {
        {true, {"get_isue"}, "Unknown tool: get_isue. Did you mean get_issue?" + list},
        {true, {"get_issues", "no_such_tool"}, "Unknown tool: no_such_tool" + list},
        {true, {"Send_Message"}, "Unknown tool: Send_Message. Did you mean send_message?" + list},
        {false, {"get_issue", "never_disabled"}, "Unknown tool: never_disabled" + list},
        {false, {"send_mesage"}, "Unknown tool: send_mesage. Did you mean send_message?" + list},
    };
    for (const auto& c : cases) {
        // Starts each case from the same file, so that a wrong write in one case cannot show up in
        // the next.
        write(global_file(), file);
        const Ran ran = c.disables ? disable(c.names) : enable(c.names);
        EXPECT_EQ(ran.out, c.expected) << c.names.back();
        // Compares the raw text instead of the loaded lists, so even a rewrite with the same
        // meaning would fail.
        EXPECT_EQ(read(global_file()), file) << c.names.back();
    }
}

TEST_F(ToolsSwitch, EnableRemovesNamesAndKeepsTheOrder) {
    write(global_file(),
          "[builtin_tools]\ndisabled = [\"a_tool\", \"get_issue\", \"send_message\", "
          "\"get_issues\"]\n");
    // `a_tool` is not in the catalogue but is accepted because the file disables it. The names are
    // given in another order than in the file; what is left keeps its own order.
    auto ran = enable({"get_issue", "a_tool"});
    EXPECT_EQ(ran.out, "=Enabled tools: get_issue, a_tool\n");
    EXPECT_EQ(switches(global_file()).disabled, (Strings{"send_message", "get_issues"}));
}

TEST_F(ToolsSwitch, EnableWithNothingDisabledStillSaves) {
    // `get_issues` is a known tool that is already on. The command succeeds without removing
    // anything and still creates the global file, with no filter in it.
    EXPECT_EQ(enable({"get_issues"}).out, "=Enabled tools: get_issues\n");
    EXPECT_TRUE(fs::exists(global_file()));
    EXPECT_TRUE(switches(global_file()).is_empty());
}

TEST_F(ToolsSwitch, WhitelistModeRefusesBothUntilReset) {
    const std::string file = "[builtin_tools]\nenabled = [\"get_issues\"]\n";
    write(global_file(), file);
    // Both commands edit the `disabled` list, and neither may touch a file that works by
    // `enabled`.
    auto ran = disable({"get_issue"});
    EXPECT_EQ(ran.out, "Cannot use 'disable' when whitelist (enabled) mode is active. Use 'reset' "
                       "first.");
    ran = enable({"get_issue"});
    EXPECT_EQ(ran.out, "Cannot use 'enable' when whitelist (enabled) mode is active. Use 'reset' "
                       "first.");
    EXPECT_EQ(read(global_file()), file);

    // Reset empties the lists, after which the `disable` that was refused above goes through.
    EXPECT_EQ(reset().out, "=All built-in tools filtering has been reset (all tools enabled).\n");
    EXPECT_TRUE(switches(global_file()).is_empty());
    EXPECT_EQ(disable({"get_issue"}).out, "=Disabled tools: get_issue\n");
}

TEST_F(ToolsSwitch, TheProjectFileIsTheOneChanged) {
    // An empty project file is enough to be chosen: its presence decides, not its content. The
    // global file must not even be created.
    write(project_file(), "");
    EXPECT_EQ(disable({"get_issue"}).out, "=Disabled tools: get_issue\n");
    EXPECT_EQ(switches(project_file()).disabled, Strings{"get_issue"});
    EXPECT_FALSE(fs::exists(global_file()));
}

TEST_F(ToolsSwitch, ASaveFailureIsReported) {
    write(global_file(), "");
    // The file stays readable, so the failure comes from writing it back, and the system's reason
    // ends the message.
    fs::permissions(global_file(), fs::perms::owner_read);
    EXPECT_EQ(reset().out, "Failed to save config <- Configuration error: Failed to write config "
                           "file: Permission denied");
}

// ---------------------------------------------------------------------------------------------
// The interactive selection

using ToolsInteractive = CommandTest;

TEST_F(ToolsInteractive, WithoutATerminalNothingIsWritten) {
    // The read end of a pipe stands in for standard input, being a valid descriptor that is no
    // terminal. Its write end is closed at once, so a read would meet end of file instead of
    // blocking.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    // Keeps the real standard input so that it can be put back before the checks; otherwise later
    // tests in this process would inherit the pipe.
    const int saved = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    const auto ran = run([](auto& out) { return run_tools_interactive(out); });
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(ran.out, "Interactive selection cancelled <- standard input is not a terminal");
    EXPECT_FALSE(fs::exists(global_file()));
}

using tavrel::testing::read_until;

// Runs the interactive command in a child on a new terminal (70 lines, so the whole list shows)
// and types `keys` once the list is up. The child's standard output is the command's output.
std::string select_in_pty(const std::string& keys) {
    // Carries the command's answer apart from the terminal, where it would be mixed with the drawn
    // list and its escape sequences.
    int report[2];
    if (::pipe(report) != 0)
        return "no pipe";
    winsize size{};
    size.ws_row = 70;
    size.ws_col = 100;
    int master = -1;
    // The child gets the new terminal as its standard input, output and error; the parent reads
    // the screen and types through `master`.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        ::close(report[0]);
        std::ostringstream out;
        auto result = run_tools_interactive(out);
        const std::string answer = result ? "=" + out.str() : describe(result.error());
        (void)!::write(report[1], answer.data(), answer.size());
        // Leaves without running exit handlers or flushing stdio buffers copied from the parent,
        // and keeps the child from going on with the test run.
        _exit(0);
    }
    ::close(report[1]);
    std::string screen;
    // The last tool's name on the screen means that the list has been drawn, so the keys are sent
    // to a selection that is ready for them.
    EXPECT_TRUE(read_until(master, screen, "compact_pipeline_cache")) << screen;
    (void)!::write(master, keys.data(), keys.size());
    // Waits for a text that is not expected to come, so as to keep reading what the child draws
    // after the keys. A child stuck on a full terminal buffer could not get to its report. The
    // result is ignored for that reason.
    read_until(master, screen, "\x01never\x01");
    std::string answer;
    char buffer[256];
    // Reads until end of file, which comes only when no write end is open. That is why the parent
    // closed its own copy after the fork.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    // The child is reaped before `master` is closed, since closing it earlier would hang up the
    // terminal under a child that may still be running. The status itself is not checked.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    return answer;
}

// Space toggles the line under the cursor, `\x1b[B` is the Down key, `\x1b[F` is End and `\r`
// confirms. Two of 47 tools end up unmarked, hence 45 enabled. `not_a_tool` has no line to mark,
// so it drops out of the saved list.
TEST_F(ToolsInteractive, TheUnmarkedToolsBecomeTheDisabledList) {
    write(global_file(), "[builtin_tools]\ndisabled = [\"get_issue\", \"not_a_tool\"]\n");
    // get_issues off, get_issue (starting unmarked) on, the last one off, confirm.
    EXPECT_EQ(select_in_pty(" \x1b[B \x1b[F \r"),
              "=Saved: 45 tools enabled, 2 disabled (" + global_file().string() + ")\n");
    const auto saved = switches(global_file());
    EXPECT_EQ(saved.disabled, (Strings{"get_issues", "compact_pipeline_cache"}));
    EXPECT_TRUE(saved.enabled.empty());
}

TEST_F(ToolsInteractive, ConfirmingEverythingMarkedLeavesNoFilter) {
    write(global_file(), "[builtin_tools]\nenabled = [\"get_issues\"]\n");
    // A whitelist starts with only its tools marked; toggling all marks the rest.
    EXPECT_EQ(select_in_pty("a\r"),
              "=Saved: 47 tools enabled, 0 disabled (" + global_file().string() + ")\n");
    // With every tool marked nothing needs disabling, and the old `enabled` list must go too, or
    // the file would still act as a whitelist.
    EXPECT_TRUE(switches(global_file()).is_empty());
}

TEST_F(ToolsInteractive, CancellingWritesNothing) {
    const std::string file = "[builtin_tools]\ndisabled = [\"get_issue\"]\n";
    write(global_file(), file);
    // The two spaces toggle the first line off and on again before `q` leaves, so the cancel comes
    // after real input.
    EXPECT_EQ(select_in_pty("  q"), "Interactive selection cancelled <- selection cancelled");
    EXPECT_EQ(read(global_file()), file);
}

} // namespace
} // namespace cmd_tools_test
} // namespace tavrel::cli
