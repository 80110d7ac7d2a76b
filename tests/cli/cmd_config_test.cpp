// `tavrel config` against real files: set and get on the file in effect (a project's or the
// per-user one), list and path with and without a project file, secrets masked, and set-secret
// refused where it could not keep a secret.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cmd_config.hpp"
#include "cli/cmd_fixture.hpp"
#include "config/keys.hpp"
#include "config/load.hpp"
#include "core/provider_descriptors.hpp"
#include "support/child.hpp"
#include "support/paths.hpp"

namespace tavrel::cli {
namespace cmd_config_test {
namespace {

namespace fs = std::filesystem;
using test_support::CommandTest;
using test_support::describe;

// "=" + what the command printed, or the error with its causes.
std::string run(const ConfigCommand& command) {
    std::ostringstream out;
    auto result = run_config(command, out);
    if (!result)
        return describe(result.error());
    return "=" + out.str();
}

ConfigCommand set(std::string key, std::string value) {
    return {ConfigCommand::Set{std::move(key), std::move(value)}};
}
ConfigCommand get(std::string key) {
    return {ConfigCommand::Get{std::move(key)}};
}

TEST(MaskSecret, ShowsAtMostTheEndsOfLongSecrets) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"abc", "***"},
        {"12345678", "********"},
        {"123456789", "*********"},
        {"123456789012345", "***************"},
        {"1234567890123456", "1234...3456"},
        {"ghp_abcdefghijklmnop", "ghp_...mnop"},
        // Characters, not bytes.
        {"\u00e4\u00f6\u00fc\u00df\u00e4\u00f6\u00fc\u00df", "********"},
        {"\u00e4\u00f6\u00fc\u00df\u00e4\u00f6\u00fc\u00df\u00e4\u00f6\u00fc\u00df\u00e4\u00f6"
         "\u00fc\u00e9",
         "\u00e4\u00f6\u00fc\u00df...\u00e4\u00f6\u00fc\u00e9"},
    };
    for (const auto& [secret, masked] : cases)
        EXPECT_EQ(mask_secret(secret), masked) << secret;
}

class ConfigSet : public CommandTest {
  protected:
    // What `set` prints: the setting and the file it went into.
    [[nodiscard]] std::string set_line(const std::string& key, const std::string& value) const {
        return "=Set " + key + " = " + value + " (" + global_file().string() + ")\n";
    }
};

// The providers with settable fields, in the table's order.
const std::string k_providers = [] {
    std::string words;
    for (const auto& keys : config::provider_keys())
        words += (words.empty() ? "" : ", ") + std::string(keys.word);
    return "Allowed: " + words;
}();
const std::string k_telemetry_fields =
    "Allowed: enabled, endpoint, token_key, batch_size, batch_interval_secs, offline_queue_max";
const std::string k_slack_fields = "Allowed: team_id (alias team), workspace, base_url (alias "
                                   "url), client_id, redirect_uri";

struct SetCase {
    std::string key;
    std::string value;
    std::string expected; // "=" + output, or the error
};

