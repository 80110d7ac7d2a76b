// The program file taken out of ZIP and gzip-compressed tar archives made by the zip tool and by
// Python, with the archives that must be refused.
#include "maintenance/archive.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "maintenance/support.hpp"

namespace tavrel::maintenance {
namespace archive_test {
namespace {

using ::testing::HasSubstr;
using testing::release_archive;

constexpr std::size_t k_limit = 1 << 20;

class Archives : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(testing::release_archives().empty()) << "make_archives.py failed";
        m_program = release_archive("program.bin");
        ASSERT_FALSE(m_program.empty());
    }
    std::string m_program;
};

TEST_F(Archives, ZipArchivesGiveTheProgramEntry) {
    struct Case {
        const char* archive;
        std::string suffix; // after the program bytes
    };
    for (const Case& c : std::vector<Case>{
             {"readme_then_exe.zip", ""},
             {"bzip2.zip", ""},
             {"lzma.zip", ""},
             {"zip64.zip", ""},
             {"zstd.zip", ""},
             // Both names: the one the central directory lists first, not the first data.
             {"directory_order.zip", " (tavrel.exe)"},
         }) {
        auto got = extract_from_zip(release_archive(c.archive), k_limit);
        ASSERT_TRUE(got) << c.archive << ": " << testing::error_report(got.error());
        EXPECT_EQ(*got, m_program + c.suffix) << c.archive;
    }
}

TEST_F(Archives, ZipArchivesThatFail) {
    struct Case {
        const char* archive;
        const char* message;
        const char* cause;
    };
    for (const Case& c : std::vector<Case>{
             {"in_folder.zip", "Binary not found in zip archive", ""},
             {"encrypted_first.zip", "Failed to read zip entry",
              "the entry 'secret.txt' is encrypted"},
             {"bad_crc.zip", "ZIP bad CRC", ""},
             {"not_an_archive.bin", "Failed to read zip archive",
              "no end of central directory record"},
             {"dist.tar.gz", "Failed to read zip archive", ""},
             {"leaves_folder.zip",
              "Archive entry '../outside.txt' would leave the folder it is unpacked into", ""},
             {"absolute.zip",
              "Archive entry '/etc/tavrel-test' would leave the folder it is unpacked into", ""},
             {"twice.zip", "Failed to read zip archive", "more than one entry is named 'tavrel'"},
             {"large.zip", "Archive entry 'tavrel' is larger than 1048576 bytes", ""},
         }) {
        auto got = extract_from_zip(release_archive(c.archive), k_limit);
        ASSERT_FALSE(got) << c.archive;
        EXPECT_THAT(got.error().to_string(), HasSubstr(c.message)) << c.archive;
        if (*c.cause != '\0') {
            ASSERT_EQ(testing::causes_of(got.error()).size(), 1u) << c.archive;
            EXPECT_EQ(testing::causes_of(got.error()).front(), c.cause) << c.archive;
        }
    }
    // The limit is the decompressed size, whatever the entry says.
    EXPECT_TRUE(extract_from_zip(release_archive("large.zip"), 4 << 20));
}

TEST_F(Archives, TarArchivesGiveTheFirstRegularFileNamedTavrel) {
    for (const char* archive :
         {"dist.tar.gz", "link_first.tar.gz", "long_gnu.tar.gz", "long_pax.tar.gz"}) {
        auto got = extract_from_tar_gz(release_archive(archive), k_limit);
        ASSERT_TRUE(got) << archive << ": " << testing::error_report(got.error());
        EXPECT_EQ(*got, m_program) << archive;
    }
}

TEST_F(Archives, TarArchivesThatFail) {
    struct Case {
        const char* archive;
        const char* message;
        const char* cause;
    };
    for (const Case& c : std::vector<Case>{
             {"only_exe.tar.gz", "Binary 'tavrel' not found in archive", ""},
             {"not_an_archive.bin", "Failed to read tar entry", ""},
             // A tar that was never compressed is not what a release ships.
             {"uncompressed.tar", "Failed to read tar entry", "not gzip-compressed data"},
             {"readme_then_exe.zip", "Failed to read tar entry", ""},
             {"leaves_folder.tar.gz",
              "Archive entry '../tavrel' would leave the folder it is unpacked into", ""},
             {"large.tar.gz", "Archive entry 'tavrel' is larger than 1048576 bytes", ""},
         }) {
        auto got = extract_from_tar_gz(release_archive(c.archive), k_limit);
        ASSERT_FALSE(got) << c.archive;
        EXPECT_THAT(got.error().to_string(), HasSubstr(c.message)) << c.archive;
        if (*c.cause != '\0') {
            ASSERT_EQ(testing::causes_of(got.error()).size(), 1u) << c.archive;
            EXPECT_EQ(testing::causes_of(got.error()).front(), c.cause) << c.archive;
        }
    }
    // Cut off in the middle of its compressed data.
    const std::string whole = release_archive("dist.tar.gz");
    auto cut = extract_from_tar_gz(whole.substr(0, whole.size() / 2), k_limit);
    ASSERT_FALSE(cut);
}

TEST(EntryNames, ThoseThatWouldLeaveTheirFolder) {
    for (const char* name :
         {"../x", "a/../../x", "/etc/passwd", "\\windows\\x", "C:\\x", "c:x", "a\\..\\x", ".."})
        EXPECT_TRUE(entry_name_leaves_folder(name)) << name;
    for (const char* name : {"tavrel", "dist/tavrel", "./tavrel", "a..b/tavrel", "..tavrel", ""})
        EXPECT_FALSE(entry_name_leaves_folder(name)) << name;
}

} // namespace
} // namespace archive_test
} // namespace tavrel::maintenance
