// The onboard command against a stand-in skills store: the agent pick, the plan it shows, the
// confirmation and the install report.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/piped_stdin.hpp"

#include "cli/cmd_fixture.hpp"
#include "cli/cmd_onboard.hpp"

namespace tavrel::cli {
namespace cmd_onboard_test {
namespace {

using onboarding::AgentStatus;
using onboarding::DetectedAgent;
using test_support::describe;

// Runs the onboard command whole, handing run_onboard a hand-built list of agents, a skill
// installer and string streams, and compares the text that comes back. The helper onboard joins
// the printed output and the error into one string, so a single comparison shows both what was
// displayed and how the command ended. FakeSkills answers with fixed targets and counts and logs
// the calls that matter, which lets a test tell how far a run got. The ShippedOnboard tests use
// the real installer instead and look at the files it leaves below HOME.
DetectedAgent agent(std::string id, std::string name, AgentStatus status, double score,
                    std::optional<std::uint64_t> sessions = std::nullopt) {
    DetectedAgent a;
    a.id = std::move(id);
    a.display_name = std::move(name);
    a.status = status;
    a.score = score;
    a.sessions = sessions;
    return a;
}

// Claude leads clearly, 0.9 against 0.1, so a run that names no agent can pick it. One session
// count is set and the others are empty, which covers both forms of that column: "12" and "-". The
// NotFound entry covers the cross mark.
std::vector<DetectedAgent> machine() {
    return {agent("claude", "Claude Code", AgentStatus::Found, 0.9, 12),
            agent("codex", "Codex CLI", AgentStatus::Found, 0.1),
            agent("gemini", "Gemini CLI", AgentStatus::NotFound, 0.0)};
}

// Records what the command asked of it.
class FakeSkills final : public SkillInstaller {
  public:
    // Names that load_skill reports as absent. Left empty, it makes any name load.
    std::vector<std::string> missing;
    // Holds the locate, targets and install calls in the order they came. load_skill and
    // load_history leave no entry, so an empty log does not prove that those two were not called.
    std::vector<std::string> log;

