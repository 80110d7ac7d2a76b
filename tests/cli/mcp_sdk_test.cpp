// `tavrel mcp` against the official MCP TypeScript SDK: handshake, tool list, the context tools
// and a provider tool, as a real agent's client sees them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/child.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"

namespace mcp_sdk_test {
namespace {

namespace fs = std::filesystem;

using tavrel::testing::shell_quoted;

// The text of one call's answer in the client's report.
std::string codec_text(const tavrel::codec::json::Value& report, const char* key) {
    // A report without this key, or an answer whose "text" is absent or not a string, gives
    // "<missing>", so the comparison in the test fails with a readable value instead of following
    // a null pointer.
    const auto* answer = report.find(key);
    const auto* text = answer ? answer->find("text") : nullptr;
    return text && text->is_string() ? text->as_string() : std::string("<missing>");
}

class McpSdk : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time in separate trees. The tree
        // is removed before it is made because a run that was killed never reached TearDown, and
        // its id can come round again.
        m_root = fs::temp_directory_path() / ("tavrel-mcp-sdk-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "home" / ".config");
        fs::create_directories(m_root / "work");
    }
    void TearDown() override { fs::remove_all(m_root); }

    // The client's report on one session, or a failed assertion with the client's error output.
    void run_client(const std::string& asked_version, tavrel::codec::json::Value& report) {
        // The report goes out through a parameter because GTEST_SKIP and ASSERT_ return without a
        // value and so need a void function. They leave only this function, which is why each test
        // looks at IsSkipped() and HasFatalFailure() before it reads the report.
        const fs::path peers = tavrel::testing::source_dir() / "tests" / "peers";
        if (std::system("command -v node >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "node is not installed";
        if (!fs::exists(peers / "node_modules" / "@modelcontextprotocol" / "sdk"))
            GTEST_SKIP() << "the MCP SDK is not installed under tests/peers (npm ci there)";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the client starts the program. Neither context has a token, which the
        // provider tool's expected answer depends on.
        std::ofstream(m_root / "work" / ".tavrel.toml") << R"(active_context = "work"

[contexts.work.github]
owner = "octo"
repo = "one"

[contexts.home.github]
owner = "octo"
repo = "two"
)";
        const fs::path err = m_root / "client.err";
        // The shell parses this line, so each path is quoted. The client takes its arguments by
        // position: the program, the work folder, the home folder and, only when one is asked for,
        // the protocol version.
        std::string command = "node " + shell_quoted((peers / "mcp_client.mjs").string()) + " " +
                              shell_quoted(tavrel::testing::program_path()) + " " +
                              shell_quoted((m_root / "work").string()) + " " +
                              shell_quoted((m_root / "home").string());
        if (!asked_version.empty())
            command += " " + shell_quoted(asked_version);
        // The pipe carries standard output alone, which has to parse as one JSON report; error
        // output goes to a file that is read back if the client fails.
        command += " 2>" + shell_quoted(err.string());
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[4096];
        // fread does not end the buffer with a zero, so exactly the `n` bytes read are appended; a
        // count of 0 means the client has closed its output.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        // pclose waits for the client and gives its wait status, which is 0 only after a normal
        // exit with code 0.
        const int status = ::pclose(pipe);
        ASSERT_EQ(status, 0) << out << tavrel::testing::read_file(err);
        report = tavrel::testing::parse_json(out);
    }

    fs::path m_root;
};

TEST_F(McpSdk, AnOfficialClientConnectsListsAndCallsTools) {
    tavrel::codec::json::Value report;
    run_client("", report);
    if (IsSkipped() || HasFatalFailure())
        return;
    const auto text_of = [&](const char* key) { return codec_text(report, key); };
    // Lists and objects are compared as compact JSON text, so the order of their entries counts as
    // well as their values.
    EXPECT_EQ(tavrel::codec::json::write(*report.find("server")),
              R"({"name":"tavrel-mcp","version":"0.23.0"})");
    EXPECT_EQ(report.find("protocolVersion")->as_string(), "2025-11-25");
    EXPECT_EQ(tavrel::codec::json::write(*report.find("tools")),
              R"(["list_contexts","use_context","get_current_context","compact_pipeline_cache"])");
    EXPECT_TRUE(report.find("everySchemaIsAnObject")->as_bool());
    EXPECT_EQ(tavrel::codec::json::write(*report.find("readOnly")),
              R"(["list_contexts","get_current_context"])");
    EXPECT_EQ(tavrel::codec::json::write(*report.find("titles")),
              R"(["List contexts","Use context","Get current context","Compact pipeline cache"])");
    // The expected answers follow one session: "work", the file's active context, is still marked
    // in the list, then use_context moves the session to "home", which the later answers name.
    EXPECT_EQ(text_of("listContexts"), "* home\n* work (active)");
    EXPECT_EQ(text_of("useContext"), "Active context set to 'home'");
    EXPECT_EQ(text_of("currentContext"), "home");
    EXPECT_EQ(text_of("unknownContext"), "Configuration error: Context 'nope' not found");
    EXPECT_TRUE(report.find("unknownContext")->find("isError")->as_bool());
    // The contexts' GitHub sections have no token, so the tool says so as its result.
    EXPECT_EQ(text_of("providerTool"),
              "GitHub is configured in context 'home' but its token is missing. Set "
              "TAVREL_GITHUB_TOKEN=<token> in the environment (TAVREL_SKIP_KEYCHAIN "
              "is set, so secrets are read from environment variables only)");
    EXPECT_TRUE(report.find("providerTool")->find("isError")->as_bool());
}

// A client that asks for an older version we speak gets that one and carries on with it.
TEST_F(McpSdk, AClientAskingForAnOlderVersionGetsIt) {
    tavrel::codec::json::Value report;
    run_client("2025-06-18", report);
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_EQ(report.find("protocolVersion")->as_string(), "2025-06-18");
    EXPECT_EQ(codec_text(report, "currentContext"), "home");
}

} // namespace
} // namespace mcp_sdk_test
