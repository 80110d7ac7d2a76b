// `tavrel skills` in a throw-away home and project: the listing, show, install into each agent's
// folder, upgrade, remove, and the errors and guidance the command gives.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/cmd_fixture.hpp"
#include "cli/cmd_skills.hpp"
#include "skills/install.hpp"
#include "skills/manifest.hpp"
#include "skills/shipped_skills.hpp"
#include "support/files.hpp"

namespace tavrel::cli {
namespace cmd_skills_test {
namespace {

namespace fs = std::filesystem;
using test_support::CommandTest;
using test_support::describe;

// Drives run_skills from end to end: a test builds a SkillsCommand, run executes it and a Ran
// carries back the outcome, both output streams and the error with its causes. The Skills fixture
// holds the builders for the commands and the home folder that the user-wide targets lie in, while
// repo-local targets lie in the current folder once it counts as a repository. Most checks compare
// the exact report and then look at the skill folders and the manifest beside them, since the
// report alone does not prove what was written. ResolveAgentList tests the parsing of agent names
// on its own.
struct Ran {
    bool ok = false;
    std::string out;
    std::string err;
    // The error with its causes when not ok.
    std::string error;
};

class Skills : public CommandTest {
  protected:
    void SetUp() override {
        // The base SetUp has to run before HOME is read, so that m_home is the folder the command
        // will see during the test.
        CommandTest::SetUp();
        env().unset("TAVREL_HOME_OVERRIDE");
        m_home = std::getenv("HOME");
    }
    // Fresh streams for each call keep the outputs of two commands apart. The error stream may
    // hold text although ok is true: an upgrade that skips an unknown name reports it there and
    // still succeeds.
    static Ran run(SkillsCommand command) {
        std::ostringstream out;
        std::ostringstream err;
        auto result = run_skills(command, out, err);
        Ran ran;
        ran.ok = result.has_value();
        ran.out = out.str();
        ran.err = err.str();
        if (!result)
            ran.error = describe(result.error());
        return ran;
    }
    // With no agents and global false this asks for the repo-local target. The options local,
    // dry_run and force are not offered here; tests that need them set them in the returned
    // command through std::get.
    static SkillsCommand install(std::vector<std::string> names,
                                 std::vector<std::string> agents = {}, bool global = false) {
        SkillsCommand::Install i;
        i.names = std::move(names);
        i.agents = std::move(agents);
        i.global = global;
        return {i};
    }
    // Selects by category or takes the whole catalogue. Names can be passed along to show that
    // such a selection ignores them.
    static SkillsCommand by_category(std::optional<std::string> category, bool all,
                                     std::vector<std::string> names = {}) {
        SkillsCommand::Install i;
        i.names = std::move(names);
        i.category = std::move(category);
        i.all = all;
        return {i};
    }
    // Works on the global target, so the tests that use it need no repository.
    static SkillsCommand upgrade(std::vector<std::string> names, bool force = false) {
        SkillsCommand::Upgrade u;
        u.names = std::move(names);
        u.global = true;
        u.force = force;
        return {u};
    }
    // Also on the global target. With strict, a name that is not installed makes the command fail
    // instead of being passed over.
    static SkillsCommand remove(std::vector<std::string> names, bool strict = false,
                                bool dry_run = false) {
        SkillsCommand::Remove r;
        r.names = std::move(names);
        r.global = true;
        r.strict = strict;
        r.dry_run = dry_run;
        return {r};
    }
    [[nodiscard]] const fs::path& home() const { return m_home; }
    // An empty .git folder is enough for the command to treat the current folder as a repository.
    static void make_repository() { fs::create_directories(fs::current_path() / ".git"); }

