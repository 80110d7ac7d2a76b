// `tavrel init` in throw-away folders: the plan from the git remote or the options, the document,
// the dry run, backups, secrets and the order of the registrations.
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/paths.hpp"
#include "support/piped_stdin.hpp"
#include "support/pty.hpp"

#include "cli/cmd_config.hpp"
#include "cli/cmd_fixture.hpp"
#include "cli/cmd_init.hpp"
#include "config/proxy.hpp"

namespace tavrel::cli {
namespace cmd_init_test {
namespace {

using test_support::describe;
namespace fs = std::filesystem;

// The closing text up to its third step, the second naming the check of what the file
// configures (`tavrel test github`), or every provider where it configures none.
std::string closing_head(const std::string& tested = "") {
    // The text stops right after the number of the third step, so each caller appends the wording
    // that fits what was registered or found.
    return "\nInitialization complete!\n\nNext steps:\n"
           "  1. Review the configuration: cat .tavrel.toml\n" +
           (tested.empty() ? std::string("  2. Test connection, once a provider is configured: "
                                         "tavrel test github (or gitlab, clickup, jira, slack)\n")
                           : "  2. Test connection: " + tested + "\n") +
           "  3. ";
}
// No agent is registered and none is found here (the tests' home is empty, PATH holds none): no
// agent is named, since none could be registered with.
const std::string k_no_agent =
    "Register tavrel with your agent: none of those `tavrel init` registers with was found here "
    "(`tavrel init --help` lists them)\n"
    "     Any agent takes the command `tavrel mcp` as a stdio server\n";
// The ending of a run that registered no agent and found none. A command passed in, such as
// `tavrel test github`, changes the second step and nothing else.
std::string closing(const std::string& tested = "") {
    return closing_head(tested) + k_no_agent;
}

// The ending after at least one registration. The agents come as the finished phrase, for example
// "Claude Code, Codex CLI and Gemini CLI", so a test also pins the order and the joining words.
std::string closing_after(const std::string& agents, const std::string& tested = "") {
    return closing_head(tested) + "Start your agent (" + agents +
           "): it starts the server (`tavrel mcp`) itself\n";
}

// The server name 'tavrel' is fixed in this text; a test that registers under another name has to
// spell the note out itself.
const std::string k_gemini_note =
    "Note: Gemini CLI runs a project's servers only in a folder it trusts; where it shows "
    "'tavrel' as \"Disabled\", start `gemini` in this folder and trust it when asked (or use its "
    "/permissions command)\n";

// Runs init in-process with a controlled environment on top of the per-test folders. The helpers
// work relative to the current folder, so a test that calls in_folder first gets its repository,
// its run and its reads all in that subfolder.
class InitCommand : public test_support::CommandTest {
  protected:
    void SetUp() override {
        // The base set-up comes first: it creates the folders, points HOME at one of them and
        // changes the current folder, which everything below relies on.
        CommandTest::SetUp();
        // No agent tool is on this PATH: registrations write their files.
        env().set("PATH", "/usr/bin:/bin");
        // Values from the machine running the tests would otherwise leak in. CODEX_HOME, for one,
        // moves the folder in which Codex is looked for.
        env().unset("KIMI_SHARE_DIR");
        env().unset("CODEX_HOME");
        env().unset("TAVREL_NO_NATIVE_MCP");
    }
    // Runs in a folder of that name below the current one.
    void in_folder(const std::string& name) {
        // The path is relative, so a second call would nest a folder in the first. The fixture's
        // TearDown goes back to the old current folder before it deletes the tree.
        fs::create_directories(name);
        fs::current_path(name);
    }
    // Sets up a repository with nothing but an origin address. Nothing is fetched, so the hosts in
    // the tests need not exist.
    static void repository(const std::string& origin) {
        // The address is put between single quotes for the shell, so it must not contain one
        // itself.
        const std::string command =
            "git init -q && git remote add origin '" + origin + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // Returns what was printed, followed by the error if the run failed. Keeping both in one
    // string lets a test see how far a run came before it stopped.
    static std::string init(const Commands::Init& options) {
        std::ostringstream out;
        auto done = run_init(options, out);
        return out.str() + (done ? "" : "error: " + describe(done.error()));
    }
    // Fresh options with the confirmation given in advance, so the run does not depend on a
    // terminal. Each call returns its own copy, which a test can change freely.
    static Commands::Init yes() {
        Commands::Init options;
        options.yes = true;
        return options;
    }
    // Reads the file in the current folder, which after in_folder is not the one project_file()
    // names.
    static std::string file() { return read(".tavrel.toml"); }
};

TEST_F(InitCommand, WithoutATerminalItNeedsYes) {
    // Standard input must not be a terminal here, even when the tests are started from one, so the
    // empty pipe is held for the whole test.
    tavrel::testing::PipedStdin in("");
    Commands::Init options;
    EXPECT_EQ(init(options),
              "error: Non-interactive environment detected. Use --yes flag for non-interactive "
              "mode.");
    // A dry run gets no exemption: without the yes option it is refused with the same message,
    // although it would write nothing.
    options.dry_run = true;
    EXPECT_EQ(init(options),
              "error: Non-interactive environment detected. Use --yes flag for non-interactive "
              "mode.");
    EXPECT_FALSE(fs::exists(".tavrel.toml"));
}

TEST_F(InitCommand, YesTakesTheGitHubRemote) {
    // The folder and the repository are both called widgets, so the context name expected below
    // fits either of them.
    in_folder("widgets");
    // The short SSH form of an address: acme becomes the owner and widgets the repository, with
    // the .git ending dropped. As the host is github.com, no base_url is written.
    repository("git@github.com:acme/widgets.git");
    EXPECT_EQ(init(yes()), "Detected GitHub repository: acme/widgets\nCreated: .tavrel.toml\n" +
                               closing("tavrel test github"));
    EXPECT_EQ(file(), "[contexts.widgets.github]\nowner = \"acme\"\nrepo = \"widgets\"\n");
}

// The new file takes the per-user file's place in this folder: each of its settings that the new
// file does not carry is named with the command that keeps it here, and its sections that no
// command sets are named too. A file that was there already had taken that place before.
TEST_F(InitCommand, ItNamesThePerUserSettingsThatStopApplyingAndHowToKeepThem) {
    // Each setting leads to one outcome below. Owner and repo equal what the remote gives, so they
    // are left out; the single values get a command each; the list of proxy servers has no command
    // and is mentioned as a section to copy.
    write(global_file(), "proxy_mcp_servers = [{ name = \"gw\", url = \"https://gw.example\" }]\n"
                         "[github]\nowner = \"acme\"\nrepo = \"widgets\"\n"
                         "base_url = \"https://ghe.example/api/v3\"\n"
                         "[gitlab]\nproject_id = \"g/p\"\n"
                         "[contexts.home.slack]\nworkspace = \"my team\"\n"
                         "[proxy.secrets]\ncache_ttl_secs = 60\n");
    in_folder("widgets");
    repository("git@github.com:acme/widgets.git");
    // The workspace is the one value with a space, so it is printed in quotes: the command can be
    // pasted into a shell and still pass 'my team' as one argument.
    EXPECT_EQ(init(yes()),
              "Detected GitHub repository: acme/widgets\nCreated: .tavrel.toml\n"
              "In this folder .tavrel.toml takes the place of the per-user configuration (" +
                  global_file().string() +
                  "), whose settings below no longer apply here; to keep them, run:\n"
                  // The active context's own by their short keys, which the new file's active
                  // context takes; owner and repo it has already, the default GitLab address is
                  // no setting of its own.
                  "  tavrel config set github.base_url https://ghe.example/api/v3\n"
                  "  tavrel config set gitlab.project_id g/p\n"
                  "  tavrel config set contexts.home.slack.workspace 'my team'\n"
                  "  tavrel config set proxy.secrets.cache_ttl_secs 60\n"
                  "Its proxy_mcp_servers section no longer applies here either: copy it into "
                  ".tavrel.toml to keep it\n" +
                  closing("tavrel test github"));

    auto forced = yes();
    forced.force = true;
    // This output also names a backup file, whose ending the test does not know, so it looks for
    // the missing notice instead of comparing the whole text.
    const std::string again = init(forced);
    EXPECT_EQ(again.find("takes the place"), std::string::npos) << again;
}

// What the new file sets itself, from the remote, is its choice for this folder: the per-user
// file's other owner and repository are not offered back, since setting them would undo it.
TEST_F(InitCommand, ItOffersNoSettingTheNewFileMakesItself) {
    // Here owner and repo differ from the remote's acme and widgets, so they cannot be left out
    // for being equal: that the new file sets those keys at all is what keeps them off the list.
    // The base_url is not set by it and is offered.
    write(global_file(), "[github]\nowner = \"me\"\nrepo = \"dotfiles\"\n"
                         "base_url = \"https://ghe.example/api/v3\"\n");
    in_folder("widgets");
    repository("git@github.com:acme/widgets.git");
    EXPECT_EQ(init(yes()),
              "Detected GitHub repository: acme/widgets\nCreated: .tavrel.toml\n"
              "In this folder .tavrel.toml takes the place of the per-user configuration (" +
                  global_file().string() +
                  "), whose settings below no longer apply here; to keep them, run:\n"
                  "  tavrel config set github.base_url https://ghe.example/api/v3\n" +
                  closing("tavrel test github"));
}

// The token the user stores for a corporate server must not be sent to the public service.
TEST_F(InitCommand, ASelfHostedRemoteKeepsItsHost) {
    in_folder("project");
    // The path has three parts, and all of it, group/sub/project, becomes the project_id. The host
    // goes into the url, without the path.
    repository("https://gitlab.corp.example/group/sub/project.git");
    EXPECT_EQ(init(yes()),
              "Detected GitLab repository: group/sub/project\nCreated: .tavrel.toml\n" +
                  closing("tavrel test gitlab"));
    EXPECT_EQ(file(), "[contexts.project.gitlab]\nurl = \"https://gitlab.corp.example\"\n"
                      "project_id = \"group/sub/project\"\n");

    // The same repository now points at another host, given in the SSH form. The file from the
    // first run is still there, so the next run has to be forced.
    ASSERT_EQ(std::system("git remote set-url origin git@github.corp.example:acme/w.git"), 0);
    auto forced = yes();
    forced.force = true;
    // A name with a space is not a bare key in TOML, so the section header has to carry it in
    // quotes.
    forced.context = "my app";
    EXPECT_NE(init(forced).find("Detected GitHub repository: acme/w\n"), std::string::npos);
    EXPECT_EQ(file(), "[contexts.\"my app\".github]\nowner = \"acme\"\nrepo = \"w\"\n"
                      "base_url = \"https://github.corp.example/api/v3\"\n");
}

TEST_F(InitCommand, WithoutARemoteWritesTheTemplate) {
    EXPECT_EQ(init(yes()), "No git remote detected. Creating minimal config.\n"
                           "Created: .tavrel.toml\n" +
                               closing());
    // The size pins the whole template without repeating it. A change to the template's text has
    // to be followed here and in the backup test, which recognises the template by the same
    // number.
    EXPECT_EQ(file().size(), 440U);
    EXPECT_TRUE(file().starts_with("# Tavrel tools configuration\n"));
}

// The template's advice is `config set github.owner ...`: it must change this file, the one in
// effect, keeping the comments above.
TEST_F(InitCommand, TheTemplatesAdviceChangesTheFileItIsIn) {
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // It makes sure the file below is the template and not a detected set-up.
    ASSERT_EQ(init(yes()).rfind("No git remote detected.", 0), 0U);
    const std::string template_text = file();
    // The owner is set first and creates the [github] section; the repository then has to join
    // that section and not open a second one.
    for (const auto& [key, value] :
         {std::pair{"github.owner", "acme"}, {"github.repo", "widgets"}}) {
        std::ostringstream out;
        ASSERT_TRUE(run_config({ConfigCommand::Set{key, value}}, out)) << key;
        EXPECT_EQ(out.str(), std::string("Set ") + key + " = " + value + " (.tavrel.toml)\n");
    }
    // The template must come back byte for byte, comments included, with the new section after it.
    EXPECT_EQ(file(), template_text + "\n[github]\nowner = \"acme\"\nrepo = \"widgets\"\n");
    std::ostringstream got;
    // Reading the key back through the command shows that the section is not only in the file but
    // in effect.
    ASSERT_TRUE(run_config({ConfigCommand::Get{"github.owner"}}, got));
    EXPECT_EQ(got.str(), "acme\n");
    // Neither command may have fallen back to the per-user file, which would have been created by
    // it.
    EXPECT_FALSE(fs::exists(global_file()));
}

TEST_F(InitCommand, ProxyOnlySkipsDetection) {
    // The remote would be detected in an ordinary run. The expected output has neither the
    // "Detected" line nor the one about a missing remote, so detection did not take place.
    repository("git@github.com:acme/widgets.git");
    Commands::Init options = yes();
    options.proxy = "https://mcp.example.com/mcp";
    options.proxy_only = true;
    EXPECT_EQ(init(options), "Created: .tavrel.toml\n" + closing());
    // Only the address was given, so the rest shows the defaults: the name proxy, no
    // authentication and the streamable-http transport. Without a token there is no token_key
    // line.
    EXPECT_EQ(file(),
              "[[proxy_mcp_servers]]\nname = \"proxy\"\nurl = \"https://mcp.example.com/mcp\"\n"
              "auth_type = \"none\"\ntransport = \"streamable-http\"\n");
}

TEST_F(InitCommand, ARemoteConfigurationSkipsDetectionUnlessAsked) {
    in_folder("widgets");
    repository("git@github.com:acme/widgets.git");
    auto options = yes();
    // The address of a remote configuration is enough to skip detection, although a usable remote
    // is there and proxy_only is not set.
    options.remote_config_url = "https://cfg.example.com/t.toml";
    EXPECT_EQ(init(options), "Created: .tavrel.toml\n" + closing());
    EXPECT_EQ(file(), "[remote_config]\nurl = \"https://cfg.example.com/t.toml\"\n");

    // The first run left its file behind, so the second needs force as well as the request for
    // detection.
    options.force = true;
    options.detect_git = true;
    EXPECT_NE(init(options).find("Detected GitHub repository: acme/widgets\n"), std::string::npos);
    // Detection adds to the remote configuration and does not replace it: the context comes first
    // and the remote_config section after it.
    EXPECT_EQ(file(), "[contexts.widgets.github]\nowner = \"acme\"\nrepo = \"widgets\"\n\n"
                      "[remote_config]\nurl = \"https://cfg.example.com/t.toml\"\n");
}

TEST_F(InitCommand, TheDryRunNamesTheKeysNeverTheSecrets) {
    Commands::Init options;
    options.yes = true;
    options.dry_run = true;
    options.proxy = "https://mcp.example.com";
    options.proxy_only = true;
    options.proxy_token = "tok-secret-1";
    options.remote_config_url = "https://cfg.example.com";
    options.remote_config_token = "tok-secret-2";
    options.claude = true;
    options.forge = true;
    options.kimi = true;
    const std::string out = init(options);
    // The whole output is compared, so neither token value can appear anywhere in it. The key name
    // is built from the entry's name: with the default name proxy it is proxy.proxy.token. Giving
    // a token also turns the authentication to bearer. The registrations come in the order Claude,
    // Kimi, ForgeCode.
    EXPECT_EQ(out, "[dry-run] Would create: .tavrel.toml\n\n"
                   "[[proxy_mcp_servers]]\nname = \"proxy\"\nurl = \"https://mcp.example.com\"\n"
                   "auth_type = \"bearer\"\ntoken_key = \"proxy.proxy.token\"\n"
                   "transport = \"streamable-http\"\n\n"
                   "[remote_config]\nurl = \"https://cfg.example.com\"\n"
                   "token_key = \"remote_config.token\"\n\n"
                   "\n[dry-run] Would store 2 token(s) in keychain:\n"
                   "  - proxy.proxy.token\n  - remote_config.token\n"
                   "\n[dry-run] Would register tavrel MCP server in Claude Code\n"
                   "\n[dry-run] Would register tavrel MCP server in Kimi CLI\n"
                   "\n[dry-run] Would register tavrel MCP server in ForgeCode\n");
    // A dry run leaves neither the configuration nor the file that the ForgeCode registration
    // would write.
    EXPECT_FALSE(fs::exists(".tavrel.toml"));
    EXPECT_FALSE(fs::exists(".mcp.json"));
}

// One set of authentication options and the lines they give. An empty option stands for a flag
// that was not passed, and the expected text is what belongs between the url and transport lines.
struct ProxyCase {
    std::optional<std::string> token;
    std::optional<std::string> token_key;
    std::optional<config::ProxyAuthType> auth_type;
    std::string expected;
};

TEST_F(InitCommand, TheProxyEntryFollowsItsOptions) {
    // A token alone gives bearer and a key named after the entry, proxy.corp.token. A key given by
    // the user is taken as it is. An explicit type wins over bearer, yet the token's key is still
    // written. A type without token or key writes no token_key.
    const std::vector<ProxyCase> cases = {
        {"t", std::nullopt, std::nullopt,
         "auth_type = \"bearer\"\ntoken_key = \"proxy.corp.token\"\n"},
        {std::nullopt, "vault.key", std::nullopt,
         "auth_type = \"bearer\"\ntoken_key = \"vault.key\"\n"},
        {"t", std::nullopt, config::ProxyAuthType::None,
         "auth_type = \"none\"\ntoken_key = \"proxy.corp.token\"\n"},
        {std::nullopt, std::nullopt, config::ProxyAuthType::ApiKey, "auth_type = \"api_key\"\n"},
    };
    for (const auto& c : cases) {
        Commands::Init options;
        options.yes = true;
        // The dry run prints the document and leaves no file, so the cases can follow each other
        // without force and no token has to be stored.
        options.dry_run = true;
        options.proxy = "U";
        options.proxy_only = true;
        options.proxy_name = "corp";
        options.proxy_transport = ProxyTransport::Sse;
        options.proxy_token = c.token;
        options.proxy_token_key = c.token_key;
        options.proxy_auth_type = c.auth_type;
        const std::string out = init(options);
        // Anchoring the text between the url and transport lines makes a surplus line fail too,
        // for instance a token_key in the last case.
        EXPECT_NE(out.find("name = \"corp\"\nurl = \"U\"\n" + c.expected + "transport = \"sse\"\n"),
                  std::string::npos)
            << out;
    }
}

TEST_F(InitCommand, AnExistingFileIsKeptUnlessForced) {
    write(project_file(), "old = true\n");
    EXPECT_EQ(init(yes()), "error: Config file already exists: .tavrel.toml\n"
                           "Use --force to overwrite (will create backup)");
    auto dry = yes();
    dry.dry_run = true;
    // The dry run reports the same obstacle but counts as a success, so the text has no "error: "
    // in front.
    EXPECT_EQ(init(dry), "[dry-run] Config file already exists: .tavrel.toml\n"
                         "[dry-run] Use --force to overwrite (will create backup)\n");
    dry.force = true;
    // Even with force the dry run mentions no backup, and the count further down would be three if
    // it had made one.
    EXPECT_EQ(init(dry).find("Created backup"), std::string::npos);

    auto forced = yes();
    forced.force = true;
    // The first run backs up the old text and the second backs up the template the first one
    // wrote, so the two backups have different contents.
    const std::string first = init(forced);
    const std::string second = init(forced);
    ASSERT_TRUE(first.starts_with("No git remote detected. Creating minimal config.\n"
                                  "Created backup: .tavrel.toml.backup."))
        << first;
    // Two forced runs in one second keep both earlier files.
    std::vector<std::string> backups;
    for (const auto& entry : fs::directory_iterator("."))
        if (entry.path().filename().string().starts_with(".tavrel.toml.backup."))
            backups.push_back(read(entry.path()));
    // A folder is listed in no particular order, so the backups are sorted by their text. The
    // template starts with "#", which sorts before the "o" of the old file, so it is at index 0.
    std::sort(backups.begin(), backups.end());
    // Were both backups given the same name, the second would take the first one's place and a
    // single file would be left.
    ASSERT_EQ(backups.size(), 2U);
    EXPECT_EQ(backups[1], "old = true\n");
    EXPECT_EQ(backups[0].size(), 440U);
    EXPECT_NE(second.find("Created backup: "), std::string::npos);
}

// Registration is asked for by flag. Without one, init names the agents it finds here and the
// command that registers them, and that command, run next, registers them and keeps the file.
TEST_F(InitCommand, WithoutAnAgentFlagItNamesTheAgentsFoundAndTheCommandThatRegistersThem) {
    const fs::path home = std::getenv("HOME");
    // The folders in the home are the trace by which these agents are found; none of their
    // programs needs to be on PATH.
    for (const char* folder : {".claude", ".codex", ".gemini"})
        fs::create_directories(home / folder);
    EXPECT_EQ(init(yes()), "No git remote detected. Creating minimal config.\n"
                           "Created: .tavrel.toml\n" +
                               closing_head() +
                               "Register tavrel with the agents found here (Claude Code, Codex "
                               "CLI and Gemini CLI):\n"
                               "       tavrel init --claude --codex-cli --gemini\n"
                               "     The agent then starts the server (`tavrel mcp`) itself\n");
    // Kept to show later that registering leaves the file exactly as it was.
    const std::string written = file();

    Commands::Init advised;
    // Neither yes nor force is set, just as in the command that init printed. With nothing but
    // agent flags and a file already there, the run needs no confirmation and does not fail on the
    // file.
    advised.claude = advised.codex_cli = advised.gemini = true;
    auto dry = advised;
    dry.dry_run = true;
    EXPECT_EQ(init(dry), "[dry-run] Would keep .tavrel.toml as it is (--force rewrites it, "
                         "keeping a backup)\n"
                         "[dry-run] Would register tavrel MCP server in Claude Code\n"
                         "[dry-run] Would register tavrel MCP server in Codex CLI\n"
                         "[dry-run] Would register tavrel MCP server in Gemini CLI\n");
    // The dry run before this must not have registered anything, or the real run below would prove
    // little.
    EXPECT_FALSE(fs::exists(home / ".claude.json"));
    EXPECT_EQ(init(advised),
              "Keeping .tavrel.toml as it is (--force rewrites it, keeping a backup)\n"
              "Registering 'tavrel' MCP server in Claude Code...\n"
              "Successfully registered in ~/.claude.json\n"
              "Registering 'tavrel' MCP server in Codex CLI...\n"
              "Successfully registered in " +
                  (home / ".codex" / "config.toml").string() +
                  "\n"
                  "Registering 'tavrel' MCP server in Gemini CLI...\n"
                  "Successfully registered in .gemini/settings.json\n" +
                  k_gemini_note +
                  "\nNext step: Start your agent (Claude Code, Codex CLI and Gemini CLI): it "
                  "starts the server (`tavrel mcp`) itself\n");
    EXPECT_EQ(file(), written);
    EXPECT_NE(read(home / ".claude.json").find("\"tavrel\""), std::string::npos);

    // An option that shapes the file makes it a set-up again, which an existing file refuses.
    advised.context = "other";
    // With the confirmation given, the refusal can be about the existing file alone and not about
    // a missing terminal.
    advised.yes = true;
    EXPECT_EQ(init(advised), "error: Config file already exists: .tavrel.toml\n"
                             "Use --force to overwrite (will create backup)");
}

// A registration skipped because the agent is not installed did nothing: the closing does not
// send the user to start that agent.
TEST_F(InitCommand, AnAgentSkippedAsNotInstalledIsNotToldToStart) {
    Commands::Init options = yes();
    // No .kimi folder is created in this home. The skipped registration is reported but is no
    // error: the file is still created and the run ends with the text for no agent found.
    options.kimi = true;
    EXPECT_EQ(init(options), "No git remote detected. Creating minimal config.\n"
                             "Created: .tavrel.toml\n"
                             "Registering 'tavrel' MCP server in Kimi CLI...\n"
                             "Skipped: Kimi CLI is not installed here (neither kimi on PATH nor " +
                                 (fs::path(std::getenv("HOME")) / ".kimi").string() + ")\n" +
                                 closing());
}

// An agent skipped as not installed is not offered again, even where another of its traces is
// found here (Codex's folder in the home while CODEX_HOME names another): only the agents that
// can be registered with are named.
TEST_F(InitCommand, AnAgentSkippedIsNotOfferedAgain) {
    const fs::path home = std::getenv("HOME");
    for (const char* folder : {".claude", ".codex"})
        fs::create_directories(home / folder);
    // This folder is not created, so Codex counts as not installed although .codex in the home
    // exists. The message has to name the folder that was really looked in.
    env().set("CODEX_HOME", (home / "elsewhere").string());
    Commands::Init options = yes();
    options.codex_cli = true;
    // Codex is missing from both the list and the suggested command, while Claude Code, which was
    // found but not asked for, is offered.
    EXPECT_EQ(init(options),
              "No git remote detected. Creating minimal config.\n"
              "Created: .tavrel.toml\n"
              "Registering 'tavrel' MCP server in Codex CLI...\n"
              "Skipped: Codex CLI is not installed here (neither codex on PATH nor " +
                  (home / "elsewhere").string() + ")\n" + closing_head() +
                  "Register tavrel with the agents found here (Claude Code):\n"
                  "       tavrel init --claude\n"
                  "     The agent then starts the server (`tavrel mcp`) itself\n");
}

// Secrets go to the credential store only; with the keychain switched off they are refused
// rather than kept in memory until the process ends.
TEST_F(InitCommand, ASecretThatCannotBeStoredFailsAfterTheFileIsWritten) {
    Commands::Init options;
    options.yes = true;
    options.proxy = "U";
    options.proxy_only = true;
    // The fixture sets TAVREL_SKIP_KEYCHAIN unless a test asks for the keychain, so there is no
    // store that takes this token.
    options.proxy_token = "tok-secret";
    options.claude = true;
    const std::string out = init(options);
    // The order is file, then secrets, then registrations. The file therefore exists when storing
    // fails, and just the start is compared because the cause follows the arrow.
    EXPECT_TRUE(out.starts_with("Created: .tavrel.toml\nerror: Failed to store proxy.proxy.token "
                                "in keychain <- "))
        << out;
    // Claude was asked for, so the missing line shows that the failed secret stopped the run
    // before any registration.
    EXPECT_EQ(out.find("Registering"), std::string::npos);
    EXPECT_EQ(file().find("tok-secret"), std::string::npos);
    // The file names the key under which the token is looked up, and the line above makes sure
    // that the token itself is not in it.
    EXPECT_NE(file().find("token_key = \"proxy.proxy.token\""), std::string::npos);
}

TEST_F(InitCommand, RegistersEveryChosenToolInOrderUnderTheProxyName) {
    // Kimi, Codex and Copilot are installed: their folders are there.
    for (const char* folder : {".kimi", ".codex", ".copilot"})
        fs::create_directories(fs::path(std::getenv("HOME")) / folder);
    Commands::Init options = yes();
    options.proxy = "U";
    options.proxy_only = true;
    // The entry's name also becomes the name of the registered server, so every message below says
    // 'corp' where other tests say 'tavrel'.
    options.proxy_name = "corp";
    options.claude = options.kimi = options.codex_cli = options.copilot = options.gemini =
        options.opencode = options.forge = true;
    const std::string out = init(options);
    const fs::path home = fs::path(std::getenv("HOME"));
    // Claude, Gemini, OpenCode and ForgeCode are registered although no folder was made for them.
    // Files in the project are printed by their relative path, Claude's with "~", and the others
    // in the home by their full path. The Gemini note is written out because it carries the name
    // 'corp'.
    EXPECT_EQ(out, "Created: .tavrel.toml\n"
                   "Registering 'corp' MCP server in Claude Code...\n"
                   "Successfully registered in ~/.claude.json\n"
                   "Registering 'corp' MCP server in Kimi CLI...\n"
                   "Successfully registered in " +
                       (home / ".kimi" / "mcp.json").string() +
                       "\n"
                       "Registering 'corp' MCP server in Codex CLI...\n"
                       "Successfully registered in " +
                       (home / ".codex" / "config.toml").string() +
                       "\n"
                       "Registering 'corp' MCP server in Copilot CLI...\n"
                       "Successfully registered in " +
                       (home / ".copilot" / "mcp-config.json").string() +
                       "\n"
                       "Registering 'corp' MCP server in Gemini CLI...\n"
                       "Successfully registered in .gemini/settings.json\n"
                       "Note: Gemini CLI runs a project's servers only in a folder it trusts; "
                       "where it shows 'corp' as \"Disabled\", start `gemini` in this folder and "
                       "trust it when asked (or use its /permissions command)\n"
                       "Registering 'corp' MCP server in OpenCode...\n"
                       "Successfully registered in opencode.json\n"
                       "Registering 'corp' MCP server in ForgeCode...\n"
                       "Successfully registered in .mcp.json\n" +
                       closing_after("Claude Code, Kimi CLI, Codex CLI, Copilot CLI, Gemini CLI, "
                                     "OpenCode and ForgeCode"));
    EXPECT_NE(read(home / ".claude.json").find("\"corp\""), std::string::npos);
}

TEST_F(InitCommand, AFailingRegistrationStopsTheRest) {
    // This is valid JSON but a list, so there is no object to which a server could be added.
    write(fs::current_path() / "opencode.json", "[]");
    Commands::Init options = yes();
    options.proxy = "U";
    options.proxy_only = true;
    options.opencode = options.forge = true;
    const std::string out = init(options);
    // Without a proxy name the server is registered as 'tavrel', not under the entry's default
    // name proxy. The start of the output is left out of the comparison, as the failure at its end
    // is what matters.
    EXPECT_TRUE(out.ends_with("Registering 'tavrel' MCP server in OpenCode...\n"
                              "error: OpenCode config exists but is not a JSON object. Please fix "
                              "it manually or delete it."))
        << out;
    // ForgeCode comes after OpenCode in the order of registrations, so its file must be missing
    // once OpenCode has failed.
    EXPECT_FALSE(fs::exists(".mcp.json"));
}

// A link in the project may lead anywhere: the files init writes there are never written (nor
// backed up) through one that leads out of it, whatever it points at; one that stays inside is
// followed.
TEST_F(InitCommand, FilesOfTheProjectAreNotWrittenThroughLinksLeadingOut) {
    // The folder lies beside the current one, so it is outside the project made below but still in
    // the test's own tree, which TearDown deletes.
    const fs::path outside = fs::current_path().parent_path() / "elsewhere";
    fs::create_directories(outside);
    write(outside / "theirs.toml", "mine = true\n");
    write(outside / "theirs.json", "{\"mine\": true}");
    in_folder("project");
    struct Case {
        const char* what;
        fs::path link;
        fs::path target;
        bool target_exists;
        std::string error;
    };
    // The cases link each file init may write: the configuration, with its target there and
    // missing, and the files of three agents. For Gemini the folder is the link, so the refused
    // path is the settings.json below it. A missing target matters because writing through such a
    // link would create the file outside.
    const Case cases[] = {
        {"config file", ".tavrel.toml", outside / "theirs.toml", true,
         "error: Failed to write configuration file <- refusing to write through a symbolic "
         "link that leads out of the project: .tavrel.toml -> " +
             (outside / "theirs.toml").string()},
        {"dangling config file", ".tavrel.toml", outside / "new.toml", false,
         "error: Failed to write configuration file <- refusing to write through a symbolic "
         "link that leads out of the project: .tavrel.toml -> " +
             (outside / "new.toml").string()},
        {"forge file", ".mcp.json", outside / "theirs.json", true,
         "error: Failed to write forge config <- refusing to write through a symbolic link that "
         "leads out of the project: " +
             (fs::current_path() / ".mcp.json").string() + " -> " +
             (outside / "theirs.json").string()},
        {"opencode file", "opencode.json", outside / "theirs.json", true,
         "error: Failed to write opencode config <- refusing to write through a symbolic link "
         "that leads out of the project: " +
             (fs::current_path() / "opencode.json").string() + " -> " +
             (outside / "theirs.json").string()},
        {"gemini folder", ".gemini", outside, true,
         "error: Failed to write gemini config <- refusing to write through a symbolic link "
         "that leads out of the project: " +
             (fs::current_path() / ".gemini" / "settings.json").string() + " -> " +
             (outside / "settings.json").string()},
    };
    env().set("TAVREL_NO_NATIVE_MCP", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left. Removing a symbolic link takes away the link and not
        // what it points to, so the outside folder survives the Gemini case.
        for (const char* name : {".tavrel.toml", ".mcp.json", "opencode.json", ".gemini"})
            fs::remove_all(name);
        fs::create_symlink(c.target, c.link);
        Commands::Init options = yes();
        // Force gets past the refusal of an existing file, so that the run reaches the backup and
        // the write, which are tested here.
        options.force = true;
        // All three registrations are asked for in each case. They run in the order Gemini,
        // OpenCode, ForgeCode, so for the ForgeCode link the other two have succeeded before the
        // error, and only the end of the output is compared.
        options.forge = options.opencode = options.gemini = true;
        const std::string out = init(options);
        EXPECT_TRUE(out.ends_with(c.error)) << out;
        EXPECT_EQ(read(outside / "theirs.toml"), "mine = true\n");
        EXPECT_EQ(read(outside / "theirs.json"), "{\"mine\": true}");
        EXPECT_FALSE(fs::exists(outside / "new.toml"));
        EXPECT_FALSE(fs::exists(outside / "settings.json"));
        // A backup would copy the outside file's text into the project, so none may be there even
        // in the case where the configuration link has a real target.
        for (const auto& entry : fs::directory_iterator("."))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".tavrel.toml.backup"));
    }

