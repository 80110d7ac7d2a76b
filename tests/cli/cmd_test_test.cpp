// `tavrel test <provider>`: which section and secret each provider word needs, what is printed
// before and after the check, and the exit-status error of a failed check.
#include "cli/cmd_test.hpp"

#include <map>
#include <set>
#include <sstream>

#include "cli/cmd_config.hpp"
#include "cli/command_context.hpp"

#include "cli/cmd_fixture.hpp"
#include "config/load.hpp"
#include "github_factories.hpp"
#include "providers/clickup/client.hpp"
#include "providers/gitlab/gitlab_stub.hpp"
#include "storage/credential_store.hpp"
#include "support/loopback_server.hpp"
#include "support/map_store.hpp"

namespace tavrel::cli {
namespace cmd_test_test {
namespace {

using test_support::describe;
using test_support::GitHubBuild;

class ProviderTest : public test_support::CommandTest {
  protected:
    core::Result<void> check(std::string provider) {
        return testing::run_awaitable(
            run_test(Commands::Test{std::move(provider)}, m_out, fake_github_factories(m_github)));
    }

    GitHubBuild& github() { return *m_github; }
    testing::CallScript& script() { return m_github->script(); }
    std::string printed() const { return m_out.str(); }

  private:
    std::shared_ptr<GitHubBuild> m_github = std::make_shared<GitHubBuild>();
    std::ostringstream m_out;
};

using tavrel::testing::MapStore;

// The quick commands read a context's token as the server does: its own key, then the shared one,
// a store failure being the answer only when neither has a value (a locked keychain is not
// reported as a token never set).
TEST(CommandContextSecret, IsFoundAsTheServerFindsIt) {
    struct Case {
        const char* what;
        std::map<std::string, std::string, std::less<>> values;
        std::set<std::string, std::less<>> failing;
        std::string expected;
    };
    const Case cases[] = {
        {"the own key wins",
         {{"contexts.w.github.token", "own"}, {"github.token", "s"}},
         {},
         "=own"},
        {"an empty own key is none",
         {{"contexts.w.github.token", ""}, {"github.token", "s"}},
         {},
         "=s"},
        {"a failing own key does not hide the shared one",
         {{"github.token", "s"}},
         {"contexts.w.github.token"},
         "=s"},
        {"a failing own key without any value is the answer",
         {},
         {"contexts.w.github.token"},
         "!Storage error: locked"},
        {"nothing anywhere", {}, {}, "absent"},
    };
    CommandContext context;
    context.name = "w";
    context.named = true;
    for (const auto& c : cases) {
        MapStore store;
        store.values = c.values;
        store.failing = c.failing;
        auto got = command_context_secret(store, context, "github");
        const std::string shown = !got   ? "!" + got.error().to_string()
                                  : *got ? "=" + **got
                                         : "absent";
        EXPECT_EQ(shown, c.expected) << c.what;
    }
}

constexpr std::string_view k_all_sections = "[github]\nowner = \"octo\"\nrepo = \"hello\"\n"
                                            "[gitlab]\nproject_id = \"42\"\n"
                                            "[clickup]\nlist_id = \"900\"\n"
                                            "[jira]\nurl = \"https://acme.atlassian.net\"\n"
                                            "project_key = \"DEV\"\nemail = \"a@acme.io\"\n"
                                            "[slack]\nworkspace = \"acme\"\n";

// The command line lets no other word through; a caller that passes one gets a failure, never a
// success that checked nothing.
TEST_F(ProviderTest, AnUnknownProviderWordFailsNamingTheKnownOnesAndChecksNothing) {
    write(project_file(), k_all_sections);
    const std::string allowed = "Allowed: github, gitlab, clickup, jira, slack";
    // Words are matched byte for byte, so a capitalised name is unknown too.
    const std::pair<const char*, std::string> cases[] = {
        {"GitHub", "Unknown provider: GitHub. " + allowed + ". Did you mean github?"},
        {"bitbucket", "Unknown provider: bitbucket. " + allowed},
        {"", "Unknown provider: . " + allowed},
    };
    for (const auto& [word, error] : cases) {
        auto checked = check(word);
        ASSERT_FALSE(checked) << word;
        EXPECT_EQ(describe(checked.error()), error);
    }
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(script().count("get_current_user"), 0);
    EXPECT_EQ(test_provider_words(),
              (std::vector<std::string_view>{"github", "gitlab", "clickup", "jira", "slack"}));
}

// The sections of the active context count, as for the server; a named context's hint names its
// own keys, since a top-level section would form a context "default" of its own instead.
TEST_F(ProviderTest, AMissingSectionOrTokenIsTheRowsErrorWithNothingPrinted) {
    struct Case {
        const char* provider;
        const char* not_configured;
        const char* not_configured_in_work;
        const char* token_not_set;
    };
    const Case cases[] = {
        {"github", "GitHub not configured. Run: tavrel config set github.owner <owner>",
         "GitHub not configured in context 'work'. Run: tavrel config set "
         "contexts.work.github.owner <owner>",
         "GitHub token not set. Set TAVREL_GITHUB_TOKEN=<token> in the environment "
         "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)"},
        {"gitlab", "GitLab not configured. Run: tavrel config set gitlab.url <url>",
         "GitLab not configured in context 'work'. Run: tavrel config set contexts.work.gitlab.url "
         "<url>",
         "GitLab token not set. Set TAVREL_GITLAB_TOKEN=<token> in the environment "
         "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)"},
        {"clickup", "ClickUp not configured. Run: tavrel config set clickup.list_id <list_id>",
         "ClickUp not configured in context 'work'. Run: tavrel config set "
         "contexts.work.clickup.list_id <list_id>",
         "ClickUp token not set. Set TAVREL_CLICKUP_TOKEN=<token> in the environment "
         "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)"},
        {"jira", "Jira not configured. Run: tavrel config set jira.url <url>",
         "Jira not configured in context 'work'. Run: tavrel config set contexts.work.jira.url "
         "<url>",
         "Jira token not set. Set TAVREL_JIRA_TOKEN=<token> in the environment "
         "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)"},
        {"slack",
         "Slack not configured. Run: tavrel config set slack.team_id <team-id> or tavrel config "
         "set slack.workspace <name>",
         "Slack not configured in context 'work'. Run: tavrel config set "
         "contexts.work.slack.team_id <team-id> or tavrel config set contexts.work.slack.workspace "
         "<name>",
         "Slack bot token not set. Set TAVREL_SLACK_TOKEN=<xoxb-token> in the environment "
         "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)"},
    };
    // The same sections in the context work.
    std::string in_context(k_all_sections);
    for (auto at = in_context.find('['); at != std::string::npos; at = in_context.find('[', at + 1))
        in_context.insert(at + 1, "contexts.work.");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        write(project_file(), "");
        auto absent = check(c.provider);
        ASSERT_FALSE(absent);
        EXPECT_EQ(describe(absent.error()), c.not_configured);

        // The active context work has no sections; the top-level ones are another context's.
        write(project_file(),
              "active_context = \"work\"\n[contexts.work]\n" + std::string(k_all_sections));
        auto elsewhere = check(c.provider);
        ASSERT_FALSE(elsewhere);
        EXPECT_EQ(describe(elsewhere.error()), c.not_configured_in_work);

        for (const std::string& file : {std::string(k_all_sections), in_context}) {
            write(project_file(), file);
            auto no_token = check(c.provider);
            ASSERT_FALSE(no_token);
            EXPECT_EQ(describe(no_token.error()), c.token_not_set);
        }
    }
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(script().count("get_current_user"), 0);
}

// What `init` writes in a clone of a GitHub repository: the context named after the folder.
TEST_F(ProviderTest, TheActiveContextIsTheOneTested) {
    write(project_file(), "[contexts.widgets.github]\nowner = \"acme\"\nrepo = \"widgets\"\n");
    env().set("TAVREL_GITHUB_TOKEN", "ghp_shared");
    github().answer_user(core::User{"1", "octocat", "The Octocat", {}, {}});
    ASSERT_TRUE(check("github"));
    EXPECT_EQ(printed(), "Testing GitHub connection...\n"
                         "  Repository: acme/widgets\n"
                         "  Authenticated as: octocat (The Octocat)\n"
                         "\n"
                         "GitHub connection successful!\n");
    EXPECT_EQ(github().token, "ghp_shared");
    ASSERT_TRUE(github().built_from);
    EXPECT_EQ(*github().built_from, (config::GitHubConfig{"acme", "widgets", std::nullopt}));

    // The context's own secret comes first, as the server takes it.
    env().set("TAVREL_CONTEXTS_WIDGETS_GITHUB_TOKEN", "ghp_widgets");
    ASSERT_TRUE(check("github"));
    EXPECT_EQ(github().token, "ghp_widgets");
}

// A token variable set to nothing (as agents hand on one that is unset for them) is no token: the
// next name is read, and without one the token is missing, not "tested" without authorisation.
TEST_F(ProviderTest, AnEmptyTokenVariableIsNoToken) {
    write(project_file(), k_all_sections);
    env().set("TAVREL_GITHUB_TOKEN", "");
    auto missing = check("github");
    ASSERT_FALSE(missing);
    EXPECT_EQ(describe(missing.error()),
              "GitHub token not set. Set TAVREL_GITHUB_TOKEN=<token> in the environment "
              "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)");
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(script().count("get_current_user"), 0);

    env().set("GITHUB_TOKEN", "ghp_bare");
    ASSERT_TRUE(check("github"));
    EXPECT_EQ(github().token, "ghp_bare");
}

// A section that names no repository (or project, or list) is not configured: it is never tested
// against "/repos//" and reported as working.
TEST_F(ProviderTest, ASectionWithAnEmptyRequiredSettingIsNotConfigured) {
    struct Case {
        const char* provider;
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {"github", "[github]\nowner = \"octocat\"\nrepo = \"\"\n",
         "GitHub is not configured in context 'default': github.repo is empty. Run: tavrel "
         "config set github.repo <repo>"},
        {"github", "[contexts.w.github]\nowner = \"\"\nrepo = \" \"\n",
         "GitHub is not configured in context 'w': contexts.w.github.owner and "
         "contexts.w.github.repo are empty. Run: tavrel config set contexts.w.github.owner "
         "<owner> and tavrel config set contexts.w.github.repo <repo>"},
        {"gitlab", "[gitlab]\nproject_id = \"\"\n",
         "GitLab is not configured in context 'default': gitlab.project_id is empty. Run: tavrel "
         "config set gitlab.project_id <project_id>"},
        {"jira",
         "[jira]\nurl = \"https://acme.atlassian.net\"\nproject_key = \"DEV\"\nemail = \"\"\n",
         "Jira is not configured in context 'default': jira.email is empty. Run: tavrel config "
         "set jira.email <email>"},
    };
    env().set("TAVREL_GITHUB_TOKEN", "ghp_x").set("TAVREL_GITLAB_TOKEN", "glpat-x");
    env().set("TAVREL_JIRA_TOKEN", "t");
    for (const auto& c : cases) {
        write(project_file(), c.file);
        auto result = check(c.provider);
        ASSERT_FALSE(result) << c.file;
        EXPECT_EQ(describe(result.error()), c.error);
    }
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(script().count("get_current_user"), 0);
}

// The README's own path after `init`, which writes the context named after the folder: a short
// key completes that context rather than making a context "default" that takes its place.
TEST_F(ProviderTest, AShortKeyAfterInitEditsTheActiveContext) {
    write(project_file(), "[contexts.widgets.github]\nowner = \"acme\"\nrepo = \"widgets\"\n");
    env().set("TAVREL_GITHUB_TOKEN", "ghp_shared");
    std::ostringstream set_out;
    ASSERT_TRUE(run_config({ConfigCommand::Set{"github.owner", "octocat"}}, set_out).has_value());
    EXPECT_EQ(set_out.str(), "Set contexts.widgets.github.owner = octocat (.tavrel.toml)\n");
    EXPECT_EQ(read(project_file()),
              "[contexts.widgets.github]\nowner = \"octocat\"\nrepo = \"widgets\"\n");
    github().answer_user(core::User{"1", "octocat", "The Octocat", {}, {}});
    ASSERT_TRUE(check("github"));
    EXPECT_EQ(printed(), "Testing GitHub connection...\n"
                         "  Repository: octocat/widgets\n"
                         "  Authenticated as: octocat (The Octocat)\n"
                         "\n"
                         "GitHub connection successful!\n");
}

TEST_F(ProviderTest, GitHubPrintsWhoTheTokenBelongsTo) {
    write(project_file(), k_all_sections);
    env().set("TAVREL_GITHUB_TOKEN", "ghp_x");
    github().answer_user(core::User{"1", "octocat", "The Octocat", {}, {}});
    ASSERT_TRUE(check("github"));
    EXPECT_EQ(printed(), "Testing GitHub connection...\n"
                         "  Repository: octo/hello\n"
                         "  Authenticated as: octocat (The Octocat)\n"
                         "\n"
                         "GitHub connection successful!\n");
    EXPECT_EQ(github().token, "ghp_x");
    EXPECT_EQ(script().count("get_current_user"), 1);
}

TEST_F(ProviderTest, AGitHubUserWithoutANameShowsNoParentheses) {
    write(project_file(), k_all_sections);
    env().set("GITHUB_TOKEN", "ghp_bare_name");
    github().answer_user(core::User{"1", "octocat", std::nullopt, {}, {}});
    ASSERT_TRUE(check("github"));
    EXPECT_NE(printed().find("  Authenticated as: octocat\n"), std::string::npos) << printed();
    EXPECT_EQ(github().token, "ghp_bare_name");
}

// The error is the command's, which the entry reports: the check's lines do not say it again,
// so that a time-out naming its host and limit is read once.
TEST_F(ProviderTest, AFailedGitHubCheckReturnsTheErrorWithoutPrintingItTwice) {
    write(project_file(), k_all_sections);
    env().set("TAVREL_GITHUB_TOKEN", "ghp_x");
    const std::pair<const char*, core::CoreError (*)()> failures[] = {
        {"refused", [] { return core::CoreError::unauthorized("Bad credentials"); }},
        {"silent",
         [] {
             return core::CoreError::timeout("no reply from https://api.github.com within 30 s");
         }},
    };
    for (const auto& [what, failure] : failures) {
        SCOPED_TRACE(what);
        github().fail_every_call(failure());
        const auto before = printed().size();
        auto checked = check("github");
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().to_string(), failure().to_string());
        EXPECT_EQ(printed().substr(before), "Testing GitHub connection...\n"
                                            "  Repository: octo/hello\n"
                                            "\n"
                                            "GitHub connection failed!\n");
    }
}

// Their clients are not in this build: the section and the token are still checked and shown,
// and the command fails rather than claim a connection it never tried.
TEST_F(ProviderTest, ProvidersWithoutAClientShowTheirSettingsAndFail) {
    struct Case {
        const char* provider;
        const char* file;
        const char* printed;
    };
    const Case cases[] = {
        {"gitlab", "[gitlab]\nproject_id = \"42\"\n",
         "Testing GitLab connection...\n"
         "  URL: https://gitlab.com\n"
         "  Project: 42\n"
         "  Not tested: this build has no GitLab client\n"},
        // An address's password never shows, however short.
        {"gitlab", "[gitlab]\nurl = \"http://deploy:PW@gitlab.example.com\"\nproject_id = \"42\"\n",
         "Testing GitLab connection...\n"
         "  URL: http://deploy:<redacted:credential>@gitlab.example.com\n"
         "  Project: 42\n"
         "  Not tested: this build has no GitLab client\n"},
        {"jira",
         "[jira]\nurl = \"https://me:s3cr3t@jira.example.com\"\nproject_key = \"DEV\"\n"
         "email = \"a@acme.io\"\n",
         "Testing Jira connection...\n"
         "  URL: https://me:<redacted:credential>@jira.example.com\n"
         "  Project: DEV\n"
         "  Email: a@acme.io\n"
         "  Not tested: this build has no Jira client\n"},
        {"clickup", "[clickup]\nlist_id = \"900\"\n",
         "Testing ClickUp connection...\n"
         "  List ID: 900\n"
         "  Team ID: (not set)\n"
         "  Hint: Set team_id for custom task IDs (e.g., DEV-42) and better integration:\n"
         "    tavrel config set clickup.team_id <team_id>\n"
         "  Not tested: this build has no ClickUp client\n"},
        {"clickup", "[clickup]\nlist_id = \"900\"\nteam_id = \"123\"\n",
         "Testing ClickUp connection...\n"
         "  List ID: 900\n"
         "  Team ID: 123\n"
         "  Not tested: this build has no ClickUp client\n"},
        {"jira",
         "[jira]\nurl = \"https://acme.atlassian.net\"\nproject_key = \"DEV\"\n"
         "email = \"a@acme.io\"\n",
         "Testing Jira connection...\n"
         "  URL: https://acme.atlassian.net\n"
         "  Project: DEV\n"
         "  Email: a@acme.io\n"
         "  Not tested: this build has no Jira client\n"},
        {"slack", "[slack]\nworkspace = \"acme\"\nteam_id = \"T1\"\n",
         "Testing Slack connection...\n"
         "  Workspace: acme\n"
         "  Team ID: T1\n"
         "  Not tested: this build has no Slack client\n"},
        {"slack", "[slack]\nteam_id = \"T1\"\n",
         "Testing Slack connection...\n"
         "  Team ID: T1\n"
         "  Not tested: this build has no Slack client\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write(project_file(), c.file);
        env().set(storage::env_var_name("TAVREL", std::string(c.provider) + ".token"), "t");
        const auto before = printed().size();
        auto checked = check(c.provider);
        ASSERT_FALSE(checked);
        EXPECT_EQ(describe(checked.error()),
                  std::string("`tavrel test ") + c.provider + "` is not available in this build");
        EXPECT_EQ(printed().substr(before), c.printed);
    }
}

// Whatever messenger the factories build is asked what its token is, and its answer decides.
TEST_F(ProviderTest, AMessengerIsAskedWhatItsTokenIs) {
    core::MessengerTokenInfo covered;
    covered.team = "Acme";
    covered.team_id = "T1";
    covered.user_id = "U1";
    covered.user = "bot";
    covered.bot_id = "B1";
    covered.scopes = {"chat:write", "users:read"};
    core::MessengerTokenInfo lacking = covered;
    lacking.user.reset();
    lacking.bot_id.reset();
    lacking.missing_scopes = {"im:read", "im:history"};
    struct Case {
        const char* what;
        core::Result<core::MessengerTokenInfo> answer;
        const char* printed;
        const char* error; // "" for success
    };
    const Case cases[] = {
        {"every required scope", covered,
         "  Team: Acme (T1)\n  Authenticated as: U1 (bot)\n  Bot ID: B1\n"
         "  Scopes: chat:write, users:read\n\nSlack connection successful!\n",
         ""},
        {"scopes missing", lacking,
         "  Team: Acme (T1)\n  Authenticated as: U1\n  Scopes: chat:write, users:read\n"
         "  Missing scopes: im:read, im:history\n\nSlack connection failed health check!\n",
         "Slack token is missing required scopes: im:read, im:history"},
        {"the service refuses", core::fail(core::CoreError::unauthorized("invalid_auth")),
         "\nSlack connection failed!\n", "Unauthorized: invalid_auth"},
    };
    write(project_file(), "[slack]\nteam_id = \"T1\"\n");
    env().set("TAVREL_SLACK_TOKEN", "xoxb-1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto messenger = std::make_shared<testing::FakeMessenger>();
        if (c.answer)
            messenger->script.answer("check_token", *c.answer);
        else
            messenger->script.fail("check_token", c.answer.error().clone());
        contexts::ProviderFactories factories;
        factories.set(contexts::ProviderKind::Slack, [messenger](const contexts::ProviderSetup&) {
            contexts::BuiltProvider built;
            built.messenger = messenger;
            return built;
        });
        std::ostringstream out;
        auto checked = testing::run_awaitable(run_test(Commands::Test{"slack"}, out, factories));
        EXPECT_EQ(out.str(),
                  std::string("Testing Slack connection...\n  Team ID: T1\n") + c.printed);
        EXPECT_EQ(checked ? std::string() : describe(checked.error()), c.error);
    }
}

TEST_F(ProviderTest, AnUnreadableConfigurationStopsBeforeAnything) {
    write(project_file(), "[github\n");
    auto checked = check("nope");
    ASSERT_FALSE(checked);
    auto loaded = config::load_config();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(describe(checked.error()), describe(loaded.error()));
    EXPECT_EQ(printed(), "");
}

// The real client against an Enterprise Server's API root from the section's base_url.
TEST_F(ProviderTest, GitHubAsksTheConfiguredApiRootForTheUser) {
    testing::LoopbackServer server([](const testing::SeenRequest&) {
        return testing::CannedReply{200,
                                    {{"Content-Type", "application/json"}},
                                    R"({"login":"octocat","id":1,"name":"Mona"})"};
    });
    write(project_file(), "[github]\nowner = \"octo\"\nrepo = \"hello\"\nbase_url = \"" +
                              server.url("/api/v3") + "\"\n");
    env().set("TAVREL_GITHUB_TOKEN", "ghp_x");
    std::ostringstream out;
    auto checked = testing::run_awaitable(
        run_test(Commands::Test{"github"}, out, test_support::real_github_factories()));
    ASSERT_TRUE(checked) << describe(checked.error());
    EXPECT_NE(out.str().find("  Authenticated as: octocat (Mona)\n"), std::string::npos)
        << out.str();
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].target, "/api/v3/user");
}

