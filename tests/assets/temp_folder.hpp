// A throw-away folder for one test, and small file helpers the cache tests share.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace tavrel::assets::test_support {

class TempFolder : public tavrel::testing::TempFolder {
  public:
    TempFolder() : tavrel::testing::TempFolder("assets") {}
};

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
    return tavrel::testing::read_file(path);
}

} // namespace tavrel::assets::test_support