  private:
    fs::path m_home;
};

TEST_F(Skills, ListGroupsByCategory) {
    const Ran all = run({SkillsCommand::List{}});
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_TRUE(all.out.starts_with("\n[self-bootstrap]\n  tavrel-pipeline-tune             v1   "
                                    "Mine the user's agent session logs"))
        << all.out;
    EXPECT_TRUE(all.out.ends_with(".\n\n"));
    // The headers are searched with their line breaks, so the same word inside a description does
    // not count. The sixth category, self-bootstrap, is covered by the check of the start above.
    for (const char* header : {"\n[issue-tracking]\n", "\n[code-review]\n", "\n[self-feedback]\n",
                               "\n[meeting-notes]\n", "\n[messenger]\n"})
        EXPECT_NE(all.out.find(header), std::string::npos) << header;
    // A category can be given with or without its number prefix.
    EXPECT_EQ(run({SkillsCommand::List{"03-self-feedback"}}).out,
              run({SkillsCommand::List{"self-feedback"}}).out);
    // Case matters, however: the name is not folded to the one it resembles, and the error lists
    // the valid ones.
    const Ran wrong = run({SkillsCommand::List{"Self-Feedback"}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.error, "unknown category `Self-Feedback` (expected one of: self-bootstrap, "
                           "issue-tracking, code-review, self-feedback, meeting-notes, messenger)");
    EXPECT_EQ(wrong.out, "");
}

TEST_F(Skills, ShowPrintsTheFrontmatterAndBody) {
    const Ran shown = run({SkillsCommand::Show{"tavrel-notify"}});
    ASSERT_TRUE(shown.ok);
    auto skill = skills::load_embedded_skill("tavrel-notify");
    ASSERT_TRUE(skill.has_value());
    // The expected text is built from the embedded skill with the same YAML writer. The test thus
    // checks the framing between the "---" lines and that the body follows unchanged, not the YAML
    // itself.
    EXPECT_EQ(shown.out,
              "---\n" + skills::frontmatter_to_yaml(skill->frontmatter) + "---\n" + skill->body);
    // A name that is none of them is told the one it was most likely meant for.
    const std::pair<std::string, std::string> unknown[] = {
        {"nope", ""},
        {"tavrel-setp", ". Did you mean tavrel-setup?"},
        {"tavrel-notfy", ". Did you mean tavrel-notify?"},
    };
    // The part before "<-" is added by the show command and the part after it is the cause. "nope"
    // resembles no skill, so it gets no suggestion.
    for (const auto& [name, nearest] : unknown)
        EXPECT_EQ(run({SkillsCommand::Show{name}}).error,
                  "failed to load skill `" + name + "` <- skill `" + name +
                      "` not found in source `embedded`" + nearest);
}

TEST_F(Skills, InstallIntoEveryAgentsFolder) {
    // None of the agents' folders has been made by this test, so naming an agent is enough to have
    // its folder created.
    const Ran ran =
        run(install({"tavrel-notify", "tavrel-setup"}, {"claude", "codex", "cursor", "kimi"}));
    ASSERT_TRUE(ran.ok) << ran.error << ran.err;
    // Targets come in the order the agents were given and skills in the order of the names.
    EXPECT_EQ(ran.out, "-> claude (~/.claude/skills)\n"
                       "   installed tavrel-notify\n"
                       "   installed tavrel-setup\n"
                       "-> codex (~/.codex/skills)\n"
                       "   installed tavrel-notify\n"
                       "   installed tavrel-setup\n"
                       "-> cursor (~/.cursor/skills)\n"
                       "   installed tavrel-notify\n"
                       "   installed tavrel-setup\n"
                       "-> kimi (~/.kimi/skills)\n"
                       "   installed tavrel-notify\n"
                       "   installed tavrel-setup\n");
    for (const char* folder : {".claude", ".codex", ".cursor", ".kimi"}) {
        const fs::path target = home() / folder / "skills";
        EXPECT_TRUE(fs::is_regular_file(target / "tavrel-notify" / "SKILL.md")) << folder;
        auto manifest = skills::read_manifest(target / ".manifest.json");
        ASSERT_TRUE(manifest.has_value());
        EXPECT_EQ(manifest->installed_from, "tavrel-tools 0.23.0");
        // Each target keeps a manifest of its own, which lists just what was installed there.
        EXPECT_EQ(manifest->skills.size(), 2u);
    }
    // Again: nothing to do.
    const Ran again = run(install({"tavrel-notify"}, {"kimi"}));
    // The report covers the skill that was asked for; tavrel-setup, also installed there, is not
    // mentioned.
    EXPECT_EQ(again.out, "-> kimi (~/.kimi/skills)\n   unchanged  tavrel-notify\n");
}

TEST_F(Skills, AllAgentsAndTheGlobalTarget) {
    // "all" goes by which agents' folders exist in the home. Just these two are made, so codex and
    // cursor must be missing from the report, while the global target is added at the end.
    fs::create_directories(home() / ".claude");
    fs::create_directories(home() / ".kimi");
    const Ran ran = run(install({"tavrel-notify"}, {"all"}));
    ASSERT_TRUE(ran.ok) << ran.error;
    EXPECT_EQ(ran.out, "-> claude (~/.claude/skills)\n   installed tavrel-notify\n"
                       "-> kimi (~/.kimi/skills)\n   installed tavrel-notify\n"
                       "-> global (~/.agents/skills)\n   installed tavrel-notify\n");
    const Ran global = run(install({"tavrel-setup"}, {}, true));
    EXPECT_EQ(global.out, "-> global (~/.agents/skills)\n   installed tavrel-setup\n");
}

TEST_F(Skills, RepoLocalByDefaultAndGuidanceOutsideARepository) {
    const std::string guidance =
        "no git repository / .tavrel.toml at the current path\n\nskills are installed "
        "repo-locally by default. choose one:\n"
        "  tavrel skills install <name> --global           # install to ~/.agents/skills/\n"
        "  tavrel skills install <name> --agent claude     # install to ~/.claude/skills/\n"
        "  tavrel skills install <name> --agent all        # every detected agent\n"
        "  cd <your-project> && tavrel skills install <name>";
    // The guidance checks must come before make_repository, because the plain install succeeds
    // once there is a repository.
    EXPECT_EQ(run(install({"tavrel-notify"})).error, guidance);
    EXPECT_EQ(run(install({"tavrel-notify"}, {"all"})).error, guidance)
        << "all without agent folders is like no agent";
    SkillsCommand local = install({"tavrel-notify"}, {"claude"});
    // Asking for the local folder of an agent needs a project too, although the same agent without
    // this option installs into the home.
    std::get<SkillsCommand::Install>(local.command).local = true;
    EXPECT_EQ(run(local).error, guidance);

    make_repository();
    const Ran ran = run(install({"tavrel-notify"}));
    ASSERT_TRUE(ran.ok);
    EXPECT_EQ(ran.out, "-> repo-local (<repo>/.agents/skills)\n   installed tavrel-notify\n");
    EXPECT_TRUE(
        fs::exists(fs::current_path() / ".agents" / "skills" / "tavrel-notify" / "SKILL.md"));
}

TEST_F(Skills, InstallSelectionAndErrors) {
    // With a repository in place the failures below come from the selection and not from the
    // guidance about a missing project.
    make_repository();
    EXPECT_EQ(run(install({})).error,
              "no skills specified. Pass one or more names, `--all`, or `--category <id>`.");
    // Both the skill and the agent are wrong here, so the message shows which check runs first.
    EXPECT_EQ(run(install({"nope"}, {"bogus"})).error,
              "skill `nope` not found in source `embedded`")
        << "an unknown skill is reported before the agent";
    EXPECT_EQ(run(install({"tavrel-notify"}, {"bogus"})).error,
              "unknown agent `bogus` (expected one of: claude, codex, cursor, kimi, all)");
    EXPECT_EQ(run(by_category("nonsense", false)).error, "unknown category `nonsense`");
    // "ignored" is not a skill, so the install would fail if the name were looked at. The same
    // name is passed with `--all` below.
    const Ran ran = run(by_category("05-messenger", false, {"ignored"}));
    EXPECT_EQ(ran.out, "-> repo-local (<repo>/.agents/skills)\n   installed tavrel-chat-search\n"
                       "   installed tavrel-chat-summary\n   installed tavrel-notify\n");
    SkillsCommand all = by_category(std::nullopt, true, {"ignored"});
    std::get<SkillsCommand::Install>(all.command).dry_run = true;
    const Ran dry = run(all);
    ASSERT_TRUE(dry.ok);
    EXPECT_TRUE(dry.out.ends_with("\n(dry-run) no filesystem changes were made\n"));
    // A dry run prints the same "installed" lines as a real one; the closing note and the missing
    // folder are what tell them apart.
    EXPECT_NE(dry.out.find("   installed tavrel-setup\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::current_path() / ".agents" / "skills" / "tavrel-setup"));
}

TEST_F(Skills, EveryTargetFailing) {
    // The target folder cannot be made: a file stands in its place.
    CommandTest::write(home() / ".claude", "a file");
    // The reason for the single target goes to the error stream, while the returned error is a
    // summary for the whole command.
    const Ran ran = run(install({"tavrel-notify"}, {"claude"}));
    EXPECT_FALSE(ran.ok);
    EXPECT_EQ(ran.error, "every install target failed; see errors above");
    EXPECT_TRUE(ran.err.starts_with("   error: filesystem error at `")) << ran.err;
}

// A folder link on the way to a target may lead anywhere: an install (forced or not) or a removal
// through one that leads out of the project, or out of the home folder for the user's targets, is
// refused naming the link, and nothing lands or goes there. A link that stays inside is followed.
TEST_F(Skills, NoTargetIsReachedThroughALinkThatLeadsOut) {
    const fs::path work = fs::current_path();
    // Beside the project folder and not inside it, so a link to it leads out.
    const fs::path out = work.parent_path() / "out";
    make_repository();
    // Forcing the install rules out that the user's file was kept merely because it had been
    // edited: the refusal has to come from the link.
    auto forced = [](SkillsCommand command, bool local = false) {
        auto& i = std::get<SkillsCommand::Install>(command.command);
        i.force = true;
        i.local = local;
        return command;
    };
    struct Case {
        const char* what;
        fs::path link;
        SkillsCommand command;
        // The word the message uses for the folder that must not be left.
        const char* place;
        // Below `out`: the folder that would receive the skill's folder.
        fs::path skills;
    };
    // The first three links lie in the project, the last two in the home. Where the link replaces
    // the skills folder itself, the last field is empty, since the skill's folder would then land
    // directly in `out`.
    const Case cases[] = {
        {"the project's .agents", work / ".agents", forced(install({"tavrel-notify"})), "project",
         "skills"},
        {"the project's .agents/skills", work / ".agents" / "skills",
         forced(install({"tavrel-notify"})), "project", ""},
        {"claude's folder in the project", work / ".claude",
         forced(install({"tavrel-notify"}, {"claude"}), true), "project", "skills"},
        {"claude's folder in the home", home() / ".claude",
         forced(install({"tavrel-notify"}, {"claude"})), "home folder", "skills"},
        {"the global folder, removing", home() / ".agents", remove({"tavrel-notify"}),
         "home folder", "skills"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left. remove_all deletes a link itself and does not follow
        // it, so the order of `out` and the links pointing to it does not matter.
        for (const fs::path& made :
             {out, work / ".agents", work / ".claude", home() / ".agents", home() / ".claude"})
            fs::remove_all(made);
        // This is the very path that the skill's own file would take through the link, so an
        // install would overwrite it and a removal would delete it. An empty `skills` adds no
        // folder: the path is then out/tavrel-notify/SKILL.md.
        const fs::path theirs = out / c.skills / "tavrel-notify" / "SKILL.md";
        CommandTest::write(theirs, "a file of the user's");
        // Needed for the link at .agents/skills, whose parent .agents was just removed.
        fs::create_directories(c.link.parent_path());
        fs::create_directory_symlink(out, c.link);

        const Ran ran = run(c.command);
        EXPECT_EQ(ran.err, "   error: filesystem error at `" + c.link.string() +
                               "`: refusing to write through a symbolic link that leads out of "
                               "the " +
                               c.place + " (to " + out.string() + ")\n");
        // The summary belongs to installs. For the removal, the error stream and the untouched
        // files are what is checked.
        if (std::holds_alternative<SkillsCommand::Install>(c.command.command)) {
            EXPECT_EQ(ran.error, "every install target failed; see errors above");
        }
        EXPECT_EQ(tavrel::testing::read_file(theirs), "a file of the user's");
        std::vector<fs::path> left;
        for (const auto& entry : fs::recursive_directory_iterator(out))
            left.push_back(entry.path());
        // A directory iterator gives no fixed order, so the list is sorted before it is compared.
        std::sort(left.begin(), left.end());
        std::vector<fs::path> expected;
        // Climbs from the file to `out` and inserts at the front, so parents come before children
        // as in the sorted list: skills, skills/tavrel-notify, skills/tavrel-notify/SKILL.md.
        // Anything else that landed there, such as a manifest, would make the lists differ.
        for (fs::path at = theirs; at != out; at = at.parent_path())
            expected.insert(expected.begin(), at);
        EXPECT_EQ(left, expected);
    }

    // Inside the project a link is followed.
    fs::remove_all(work / ".agents");
    fs::create_directories(work / "shared");
    // A relative link is resolved from the folder it lies in, so this one leads to work/shared,
    // which is inside the project.
    fs::create_directory_symlink("shared", work / ".agents");
    const Ran inside = run(install({"tavrel-notify"}));
    ASSERT_TRUE(inside.ok) << inside.error << inside.err;
    EXPECT_TRUE(fs::is_regular_file(work / "shared" / "skills" / "tavrel-notify" / "SKILL.md"));
}

TEST_F(Skills, UpgradeKeepsEditsAndInstallsNamedSkills) {
    // With no names an upgrade takes what is installed. Nothing installed is a success that says
    // so, not an error.
    const Ran none = run(upgrade({}));
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.out, "-> global (~/.agents/skills)\n   (no installed skills)\n");

    ASSERT_TRUE(run(install({"tavrel-notify", "tavrel-setup"}, {}, true)).ok);
    // Replacing the file's content makes it differ from what was installed, which is how an edit
    // by the user looks to the command.
    CommandTest::write(home() / ".agents" / "skills" / "tavrel-setup" / "SKILL.md", "my edit");
    const Ran upgraded = run(upgrade({}));
    ASSERT_TRUE(upgraded.ok) << upgraded.error;
    EXPECT_EQ(upgraded.out,
              "-> global (~/.agents/skills)\n   unchanged  tavrel-notify\n"
              "   skipped   tavrel-setup (user-modified \xE2\x80\x94 pass --force to overwrite)\n");
    // Naming the skill and forcing it overwrites the edit, and the report says that a change was
    // lost.
    EXPECT_EQ(
        run(upgrade({"tavrel-setup"}, true)).out,
        "-> global (~/.agents/skills)\n   forced    tavrel-setup (user-modified, overwritten)\n");

    // Neither name is installed. The one in the catalogue is installed by the upgrade; the unknown
    // one is noted on the error stream without failing the command.
    const Ran named = run(upgrade({"tavrel-retro", "old-skill"}));
    ASSERT_TRUE(named.ok);
    EXPECT_EQ(named.out, "-> global (~/.agents/skills)\n   installed tavrel-retro\n");
    EXPECT_EQ(named.err,
              "   old-skill: skipped (skill `old-skill` not found in source `embedded`)\n");
}

TEST_F(Skills, Remove) {
    ASSERT_TRUE(run(install({"tavrel-notify", "tavrel-setup"}, {}, true)).ok);
    const fs::path target = home() / ".agents" / "skills";
    const Ran dry = run(remove({"tavrel-notify"}, false, true));
    EXPECT_EQ(dry.out, "-> global (~/.agents/skills)\n   removed tavrel-notify\n"
                       "\n(dry-run) no filesystem changes were made\n");
    // The dry run has printed "removed" for this folder, which must still be there for the real
    // removal that follows.
    EXPECT_TRUE(fs::exists(target / "tavrel-notify"));

    // Joined to the target, ".." would mean .agents and an empty name the skills folder itself, so
    // deleting by plain path would take far more than one skill. Without strict, such names and
    // the missing "foo" are passed over and the command succeeds.
    const Ran removed = run(remove({"tavrel-notify", "foo", "..", "x/y", ""}));
    ASSERT_TRUE(removed.ok);
    EXPECT_EQ(removed.out, "-> global (~/.agents/skills)\n   removed tavrel-notify\n");
    EXPECT_FALSE(fs::exists(target / "tavrel-notify"));
    EXPECT_TRUE(fs::exists(target / "tavrel-setup"));
    EXPECT_TRUE(fs::exists(home() / ".agents")) << "'..' deleted nothing";
    EXPECT_FALSE(
        skills::read_manifest(target / ".manifest.json")->skills.contains("tavrel-notify"));

    // A removal that matches nothing is still a success unless strict is set.
    EXPECT_EQ(run(remove({"foo"})).out, "-> global (~/.agents/skills)\n   (nothing matched)\n");
    // The installed skill comes first and the missing one second. The target fails as a whole: the
    // report has no "removed" line, and the manifest check below still finds tavrel-setup.
    const Ran strict = run(remove({"tavrel-setup", "foo"}, true));
    EXPECT_FALSE(strict.ok) << "--strict reports a missing skill through the exit status";
    EXPECT_EQ(strict.out, "-> global (~/.agents/skills)\n");
    EXPECT_EQ(strict.err, "   error: skill `foo` not found in source `install-target`\n");
    EXPECT_EQ(run(remove({"tavrel-stup"}, true)).err,
              "   error: skill `tavrel-stup` not found in source `install-target`. Did you mean "
              "tavrel-setup?\n");
    EXPECT_TRUE(skills::read_manifest(target / ".manifest.json")->skills.contains("tavrel-setup"))
        << "the failed target's manifest is not written";

    // A folder copied by hand, and an entry whose folder was deleted by hand.
    CommandTest::write(target / "copied" / "SKILL.md", "x");
    fs::remove_all(target / "tavrel-setup");
    // Either trace is enough for a removal: "copied" has a folder but no manifest entry,
    // tavrel-setup an entry but no folder. Both are reported as removed, and the manifest ends up
    // empty.
    EXPECT_EQ(run(remove({"copied", "tavrel-setup"})).out,
              "-> global (~/.agents/skills)\n   removed copied\n   removed tavrel-setup\n");
    EXPECT_TRUE(skills::read_manifest(target / ".manifest.json")->skills.empty());
}

TEST_F(Skills, RemoveFromATargetThatDoesNotExistLeavesAnEmptyManifest) {
    const Ran ran = run(remove({"foo"}));
    EXPECT_TRUE(ran.ok);
    EXPECT_EQ(ran.out, "-> global (~/.agents/skills)\n   (nothing matched)\n");
    // The manifest is written even though nothing was removed. The whole text is compared, so the
    // null source, the indentation and the absence of a final line break are all fixed.
    EXPECT_EQ(tavrel::testing::read_file(home() / ".agents" / "skills" / ".manifest.json"),
              "{\n  \"version\": 1,\n  \"installed_from\": null,\n  \"skills\": {}\n}");
}

TEST(ResolveAgentList, OrderRepeatsAndAll) {
    // A home that does not exist has no agent folders, so nothing found on the test machine can
    // slip into the result.
    const fs::path home = "/nonexistent-home";
    auto list = resolve_agent_list({"codex", "claude", "codex"}, false, false, home);
    ASSERT_TRUE(list.has_value());
    // The repeated codex is dropped and the first mention sets the place, so codex stays ahead of
    // claude.
    EXPECT_EQ(list->agents, (std::vector<skills::InstallAgent>{skills::InstallAgent::Codex,
                                                               skills::InstallAgent::Claude}));
    auto all = resolve_agent_list({"all"}, false, false, home);
    ASSERT_TRUE(all.has_value());
    EXPECT_TRUE(all->all_agents);
    // "all" is reported through its flag; the list is empty because no agent folder was found.
    EXPECT_TRUE(all->agents.empty());
    // Names are not trimmed, so a leading space makes an unknown agent.
    EXPECT_FALSE(resolve_agent_list({" codex"}, false, false, home).has_value());
}

} // namespace
} // namespace cmd_skills_test
} // namespace tavrel::cli
