// Whole-file replacement: what killed writers left beside the file goes the next time it is
// written, and nothing else does.
#include "platform/files.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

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

// Both writers, the one by path and the one of a project's file found in its folder, clean up
// the same names, and only those.
TEST_F(ReplaceFile, RemovesTheStaleTemporariesOfTheFileItWrites) {
    using std::chrono::hours;
    const fs::path target = m_dir / ".claude.json";
    const std::function<tl::expected<void, std::string>()> writers[] = {
        [&] { return replace_file(target, "{}"); },
        [&]() -> tl::expected<void, std::string> {
            auto found = FileInside::open(m_dir, ".claude.json");
            if (!found)
                return tl::unexpected(found.error().message);
            return found->replace("{}");
        },
    };
    for (const auto& write : writers) {
        const fs::path stale[] = {
            file("..claude.json.tavrel-tmp-Ab12Cd", hours(2), "a killed init's copy"),
            file("..claude.json.tavrel-tmp-abcdef", hours(30)),
            file("..claude.json.tavrel-tmp-123456", hours(2)),
        };
        const fs::path kept[] = {
            // A writer at work now.
            file("..claude.json.tavrel-tmp-Zz99Yy", hours(0)),
            // Another file's, and names that are not our temporaries.
            file(".config.toml.tavrel-tmp-Ab12Cd", hours(2)),
            file("..claude.json.tavrel-tmp-ab", hours(2)),
            file("..claude.json.tavrel-tmp-abcdefg", hours(2)),
            file("..claude.json.tavrel-tmp-Ab12Cd.bak", hours(2)),
            file("..claude.json.tavrel-tmp-Ab-2Cd", hours(2)),
            file(".claude.json.tavrel-tmp-Ab12Cd", hours(2)),
            // A user's own files, however old, and however much they look like a temporary's
            // name: a word of six letters is as random as any.
            file("..claude.json.tmp-my-notes", hours(2), "notes"),
            file("..claude.json.tmp-backup", hours(2), "a copy of the user's"),
            file("..claude.json.tmp-Ab12Cd", hours(2)),
            file("..claude.json.tmp-abcdefgh", hours(2)),
            file("..claude.json.tmp-123-4-567890", hours(2)),
            file("..claude.json.backup", hours(2)),
        };
        // Neither a folder nor a link of that name, nor what the link points at.
        fs::create_directories(m_dir / "..claude.json.tavrel-tmp-folder");
        const fs::path pointed = file("pointed", hours(2));
        fs::remove(m_dir / "..claude.json.tavrel-tmp-linked");
        fs::create_symlink(pointed, m_dir / "..claude.json.tavrel-tmp-linked");

        ASSERT_TRUE(write().has_value());
        EXPECT_EQ(tavrel::testing::read_file(target), "{}");
        for (const fs::path& path : stale)
            EXPECT_FALSE(fs::exists(path)) << path;
        for (const fs::path& path : kept)
            EXPECT_TRUE(fs::exists(path)) << path;
        EXPECT_TRUE(fs::is_directory(m_dir / "..claude.json.tavrel-tmp-folder"));
        EXPECT_TRUE(fs::is_symlink(m_dir / "..claude.json.tavrel-tmp-linked"));
        EXPECT_TRUE(fs::exists(pointed));
    }
}

// The names writers give their temporaries are the ones the clean-up takes for theirs.
TEST(TemporaryName, IsOfTheFormTheCleanUpRemoves) {
    tavrel::testing::TempFolder tmp{"temporary-name"};
    const std::string name = temporary_name("config.toml");
    ASSERT_TRUE(name.starts_with(temporary_prefix("config.toml"))) << name;
    EXPECT_EQ(name.size(), temporary_prefix("config.toml").size() + 6) << name;
    EXPECT_NE(name, temporary_name("config.toml"));
    std::ofstream(tmp.path() / name) << "left by a killed writer";
    fs::last_write_time(tmp.path() / name,
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    remove_stale_temporaries(tmp.path() / "config.toml");
    EXPECT_FALSE(fs::exists(tmp.path() / name));
}

// A folder for the project and one beside it that the project's links must not reach.
class Inside : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    // A fresh project, and the outside holding only "theirs".
    void reset() const {
        fs::remove_all(project());
        fs::remove_all(outside());
        fs::create_directories(project() / "shared");
        fs::create_directories(outside());
        write(outside() / "theirs", "theirs\n");
    }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    [[nodiscard]] fs::path project() const { return m_tmp.path() / "project"; }
    [[nodiscard]] fs::path outside() const { return m_tmp.path() / "outside"; }
    // The outside is as it was: "theirs" alone, with its text.
    void expect_outside_untouched() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(outside()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"theirs"});
        EXPECT_EQ(tavrel::testing::read_file(outside() / "theirs"), "theirs\n");
    }

  private:
    tavrel::testing::TempFolder m_tmp{"inside"};
};

