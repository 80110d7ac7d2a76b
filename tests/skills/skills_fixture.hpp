// A throw-away folder for one test, and the small skills the tests install.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "skills/frontmatter.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace tavrel::skills::test_support {

// Fixes the base class's argument, so a test can simply declare a TempFolder without one.
class TempFolder : public tavrel::testing::TempFolder {
  public:
    TempFolder() : tavrel::testing::TempFolder("skills") {}
};

// Parent folders are made first, since a stream does not create them. Binary mode keeps CR LF as
// given. An existing file is replaced, and the temporary stream closes before the function
// returns, so a read right after sees the whole text.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
    return tavrel::testing::read_file(path);
}

// Fields not set here keep their defaults.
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
