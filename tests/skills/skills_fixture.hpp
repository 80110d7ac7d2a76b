// A throw-away folder for one test, and the small skills the tests install.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "skills/frontmatter.hpp"
#include "support/files.hpp"

namespace tavrel::skills::test_support {

class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/tavrel-skills-test.XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        m_path = std::filesystem::canonical(pattern);
    }
    ~TempFolder() {
        std::error_code ec;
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

inline Skill small_skill(std::string name, std::uint32_t version = 1,
                         std::string body = "# body\r\n") {
    Skill s;
    s.frontmatter.name = std::move(name);
    s.frontmatter.description = "A skill for tests";
    s.frontmatter.category = Category::SelfFeedback;
    s.frontmatter.version = version;
    s.body = std::move(body);
    return s;
}

} // namespace tavrel::skills::test_support
