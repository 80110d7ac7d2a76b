// Start-up: the error report, the log line, the stream and update-check rules, and the built
// program run end to end (streams, exit statuses, log level, colour).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "cli/cli_tree.hpp"
#include "cli/commands.hpp"
#include "cli/dispatch.hpp"
#include "cli/entry.hpp"
#include "cli/not_available.hpp"
#include "core/version.hpp"
#include "log/secrets.hpp"
#include "log/subscriber.hpp"
#include "platform/scoped_env.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"

extern char** environ;

namespace tavrel::cli {
namespace entry_test {
namespace {

// ---------------------------------------------------------------------------------------------
// Runtime

// A bounded shutdown waits for the pools' work only that long, and says whether it ended; the
// work goes on, and the runtime's end still waits for it. Nothing running, it ends at once.
TEST(RuntimeShutdown, ABoundedShutdownLeavesWorkStillRunningToTheRuntimesEnd) {
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    {
        Runtime runtime;
        boost::asio::post(runtime.blocking_executor(), [&] {
            started = true;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            finished = true;
        });
        // Work not yet started when the pools stop is dropped.
        while (!started.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(runtime.shutdown(std::chrono::milliseconds(20)));
        EXPECT_FALSE(finished.load());
        // Asked again, still bounded: the same wait goes on.
        EXPECT_FALSE(runtime.shutdown(std::chrono::milliseconds(1)));
        release = true;
    }
    EXPECT_TRUE(finished.load());

    Runtime idle;
    boost::asio::post(idle.blocking_executor(), [] {});
    EXPECT_TRUE(idle.shutdown(std::chrono::seconds(30)));
    EXPECT_TRUE(idle.shutdown());
}

// ---------------------------------------------------------------------------------------------
// Error report

TEST(ErrorReport, Layout) {
    struct Case {
        const char* what;
        std::string message;
        std::vector<std::string> causes;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"no cause", "Config file not found", {}, "Error: Config file not found\n"},
        {"one cause",
         "Failed to get token",
         {"Credential not found"},
         "Error: Failed to get token\n\nCaused by:\n    Credential not found\n"},
        {"two causes numbered from 0 in five columns",
         "failed to begin session",
         {"cannot create folder", "Permission denied (os error 13)"},
         "Error: failed to begin session\n\nCaused by:\n"
         "    0: cannot create folder\n"
         "    1: Permission denied (os error 13)\n"},
        {"multi-line cause, alone",
         "outer",
         {"line one\nline two"},
         "Error: outer\n\nCaused by:\n    line one\n    line two\n"},
        {"multi-line cause, numbered",
         "outer",
         {"first", "line one\nline two"},
         "Error: outer\n\nCaused by:\n    0: first\n    1: line one\n       line two\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_error_report(c.message, c.causes), c.expected) << c.what;

    std::vector<std::string> eleven(11, "x");
    EXPECT_NE(format_error_report("m", eleven).find("\n   10: x\n"), std::string::npos);
}

TEST(ErrorReport, OfCoreErrors) {
    // A general error heads the report with its own message, once.
    auto wrapped = core::CoreError::other(core::GeneralError::wrap(
        "Failed to get token", core::CoreError::storage("keychain locked")));
    EXPECT_EQ(format_error_report(wrapped),
              "Error: Failed to get token\n\nCaused by:\n    Storage error: keychain locked\n");
    EXPECT_EQ(format_error_report(not_available("proxy status")),
              "Error: `tavrel proxy status` is not available in this build\n");
    // A cause may quote what a server answered, the credential it was sent among it.
    log::hold_secret("gw-token-EchoedByTheServer");
    EXPECT_EQ(
        format_error_report(core::CoreError::other(core::GeneralError::wrap(
            "Failed to fetch tools from upstream servers",
            core::CoreError::http("Initialize failed: bad token gw-token-EchoedByTheServer")))),
        "Error: Failed to fetch tools from upstream servers\n\nCaused by:\n    HTTP error: "
        "Initialize failed: bad token <redacted:credential>\n");
    log::forget_held_secrets();
}

// ---------------------------------------------------------------------------------------------
// Log line

TEST(LogLine, Layout) {
    using namespace std::chrono;
    const auto at =
        sys_days{year{2025} / 1 / 31} + hours{9} + minutes{15} + seconds{2} + microseconds{123456};
    const log::Event info{log::Level::Info,
                          "tavrel_mcp::server",
                          "Calling tool: get_issues",
                          {{"tool", "\"get_issues\""}, {"count", "3"}}};
    EXPECT_EQ(log::format_line(info, at, false),
              "2025-01-31T09:15:02.123456Z  INFO tavrel_mcp::server: Calling tool: get_issues "
              "tool=\"get_issues\" count=3\n");

    struct LevelCase {
        log::Level level;
        const char* plain;
        const char* colour;
    };
    for (const auto& c : std::vector<LevelCase>{{log::Level::Trace, "TRACE", "\x1b[35mTRACE"},
                                                {log::Level::Debug, "DEBUG", "\x1b[34mDEBUG"},
                                                {log::Level::Info, " INFO", " \x1b[32mINFO"},
                                                {log::Level::Warn, " WARN", " \x1b[33mWARN"},
                                                {log::Level::Error, "ERROR", "\x1b[31mERROR"}}) {
        const log::Event e{c.level, "tavrel", "m", {}};
        EXPECT_EQ(log::format_line(e, at, false),
                  std::string("2025-01-31T09:15:02.123456Z ") + c.plain + " tavrel: m\n");
        EXPECT_EQ(log::format_line(e, at, true),
                  std::string("\x1b[2m2025-01-31T09:15:02.123456Z\x1b[0m ") + c.colour +
                      "\x1b[0m \x1b[2mtavrel:\x1b[0m m\n");
    }
    // Whole seconds still show six fractional digits.
    EXPECT_EQ(log::format_line(info, sys_days{year{2024} / 2 / 29}, false).substr(0, 28),
              "2024-02-29T00:00:00.000000Z ");
    // Before the epoch the day and the second still round down.
    EXPECT_EQ(log::format_line(info, sys_days{year{1970} / 1 / 1} - milliseconds{500}, false)
                  .substr(0, 28),
              "1969-12-31T23:59:59.500000Z ");
}

// ---------------------------------------------------------------------------------------------
// The tree built for one command line

// What a parse ends in, as comparable text: the command read, or how the process ends instead.
std::string outcome_of(const Command& root, const std::vector<std::string>& argv) {
    auto parsed = parse(root, std::span<const std::string>(argv));
    if (const auto* exit = std::get_if<ParseExit>(&parsed))
        return "exit " + std::to_string(exit->status) +
               (exit->to_stderr ? " stderr " : " stdout ") + exit->text;
    auto cli = Cli::from_arg_matches(std::get<Matches>(parsed));
    if (!cli)
        return "error " + cli.error().message;
    return cli->command
               ? "command " + std::string(cli->command->name()) + (cli->verbose ? " verbose" : "")
               : "no command";
}

TEST(CommandTree, OneCommandsTreeReadsItsLineAsTheWholeTreeDoes) {
    const Command whole = build_cli();
    // Every command, with nothing after it, its help, a flag it lacks, and the global flag after.
    for (const auto& command : whole.get_subcommands()) {
        const std::string name = command.get_name();
        const Command one = build_cli_for(std::vector<std::string>{"tavrel", name});
        EXPECT_EQ(one.get_subcommands().size(), 1u) << name;
        for (const std::vector<std::string>& argv : {std::vector<std::string>{"tavrel", name},
                                                     {"tavrel", name, "--help"},
                                                     {"tavrel", name, "-h"},
                                                     {"tavrel", name, "--no-such-flag"},
                                                     {"tavrel", name, "-v"},
                                                     {"tavrel", name, "help"}})
            EXPECT_EQ(outcome_of(build_cli_for(argv), argv), outcome_of(whole, argv))
                << name << " " << argv.back();
    }
    // The version alone needs no command.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"tavrel", "--version"}, {"tavrel", "-V"}}) {
        EXPECT_TRUE(build_cli_for(argv).get_subcommands().empty()) << argv.back();
        EXPECT_EQ(outcome_of(build_cli_for(argv), argv), outcome_of(whole, argv)) << argv.back();
    }
    // Lines whose first word is no command get the whole tree.
    for (const std::vector<std::string>& argv : {std::vector<std::string>{"tavrel"},
                                                 {"tavrel", "--help"},
                                                 {"tavrel", "-v", "mcp"},
                                                 {"tavrel", "mcpx"},
                                                 {"tavrel", "help", "mcp"}})
        EXPECT_EQ(build_cli_for(argv).get_subcommands().size(), whole.get_subcommands().size())
            << argv.back();
}

// ---------------------------------------------------------------------------------------------
// Rules that follow from the command line

using Words = std::vector<std::string>;

Cli cli_of(const Words& words) {
    std::vector<std::string> argv{"tavrel"};
    argv.insert(argv.end(), words.begin(), words.end());
    auto parsed = parse(build_cli(), std::span<const std::string>(argv));
    const auto* matches = std::get_if<Matches>(&parsed);
    if (!matches) {
        ADD_FAILURE() << std::get<ParseExit>(parsed).text;
        return {};
    }
    auto cli = Cli::from_arg_matches(*matches);
    if (!cli) {
        ADD_FAILURE() << cli.error().message;
        return {};
    }
    return std::move(*cli);
}

TEST(StartUpRules, UpdateCheck) {
    EXPECT_FALSE(update_check_allowed(cli_of({})));
    EXPECT_FALSE(update_check_allowed(cli_of({"-v"})));
    for (const auto& words :
         std::vector<Words>{{"mcp"}, {"upgrade"}, {"benchmark"}, {"format-pipeline"}, {"doctor"}})
        EXPECT_FALSE(update_check_allowed(cli_of(words))) << words.front();
    for (const auto& words :
         std::vector<Words>{{"docs", "cli"}, {"init"}, {"config", "path"}, {"tools"}})
        EXPECT_TRUE(update_check_allowed(cli_of(words))) << words.front();
}

TEST(StartUpRules, ColourOnlyOnATerminalWithoutNoColor) {
    tavrel::testing::ScopedEnv env;
    struct Case {
        std::optional<std::string> no_color;
        bool terminal;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, true, true},   {"", true, true},
        {"\xff\xfe", true, true},     {"1", true, false},
        {std::nullopt, false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        if (c.no_color)
            env.set("NO_COLOR", *c.no_color);
        else
            env.unset("NO_COLOR");
        EXPECT_EQ(colour_enabled(c.terminal), c.expected)
            << c.no_color.value_or("(unset)") << " terminal=" << c.terminal;
    }
}

// ---------------------------------------------------------------------------------------------
// The built program

struct ProgramRun {
    std::string out;
    std::string err;
    int status = -1;
};

class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        m_home = std::filesystem::temp_directory_path() /
                 ("tavrel-entry-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_home);
        std::filesystem::create_directories(m_home / "config");
    }
    void TearDown() override { std::filesystem::remove_all(m_home); }

    // Runs the program with a home of its own and no NO_COLOR unless `extra_env` sets it.
    // With `stdout_closed`, standard output is a pipe whose reader has gone, as when a client
    // closes its end.
    // With `stderr_terminal`, standard error is a terminal, as when a person runs the program.
    ProgramRun run(const std::vector<std::string>& words, std::vector<std::string> extra_env = {},
                   const char* stdout_path = nullptr, const char* stdin_path = nullptr,
                   bool stdout_closed = false, bool stderr_terminal = false) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            if (entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME=") ||
                entry.starts_with("NO_COLOR=") || entry.starts_with("TAVREL_"))
                continue;
            env.emplace_back(entry);
        }
        env.push_back("HOME=" + m_home.string());
        env.push_back("XDG_CONFIG_HOME=" + (m_home / "config").string());
        env.push_back("TAVREL_SKIP_KEYCHAIN=1");
        env.push_back("TAVREL_NO_UPDATE_CHECK=1");
        for (auto& e : extra_env)
            env.push_back(std::move(e));

