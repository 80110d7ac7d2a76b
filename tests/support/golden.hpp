// Golden files: a test's output checked against a committed file, which TAVREL_UPDATE_GOLDEN=1
// writes instead (then review the diff).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace tavrel::testing {

inline bool updating_golden_files() {
    const char* update = std::getenv("TAVREL_UPDATE_GOLDEN");
    return update != nullptr && std::string_view(update) == "1";
}

// `relative` is below tests/fixtures.
inline void expect_golden(const std::filesystem::path& relative, const std::string& actual) {
    const std::filesystem::path path = fixtures_dir() / relative;
    if (updating_golden_files()) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path << " (TAVREL_UPDATE_GOLDEN=1 writes it)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << "golden file " << path;
}

} // namespace tavrel::testing
