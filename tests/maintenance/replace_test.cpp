// The checked replacement of the program file: the new program in place only when all went
// well, the old one untouched otherwise.
#include "maintenance/replace.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "maintenance/support.hpp"
#include "support/files.hpp"

namespace tavrel::maintenance {
namespace replace_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Checks how the file names beside a program are derived, which file heads count as a program for
// this machine, and how a replacement behaves on real files. The replacement tests start from a
// small old program in a temporary folder and hand replace_binary the new bytes plus a callable
// that says where the running program is. They then look at the returned path or error, the
// program's contents and whether the staged file is still there. The header tests build most of
// their input by hand and exist only on x86-64 Linux.
TEST(ProgramPaths, TheNewAndOldFilesBesideTheProgram) {
    struct Case {
        const char* running;
        const char* next;
        const char* old;
    };
    for (const Case& c : {
             // Only the final .exe gives way, so tavrel.bin.exe keeps its .bin. Dots in a folder
             // name (v1.2) or at the start of the file name (.tavrel) stay as they are.
             Case{"/opt/tools/tavrel", "/opt/tools/tavrel.new.exe", "/opt/tools/tavrel.old.exe"},
             Case{"/opt/tools/tavrel.exe", "/opt/tools/tavrel.new.exe",
                  "/opt/tools/tavrel.old.exe"},
             Case{"/opt/v1.2/tavrel", "/opt/v1.2/tavrel.new.exe", "/opt/v1.2/tavrel.old.exe"},
             Case{"/opt/tools/.tavrel", "/opt/tools/.tavrel.new.exe", "/opt/tools/.tavrel.old.exe"},
             Case{"tavrel.bin.exe", "tavrel.bin.new.exe", "tavrel.bin.old.exe"},
         }) {
        EXPECT_EQ(new_program_path(c.running), fs::path(c.next)) << c.running;
        EXPECT_EQ(old_program_path(c.running), fs::path(c.old)) << c.running;
    }
}

// Gives a zeroed 64-byte ELF header with a few fields set. The machine number is stored low byte
// first, so 183 (0xB7) becomes B7 00; the type gets a single byte and has to stay below 256.
std::string elf_head(unsigned type, unsigned machine, char bits = 2) {
    std::string head(64, '\0');
    // The literal is split because a hex escape takes every hex digit after it: written in one
    // piece, the E of ELF would become part of \x7f.
    head.replace(0, 4,
                 "\x7f"
                 "ELF");
    head[4] = bits;
    head[5] = 1;
    head[16] = static_cast<char>(type);
    head[18] = static_cast<char>(machine & 0xFF);
    head[19] = static_cast<char>(machine >> 8);
    return head;
}

#if defined(__linux__) && defined(__x86_64__)
TEST(ExecutableHeader, OnlyAProgramForThisMachine) {
    EXPECT_TRUE(is_platform_executable(elf_head(2, 62)));
    EXPECT_TRUE(is_platform_executable(elf_head(3, 62) + "rest of the program"));
    // A shared object's type is 3 too; a relocatable object (1) or a core file (4) is not.
    EXPECT_FALSE(is_platform_executable(elf_head(1, 62)));
    EXPECT_FALSE(is_platform_executable(elf_head(4, 62)));
    EXPECT_FALSE(is_platform_executable(elf_head(2, 183)));   // aarch64
    EXPECT_FALSE(is_platform_executable(elf_head(2, 62, 1))); // 32-bit
    // Twenty bytes still hold the magic, the type and the machine number (offsets 18 and 19), so
    // it is the missing rest of the header that gets this refused.
    EXPECT_FALSE(is_platform_executable(elf_head(2, 62).substr(0, 20)));
    EXPECT_FALSE(is_platform_executable(""));
    // Padded beyond 64 bytes, as is the script below, so that the wrong magic and not the length
    // decides.
    EXPECT_FALSE(is_platform_executable("MZ" + std::string(100, '\0')));
    EXPECT_FALSE(is_platform_executable("#!/bin/sh\necho not a program\n" + std::string(64, ' ')));
    // The real thing.
    EXPECT_TRUE(is_platform_executable(testing::read_file("/proc/self/exe")));
}
#endif

class Replacement : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep test programs running at the same time out of each other's
        // folders.
        m_folder = fs::temp_directory_path() /
                   ("tavrel-replace-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_program = m_folder / "tavrel";
        std::ofstream(m_program, std::ios::binary) << k_old;
        // Set after the stream, a temporary, has closed the file. The mode is one that the
        // replacement test can recognise again on the new program.
        fs::permissions(m_program, fs::perms(0750));
        m_new = testing::release_archive("program.bin");
        // A fatal failure here skips the test body, so no test runs with an empty new program when
        // the archives could not be made.
        ASSERT_FALSE(m_new.empty());
    }
    void TearDown() override { fs::remove_all(m_folder); }

