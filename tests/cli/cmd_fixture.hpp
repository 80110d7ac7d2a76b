// What the tests of the local commands share: a throw-away home, configuration folder and current
// folder for each test, the files there, and errors written out with their causes.
#pragma once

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

namespace tavrel::cli::test_support {

namespace fs = std::filesystem;

using tavrel::testing::describe;

// Every test runs in folders of its own: HOME, XDG_CONFIG_HOME (so the per-user file is
// config/tavrel-tools/config.toml) and the current folder (where a .tavrel.toml may be put).
// Secret variables of the machine running the tests are hidden, and the credential chain is kept
// to the environment unless a test asks for the keychain.
class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavrel-cli-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        fs::create_directories(m_root / "home");
        fs::create_directories(m_root / "config");
        fs::create_directories(m_root / "work");
        m_env.set("HOME", (m_root / "home").string());
        m_env.set("XDG_CONFIG_HOME", (m_root / "config").string());
        for (const char* provider : {"GITHUB", "GITLAB", "CLICKUP", "JIRA", "SLACK", "FIREFLIES"}) {
            m_env.unset(std::string("TAVREL_") + provider + "_TOKEN");
            m_env.unset(std::string(provider) + "_TOKEN");
        }
        m_env.unset("TAVREL_SKIP_KEYCHAIN");
        if (!uses_keychain())
            m_env.set("TAVREL_SKIP_KEYCHAIN", "1");
        m_old_cwd = fs::current_path();
        fs::current_path(m_root / "work");
    }

    void TearDown() override {
        // A derived SetUp may skip before ours ran.
        if (m_root.empty())
            return;
        fs::current_path(m_old_cwd);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // The keychain tests keep the operating system's store in the chain.
    [[nodiscard]] virtual bool uses_keychain() const { return false; }

    // A machine without a keychain: the keychain is not switched off, but no session bus can be
    // found (none named, no display to start one for, no bus in the runtime folder).
    void without_keychain() {
        m_env.unset("TAVREL_SKIP_KEYCHAIN");
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
            m_env.unset(name);
        fs::create_directories(m_root / "run");
        m_env.set("XDG_RUNTIME_DIR", (m_root / "run").string());
    }

    [[nodiscard]] fs::path global_file() const {
        return m_root / "config" / "tavrel-tools" / "config.toml";
    }
    [[nodiscard]] fs::path project_file() const { return m_root / "work" / ".tavrel.toml"; }

    static void write(const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const fs::path& path) { return tavrel::testing::read_file(path); }

    tavrel::testing::ScopedEnv& env() { return m_env; }

  private:
    fs::path m_root;
    fs::path m_old_cwd;
    tavrel::testing::ScopedEnv m_env;
};

} // namespace tavrel::cli::test_support
