// `tavrel mcp` registered with Gemini CLI: the agent's own `gemini mcp list` connects to it, which
// needs the protocol version Gemini's SDK asks for answered back.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/child.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"

namespace gemini_cli_test {
namespace {

using tavrel::testing::shell_quoted;

namespace fs = std::filesystem;

// Wraps text as a JSON string, putting a backslash before each quote or backslash: a"b becomes
// "a\"b". Other characters pass unchanged, so the text must hold no control characters such as
// newlines.
std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text)
        out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

TEST(GeminiCli, ListsTheRegisteredServerAsConnected) {
    const fs::path gemini =
        tavrel::testing::source_dir() / "tests" / "agents" / "node_modules" / ".bin" / "gemini";
    // Both skips come before any directory is created, so they leave nothing to clean up.
    if (std::system("command -v node >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    if (!fs::exists(gemini))
        GTEST_SKIP() << "Gemini CLI is not installed under tests/agents (npm ci there)";

    // The process id keeps test processes running at the same time apart; remove_all then clears
    // what an earlier process with the same id may have left.
    const fs::path root =
        fs::temp_directory_path() / ("tavrel-gemini-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home" / ".gemini");
    fs::create_directories(root / "work");
    const std::string work = (root / "work").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the child reads it.
    std::ofstream(root / "home" / ".gemini" / "settings.json")
        << R"({"mcpServers":{"tavrel":{"command":)" << json_text(tavrel::testing::program_path())
        << R"(,"args":["mcp"],"cwd":)" << json_text(work)
        << R"(,"env":{"TAVREL_SKIP_KEYCHAIN":"1"}}}})";
    // Gemini runs no server from a folder the user has not trusted.
    std::ofstream(root / "home" / ".gemini" / "trustedFolders.json")
        << "{" << json_text(work) << R"(:"TRUST_FOLDER"})";

    // env -i drops the caller's environment, and HOME points at the settings written above. The
    // shell expands $PATH before env clears it, so node is still found.
    const std::string command = "cd " + shell_quoted(work) + " && env -i PATH=\"$PATH\" HOME=" +
                                shell_quoted((root / "home").string()) + " NO_COLOR=1 " +
                                shell_quoted(gemini.string()) + " mcp list 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    // Reads to end of file before pclose, so the child cannot block on a full pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    // Removed before the assertions, since a failing ASSERT returns from the test at once.
    fs::remove_all(root);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("tavrel: " + tavrel::testing::program_path() + " mcp (stdio) - Connected"),
              std::string::npos)
        << out;
}

} // namespace
} // namespace gemini_cli_test