TEST_F(ConfigSet, RefusesBadKeysAndValuesWithoutWriting) {
    const std::string failed = "Failed to set config value <- Configuration error: ";
    const std::vector<SetCase> cases = {
        {"GitHub.owner", "acme",
         failed + "Unknown provider: GitHub. " + k_providers + ". Did you mean github?"},
        {"github.owner.name", "x",
         failed + "Invalid config key 'github.owner.name'. Expected formats: provider.field, "
                  "contexts.NAME.provider.field or proxy.section.field"},
        {"owner", "x",
         failed + "Invalid config key 'owner'. Expected formats: provider.field, "
                  "contexts.NAME.provider.field or proxy.section.field"},
        // A context's key needs a name, a provider and a field; a bad one makes no context.
        {"contexts.github.owner", "x",
         failed + "Invalid config key 'contexts.github.owner'. Expected formats: provider.field, "
                  "contexts.NAME.provider.field or proxy.section.field"},
        {"contexts..github.owner", "x",
         failed + "Invalid config key 'contexts..github.owner'. Expected formats: "
                  "provider.field, contexts.NAME.provider.field or proxy.section.field"},
        {"contexts.work.GitHub.owner", "x",
         failed + "Unknown provider: GitHub. " + k_providers + ". Did you mean github?"},
        {"contexts.work.github.nope", "x",
         failed + "Unknown GitHub config field: nope. Allowed: owner, repo, base_url (alias url)"},
        {"contexts.work.github.base_url", "ghe.corp",
         failed + "Invalid URL for contexts.work.github.base_url: 'ghe.corp'. Must start with "
                  "http:// or https://"},
        {"proxy.routing", "x", failed + "Unknown provider: proxy. " + k_providers},
        {"proxy.cache.ttl", "1",
         failed + "Unknown proxy section: cache. Allowed: routing, secrets, telemetry"},
        {"proxy.routing.nope", "1",
         failed + "Unknown proxy.routing field: nope. Allowed: strategy, fallback_on_error"},
        {"proxy.secrets.nope", "1",
         failed + "Unknown proxy.secrets field: nope. Allowed: cache_ttl_secs"},
        {"proxy.telemetry.nope", "1",
         failed + "Unknown proxy.telemetry field: nope. " + k_telemetry_fields +
             ". Did you mean endpoint?"},
        {"github.nope", "1",
         failed + "Unknown GitHub config field: nope. Allowed: owner, repo, base_url (alias url)"},
        {"gitlab.nope", "1",
         failed + "Unknown GitLab config field: nope. Allowed: url, project_id (alias project)"},
        {"clickup.nope", "1",
         failed + "Unknown ClickUp config field: nope. Allowed: list_id (alias list), team_id "
                  "(alias team)"},
        {"jira.nope", "1",
         failed + "Unknown Jira config field: nope. Allowed: url, project_key (alias project), "
                  "email"},
        {"slack.nope", "1", failed + "Unknown Slack config field: nope. " + k_slack_fields},
        {"fireflies.api_key", "1", failed + "Unknown provider: fireflies. " + k_providers},
        // A wrong guess is told the key it was most likely meant to be.
        {"github.api_url", "https://ghe.example/api/v3",
         failed + "Unknown GitHub config field: api_url. Allowed: owner, repo, base_url (alias "
                  "url). Did you mean base_url?"},
        {"slack.uri", "https://slack.example",
         failed + "Unknown Slack config field: uri. " + k_slack_fields +
             ". Did you mean base_url?"},
        {"contexts.work.gitlab.project_name", "g/p",
         failed + "Unknown GitLab config field: project_name. Allowed: url, project_id (alias "
                  "project). Did you mean project_id?"},
        {"gihub.owner", "acme",
         failed + "Unknown provider: gihub. " + k_providers + ". Did you mean github?"},
        {"proxy.rout.strategy", "local",
         failed + "Unknown proxy section: rout. Allowed: routing, secrets, telemetry. Did you "
                  "mean routing?"},
        {"proxy.telemetry.enpoint", "https://t.example",
         failed + "Unknown proxy.telemetry field: enpoint. " + k_telemetry_fields +
             ". Did you mean endpoint?"},
        // A token is no setting: the error says how this machine takes one.
        {"github.token", "ghp_x",
         failed + "Unknown GitHub config field: token. Allowed: owner, repo, base_url (alias "
                  "url). github.token is a secret, not a setting: Set TAVREL_GITHUB_TOKEN=<token> "
                  "in the environment (TAVREL_SKIP_KEYCHAIN is set, so secrets are read from "
                  "environment variables only)"},
        {"proxy.telemetry.batch_size", "-1",
         failed + "Invalid value for batch_size: '-1'. Expected non-negative integer"},
        {"proxy.telemetry.endpoint", "example.com",
         failed + "Invalid URL for proxy.telemetry.endpoint: 'example.com'. Must start with "
                  "http:// or https://"},
        // Provider addresses name their scheme: a guessed one is plain http.
        {"github.base_url", "127.0.0.1:4876",
         failed + "Invalid URL for github.base_url: '127.0.0.1:4876'. Must start with http:// "
                  "or https://"},
        {"github.url", "ghe.corp/api/v3",
         failed + "Invalid URL for github.url: 'ghe.corp/api/v3'. Must start with http:// or "
                  "https://"},
        {"gitlab.url", "gitlab.corp",
         failed + "Invalid URL for gitlab.url: 'gitlab.corp'. Must start with http:// or "
                  "https://"},
        {"jira.url", "ftp://jira.corp",
         failed + "Invalid URL for jira.url: 'ftp://jira.corp'. Must start with http:// or "
                  "https://"},
        {"slack.base_url", "https://",
         failed + "Invalid URL for slack.base_url: 'https://'. Missing host"},
        {"proxy.routing.strategy", "sideways",
         failed + "Invalid routing strategy 'sideways'. Allowed (case-insensitive): remote, "
                  "local, local-first, remote-first"},
        {"proxy.routing.fallback_on_error", "maybe",
         failed + "Invalid boolean 'maybe'. Allowed: true/false, 1/0, yes/no, on/off"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(set(c.key, c.value)), c.expected) << c.key;
        EXPECT_FALSE(fs::exists(global_file())) << c.key;
    }
}

TEST_F(ConfigSet, CreatesTheFileAndTheSectionWithItsDefaults) {
    EXPECT_EQ(run(set("github.owner", "acme")), set_line("github.owner", "acme"));
    EXPECT_EQ(read(global_file()), "[github]\nowner = \"acme\"\nrepo = \"\"\n");

    EXPECT_EQ(run(set("gitlab.project", "42")), set_line("gitlab.project", "42"));
    EXPECT_EQ(read(global_file()), "[github]\nowner = \"acme\"\nrepo = \"\"\n\n"
                                   "[gitlab]\nurl = \"https://gitlab.com\"\nproject_id = \"42\"\n");
}

