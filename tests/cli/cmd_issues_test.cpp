// `tavrel issues` and `tavrel mrs`: the section and token they need, the filters they hand over,
// the lines they print, and the client they build from the section.
#include "cli/cmd_issues.hpp"

#include <sstream>

#include "cli/cmd_fixture.hpp"
#include "config/load.hpp"
#include "github_factories.hpp"
#include "providers/gitlab/gitlab_stub.hpp"
#include "providers/jira/client.hpp"
#include "support/child.hpp"
#include "support/loopback_server.hpp"
#include "support/paths.hpp"

namespace tavrel::cli {
namespace cmd_issues_test {
namespace {

using test_support::describe;
using test_support::GitHubBuild;

// The smallest section that names a repository. It ends in a newline so that a test can append to
// it: a further key such as base_url still lands in [github], and a new table header starts
// cleanly.
constexpr std::string_view k_github = "[github]\nowner = \"octo\"\nrepo = \"hello\"\n";

// The key is given as it is printed, prefix included ("gh#1"). Fields not set here keep their
// defaults, which is enough because a listed line shows key, title and labels.
core::Issue issue(std::string key, std::string title, std::vector<std::string> labels = {}) {
    core::Issue out;
    out.key = std::move(key);
    out.title = std::move(title);
    out.labels = std::move(labels);
    return out;
}

// The branches are fixed, so a line listed from this helper ends in "(feature -> main)".
core::MergeRequest pull(std::string key, std::string state, std::string title) {
    core::MergeRequest out;
    out.key = std::move(key);
    out.state = std::move(state);
    out.title = std::move(title);
    out.source_branch = "feature";
    out.target_branch = "main";
    return out;
}

// Runs both commands in-process against one fake GitHub and one output stream. GoogleTest builds a
// new fixture for each test, so nothing carries over between tests, but within a test the stream
// and the fake keep what earlier calls left in them.
class QuickListing : public test_support::CommandTest {
  protected:
    // The base set-up comes first because the file and the variable go through its helpers. A test
    // thus starts with a usable section and token, and one that needs another configuration writes
    // the same file again.
    void SetUp() override {
        CommandTest::SetUp();
        write(project_file(), k_github);
        env().set("TAVREL_GITHUB_TOKEN", "ghp_from_env");
    }

    // Drives the coroutine to its end and hands back its result, so a test can assert on success
    // or on the error. The text goes to the stream that mrs() also writes to.
    core::Result<void> issues(std::string state = "open", std::uint32_t limit = 20) {
        return testing::run_awaitable(run_issues(Commands::Issues{std::move(state), limit}, m_out,
                                                 fake_github_factories(m_github)));
    }
    core::Result<void> mrs(std::string state = "open", std::uint32_t limit = 20) {
        return testing::run_awaitable(run_mrs(Commands::Mrs{std::move(state), limit}, m_out,
                                              fake_github_factories(m_github)));
    }

    GitHubBuild& github() { return *m_github; }
    testing::CallScript& script() { return m_github->script(); }
    // Everything printed since the test began, not just by the last call: an expectation after a
    // second command has to include the first one's text.
    std::string printed() const { return m_out.str(); }

