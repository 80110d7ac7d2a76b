// The set-up wizard and the token prompts, driven through a pseudo-terminal in real
// repositories made for the test.
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/piped_stdin.hpp"
#include "support/pty.hpp"

#include "onboarding/token_prompt.hpp"
#include "onboarding/wizard.hpp"
#include "scratch.hpp"
#include "storage/credential_chain.hpp"

namespace tavrel::onboarding {
namespace wizard_test {
namespace {

using tavrel::testing::run_in_pty;
using test_support::describe;
using test_support::ScratchTest;
namespace fs = std::filesystem;

// The plan as one line per part, for comparison.
std::string summary(const core::Result<SetupPlan>& plan) {
    // A failed plan has no value to read, so it returns here; success and failure both become one
    // string that a test can compare.
    if (!plan)
        return "error: " + describe(plan.error());
    std::ostringstream s;
    s << "context=" << plan->context_name.value_or("<none>") << "\n";
    if (plan->sections.github)
        s << "github=" << plan->sections.github->owner << "/" << plan->sections.github->repo
          << " base_url=" << plan->sections.github->base_url.value_or("<none>") << "\n";
    if (plan->sections.gitlab)
        s << "gitlab=" << plan->sections.gitlab->url << " " << plan->sections.gitlab->project_id
          << "\n";
    if (plan->sections.clickup)
        s << "clickup=" << plan->sections.clickup->list_id
          << " team=" << plan->sections.clickup->team_id.value_or("<none>") << "\n";
    if (plan->sections.jira)
        s << "jira=" << plan->sections.jira->url << " " << plan->sections.jira->project_key << " "
          << plan->sections.jira->email << "\n";
    // Tokens appear in clear and in the plan's order. A summary without such a line therefore
    // shows that no token was collected.
    for (const auto& [key, token] : plan->tokens)
        s << "token " << key << "=" << token << "\n";
    return s.str();
}

// Starts each test in a folder called widgets with no token variables set, so every prompt and
// default comes from what the test itself arranges.
class Wizard : public ScratchTest {
  protected:
    void SetUp() override {
        // The base must run first: it creates the root that work() builds on.
        ScratchTest::SetUp();
        // Keeps the keychain of whoever runs the tests out of the result.
        env().set("TAVREL_SKIP_KEYCHAIN", "1");
        // A token left over from the developer's shell would count as already present and change
        // which questions are asked.
        for (const char* name : {"TAVREL_GITHUB_TOKEN", "GITHUB_TOKEN", "TAVREL_GITLAB_TOKEN",
                                 "GITLAB_TOKEN", "TAVREL_JIRA_TOKEN", "JIRA_TOKEN"})
            env().unset(name);
        // The folder's name is the default offered in "Context name [widgets]: ", so renaming it
        // breaks most of the dialogues below.
        fs::create_directories(work() / "widgets");
        fs::current_path(work() / "widgets");
    }
    static void repository(const std::string& origin) {
        // The origin goes into a shell command unquoted, so pass only addresses without spaces or
        // shell characters. The && makes a failure of either git command show in the status.
        const std::string command =
            "git init -q && git remote add origin " + origin + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // A keychain that keeps tokens, unless `route` says otherwise.
    static std::string wizard_in_child(const std::optional<std::string>& context = std::nullopt,
                                       const storage::SecretRoute& route = {}) {
        // Meant to be called inside the function given to run_in_pty, with std::cout as the
        // terminal; the returned summary is what tests read as run.result, while run.screen holds
        // what was shown.
        const auto chain = storage::ci_credential_chain();
        auto plan = run_setup_wizard(context, std::cout, chain, route);
        // Pushes out buffered text before returning, so the screen is complete however the child
        // ends.
        std::cout.flush();
        return summary(plan);
    }
};

TEST_F(Wizard, InAGitHubCloneOffersTheRemoteAndRunsTheSectionsInListOrder) {
    // The remote supplies the defaults: acme as owner, widgets as repository with .git dropped,
    // and "no" for Enterprise because the host is github.com.
    repository("git@github.com:acme/widgets.git");
    // Each step pairs a text to wait for with the keys to send. \x1b[B is the down arrow, a space
    // toggles the row under the cursor and \r confirms. The rows run GitHub, GitLab, ClickUp,
    // Jira, so three downs from GitHub reach Jira.
    const auto run = run_in_pty(
        [] { return wizard_in_child(); },
        {{"Context name [widgets]: ", "\r"},
         // GitHub is preselected; Jira is toggled on as well.
         {"> [x] GitHub", "\x1b[B\x1b[B\x1b[B \r"},
         {"Repository owner [acme]: ", "\r"},
         {"Repository name [widgets]: ", "\r"},
         {"Use GitHub Enterprise? [y/N] ", "\r"},
         {"Store GitHub token in keychain? [Y/n] ", "\r"},
         {"GitHub token: ", "ghp_typed\r"},
         {"Jira URL (e.g., https://your-company.atlassian.net): ", "https://acme.atlassian.net\r"},
         {"Project key (e.g., PROJ): ", "PROJ\r"},
         {"Your email (for authentication): ", "me@acme.test\r"},
         {"Store Jira API token in keychain? [Y/n] ", "n"}});
    // Only GitHub has a token line: its store question was accepted with Enter, Jira's was
    // answered with n.
    EXPECT_EQ(run.result, "context=widgets\n"
                          "github=acme/widgets base_url=<none>\n"
                          "jira=https://acme.atlassian.net PROJ me@acme.test\n"
                          "token github.token=ghp_typed\n");
    EXPECT_NE(
        run.screen.find("Tavrel tools configuration setup\r\n================================"),
        std::string::npos)
        << run.screen;
    // Position on the screen stands for the order in which the sections ran.
    EXPECT_LT(run.screen.find("GitHub Configuration"), run.screen.find("Jira Configuration"));
    EXPECT_EQ(run.screen.find("ghp_typed"), std::string::npos) << "the token was echoed";
}

// A self-hosted server is offered with its own address, never the public service's.
TEST_F(Wizard, ASelfHostedRemoteOffersItsOwnHost) {
    // A GitLab path may nest, so all of group/sub/project is offered as the project. GitHub's box
    // is empty and a plain Enter goes on to GitLab's questions, which shows GitLab was the row
    // preselected.
    repository("git@gitlab.corp.example:group/sub/project.git");
    auto run =
        run_in_pty([] { return wizard_in_child(std::string("work")); },
                   {{"Context name [work]: ", "\r"},
                    {"> [ ] GitHub", "\r"},
                    {"GitLab URL [https://gitlab.corp.example]: ", "\r"},
                    {"Project ID (numeric or path like 'owner/repo') [group/sub/project]: ", "\r"},
                    {"Store GitLab token in keychain? [Y/n] ", "n"}});
    EXPECT_EQ(run.result, "context=work\ngitlab=https://gitlab.corp.example group/sub/project\n");

    ASSERT_EQ(std::system("git remote set-url origin https://github.corp.example/acme/w"), 0);
    run = run_in_pty([] { return wizard_in_child(); },
                     {{"Context name [widgets]: ", "\r"},
                      {"> [x] GitHub", "\r"},
                      {"Repository owner [acme]: ", "\r"},
                      {"Repository name [w]: ", "\r"},
                      {"Use GitHub Enterprise? [Y/n] ", "\r"},
                      {"GitHub Enterprise API URL [https://github.corp.example/api/v3]: ", "\r"},
                      {"Store GitHub token in keychain? [Y/n] ", "n"}});
    EXPECT_EQ(run.result,
              "context=widgets\ngithub=acme/w base_url=https://github.corp.example/api/v3\n");
}

// An address is checked as `config set` checks it: one the program could not use (no scheme, so
// a token would go in clear or nowhere) is said and asked for again, never written into a file
// that every later command would refuse.
TEST_F(Wizard, AnAddressConfigSetWouldRefuseIsAskedAgain) {
    // One dialogue and the summary it should end in.
    struct Case {
        std::vector<std::pair<std::string, std::string>> steps;
        std::string result;
    };
    // The common end of each refusal, starting with the quote that closes the refused address.
    // Line ends are \r\n because the terminal turns each newline into that pair.
    const std::string must_start = "'. Must start with http:// or https://\r\n";
    // No repository is made, so nothing is ticked and the number of downs picks the provider: none
    // for GitHub, one for GitLab, three for Jira. The corrected address is sent once the refusal
    // appears, which proves the wizard asks again rather than ending. Yes/no questions take a
    // single key, so y and n have no \r after them.
    const Case cases[] = {
        {{{"Context name [widgets]: ", "\r"},
          {"> [ ] GitHub", " \r"},
          {"Repository owner: ", "acme\r"},
          {"Repository name: ", "w\r"},
          {"Use GitHub Enterprise? [y/N] ", "y"},
          {"GitHub Enterprise API URL: ", "ghe.example.com\r"},
          {"Invalid URL for github.base_url: 'ghe.example.com" + must_start,
           "https://ghe.example.com/api/v3\r"},
          {"Store GitHub token in keychain? [Y/n] ", "n"}},
         "context=widgets\ngithub=acme/w base_url=https://ghe.example.com/api/v3\n"},
        {{{"Context name [widgets]: ", "\r"},
          {"> [ ] GitHub", "\x1b[B \r"},
          {"GitLab URL [https://gitlab.com]: ", "gitlab.corp\r"},
          {"Invalid URL for gitlab.url: 'gitlab.corp" + must_start, "https://gitlab.corp\r"},
          {"Project ID (numeric or path like 'owner/repo')", "7\r"},
          {"Store GitLab token in keychain? [Y/n] ", "n"}},
         "context=widgets\ngitlab=https://gitlab.corp 7\n"},
        {{{"Context name [widgets]: ", "\r"},
          {"> [ ] GitHub", "\x1b[B\x1b[B\x1b[B \r"},
          {"Jira URL (e.g., https://your-company.atlassian.net): ", "acme.atlassian.net\r"},
          {"Invalid URL for jira.url: 'acme.atlassian.net" + must_start,
           "https://acme.atlassian.net\r"},
          {"Project key (e.g., PROJ): ", "P\r"},
          {"Your email (for authentication): ", "me@acme.test\r"},
          {"Store Jira API token in keychain? [Y/n] ", "n"}},
         "context=widgets\njira=https://acme.atlassian.net P me@acme.test\n"},
    };
    for (const auto& c : cases) {
        const auto run = run_in_pty([] { return wizard_in_child(); }, c.steps);
        EXPECT_EQ(run.result, c.result) << run.screen;
    }
}

// An enterprise address short of its API root is kept as typed, with the note `config set` gives.
TEST_F(Wizard, AnEnterpriseAddressWithoutItsApiRootGetsANote) {
    // The step with an empty answer only waits for the note and sends nothing; the next question
    // must follow without the address being asked for again.
    const auto run = run_in_pty(
        [] { return wizard_in_child(); },
        {{"Context name [widgets]: ", "\r"},
         {"> [ ] GitHub", " \r"},
         {"Repository owner: ", "acme\r"},
         {"Repository name: ", "w\r"},
         {"Use GitHub Enterprise? [y/N] ", "y"},
         {"GitHub Enterprise API URL: ", "https://ghe.example.com\r"},
         {"Note: a GitHub Enterprise server's REST API root ends in /api/v3 (https://HOST/api/v3); "
          "calls go to https://ghe.example.com/repos/OWNER/REPO/...\r\n",
          ""},
         {"Store GitHub token in keychain? [Y/n] ", "n"}});
    // The address stays as typed, with no /api/v3 added.
    EXPECT_EQ(run.result, "context=widgets\ngithub=acme/w base_url=https://ghe.example.com\n")
        << run.screen;
}

TEST_F(Wizard, OutsideARepositoryNothingIsPreselected) {
    // The typed name mine replaces the offered one, and two downs reach ClickUp. List ID appears
    // twice because an empty answer is not accepted and the question is repeated.
    const auto run = run_in_pty([] { return wizard_in_child(); },
                                {{"Context name [widgets]: ", "mine\r"},
                                 {"> [ ] GitHub", "\x1b[B\x1b[B \r"},
                                 {"List ID: ", "\r"},
                                 {"List ID: ", "901\r"},
                                 {"Configure Team ID? (required for custom task IDs like DEV-123) "
                                  "[Y/n] ",
                                  "n"},
                                 {"Store ClickUp token in keychain? [Y/n] ", "n"}});
    // Declining the Team ID leaves it unset, not empty.
    EXPECT_EQ(run.result, "context=mine\nclickup=901 team=<none>\n");
}

// Where no token can be kept, none is asked for (it would be lost): each section says how to
// provide its token instead, and the set-up goes on to the end.
TEST_F(Wizard, WhereNoTokenCanBeKeptItSaysHowToProvideOneAndGoesOn) {
    repository("git@github.com:acme/widgets.git");
    // The route handed to the wizard, and the line each of the two sections should show under it.
    struct Case {
        storage::SecretRoute route;
        std::string github_line;
        std::string gitlab_line;
    };
    // With NoKeychain the reason carried by the route, "no bus here", is repeated at the end of
    // the line. EnvironmentOnly carries no reason, and the line names TAVREL_SKIP_KEYCHAIN
    // instead.
    const Case cases[] = {
        {{storage::SecretHome::NoKeychain, "no bus here"},
         "GitHub token cannot be stored here. Set TAVREL_GITHUB_TOKEN=<token> in the environment, "
         "or start a Secret Service on the session bus to keep it in the keychain (no keychain "
         "answers here: no bus here)",
         "GitLab token found in the environment."},
        {{storage::SecretHome::EnvironmentOnly, {}},
         "GitHub token cannot be stored here. Set TAVREL_GITHUB_TOKEN=<token> in the environment "
         "(TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only)",
         "GitLab token found in the environment."},
    };
    // Only GitLab gets a token, so one run covers both outcomes: GitHub has to explain how to
    // supply one, GitLab reports that it found one.
    env().set("GITLAB_TOKEN", "from-the-shell");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.github_line);
        const storage::SecretRoute route = c.route;
        // No step answers a token question: after the Enterprise answer the next prompt awaited is
        // already GitLab's URL.
        const auto run = run_in_pty([route] { return wizard_in_child(std::nullopt, route); },
                                    {{"Context name [widgets]: ", "\r"},
                                     {"> [x] GitHub", "\x1b[B \r"},
                                     {"Repository owner [acme]: ", "\r"},
                                     {"Repository name [widgets]: ", "\r"},
                                     {"Use GitHub Enterprise? [y/N] ", "\r"},
                                     {"GitLab URL [https://gitlab.com]: ", "\r"},
                                     {"Project ID (numeric or path like 'owner/repo')", "7\r"}});
        // There are no token lines, so the value found in the environment is not copied into the
        // plan either.
        EXPECT_EQ(run.result, "context=widgets\ngithub=acme/widgets base_url=<none>\n"
                              "gitlab=https://gitlab.com 7\n");
        // Including the blank line and the next heading in the search shows that nothing was asked
        // or printed between the two sections.
        EXPECT_NE(run.screen.find(c.github_line + "\r\n\r\nGitLab Configuration"),
                  std::string::npos)
            << run.screen;
        EXPECT_NE(run.screen.find(c.gitlab_line), std::string::npos) << run.screen;
        // This is the shared ending of the store questions, so one search covers every provider.
        EXPECT_EQ(run.screen.find("in keychain?"), std::string::npos) << run.screen;
        EXPECT_EQ(run.screen.find("WARN"), std::string::npos) << run.screen;
    }
}

TEST_F(Wizard, ConfirmingNoProviderGivesOnlyTheContext) {
    // Enter with no box ticked is a valid answer and gives a plan, unlike Escape in the next test,
    // which gives an error.
    const auto run = run_in_pty([] { return wizard_in_child(); },
                                {{"Context name [widgets]: ", "\r"}, {"> [ ] GitHub", "\r"}});
    EXPECT_EQ(run.result, "context=widgets\n");
}

TEST_F(Wizard, CancellingTheListEndsIt) {
    // A lone \x1b is the Escape key; the same byte also begins the arrow sequences sent in other
    // tests.
    const auto run = run_in_pty([] { return wizard_in_child(); },
                                {{"Context name [widgets]: ", "\r"}, {"> [ ] GitHub", "\x1b"}});
    // The context name already answered is lost, as an error carries no plan. The outer message
    // comes first, with its cause after the arrow.
    EXPECT_EQ(run.result, "error: Provider selection cancelled <- selection cancelled");
}

TEST_F(Wizard, WithoutATerminalTheFirstQuestionFails) {
    // Standard input is a pipe here, with a newline waiting that would accept the default name if
    // it were read. The question must fail instead of taking it.
    tavrel::testing::PipedStdin in("\n");
    const auto chain = storage::ci_credential_chain();
    std::ostringstream out;
    EXPECT_EQ(summary(run_setup_wizard(std::nullopt, out, chain, storage::SecretRoute{})),
              "error: Failed to read context name <- not a terminal");
}

// Runs prompt_token by itself, without the wizard around it, on the same folder and cleared
// variables.
class TokenPrompt : public Wizard {
  protected:
    static std::string prompt_in_child() {
        const auto chain = storage::ci_credential_chain();
        auto token = prompt_token("GitHub", "github.token", chain);
        if (!token)
            return "error: " + describe(token.error());
        // Three outcomes stay distinct: an error, "none" when no token is returned, and "="
        // followed by the token. The equals sign lets an empty token show as "=" rather than
        // vanish.
        return *token ? "=" + **token : "none";
    }
};

TEST_F(TokenPrompt, AStoredTokenIsKeptUnlessReplaced) {
    // The variable plays the part of the stored token, since the fixture turns the keychain off.
    env().set("TAVREL_GITHUB_TOKEN", "already-there");
    auto run = run_in_pty([] { return prompt_in_child(); },
                          {{"GitHub token already exists in keychain. Overwrite? [y/N] ", "\r"}});
    // Enter takes the default, no, and the prompt ends there: the store question must not follow,
    // and the existing value must not be shown.
    EXPECT_EQ(run.result, "none");
    EXPECT_EQ(run.screen.find("Store GitHub token"), std::string::npos);
    EXPECT_EQ(run.screen.find("already-there"), std::string::npos);

    // Yes to overwrite still leaves the store question, which can say no.
    run = run_in_pty([] { return prompt_in_child(); },
                     {{"Overwrite? [y/N] ", "y"}, {"Store GitHub token in keychain? [Y/n] ", "n"}});
    EXPECT_EQ(run.result, "none");
}

TEST_F(TokenPrompt, WithoutAStoredTokenAsksToStoreAndReadsItHidden) {
    auto run = run_in_pty(
        [] { return prompt_in_child(); },
        {{"Store GitHub token in keychain? [Y/n] ", "\r"}, {"GitHub token: ", "typed-secret\r"}});
    // The typed text reaches the caller but, as the next check shows, never the screen.
    EXPECT_EQ(run.result, "=typed-secret");
    EXPECT_EQ(run.screen.find("typed-secret"), std::string::npos) << run.screen;

    // An empty answer skips the token: nothing is stored, and the dialogue goes on.
    run = run_in_pty([] { return prompt_in_child(); },
                     {{"Store GitHub token in keychain? [Y/n] ", "\r"}, {"GitHub token: ", "\r"}});
    // Skipping at the token itself returns an empty token, whereas refusing to store returns none,
    // so a caller has to expect both.
    EXPECT_EQ(run.result, "=");
}

TEST_F(TokenPrompt, WithoutATerminalSaysWhichQuestionFailed) {
    // Called directly in the test process, where input is a pipe. The waiting y must not be taken
    // as an answer.
    tavrel::testing::PipedStdin in("y\n");
    EXPECT_EQ(prompt_in_child(), "error: Failed to read token choice <- not a terminal");
    // With a token now present the first question becomes the overwrite one, and the error must
    // name that question instead.
    env().set("TAVREL_GITHUB_TOKEN", "already-there");
    EXPECT_EQ(prompt_in_child(), "error: Failed to read overwrite choice <- not a terminal");
}

} // namespace
} // namespace wizard_test
} // namespace tavrel::onboarding