// Every link on the way is followed while it stays inside the project; the first one that leads
// out is refused and named with where it leads, whatever lies beyond it, a dangling one included.
TEST_F(Inside, LinksAreFollowedOnlyWhileTheyStayInside) {
    const fs::path p = project();
    const fs::path o = outside();
    struct Case {
        const char* what;
        std::function<void()> make;
        fs::path file;
        // Below the project, where the text lands; empty when the write is refused.
        fs::path lands;
        fs::path link = {};
        fs::path destination = {};
        std::string error = {};
    };
    const Case cases[] = {
        {"a plain file", [] {}, "a.toml", "a.toml"},
        {"a new file in a folder", [] {}, "shared/a.toml", "shared/a.toml"},
        {"an absolute path below the folder", [] {}, p / "a.toml", "a.toml"},
        {"a link to a file inside", [&] { fs::create_symlink("shared/real", p / "a.toml"); },
         "a.toml", "shared/real"},
        {"a link up and down again",
         [&] {
             fs::create_directories(p / "sub");
             fs::create_symlink("../shared/real", p / "sub" / "a.toml");
         },
         "sub/a.toml", "shared/real"},
        {"an absolute link inside", [&] { fs::create_symlink(p / "shared", p / "dir"); },
         "dir/a.toml", "shared/a.toml"},
        {"a link out", [&] { fs::create_symlink(o / "theirs", p / "a.toml"); }, "a.toml", "",
         p / "a.toml", o / "theirs"},
        {"a relative link out", [&] { fs::create_symlink("../outside/theirs", p / "a.toml"); },
         "a.toml", "", p / "a.toml", o / "theirs"},
        {"a dangling link out", [&] { fs::create_symlink(o / "new", p / "a.toml"); }, "a.toml", "",
         p / "a.toml", o / "new"},
        {"a folder on the way that leads out", [&] { fs::create_symlink(o, p / "dir"); },
         "dir/theirs", "", p / "dir", o / "theirs"},
        {"a link inside to a link out",
         [&] {
             fs::create_symlink("shared/b", p / "a.toml");
             fs::create_symlink("../../outside/theirs", p / "shared" / "b");
         },
         "a.toml", "", p / "shared" / "b", o / "theirs"},
        {"a path that climbs out", [] {}, "../outside/theirs", "", "../outside/theirs",
         o / "theirs"},
        {"a link loop",
         [&] {
             fs::create_symlink("b", p / "a.toml");
             fs::create_symlink("a.toml", p / "b");
         },
         "a.toml",
         "",
         {},
         {},
         "Too many levels of symbolic links"},
        {"a dangling link inside", [&] { fs::create_symlink("shared/new", p / "a.toml"); },
         "a.toml", "shared/new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        write(p / "shared" / "real", "old\n");
        c.make();
        auto file = FileInside::open(p, c.file);
        if (c.lands.empty()) {
            ASSERT_FALSE(file.has_value());
            EXPECT_EQ(file.error().link, c.link);
            EXPECT_EQ(file.error().destination, c.destination);
            EXPECT_EQ(file.error().message, c.error);
        } else {
            ASSERT_TRUE(file.has_value()) << file.error().message;
            EXPECT_EQ(file->path(), p / c.lands);
            ASSERT_TRUE(file->replace("new\n").has_value());
            EXPECT_EQ(tavrel::testing::read_file(p / c.lands), "new\n");
        }
        expect_outside_untouched();
    }
}

// What is written is the file that was found: a link put at its name since (here between the
// look and the write, as a racing process would) is replaced and never written through, nor read.
TEST_F(Inside, ALinkPutAtTheNameAfterItWasFoundIsNeverFollowed) {
    const fs::path name = project() / "a.toml";
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "over a file" : "where no file was");
        reset();
        if (existed)
            write(name, "old\n");
        auto file = FileInside::open(project(), "a.toml");
        ASSERT_TRUE(file.has_value()) << file.error().message;
        fs::remove(name);
        fs::create_symlink(outside() / "theirs", name);

        const auto read = file->read(1024);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), "Too many levels of symbolic links");
        ASSERT_TRUE(file->replace("new\n").has_value());
        EXPECT_FALSE(fs::is_symlink(name));
        EXPECT_EQ(tavrel::testing::read_file(name), "new\n");
        expect_outside_untouched();
    }
}

