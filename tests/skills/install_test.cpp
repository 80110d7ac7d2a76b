// Installing into one target: each outcome, dry runs and force, the manifest kept up to date, a
// failure part-way that still records what was written, and links below the target refused.
#include "skills/install.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "skills/manifest.hpp"
#include "skills_fixture.hpp"

namespace tavrel::skills {
namespace install_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::small_skill;
using test_support::TempFolder;
using test_support::write_file;
using Kind = InstallOutcome::Kind;

// Drives installs against a temporary folder on disk, then compares the report with the files and
// the `.manifest.json` read back afterwards. Within one test, installs share no state but that
// folder, so the order of hand edits, manifest changes and runs decides each outcome. The helper
// `install()` turns an error into a test failure, so tests that expect an error call
// `install_skills` directly.
class Install : public ::testing::Test {
  protected:
    // Two levels below the temporary folder, neither created here: the first real install has to
    // make them, and the dry-run test relies on the path being absent.
    [[nodiscard]] InstallTarget target() const { return {"test", m_tmp.path() / "t" / "skills"}; }
    [[nodiscard]] fs::path skill_file(const std::string& name) const {
        return target().path / name / "SKILL.md";
    }
    // Reads the disk on each call, so a value kept by a test is a snapshot that later installs do
    // not change. A failed read is recorded as a test failure and gives an empty manifest, so the
    // test goes on without dereferencing nothing.
    [[nodiscard]] Manifest manifest() const {
        auto m = read_manifest(target().path / ".manifest.json");
        EXPECT_TRUE(m.has_value());
        return m ? *m : Manifest{};
    }
    // The report is keyed by skill name. On error the failure is recorded and an empty report
    // comes back, so a following `.at(name)` throws instead of reading a stale outcome.
    InstallReport install(const std::vector<Skill>& skills, InstallOptions options = {},
                          const ShippedHistory& history = {}) {
        auto report = install_skills(target(), skills, history, options);
        EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().debug());
        return report ? *report : InstallReport{};
    }

  private:
    TempFolder m_tmp;
};

TEST_F(Install, TheWrittenText) {
    // The body goes out byte for byte: its CRLF line ends stay while the header lines end in a
    // bare LF.
    const Skill s = small_skill("demo", 1, "# demo\r\nbody\r\n");
    EXPECT_EQ(skill_file_text(s), "---\nname: demo\ndescription: A skill for tests\n"
                                  "category: self-feedback\nversion: 1\n---\n# demo\r\nbody\r\n");
    // An empty body adds nothing, not even a newline, after the closing `---` line.
    EXPECT_TRUE(skill_file_text(small_skill("e", 1, "")).ends_with("---\n"));
}

TEST_F(Install, IntoAnEmptyTargetThenAgain) {
    const std::vector<Skill> skills{small_skill("one"), small_skill("two")};
    InstallOptions options;
    options.installed_from = "tavrel-tools 0.23.0";
    // The second field of an outcome is the earlier version, empty here because nothing was
    // replaced.
    EXPECT_EQ(install(skills, options),
              (InstallReport{{"one", {Kind::Installed, {}}}, {"two", {Kind::Installed, {}}}}));
    EXPECT_EQ(read_file(skill_file("one")), skill_file_text(skills[0]));
    const Manifest first = manifest();
    EXPECT_EQ(first.installed_from, "tavrel-tools 0.23.0");
    ASSERT_EQ(first.skills.size(), 2u);
    // Refers into the local `first`, so the second install below cannot invalidate it.
    const InstalledSkill& entry = first.skills.at("one");
    EXPECT_EQ(entry.source, "embedded");
    // Hash and size cover the whole written text, header included, not just the body.
    EXPECT_EQ(entry.files.at("SKILL.md"), (InstalledFile{sha256_hex(skill_file_text(skills[0])),
                                                         skill_file_text(skills[0]).size()}));

    // With no shipped history the manifest's record decides: nothing is written again.
    options.installed_from = "0.23.0";
    EXPECT_EQ(install(skills, options),
              (InstallReport{{"one", {Kind::Unchanged, {}}}, {"two", {Kind::Unchanged, {}}}}));
    const Manifest second = manifest();
    EXPECT_EQ(second.skills, first.skills) << "installed_at stays";
    // The manifest is still saved when no skill file is written, which is how the new
    // `installed_from` gets in.
    EXPECT_EQ(second.installed_from, "0.23.0");

    // Force does not rewrite what is unchanged, even when the shipped text has changed since.
    options.force = true;
    // No history is passed, so the higher version does not count as an upgrade: the file still
    // matches its recorded hash, and that settles it before force matters.
    EXPECT_EQ(install({small_skill("one", 2)}, options).at("one").kind, Kind::Unchanged);
}

