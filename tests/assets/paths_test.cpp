// The two path rules: any text as one safe component, and the guarded join under the root.
#include "assets/paths.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "temp_folder.hpp"

namespace tavrel::assets {
namespace paths_test {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;
using test_support::write_file;

TEST(SanitizePathComponent, Table) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"  My File (1).PNG  ", "My_File__1_.PNG"},
        {"", "unnamed"},
        {" \t\n", "unnamed"},
        {".", "_"},
        {"..", "__"},
        {"a..", "a.."},
        {"../x", ".._x"},
        {"\xC3\xBC", "_"},                      // one character of two bytes
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", "__"}, // three and four bytes
        {"a\tb", "a_b"},
        {"C:\\x", "C__x"},
        {"a/b", "a_b"},
        {"a:b", "a_b"},
        {"keep-._09AZaz", "keep-._09AZaz"},
        {"\xFF", "_"}, // not UTF-8: one byte, one character
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_path_component(c.input), c.expected) << c.input;
}

TEST(SafeJoin, JoinsPlainRelativePaths) {
    const fs::path root = "/cache/root";
    EXPECT_EQ(safe_join(root, fs::path("issues") / "K" / "f"), root / "issues" / "K" / "f");
    EXPECT_EQ(safe_join(root, fs::path(".") / "issues" / "f"), root / "." / "issues" / "f");
    EXPECT_EQ(safe_join(root, fs::path()), root);
}

TEST(SafeJoin, RefusesWhatCouldLeaveTheRoot) {
    const fs::path root = "/cache/root";
    for (const char* relative :
         {"/etc/passwd", "/", "../x", "issues/../../x", "issues/..", "a/b/../../../c"}) {
        EXPECT_EQ(safe_join(root, relative), std::nullopt) << relative;
    }
}

TEST(SafeJoin, RefusesAnExistingFileReachedThroughALinkOutside) {
    TempFolder tmp;
    const fs::path root = tmp.path() / "root";
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(root);
    write_file(outside / "secret", "x");
    fs::create_directory_symlink(outside, root / "issues");
    EXPECT_EQ(safe_join(root, fs::path("issues") / "secret"), std::nullopt);
    // Until the file exists nothing can be resolved, so the plain join stands.
    EXPECT_EQ(safe_join(root, fs::path("issues") / "missing"), root / "issues" / "missing");
    // A link to a folder inside the root is fine.
    write_file(root / "real" / "f", "y");
    fs::create_directory_symlink(root / "real", root / "alias");
    EXPECT_EQ(safe_join(root, fs::path("alias") / "f"), root / "alias" / "f");
}

} // namespace
} // namespace paths_test
} // namespace tavrel::assets