// A hard link may lead anywhere: a project file with another name is replaced by a new file that
// keeps its permissions, and the other name keeps the old text.
TEST_F(Inside, AFileWithOtherNamesBecomesANewFile) {
    const fs::path name = project() / "a.toml";
    fs::create_hard_link(outside() / "theirs", name);
    fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto file = FileInside::open(project(), "a.toml");
    ASSERT_TRUE(file.has_value()) << file.error().message;
    EXPECT_EQ(file->read(1024).value_or(std::nullopt), "theirs\n");
    ASSERT_TRUE(file->replace("new\n").has_value());

    EXPECT_EQ(tavrel::testing::read_file(name), "new\n");
    EXPECT_EQ(fs::hard_link_count(name), 1U);
    EXPECT_EQ(fs::status(name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    expect_outside_untouched();
    EXPECT_EQ(fs::hard_link_count(outside() / "theirs"), 1U);
}

// The folder a path reaches, made or taken as written where it is missing; a link out is named.
TEST_F(Inside, TheRealFolderOfAPath) {
    fs::create_symlink("shared", project() / "agents");
    fs::create_symlink("../outside", project() / "away");
    auto made = real_folder_inside(project(), "agents/skills/x", true);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    EXPECT_EQ(*made, project() / "shared" / "skills" / "x");
    EXPECT_TRUE(fs::is_directory(project() / "shared" / "skills" / "x"));
    auto named = real_folder_inside(project(), "agents/later/y", false);
    ASSERT_TRUE(named.has_value()) << named.error().message;
    EXPECT_EQ(*named, project() / "shared" / "later" / "y");
    EXPECT_FALSE(fs::exists(project() / "shared" / "later"));
    EXPECT_EQ(real_folder_inside(project(), project(), false).value_or(""), project());
    for (const bool make : {true, false}) {
        auto refused = real_folder_inside(project(), "away/skills", make);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().link, project() / "away");
        EXPECT_EQ(refused.error().link_target, outside());
        EXPECT_EQ(refused.error().destination, outside() / "skills");
    }
    expect_outside_untouched();
}

#ifndef _WIN32
// The permission bits of what is at `path`, not following a link there.
unsigned mode_of(const fs::path& path) {
    return static_cast<unsigned>(fs::symlink_status(path).permissions()) & 0777U;
}

// Folders made private are the user's alone from the start, the ones already there kept as they
// are; what keep_private is given loses group's and others' permissions when it is the user's own
// folder or file, and a link is never followed.
TEST(PrivateFolders, MadeAndKeptTheUsersAlone) {
    const mode_t old_mask = ::umask(022);
    tavrel::testing::TempFolder tmp("private");
    const fs::path base = tmp.path();
    fs::create_directory(base / "open");
    fs::permissions(base / "open", static_cast<fs::perms>(0755));
    EXPECT_FALSE(make_private_folders(base / "open" / "a" / "b"));
    EXPECT_EQ(mode_of(base / "open"), 0755U) << "a folder that was there stays";
    EXPECT_EQ(mode_of(base / "open" / "a"), 0700U);
    EXPECT_EQ(mode_of(base / "open" / "a" / "b"), 0700U);
    EXPECT_FALSE(make_private_folders(base / "open" / "a")) << "made already";
    std::ofstream(base / "file") << "x";
    EXPECT_EQ(make_private_folders(base / "file" / "below"),
              std::make_error_code(std::errc::not_a_directory));

    auto made = real_folder_inside(base, "inside/x", true, NewFolders::Private);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    EXPECT_EQ(mode_of(base / "inside"), 0700U);
    EXPECT_EQ(mode_of(base / "inside" / "x"), 0700U);
    ASSERT_TRUE(real_folder_inside(base, "shared/x", true).has_value());
    EXPECT_EQ(mode_of(base / "shared" / "x"), 0755U);

    fs::permissions(base / "file", static_cast<fs::perms>(0644));
    fs::create_directory(base / "target");
    fs::permissions(base / "target", static_cast<fs::perms>(0755));
    fs::create_directory_symlink(base / "target", base / "link");
    const std::pair<fs::path, unsigned> kept[] = {{base / "open", 0700U},
                                                  {base / "file", 0600U},
                                                  {base / "shared", 0700U},
                                                  {base / "link", mode_of(base / "link")},
                                                  {base / "missing", 0U}};
    for (const auto& [path, expected] : kept) {
        keep_private(path);
        if (fs::exists(fs::symlink_status(path))) {
            EXPECT_EQ(mode_of(path), expected) << path;
        }
    }
    EXPECT_EQ(mode_of(base / "target"), 0755U) << "a link is not followed";
    ::umask(old_mask);
}
#endif

} // namespace
} // namespace files_test
} // namespace tavrel::platform