TEST_F(Install, UserEditsAreKeptUnlessForced) {
    install({small_skill("one")});
    write_file(skill_file("one"), "my own edit");
    // Taken after the edit and before the skipped run. The skip must leave the recorded hash as it
    // was, or the edit would pass for installed text on the next run.
    const Manifest before = manifest();
    EXPECT_EQ(install({small_skill("one")}).at("one").kind, Kind::SkippedUserModified);
    EXPECT_EQ(read_file(skill_file("one")), "my own edit");
    EXPECT_EQ(manifest().skills, before.skills);

    InstallOptions forced;
    forced.force = true;
    EXPECT_EQ(install({small_skill("one")}, forced).at("one").kind, Kind::Forced);
    EXPECT_EQ(read_file(skill_file("one")), skill_file_text(small_skill("one")));
    EXPECT_EQ(manifest().skills.at("one").files.at("SKILL.md").sha256,
              sha256_hex(skill_file_text(small_skill("one"))));
}

TEST_F(Install, UnknownHistory) {
    // There is neither a record nor a history for this file, so it cannot be called a user edit:
    // that outcome needs a recorded hash which the file no longer matches.
    write_file(skill_file("copied"), "copied by hand");
    EXPECT_EQ(install({small_skill("copied")}).at("copied").kind, Kind::SkippedUnknownHistory);
    InstallOptions forced;
    forced.force = true;
    EXPECT_EQ(install({small_skill("copied")}, forced).at("copied").kind, Kind::Forced);
}

TEST_F(Install, TheShippedHistoryTellsUpgradesFromEdits) {
    const Skill current = small_skill("one", 4);
    const std::string old_text = "the text shipped as version 3";
    ShippedHistory history;
    // Version 4 is what ships now, and the list after it holds earlier versions, here version 3
    // with the hash of the old text.
    history["one"] =
        SkillHistory{{4, sha256_hex(skill_file_text(current))}, {{3, sha256_hex(old_text)}}};
    write_file(skill_file("one"), old_text);
    // The file's hash matches version 3 in the history, yet no earlier version is reported: that
    // number comes from the manifest, which has no entry for the skill yet.
    EXPECT_EQ(install({current}, {}, history).at("one"), (InstallOutcome{Kind::Upgraded, {}}));
    // With a manifest entry the earlier version is reported.
    write_file(skill_file("one"), old_text);
    // The run above left an entry, so just its version is set back to 3. Its file hash stays as
    // recorded, and the old text is still taken as an upgrade, not a user edit, because the
    // history knows it.
    Manifest m = manifest();
    m.skills.at("one").version = 3;
    ASSERT_TRUE(write_manifest(m, target().path / ".manifest.json").has_value());
    EXPECT_EQ(install({current}, {}, history).at("one"), (InstallOutcome{Kind::Upgraded, 3u}));
    EXPECT_EQ(install({current}, {}, history).at("one").kind, Kind::Unchanged);

    // Hashes compare without regard to letter case.
    std::string upper = sha256_hex(skill_file_text(current));
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    history["one"].current.sha256 = upper;
    EXPECT_EQ(install({current}, {}, history).at("one").kind, Kind::Unchanged);
}

TEST_F(Install, CurrentTextWithoutAManifestEntryGainsNone) {
    const Skill s = small_skill("one");
    ShippedHistory history;
    history["one"] = SkillHistory{{1, sha256_hex(skill_file_text(s))}, {}};
    write_file(skill_file("one"), skill_file_text(s));
    // A match with the current hash in the history is enough for Unchanged, and no record is
    // added. Without a history, the same situation does add one, as
    // `AFileThatIsTheTextItWouldWriteIsOurs` shows.
    EXPECT_EQ(install({s}, {}, history).at("one").kind, Kind::Unchanged);
    EXPECT_FALSE(manifest().skills.contains("one"));
}

TEST_F(Install, DryRunsWriteNothing) {
    InstallOptions dry;
    dry.dry_run = true;
    // The second "a" is also reported as Installed, since the first one left no file to find. A
    // real run gives Unchanged for the same list.
    EXPECT_EQ(install({small_skill("a"), small_skill("a")}, dry).at("a").kind, Kind::Installed);
    EXPECT_FALSE(fs::exists(target().path));

    install({small_skill("a")});
    write_file(skill_file("a"), "edited");
    // Combined with dry run, force changes the reported outcome but not the edited file.
    dry.force = true;
    EXPECT_EQ(install({small_skill("a")}, dry).at("a").kind, Kind::Forced);
    EXPECT_EQ(read_file(skill_file("a")), "edited");
}

