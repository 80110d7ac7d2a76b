// Golden files of written configuration documents: compared, or rewritten when
// TAVREL_UPDATE_GOLDEN=1 is set (see tests/fixtures/config/README.md).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tavrel::config::testing {

// Returns void because ASSERT_TRUE needs it; a missing file ends this function, not the calling
// test.
inline void expect_golden(std::string_view name, const std::string& actual) {
    const std::filesystem::path path =
        std::filesystem::path(TAVREL_FIXTURES) / "config" / std::string(name);
    // Only the exact value "1" rewrites; any other value compares as usual. In rewrite mode
    // nothing is compared, so such a run passes whatever `actual` holds.
    const char* update = std::getenv("TAVREL_UPDATE_GOLDEN");
    if (update != nullptr && std::string_view(update) == "1") {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    // Binary mode keeps line endings as they are, making the comparison byte for byte.
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path << " (TAVREL_UPDATE_GOLDEN=1 writes it)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << "golden file " << path;
}

} // namespace tavrel::config::testing
