// The agents' configuration files: the JSON merge, Codex's TOML edit, and the file each
// registration writes, with the other programs' content and modes left as they were.
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "onboarding/agent_files.hpp"
#include "scratch.hpp"

namespace tavrel::onboarding {
namespace agent_files_test {
namespace {

using test_support::describe;
using test_support::ScratchTest;
namespace fs = std::filesystem;

// Checks how an agent's configuration file gains its server entry, comparing whole files byte for
// byte with the text expected. Two fixtures do the work, one for the JSON merge and one for the
// Codex TOML edit; both turn a result into "ok" or the described error chain, so one string
// comparison covers success and failure. A test puts a file in the scratch home, runs the edit and
// reads the file back. The tests of a refused file check the message and also that the content is
// the same as before.
class MergeServers : public ScratchTest {
  protected:
    // The label "claude" is fixed here, which is why the expected errors name the claude config
    // whatever file the path points at. Only the path and the server's name vary; the entry itself
    // is the plain one.
    std::string merge(const fs::path& path, const std::string& name = "tavrel") {
        auto merged = merge_mcp_servers_json(name, path, plain_server_entry(), "claude");
        return merged ? "ok" : describe(merged.error());
    }
};

// With no file to follow, the document is laid out with two spaces a level and ends at its brace,
// without a line break.
TEST_F(MergeServers, AMissingFileGetsOnlyTheEntry) {
    EXPECT_EQ(merge(home() / ".claude.json"), "ok");
    EXPECT_EQ(read(home() / ".claude.json"), "{\n"
                                             "  \"mcpServers\": {\n"
                                             "    \"tavrel\": {\n"
                                             "      \"command\": \"tavrel\",\n"
                                             "      \"args\": [\n"
                                             "        \"mcp\"\n"
                                             "      ]\n"
                                             "    }\n"
                                             "  }\n"
                                             "}");
}

// Only the entry is written: every other byte of the agent's file stays as it was, its escapes,
// numbers, spacing and line breaks included.
TEST_F(MergeServers, KeepsEveryOtherByte) {
    const fs::path file = home() / ".claude.json";
    write(file, R"({"zeta": 1, "numbers": [1.5, -2, 18446744073709551615], "text": "\u00e9\n",
  "mcpServers": {"other": {"command": "x"}, "tavrel": {"command": "old", "env": {"A": "1"}}},
  "alpha": {"nested": true}})");
    EXPECT_EQ(merge(file), "ok");
    EXPECT_EQ(merge(file, "second"), "ok");
    EXPECT_EQ(read(file),
              R"({"zeta": 1, "numbers": [1.5, -2, 18446744073709551615], "text": "\u00e9\n",
  "mcpServers": {"other": {"command": "x"}, "tavrel": {"command": "tavrel", "args": ["mcp"]}, )"
              R"("second": {"command": "tavrel", "args": ["mcp"]}},
  "alpha": {"nested": true}})");
}

// Each of these would change if it were read into a double and printed again: 23 digits do not
// fit, 1.50E+3 would lose its zero and its exponent, and 0.10 would become 0.1.
TEST_F(MergeServers, NumbersKeepTheirText) {
    const fs::path file = home() / ".claude.json";
    write(file, R"({"big": 12345678901234567890123, "sci": 1.50E+3, "list": [1e2, -0, 0.10, 7]})");
    EXPECT_EQ(merge(file), "ok");
    EXPECT_TRUE(read(file).starts_with(R"({"big": 12345678901234567890123, "sci": 1.50E+3, )"
                                       R"("list": [1e2, -0, 0.10, 7], "mcpServers": {)"))
        << read(file);
}

// The comma goes right behind the last value, the new member takes the file's own two-space
// indent, and the line break after the closing brace stays.
TEST_F(MergeServers, AddsTheServersObjectAfterTheOtherMembers) {
    const fs::path file = home() / ".claude.json";
    write(file, "{\n  \"b\": 1,\n  \"a\": 2\n}\n");
    EXPECT_EQ(merge(file), "ok");
    EXPECT_EQ(read(file), "{\n  \"b\": 1,\n  \"a\": 2,\n  \"mcpServers\": {\n    \"tavrel\": {\n"
                          "      \"command\": \"tavrel\",\n      \"args\": [\n        \"mcp\"\n"
                          "      ]\n    }\n  }\n}\n");
}

// Shared by the JSON and TOML tests. The error is compared as a prefix, so a case may stop at the
// arrow and leave the parser's own words open.
struct RefusedCase {
    std::string content;
    std::string error;
};

// A file that is not what it should be is left exactly as it was, with a clear error.
TEST_F(MergeServers, RefusesFilesItCannotReadAndLeavesThemUntouched) {
    // An empty file is a parse error, not an absent file. Where "mcpServers" appears twice, the
    // first being an object does not help: the second is 1 and the file is refused. Positions
    // count from the line's start, so in {"a": 1} // comment the first slash is column 10. Bytes
    // that are not UTF-8 fail as a read, before any parsing.
    const std::vector<RefusedCase> cases = {
        {"", "Failed to parse claude config <- EOF while parsing a value at line 1 column 0"},
        {"[1, 2]",
         "claude config exists but is not a JSON object. Please fix it manually or delete it."},
        {"\"text\"",
         "claude config exists but is not a JSON object. Please fix it manually or delete it."},
        {R"({"mcpServers": null})",
         "claude config has 'mcpServers' but it's not an object. Please fix it manually."},
        {R"({"mcpServers": []})",
         "claude config has 'mcpServers' but it's not an object. Please fix it manually."},
        {R"({"mcpServers": {}, "mcpServers": 1})",
         "claude config has 'mcpServers' but it's not an object. Please fix it manually."},
        {"{\"a\": 1} // comment",
         "Failed to parse claude config <- trailing characters at line 1 column 10"},
        {"{\"a\": [\n  \"\\udc00\"]}", "Failed to parse claude config <- lone leading surrogate in "
                                       "hex escape at line 2 column 9"},
        {"{\"a\": \"\xff\"}", "Failed to read claude config <- stream did not contain valid UTF-8"},
    };
    const fs::path file = home() / ".claude.json";
    for (const auto& c : cases) {
        write(file, c.content);
        const std::string result = merge(file);
        EXPECT_TRUE(result.starts_with(c.error)) << result;
        // The message alone would not show a file that was cut short or rewritten before the error
        // came back.
        EXPECT_EQ(read(file), c.content);
    }
}

// An entry that has no JSON form (a path of bytes that are not UTF-8) leaves the file as it was,
// rather than writing one the agent's own reader refuses.
TEST_F(MergeServers, AnEntryThatIsNotUtf8IsNotWritten) {
    // The file itself is valid here, so reading and parsing succeed and the failure comes only
    // when the entry is turned into text.
    const fs::path file = home() / ".claude.json";
    const std::string content = "{\"a\": 1}";
    write(file, content);
    EXPECT_EQ(merge(file, "tav\x8Arel"), "Failed to write claude config <- invalid UTF-8 in key");
    // Called directly because the helper always passes the plain entry: this time the bad byte is
    // in a value, not in the key, and the message tells the two apart.
    auto merged = merge_mcp_servers_json(
        "tavrel", file, codec::json::Object{{"command", "/opt/caf\xE9/tavrel"}}, "claude");
    EXPECT_EQ(merged ? "ok" : describe(merged.error()),
              "Failed to write claude config <- invalid UTF-8 in string");
    EXPECT_EQ(read(file), content);
}

// Only a file that is not there counts as absent: anything else in the way is an error, never a
// reason to write a fresh document over it.
TEST_F(MergeServers, OnlyAMissingFileCountsAsAbsent) {
    // The folder inside makes the one in the way non-empty, and finding it afterwards shows that
    // nothing was cleared to make room.
    fs::create_directories(home() / "folder.json" / "inside");
    EXPECT_EQ(merge(home() / "folder.json"), "Failed to read claude config <- Is a directory");
    EXPECT_TRUE(fs::exists(home() / "folder.json" / "inside"));

    // Each link names the other, relative to the home folder, so following either never reaches a
    // file. That is a different failure from a file that is missing.
    fs::create_symlink("loop-b", home() / "loop-a");
    fs::create_symlink("loop-a", home() / "loop-b");
    // The second call to merge runs only if the check fails, since gtest evaluates the streamed
    // message only then.
    EXPECT_TRUE(merge(home() / "loop-a").starts_with("Failed to read claude config <- "))
        << merge(home() / "loop-a");
    // Looks at the link itself without following it, so a regular file put in its place would
    // show.
    EXPECT_TRUE(fs::is_symlink(home() / "loop-a"));
}

// A missing folder reads as a missing file, so the merge goes on with a new document and fails
// only at the write. The Codex registration differs: it makes its folder when there is none.
TEST_F(MergeServers, CreatesNoFolder) {
    EXPECT_TRUE(
        merge(home() / "missing" / "x.json").starts_with("Failed to write claude config <- "));
    EXPECT_FALSE(fs::exists(home() / "missing"));
}

// The mode 0640 is neither the 0600 a new file gets nor the usual 0644, so a replacement that lost
// the old mode cannot pass by chance.
TEST_F(MergeServers, KeepsTheModeOfTheFileItReplaces) {
    const fs::path file = home() / ".claude.json";
    write(file, "{}");
    ::chmod(file.c_str(), 0640);
    EXPECT_EQ(merge(file), "ok");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permissions with the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640);