  private:
    // Shared with the factories, so that after a command has finished the test can still read what
    // the provider was built from, which token it got and which calls were made.
    std::shared_ptr<GitHubBuild> m_github = std::make_shared<GitHubBuild>();
    std::ostringstream m_out;
};

TEST_F(QuickListing, IssuesAreListedAfterAHeaderAndAnEmptyLine) {
    // No label, two labels and one label: without labels the brackets are left out altogether, and
    // several are joined with a comma and a space.
    github().answer_issues({issue("gh#1", "Crash on start"), issue("gh#2", "Slow", {"x", "y"}),
                            issue("gh#3", "Typo", {"docs"})});
    ASSERT_TRUE(issues());
    EXPECT_EQ(printed(), "Issues (3):\n"
                         "\n"
                         "  gh#1 - Crash on start\n"
                         "  gh#2 - Slow [x, y]\n"
                         "  gh#3 - Typo [docs]\n");
}

TEST_F(QuickListing, PullRequestsShowTheirStateLetterAndBranches) {
    github().answer_pulls({pull("gh#4", "open", "Add cache"), pull("gh#5", "draft", "WIP")});
    ASSERT_TRUE(mrs());
    EXPECT_EQ(printed(), "Pull Requests (2):\n"
                         "\n"
                         "  [O] gh#4 - Add cache (feature -> main)\n"
                         "  [D] gh#5 - WIP (feature -> main)\n");
}

TEST(MergeRequestStateLetter, ComparesTheStateTextExactly) {
    // Both "open" and "opened" give O, as GitHub and GitLab spell that state differently. Case
    // matters, so "Open" falls through to "?", as do an unknown state and an empty one.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"open", "O"},  {"opened", "O"}, {"merged", "M"}, {"closed", "C"},
        {"draft", "D"}, {"Open", "?"},   {"locked", "?"}, {"", "?"},
    };
    for (const auto& [state, letter] : cases)
        EXPECT_EQ(merge_request_state_letter(state), letter) << state;
}

TEST_F(QuickListing, NothingFoundNamesTheStateAsTyped) {
    // The fake has been given no answer here, and so returns an empty list. That counts as success
    // with a message, not as a failure.
    ASSERT_TRUE(issues("all"));
    EXPECT_EQ(printed(), "No issues found with state: all\n");
    ASSERT_TRUE(mrs("Merged"));
    // The first line is still there because the stream is never cleared. "Merged" keeps its
    // capital, so the message shows the argument itself and not a normalised state.
    EXPECT_EQ(printed(), "No issues found with state: all\n"
                         "No pull requests found with state: Merged\n");
}

TEST_F(QuickListing, TheFiltersCarryOnlyStateAndLimit) {
    ASSERT_TRUE(issues("closed", 5));
    // The expected filter is a default one with two fields set, and the whole is compared. If the
    // command began to fill in another field, the equality would fail.
    core::IssueFilter issue_filter;
    issue_filter.state = "closed";
    issue_filter.limit = 5;
    EXPECT_EQ(script().arg<core::IssueFilter>("get_issues"), issue_filter);

    // A limit of 0 is handed on as it is, not replaced by the default of 20.
    ASSERT_TRUE(mrs("all", 0));
    core::MergeRequestFilter mr_filter;
    mr_filter.state = "all";
    mr_filter.limit = 0;
    EXPECT_EQ(script().arg<core::MergeRequestFilter>("get_merge_requests"), mr_filter);
}

TEST_F(QuickListing, TheProviderIsBuiltFromTheTopLevelSectionAndThePlainToken) {
    // No active_context is named, so the top-level section is the one to use although a named
    // context also has a GitHub section.
    write(project_file(), "[github]\nowner = \"octo\"\nrepo = \"hello\"\n"
                          "base_url = \"https://ghe.example/api/v3\"\n"
                          "[contexts.work.github]\nowner = \"other\"\nrepo = \"repo\"\n");
    // A decoy: the token of a context that is not active must not be picked up, and the last
    // expectation would show it if it were.
    env().set("TAVREL_CONTEXTS_WORK_GITHUB_TOKEN", "ghp_context");
    ASSERT_TRUE(issues());
    ASSERT_TRUE(github().built_from);
    EXPECT_EQ(*github().built_from,
              (config::GitHubConfig{"octo", "hello", "https://ghe.example/api/v3"}));
    EXPECT_EQ(github().token, "ghp_from_env");
}

// The active context is read, as the server reads it: `active_context`, else "default" (the
// top-level sections), else the first name, as in the file `init` writes for a clone.
TEST_F(QuickListing, TheActiveContextIsListed) {
    struct Case {
        const char* name;
        std::string file;
        config::GitHubConfig built_from;
        std::string token;
    };
    // In the first file active_context has to precede the section, since in TOML a key after a
    // table header belongs to that table. The second file has neither that key nor a top-level
    // section, so its single context is used.
    const Case cases[] = {
        {"active_context",
         "active_context = \"work\"\n" + std::string(k_github) +
             "[contexts.work.github]\nowner = \"w\"\nrepo = \"r\"\n",
         {"w", "r", std::nullopt},
         "ghp_work"},
        {"the only context",
         "[contexts.widgets.github]\nowner = \"acme\"\nrepo = \"widgets\"\n",
         {"acme", "widgets", std::nullopt},
         "ghp_from_env"},
    };
    // Set for both rounds, but it belongs to the context "work". "widgets" has no token variable
    // of its own and so falls back to TAVREL_GITHUB_TOKEN.
    env().set("TAVREL_CONTEXTS_WORK_GITHUB_TOKEN", "ghp_work");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(project_file(), c.file);
        github().answer_empty();
        ASSERT_TRUE(issues());
        ASSERT_TRUE(github().built_from);
        EXPECT_EQ(*github().built_from, c.built_from);
        EXPECT_EQ(github().token, c.token);
        // Without this reset the check after mrs() would pass on what issues() left behind, even
        // if mrs() had built nothing.
        github().built_from.reset();
        ASSERT_TRUE(mrs());
        ASSERT_TRUE(github().built_from);
        EXPECT_EQ(*github().built_from, c.built_from);
    }
}

// Nothing to list is a failure: a script must not take an empty answer for "no issues".
TEST_F(QuickListing, NoProviderIsAFailureNamingTheKeyToSet) {
    // The key to set depends on the context: with no file content it is the plain github.owner,
    // and in the context "work" it gains the prefix contexts.work. A Slack section does not count
    // as a provider of issues.
    const std::pair<std::string, std::string> cases[] = {
        {"", "No provider configured. Run: tavrel config set github.owner <owner>"},
        {"active_context = \"work\"\n[contexts.work.slack]\n",
         "No provider configured in context 'work'. Run: tavrel config set "
         "contexts.work.github.owner <owner>"},
    };
    for (const auto& [file, error] : cases) {
        write(project_file(), file);
        auto listed = issues();
        ASSERT_FALSE(listed) << file;
        EXPECT_EQ(describe(listed.error()), error);
        auto pulled = mrs();
        ASSERT_FALSE(pulled) << file;
        EXPECT_EQ(describe(pulled.error()), error);
    }
    // Checked once after the loop, which covers both commands in both rounds, because the stream
    // accumulates and built_from would stay set.
    EXPECT_EQ(printed(), "");
    EXPECT_FALSE(github().built_from);
}

TEST_F(QuickListing, FailuresPrintNothing) {
    const std::string no_token =
        "GitHub token not set. Set TAVREL_GITHUB_TOKEN=<token> in the environment "
        "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)";
    struct Case {
        const char* name;
        bool with_token;
        bool provider_fails;
        std::string issues_error;
        std::string mrs_error;
    };
    // describe() joins an error and its causes with " <- ", outermost first. A missing token is
    // reported bare, while a failed call is wrapped in what the command was doing.
    const Case cases[] = {
        {"no token", false, false, no_token, no_token},
        {"provider error", true, true, "Failed to fetch issues <- Unauthorized: Bad credentials",
         "Failed to fetch PRs <- Unauthorized: Bad credentials"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first round takes the token away so that the command fails before any listing. The
        // second keeps it, because the call has to reach the provider to fail there.
        if (!c.with_token)
            env().unset("TAVREL_GITHUB_TOKEN");
        if (c.provider_fails)
            github().fail_every_call(core::CoreError::unauthorized("Bad credentials"));
        auto listed = issues();
        ASSERT_FALSE(listed);
        EXPECT_EQ(describe(listed.error()), c.issues_error);
        auto pulled = mrs();
        ASSERT_FALSE(pulled);
        EXPECT_EQ(describe(pulled.error()), c.mrs_error);
        EXPECT_EQ(printed(), "");
        // Puts the token and the answering fake back, so that a round does not depend on what the
        // one before it changed.
        env().set("TAVREL_GITHUB_TOKEN", "ghp_from_env");
        github().answer_empty();
    }
}

TEST_F(QuickListing, AnUnreadableConfigurationIsTheLoadersError) {
    // The table header is never closed, so the file is not valid TOML.
    write(project_file(), "[github\n");
    auto listed = issues();
    ASSERT_FALSE(listed);
    // Loads the same broken file directly and compares the two texts, which ties the command to
    // the loader's error without pinning the parser's wording here.
    auto loaded = config::load_config();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(describe(listed.error()), describe(loaded.error()));
    EXPECT_EQ(printed(), "");
    EXPECT_FALSE(github().built_from);
}

// The real client, with the section's base_url as its API root (an Enterprise Server's).
TEST_F(QuickListing, TheConfiguredBaseUrlIsTheClientsApiRoot) {
    // GitHub's issues endpoint also returns pull requests, marked by a pull_request member. The
    // second entry is one of these and must be dropped, which is why the header below counts 1 and
    // not 2.
    testing::LoopbackServer server([](const testing::SeenRequest&) {
        return testing::CannedReply{
            200,
            {{"Content-Type", "application/json"}},
            R"([{"id":10,"number":7,"title":"Fix it","state":"open","html_url":"h",)"
            R"("labels":[{"id":1,"name":"bug"}],"created_at":"c","updated_at":"u"},)"
            R"({"id":11,"number":8,"title":"A pull","state":"open","html_url":"h",)"
            R"("created_at":"c","updated_at":"u","pull_request":{"url":"p"}}])"};
    });
    // The root is given with a trailing slash, and the request must still go to
    // "/api/v3/repos/..." with a single one.
    write(project_file(),
          std::string(k_github) + "base_url = \"" + server.url("/api/v3/") + "\"\n");
    std::ostringstream out;
    auto listed = testing::run_awaitable(
        run_issues(Commands::Issues{"open", 20}, out, test_support::real_github_factories()));
    ASSERT_TRUE(listed) << describe(listed.error());
    EXPECT_EQ(out.str(), "Issues (1):\n\n  gh#7 - Fix it [bug]\n");
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1U);
    // Only the start of the target is compared, which leaves the query parameters open.
    EXPECT_TRUE(seen[0].target.starts_with("/api/v3/repos/octo/hello/issues")) << seen[0].target;
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer ghp_from_env");
}

// A listing that fails is one report, "Error:" and its causes, without a log line before it that
// says the same (-v shows that line); and a Not Found, whose reply does not say of what, names
// the repository that was asked for. Driven through the program, whose entry sets the log up.
TEST_F(QuickListing, AFailureIsReportedOnceAndNamesWhatWasNotFound) {
    testing::LoopbackServer server([](const testing::SeenRequest&) {
        return testing::CannedReply{
            404, {{"Content-Type", "application/json"}}, R"({"message": "Not Found"})"};
    });
    write(project_file(), std::string(k_github) + "base_url = \"" + server.url() + "\"\n");
    // Causes are numbered when there are several: the repository sentence is 0 and the server's
    // reply is 1. The "test github" case has a single cause, which is printed without a number.
    const std::string not_found = "\n    1: Not found: {\"message\": \"Not Found\"}\n";
    const std::string repository = "GitHub has no repository octo/hello that the token can see";
    struct Case {
        std::string arguments;
        std::string err; // the whole of standard error, or with -v its end
    };
    const Case cases[] = {
        {"issues", "Error: Failed to fetch issues\n\nCaused by:\n    0: " + repository + not_found},
        {"mrs", "Error: Failed to fetch PRs\n\nCaused by:\n    0: " + repository + not_found},
        {"issues --state closed",
         "Error: Failed to fetch issues\n\nCaused by:\n    0: " + repository + not_found},
        {"test github",
         "Error: GitHub has no signed-in user at the address of github.base_url: is that the root "
         "of its API?\n\nCaused by:\n    Not found: {\"message\": \"Not Found\"}\n"},
        {"-v issues",
         "Error: Failed to fetch issues\n\nCaused by:\n    0: " + repository + not_found},
    };
    for (const auto& c : cases) {
        // The child takes its token from the environment set up by the fixture. The update check
        // is switched off so that it can add nothing to standard error, which is compared as a
        // whole.
        const testing::ChildRun run = testing::run_command(
            "TAVREL_NO_UPDATE_CHECK=1 " + testing::shell_quoted(testing::program_path()) + " " +
                c.arguments,
            project_file().parent_path() / "run.err");
        EXPECT_EQ(run.status, 1) << c.arguments;
        // With -v, log lines come before the report, so its end is compared and the warning is
        // searched for. Without -v the exact comparison is what proves that no log line was
        // written.
        const bool verbose = c.arguments.starts_with("-v");
        if (verbose) {
            EXPECT_TRUE(run.err.ends_with(c.err)) << run.err;
            EXPECT_NE(run.err.find(" WARN tavrel_github::client: GitHub API error response "
                                   "status=404"),
                      std::string::npos)
                << run.err;
        } else {
            EXPECT_EQ(run.err, c.err) << c.arguments;
        }
    }
}

// Offers Jira next to GitHub, so that the section present in the file decides which of them is
// used.
contexts::ProviderFactories jira_and_github_factories() {
    contexts::ProviderFactories factories = test_support::real_github_factories();
    factories.add(&providers::jira::make_provider);
    return factories;
}

// Without a GitHub or GitLab section the issues come from the configured Jira project.
TEST_F(QuickListing, IssuesComeFromJiraWithoutAGitHubSection) {
    testing::LoopbackServer server([](const testing::SeenRequest&) {
        return testing::CannedReply{
            200,
            {{"Content-Type", "application/json"}},
            R"({"startAt":0,"maxResults":20,"total":1,"issues":[{"id":"1","key":"DEV-3",)"
            R"("fields":{"summary":"Fix it","labels":["ui"]}}]})"};
    });
    write(project_file(), "[jira]\nurl = \"" + server.url("/") +
                              "\"\nproject_key = \"DEV\"\nemail = \"ann@example.com\"\n");
    env().set("TAVREL_JIRA_TOKEN", "jira-pat");
    std::ostringstream out;
    auto listed = testing::run_awaitable(
        run_issues(Commands::Issues{"open", 20}, out, jira_and_github_factories()));
    ASSERT_TRUE(listed) << describe(listed.error());
    EXPECT_EQ(out.str(), "Issues (1):\n\n  jira#DEV-3 - Fix it [ui]\n");
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1U);
    // Decoded, the query is: project = "DEV" AND statusCategory != Done ORDER BY updated DESC. The
    // state "open" thus becomes "not Done", and the limit of 20 becomes maxResults. The slash at
    // the end of the configured url is not doubled.
    EXPECT_TRUE(seen[0].target.starts_with(
        "/rest/api/2/search?jql=project+%3D+%22DEV%22+AND+statusCategory+%21%3D+Done+ORDER+BY+"
        "updated+DESC&startAt=0&maxResults=20&"))
        << seen[0].target;
    // The token is sent as a bearer token here, although the section also has an email.
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer jira-pat");