    // Inside the project a link is followed.
    for (const char* name : {".tavrel.toml", ".mcp.json", "opencode.json", ".gemini"})
        fs::remove_all(name);
    // The helper creates the folder shared as well. An empty object is a file to which a server
    // can be added.
    write("shared/real.json", "{}");
    // A relative target is resolved from the folder holding the link, so this one stays inside the
    // project.
    fs::create_symlink("shared/real.json", ".mcp.json");
    Commands::Init options = yes();
    options.forge = true;
    EXPECT_TRUE(init(options).ends_with(closing_after("ForgeCode")));
    // The entry has to arrive in the linked file, and the link has to remain one: replacing it
    // with a regular file would pass the run but leave the shared file without the entry.
    EXPECT_NE(read("shared/real.json").find("\"tavrel\""), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(".mcp.json"));
}

// A configuration file that is a hard link to a file elsewhere (a link can be made to any file
// the user may read) is replaced by a new file: the other name keeps its text.
TEST_F(InitCommand, AConfigFileWithAnotherNameElsewhereIsReplacedNotRewritten) {
    const fs::path outside = fs::current_path().parent_path() / "elsewhere";
    write(outside / "theirs.toml", "mine = true\n");
    in_folder("project");
    // Both names now stand for one file with a link count of 2. Nothing in the path shows this,
    // unlike a symbolic link, and writing in place would change the text under both names.
    fs::create_hard_link(outside / "theirs.toml", ".tavrel.toml");
    Commands::Init options = yes();
    options.force = true;
    EXPECT_TRUE(init(options).ends_with(closing()));
    EXPECT_EQ(read(outside / "theirs.toml"), "mine = true\n");
    // A count of 1 on both sides means that the names no longer share a file. It also shows that
    // the backup is a copy: had the old file been renamed to serve as the backup, the outside name
    // would still count 2.
    EXPECT_EQ(fs::hard_link_count(outside / "theirs.toml"), 1U);
    EXPECT_EQ(fs::hard_link_count(".tavrel.toml"), 1U);
    EXPECT_NE(file(), "mine = true\n");
}

// The program itself on a terminal where no token can be kept (the keychain switched off, or no
// session bus to reach one): the token is not asked for, a line says how to provide it, and the
// wizard's answers still become the file.
TEST_F(InitCommand, TheProgramOnATerminalWithoutAKeychainFinishesTheSetUp) {
    in_folder("widgets");
    repository("git@github.com:acme/widgets.git");
    // One reason why no token can be kept, and the start of the line the user must see. The second
    // hint ends open, because the detail after "no keychain answers here" is not fixed by the
    // test.
    struct Case {
        const char* mode;
        bool switched_off;
        std::string hint;
    };
    const Case cases[] = {
        {"switched off", true,
         "GitHub token cannot be stored here. Set TAVREL_GITHUB_TOKEN=<token> in the environment "
         "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)"},
        {"no session bus", false,
         "GitHub token cannot be stored here. Set TAVREL_GITHUB_TOKEN=<token> in the environment, "
         "or start a Secret Service on the session bus to keep it in the keychain (no keychain "
         "answers here: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The second round would find the file of the first and not start as a new set-up. In the
        // first round there is nothing to remove, which is no error.
        fs::remove(".tavrel.toml");
        // This unsets TAVREL_SKIP_KEYCHAIN, so it has to come before the line that sets it for the
        // switched-off case. In the other order both rounds would test the missing session bus.
        without_keychain();
        if (c.switched_off)
            env().set("TAVREL_SKIP_KEYCHAIN", "1");
        // Each pair is a text to wait for on the screen and the keys to send then. Enter alone
        // accepts what is offered: the owner and name read from the remote, and No for GitHub
        // Enterprise, so no base_url is written.
        const auto run = tavrel::testing::run_in_pty(
            [] {
                // A successful execl replaces the process and does not return, so the text after
                // it comes back only when the program could not be started. The argument list has
                // to end in a null pointer of pointer type, hence the cast.
                const std::string program = tavrel::testing::program_path();
                ::execl(program.c_str(), program.c_str(), "init", static_cast<char*>(nullptr));
                return std::string("exec failed");
            },
            {{"Context name [widgets]: ", "\r"},
             {"> [x] GitHub", "\r"},
             {"Repository owner [acme]: ", "\r"},
             {"Repository name [widgets]: ", "\r"},
             {"Use GitHub Enterprise? [y/N] ", "\r"}});
        // An empty result means that the program was really started; the exit status below is then
        // its own.
        EXPECT_EQ(run.result, "");
        // The exit code can be read only if the process ended by itself, so that is tested first.
        // On a failure the whole screen is printed.
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.screen;
        EXPECT_NE(run.screen.find(c.hint), std::string::npos) << run.screen;
        // The question about storing the token must not appear: the hint takes its place, as an
        // answer could not be kept.
        EXPECT_EQ(run.screen.find("in keychain?"), std::string::npos) << run.screen;
        EXPECT_EQ(run.screen.find("WARN"), std::string::npos) << run.screen;
        EXPECT_NE(run.screen.find("Created: .tavrel.toml"), std::string::npos) << run.screen;
        EXPECT_NE(run.screen.find("Initialization complete!"), std::string::npos) << run.screen;
        // The answers give the same file as the run with yes on the same remote, so the missing
        // keychain costs the user nothing but the stored token.
        EXPECT_EQ(file(), "[contexts.widgets.github]\nowner = \"acme\"\nrepo = \"widgets\"\n");
    }
}

} // namespace
} // namespace cmd_init_test
} // namespace tavrel::cli