TEST_F(ConfigSet, EveryKeyAndAliasReachesItsField) {
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"github.repo", "api"},
        {"github.url", "https://ghe.example.com/api/v3"},
        {"gitlab.url", "https://gitlab.example.com"},
        {"clickup.list", "L1"},
        {"clickup.team", "T1"},
        {"jira.url", "https://jira.example.com"},
        {"jira.email", "me@example.com"},
        {"jira.project", "PRJ"},
        {"slack.team", "TS"},
        {"slack.workspace", "acme"},
        {"slack.url", "https://slack.example.com/api/"},
        {"slack.client_id", "cid"},
        {"slack.redirect_uri", "https://example.com/cb"},
        {"proxy.routing.strategy", "Local_First"},
        {"proxy.routing.fallback_on_error", "off"},
        {"proxy.secrets.cache_ttl_secs", "+60"},
        {"proxy.telemetry.enabled", "no"},
        {"proxy.telemetry.endpoint", "https://t.example.com/in"},
        {"proxy.telemetry.token_key", "telemetry.token"},
        {"proxy.telemetry.batch_size", "7"},
        {"proxy.telemetry.batch_interval_secs", "0"},
        {"proxy.telemetry.offline_queue_max", "9"},
    };
    for (const auto& [key, value] : settings)
        ASSERT_EQ(run(set(key, value)), set_line(key, value));

    // get prints what set stored, under the main name and the alias alike.
    const std::vector<std::pair<std::string, std::string>> readings = {
        {"github.owner", ""},
        {"github.repo", "api"},
        {"github.base_url", "https://ghe.example.com/api/v3"},
        {"gitlab.project_id", ""},
        {"clickup.list_id", "L1"},
        {"clickup.team_id", "T1"},
        {"jira.project_key", "PRJ"},
        {"slack.team_id", "TS"},
        {"slack.base_url", "https://slack.example.com/api/"},
        {"slack.redirect_uri", "https://example.com/cb"},
        {"proxy.routing.strategy", "local-first"},
        {"proxy.routing.fallback_on_error", "false"},
        {"proxy.secrets.cache_ttl_secs", "60"},
        {"proxy.telemetry.enabled", "false"},
        {"proxy.telemetry.endpoint", "https://t.example.com/in"},
        {"proxy.telemetry.token_key", "telemetry.token"},
        {"proxy.telemetry.batch_size", "7"},
        {"proxy.telemetry.batch_interval_secs", "0"},
        {"proxy.telemetry.offline_queue_max", "9"},
    };
    for (const auto& [key, value] : readings)
        EXPECT_EQ(run(get(key)), "=" + value + "\n") << key;

    // An empty endpoint or token key removes it.
    ASSERT_EQ(run(set("proxy.telemetry.endpoint", "")), set_line("proxy.telemetry.endpoint", ""));
    ASSERT_EQ(run(set("proxy.telemetry.token_key", "")), set_line("proxy.telemetry.token_key", ""));
    EXPECT_EQ(run(get("proxy.telemetry.endpoint")), "=(not set)\n");
    EXPECT_EQ(run(get("proxy.telemetry.token_key")), "=(not set)\n");
}

// A project file shadows the per-user one entirely: a change there would have no effect, so the
// file in effect is the one changed and read, and the line says which.
TEST_F(ConfigSet, ChangesAndReadsTheFileInEffect) {
    write(global_file(), "[github]\nowner = \"user\"\nrepo = \"u\"\n");
    write(project_file(), "# the team's settings\n[github]\nowner = \"project\"\nrepo = \"p\"\n");
    EXPECT_EQ(run(set("github.owner", "acme")), "=Set github.owner = acme (.tavrel.toml)\n");
    EXPECT_EQ(read(project_file()),
              "# the team's settings\n[github]\nowner = \"acme\"\nrepo = \"p\"\n");
    EXPECT_EQ(read(global_file()), "[github]\nowner = \"user\"\nrepo = \"u\"\n");
    EXPECT_EQ(run(get("github.owner")), "=acme\n");

    fs::remove(project_file());
    EXPECT_EQ(run(get("github.owner")), "=user\n");
}

// The sections of a named context, as `init` writes them for a repository.
TEST_F(ConfigSet, ContextKeysReachTheContextsSections) {
    write(global_file(),
          "[[trusted_origins]]\norigin = \"https://ghe.example\"\nfor = \"github\"\n"
          "[[trusted_origins]]\norigin = \"https://jira.example\"\nfor = \"jira\"\n");
    write(project_file(), "[contexts.repo.github]\nowner = \"acme\"\nrepo = \"widgets\"\n");
    const std::pair<std::string, std::string> settings[] = {
        {"contexts.repo.github.base_url", "https://ghe.example/api/v3"},
        {"contexts.new.gitlab.project", "42"},
        // Everything between "contexts." and the provider is the name, dots included.
        {"contexts.my.proj.jira.url", "https://jira.example"},
    };
    // "new" sorts before "repo", the only context so far and so the active one: it stays active,
    // named in the file, rather than being taken over by the new section.
    const std::string kept = "The active context stays 'repo' (active_context is now set); "
                             "switch with: tavrel context use NAME\n";
    for (const auto& [key, value] : settings)
        ASSERT_EQ(run(set(key, value)), "=Set " + key + " = " + value + " (.tavrel.toml)\n" +
                                            (key.starts_with("contexts.new.") ? kept : ""));
    EXPECT_EQ(read(project_file()),
              "active_context = \"repo\"\n\n"
              "[contexts.repo.github]\nowner = \"acme\"\nrepo = \"widgets\"\n"
              "base_url = \"https://ghe.example/api/v3\"\n"
              "\n[contexts.new.gitlab]\nurl = \"https://gitlab.com\"\nproject_id = \"42\"\n"
              "\n[contexts.\"my.proj\".jira]\nurl = \"https://jira.example\"\nproject_key = \"\"\n"
              "email = \"\"\n");
    const std::pair<std::string, std::string> readings[] = {
        {"contexts.repo.github.owner", "=acme\n"},
        {"contexts.repo.github.url", "=https://ghe.example/api/v3\n"},
        {"contexts.new.gitlab.project_id", "=42\n"},
        {"contexts.my.proj.jira.url", "=https://jira.example\n"},
        {"contexts.repo.gitlab.url", "=(not set)\n"},
        {"contexts.nowhere.github.owner", "=(not set)\n"},
        // A short key reads the active context's section, as it writes it.
        {"github.owner", "=acme\n"},
        {"gitlab.url", "=(not set)\n"},
    };
    for (const auto& [key, expected] : readings)
        EXPECT_EQ(run(get(key)), expected) << key;
}