    // Pull and merge requests are the code hosts' alone.
    std::ostringstream mrs_out;
    // Same file and same factories as above, yet the Jira section is passed over and the error is
    // the one given when nothing is configured.
    auto pulled = testing::run_awaitable(
        run_mrs(Commands::Mrs{"open", 20}, mrs_out, jira_and_github_factories()));
    ASSERT_FALSE(pulled);
    EXPECT_EQ(describe(pulled.error()),
              "No provider configured. Run: tavrel config set github.owner <owner>");
    EXPECT_EQ(mrs_out.str(), "");

    // The GitHub token from SetUp is still set, but it does not stand in for Jira's: the error
    // names the variable of the chosen tracker.
    env().unset("TAVREL_JIRA_TOKEN");
    auto no_token = testing::run_awaitable(
        run_issues(Commands::Issues{"open", 20}, out, jira_and_github_factories()));
    ASSERT_FALSE(no_token);
    EXPECT_EQ(describe(no_token.error()),
              "Jira token not set. Set TAVREL_JIRA_TOKEN=<token> in the environment "
              "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)");
}

// Without a GitHub section the GitLab one is listed, with the real client against the stub.
TEST_F(QuickListing, AGitLabSectionIsListedWhenThereIsNoGitHubOne) {
    providers::gitlab::test::GitLabStub stub;
    write(project_file(), "[gitlab]\nurl = \"" + stub.url() + "\"\nproject_id = \"42\"\n");
    env().set("TAVREL_GITLAB_TOKEN", "glpat-x");
    std::ostringstream out;
    const auto factories = test_support::real_code_host_factories();
    ASSERT_TRUE(testing::run_awaitable(run_issues(Commands::Issues{"open", 20}, out, factories)));
    ASSERT_TRUE(testing::run_awaitable(run_mrs(Commands::Mrs{"open", 20}, out, factories)));
    // Both commands wrote to one stream, so the listings follow each other. The merge request
    // shows [M] although open ones were asked for: the letter comes from the state in the stub's
    // reply, not from the filter.
    EXPECT_EQ(out.str(),
              "Issues (1):\n\n"
              "  gitlab#7 - Consequatur vero maxime deserunt laboriosam est voluptas dolorem. "
              "[bug, backend]\n"
              "Merge Requests (1):\n\n"
              "  [M] mr#13 - Fix the login redirect (fix/login -> main)\n");
    auto seen = stub.seen();
    ASSERT_EQ(seen.size(), 2u);
    // The state typed as "open" is translated to GitLab's "opened", and the limit travels as
    // per_page.
    EXPECT_EQ(seen[0].target, "/api/v4/projects/42/issues?state=opened&per_page=20");
    EXPECT_EQ(seen[1].target,
              "/api/v4/projects/42/merge_requests?state=opened&per_page=20&order_by=updated_at&"
              "sort=desc");
    EXPECT_EQ(seen[0].header("PRIVATE-TOKEN"), "glpat-x");
}