    RunningProgram running() const {
        return [path = m_program]() -> core::Result<fs::path> { return path; };
    }
    std::string program_text() const { return testing::read_file(m_program); }
    bool staged_left() const { return fs::exists(new_program_path(m_program)); }

    static constexpr const char* k_old = "old program";
    fs::path m_folder;
    fs::path m_program;
    std::string m_new;
};

TEST_F(Replacement, TheNewProgramTakesThePlaceOfTheOld) {
    // A process still running the old program keeps reading the old file.
    const int running_copy = ::open(m_program.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(running_copy, 0);

    auto replaced = replace_binary(m_new, running());
    ASSERT_TRUE(replaced) << replaced.error().to_string();
    // The expected path is canonical because the temporary folder may itself lie behind a link.
    EXPECT_EQ(*replaced, fs::canonical(m_program));
    EXPECT_EQ(program_text(), m_new);
    EXPECT_FALSE(staged_left());
    // The old permissions, with the owner able to run it.
    EXPECT_EQ(fs::status(m_program).permissions() & fs::perms::all, fs::perms(0750));

    char buffer[64] = {};
    // The descriptor stays with the file it was opened on. Had the new bytes been written into
    // that file instead of a new one taking its name, this would read them.
    const auto got = ::pread(running_copy, buffer, sizeof buffer - 1, 0);
    ::close(running_copy);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), k_old);
}

TEST_F(Replacement, ALinkIsResolvedAndTheFileItNamesReplaced) {
    const fs::path link = m_folder / "tavrel-link";
    fs::create_symlink(m_program, link);
    auto replaced = replace_binary(m_new, [&]() -> core::Result<fs::path> { return link; });
    ASSERT_TRUE(replaced) << replaced.error().to_string();
    EXPECT_EQ(*replaced, fs::canonical(m_program));
    // Renaming over the link itself would leave a regular file here and the old program behind it.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(program_text(), m_new);
}

TEST_F(Replacement, AnUnresolvablePathIsUsedAsItIs) {
    const fs::path missing = m_folder / "not-yet-there";
    auto replaced = replace_binary(m_new, [&]() -> core::Result<fs::path> { return missing; });
    ASSERT_TRUE(replaced) << replaced.error().to_string();
    // Nothing exists at this path, so it cannot be made canonical; it comes back unchanged and the
    // file is created there.
    EXPECT_EQ(*replaced, missing);
    EXPECT_EQ(testing::read_file(missing), m_new);
}

TEST_F(Replacement, FailuresLeaveTheOldProgramInPlace) {
    // Not a program: refused before anything is written.
    auto script = replace_binary("#!/bin/sh\nrm -rf ~\n", running());
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error().to_string(), "Downloaded file is not a program for this platform");
    EXPECT_EQ(program_text(), k_old);
    EXPECT_FALSE(staged_left());

    // The new file's name is taken by a folder.
    fs::create_directory(new_program_path(m_program));
    auto blocked = replace_binary(m_new, running());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().to_string(), "Failed to write new binary");
    EXPECT_EQ(testing::causes_of(blocked.error()).size(), 1u);
    EXPECT_EQ(program_text(), k_old);
    fs::remove(new_program_path(m_program));

    // The program's own place cannot take a file: it is a folder that holds something.
    const fs::path folder_program = m_folder / "as-folder";
    fs::create_directories(folder_program / "inside");
    auto renamed =
        replace_binary(m_new, [&]() -> core::Result<fs::path> { return folder_program; });
    ASSERT_FALSE(renamed);
    // This message differs from the write failure above: the staged file was written and the step
    // after it failed, so the staged file has to be cleaned up, as checked below.
    EXPECT_EQ(renamed.error().to_string(), "Failed to replace binary");
    EXPECT_TRUE(fs::is_directory(folder_program / "inside"));
    EXPECT_FALSE(fs::exists(new_program_path(folder_program)));

    // Here the callable itself fails, and its error has to survive as a cause below the general
    // message.
    auto unknown = replace_binary(m_new, []() -> core::Result<fs::path> {
        return core::fail(core::CoreError::io_errno(ENOENT));
    });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Failed to get current executable path");
    EXPECT_THAT(testing::causes_of(unknown.error()).front(), HasSubstr("No such file"));
    EXPECT_EQ(program_text(), k_old);
}

} // namespace
} // namespace replace_test
} // namespace tavrel::maintenance