// Each `set` reads the file, changes one setting and writes it back; without a lock around the
// three, two at once keep only one of their changes while both report success.
TEST_F(ConfigSet, ConcurrentChangesOfDifferentKeysAllStay) {
    constexpr int k_processes = 8;
    constexpr int k_keys_each = 5;
    std::string script;
    for (int p = 0; p < k_processes; ++p) {
        script += "(for k in";
        for (int k = 0; k < k_keys_each; ++k)
            script += " " + std::to_string(k);
        script += "; do TAVREL_NO_UPDATE_CHECK=1 " +
                  testing::shell_quoted(testing::program_path()) + " config set contexts.p" +
                  std::to_string(p) + "_$k.github.owner o || echo failed; done) & ";
    }
    script += "wait";
    const testing::ChildRun run =
        testing::run_command(script, global_file().parent_path().parent_path() / "set.err");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("failed"), std::string::npos) << run.out;

    auto loaded = config::load_config();
    ASSERT_TRUE(loaded) << describe(loaded.error());
    std::vector<std::string> lost;
    for (int p = 0; p < k_processes; ++p)
        for (int k = 0; k < k_keys_each; ++k) {
            const std::string name = "p" + std::to_string(p) + "_" + std::to_string(k);
            if (!loaded->config.contexts.contains(name))
                lost.push_back(name);
        }
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << k_processes * k_keys_each << " lost";
}

// A value the program cannot use (an address without its scheme, as a hand or an older set-up
// wrote it) stops the commands that act on it, each naming the key and the `config set` that
// repairs it; the commands that show and repair settings read the file as written (the lists show
// it, with its repair), so the repair is never locked out. Driven through the program, as a person
// meets it.
TEST_F(ConfigSet, AValueThatCannotBeUsedNeverLocksItsRepair) {
    write(global_file(), "[github]\nowner = \"acme\"\nrepo = \"widgets\"\n"
                         "base_url = \"ghe.example.com\"\n");
    const std::string refused =
        "Caused by:\n    Configuration error: Invalid URL for github.base_url: 'ghe.example.com'. "
        "Must start with http:// or https://. Run: tavrel config set github.base_url <url>\n";
    struct Step {
        std::string arguments;
        int status;
        std::string out; // what standard output holds
        std::string err; // what standard error holds
    };
    const Step steps[] = {
        {"tools list", 1, "", refused},
        {"context list", 0, "Contexts (source: " + global_file().string() + "):\n  default", ""},
        {"config list", 0, "  base_url = ghe.example.com\n", ""},
        {"config list", 0,
         "Still to repair: Invalid URL for github.base_url: 'ghe.example.com'. Must start with "
         "http:// or https://. Run: tavrel config set github.base_url <url>\n",
         ""},
        {"config get github.base_url", 0, "ghe.example.com\n", ""},
        {"config get github.owner", 0, "acme\n", ""},
        {"config path", 0, global_file().string() + "\n", ""},
        {"config trust-host ghe.example.com --for github", 0,
         "Trusted https://ghe.example.com for github", ""},
        {"config set github.repo api", 0,
         "Still to repair: Invalid URL for github.base_url: 'ghe.example.com'. Must start with "
         "http:// or https://. Run: tavrel config set github.base_url <url>\n",
         ""},
        {"config set github.base_url https://ghe.example.com/api/v3", 0,
         "Set github.base_url = https://ghe.example.com/api/v3 (" + global_file().string() + ")\n",
         ""},
        {"tools list", 0, "Built-in tools:", ""},
        {"config get github.base_url", 0, "https://ghe.example.com/api/v3\n", ""},
    };
    for (const auto& step : steps) {
        const testing::ChildRun run = testing::run_command(
            "TAVREL_NO_UPDATE_CHECK=1 " + testing::shell_quoted(testing::program_path()) + " " +
                step.arguments,
            global_file().parent_path() / "run.err");
        EXPECT_EQ(run.status, step.status) << step.arguments << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find(step.out), std::string::npos) << step.arguments << "\n" << run.out;
        EXPECT_NE(run.err.find(step.err), std::string::npos) << step.arguments << "\n" << run.err;
    }
    EXPECT_EQ(read(global_file()), "[github]\nowner = \"acme\"\nrepo = \"api\"\n"
                                   "base_url = \"https://ghe.example.com/api/v3\"\n\n"
                                   "[[trusted_origins]]\norigin = \"https://ghe.example.com\"\n"
                                   "for = \"github\"\n");
}

// A section written by hand without a required field: every other command names the field's
// `config set`, which then works, as `config get` does, and `config list` shows the file.
TEST_F(ConfigSet, AMissingFieldNeverLocksItsRepair) {
    write(global_file(), "[github]\nrepo = \"widgets\"\n");
    const std::string refused =
        "missing field `owner`. Run: tavrel config set github.owner <owner>\n";
    const std::pair<std::string, std::string> steps[] = {
        {"tools list", refused},
        // The list shows the file as written, and what is to repair.
        {"config list",
         "=Configuration (source: " + global_file().string() +
             "):\n\n[github]\n  owner = \n  repo = widgets\n  token = (not set)\n\n"
             "Still to repair: Failed to parse config file: TOML parse error at line "
             "1, column 1\n  |\n1 | [github]\n  | ^^^^^^^^\n" +
             refused},
        {"config get github.repo", "=widgets\n"},
        {"config get github.owner", "=\n"},
        {"config set github.owner acme",
         "=Set github.owner = acme (" + global_file().string() + ")\n"},
        {"config get github.owner", "=acme\n"},
    };
    for (const auto& [arguments, expected] : steps) {
        const testing::ChildRun run = testing::run_command(
            "TAVREL_NO_UPDATE_CHECK=1 " + testing::shell_quoted(testing::program_path()) + " " +
                arguments,
            global_file().parent_path() / "run.err");
        if (expected.starts_with("=")) {
            EXPECT_EQ(run.status, 0) << arguments << "\n" << run.err;
            EXPECT_EQ(run.out, expected.substr(1)) << arguments;
            continue;
        }
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_TRUE(run.err.ends_with(expected)) << arguments << "\n" << run.err;
    }
    EXPECT_EQ(read(global_file()), "[github]\nrepo = \"widgets\"\nowner = \"acme\"\n");
}

