// The home and repository folders, and the install targets a selection resolves to.
#include "skills/targets.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/scoped_env.hpp"
#include "skills_fixture.hpp"

namespace tavrel::skills {
namespace targets_test {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;
using test_support::write_file;

// An override wins over HOME even when its folder does not exist. An empty one counts as not set,
// so the second half falls back to HOME.
TEST(SkillsHome, OverrideWhenSetAndNotEmpty) {
    tavrel::testing::ScopedEnv env;
    env.set("HOME", "/home/profile");
    env.set("TAVREL_HOME_OVERRIDE", "/does/not/exist");
    EXPECT_EQ(skills_home().value_or(""), fs::path("/does/not/exist"));
    env.set("TAVREL_HOME_OVERRIDE", "");
    EXPECT_EQ(skills_home().value_or(""), fs::path("/home/profile"));
}

TEST(FindRepositoryRoot, NearestMarkerWins) {
    TempFolder tmp;
    const fs::path top = tmp.path() / "top";
    fs::create_directories(top / ".git");
    write_file(top / "mid" / ".tavrel.toml", "");
    fs::create_directories(top / "mid" / "low" / "deep");
    // The search goes upwards from the folder it is given: "deep" and "low" have no marker, "mid"
    // has .tavrel.toml, and the .git in "top" is not reached. Either marker is enough, and the
    // starting folder itself is looked at too, as the next check shows.
    EXPECT_EQ(find_repository_root(top / "mid" / "low" / "deep"), top / "mid");
    EXPECT_EQ(find_repository_root(top), top);
    // A .git file, as in a linked work tree, counts.
    write_file(tmp.path() / "worktree" / ".git", "gitdir: elsewhere");
    EXPECT_EQ(find_repository_root(tmp.path() / "worktree"), tmp.path() / "worktree");
    // The way up from here leads only through folders of the proc file system to the root, so the
    // answer does not depend on where temporary folders are kept.
    EXPECT_EQ(find_repository_root("/proc/self/fdinfo"), std::nullopt);
}

// The current folder lies below the repository root, so a target wrongly built from cwd would show
// up as a path under "sub". The folders are made up, and resolving a selection does not need them
// to exist.
SkillLocations locations(bool with_repo) {
    SkillLocations l;
    l.cwd = "/work/repo/sub";
    l.home = "/home/u";
    if (with_repo)
        l.repo_root = fs::path("/work/repo");
    return l;
}

// EXPECT is used because ASSERT works only in functions that return void. On an error the result
// is an empty list, which matches none of the expected ones, so the caller's comparison fails as
// well.
std::vector<InstallTarget> targets(const SkillLocations& l, const TargetSelection& s) {
    auto r = resolve_install_targets(l, s);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug());
    return r ? *r : std::vector<InstallTarget>{};
}

TEST(ResolveInstallTargets, Table) {
    // Each stays inside the repository or the home folder.
    const InstallTarget repo_local{"repo-local (<repo>/.agents/skills)",
                                   "/work/repo/.agents/skills", "/work/repo", true};
    // The last member is left out here and keeps its default; only targets inside the repository
    // set it to true.
    const InstallTarget global{"global (~/.agents/skills)", "/home/u/.agents/skills", "/home/u"};
    const InstallTarget claude{"claude (~/.claude/skills)", "/home/u/.claude/skills", "/home/u"};
    const InstallTarget codex{"codex (~/.codex/skills)", "/home/u/.codex/skills", "/home/u"};
    const InstallTarget kimi{"kimi (~/.kimi/skills)", "/home/u/.kimi/skills", "/home/u"};
    const InstallTarget local_cursor{"cursor (local: <repo>/.cursor/skills)",
                                     "/work/repo/.cursor/skills", "/work/repo", true};
    using A = InstallAgent;
    // With a repository, an empty selection, the local flag alone and the last flag alone all give
    // the repository's own folder.
    EXPECT_EQ(targets(locations(true), {}), std::vector<InstallTarget>{repo_local});
    EXPECT_EQ(targets(locations(true), {{}, false, true, false}),
              std::vector<InstallTarget>{repo_local});
    EXPECT_EQ(targets(locations(true), {{}, false, false, true}),
              std::vector<InstallTarget>{repo_local});
    EXPECT_EQ(targets(locations(false), {{}, true, false, false}),
              std::vector<InstallTarget>{global});
    // Agents keep the order in which they were asked for, Codex before Claude.
    EXPECT_EQ(targets(locations(false), {{A::Codex, A::Claude}, false, false, false}),
              (std::vector<InstallTarget>{codex, claude}));
    // An explicit global target comes before those of the agents.
    EXPECT_EQ(targets(locations(false), {{A::Kimi}, true, false, false}),
              (std::vector<InstallTarget>{global, kimi}));
    // With the local flag, Cursor's folder is the one inside the repository, and the general
    // repository folder is not added.
    EXPECT_EQ(targets(locations(true), {{A::Cursor}, false, true, false}),
              std::vector<InstallTarget>{local_cursor});
    // The last flag adds the default target after the agents. Without a repository that is the
    // global one.
    EXPECT_EQ(targets(locations(false), {{A::Claude}, false, false, true}),
              (std::vector<InstallTarget>{claude, global}));
    // Global is asked for by its own flag and again by the last one, but is listed once, at its
    // first place.
    EXPECT_EQ(targets(locations(false), {{A::Claude}, true, false, true}),
              (std::vector<InstallTarget>{global, claude}));
}

TEST(ResolveInstallTargets, WithoutARepositoryRoot) {
    // Without a repository an empty selection is refused; it does not quietly fall back to the
    // home folder.
    auto default_target = resolve_install_targets(locations(false), {});
    ASSERT_FALSE(default_target.has_value());
    EXPECT_EQ(default_target.error().message(),
              "skill `<install-target>`: required frontmatter field `repository root (pass "
              "--global or --agent to install outside a repo)` is missing");
    // The local flag needs a repository, and the whole call fails without one, although the global
    // flag is set too and could be met alone.
    auto local =
        resolve_install_targets(locations(false), {{InstallAgent::Cursor}, true, true, false});
    ASSERT_FALSE(local.has_value());
    EXPECT_EQ(local.error().kind(), SkillError::Kind::MissingRequiredField);
    EXPECT_EQ(local.error().subject(), "<install-target>");
    EXPECT_EQ(local.error().field(), "repository root");
}

// A home folder that does not exist yet (an override naming a new one) is used all the same: a
// write makes it and the target in it, a look finds nothing and makes nothing.
TEST(PlaceTarget, AHomeThatDoesNotExistYet) {
    TempFolder tmp;
    const fs::path home = tmp.path() / "new-home";
    const InstallTarget global{"global (~/.agents/skills)", home / ".agents" / "skills", home};
    // With false the path comes back as it was given, and the home folder is still missing
    // afterwards.
    EXPECT_EQ(place_target(global, false).value_or(""), global.path);
    EXPECT_FALSE(fs::exists(home));
    auto made = place_target(global, true);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    // After making the folders, the returned path has its links resolved. The expected one
    // therefore starts from the canonical temporary folder, which may itself be reached through a
    // link.
    EXPECT_EQ(*made, fs::canonical(tmp.path()) / "new-home" / ".agents" / "skills");
    EXPECT_TRUE(fs::is_directory(global.path));
}

TEST(SinglePathComponent, Names) {
    // Three dots are an ordinary name; only "." and ".." have a special meaning.
    for (const char* ok : {"tavrel-setup", "a.b", "...", "Name_1"})
        EXPECT_TRUE(is_single_path_component(ok)) << ok;
    // The backslash and the colon are refused here as well, so a name cannot act as a path or a
    // drive where those characters count.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:", "../x", "/abs"})
        EXPECT_FALSE(is_single_path_component(bad)) << bad;
    // The length is given because a plain C string would end at the zero byte and only "a" would
    // be tested.
    EXPECT_FALSE(is_single_path_component(std::string_view("a\0b", 3)));
}

} // namespace
} // namespace targets_test
} // namespace tavrel::skills
