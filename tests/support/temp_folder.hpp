// A throw-away folder for one test, below /tmp and removed with everything in it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tavrel::testing {

class TempFolder {
  public:
    // "/tmp/tavrel-{name}-test.XXXXXX", by its canonical path.
    explicit TempFolder(std::string_view name) {
        std::string pattern = "/tmp/tavrel-" + std::string(name) + "-test.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        m_path = std::filesystem::canonical(pattern);
    }
    ~TempFolder() {
        std::error_code ec;
        // A test may have taken the owner's rights away, which would keep the folder in place.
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

} // namespace tavrel::testing
