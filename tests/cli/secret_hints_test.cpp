// Where no keychain keeps secrets (switched off, or none answering on a machine without a session
// bus), the commands that store or need a token say how to provide it here: its environment
// variable, or starting a Secret Service; never a command this mode refuses.
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/cmd_config.hpp"
#include "cli/cmd_fixture.hpp"
#include "cli/cmd_test.hpp"
#include "github_factories.hpp"

namespace tavrel::cli {
namespace secret_hints_test {
namespace {

using test_support::describe;

class SecretHints : public test_support::CommandTest {
  protected:
    // The keychain's own words for why it did not answer depend on the machine's bus library:
    // they are shown as {reason}.
    static std::string shown(std::string text) {
        static const std::regex reason("Couldn't access platform secure storage: [^)]*");
        return std::regex_replace(text, reason, "{reason}");
    }
    std::string set_secret(std::string value) {
        std::ostringstream out;
        auto done = run_config({ConfigCommand::SetSecret{"github.token", std::move(value)}}, out);
        return shown(done ? "=" + out.str() : describe(done.error()));
    }
    std::string test(std::string provider) {
        std::ostringstream out;
        auto done = testing::run_awaitable(run_test(
            Commands::Test{std::move(provider)}, out,
            test_support::fake_github_factories(std::make_shared<test_support::GitHubBuild>())));
        return shown(out.str() + (done ? "" : describe(done.error())));
    }
};

TEST_F(SecretHints, EachModeNamesTheWayThatWorksThere) {
    write(project_file(), "[github]\nowner = \"octo\"\nrepo = \"hello\"\n"
                          "[slack]\nworkspace = \"acme\"\n");
    struct Case {
        const char* mode;
        bool switched_off;
        std::string set_secret;
        std::string test_github;
        std::string test_slack;
    };
    const Case cases[] = {
        {"switched off", true,
         "Failed to store secret <- Storage error: the secret 'github.token' was not stored: "
         "TAVREL_SKIP_KEYCHAIN is set, which keeps secrets in environment variables only (set "
         "TAVREL_GITHUB_TOKEN instead, or unset TAVREL_SKIP_KEYCHAIN to use the keychain)",
         "GitHub token not set. Set TAVREL_GITHUB_TOKEN=<token> in the environment "
         "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)",
         "Slack bot token not set. Set TAVREL_SLACK_TOKEN=<xoxb-token> in the environment "
         "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)"},
        {"no session bus", false,
         "Failed to store secret <- Storage error: the secret 'github.token' was not stored: no "
         "keychain answers here ({reason}); set TAVREL_GITHUB_TOKEN instead, or start a Secret "
         "Service on the session bus to keep it in the keychain",
         "GitHub token not set. Set TAVREL_GITHUB_TOKEN=<token> in the environment, or start a "
         "Secret Service on the session bus to keep it in the keychain (no keychain answers here: "
         "{reason})",
         "Slack bot token not set. Set TAVREL_SLACK_TOKEN=<xoxb-token> in the environment, or "
         "start a Secret Service on the session bus to keep it in the keychain (no keychain "
         "answers here: {reason})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        without_keychain();
        if (c.switched_off)
            env().set("TAVREL_SKIP_KEYCHAIN", "1");
        // A secret from standard input is refused before it is read.
        EXPECT_EQ(set_secret("-"), c.set_secret);
        EXPECT_EQ(set_secret("s3cret-value"), c.set_secret);
        EXPECT_EQ(test("github"), c.test_github);
        EXPECT_EQ(test("slack"), c.test_slack);
    }
}

} // namespace
} // namespace secret_hints_test
} // namespace tavrel::cli