    // A new file holds another program's state: it is made for its owner only.
    EXPECT_EQ(merge(home() / "new.json"), "ok");
    ASSERT_EQ(::stat((home() / "new.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600);
}

// A dotfiles checkout often links the agent's file into the home folder: the link stays and the
// file it points at gets the change.
TEST_F(MergeServers, WritesThroughALinkAndKeepsIt) {
    write(root() / "dotfiles" / "claude.json", R"({"keep": 1})");
    fs::create_symlink(root() / "dotfiles" / "claude.json", home() / ".claude.json");
    // The merge is given the link's path. Renaming a finished file over that path would swap the
    // link for a regular file and leave the dotfiles copy unchanged; the two checks below catch
    // each half of that.
    EXPECT_EQ(merge(home() / ".claude.json"), "ok");
    EXPECT_TRUE(fs::is_symlink(home() / ".claude.json"));
    EXPECT_TRUE(
        read(root() / "dotfiles" / "claude.json").starts_with(R"({"keep": 1, "mcpServers")"));
}

// Comparing the written text fixes the order of the members as well as their values.
TEST(ServerEntries, AreWhatEachAgentReads) {
    EXPECT_EQ(codec::json::write(plain_server_entry()), R"({"command":"tavrel","args":["mcp"]})");
    EXPECT_EQ(codec::json::write(copilot_server_entry()),
              R"({"type":"local","command":"tavrel","args":["mcp"],"tools":["*"]})");
    EXPECT_EQ(codec::json::write(gemini_server_entry()),
              R"({"command":"tavrel","args":["mcp"],"trust":true})");
    // OpenCode refuses a text command and then ignores the whole project configuration.
    EXPECT_EQ(codec::json::write(opencode_server_entry()),
              R"({"type":"local","command":["tavrel","mcp"]})");
}

// Runs the registration against the scratch home and keeps what it prints apart from how it ended.
class CodexToml : public ScratchTest {
  protected:
    // Where the file lands while CODEX_HOME is not set; the test that sets it must look elsewhere.
    fs::path file() const { return home() / ".codex" / "config.toml"; }
    // The output is stored on failure too, so a test can check that a refused edit announced
    // nothing.
    std::string run(std::string& printed, const std::string& name = "tavrel") {
        std::ostringstream out;
        auto done = register_codex_toml(name, out);
        printed = out.str();
        return done ? "ok" : describe(done.error());
    }
};

// The keys come out as args, then command, the other way round from the JSON entry.
TEST_F(CodexToml, ANewFileHoldsTheOneTable) {
    std::string printed;
    EXPECT_EQ(run(printed), "ok");
    EXPECT_EQ(read(file()), "[mcp_servers.tavrel]\nargs = [\"mcp\"]\ncommand = \"tavrel\"\n");
    EXPECT_EQ(printed, "Successfully registered in " + file().string() + "\n");
}

// The user's Codex configuration keeps its comments, order and layout; only our table changes.
TEST_F(CodexToml, EditsTheFileAndKeepsEverythingElse) {
    // The text ends inside another server's table, so the new entry needs a header of its own:
    // keys simply added at the end would belong to "other".
    const std::string before = "# my settings\n"
                               "model = \"o3\"   # fast\n"
                               "approval_policy = \"never\"\n"
                               "\n"
                               "[profiles.work]\n"
                               "sandbox = [\"a\", \"b\"]\n"
                               "\n"
                               "# the servers\n"
                               "[mcp_servers.other]\n"
                               "command = \"other\"\n";
    write(file(), before);
    std::string printed;
    EXPECT_EQ(run(printed), "ok");
    const std::string after = read(file());
    EXPECT_TRUE(after.starts_with(before)) << after;
    // What is left after the old text is exactly the addition: one blank line, then the table.
    EXPECT_EQ(after.substr(before.size()),
              "\n[mcp_servers.tavrel]\nargs = [\"mcp\"]\ncommand = \"tavrel\"\n");
}

// The old env must not survive beside the new command. The table stays ahead of "other", with the
// blank line between them kept.
TEST_F(CodexToml, ReplacesAnEarlierEntryWholeInItsPlace) {
    write(file(), "[mcp_servers.tavrel]\ncommand = \"old\"\nenv = { A = \"1\" }\n\n"
                  "[mcp_servers.other]\ncommand = \"other\"\n");
    std::string printed;
    EXPECT_EQ(run(printed), "ok");
    EXPECT_EQ(read(file()), "[mcp_servers.tavrel]\nargs = [\"mcp\"]\ncommand = \"tavrel\"\n\n"
                            "[mcp_servers.other]\ncommand = \"other\"\n");
}

// Asks only that the mark does not stop the parse; whether it is still in the file afterwards is
// left open.
TEST_F(CodexToml, AByteOrderMarkIsRead) {
    write(file(), "\xEF\xBB\xBFmodel = \"o3\"\n");
    std::string printed;
    EXPECT_EQ(run(printed), "ok");
    EXPECT_NE(read(file()).find("[mcp_servers.tavrel]"), std::string::npos);
}

TEST_F(CodexToml, RefusesWhatItCannotEditAndLeavesItUntouched) {
    // The first two are valid TOML in which the name holds a string or an array of tables, neither
    // of which can take a server's table. The third does not parse at all.
    const std::vector<RefusedCase> cases = {
        {"mcp_servers = \"x\"\n", "Codex config 'mcp_servers' is not a table"},
        {"[[mcp_servers]]\nname = \"x\"\n", "Codex config 'mcp_servers' is not a table"},
        {"model = \n", "Failed to parse codex config <- "},
    };
    for (const auto& c : cases) {
        write(file(), c.content);
        std::string printed;
        const std::string result = run(printed);
        EXPECT_TRUE(result.starts_with(c.error)) << result;
        EXPECT_EQ(read(file()), c.content);
        EXPECT_EQ(printed, "");
    }
}

// The variable stands for the whole .codex folder, so config.toml lies directly in it and nothing
// is made under the home folder.
TEST_F(CodexToml, FollowsCodexHome) {
    env().set("CODEX_HOME", (root() / "codex-home").string());
    std::string printed;
    EXPECT_EQ(run(printed), "ok");
    EXPECT_TRUE(fs::exists(root() / "codex-home" / "config.toml"));
    EXPECT_FALSE(fs::exists(home() / ".codex"));
}

} // namespace
} // namespace agent_files_test
} // namespace tavrel::onboarding