TEST_F(Install, TheSameSkillTwiceAndAnEmptyList) {
    // The first "a" is written, the second finds that file, and the later outcome is the one kept
    // under the shared name.
    EXPECT_EQ(install({small_skill("a"), small_skill("a")}).at("a").kind, Kind::Unchanged);
    TempFolder other;
    // An empty list still creates the target folder and a manifest in it.
    auto empty = install_skills({"x", other.path() / "fresh"}, {}, {}, {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(fs::exists(other.path() / "fresh" / ".manifest.json"));
}

TEST_F(Install, AFolderNamedLikeTheFileIsAnError) {
    fs::create_directories(skill_file("a"));
    auto r = install_skills(target(), {small_skill("a")}, {}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), SkillError::Kind::Io);
    // The error names the skill's file itself, not the target folder.
    EXPECT_EQ(r.error().path(), skill_file("a"));
}

TEST_F(Install, AFailurePartWayStillRecordsWhatWasWritten) {
    // The third skill's file cannot be written: its folder is a file.
    write_file(target().path / "c", "not a folder");
    // "c" has to come last, so that "a" and "b" are already on disk when the error ends the run.
    auto r =
        install_skills(target(), {small_skill("a"), small_skill("b"), small_skill("c")}, {}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), SkillError::Kind::Io);
    EXPECT_TRUE(fs::exists(skill_file("a")));
    EXPECT_TRUE(fs::exists(skill_file("b")));
    // The two written files are recorded, so the next run finds them unchanged, not of unknown
    // history.
    EXPECT_TRUE(manifest().skills.contains("a"));
    EXPECT_TRUE(manifest().skills.contains("b"));
    fs::remove(target().path / "c");
    EXPECT_EQ(install({small_skill("a"), small_skill("b"), small_skill("c")}),
              (InstallReport{{"a", {Kind::Unchanged, {}}},
                             {"b", {Kind::Unchanged, {}}},
                             {"c", {Kind::Installed, {}}}}));
}

// Installs into one target at the same time take turns: each keeps its records.
TEST_F(Install, ConcurrentInstallsKeepEveryRecord) {
    constexpr int k_installs = 8;
    constexpr int k_skills_each = 5;
    std::vector<std::thread> installs;
    std::atomic<int> failed{0};
    for (int i = 0; i < k_installs; ++i) {
        // `i` is captured by value because the loop changes it while threads run. The rest is
        // captured by reference, which holds because all threads are joined before those locals go
        // away.
        installs.emplace_back([&, i] {
            std::vector<Skill> skills;
            for (int j = 0; j < k_skills_each; ++j)
                skills.push_back(small_skill("s" + std::to_string(i) + "-" + std::to_string(j)));
            if (!install_skills(target(), skills, {}, {}))
                ++failed;
        });
    }
    for (auto& install : installs)
        install.join();
    EXPECT_EQ(failed.load(), 0);
    const Manifest after = manifest();
    // Names run from "s0-0" to "s7-4" without repeats, so 8 installs of 5 skills must leave 40
    // records. An install that saved over another's manifest would leave fewer.
    EXPECT_EQ(after.skills.size(), static_cast<std::size_t>(k_installs * k_skills_each));
    for (const auto& [name, entry] : after.skills) {
        // Compares each record with the bytes on disk, so a record that survives but describes
        // other content fails too.
        EXPECT_EQ(entry.files.at("SKILL.md").sha256, sha256_hex(read_file(skill_file(name))))
            << name;
    }
    // A second run knows every file as its own.
    std::vector<Skill> all;
    for (const auto& [name, entry] : after.skills)
        all.push_back(small_skill(name));
    for (const auto& [name, outcome] : install(all))
        EXPECT_EQ(outcome.kind, Kind::Unchanged) << name;
}

