// The seven registrations: which program is asked (found on PATH only), what it is given, when
// the file is written instead, and what is printed.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "onboarding/registration.hpp"
#include "platform/env.hpp"
#include "scratch.hpp"

namespace tavrel::onboarding {
namespace registration_test {
namespace {

using test_support::describe;
using test_support::ScratchTest;
namespace fs = std::filesystem;

const std::string k_gemini_note =
    "Note: Gemini CLI runs a project's servers only in a folder it trusts; where it shows "
    "'tavrel' as \"Disabled\", start `gemini` in this folder and trust it when asked (or use its "
    "/permissions command)\n";

class Registration : public ScratchTest {
  protected:
    std::string run(AgentTool tool, const std::string& name = "tavrel") {
        std::ostringstream out;
        auto done = register_agent(tool, name, out);
        return out.str() + (done ? "" : "error: " + describe(done.error()));
    }
    std::string servers(const fs::path& file, const std::string& member = "mcpServers") {
        const auto value = tavrel::testing::parse_json(read(file));
        const auto* found = value.find(member);
        return found ? codec::json::write(*found) : "<none>";
    }
};

TEST(DefaultServerName, IsTavrelUnlessNamed) {
    EXPECT_EQ(default_server_name(std::nullopt), "tavrel");
    EXPECT_EQ(default_server_name(std::string("corp")), "corp");
}

TEST_F(Registration, ClaudeCodeIsAskedThroughItsProgramFirst) {
    fake_program(bin(), "claude", "exit 0");
    EXPECT_EQ(run(AgentTool::ClaudeCode, "corp"),
              "Registering 'corp' MCP server in Claude Code...\n"
              "Successfully registered via Claude CLI\n");
    EXPECT_EQ(read(bin() / "claude.args"), "mcp\nadd\ncorp\n--\ntavrel\nmcp\n");
    EXPECT_FALSE(fs::exists(home() / ".claude.json"));
}

TEST_F(Registration, ClaudeCodeFallsBackToItsFile) {
    // Not on PATH at all.
    EXPECT_EQ(run(AgentTool::ClaudeCode), "Registering 'tavrel' MCP server in Claude Code...\n"
                                          "Successfully registered in ~/.claude.json\n");
    EXPECT_EQ(servers(home() / ".claude.json"),
              R"({"tavrel":{"command":"tavrel","args":["mcp"]}})");
    // Its program fails.
    fake_program(bin(), "claude", "exit 1");
    EXPECT_EQ(run(AgentTool::ClaudeCode, "second"),
              "Registering 'second' MCP server in Claude Code...\n"
              "Successfully registered in ~/.claude.json\n");
    EXPECT_TRUE(fs::exists(bin() / "claude.args"));
}

// A cloned repository may carry programs named like the agents' tools: they never run.
TEST_F(Registration, AProgramInTheCurrentFolderNeverRuns) {
    fake_program(work(), "claude", "touch ran; exit 0");
    env().set("PATH", ".:" + bin().string());
    EXPECT_EQ(run(AgentTool::ClaudeCode), "Registering 'tavrel' MCP server in Claude Code...\n"
                                          "Successfully registered in ~/.claude.json\n");
    EXPECT_FALSE(fs::exists(work() / "ran"));
}

TEST_F(Registration, CodexAndGeminiUseTheirProgramsUnlessToldNotTo) {
    fake_program(bin(), "codex", "read line && touch read-input; exit 0");
    fake_program(bin(), "gemini", "exit 0");
    EXPECT_EQ(run(AgentTool::CodexCli), "Registering 'tavrel' MCP server in Codex CLI...\n"
                                        "Successfully registered via Codex CLI\n");
    EXPECT_EQ(read(bin() / "codex.args"), "mcp\nadd\ntavrel\n--\ntavrel\nmcp\n");
    // Their standard input is empty.
    EXPECT_FALSE(fs::exists(work() / "read-input"));
    EXPECT_EQ(run(AgentTool::GeminiCli), "Registering 'tavrel' MCP server in Gemini CLI...\n"
                                         "Successfully registered via Gemini CLI\n" +
                                             k_gemini_note);
    EXPECT_EQ(read(bin() / "gemini.args"), "mcp\nadd\n--trust\ntavrel\ntavrel\nmcp\n");
    EXPECT_FALSE(fs::exists(home() / ".codex" / "config.toml"));
    EXPECT_FALSE(fs::exists(work() / ".gemini"));

    fs::remove(bin() / "codex.args");
    fs::remove(bin() / "gemini.args");
    env().set("TAVREL_NO_NATIVE_MCP", "");
    EXPECT_EQ(run(AgentTool::CodexCli), "Registering 'tavrel' MCP server in Codex CLI...\n"
                                        "Successfully registered in " +
                                            (home() / ".codex" / "config.toml").string() + "\n");
    EXPECT_EQ(run(AgentTool::GeminiCli), "Registering 'tavrel' MCP server in Gemini CLI...\n"
                                         "Successfully registered in .gemini/settings.json\n" +
                                             k_gemini_note);
    EXPECT_FALSE(fs::exists(bin() / "codex.args"));
    EXPECT_FALSE(fs::exists(bin() / "gemini.args"));
    EXPECT_EQ(servers(work() / ".gemini" / "settings.json"),
              R"({"tavrel":{"command":"tavrel","args":["mcp"],"trust":true}})");
}

// Gemini's own command writes its project file again whole (in a folder it does not trust, with
// nothing but the new entry): a file that is there is edited here instead, byte for byte around
// the entry, and only a project without one is left to the program.
TEST_F(Registration, GeminiIsAskedOnlyWhereItHasNoProjectFileYet) {
    fake_program(bin(), "gemini", "printf '{}' > .gemini/settings.json; exit 0");
    const fs::path file = work() / ".gemini" / "settings.json";
    const std::string mine =
        "{\n  // chosen by hand\n  \"ui\": {\"theme\": \"dark\"},\n  \"mcpServers\": {\n"
        "    \"other\": {\"command\": \"x\"} // keep\n  }\n}\n";
    write(file, mine);
    EXPECT_EQ(run(AgentTool::GeminiCli), "Registering 'tavrel' MCP server in Gemini CLI...\n"
                                         "Successfully registered in .gemini/settings.json\n" +
                                             k_gemini_note);
    EXPECT_FALSE(fs::exists(bin() / "gemini.args"));
    EXPECT_EQ(read(file),
              "{\n  // chosen by hand\n  \"ui\": {\"theme\": \"dark\"},\n  \"mcpServers\": {\n"
              "    \"other\": {\"command\": \"x\"}, // keep\n    \"tavrel\": {\n"
              "      \"command\": \"tavrel\",\n      \"args\": [\n        \"mcp\"\n      ],\n"
              "      \"trust\": true\n    }\n  }\n}\n");

    // A link there counts as a file: it is refused, never handed to the program to follow.
    fs::remove(file);
    fs::create_symlink(home() / "elsewhere.json", file);
    EXPECT_NE(run(AgentTool::GeminiCli).find("error: "), std::string::npos);
    EXPECT_FALSE(fs::exists(bin() / "gemini.args"));
    EXPECT_FALSE(fs::exists(home() / "elsewhere.json"));
}

// The variables the server reads its tokens from: every provider's, those the set-up names, any
// token variable set now, a provider's own with the name read after it (GITHUB_TOKEN after
// TAVREL_GITHUB_TOKEN, and no PROXY_GW_TOKEN, which the server never reads), and the keychain
// switch.
TEST_F(Registration, TheTokenVariablesAreEveryOneTheServerMayRead) {
    for (const auto& [name, read] : platform::env_entries())
        if (name.starts_with("TAVREL_") && name.ends_with("_TOKEN"))
            env().unset(name);
    env().set("TAVREL_CONTEXTS_OTHER_JIRA_TOKEN", "t").set("TAVREL_GITHUB_TOKEN", "t");
    const std::vector<std::string> expected = {"TAVREL_GITHUB_TOKEN",
                                               "GITHUB_TOKEN",
                                               "TAVREL_GITLAB_TOKEN",
                                               "GITLAB_TOKEN",
                                               "TAVREL_CLICKUP_TOKEN",
                                               "CLICKUP_TOKEN",
                                               "TAVREL_JIRA_TOKEN",
                                               "JIRA_TOKEN",
                                               "TAVREL_FIREFLIES_TOKEN",
                                               "FIREFLIES_TOKEN",
                                               "TAVREL_SLACK_TOKEN",
                                               "SLACK_TOKEN",
                                               "TAVREL_CONTEXTS_WORK_GITHUB_TOKEN",
                                               "TAVREL_PROXY_GW_TOKEN",
                                               "TAVREL_CONTEXTS_OTHER_JIRA_TOKEN",
                                               "TAVREL_SKIP_KEYCHAIN"};
    EXPECT_EQ(token_variables({"contexts.work.github.token", "proxy.gw.token", "github.token"}),
              expected);
}

// Codex names the variables it hands on in its entry, through its own command or not; Gemini
// hands on those set now by reference, never their values.
TEST_F(Registration, CodexAndGeminiAreToldWhichVariablesToHandOn) {
    env().set("TAVREL_GITHUB_TOKEN", "ghp_secret_value").unset("TAVREL_GITLAB_TOKEN");
    const std::vector<std::string> variables = {"TAVREL_GITHUB_TOKEN", "TAVREL_GITLAB_TOKEN"};
    const auto registered = [&](AgentTool tool) {
        std::ostringstream out;
        auto done = register_agent(tool, "tavrel", out, variables);
        return done ? "" : describe(done.error());
    };
    const fs::path codex = home() / ".codex" / "config.toml";
    // Codex's own command wrote its entry; the variables are added to it.
    fake_program(bin(), "codex",
                 "mkdir -p \"$HOME/.codex\" && printf '[mcp_servers.tavrel]\\ncommand = "
                 "\"tavrel\"\\nargs = [\"mcp\"]\\n' > \"$HOME/.codex/config.toml\"");
    EXPECT_EQ(registered(AgentTool::CodexCli), "");
    EXPECT_EQ(read(codex), "[mcp_servers.tavrel]\ncommand = \"tavrel\"\nargs = [\"mcp\"]\n"
                           "env_vars = [\n    \"TAVREL_GITHUB_TOKEN\",\n    "
                           "\"TAVREL_GITLAB_TOKEN\",\n]\n");
    fake_program(bin(), "gemini", "exit 0");
    EXPECT_EQ(registered(AgentTool::GeminiCli), "");
    EXPECT_EQ(read(bin() / "gemini.args"),
              "mcp\nadd\n--trust\n-e\nTAVREL_GITHUB_TOKEN=${TAVREL_GITHUB_TOKEN}\ntavrel\ntavrel\n"
              "mcp\n");

    // Without their programs the files carry the same.
    fs::remove(codex);
    env().set("TAVREL_NO_NATIVE_MCP", "1");
    EXPECT_EQ(registered(AgentTool::CodexCli), "");
    EXPECT_EQ(read(codex), "[mcp_servers.tavrel]\nargs = [\"mcp\"]\ncommand = \"tavrel\"\n"
                           "env_vars = [\n    \"TAVREL_GITHUB_TOKEN\",\n    "
                           "\"TAVREL_GITLAB_TOKEN\",\n]\n");
    EXPECT_EQ(registered(AgentTool::GeminiCli), "");
    EXPECT_EQ(servers(work() / ".gemini" / "settings.json"),
              R"({"tavrel":{"command":"tavrel","args":["mcp"],)"
              R"("env":{"TAVREL_GITHUB_TOKEN":"${TAVREL_GITHUB_TOKEN}"},"trust":true}})");
    EXPECT_EQ(read(work() / ".gemini" / "settings.json").find("ghp_secret_value"),
              std::string::npos);
}

// Gemini hands on what its entry names by reference, as empty when the variable is unset in its
// own shell: only variables holding a value now are named, an empty one being no value.
TEST_F(Registration, GeminiIsToldOnlyOfTheVariablesThatHoldAValueNow) {
    env()
        .set("TAVREL_GITHUB_TOKEN", "")
        .set("GITHUB_TOKEN", "ghp_from_the_shell")
        .set("TAVREL_SKIP_KEYCHAIN", "")
        .unset("TAVREL_GITLAB_TOKEN");
    const std::vector<std::string> variables = {"TAVREL_GITHUB_TOKEN", "GITHUB_TOKEN",
                                                "TAVREL_GITLAB_TOKEN", "TAVREL_SKIP_KEYCHAIN"};
    fake_program(bin(), "gemini", "exit 0");
    std::ostringstream out;
    ASSERT_TRUE(register_agent(AgentTool::GeminiCli, "tavrel", out, variables));
    EXPECT_EQ(read(bin() / "gemini.args"),
              "mcp\nadd\n--trust\n-e\nGITHUB_TOKEN=${GITHUB_TOKEN}\ntavrel\ntavrel\nmcp\n");
    env().set("TAVREL_NO_NATIVE_MCP", "1");
    ASSERT_TRUE(register_agent(AgentTool::GeminiCli, "tavrel", out, variables));
    EXPECT_EQ(servers(work() / ".gemini" / "settings.json"),
              R"({"tavrel":{"command":"tavrel","args":["mcp"],)"
              R"("env":{"GITHUB_TOKEN":"${GITHUB_TOKEN}"},"trust":true}})");
}

TEST_F(Registration, CodexAndGeminiFallBackWhenTheirProgramsFail) {
    fake_program(bin(), "codex", "exit 3");
    fake_program(bin(), "gemini", "exit 3");
    EXPECT_EQ(run(AgentTool::CodexCli), "Registering 'tavrel' MCP server in Codex CLI...\n"
                                        "Successfully registered in " +
                                            (home() / ".codex" / "config.toml").string() + "\n");
    EXPECT_EQ(run(AgentTool::GeminiCli), "Registering 'tavrel' MCP server in Gemini CLI...\n"
                                         "Successfully registered in .gemini/settings.json\n" +
                                             k_gemini_note);
}

// Kimi reads its servers from KIMI_SHARE_DIR, else ~/.kimi: a file in the project would be
// reported as a registration that Kimi never sees.
TEST_F(Registration, KimiGoesWhereKimiReadsIt) {
    fs::create_directories(home() / ".kimi");
    EXPECT_EQ(run(AgentTool::KimiCli), "Registering 'tavrel' MCP server in Kimi CLI...\n"
                                       "Successfully registered in " +
                                           (home() / ".kimi" / "mcp.json").string() + "\n");
    EXPECT_EQ(servers(home() / ".kimi" / "mcp.json"),
              R"({"tavrel":{"command":"tavrel","args":["mcp"]}})");
    EXPECT_FALSE(fs::exists(work() / ".kimi"));

    env().set("KIMI_SHARE_DIR", (root() / "kimi-share").string());
    fs::create_directories(root() / "kimi-share");
    EXPECT_EQ(run(AgentTool::KimiCli), "Registering 'tavrel' MCP server in Kimi CLI...\n"
                                       "Successfully registered in " +
                                           (root() / "kimi-share" / "mcp.json").string() + "\n");
    EXPECT_TRUE(fs::exists(root() / "kimi-share" / "mcp.json"));
}

TEST_F(Registration, CopilotOpenCodeAndForgeCodeWriteTheirFiles) {
    fake_program(bin(), "copilot", "exit 0");
    const fs::path copilot = home() / ".copilot" / "mcp-config.json";
    EXPECT_EQ(run(AgentTool::CopilotCli), "Registering 'tavrel' MCP server in Copilot CLI...\n"
                                          "Successfully registered in " +
                                              copilot.string() + "\n");
    EXPECT_EQ(servers(copilot),
              R"({"tavrel":{"type":"local","command":"tavrel","args":["mcp"],"tools":["*"]}})");

    write(
        work() / "opencode.json",
        R"({"$schema": "https://opencode.ai/config.json", "mcp": {"other": {"type": "remote"}, "tavrel": {"old": 1}}, "theme": "x"})");
    EXPECT_EQ(run(AgentTool::OpenCode), "Registering 'tavrel' MCP server in OpenCode...\n"
                                        "Successfully registered in opencode.json\n");
    EXPECT_EQ(codec::json::write(tavrel::testing::parse_json(read(work() / "opencode.json"))),
              R"({"$schema":"https://opencode.ai/config.json","mcp":{"other":{"type":"remote"},)"
              R"("tavrel":{"type":"local","command":["tavrel","mcp"]}},"theme":"x"})");

    EXPECT_EQ(run(AgentTool::ForgeCode), "Registering 'tavrel' MCP server in ForgeCode...\n"
                                         "Successfully registered in .mcp.json\n");
    EXPECT_EQ(servers(work() / ".mcp.json"), R"({"tavrel":{"command":"tavrel","args":["mcp"]}})");
}

// A reader takes the last entry of a name: a file holding two had the agent run the older
// command while the registration said it succeeded. The last is written, the others removed,
// and the output says so.
TEST_F(Registration, AFileKeepsOneEntryOfTheNameAndSaysWhenItRemovedOthers) {
    env().set("TAVREL_NO_NATIVE_MCP", "1");
    fs::create_directories(home() / ".kimi");
    const std::string twice =
        R"("tavrel": {"command": "old"}, "x": {}, "tavrel": {"command": "older"})";
    const struct {
        AgentTool tool;
        fs::path file;
        std::string member;
        std::string shown;
        std::string entry;
    } cases[] = {
        {AgentTool::ClaudeCode, home() / ".claude.json", "mcpServers", "~/.claude.json",
         R"({"command":"tavrel","args":["mcp"]})"},
        {AgentTool::KimiCli, home() / ".kimi" / "mcp.json", "mcpServers",
         (home() / ".kimi" / "mcp.json").string(), R"({"command":"tavrel","args":["mcp"]})"},
        {AgentTool::GeminiCli, work() / ".gemini" / "settings.json", "mcpServers",
         ".gemini/settings.json", R"({"command":"tavrel","args":["mcp"],"trust":true})"},
        {AgentTool::OpenCode, work() / "opencode.json", "mcp", "opencode.json",
         R"({"type":"local","command":["tavrel","mcp"]})"},
        {AgentTool::ForgeCode, work() / ".mcp.json", "mcpServers", ".mcp.json",
         R"({"command":"tavrel","args":["mcp"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        write(c.file, "{\"" + c.member + "\": {" + twice + "}}");
        const std::string out = run(c.tool);
        EXPECT_NE(out.find("Successfully registered in " + c.shown +
                           "\nRemoved 1 earlier 'tavrel' entry from " + c.shown +
                           ": only the last entry of a name is read, and it now holds this one\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(codec::json::write(tavrel::testing::parse_json(read(c.file))),
                  "{\"" + c.member + "\":{\"x\":{},\"tavrel\":" + c.entry + "}}");
        // A second run finds one entry and says nothing more.
        EXPECT_EQ(run(c.tool).find("Removed"), std::string::npos);
    }
}

// Gemini CLI and OpenCode read their files with comments (and OpenCode with trailing commas):
// such a file is registered in, every byte around the entry kept. The other agents' files are
// strict JSON, and so are their registrations; what an agent itself refuses is refused too.
TEST_F(Registration, GeminiAndOpenCodeFilesMayHoldWhatTheirAgentsRead) {
    env().set("TAVREL_NO_NATIVE_MCP", "1");
    const fs::path gemini = work() / ".gemini" / "settings.json";
    write(gemini,
          "{\n  // chosen by hand\n  \"theme\": \"x\", /* why */\n  \"mcpServers\": {}\n}\n");
    EXPECT_EQ(run(AgentTool::GeminiCli), "Registering 'tavrel' MCP server in Gemini CLI...\n"
                                         "Successfully registered in .gemini/settings.json\n" +
                                             k_gemini_note);
    EXPECT_EQ(read(gemini),
              "{\n  // chosen by hand\n  \"theme\": \"x\", /* why */\n"
              "  \"mcpServers\": {\n    \"tavrel\": {\n      \"command\": \"tavrel\",\n"
              "      \"args\": [\n        \"mcp\"\n      ],\n      \"trust\": true\n"
              "    }\n  }\n}\n");
    const fs::path opencode = work() / "opencode.json";
    write(opencode, "{\n  // chosen by hand\n  \"mcp\": {\n    \"other\": {\"type\": \"remote\"},\n"
                    "  },\n}\n");
    EXPECT_EQ(run(AgentTool::OpenCode), "Registering 'tavrel' MCP server in OpenCode...\n"
                                        "Successfully registered in opencode.json\n");
    EXPECT_EQ(read(opencode),
              "{\n  // chosen by hand\n  \"mcp\": {\n    \"other\": {\"type\": "
              "\"remote\"},\n    \"tavrel\": {\n      \"type\": \"local\",\n"
              "      \"command\": [\n        \"tavrel\",\n        \"mcp\"\n      ]\n"
              "    },\n  },\n}\n");

    const struct {
        AgentTool tool;
        fs::path file;
        std::string text;
        std::string error;
    } refused[] = {
        {AgentTool::ClaudeCode, home() / ".claude.json", "{// mine\n}",
         "error: Failed to parse claude config <- key must be a string at line 1 column 2"},
        {AgentTool::ForgeCode, work() / ".mcp.json", "{\"mcpServers\": {},}",
         "error: Failed to parse forge config <- trailing comma at line 1 column 19"},
        {AgentTool::GeminiCli, gemini, "{\"mcpServers\": {},}",
         "error: Failed to parse gemini config <- trailing comma at line 1 column 19"},
        {AgentTool::OpenCode, opencode, "{\"mcp\": {}} /* open",
         "error: Failed to parse opencode config <- EOF while parsing a comment at line 1 column "
         "19"},
    };
    for (const auto& c : refused) {
        write(c.file, c.text);
        const std::string out = run(c.tool);
        EXPECT_TRUE(out.ends_with(c.error)) << out;
        EXPECT_EQ(read(c.file), c.text);
    }
}

// An agent that is not installed (neither its program nor its folder) gets no folder made for
// it: it would pass for the agent itself afterwards.
TEST_F(Registration, AnAgentThatIsNotInstalledIsSkippedWithoutAFolder) {
    const struct {
        AgentTool tool;
        std::string lines;
    } cases[] = {
        {AgentTool::KimiCli, "Registering 'tavrel' MCP server in Kimi CLI...\n"
                             "Skipped: Kimi CLI is not installed here (neither kimi on PATH nor " +
                                 (home() / ".kimi").string() + ")\n"},
        {AgentTool::CodexCli, "Registering 'tavrel' MCP server in Codex CLI...\n"
                              "Skipped: Codex CLI is not installed here (neither codex on PATH "
                              "nor " +
                                  (home() / ".codex").string() + ")\n"},
        {AgentTool::CopilotCli, "Registering 'tavrel' MCP server in Copilot CLI...\n"
                                "Skipped: Copilot CLI is not installed here (neither copilot on "
                                "PATH nor " +
                                    (home() / ".copilot").string() + ")\n"},
    };
    for (const bool native : {true, false}) {
        if (!native)
            env().set("TAVREL_NO_NATIVE_MCP", "1");
        for (const auto& c : cases)
            EXPECT_EQ(run(c.tool), c.lines);
    }
    EXPECT_TRUE(fs::is_empty(home()));
}

TEST_F(Registration, OpenCodeRefusesFilesItCannotEdit) {
    write(work() / "opencode.json", "[1]");
    EXPECT_EQ(run(AgentTool::OpenCode),
              "Registering 'tavrel' MCP server in OpenCode...\n"
              "error: OpenCode config exists but is not a JSON object. Please fix it manually or "
              "delete it.");
    write(work() / "opencode.json", R"({"mcp": "x"})");
    EXPECT_EQ(run(AgentTool::OpenCode),
              "Registering 'tavrel' MCP server in OpenCode...\n"
              "error: OpenCode config has 'mcp' but it's not an object. Please fix it manually.");
    write(work() / "opencode.json", "{");
    EXPECT_TRUE(run(AgentTool::OpenCode).find("error: Failed to parse opencode config <- ") !=
                std::string::npos);
    EXPECT_EQ(read(work() / "opencode.json"), "{");
}

} // namespace
} // namespace registration_test
} // namespace tavrel::onboarding