TEST_F(ConfigSet, AnUnreadableFileIsReportedAndKept) {
    write(global_file(), "[github\n");
    const std::string out = run(set("github.owner", "acme"));
    EXPECT_EQ(
        out.rfind("Failed to load config <- Configuration error: Failed to parse config file: ", 0),
        0u)
        << out;
    EXPECT_EQ(read(global_file()), "[github\n");
}

using ConfigTrustHost = CommandTest;

// The per-user file holds the list whichever file is in effect: a project's own would trust
// itself. Each entry is an origin, its port as written, for one credential: named with --for, or
// the one the file in effect sends there; several, or none, are the user's to choose. The older
// entry of the host alone, which trusted nothing, gives way to it.
TEST_F(ConfigTrustHost, AnOriginForOneCredentialGoesIntoThePerUserFile) {
    const std::string project =
        "[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"https://ghe.example:8443/api/v3\"\n"
        "[gitlab]\nproject_id = \"1\"\nurl = \"https://gl.example\"\n"
        "[jira]\nproject_key = \"P\"\nemail = \"e\"\nurl = \"https://gl.example\"\n";
    write(project_file(), project);
    write(global_file(), "trusted_hosts = [\"gl.example\", \"other.example\"]\n");
    const std::string where = " (" + global_file().string() + ")\n";
    const std::string failed = "Failed to trust host <- Configuration error: ";
    const std::string choose =
        ": name whose credential goes there with --for (github, contexts.NAME.github, ...)";
    struct Case {
        const char* host;
        std::optional<std::string> credential;
        std::string out;
    };
    const Case cases[] = {
        {"GHE.example:8443",
         {},
         "=Trusted https://ghe.example:8443 for github, which github.base_url in .tavrel.toml "
         "sends there" +
             where},
        {"https://ghe.example:8443/api/v3", "github",
         "=https://ghe.example:8443 for github is already trusted" + where},
        {"ghe.example",
         {},
         failed + ".tavrel.toml names no setting at https://ghe.example" + choose},
        {"https://gl.example",
         {},
         failed +
             ".tavrel.toml sends several credentials to https://gl.example: gitlab "
             "(gitlab.url), jira (jira.url)" +
             choose},
        {"https://gl.example/x", "gitlab", "=Trusted https://gl.example for gitlab" + where},
        {"198.18.0.7:443", "contexts.work.github",
         "=Trusted https://198.18.0.7 for contexts.work.github" + where},
        {"ghe.example", "github.token",
         failed + "Not a credential a host is trusted for: 'github.token'. Name a provider "
                  "(github, gitlab, clickup, jira, fireflies, slack), one context's provider "
                  "(contexts.NAME.github), proxy_mcp_servers.NAME, remote_config or "
                  "proxy.telemetry"},
        {"ghe.example/api", "github",
         failed + "Not a host name, address or URL: 'ghe.example/api'"},
        // A wildcard would read as trusting every host and match none: it is not written.
        {"*", "github",
         failed + "'*' is a pattern, and hosts are trusted one by one: run tavrel config "
                  "trust-host for each host a project's file names"},
        {"http://ghe.example:8443", "github",
         failed + "'http://ghe.example:8443' is not https, and credentials go over plain http to "
                  "loopback alone: trust the host's https URL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run({ConfigCommand::TrustHost{c.host, c.credential}}), c.out) << c.host;
    EXPECT_EQ(read(global_file()),
              "trusted_hosts = [\"other.example\"]\n\n"
              "[[trusted_origins]]\norigin = \"https://ghe.example:8443\"\nfor = \"github\"\n\n"
              "[[trusted_origins]]\norigin = \"https://gl.example\"\nfor = \"gitlab\"\n\n"
              "[[trusted_origins]]\norigin = \"https://198.18.0.7\"\nfor = "
              "\"contexts.work.github\"\n");
    EXPECT_EQ(read(project_file()), project);
}

// Writing a host into a project's file is not trusting it; `set` says what is.
TEST_F(ConfigTrustHost, SetNamesTheCommandForAProjectFilesNewHost) {
    write(global_file(),
          "[[trusted_origins]]\norigin = \"https://ghe.example\"\nfor = \"github\"\n");
    write(project_file(), "");
    const std::string note = "Credentials go to https://other.example only once you trust it: "
                             "tavrel config trust-host https://other.example --for jira\n";
    EXPECT_EQ(run(set("contexts.w.jira.url", "https://other.example")),
              "=Set contexts.w.jira.url = https://other.example (.tavrel.toml)\n" + note);
    // The short keys now edit the context "w", the active one.
    EXPECT_EQ(run(set("github.base_url", "https://ghe.example/api/v3")),
              "=Set contexts.w.github.base_url = https://ghe.example/api/v3 (.tavrel.toml)\n");
    EXPECT_EQ(run(set("github.owner", "o")), "=Set contexts.w.github.owner = o (.tavrel.toml)\n");
    // The per-user file names hosts of the user's own.
    fs::remove(project_file());
    EXPECT_EQ(run(set("jira.url", "https://other.example")),
              "=Set jira.url = https://other.example (" + global_file().string() + ")\n");
}

// The keys an error lists as allowed are the keys `get` reads, every one and every alias: a list
// that named one the commands refuse would send the user round in a circle.
TEST_F(ConfigSet, EveryKeyTheErrorsListIsOneTheCommandsTake) {
    std::vector<std::string> keys;
    for (const auto& provider : config::provider_keys())
        for (const auto& field : provider.fields) {
            keys.push_back(std::string(provider.word) + "." + std::string(field.name));
            if (!field.alias.empty())
                keys.push_back(std::string(provider.word) + "." + std::string(field.alias));
        }
    for (const auto& section : config::proxy_section_keys())
        for (const auto& field : section.fields)
            keys.push_back("proxy." + std::string(section.name) + "." + std::string(field.name));
    EXPECT_EQ(keys.size(), 31u);
    for (const auto& key : keys) {
        EXPECT_TRUE(run(get(key)).starts_with("=")) << key;
        EXPECT_TRUE(run(get("contexts.work." + key)).starts_with("=") || key.starts_with("proxy."))
            << key;
    }
}

using ConfigGet = CommandTest;

// A setting prints its value, a secret its masked value and where it really came from; a key
// that is neither is refused as `set` refuses it.
TEST_F(ConfigGet, SettingsSecretsAndRefusals) {
    write(global_file(), "[github]\nowner = \"acme\"\nrepo = \"api\"\n");
    env().set("TAVREL_GITHUB_TOKEN", "ghp_abcdefghijklmnop");
    env().set("TAVREL_SHORT_SECRET", "abcdefgh");
    env().set("TAVREL_GITHUB_API_URL", "https://ghe.example/api/v3");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"github.owner", "=acme\n"},
        {"github.base_url", "=(not set)\n"},
        {"jira.url", "=(not set)\n"},
        // The keychain is switched off: the token came from the environment, and says so.
        {"github.token", "=ghp_...mnop (from environment variable TAVREL_GITHUB_TOKEN)\n"},
        // A secret stored under a key of its own is still shown.
        {"short.secret", "=******** (from environment variable TAVREL_SHORT_SECRET)\n"},
        {"gitlab.token", "=(not set)\n"},
        {"contexts.work.slack.token", "=(not set)\n"},
        {"proxy.routing.strategy", "=remote\n"},
        {"proxy.telemetry.batch_size", "=100\n"},
        // `get` reads a section's token too, so the token is among the keys it names.
        {"github.nope", "Configuration error: Unknown GitHub config field: nope. Allowed: owner, "
                        "repo, base_url (alias url), token"},
        {"contexts.work.github.nope", "Configuration error: Unknown GitHub config field: nope. "
                                      "Allowed: owner, repo, base_url (alias url), token"},
        {"github.tokn", "Configuration error: Unknown GitHub config field: tokn. Allowed: owner, "
                        "repo, base_url (alias url), token. Did you mean token?"},
        {"contexts.work.jira.emial",
         "Configuration error: Unknown Jira config field: emial. Allowed: url, project_key (alias "
         "project), email, token. Did you mean email?"},
        // A key of a provider's section that is neither a setting nor its token is a typo, even
        // where a variable of its name holds a value: no store is asked for it.
        {"github.api_url",
         "Configuration error: Unknown GitHub config field: api_url. Allowed: owner, repo, "
         "base_url (alias url), token. Did you mean base_url?"},
        {"nonsense.key", "Configuration error: Unknown provider: nonsense. " + k_providers},
        {"proxy.nope.x",
         "Configuration error: Unknown proxy section: nope. Allowed: routing, secrets, telemetry"},
        {"nothing", "Configuration error: Invalid config key 'nothing'. Expected formats: "
                    "provider.field, contexts.NAME.provider.field or proxy.section.field"},
        {"proxy.telemetry.nope", "Configuration error: Unknown proxy.telemetry field: nope. " +
                                     k_telemetry_fields + ". Did you mean endpoint?"},
        {"proxy.secrets.ttl", "Configuration error: Unknown proxy.secrets field: ttl. Allowed: "
                              "cache_ttl_secs. Did you mean cache_ttl_secs?"},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(run(get(key)), expected) << key;
}

// A token key the configuration names for an upstream server is a secret key too.
TEST_F(ConfigGet, ATokenKeyTheConfigurationNamesIsASecretKey) {
    write(global_file(), "[[proxy_mcp_servers]]\nname = \"gw\"\nurl = \"https://gw.example\"\n"
                         "auth_type = \"bearer\"\ntoken_key = \"gateway_key\"\n");
    EXPECT_EQ(run(get("gateway_key")), "=(not set)\n");
    env().set("TAVREL_GATEWAY_KEY", "gk-0123456789abcdef");
    EXPECT_EQ(run(get("gateway_key")), "=gk-0...cdef (from environment variable "
                                       "TAVREL_GATEWAY_KEY)\n");
}

// An address's password (its user information's, "http://deploy:PW@...") is never printed, by
// `get` nor by `list`, whatever its length; the rest of the address is.
TEST_F(ConfigGet, AddressesShowWithoutTheirPasswords) {
    write(global_file(), "[github]\nowner = \"a\"\nrepo = \"b\"\n"
                         "base_url = \"https://x:Gh9pw@ghe.example.com/api/v3\"\n"
                         "[gitlab]\nurl = \"http://deploy:PW@gitlab.example.com\"\n"
                         "project_id = \"1\"\n"
                         "[jira]\nurl = \"https://me:j1r4-pass@jira.example.com\"\n"
                         "project_key = \"P\"\nemail = \"me@example.com\"\n"
                         "[proxy.telemetry]\nendpoint = \"https://t:TelPw@t.example.com\"\n");
    const std::pair<std::string, std::string> cases[] = {
        {"gitlab.url", "=http://deploy:<redacted:credential>@gitlab.example.com\n"},
        {"github.base_url", "=https://x:<redacted:credential>@ghe.example.com/api/v3\n"},
        {"jira.url", "=https://me:<redacted:credential>@jira.example.com\n"},
        {"proxy.telemetry.endpoint", "=https://t:<redacted:credential>@t.example.com\n"},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(run(get(key)), expected) << key;
    const std::string listed = run({ConfigCommand::List{}});
    for (const char* line :
         {"  url = http://deploy:<redacted:credential>@gitlab.example.com\n",
          "  base_url = https://x:<redacted:credential>@ghe.example.com/api/v3\n",
          "  url = https://me:<redacted:credential>@jira.example.com\n",
          "  endpoint = https://t:<redacted:credential>@t.example.com\n"})
        EXPECT_NE(listed.find(line), std::string::npos) << line << "\n" << listed;
    for (const char* password : {":PW@", "Gh9pw", "j1r4-pass", "TelPw"})
        EXPECT_EQ(listed.find(password), std::string::npos) << password << "\n" << listed;
}

using ConfigList = CommandTest;

const std::string k_hint = "No providers configured.\n"
                           "\n"
                           "To configure GitHub:\n"
                           "  tavrel config set github.owner <owner>\n"
                           "  tavrel config set github.repo <repo>\n"
                           "  tavrel config set-secret github.token <token>\n"
                           "To configure Slack:\n"
                           "  tavrel config set slack.workspace <workspace>\n"
                           "  tavrel config set-secret slack.token <slack-bot-token>\n";

TEST_F(ConfigList, WithoutProvidersPrintsTheHint) {
    EXPECT_EQ(run({ConfigCommand::List{}}),
              "=Configuration (source: " + global_file().string() + "):\n\n" + k_hint);
}

TEST_F(ConfigList, AChangedProxySettingReplacesTheHint) {
    write(global_file(), "[proxy.secrets]\ncache_ttl_secs = 60\n");
    EXPECT_EQ(run({ConfigCommand::List{}}), "=Configuration (source: " + global_file().string() +
                                                "):\n\n"
                                                "[proxy.secrets]\n  cache_ttl_secs = 60\n\n");
}

// Named contexts are listed too, each token found as the server finds it (the context's own key,
// then the shared one) and named with where it was; the active context is named last.
TEST_F(ConfigList, NamedContextsAreListedWithTheirTokensAndTheActiveOne) {
    write(global_file(), "[contexts.work.github]\nowner = \"a\"\nrepo = \"b\"\n"
                         "[contexts.home.jira]\nurl = \"https://jira.example\"\n"
                         "project_key = \"H\"\nemail = \"me@example.com\"\n");
    env().set("TAVREL_GITHUB_TOKEN", "ghp_shared").set("TAVREL_CONTEXTS_HOME_JIRA_TOKEN", "own");
    EXPECT_EQ(run({ConfigCommand::List{}}),
              "=Configuration (source: " + global_file().string() +
                  "):\n\n"
                  "[contexts.home.jira]\n"
                  "  url = https://jira.example\n"
                  "  project_key = H\n"
                  "  email = me@example.com\n"
                  "  token = ******* (contexts.home.jira.token, in environment variable "
                  "TAVREL_CONTEXTS_HOME_JIRA_TOKEN)\n"
                  "\n"
                  "[contexts.work.github]\n"
                  "  owner = a\n"
                  "  repo = b\n"
                  "  token = ******* (github.token, in environment variable TAVREL_GITHUB_TOKEN)\n"
                  "\n"
                  "Active context: home\n"
                  "\n");
}

TEST_F(ConfigList, ShowsEverySectionWithItsTokensMasked) {
    write(global_file(), R"([github]
owner = "acme"
repo = "api"
base_url = "https://ghe.example.com"

[gitlab]
url = "https://gitlab.example.com"
project_id = "42"

[clickup]
list_id = "L1"

[jira]
url = "https://jira.example.com"
project_key = "PRJ"
email = "me@example.com"

[slack]
workspace = "acme"
required_scopes = ["chat:write", "channels:read"]

[proxy.routing]
strategy = "local-first"
fallback_on_error = false
tool_overrides = [{ pattern = "get_*", strategy = "remote" }]

[proxy.telemetry]
enabled = true
batch_size = 5
endpoint = "https://t.example.com"
)");
    env().set("TAVREL_GITHUB_TOKEN", "ghp_abcdefghijklmnop");
    env().set("SLACK_TOKEN", "xoxb-1");
    EXPECT_EQ(run({ConfigCommand::List{}}),
              "=Configuration (source: " + global_file().string() +
                  "):\n\n"
                  "[github]\n"
                  "  owner = acme\n"
                  "  repo = api\n"
                  "  base_url = https://ghe.example.com\n"
                  "  token = ******* (in environment variable TAVREL_GITHUB_TOKEN)\n"
                  "\n"
                  "[gitlab]\n"
                  "  url = https://gitlab.example.com\n"
                  "  project_id = 42\n"
                  "  token = (not set)\n"
                  "\n"
                  "[clickup]\n"
                  "  list_id = L1\n"
                  "  team_id = (not set, recommended for custom task IDs)\n"
                  "  token = (not set)\n"
                  "\n"
                  "[jira]\n"
                  "  url = https://jira.example.com\n"
                  "  project_key = PRJ\n"
                  "  email = me@example.com\n"
                  "  token = (not set)\n"
                  "\n"
                  "[slack]\n"
                  "  workspace = acme\n"
                  "  required_scopes = chat:write, channels:read\n"
                  "  token = ******* (in environment variable SLACK_TOKEN)\n"
                  "\n"
                  "[proxy.routing]\n"
                  "  strategy = local-first\n"
                  "  fallback_on_error = false\n"
                  "  override: get_* \u2192 remote\n"
                  "\n"
                  "[proxy.telemetry]\n"
                  "  enabled = true\n"
                  "  endpoint = https://t.example.com\n"
                  "  batch_size = 5\n"
                  "  batch_interval_secs = 30\n"
                  "  offline_queue_max = 10000\n"
                  "\n");
}

TEST_F(ConfigList, AProjectFileIsTheSource) {
    write(global_file(), "[github]\nowner = \"global\"\nrepo = \"g\"\n");
    write(project_file(), "[clickup]\nlist_id = \"L\"\nteam_id = \"T\"\n");
    EXPECT_EQ(run({ConfigCommand::List{}}),
              "=Configuration (source: .tavrel.toml):\n\n"
              "[clickup]\n  list_id = L\n  team_id = T\n  token = (not set)\n\n");
}

using ConfigPath = CommandTest;

TEST_F(ConfigPath, PrintsWhereTheConfigurationComesFrom) {
    EXPECT_EQ(run({ConfigCommand::Path{}}), "=" + global_file().string() + "\n");
    write(project_file(), "");
    EXPECT_EQ(run({ConfigCommand::Path{}}), "=.tavrel.toml\n");
}

TEST_F(ConfigPath, AFileThatDoesNotLoadIsAFailure) {
    write(project_file(), "[github\n");
    const std::string out = run({ConfigCommand::Path{}});
    EXPECT_EQ(out.rfind("Failed to load .tavrel.toml <- Configuration error: Failed to parse "
                        "config file: ",
                        0),
              0u)
        << out;
}

using ConfigSetSecret = CommandTest;

// A secret is kept only under a key something reads: any other is refused before anything is
// read or stored, with the keys there are and the nearest, and never with a variable to set that
// nothing reads. A key the refusal lets through meets the keychain's own refusal here (it is
// switched off).
TEST_F(ConfigSetSecret, AKeyNothingReadsIsRefusedWithTheNearest) {
    write(global_file(), "[contexts.work.github]\nowner = \"o\"\nrepo = \"r\"\n"
                         "[[proxy_mcp_servers]]\nname = \"gw\"\nurl = \"https://gw.example\"\n"
                         "auth_type = \"bearer\"\ntoken_key = \"proxy.gw.token\"\n");
    env().set("TAVREL_DOCS_URL", "https://docs.example/mcp");
    const std::string unknown =
        "Failed to store secret <- Configuration error: Unknown secret key: ";
    std::string tokens;
    for (const auto& provider : core::k_described_providers)
        tokens += std::string(provider.word) + ".token, ";
    const std::string allowed =
        ". Allowed: " + tokens + "contexts.NAME.PROVIDER.token, proxy.gw.token, docs.token";
    const std::string stored_nowhere = "Failed to store secret <- Storage error: the secret '";
    const std::pair<std::string, std::string> cases[] = {
        {"github.tokn", unknown + "github.tokn" + allowed + ". Did you mean github.token?"},
        {"contexts.work.gitlab.tokem", unknown + "contexts.work.gitlab.tokem" + allowed +
                                           ". Did you mean contexts.work.gitlab.token?"},
        {"proxy.gw.tkn", unknown + "proxy.gw.tkn" + allowed + ". Did you mean proxy.gw.token?"},
        {"short.secret", unknown + "short.secret" + allowed},
        {"github.owner", unknown + "github.owner" + allowed + ". Did you mean github.token?"},
        // Keys something reads: a provider's, a context's own (any context, the environment's
        // too), a token_key of the file, an upstream server the environment names.
        {"jira.token", stored_nowhere + "jira.token"},
        {"contexts.ci.slack.token", stored_nowhere + "contexts.ci.slack.token"},
        {"proxy.gw.token", stored_nowhere + "proxy.gw.token"},
        {"docs.token", stored_nowhere + "docs.token"},
    };
    for (const auto& [key, expected] : cases) {
        const std::string out = run({ConfigCommand::SetSecret{key, "s3cret-value"}});
        EXPECT_EQ(out.substr(0, expected.size()), expected) << key;
        EXPECT_EQ(out.find("TAVREL_GITHUB_TOKN"), std::string::npos) << out;
    }
}

// A file that cannot be read names no keys of its own: a provider's token is still taken, any
// other key is refused with why the file could not tell.
TEST_F(ConfigSetSecret, AnUnreadableFileStillTakesTheProvidersKeys) {
    write(global_file(), "[github\n");
    EXPECT_EQ(run({ConfigCommand::SetSecret{"github.token", "s3cret-value"}})
                  .rfind("Failed to store secret <- Storage error: the secret 'github.token'", 0),
              0u);
    const std::string out = run({ConfigCommand::SetSecret{"gateway_key", "s3cret-value"}});
    EXPECT_EQ(out.rfind("Failed to store secret <- Configuration error: Unknown secret key: "
                        "gateway_key. Allowed: github.token",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find(" (the keys the configuration names are unknown: Failed to load config"),
              std::string::npos)
        << out;
}

TEST_F(ConfigSetSecret, RefusedWhenTheKeychainIsSwitchedOff) {
    for (const std::string value : {"s3cret-value", "-"}) {
        const std::string out = run({ConfigCommand::SetSecret{"github.token", value}});
        EXPECT_EQ(out, "Failed to store secret <- Storage error: the secret 'github.token' was not "
                       "stored: TAVREL_SKIP_KEYCHAIN is set, which keeps secrets in environment "
                       "variables only (set TAVREL_GITHUB_TOKEN instead, or unset "
                       "TAVREL_SKIP_KEYCHAIN to use the keychain)");
        EXPECT_EQ(out.find("s3cret"), std::string::npos);
    }
}

} // namespace
} // namespace cmd_config_test
} // namespace tavrel::cli