// A run that ended between its files and its manifest, or whose records another run dropped,
// left files that are exactly what an install writes: they are ours, not of unknown history.
TEST_F(Install, AFileThatIsTheTextItWouldWriteIsOurs) {
    install({small_skill("one"), small_skill("two")});
    fs::remove(target().path / ".manifest.json");
    // Starts with exactly the text an install would write and adds one line, so a match on the
    // beginning alone is not enough to claim the file.
    write_file(skill_file("edited"), skill_file_text(small_skill("edited")) + "my note\n");

    InstallOptions dry;
    dry.dry_run = true;
    // Must come before the real install below, which creates the manifest again.
    EXPECT_EQ(install({small_skill("one")}, dry).at("one").kind, Kind::Unchanged);
    EXPECT_FALSE(fs::exists(target().path / ".manifest.json")) << "a dry run records nothing";

    EXPECT_EQ(install({small_skill("one"), small_skill("two"), small_skill("edited")}),
              (InstallReport{{"edited", {Kind::SkippedUnknownHistory, {}}},
                             {"one", {Kind::Unchanged, {}}},
                             {"two", {Kind::Unchanged, {}}}}));
    const Manifest repaired = manifest();
    // "one" and "two" get their records back. The skipped "edited" gets none, so it is not claimed
    // as installed.
    EXPECT_EQ(repaired.skills.size(), 2u);
    EXPECT_EQ(repaired.skills.at("two").files.at("SKILL.md").sha256,
              sha256_hex(skill_file_text(small_skill("two"))));
    EXPECT_FALSE(repaired.skills.contains("edited"));
    // A record of another text, the file being ours: the record follows the file.
    Manifest stale = repaired;
    // By this record alone the file would look edited by the user. Equality with the text about to
    // be written takes precedence, so the outcome is Unchanged and the hash is corrected.
    stale.skills.at("one").files.at("SKILL.md").sha256 = sha256_hex("older");
    ASSERT_TRUE(write_manifest(stale, target().path / ".manifest.json").has_value());
    EXPECT_EQ(install({small_skill("one")}).at("one").kind, Kind::Unchanged);
    EXPECT_EQ(manifest().skills.at("one").files.at("SKILL.md").sha256,
              sha256_hex(skill_file_text(small_skill("one"))));
}

// What installs that were killed part-way left behind goes with the next write of the same file.
TEST_F(Install, StaleTemporariesOfKilledInstallsAreRemoved) {
    install({small_skill("one")});
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    // One leftover lies beside the skill file and one beside the manifest. The name is a dot, the
    // final file name, then the suffix, hence two dots for `.manifest.json`.
    const fs::path stale[] = {target().path / "one" / ".SKILL.md.tavrel-tmp-Ab12Cd",
                              target().path / "..manifest.json.tavrel-tmp-xY98zW"};
    // Differs from the stale manifest temporary in its last characters and its age. Its time is
    // left as now, so age is what spares it.
    const fs::path fresh = target().path / "..manifest.json.tavrel-tmp-inUse1";
    for (const fs::path& path : {stale[0], stale[1], fresh}) {
        write_file(path, "partial");
        if (path != fresh)
            fs::last_write_time(path, old);
    }
    InstallOptions forced;
    forced.force = true;
    // The edit makes the forced run really write `SKILL.md`. An unchanged file is not written, and
    // the cleanup goes with a write.
    write_file(skill_file("one"), "edited");
    EXPECT_EQ(install({small_skill("one")}, forced).at("one").kind, Kind::Forced);
    for (const fs::path& path : stale)
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(fresh)) << "a writer at work keeps its temporary";
}

TEST_F(Install, LinksBelowTheTargetAreRefused) {
    TempFolder outside;
    write_file(outside.path() / "SKILL.md", "someone else's file");
    fs::create_directories(target().path);
    // A skill folder that is a link, and a SKILL.md that is one.
    fs::create_directory_symlink(outside.path(), target().path / "a");
    fs::create_directories(target().path / "b");
    fs::create_symlink(outside.path() / "SKILL.md", skill_file("b"));
    InstallOptions forced;
    // Force rules out a plain skip for unknown history, so the run has to reach the point where it
    // would write through the link.
    forced.force = true;
    for (const char* name : {"a", "b"}) {
        auto r = install_skills(target(), {small_skill(name)}, {}, forced);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error().kind(), SkillError::Kind::Io);
        // Other write failures are Io as well, so the message is checked to show that the link was
        // the reason.
        EXPECT_NE(r.error().message().find("symbolic link"), std::string::npos);
    }
    EXPECT_EQ(read_file(outside.path() / "SKILL.md"), "someone else's file");
}

TEST_F(Install, ANameThatIsNotOneFolderIsRefused) {
    // Joined to the target, ".." would lead out of it, "a/b" would nest two folders, and an empty
    // name would put `SKILL.md` directly into the target.
    for (const char* name : {"..", "a/b", ""}) {
        auto r = install_skills(target(), {small_skill(name)}, {}, {});
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error().kind(), SkillError::Kind::InvalidFieldType);
    }
    EXPECT_FALSE(fs::exists(target().path / ".." / "SKILL.md"));
}

} // namespace
} // namespace install_test
} // namespace tavrel::skills