        std::vector<std::string> argv{tavrel::testing::program_path()};
        argv.insert(argv.end(), words.begin(), words.end());
        std::vector<char*> argv_c, env_c;
        for (auto& a : argv)
            argv_c.push_back(a.data());
        argv_c.push_back(nullptr);
        for (auto& e : env)
            env_c.push_back(e.data());
        env_c.push_back(nullptr);

        const auto out_path = m_home / "stdout";
        const auto err_path = m_home / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, stdin_path ? stdin_path : "/dev/null",
                                         O_RDONLY, 0);
        int closed_pipe[2] = {-1, -1};
        if (stdout_closed) {
            EXPECT_EQ(::pipe(closed_pipe), 0);
            ::close(closed_pipe[0]);
            posix_spawn_file_actions_adddup2(&actions, closed_pipe[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1,
                                             stdout_path ? stdout_path : out_path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        int terminal = -1;
        int terminal_side = -1;
        if (stderr_terminal) {
            EXPECT_EQ(::openpty(&terminal, &terminal_side, nullptr, nullptr, nullptr), 0);
            posix_spawn_file_actions_adddup2(&actions, terminal_side, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        pid_t pid = 0;
        ProgramRun result;
        int rc = posix_spawn(&pid, argv_c[0], &actions, nullptr, argv_c.data(), env_c.data());
        posix_spawn_file_actions_destroy(&actions);
        if (stdout_closed)
            ::close(closed_pipe[1]);
        if (stderr_terminal) {
            ::close(terminal_side);
            // Read while the program runs: a full terminal would hold it. The read fails once
            // the program has closed its side.
            char buffer[4096];
            for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;)
                result.err.append(buffer, static_cast<std::size_t>(n));
            ::close(terminal);
        }
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << argv_c[0];
            return result;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (!stdout_path && !stdout_closed)
            result.out = tavrel::testing::read_file(out_path);
        if (!stderr_terminal)
            result.err = tavrel::testing::read_file(err_path);
        return result;
    }

    std::filesystem::path m_home;
};

TEST_F(Program, BannerWithoutACommand) {
    for (auto words : std::vector<std::vector<std::string>>{{}, {"-v"}}) {
        auto r = run(words);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Tavrel - AI-powered development tools\n"
                         "Run with --help for usage information\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Program, Version) {
    const std::regex form(R"(tavrel 0\.23\.0 \(commit [0-9a-f]{7}, built )"
                          R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z\)\n)");
    for (const char* option : {"--version", "-V"}) {
        auto r = run({option});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(std::regex_match(r.out, form)) << r.out;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(run({"mcp", "--version"}).status, 2);
}

TEST_F(Program, HelpOnStandardOutput) {
    auto r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: tavrel"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("format-pipeline"), std::string::npos);
    EXPECT_EQ(r.err, "");

    r = run({"help", "config", "set"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: tavrel config set"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(Program, UsageErrorsOnStandardErrorWithStatus2) {
    for (auto words :
         std::vector<std::vector<std::string>>{{"frobnicate"},
                                               {"config"},
                                               {"-v", "-v"},
                                               {"issues", "--limit", "4294967296"},
                                               {"config", "set-secret", "github.token",
                                                "ab\xff"
                                                "cd"},
                                               {"config", "set", "github.owner", "\xff"}}) {
        auto r = run(words);
        EXPECT_EQ(r.status, 2) << words.front();
        EXPECT_EQ(r.out, "") << words.front();
        EXPECT_NE(r.err, "") << words.front();
        // Nothing is logged before the command line is read.
        EXPECT_EQ(r.err.find("DEBUG"), std::string::npos);
    }
    EXPECT_NE(run({"frobnicate"}).err.find("frobnicate"), std::string::npos);
}

// The doctor awaits the update check for its report whatever TAVREL_NO_UPDATE_CHECK says; a fresh
// cache of the running version keeps it off the network.
std::vector<std::string> doctor_env(const std::filesystem::path& home) {
    const auto data = home / "data";
    std::filesystem::create_directories(data / "tavrel-tools");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::ofstream(data / "tavrel-tools" / "version-check.json")
        << R"({"latest_version":")" << tavrel::core::version() << R"(","checked_at":)" << now
        << "}";
    return {"XDG_DATA_HOME=" + data.string()};
}

TEST_F(Program, DoctorEndsWithTheStatusOfItsWorstOutcome) {
    // No configuration file: two warnings ("tavrel init"), the rest passed or skipped.
    auto console = run({"doctor"}, doctor_env(m_home));
    EXPECT_EQ(console.status, 1) << console.err;
    EXPECT_TRUE(console.out.find("Tavrel Doctor - Diagnostic Report\n") != std::string::npos)
        << console.out;
    EXPECT_NE(console.out.find("  Status: Up to date\n"), std::string::npos);
    EXPECT_TRUE(console.out.ends_with(" skipped\n")) << console.out;
    // The update notice of other commands never follows the report.
    EXPECT_EQ(console.err.find("new version"), std::string::npos);

    auto passing = run({"doctor", "--checks", "environment.os_support"}, doctor_env(m_home));
    EXPECT_EQ(passing.status, 0);

    auto unknown = run({"doctor", "--checks", "foo,config.exists,bar"}, doctor_env(m_home));
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "Error: Unknown doctor check(s): foo, bar. Use `tavrel doctor "
                           "--list-checks` to see available IDs.\n");

    std::filesystem::create_directories(m_home / "config" / "tavrel-tools");
    std::ofstream(m_home / "config" / "tavrel-tools" / "config.toml") << "not = = toml\n";
    EXPECT_EQ(run({"doctor"}, doctor_env(m_home)).status, 2);
}

TEST_F(Program, DoctorJsonIsTheOnlyThingOnStandardOutput) {
    // The keychain is off here, which logs at INFO: with -v that line goes to standard error.
    for (auto words : std::vector<std::vector<std::string>>{{"doctor", "--format", "json"},
                                                            {"-v", "doctor", "--format", "json"}}) {
        auto r = run(words, doctor_env(m_home));
        auto parsed = tavrel::codec::json::parse(r.out);
        ASSERT_TRUE(parsed) << r.out;
        EXPECT_EQ(parsed->find("results")->as_array().size(), 19u);
        EXPECT_TRUE(r.out.ends_with("}\n"));
        EXPECT_EQ(r.err.find("TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment "
                             "variables only") != std::string::npos,
                  words[0] == "-v")
            << r.err;
        EXPECT_EQ(r.status, 1);
    }
    auto listed = run({"doctor", "--list-checks", "--format", "json", "--checks", "nope"});
    EXPECT_EQ(listed.status, 0);
    ASSERT_TRUE(tavrel::codec::json::parse(listed.out));
}

TEST_F(Program, VerboseSelectsDebugOnTheCommandsStream) {
    const std::regex debug_line(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z DEBUG tavrel: Running command command="format-pipeline"\n)");
    // Standard input is empty here, which format-pipeline refuses.
    auto quiet = run({"format-pipeline"}, {"NO_COLOR=1"});
    EXPECT_EQ(quiet.err, "Error: Empty input. Pipe JSON data through stdin.\n");

    for (auto words : std::vector<std::vector<std::string>>{{"-v", "format-pipeline"},
                                                            {"format-pipeline", "-v"}}) {
        auto r = run(words, {"NO_COLOR=1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const auto split = r.err.find("Error: ");
        ASSERT_NE(split, std::string::npos) << r.err;
        EXPECT_TRUE(std::regex_match(r.err.substr(0, split), debug_line)) << r.err;
    }

    // Commands for people log on standard error too: standard output holds their result alone.
    auto people = run({"-v", "config", "path"}, {"NO_COLOR=1"});
    EXPECT_EQ(people.status, 0) << people.err;
    EXPECT_NE(people.err.find(" DEBUG tavrel: Running command command=\"config\"\n"),
              std::string::npos)
        << people.err;
    EXPECT_EQ(people.out, (m_home / "config" / "tavrel-tools" / "config.toml").string() + "\n");

    // Except those whose standard output is a document: it holds the document alone, so that
    // `tavrel -v docs cli > cli.md` writes the reference.
    const auto reference = [](const char* name) {
        return tavrel::testing::read_file(tavrel::testing::source_dir() / "docs" / name);
    };
    const std::pair<std::vector<std::string>, std::string> documents[] = {
        {{"-v", "docs", "cli"}, reference("cli.md")},
        {{"-v", "tools", "docs"}, reference("tools.md")},
        // The committed file has no line feed after the document; standard output ends with one.
        {{"-v", "tools", "docs", "--format", "json"}, reference("tools.json") + "\n"},
    };
    for (const auto& [words, document] : documents) {
        auto r = run(words, {"NO_COLOR=1"});
        EXPECT_EQ(r.status, 0) << r.err;
        // Compared whole but not printed whole: a difference shows as the document's start.
        EXPECT_TRUE(r.out == document) << words[2] << ": " << r.out.substr(0, 200);
        EXPECT_NE(r.err.find(" DEBUG tavrel: Running command"), std::string::npos) << r.err;
    }
}

// Log lines are for people: on standard error whatever the command, so that what a command
// prints can be read by another program (`cat $(tavrel config path)`), and only with -v, when a
// person asked for them: a command alone prints its result and what went wrong.
TEST_F(Program, EveryCommandLogsOnStandardErrorWhenAskedTo) {
    std::filesystem::create_directories(m_home / "config" / "tavrel-tools");
    std::ofstream(m_home / "config" / "tavrel-tools" / "config.toml")
        << "[github]\nowner = \"acme\"\nrepo = \"widgets\"\n";
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const Case cases[] = {
        {{"config", "get", "github.owner"}, "acme\n"},
        {{"config", "path"}, (m_home / "config" / "tavrel-tools" / "config.toml").string() + "\n"},
        {{"context", "list"},
         "Contexts (source: " + (m_home / "config" / "tavrel-tools" / "config.toml").string() +
             "):\n  default (active)\n"},
    };
    for (const auto& c : cases) {
        auto quiet = run(c.words);
        EXPECT_EQ(quiet.status, 0) << c.words[0] << quiet.err;
        EXPECT_EQ(quiet.out, c.out) << c.words[0];
        EXPECT_EQ(quiet.err, "") << c.words[0];

        std::vector<std::string> verbose = c.words;
        verbose.insert(verbose.begin(), "-v");
        auto r = run(verbose);
        EXPECT_EQ(r.status, 0) << c.words[0] << r.err;
        EXPECT_EQ(r.out, c.out) << c.words[0];
        // The loader's INFO line, uncoloured in a file.
        EXPECT_NE(r.err.find(" INFO tavrel_core::config: Config loaded successfully"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    }
}

TEST_F(Program, ColourOnlyOnATerminalUnlessNoColorIsSet) {
    auto coloured = run({"-v", "config", "path"}, {"NO_COLOR="}, nullptr, nullptr, false, true);
    EXPECT_NE(coloured.err.find("\x1b[34mDEBUG\x1b[0m"), std::string::npos) << coloured.err;
    auto plain = run({"-v", "config", "path"}, {"NO_COLOR=yes"}, nullptr, nullptr, false, true);
    EXPECT_NE(plain.err.find("DEBUG"), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find('\x1b'), std::string::npos) << plain.err;
    auto in_a_file = run({"-v", "mcp"}, {"NO_COLOR="});
    EXPECT_NE(in_a_file.err.find("DEBUG"), std::string::npos) << in_a_file.err;
    EXPECT_EQ(in_a_file.err.find('\x1b'), std::string::npos) << in_a_file.err;
}

TEST_F(Program, FailedWriteToStandardOutputIsNoSuccess) {
    auto r = run({}, {}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: failed to write to standard output\n");
    // The doctor ends the process itself, and still not with its report's status.
    auto doctor =
        run({"doctor", "--checks", "environment.os_support"}, doctor_env(m_home), "/dev/full");
    EXPECT_EQ(doctor.status, 1);
    EXPECT_TRUE(doctor.err.ends_with("Error: failed to write to standard output\n")) << doctor.err;
}

// With the keychain switched off, a command says so once in the words of every hint, the server
// too, which chooses the credential chain for its start and again for its background set-up.
TEST_F(Program, TheSwitchedOffKeychainIsToldOncePerCommand) {
    const std::string told =
        "TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only";
    // The server logs at INFO by itself; a command for people with -v.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"mcp"}, {"-v", "config", "get", "github.token"}}) {
        auto r = run(words);
        EXPECT_EQ(r.status, 0) << words[0] << r.err;
        const auto first = r.err.find(told);
        EXPECT_NE(first, std::string::npos) << words[0] << r.err;
        EXPECT_EQ(r.err.find(told, first + 1), std::string::npos) << words[0] << r.err;
        EXPECT_EQ(r.err.find("CI credential chain"), std::string::npos) << words[0] << r.err;
    }
}

// A client that closes its end of our standard output has ended the session: the server stops and
// the command succeeds.
TEST_F(Program, McpEndsWellWhenTheClientClosesStandardOutput) {
    const auto input = m_home / "requests";
    std::ofstream(input) << R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                            "\n"
                         << R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                            "\n";
    auto r = run({"mcp"}, {"NO_COLOR=1"}, nullptr, input.c_str(), true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("MCP server stopped"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error:"), std::string::npos) << r.err;
}

} // namespace
} // namespace entry_test
} // namespace tavrel::cli