    core::Result<void> locate_environment() override {
        log.push_back("locate");
        return {};
    }
    // Two targets, so that a run has to install once per target. The second path holds an
    // apostrophe, which the closing `ls` lines must quote for the shell; the first needs no
    // quotes.
    core::Result<std::vector<std::filesystem::path>> resolve_targets(InstallAgentKind) override {
        log.push_back("targets");
        return std::vector<std::filesystem::path>{"/repo/.claude/skills",
                                                  "/home/o'neil/.claude/skills"};
    }
    bool load_skill(std::string_view name) override {
        return std::find(missing.begin(), missing.end(), name) == missing.end();
    }
    core::Result<void> load_history() override { return {}; }
    core::Result<InstallCounts> install(const std::filesystem::path& target,
                                        bool dry_run) override {
        // The " dry" suffix is what lets a test tell a dry install call from a real one.
        log.push_back("install " + target.string() + (dry_run ? " dry" : ""));
        // Four different numbers, so two counts swapped in the report would show. They come out as
        // installed=3 unchanged=2 upgraded=1 skipped=0, for a dry run as well.
        return InstallCounts{3, 2, 1, 0};
    }
};

// The answer feeds the confirmation; the default empty string means that input ends at once. A
// test that leaves it empty must therefore pass yes or dry_run, or expect a refusal.
std::string onboard(const OnboardArgs& args, FakeSkills& skills,
                    const std::vector<DetectedAgent>& agents = machine(),
                    const std::string& answer = "") {
    std::istringstream in(answer);
    std::ostringstream out;
    auto done = run_onboard(args, agents, skills, in, out);
    // The error follows the output directly, with no line break added. A result that equals
    // "error: ..." therefore also proves that nothing was printed before the failure.
    return out.str() + (done ? "" : "error: " + describe(done.error()));
}

// An empty agent leaves the pick to the command; a value stands for `--agent`.
OnboardArgs with(std::optional<std::string> agent, std::string profile, bool yes, bool dry_run) {
    OnboardArgs args;
    args.agent = std::move(agent);
    args.profile = std::move(profile);
    args.yes = yes;
    args.dry_run = dry_run;
    return args;
}

TEST(OnboardCommand, InstallsTheBundleForThePrimaryAgent) {
    FakeSkills skills;
    const std::string out = onboard(with(std::nullopt, "oncall", true, false), skills);
    // The whole text is compared, so column widths, blank lines and the order of the skills are
    // fixed here too. In the last line the apostrophe closes the quoted part, is escaped and
    // reopens it: o'neil becomes o'\''neil.
    EXPECT_EQ(out, "\nDetected agents:\n"
                   "  \u2713 claude         Claude Code            sessions=   12  score=0.900 "
                   "\u2190 chosen\n"
                   "  \u2713 codex          Codex CLI              sessions=    -  score=0.100\n"
                   "  \u2717 gemini         Gemini CLI             sessions=    -  score=0.000\n"
                   "\n\u2192 Setting up for Claude Code with profile 'oncall' (7 skills):\n"
                   "    \u2022 tavrel-setup\n    \u2022 tavrel-repair\n"
                   "    \u2022 tavrel-run-and-verify\n    \u2022 tavrel-qa-sweep\n"
                   "    \u2022 tavrel-notify\n    \u2022 tavrel-create-issue\n"
                   "    \u2022 tavrel-link-issues\n\n"
                   "\nInstalling 7 skills to: /repo/.claude/skills\n"
                   "  \u2713 installed=3 unchanged=2 upgraded=1 skipped=0\n"
                   "Installing 7 skills to: /home/o'neil/.claude/skills\n"
                   "  \u2713 installed=3 unchanged=2 upgraded=1 skipped=0\n"
                   "\nDone. The installed skills are folders of their own:\n"
                   "  ls /repo/.claude/skills\n"
                   "  ls '/home/o'\\''neil/.claude/skills'\n");
    // The environment is located before the targets are resolved, and each target then gets one
    // install call in the order resolve_targets returned them.
    EXPECT_EQ(skills.log,
              (std::vector<std::string>{"locate", "targets", "install /repo/.claude/skills",
                                        "install /home/o'neil/.claude/skills"}));
}

TEST(OnboardCommand, ADryRunInstallsNothingAndSaysSo) {
    FakeSkills skills;
    // One of the seven skills of the oncall bundle is absent, so the plan must warn about it and
    // the install line must count 6.
    skills.missing = {"tavrel-repair"};
    // Neither yes nor an answer is given, so this also shows that a dry run goes ahead without a
    // confirmation.
    const std::string out = onboard(with(std::string("codex"), "oncall", false, true), skills);
    EXPECT_NE(out.find("\u26a0 1 skill(s) not in catalogue and will be skipped:\n"
                       "    \u2022 tavrel-repair\n"),
              std::string::npos);
    EXPECT_NE(out.find("Installing 6 skills to: "), std::string::npos);
    EXPECT_NE(out.find("skipped=0  (dry-run)\n"), std::string::npos);
    EXPECT_TRUE(out.ends_with("\nDry-run complete. Re-run without --dry-run to apply.\n")) << out;
    // The installer is still called on a dry run. It is told not to write through its dry_run
    // argument, so the counts in the report come from it as usual.
    EXPECT_EQ(skills.log.back(), "install /home/o'neil/.claude/skills dry");
}

// The agent is the `--agent` value, or empty for an automatic pick, and the error is the expected
// text without the "error: " that onboard puts before it.
struct PickCase {
    std::optional<std::string> agent;
    std::vector<DetectedAgent> agents;
    std::string error;
};

// Only an agent that skills can be installed for is picked or suggested: any other would have the
// command show a plan, install nothing and report success.
TEST(OnboardCommand, SaysWhyItCannotPickAnAgent) {
    const std::string no_agent =
        "no supported agents detected on this machine.\n  Install Claude Code / Codex / Cursor / "
        "Kimi and re-run, or pass `--agent <id>` (claude, codex, cursor or kimi) to override "
        "detection.";
    // The scores decide each automatic case. With gemini at 0.9, codex at 0.3 is suggested over
    // claude at 0.1, although claude stands first in the list. With gemini and claude tied at 0.5
    // nothing is picked, and the candidates are claude (0.5) and codex (0.45): gemini and opencode
    // are left out because skills cannot be installed for them. In the last case the scores 0.5,
    // 0.5, 0.4 and 0.3 yield three names, so cursor is cut from the list.
    const std::vector<PickCase> cases = {
        {"cursor", machine(), "no agent named 'cursor'. Try `tavrel agents list`."},
        {std::nullopt, {agent("gemini", "Gemini CLI", AgentStatus::NotFound, 0.0)}, no_agent},
        // Found, but nothing can be installed for it.
        {std::nullopt, {agent("opencode", "OpenCode", AgentStatus::Found, 0.0)}, no_agent},
        {"gemini", machine(),
         "skills cannot be installed for Gemini CLI ('gemini'): onboard installs them for claude, "
         "codex, cursor and kimi only.\n  Re-run with `tavrel onboard --agent claude` to install "
         "them for Claude Code."},
        // The agent used most here, and the next that can be installed for.
        {std::nullopt,
         {agent("gemini", "Gemini CLI", AgentStatus::Found, 0.9),
          agent("claude", "Claude Code", AgentStatus::Found, 0.1),
          agent("codex", "Codex CLI", AgentStatus::Found, 0.3)},
         "skills cannot be installed for Gemini CLI ('gemini'): onboard installs them for claude, "
         "codex, cursor and kimi only.\n  Re-run with `tavrel onboard --agent codex` to install "
         "them for Codex CLI."},
        {"copilot",
         {agent("copilot", "GitHub Copilot CLI", AgentStatus::Found, 0.9)},
         "skills cannot be installed for GitHub Copilot CLI ('copilot'): onboard installs them "
         "for claude, codex, cursor and kimi only.\n  None of those is installed here: install "
         "one and re-run `tavrel onboard`."},
        {std::nullopt,
         {agent("gemini", "Gemini CLI", AgentStatus::Found, 0.5),
          agent("claude", "Claude Code", AgentStatus::Found, 0.5),
          agent("opencode", "OpenCode", AgentStatus::Found, 0.4),
          agent("codex", "Codex CLI", AgentStatus::Found, 0.45)},
         "could not pick a primary agent automatically \u2014 top candidates: claude, codex.\n  "
         "Re-run with `--agent <id>` to choose one (e.g. `tavrel onboard --agent claude`)."},
        // Found but never used: a score of 0 is never picked.
        {std::nullopt,
         {agent("kimi", "Kimi Code CLI", AgentStatus::Found, 0.0)},
         "could not pick a primary agent automatically \u2014 top candidates: kimi.\n  Re-run with "
         "`--agent <id>` to choose one (e.g. `tavrel onboard --agent kimi`)."},
        {std::nullopt,
         {agent("claude", "Claude Code", AgentStatus::Found, 0.5),
          agent("codex", "Codex CLI", AgentStatus::Found, 0.5),
          agent("kimi", "Kimi Code CLI", AgentStatus::Found, 0.4),
          agent("cursor", "Cursor", AgentStatus::Found, 0.3)},
         "could not pick a primary agent automatically \u2014 top candidates: claude, codex, "
         "kimi.\n  Re-run with `--agent <id>` to choose one (e.g. `tavrel onboard --agent "
         "claude`)."},
    };
    for (const auto& c : cases) {
        // A dry run must fail the same way. Since yes is set too, a missing confirmation cannot be
        // what stopped the command.
        for (const bool dry_run : {false, true}) {
            FakeSkills skills;
            EXPECT_EQ(onboard(with(c.agent, "dev", true, dry_run), skills, c.agents),
                      "error: " + c.error);
            // The pick fails before the environment is even located.
            EXPECT_TRUE(skills.log.empty());
        }
    }
    FakeSkills skills;
    // Profile names are matched by case, so "Dev" is refused and merely suggested as dev. The
    // agents are the usual ones, which leaves the profile as the one thing wrong.
    EXPECT_EQ(onboard(with(std::nullopt, "Dev", true, false), skills),
              "error: unknown profile: Dev (known: dev, pm, oncall). Did you mean dev?");
}

TEST(OnboardCommand, AsksBeforeInstalling) {
    FakeSkills skills;
    {
        // The answer stream given to run_onboard is a string stream in any case, so it is the
        // process's own standard input that has to look non-interactive. The inner block limits
        // the replacement to this one call.
        tavrel::testing::PipedStdin in("");
        // The end alone is compared, because other text may be printed before the refusal.
        EXPECT_TRUE(onboard(with(std::nullopt, "dev", false, false), skills)
                        .ends_with("error: non-interactive shell \u2014 re-run with --yes or "
                                   "--dry-run"));
    }
    // The refusal comes before the first logged installer call, so no target has been looked up
    // either.
    EXPECT_TRUE(skills.log.empty());
}

// Nothing installed is no success.
TEST(OnboardCommand, NothingInTheCatalogueMeansNothingToInstall) {
    FakeSkills skills;
    // These are the seven skills of the oncall bundle. A skill added to that bundle must be added
    // here as well, or one would load and the install would go ahead.
    skills.missing = {"tavrel-setup",      "tavrel-repair", "tavrel-run-and-verify",
                      "tavrel-qa-sweep",   "tavrel-notify", "tavrel-create-issue",
                      "tavrel-link-issues"};
    const std::string out = onboard(with(std::nullopt, "oncall", true, false), skills);
    // The first bullet is the end of the list of skipped skills. "Nothing to install." is ordinary
    // output, while the error after it makes the command fail.
    EXPECT_TRUE(out.ends_with("    \u2022 tavrel-link-issues\nNothing to install.\n"
                              "error: no skill of the bundle 'oncall' is in this build's "
                              "catalogue, so nothing was installed.\n  `tavrel skills list` shows "
                              "the catalogue, and `tavrel skills install <name> --agent claude` "
                              "installs one of its skills."))
        << out;
}

// The shipped store installs the bundle into the agent's home folder; a second run finds every
// file as it wrote it, and a file the user edited is kept.
class ShippedOnboard : public test_support::CommandTest {
  protected:
    // The base SetUp runs first, so this unset has the last word on the variable. The test builds
    // its expected paths from HOME, which must be where the installer writes.
    void SetUp() override {
        CommandTest::SetUp();
        env().unset("TAVREL_HOME_OVERRIDE");
    }
    // Naming claude and passing yes leaves nothing to pick or to confirm, so the empty input
    // stream is enough.
    static std::string run(bool dry_run = false) {
        std::istringstream in;
        std::ostringstream out;
        auto done = run_onboard(with("claude", "oncall", true, dry_run), machine(),
                                shipped_skill_installer(), in, out);
        return out.str() + (done ? "" : "error: " + describe(done.error()));
    }
};

TEST_F(ShippedOnboard, InstallsTheBundleAndThenFindsItUnchanged) {
    const std::filesystem::path skills_dir =
        std::filesystem::path(std::getenv("HOME")) / ".claude" / "skills";
    const std::filesystem::path setup = skills_dir / "tavrel-setup" / "SKILL.md";

    // The dry run has to come first, while nothing is installed: it reports the 7 installs a real
    // run would make, and the check after it shows that no file was written.
    EXPECT_NE(run(true).find("installed=7 unchanged=0 upgraded=0 skipped=0  (dry-run)"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(setup));

    const std::string first = run();
    EXPECT_NE(first.find("Installing 7 skills to: " + skills_dir.string()), std::string::npos)
        << first;
    // With a single target the `ls` hint stays on the same line, unlike the two-target report
    // above, which gives each its own line.
    EXPECT_TRUE(first.ends_with("Done. The installed skills are folders of their own: ls " +
                                skills_dir.string() + "\n"))
        << first;
    EXPECT_NE(first.find("installed=7 unchanged=0 upgraded=0 skipped=0"), std::string::npos)
        << first;
    EXPECT_TRUE(std::filesystem::exists(setup));

    { std::ofstream(setup, std::ios::app) << "\nmy own note\n"; }
    // The temporary stream above closes at the end of its statement, so the note is on disk before
    // this run. Of the 7 skills, 6 are unchanged and the edited one counts as skipped, not as
    // upgraded.
    const std::string second = run();
    EXPECT_NE(second.find("installed=0 unchanged=6 upgraded=0 skipped=1"), std::string::npos)
        << second;
    EXPECT_NE(read(setup).find("my own note"), std::string::npos);
}

} // namespace
} // namespace cmd_onboard_test
} // namespace tavrel::cli
