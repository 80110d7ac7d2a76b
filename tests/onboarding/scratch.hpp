// What the onboarding tests share: a throw-away home and current folder per test, small
// programs put on PATH in place of git and the agents' tools, and errors written out whole.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "platform/scoped_env.hpp"
#include "support/describe_error.hpp"
#include "support/files.hpp"

namespace tavrel::onboarding::test_support {

namespace fs = std::filesystem;

using tavrel::testing::describe;

// HOME and the current folder of their own, PATH holding only `bin()` (where fake programs go)
// and the system folders, so a test decides which tools exist.
class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavrel-onboarding-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        for (const char* folder : {"home", "work", "bin"})
            fs::create_directories(m_root / folder);
        m_env.set("HOME", home().string());
        m_env.set("PATH", bin().string() + ":/usr/bin:/bin");
        for (const char* name : {"CODEX_HOME", "KIMI_SHARE_DIR", "APPDATA", "XDG_CONFIG_HOME",
                                 "XDG_DATA_HOME", "TAVREL_NO_NATIVE_MCP"})
            m_env.unset(name);
        m_old_cwd = fs::current_path();
        fs::current_path(work());
    }
    void TearDown() override {
        if (m_root.empty())
            return;
        fs::current_path(m_old_cwd);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    [[nodiscard]] fs::path home() const { return m_root / "home"; }
    [[nodiscard]] fs::path work() const { return m_root / "work"; }
    [[nodiscard]] fs::path bin() const { return m_root / "bin"; }
    [[nodiscard]] fs::path root() const { return m_root; }

    static void write(const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const fs::path& path) { return tavrel::testing::read_file(path); }

    // A shell script named `name` in `folder` that runs `body`; its arguments go to
    // `{name}.args` beside it, one per line.
    static fs::path fake_program(const fs::path& folder, const std::string& name,
                                 const std::string& body) {
        const fs::path path = folder / name;
        write(path, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + path.string() +
                        ".args'\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    tavrel::testing::ScopedEnv& env() { return m_env; }

  private:
    fs::path m_root;
    fs::path m_old_cwd;
    tavrel::testing::ScopedEnv m_env;
};

} // namespace tavrel::onboarding::test_support