TEST_F(QuickListing, GitLabsOwnWordsWhenNothingIsFoundOrTheTokenIsMissing) {
    // This handler replaces the stub's usual replies with an empty list for whatever is requested.
    providers::gitlab::test::GitLabStub stub(
        [](const testing::SeenRequest&) -> std::optional<testing::CannedReply> {
            return testing::CannedReply{200, {{"Content-Type", "application/json"}}, "[]"};
        });
    write(project_file(), "[gitlab]\nurl = \"" + stub.url() + "\"\nproject_id = \"42\"\n");
    const auto factories = test_support::real_code_host_factories();
    std::ostringstream out;
    // Run before the GitLab token is set, so the failure is about the token even though a GitHub
    // one is present.
    auto missing = testing::run_awaitable(run_mrs(Commands::Mrs{"open", 20}, out, factories));
    ASSERT_FALSE(missing);
    EXPECT_EQ(describe(missing.error()),
              "GitLab token not set. Set TAVREL_GITLAB_TOKEN=<token> in the environment "
              "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)");
    env().set("TAVREL_GITLAB_TOKEN", "glpat-x");
    ASSERT_TRUE(testing::run_awaitable(run_mrs(Commands::Mrs{"merged", 5}, out, factories)));
    // The whole stream is compared, which also shows that the earlier failure printed nothing. The
    // wording is "merge requests" here, where GitHub's says "pull requests".
    EXPECT_EQ(out.str(), "No merge requests found with state: merged\n");
}