// The real GitLab client against the loopback stub of GitLab's API: who the token belongs to, or
// why the check failed.
TEST_F(ProviderTest, GitLabAsksTheServerForTheTokensUser) {
    providers::gitlab::test::GitLabStub stub(
        [](const testing::SeenRequest& seen) -> std::optional<testing::CannedReply> {
            if (seen.header("PRIVATE-TOKEN") != "glpat-good")
                return testing::CannedReply{401, {}, R"({"message":"401 Unauthorized"})"};
            return std::nullopt;
        });
    write(project_file(),
          "[gitlab]\nurl = \"" + stub.url("/") + "\"\nproject_id = \"group/project\"\n");
    const std::string header = "Testing GitLab connection...\n"
                               "  URL: " +
                               stub.url("/") +
                               "\n"
                               "  Project: group/project\n";
    struct Case {
        const char* token;
        bool passes;
        std::string printed;
    };
    const Case cases[] = {
        {"glpat-good", true,
         header + "  Authenticated as: john_smith (John Smith)\n\nGitLab connection successful!\n"},
        {"glpat-bad", false, header + "\nGitLab connection failed!\n"},
    };
    for (const auto& c : cases) {
        env().set("TAVREL_GITLAB_TOKEN", c.token);
        std::ostringstream out;
        auto checked = testing::run_awaitable(
            run_test(Commands::Test{"gitlab"}, out, test_support::real_code_host_factories()));
        EXPECT_EQ(checked.has_value(), c.passes) << c.token;
        EXPECT_EQ(out.str(), c.printed);
        if (!c.passes) {
            EXPECT_EQ(describe(checked.error()), R"(Unauthorized: {"message":"401 Unauthorized"})");
        }
        EXPECT_EQ(stub.seen().back().target, "/api/v4/user");
    }
}

