// The backup kept before `init --force`: its name, its place, and that no backup ever replaces
// an earlier one.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "onboarding/backup.hpp"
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

class BackupConfig : public ScratchTest {};

TEST_F(BackupConfig, CopiesTheFileBesideItself) {
    write(work() / ".tavrel.toml", "old = 1\n");
    const auto now = std::chrono::system_clock::now();
    auto made = backup_config(".tavrel.toml", now);
    ASSERT_TRUE(made) << describe(made.error());
    EXPECT_EQ(made->parent_path(), fs::path());
    EXPECT_TRUE(made->filename().string().starts_with(".tavrel.toml.backup.")) << *made;
    EXPECT_EQ(read(work() / *made), "old = 1\n");
    EXPECT_EQ(read(work() / ".tavrel.toml"), "old = 1\n");

    write(root() / "elsewhere" / ".tavrel.toml", "x\n");
    auto beside = backup_config(root() / "elsewhere" / ".tavrel.toml", now);
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->parent_path(), root() / "elsewhere");
}

// Two forced runs in one second would otherwise lose the original file's only copy.
TEST_F(BackupConfig, NeverReplacesAnEarlierBackup) {
    const auto now = std::chrono::system_clock::now();
    write(work() / ".tavrel.toml", "first\n");
    auto first = backup_config(".tavrel.toml", now);
    write(work() / ".tavrel.toml", "second\n");
    auto second = backup_config(".tavrel.toml", now);
    write(work() / ".tavrel.toml", "third\n");
    auto third = backup_config(".tavrel.toml", now);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(second->string(), first->string() + ".1");
    EXPECT_EQ(third->string(), first->string() + ".2");
    EXPECT_EQ(read(work() / *first), "first\n");
    EXPECT_EQ(read(work() / *second), "second\n");
    EXPECT_EQ(read(work() / *third), "third\n");
}

TEST_F(BackupConfig, AMissingFileFails) {
    auto made = backup_config(".tavrel.toml");
    ASSERT_FALSE(made);
    EXPECT_EQ(describe(made.error()), "Failed to create backup <- No such file or directory");
}

} // namespace
} // namespace backup_test
} // namespace tavrel::onboarding