// A GitHub section that names no repository is not configured: nothing asks for "/repos///issues".
// It is the failure when no other tracker is usable, and passed over for one that is.
TEST_F(QuickListing, ASectionThatNamesNoRepositoryIsNotConfigured) {
    write(project_file(), "[github]\nowner = \"octocat\"\nrepo = \"\"\n");
    // The owner is given, so the message names github.repo alone as the key to set.
    const std::string error = "GitHub is not configured in context 'default': github.repo is "
                              "empty. Run: tavrel config set github.repo <repo>";
    auto listed = issues();
    ASSERT_FALSE(listed);
    EXPECT_EQ(describe(listed.error()), error);
    auto pulled = mrs();
    ASSERT_FALSE(pulled);
    EXPECT_EQ(describe(pulled.error()), error);
    EXPECT_EQ(printed(), "");
    EXPECT_FALSE(github().built_from);

    providers::gitlab::test::GitLabStub stub;
    // The same GitHub section again, now beside a usable GitLab one: the error from above must no
    // longer appear.
    write(project_file(), "[github]\nowner = \"octocat\"\nrepo = \"\"\n[gitlab]\nurl = \"" +
                              stub.url() + "\"\nproject_id = \"42\"\n");
    env().set("TAVREL_GITLAB_TOKEN", "glpat-x");
    std::ostringstream out;
    ASSERT_TRUE(testing::run_awaitable(
        run_mrs(Commands::Mrs{"open", 20}, out, test_support::real_code_host_factories())));
    // rfind with position 0 can match only at the very start, so this is a prefix test. The header
    // is enough to show that GitLab was listed.
    EXPECT_EQ(out.str().rfind("Merge Requests (1):", 0), 0u) << out.str();
}

// Both configured: GitHub is the one listed, as before GitLab had a client.
TEST_F(QuickListing, GitHubWinsOverGitLab) {
    write(project_file(), std::string(k_github) + "[gitlab]\nproject_id = \"42\"\n");
    ASSERT_TRUE(issues());
    // Filled in when the fake GitHub provider is built, so a value here shows which section was
    // chosen.
    ASSERT_TRUE(github().built_from);
}

} // namespace
} // namespace cmd_issues_test
} // namespace tavrel::cli
