// A throw-away folder for one test, and small file helpers the cache tests share.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace tavrel::assets::test_support {

class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/tavrel-assets-test.XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        m_path = std::filesystem::canonical(pattern);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
    return tavrel::testing::read_file(path);
}

} // namespace tavrel::assets::test_support
