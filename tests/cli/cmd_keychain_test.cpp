// The commands that store and read secrets, against a real Secret Service: config set-secret, get
// and list, proxy add --token, with secret-tool as an independent reader of what was stored.
//
// The cases need a session bus of their own, so one test re-runs this program for them under
// scripts/with-secret-service; run directly, the cases skip and say so. With CI set, a missing
// bus or keyring is a failure, never a skip.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/piped_stdin.hpp"
#include "support/pty.hpp"

#include "cli/cmd_config.hpp"
#include "cli/cmd_fixture.hpp"
#include "cli/cmd_init.hpp"
#include "cli/cmd_proxy.hpp"
#include "cli/cmd_test.hpp"
#include "cli/cmd_trace.hpp"
#include "config/proxy.hpp"
#include "mcp/run_awaitable.hpp"
#include "support/paths.hpp"

namespace tavrel::cli {
namespace cmd_keychain_test {
namespace {

namespace fs = std::filesystem;
using test_support::describe;

constexpr const char* k_child_marker = "TAVREL_CLI_KEYCHAIN_CHILD";

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

struct Ran {
    int status = -1;
    std::string out;
};

// Runs a program with `input` on its standard input; collects standard output and, when
// `with_stderr`, standard error with it.
Ran run_program(const std::vector<std::string>& argv, const std::string& input = {},
                bool with_stderr = false) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        if (with_stderr)
            ::dup2(from_child[1], 2);
        ::close(to_child[1]);
        ::close(from_child[0]);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    (void)!::write(to_child[1], input.data(), input.size());
    ::close(to_child[1]);
    Ran ran;
    std::array<char, 4096> buffer{};
    for (ssize_t n; (n = ::read(from_child[0], buffer.data(), buffer.size())) > 0;)
        ran.out.append(buffer.data(), static_cast<std::size_t>(n));
    ::close(from_child[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// What secret-tool finds under the service and key, or "<none>".
std::string secret_tool_lookup(const std::string& key) {
    const Ran ran =
        run_program({"secret-tool", "lookup", "service", "tavrel-tools", "username", key});
    return ran.status == 0 ? ran.out : "<none>";
}

using tavrel::testing::PipedStdin;

TEST(CommandsWithKeychain, RunUnderAThrowAwaySecretService) {
    if (std::getenv(k_child_marker) != nullptr)
        GTEST_SKIP() << "this is the run inside the Secret Service";
    ::setenv(k_child_marker, "1", 1);
    const Ran ran = run_program(
        {tavrel::testing::source_dir().string() + "/scripts/with-secret-service",
         fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=KeychainCommands.*"},
        {}, true);
    ::unsetenv(k_child_marker);
    ASSERT_EQ(ran.status, 0) << ran.out;
    ASSERT_NE(ran.out.find("[  PASSED  ]"), std::string::npos) << ran.out;
    if (ran.out.find("[  SKIPPED ]") != std::string::npos) {
        if (in_ci())
            FAIL() << "CI is set, so the keychain commands may not skip:\n" << ran.out;
        GTEST_SKIP() << "no throw-away Secret Service here:\n" << ran.out;
    }
}

class KeychainCommands : public test_support::CommandTest {
  protected:
    void SetUp() override {
        if (std::getenv(k_child_marker) == nullptr)
            GTEST_SKIP() << "runs inside CommandsWithKeychain.RunUnderAThrowAwaySecretService";
        const char* service = std::getenv("TAVREL_TEST_SECRET_SERVICE");
        if (service == nullptr || std::string(service) != "1") {
            const char* reason = std::getenv("TAVREL_TEST_SECRET_SERVICE_REASON");
            GTEST_SKIP() << "no Secret Service: " << (reason ? reason : "unknown reason");
        }
        if (run_program({"secret-tool", "search", "service", "none"}).status == 127)
            GTEST_SKIP() << "secret-tool is not installed";
        CommandTest::SetUp();
    }
    [[nodiscard]] bool uses_keychain() const override { return true; }

    static std::string config(const ConfigCommand& command) {
        std::ostringstream out;
        auto result = run_config(command, out);
        return result ? "=" + out.str() : describe(result.error());
    }
    static std::string proxy_add(const ProxyCommand::Add& add) {
        std::ostringstream out;
        auto result = run_proxy_add(add, out);
        return result ? "=" + out.str() : describe(result.error());
    }
};

TEST_F(KeychainCommands, SetSecretStoresAndGetAndListShowItMasked) {
    EXPECT_EQ(config({ConfigCommand::SetSecret{"github.token", "ghp_abcdefghijklmnop"}}),
              "=Secret github.token stored in keychain\n");
    EXPECT_EQ(secret_tool_lookup("github.token"), "ghp_abcdefghijklmnop");

    EXPECT_EQ(config({ConfigCommand::Get{"github.token"}}), "=ghp_...mnop (from keychain)\n");
    write(global_file(), "[github]\nowner = \"o\"\nrepo = \"r\"\n\n[gitlab]\nproject_id = \"1\"\n");
    EXPECT_EQ(
        config({ConfigCommand::List{}}),
        "=Configuration (source: " + global_file().string() +
            "):\n\n"
            "[github]\n  owner = o\n  repo = r\n  token = ******* (in keychain)\n\n"
            "[gitlab]\n  url = https://gitlab.com\n  project_id = 1\n  token = (not set)\n\n");

    // An environment variable still wins over the keychain, and is named as the source.
    env().set("TAVREL_GITHUB_TOKEN", "short");
    EXPECT_EQ(config({ConfigCommand::Get{"github.token"}}),
              "=***** (from environment variable TAVREL_GITHUB_TOKEN)\n");
    // One set to nothing (as agents hand on an unset one) hides nothing.
    env().set("TAVREL_GITHUB_TOKEN", "");
    EXPECT_EQ(config({ConfigCommand::Get{"github.token"}}), "=ghp_...mnop (from keychain)\n");

    // An empty secret would be stored as nothing any reader takes: refused, the old one kept.
    EXPECT_EQ(config({ConfigCommand::SetSecret{"github.token", ""}}),
              "Failed to store secret <- Storage error: the secret 'github.token' is empty, and an "
              "empty value counts as no secret");
    EXPECT_EQ(secret_tool_lookup("github.token"), "ghp_abcdefghijklmnop");
}

TEST_F(KeychainCommands, ADashReadsTheSecretFromStandardInput) {
    std::string out;
    {
        PipedStdin in("piped-secret-value\nnext line\n");
        out = config({ConfigCommand::SetSecret{"gitlab.token", "-"}});
    }
    EXPECT_EQ(out, "=Secret gitlab.token stored in keychain\n");
    EXPECT_EQ(secret_tool_lookup("gitlab.token"), "piped-secret-value");

    PipedStdin empty("");
    EXPECT_EQ(config({ConfigCommand::SetSecret{"jira.token", "-"}}),
              "Failed to read the secret from standard input <- no secret on standard input");
    EXPECT_EQ(secret_tool_lookup("jira.token"), "<none>");
}

TEST_F(KeychainCommands, ProxyAddStoresTheTokenAfterSavingTheServer) {
    ProxyCommand::Add add;
    add.name = "s";
    add.url = "https://u.example.com";
    add.token = "tok-12345";
    EXPECT_EQ(proxy_add(add), "=Stored token in keychain as 'proxy.s.token'\n"
                              "Added proxy 's' -> https://u.example.com\n"
                              "  transport: streamable-http\n"
                              "  auth_type: bearer\n"
                              "  token_key: proxy.s.token\n"
                              "\n"
                              "Config saved to: " +
                                  global_file().string() + "\n");
    EXPECT_EQ(secret_tool_lookup("proxy.s.token"), "tok-12345");
    EXPECT_EQ(read(global_file()), "[[proxy_mcp_servers]]\n"
                                   "name = \"s\"\n"
                                   "url = \"https://u.example.com\"\n"
                                   "auth_type = \"bearer\"\n"
                                   "token_key = \"proxy.s.token\"\n"
                                   "transport = \"streamable-http\"\n");

    // An explicit `none` keeps the token and its key; a dash reads the token from standard input.
    ProxyCommand::Add none;
    none.name = "t";
    none.url = "https://t.example.com";
    none.token = "-";
    none.token_key = "vault.t";
    none.auth_type = config::ProxyAuthType::None;
    PipedStdin in("tok-from-stdin\n");
    const std::string out = proxy_add(none);
    EXPECT_EQ(
        out.rfind(
            "=Stored token in keychain as 'vault.t'\nAdded proxy 't' -> https://t.example.com\n"
            "  transport: streamable-http\n  auth_type: none\n  token_key: vault.t\n",
            0),
        0u)
        << out;
    EXPECT_EQ(secret_tool_lookup("vault.t"), "tok-from-stdin");
}

// init keeps the secrets it is given in the credential store, never in the file it writes.
TEST_F(KeychainCommands, InitStoresItsTokensInTheKeychain) {
    Commands::Init init;
    init.yes = true;
    init.proxy = "https://mcp.example.com";
    init.proxy_only = true;
    init.proxy_token = "tok-proxy-1";
    init.remote_config_url = "https://cfg.example.com";
    init.remote_config_token = "tok-remote-2";
    std::ostringstream out;
    auto done = run_init(init, out);
    ASSERT_TRUE(done) << describe(done.error());
    EXPECT_EQ(out.str().rfind("Created: .tavrel.toml\n"
                              "Stored proxy.proxy.token in keychain\n"
                              "Stored remote_config.token in keychain\n",
                              0),
              0u)
        << out.str();
    EXPECT_EQ(secret_tool_lookup("proxy.proxy.token"), "tok-proxy-1");
    EXPECT_EQ(secret_tool_lookup("remote_config.token"), "tok-remote-2");
    const std::string file = read(project_file());
    EXPECT_EQ(file.find("tok-"), std::string::npos) << file;
    EXPECT_NE(file.find("token_key = \"remote_config.token\""), std::string::npos) << file;
}

// `tavrel init` on a terminal in a repository whose remote is on GitHub, every question taking its
// default, and `token_keys` typed at the token's prompt.
tavrel::testing::PtyRun init_in_a_repository(const std::string& token_keys) {
    EXPECT_EQ(std::system("git init -q && git remote add origin git@github.com:acme/widgets.git"),
              0);
    return tavrel::testing::run_in_pty(
        [] {
            const std::string program = tavrel::testing::program_path();
            ::execl(program.c_str(), program.c_str(), "init", static_cast<char*>(nullptr));
            return std::string("exec failed");
        },
        {{"Context name [work]: ", "\r"},
         {"> [x] GitHub", "\r"},
         {"Repository owner [acme]: ", "\r"},
         {"Repository name [widgets]: ", "\r"},
         {"Use GitHub Enterprise? [y/N] ", "\r"},
         {"Store GitHub token in keychain? [Y/n] ", "\r"},
         {"GitHub token: ", token_keys}});
}

// Where the keychain answers, the advice is to store the token there, and the wizard asks for it
// and keeps what was typed.
TEST_F(KeychainCommands, WhereTheKeychainAnswersTokensAreAskedForAndStored) {
    run_program({"secret-tool", "clear", "service", "tavrel-tools", "username", "github.token"});
    write(project_file(), "[github]\nowner = \"octo\"\nrepo = \"hello\"\n");
    auto missing = testing::run_awaitable(run_test(Commands::Test{"github"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(describe(missing.error()),
              "GitHub token not set. Run: tavrel config set-secret github.token <token>");

    fs::remove(project_file());
    const auto run = init_in_a_repository("ghp_typed_at_the_prompt\r");
    EXPECT_EQ(run.result, "");
    EXPECT_NE(run.screen.find("Stored github.token in keychain"), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("Initialization complete!"), std::string::npos) << run.screen;
    EXPECT_EQ(secret_tool_lookup("github.token"), "ghp_typed_at_the_prompt");
}

// An empty answer at the token's prompt skips that token and names the command that sets it
// later; every earlier answer is kept and the set-up finishes.
TEST_F(KeychainCommands, AnEmptyTokenIsSkippedAndTheSetUpFinishes) {
    run_program({"secret-tool", "clear", "service", "tavrel-tools", "username", "github.token"});
    const auto run = init_in_a_repository("\r");
    EXPECT_EQ(run.result, "");
    EXPECT_NE(run.screen.find("GitHub token skipped. Run: tavrel config set-secret github.token"),
              std::string::npos)
        << run.screen;
    EXPECT_NE(run.screen.find("Initialization complete!"), std::string::npos) << run.screen;
    EXPECT_EQ(secret_tool_lookup("github.token"), "<none>");
    std::ifstream written(project_file());
    const std::string text((std::istreambuf_iterator<char>(written)), {});
    EXPECT_NE(text.find("owner = \"acme\""), std::string::npos) << text;
}

// A secret kept only in the keychain, without any vendor prefix, is masked in a trace as one from
// the environment is: wherever it stands in the payload, also percent-encoded.
TEST_F(KeychainCommands, ATraceMasksSecretsKeptOnlyInTheKeychain) {
    env().unset("TAVREL_TRACE_REDACTION");
    const std::string secret = "Kc7-plain/secret+value";
    ASSERT_EQ(config({ConfigCommand::SetSecret{"jira.token", secret}}),
              "=Secret jira.token stored in keychain\n");
    const fs::path dir = fs::current_path() / "session";
    fs::create_directories(dir);
    const TraceCommand event{
        TraceCommand::Event{dir.string(), "01HZ0000000000000000000000", "s", "note",
                            R"({"said":"the jira token is )" + secret +
                                R"( ok","url":"https://x.test/?t=Kc7-plain%2Fsecret%2Bvalue"})"}};
    std::ostringstream out;
    auto appended = run_trace(event, out);
    ASSERT_TRUE(appended) << describe(appended.error());
    const std::string written = read(dir / "trace.jsonl");
    EXPECT_EQ(written.find("Kc7-plain"), std::string::npos) << written;
    EXPECT_NE(written.find("the jira token is <redacted:credential> ok"), std::string::npos)
        << written;
}

} // namespace
} // namespace cmd_keychain_test
} // namespace tavrel::cli