// The real ClickUp client against a loopback stub of ClickUp's API: the list probe and its fixed
// user, or why the check failed.
TEST_F(ProviderTest, ClickUpProbesTheList) {
    testing::LoopbackServer stub([](const testing::SeenRequest& seen) {
        if (seen.header("Authorization") != "pk_good")
            return testing::CannedReply{401, {}, R"({"err":"Token invalid","ECODE":"OAUTH_025"})"};
        return testing::CannedReply{200, {}, R"({"tasks":[]})"};
    });
    env().set("TAVREL_CLICKUP_API_ROOT", stub.url("/api/v2"));
    write(project_file(), "[clickup]\nlist_id = \"900\"\nteam_id = \"123\"\n");
    const std::string header = "Testing ClickUp connection...\n"
                               "  List ID: 900\n"
                               "  Team ID: 123\n";
    struct Case {
        const char* token;
        bool passes;
        std::string printed;
    };
    const Case cases[] = {
        {"pk_good", true,
         header +
             "  Authenticated as: clickup-user (ClickUp User)\n\nClickUp connection successful!\n"},
        {"pk_bad", false, header + "\nClickUp connection failed!\n"},
    };
    contexts::ProviderFactories factories;
    factories.add(&providers::clickup::make_provider);
    for (const auto& c : cases) {
        env().set("TAVREL_CLICKUP_TOKEN", c.token);
        std::ostringstream out;
        auto checked = testing::run_awaitable(run_test(Commands::Test{"clickup"}, out, factories));
        EXPECT_EQ(checked.has_value(), c.passes) << c.token;
        EXPECT_EQ(out.str(), c.printed);
        EXPECT_EQ(stub.seen().back().target, "/api/v2/list/900/task?page=0&subtasks=false");
    }
}

} // namespace
} // namespace cmd_test_test
} // namespace tavrel::cli
