// A throw-away folder for one trace test, with the environment variables traces read cleared.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/scoped_env.hpp"
#include "support/files.hpp"

namespace tavrel::traces::test_support {

// Each test gets a fresh directory under /tmp and starts with two environment variables unset;
// teardown returns to the earlier working directory and deletes the tree.
class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the XXXXXX in place.
        char pattern[] = "/tmp/tavrel-traces-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // Symlinks are resolved, so root() compares equal to paths the system reports.
        m_root = std::filesystem::canonical(pattern);
        m_env.unset("TAVREL_TRACE_REDACTION");
        m_env.unset("TAVREL_HOME_OVERRIDE");
        m_old_cwd = std::filesystem::current_path();
    }
    void TearDown() override {
        // Step out first, as the test may have changed into the folder about to go.
        std::filesystem::current_path(m_old_cwd);
        // With an error code, a failed removal does not throw.
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    [[nodiscard]] const std::filesystem::path& root() const { return m_root; }
    tavrel::testing::ScopedEnv& env() { return m_env; }

    static std::string read(const std::filesystem::path& path) {
        return tavrel::testing::read_file(path);
    }
    // The text "a\n\nb\n" gives "a", "", "b": the last newline adds no entry.
    static std::vector<std::string> lines(const std::filesystem::path& path) {
        std::vector<std::string> out;
        std::istringstream in(read(path));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

  private:
    std::filesystem::path m_root;
    std::filesystem::path m_old_cwd;
    tavrel::testing::ScopedEnv m_env;
};

} // namespace tavrel::traces::test_support
