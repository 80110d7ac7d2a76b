// Whole-file replacement: what killed writers left beside the file goes the next time it is
// written, and nothing else does.
#include "platform/files.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace tavrel::platform {
namespace files_test {
namespace {

namespace fs = std::filesystem;

class ReplaceFile : public ::testing::Test {
  protected:
    // A file of `text`, last written `age` ago.
    fs::path file(const std::string& name, std::chrono::hours age, const std::string& text = "x") {
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << text;
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return path;
    }
    tavrel::testing::TempFolder m_tmp{"files"};
    const fs::path m_dir = m_tmp.path();
};

// Files are read in growing chunks: whole whatever their size, and refused only past the limit.
using ReadRegularFile = ReplaceFile;

TEST_F(ReadRegularFile, ReadsFilesOfEverySizeWholeUpToTheLimit) {
    for (const std::size_t size : {0, 1, 1023, 1024, 1025, 3072, 3073, 100000}) {
        std::string text(size, 'a');
        for (std::size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>('a' + i % 26);
        const fs::path path = file("sized.txt", std::chrono::hours(0), text);
        const auto whole = read_regular_file(path, size);
        ASSERT_TRUE(whole.has_value()) << size << ": " << whole.error();
        EXPECT_EQ(whole->value_or("absent"), text) << size;
        if (size > 0) {
            const auto over = read_regular_file(path, size - 1);
            ASSERT_FALSE(over.has_value()) << size;
            EXPECT_EQ(over.error(), "file is larger than " + std::to_string(size - 1) + " bytes");
        }
    }
}

TEST_F(ReplaceFile, RemovesTheStaleTemporariesOfTheFileItWrites) {
    using std::chrono::hours;
    const fs::path target = m_dir / ".claude.json";
    const fs::path stale[] = {
        file("..claude.json.tmp-Ab12Cd", hours(2), "a killed init's copy"),
        file("..claude.json.tmp-abcdefgh", hours(30)),
        file("..claude.json.tmp-123-4-567890", hours(2)),
    };
    const fs::path kept[] = {
        // A writer at work now.
        file("..claude.json.tmp-Zz99Yy", hours(0)),
        // Another file's, and names that are not our temporaries.
        file(".config.toml.tmp-Ab12Cd", hours(2)),
        file("..claude.json.tmp-ab", hours(2)),
        file("..claude.json.tmp-Ab12Cd.bak", hours(2)),
        // A user's own files that fit no writer's exact form, however old.
        file("..claude.json.tmp-my-notes", hours(2), "notes"),
        file("..claude.json.tmp-notes-2024", hours(2)),
        file("..claude.json.tmp-abcdefg", hours(2)),
        file("..claude.json.tmp-123-45", hours(2)),
        file("..claude.json.tmp-1--2-3", hours(2)),
        file("..claude.json.tmp-Ab12Cd-x", hours(2)),
        file(".claude.json.tmp-Ab12Cd", hours(2)),
        file("..claude.json.backup", hours(2)),
    };
    // Neither a folder nor a link of that name, nor what the link points at.
    fs::create_directory(m_dir / "..claude.json.tmp-folder");
    const fs::path pointed = file("pointed", hours(2));
    fs::create_symlink(pointed, m_dir / "..claude.json.tmp-linked");

    ASSERT_TRUE(replace_file(target, "{}").has_value());
    EXPECT_EQ(tavrel::testing::read_file(target), "{}");
    for (const fs::path& path : stale)
        EXPECT_FALSE(fs::exists(path)) << path;
    for (const fs::path& path : kept)
        EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::is_directory(m_dir / "..claude.json.tmp-folder"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "..claude.json.tmp-linked"));
    EXPECT_TRUE(fs::exists(pointed));
}

} // namespace
} // namespace files_test
} // namespace tavrel::platform
