// The backup kept before `init --force`: its name, its place, and that no backup ever replaces
// an earlier one.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "onboarding/backup.hpp"
#include "platform/files.hpp"
#include "platform/local_time.hpp"
#include "scratch.hpp"

namespace tavrel::onboarding {
namespace backup_test {
namespace {

using test_support::describe;
using test_support::ScratchTest;
namespace fs = std::filesystem;

TEST(BackupFileName, IsTheLocalTimeZeroPadded) {
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 31;
    tm.tm_hour = 14;
    tm.tm_min = 2;
    tm.tm_sec = 3;
    EXPECT_EQ(backup_file_name(tm), ".tavrel.toml.backup.20250131_140203");
}

class BackupConfig : public ScratchTest {
  protected:
    // The backup of the file found at `path` (below the current folder) as `init` makes it.
    static core::Result<fs::path>
    backup(const fs::path& path,
           std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
        auto file = platform::FileInside::open(fs::current_path(), path);
        if (!file)
            return core::fail(core::CoreError::other(file.error().message));
        return backup_config(*file, path, now);
    }
};

TEST_F(BackupConfig, CopiesTheFileBesideItself) {
    write(work() / ".tavrel.toml", "old = 1\n");
    fs::permissions(work() / ".tavrel.toml", fs::perms::owner_read | fs::perms::owner_write);
    const auto now = std::chrono::system_clock::now();
    auto made = backup(".tavrel.toml", now);
    ASSERT_TRUE(made) << describe(made.error());
    EXPECT_EQ(made->parent_path(), fs::path());
    EXPECT_TRUE(made->filename().string().starts_with(".tavrel.toml.backup.")) << *made;
    EXPECT_EQ(read(work() / *made), "old = 1\n");
    EXPECT_EQ(fs::status(work() / *made).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read(work() / ".tavrel.toml"), "old = 1\n");

    write(work() / "elsewhere" / ".tavrel.toml", "x\n");
    auto beside = backup(work() / "elsewhere" / ".tavrel.toml", now);
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->parent_path(), work() / "elsewhere");
}

// Two forced runs in one second would otherwise lose the original file's only copy.
TEST_F(BackupConfig, NeverReplacesAnEarlierBackup) {
    const auto now = std::chrono::system_clock::now();
    write(work() / ".tavrel.toml", "first\n");
    auto first = backup(".tavrel.toml", now);
    write(work() / ".tavrel.toml", "second\n");
    auto second = backup(".tavrel.toml", now);
    write(work() / ".tavrel.toml", "third\n");
    auto third = backup(".tavrel.toml", now);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(second->string(), first->string() + ".1");
    EXPECT_EQ(third->string(), first->string() + ".2");
    EXPECT_EQ(read(work() / *first), "first\n");
    EXPECT_EQ(read(work() / *second), "second\n");
    EXPECT_EQ(read(work() / *third), "third\n");
}

TEST_F(BackupConfig, AMissingFileFails) {
    auto made = backup(".tavrel.toml");
    ASSERT_FALSE(made);
    EXPECT_EQ(describe(made.error()), "Failed to create backup <- No such file or directory");
}

// The project's file swapped for a link to a file of the user's elsewhere (as a racing process
// would, after `init` found it) is not copied: the copy would put that file's text in the
// project. A link put at the backup's name is a name taken, never written through.
TEST_F(BackupConfig, CopiesTheFileFoundNeverWhatALinkAtItsNameLeadsTo) {
    const fs::path theirs = root() / "elsewhere" / "id_key";
    write(theirs, "the user's secret\n");
    write(work() / ".tavrel.toml", "old = 1\n");
    auto file = platform::FileInside::open(work(), ".tavrel.toml");
    ASSERT_TRUE(file);
    fs::remove(work() / ".tavrel.toml");
    fs::create_symlink(theirs, work() / ".tavrel.toml");
    const auto now = std::chrono::system_clock::now();
    auto made = backup_config(*file, ".tavrel.toml", now);
    ASSERT_FALSE(made);
    EXPECT_EQ(describe(made.error()),
              "Failed to create backup <- Too many levels of symbolic links");
    for (const auto& entry : fs::directory_iterator(work()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tavrel.toml.backup"))
            << entry.path();

    fs::remove(work() / ".tavrel.toml");
    write(work() / ".tavrel.toml", "old = 1\n");
    auto found = platform::FileInside::open(work(), ".tavrel.toml");
    ASSERT_TRUE(found);
    const fs::path taken = backup_file_name(platform::local_calendar(now));
    fs::create_symlink(root() / "elsewhere" / "new", taken);
    auto next = backup_config(*found, ".tavrel.toml", now);
    ASSERT_TRUE(next) << describe(next.error());
    EXPECT_EQ(next->string(), taken.string() + ".1");
    EXPECT_EQ(read(work() / *next), "old = 1\n");
    EXPECT_FALSE(fs::exists(root() / "elsewhere" / "new"));
    EXPECT_EQ(read(theirs), "the user's secret\n");
}

} // namespace
} // namespace backup_test
} // namespace tavrel::onboarding
