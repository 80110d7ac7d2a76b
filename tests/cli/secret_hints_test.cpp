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
#include "doctor/doctor.hpp"
#include "github_factories.hpp"
#include "log/log.hpp"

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

// After `init`, a context of its own; the token given in the environment under the shared key. The
// keychain is still asked first for the context's own token (which would win), and its failure
// on a machine without one is no news when the environment has the token: nothing is logged.
TEST_F(SecretHints, ASharedTokenInTheEnvironmentNeedsNoWordFromAMissingKeychain) {
    write(project_file(), "active_context = \"repo\"\n[contexts.repo.github]\nowner = "
                          "\"octo\"\nrepo = \"hello\"\n");
    without_keychain();
    env().set("TAVREL_GITHUB_TOKEN", "ghp_0123456789abcdefghij");
    log::Capture capture;
    EXPECT_EQ(test("github").find("not set"), std::string::npos);
    for (const auto& event : capture.events())
        EXPECT_LT(event.level, log::Level::Warn) << event.message;
}

// The README's set-up on a machine without a keychain, as the doctor reports it: a keychain not
// used is information while the environment holds the token, and said once, as a warning, where
// it does not; the keychain is never asked there, so nothing is logged either.
TEST_F(SecretHints, TheDoctorSaysOnceThatNoKeychainIsUsed) {
    write(global_file(), "[github]\nowner = \"octocat\"\nrepo = \"hello\"\n");
    const auto report = [](std::vector<std::string> checks) {
        doctor::DoctorOptions options;
        options.checks = std::move(checks);
        options.make_context = [](bool verbose) {
            return doctor::build_doctor_context(doctor::default_context_sources(), verbose);
        };
        options.check_for_update = []() -> boost::asio::awaitable<maintenance::UpdateCheckResult> {
            co_return maintenance::UpdateCheckResult{"1.0.0", std::nullopt, false, "standalone",
                                                     "tavrel upgrade"};
        };
        std::ostringstream out;
        auto status = testing::run_awaitable(doctor::run_doctor(std::move(options), out));
        const std::string text = out.str();
        const auto from = text.find("\nEnvironment\n");
        return shown(std::to_string(status ? *status : -1) + ":" +
                     (from == std::string::npos ? text : text.substr(from)));
    };
    for (const bool switched_off : {true, false}) {
        SCOPED_TRACE(switched_off ? "switched off" : "no session bus");
        without_keychain();
        if (switched_off)
            env().set("TAVREL_SKIP_KEYCHAIN", "1");
        const std::string keychain = switched_off
                                         ? "Keychain switched off (TAVREL_SKIP_KEYCHAIN is set)"
                                         : "No keychain answers here ({reason})";
        log::Capture capture;
        env().set("TAVREL_GITHUB_TOKEN", "ghp_0123456789abcdefghij");
        EXPECT_EQ(report({"environment.credential_store", "credentials.github"}),
                  "0:\nEnvironment\n  [INFO] " + keychain +
                      ": secrets are read from environment variables only\n\nCredentials\n  [PASS] "
                      "GitHub token found\n\nSummary: 0 error(s), 0 warning(s), 2 passed, 0 "
                      "skipped\n");
        env().unset("TAVREL_GITHUB_TOKEN");
        EXPECT_EQ(
            report({"environment.credential_store", "credentials.github", "providers.github"}),
            "2:\nEnvironment\n  [WARN] " + keychain +
                ", and no environment variable holds github.token\n\nCredentials\n  [ERR] "
                "GitHub token missing\n     Run: export TAVREL_GITHUB_TOKEN=<token>\n\n"
                "Provider Connectivity\n  [SKIP] Skipped because github credentials are "
                "missing for context 'default'\n\nSummary: 1 error(s), 1 warning(s), 0 "
                "passed, 1 skipped\n");
        for (const auto& event : capture.events())
            EXPECT_LT(event.level, log::Level::Warn) << event.message;
    }
}

} // namespace
} // namespace secret_hints_test
} // namespace tavrel::cli
