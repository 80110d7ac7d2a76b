// Provider sections and contexts: what documents read as, the exact reader errors, the write rules.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/record_toml.hpp"
#include "config/config.hpp"
#include "config/keys.hpp"
#include "config_cases.hpp"

namespace tavrel::config {
namespace contexts_test {
namespace {

using test_support::error_of;

// Compares the reader's message alone, without place or path. A field is reported missing only if
// it has no default, and the earliest declared one is named: an empty [jira] gives `url`, and one
// with url and email gives `project_key`.
TEST(ContextsRead, ErrorsAreWordForWord) {
    struct Case {
        const char* text;
        const char* message;
    };
    // An unknown key is skipped, so `Owner` counts for nothing and `owner` is reported missing. In
    // array form the number is the index of the first required field without an element, not the
    // array's length: `gitlab = []` says 1, because index 0 is the url, which has a default.
    // `github = []` says 0, since owner has none. The element count in the text includes optional
    // fields, hence 3 for GitHubConfig.
    const Case cases[] = {
        // Required fields, first missing in declaration order.
        {"[github]\nrepo = \"r\"", "missing field `owner`"},
        {"[github]\nowner = \"o\"", "missing field `repo`"},
        {"[github]\nOwner = \"o\"\nrepo = \"r\"", "missing field `owner`"},
        {"[gitlab]\nurl = \"u\"", "missing field `project_id`"},
        {"[jira]\nurl = \"u\"\nemail = \"e\"", "missing field `project_key`"},
        {"[jira]", "missing field `url`"},
        {"[clickup]\nteam_id = \"t\"", "missing field `list_id`"},
        {"[contexts.work.github]\nowner = \"o\"", "missing field `repo`"},
        // Wrong kinds.
        {"[gitlab]\nproject_id = 42", "invalid type: integer `42`, expected a string"},
        {"github = 5", "invalid type: integer `5`, expected struct GitHubConfig"},
        {"slack = \"x\"", "invalid type: string \"x\", expected struct SlackConfig"},
        {"fireflies = true", "invalid type: boolean `true`, expected struct FirefliesConfig"},
        {"contexts = { work = 1.5 }",
         "invalid type: floating point `1.5`, expected struct ContextConfig"},
        {"contexts = [1]", "invalid type: sequence, expected a map"},
        {"contexts = 5", "invalid type: integer `5`, expected a map"},
        {"[slack]\nrequired_scopes = \"chat:write\"",
         "invalid type: string \"chat:write\", expected a sequence"},
        {"[slack]\nrequired_scopes = [\"a\", 3]", "invalid type: integer `3`, expected a string"},
        {"[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = 1979-05-27T07:32:00Z",
         "invalid type: datetime, expected a string"},
        // Array forms: the position of the first required field left without an element.
        {"github = []", "invalid length 0, expected struct GitHubConfig with 3 elements"},
        {"github = [\"o\"]", "invalid length 1, expected struct GitHubConfig with 3 elements"},
        {"gitlab = []", "invalid length 1, expected struct GitLabConfig with 2 elements"},
        {"gitlab = [\"u\"]", "invalid length 1, expected struct GitLabConfig with 2 elements"},
        {"jira = [\"u\"]", "invalid length 1, expected struct JiraConfig with 3 elements"},
        {"clickup = []", "invalid length 0, expected struct ClickUpConfig with 2 elements"},
        {"contexts = { w = [[\"o\"]] }",
         "invalid length 1, expected struct GitHubConfig with 3 elements"},
        // An array of tables fills the first field, a text, with a table.
        {"[[github]]\nowner = \"o\"\nrepo = \"r\"", "invalid type: map, expected a string"},
        // A date-time stands for a table of one key that no section declares.
        {"github = 1979-05-27", "missing field `owner`"},
        {"gitlab = 1979-05-27", "missing field `project_id`"},
        {"jira = 07:32:00", "missing field `url`"},
        {"clickup = 1979-05-27T07:32:00", "missing field `list_id`"},
        // The TOML reader refuses a repeated table before any record sees it.
        {"[github]\nowner = \"o\"\nrepo = \"r\"\n[github]\nowner = \"p\"",
         "duplicate key `github` in document root"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the document text identifies the
    // row.
    for (const Case& c : cases)
        EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

// A Jira section written by hand without an email reads as the one `config set jira.url` writes,
// whose email is empty: not configured yet for Jira Cloud, enough for a self-hosted server.
TEST(ContextsRead, AJiraSectionWithoutEmailHasTheEmptyOne) {
    // The same two values as a table, an inline table, an array and a section inside a context.
    // The array stops after index 1, so the email at index 2 is the one left to its default.
    const char* texts[] = {
        "[jira]\nurl = \"https://acme.atlassian.net\"\nproject_key = \"P\"",
        "jira = { url = \"https://acme.atlassian.net\", project_key = \"P\" }",
        "jira = [\"https://acme.atlassian.net\", \"P\"]",
        "[contexts.w.jira]\nurl = \"https://acme.atlassian.net\"\nproject_key = \"P\"",
    };
    for (const char* text : texts) {
        auto r = read_config_document(text);
        // The result is dereferenced below, so a failed read has to end the test here.
        ASSERT_TRUE(r) << text << ": " << r.error().display;
        // The first three texts fill the root section and the fourth fills context "w". The
        // reference points into r, which must stay alive while it is used.
        const auto& jira = r->jira ? r->jira : r->contexts.at("w").jira;
        EXPECT_EQ(jira, (JiraConfig{"https://acme.atlassian.net", "P", ""})) << text;
        EXPECT_EQ(empty_required_fields(*jira), std::vector<std::string_view>{"email"}) << text;
    }
}

// One document mixes present, empty, misspelt and array-form sections, because skipping and
// defaulting must work next to sections that do hold values.
TEST(ContextsRead, SectionsAndContexts) {
    // `sentry` is not a section of a context, so its whole value is skipped, and the integer given
    // for dsn raises no error. [slack] holds only an unknown key, yet the section still counts as
    // present.
    auto r = read_config_document(R"(
[gitlab]
project_id = "42"

[slack]
unknown = 1

[fireflies]
api = "ignored"

[contexts.work]
githu = { owner = "o" }

[contexts.Alpha.clickup]
list_id = "l"
team_id = ""

[contexts.beta]
github = ["o", "r", "b", "surplus"]
gitlab = { url = "", project_id = "p" }
sentry = { dsn = 5 }
jira = ["u", "p", "e"]
slack = ["t", "w"]

[contexts.beta.fireflies]
)");
    ASSERT_TRUE(r) << r.error().display;
    // The document gives no url, so the default address is filled in.
    EXPECT_EQ(r->gitlab, (GitLabConfig{"https://gitlab.com", "42"}));
    ASSERT_TRUE(r->slack);
    // With required_scopes absent the full default list is read, not an empty one.
    EXPECT_EQ(r->slack->required_scopes, default_slack_scopes());
    EXPECT_FALSE(r->slack->team_id);
    EXPECT_TRUE(r->fireflies);

    // The names come out in byte order, not file order: the document has work, Alpha, beta, and
    // capitals sort before small letters.
    std::vector<std::string> names;
    for (const auto& [name, context] : r->contexts)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "work"}));
    // A misspelt section key is skipped without a word.
    EXPECT_EQ(r->contexts.at("work"), ContextConfig{});
    // An empty team_id that was written stays a set, empty value; it does not turn into an unset
    // one.
    EXPECT_EQ(r->contexts.at("Alpha").clickup, (ClickUpConfig{"l", ""}));

    const ContextConfig& beta = r->contexts.at("beta");
    // The fourth element, "surplus", lies beyond the three fields and is dropped without an error.
    EXPECT_EQ(beta.github, (GitHubConfig{"o", "r", "b"}));
    // The empty text is a value: the default address is only for a missing key.
    EXPECT_EQ(beta.gitlab, (GitLabConfig{"", "p"}));
    EXPECT_EQ(beta.jira, (JiraConfig{"u", "p", "e"}));
    ASSERT_TRUE(beta.slack);
    // The two elements fill team_id and workspace by position; the fields after them read as if
    // their keys were absent.
    EXPECT_EQ(beta.slack->team_id, "t");
    EXPECT_EQ(beta.slack->workspace, "w");
    EXPECT_FALSE(beta.slack->base_url);
    EXPECT_EQ(beta.slack->required_scopes, default_slack_scopes());
    EXPECT_TRUE(beta.fireflies);
    EXPECT_FALSE(beta.clickup);
}

// The sections in the table's order, as many as are given: a provider added after these leaves
// both forms as they read. (Surplus elements beyond the table are the record framework's to
// ignore.)
TEST(ContextsRead, ArrayFormsOfAContext) {
    // Position picks the section: github, gitlab, clickup, jira, fireflies, slack. The fireflies
    // element [1, "x"] raises no error, since that record has no field to take a value, and the
    // empty slack array gives a section with its defaults. The date acts as a table with one
    // unknown key, which a context skips.
    auto r = read_config_document(R"(
[contexts]
two = [["o", "r"], ["u", "p"]]
six = [["o", "r"], ["u", "p"], ["l"], ["u", "k", "e"], [1, "x"], []]
dated = 1979-05-27
)");
    ASSERT_TRUE(r) << r.error().display;
    const ContextConfig& two = r->contexts.at("two");
    EXPECT_EQ(two.github, (GitHubConfig{"o", "r", std::nullopt}));
    EXPECT_EQ(two.gitlab, (GitLabConfig{"u", "p"}));
    // The array had two elements, so the four later sections must be unset, not present and empty.
    EXPECT_FALSE(two.clickup || two.jira || two.fireflies || two.slack);
    const ContextConfig& six = r->contexts.at("six");
    EXPECT_EQ(six.clickup, (ClickUpConfig{"l", std::nullopt}));
    EXPECT_EQ(six.jira, (JiraConfig{"u", "k", "e"}));
    EXPECT_EQ(six.fireflies, FirefliesConfig{});
    EXPECT_EQ(six.slack, SlackConfig{});
    EXPECT_EQ(r->contexts.at("dated"), ContextConfig{});
}

// Pins the list's content and order, and shows that the default test is exact: reordering, adding,
// dropping or changing the case of one scope makes a list count as custom.
TEST(SlackScopes, DefaultListAndItsTest) {
    const std::vector<std::string> expected = {
        "channels:read", "channels:history", "groups:read",  "groups:history", "im:read",
        "im:history",    "mpim:read",        "mpim:history", "chat:write",     "users:read"};
    EXPECT_EQ(default_slack_scopes(), expected);
    std::vector<std::string> copy = default_slack_scopes();
    EXPECT_TRUE(is_default_slack_scopes(copy));
    EXPECT_FALSE(is_default_slack_scopes({}));
    std::vector<std::string> reordered = expected;
    std::swap(reordered[0], reordered[1]);
    EXPECT_FALSE(is_default_slack_scopes(reordered));
    std::vector<std::string> longer = expected;
    longer.push_back("users:read.email");
    EXPECT_FALSE(is_default_slack_scopes(longer));
    // Leaves out the first scope; a shorter list is no default either, even though each of its
    // entries is.
    EXPECT_FALSE(
        is_default_slack_scopes(std::vector<std::string>(expected.begin() + 1, expected.end())));
    std::vector<std::string> upper = expected;
    // Index 9 is the last entry, "users:read"; only its first letter changes.
    upper[9] = "Users:read";
    EXPECT_FALSE(is_default_slack_scopes(upper));
}

// Each case is one document written from a configuration holding the sections shown.
TEST(ContextsWrite, SectionWriteRules) {
    // golden names the file holding the expected text; config is what gets written and compared
    // with it.
    struct Case {
        const char* golden;
        Config config;
    };
    std::vector<Case> cases;
    {
        Config c;
        c.github = GitHubConfig{"o", "r", std::nullopt};
        // Starting from GitLabConfig{} keeps the default address, so this case covers a section
        // whose url was never changed.
        c.gitlab = GitLabConfig{};
        c.gitlab->project_id = "42";
        c.clickup = ClickUpConfig{"l", std::nullopt};
        c.jira = JiraConfig{"https://x.atlassian.net", "PRJ", "me@example.com"};
        c.fireflies = FirefliesConfig{};
        c.slack = SlackConfig{};
        cases.push_back({"providers_minimal.toml", c});
    }
    {
        Config c;
        // Here base_url is set to empty text, while the minimal case leaves it unset; the two are
        // different values.
        c.github = GitHubConfig{"o", "r", ""};
        c.clickup = ClickUpConfig{"l", "t"};
        // The trailing empty scope list is not the default list, as is_default_slack_scopes({}) is
        // false.
        c.slack = SlackConfig{"", "w", "https://slack.example", "c", "https://cb", {}};
        cases.push_back({"providers_full.toml", c});
    }
    {
        Config c;
        std::vector<std::string> reordered = default_slack_scopes();
        // Same ten scopes in another order, which no longer count as the default list.
        std::swap(reordered[0], reordered[9]);
        c.slack = SlackConfig{};
        c.slack->required_scopes = reordered;
        ContextConfig one;
        // The sections are assigned in the reverse of their declaration order; assignment order
        // leaves no trace in the struct, so it cannot affect the file.
        one.slack = SlackConfig{};
        one.slack->required_scopes = {"chat:write"};
        one.jira = JiraConfig{"u", "p", "e"};
        one.github = GitHubConfig{"o", "r", std::nullopt};
        c.contexts["work"] = one;
        c.contexts["empty"] = ContextConfig{};
        // A dot separates keys in a TOML header and a space is not allowed in a bare key, so this
        // name has to be quoted to stay one key.
        c.contexts["has.dot and space"] = ContextConfig{};
        c.contexts["has.dot and space"].fireflies = FirefliesConfig{};
        c.contexts["Upper"] = ContextConfig{};
        c.contexts["Upper"].gitlab = GitLabConfig{};
        c.contexts["Upper"].gitlab->project_id = "g/p";
        cases.push_back({"contexts.toml", c});
    }
    for (const Case& c : cases)
        test_support::expect_written_as_golden(c.golden, c.config);
}

TEST(ContextsWrite, SectionsPutOneTableUnderTheKey) {
    // Calls the member writer directly on a bare table, so the result shows what each section adds
    // without the rest of a configuration.
    codec::toml::Table root;
    ASSERT_TRUE(codec::write_toml_member(root, "github",
                                         std::optional(GitHubConfig{"o", "r", std::nullopt})));
    // An unset optional succeeds and adds nothing: the expected text has no [gitlab].
    ASSERT_TRUE(codec::write_toml_member(root, "gitlab", std::optional<GitLabConfig>()));
    ASSERT_TRUE(codec::write_toml_member(root, "fireflies", std::optional(FirefliesConfig{})));
    ASSERT_TRUE(codec::write_toml_member(root, "slack", std::optional(SlackConfig{})));
    // A section that is present but has nothing to write still gets its header, which is what
    // keeps it present when read back. The default Slack scopes are left out.
    EXPECT_EQ(*codec::toml::write(root), "[github]\nowner = \"o\"\nrepo = \"r\"\n"
                                         "\n[fireflies]\n"
                                         "\n[slack]\n");
    // Reads the section back from the tree itself, without going through text.
    auto item = codec::toml::Item(root);
    auto github = codec::read_toml<GitHubConfig>(*item.find("github"));
    ASSERT_TRUE(github);
    EXPECT_EQ(github->repo, "r");
}

// An address that stops short of its provider's API root gets a note, for Slack and a GitHub
// Enterprise server alike; github.com's own API host and other fields get none.
TEST(ApiRootNote, AddressesShortOfTheirApiRoot) {
    struct Case {
        const char* provider;
        const char* field;
        const char* value;
        std::optional<std::string> note;
    };
    // The part shared by the GitHub rows; each row adds the address that calls would really use.
    const std::string ghe = "Note: a GitHub Enterprise server's REST API root ends in /api/v3 "
                            "(https://HOST/api/v3); calls go to ";
    const std::string slack =
        "Note: Slack's Web API root ends in /api (https://slack.com/api); calls go to ";
    // A trailing slash makes no difference: /api/v3/ counts as the root, and /api/ is joined to
    // /repos with a single slash. GitHub rows get the note for both `base_url` and `url`, while
    // `owner` gets none even when it holds an address. Providers other than github and slack get
    // none either.
    const Case cases[] = {
        {"github", "base_url", "https://ghe.example.com",
         ghe + "https://ghe.example.com/repos/OWNER/REPO/..."},
        {"github", "url", "https://ghe.example.com/api/",
         ghe + "https://ghe.example.com/api/repos/OWNER/REPO/..."},
        {"github", "base_url", "https://ghe.example.com/api/v3", std::nullopt},
        {"github", "base_url", "https://ghe.example.com/api/v3/", std::nullopt},
        {"github", "base_url", "https://api.github.com", std::nullopt},
        {"github", "base_url", "https://api.acme.ghe.com", std::nullopt},
        {"github", "owner", "https://ghe.example.com", std::nullopt},
        {"slack", "base_url", "https://slack.com", slack + "https://slack.com/METHOD"},
        {"slack", "base_url", "https://slack.com/api/", std::nullopt},
        {"gitlab", "url", "https://gitlab.example.com", std::nullopt},
        {"nothing", "url", "https://x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(api_root_note(c.provider, c.field, c.value), c.note)
            << c.provider << " " << c.value;
}

} // namespace
} // namespace contexts_test
} // namespace tavrel::config
