// The checks that read only the machine and the loaded configuration: environment,
// configuration, credentials and the built-in tool switches.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "catalog/catalog.hpp"
#include "codec/json.hpp"
#include "core/provider_descriptors.hpp"
#include "doctor/credentials.hpp"
#include "doctor/doctor.hpp"
#include "doctor/doctor_test_support.hpp"
#include "doctor/server_checks.hpp"
#include "support/files.hpp"
#include "support/users_own_trust.hpp"

namespace tavrel::doctor {
namespace local_checks_test {
namespace {

using namespace testing;
namespace json = codec::json;

// Runs single doctor checks by id on a DoctorContext and compares status, message, fix command and
// details as exact text. A FakeStore supplies tokens and failures, while the config folder test
// and the ignored keys test also work on real paths in a temporary place. run_check drives the
// check to its end before it returns, so a test can change the context or the store between two
// runs. The token lookup and token shape functions are called directly as well. Details are there
// to compare only where the context is verbose; details_of gives "none" when a result has none.
std::string details_of(const CheckResult& result) {
    return result.details ? json::write(*result.details) : "none";
}

TEST(EnvironmentChecks, ConfigFolderPresentMissingOrUnknown) {
    // The name is fixed, so a folder left by an earlier run is removed first; otherwise the
    // missing case would find it.
    const auto folder = std::filesystem::temp_directory_path() / "tavrel-doctor-env-test";
    std::filesystem::remove_all(folder);
    auto context = context_with("", std::make_shared<FakeStore>(), true);
    // The lambda refers to the local folder variable, so the context and its copies are usable
    // only inside this test.
    context.services.config_dir = [&] { return core::Result<std::filesystem::path>(folder); };

    auto missing = run_check("environment.config_dir", context);
    EXPECT_EQ(missing.status, CheckStatus::Warning);
    EXPECT_EQ(missing.message, "Config directory missing (" + folder.string() + ")");
    EXPECT_EQ(missing.fix_command, "tavrel init");
    EXPECT_EQ(details_of(missing), R"({"path":")" + folder.string() + R"(","exists":false})");

    // With the project's own file read the folder is not needed, and `tavrel init` would only
    // refuse to write over that file: no advice.
    auto project = context;
    // This is the one difference from the first run: the same missing folder turns from a warning
    // with a fix into information without one.
    project.config_source = "local";
    auto not_needed = run_check("environment.config_dir", project);
    EXPECT_EQ(not_needed.status, CheckStatus::Info);
    EXPECT_EQ(not_needed.message, "Config directory missing (" + folder.string() +
                                      "): not needed while the project's own file is read");
    EXPECT_FALSE(not_needed.fix_command);

    // A plain file at that path counts as existing: the kind is not tested.
    std::ofstream(folder) << "";
    // The context is the one of the first run and only the disk has changed, so the check has to
    // look at the path anew each time it runs.
    auto present = run_check("environment.config_dir", context);
    EXPECT_EQ(present.status, CheckStatus::Pass);
    EXPECT_EQ(present.message, "Config directory exists (" + folder.string() + ")");
    EXPECT_FALSE(present.fix_command);
    std::filesystem::remove_all(folder);

    // Now the path itself cannot be found. The sentence appears twice in the expected message:
    // once as the check's own words and once inside the error, behind the "Configuration error: "
    // that the error's text carries.
    context.services.config_dir = [] {
        return core::Result<std::filesystem::path>(
            core::fail(core::CoreError::config("Could not determine config directory")));
    };
    auto unknown = run_check("environment.config_dir", context);
    EXPECT_EQ(unknown.status, CheckStatus::Error);
    EXPECT_EQ(unknown.message, "Could not determine config directory: Configuration error: "
                               "Could not determine config directory");
    EXPECT_EQ(details_of(unknown),
              R"({"error":"Configuration error: Could not determine config directory"})");
}

TEST(EnvironmentChecks, CredentialStoreOnlyReadsTheProbeKey) {
    auto store = std::make_shared<FakeStore>();
    // The probe key holds a value here, yet the details below name the backend and nothing of that
    // value.
    store->values["__tavrel_doctor_probe__"] = "secret-value";
    auto context = context_with("", store, true);
    auto found = run_check("environment.credential_store", context);
    EXPECT_EQ(found.status, CheckStatus::Pass);
    EXPECT_EQ(found.message, "Credential store available");
    EXPECT_EQ(details_of(found), R"({"backend":"credential-chain"})");
    // Still one entry: the check has left no key of its own behind in the store.
    EXPECT_EQ(store->values.size(), 1u);

    // The fake store looks at its failing keys before its values, so this read fails although the
    // value is still there.
    store->failing["__tavrel_doctor_probe__"] = "locked";
    auto failed = run_check("environment.credential_store", context);
    EXPECT_EQ(failed.status, CheckStatus::Error);
    EXPECT_EQ(failed.message, "Credential store unavailable: Storage error: locked");

    // Without verbose the same failing check gives no details, nor does the check of the operating
    // system.
    context.verbose = false;
    EXPECT_FALSE(run_check("environment.credential_store", context).details);
    EXPECT_FALSE(run_check("environment.os_support", context).details);
    EXPECT_EQ(run_check("environment.os_support", context).status, CheckStatus::Pass);
}

TEST(ConfigurationChecks, TheFourStatesOfTheLoadedFile) {
    // One context goes through three checks: whether the file exists, whether it is valid, and
    // whether a context is active. Each has its own expected status, and the first two their
    // message as well.
    struct Case {
        const char* what;
        DoctorContext context;
        CheckStatus exists;
        std::string exists_message;
        CheckStatus valid;
        std::string valid_message;
        CheckStatus active;
    };
    // Has no config file path at all, just the reason why none could be worked out.
    DoctorContext no_location;
    no_location.config_location_error = "Configuration error: Could not determine config directory";
    DoctorContext missing;
    missing.config_file = "/cfg/config.toml";
    // Starts as a copy of the missing case, then says that the file is there but failed to parse;
    // no configuration is loaded.
    DoctorContext broken = missing;
    broken.config_file_exists = true;
    broken.config_error = "Failed to parse config file: expected `=`";
    DoctorContext good = context_with("[github]\nowner = \"o\"\nrepo = \"r\"\n", nullptr);
    good.config_file = ".tavrel.toml";
    good.config_source = "local";

    const Case cases[] = {
        {"no location", no_location, CheckStatus::Error, "Could not determine config file path",
         CheckStatus::Skipped, "Skipped because no config file was found", CheckStatus::Skipped},
        {"missing", missing, CheckStatus::Warning, "Config file missing (/cfg/config.toml)",
         CheckStatus::Skipped, "Skipped because no config file was found", CheckStatus::Skipped},
        {"broken", broken, CheckStatus::Pass, "Config file found (/cfg/config.toml)",
         CheckStatus::Error, "Config file is invalid: Failed to parse config file: expected `=`",
         CheckStatus::Skipped},
        {"good", good, CheckStatus::Pass, "Config file found (.tavrel.toml)", CheckStatus::Pass,
         "Config file parsed successfully", CheckStatus::Pass},
    };
    for (const auto& c : cases) {
        auto exists = run_check("config.exists", c.context);
        EXPECT_EQ(exists.status, c.exists) << c.what;
        EXPECT_EQ(exists.message, c.exists_message) << c.what;
        // A fix is offered only for the missing file. Without a known location the status is Error
        // and no command is given.
        EXPECT_EQ(exists.fix_command.has_value(), c.exists == CheckStatus::Warning) << c.what;
        auto valid = run_check("config.valid_toml", c.context);
        EXPECT_EQ(valid.status, c.valid) << c.what;
        EXPECT_EQ(valid.message, c.valid_message) << c.what;
        // Skipped in the broken case too: the file is found there, but it gives no configuration
        // from which to resolve a context.
        EXPECT_EQ(run_check("config.active_context", c.context).status, c.active) << c.what;
    }

    // The table holds copies made before this line, so the change affects just the two runs below.
    good.verbose = true;
    EXPECT_EQ(details_of(run_check("config.exists", good)),
              R"({"path":".tavrel.toml","source":"local"})");
    no_location.verbose = true;
    EXPECT_EQ(details_of(run_check("config.exists", no_location)),
              R"({"error":"Configuration error: Could not determine config directory"})");
}

// A file that loads with keys no section reads is no error, but what the user wrote there did
// not all take effect: the check says which keys, and what they were likely meant to be.
TEST(ConfigurationChecks, KeysThatHaveNoEffectAreAWarning) {
    // mkdtemp writes the generated name over the six X characters, so this must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/tavrel-doctor-keys.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    const auto file = root / "config.toml";
    std::ofstream(file) << "[github]\nowner = \"o\"\nrepo = \"r\"\napi_url = \"https://x\"\n"
                           "[contexts.w]\ngithb = {}\n";
    // This context comes from build_doctor_context and a real file, not from context_with, so
    // finding, reading and parsing the file are part of what is tested.
    ContextSources sources;
    sources.working_folder = root;
    sources.config_path = [&] { return core::Result<std::filesystem::path>(file); };
    auto context = build_doctor_context(std::move(sources), true);
    auto valid = run_check("config.valid_toml", context);
    EXPECT_EQ(valid.status, CheckStatus::Warning);
    const std::string github = "line 4, [github]: Unknown GitHub config field: api_url. Allowed: "
                               "owner, repo, base_url. Did you mean base_url?";
    // The allowed names are joined from the provider table, so a provider added there changes the
    // expected text with it and the test goes on holding.
    std::string words;
    for (const auto& provider : core::k_described_providers)
        words += (words.empty() ? "" : ", ") + std::string(provider.word);
    const std::string context_w =
        "line 6, [contexts.w]: Unknown provider: githb. Allowed: " + words +
        ". Did you mean github?";
    // Both findings stand in one message, in file order with "; " between them; the details below
    // list them as separate entries of ignored_keys.
    EXPECT_EQ(valid.message,
              "Config file parsed, but keys in it have no effect: " + github + "; " + context_w);
    EXPECT_EQ(details_of(valid), R"({"path":")" + file.string() +
                                     R"(","source":"global","ignored_keys":[")" + github +
                                     R"(",")" + context_w + R"("]})");
    // The rest of the file is read as it would be without them.
    EXPECT_EQ(run_check("config.active_context", context).status, CheckStatus::Pass);
    std::filesystem::remove_all(root);
}

// A file that parses but holds a value every other command refuses (an address without its
// scheme) is an error, whose fix is the `config set` that repairs the value.
TEST(ConfigurationChecks, AValueTheProgramCannotUseIsAnErrorWithItsRepair) {
    struct Case {
        std::string toml;
        std::string message;
        // Empty where no command is offered, as in the third case: its bad URL is in the top-level
        // [gitlab] section of a file that also has a named context.
        std::optional<std::string> fix;
    };
    const std::string prefix = "Config file holds a value tavrel cannot use: Invalid URL for ";
    const Case cases[] = {
        {"[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"ghe.example.com\"\n",
         prefix + "github.base_url: 'ghe.example.com'. Must start with http:// or https://",
         "tavrel config set github.base_url <url>"},
        {"[contexts.w.jira]\nurl = \"acme.atlassian.net\"\nproject_key = \"P\"\n",
         prefix + "contexts.w.jira.url: 'acme.atlassian.net'. Must start with http:// or https://",
         "tavrel config set contexts.w.jira.url <url>"},
        {"active_context = \"w\"\n[contexts.w.github]\nowner = \"o\"\nrepo = \"r\"\n"
         "[gitlab]\nurl = \"gitlab\"\nproject_id = \"1\"\n",
         prefix + "gitlab.url: 'gitlab'. Must start with http:// or https://", std::nullopt},
    };
    for (const auto& c : cases) {
        // The texts are readable TOML, and context_with would fail the test if they were not, so
        // the error comes from the check and not from the parser.
        auto valid = run_check("config.valid_toml", context_with(c.toml, nullptr));
        EXPECT_EQ(valid.status, CheckStatus::Error) << c.toml;
        EXPECT_EQ(valid.message, c.message);
        EXPECT_EQ(valid.fix_command, c.fix);
    }
}

// A per-user file that cannot be read trusts no host at all: every request a project's file
// points at a trusted host is refused, so the report says so as an error, not a pass.
TEST(ConfigurationChecks, TrustedHostsThatCannotBeReadAreAnError) {
    DoctorContext none = context_with("", nullptr);
    // Takes the loaded configuration away again, which makes the check skip instead of answering
    // about trust.
    none.config.reset();
    DoctorContext known = context_with("[github]\nowner = \"o\"\nrepo = \"r\"\n", nullptr);
    DoctorContext unknown = known;
    // A copy of the passing context plus this text: a reason set here is enough to turn the pass
    // into an error, and the message repeats it after the check's own words.
    unknown.credential_trust.unknown =
        "the per-user file /cfg/config.toml cannot be read (TOML parse error at line 1, column "
        "14: expected a value)";
    // The rows point at the three contexts above instead of copying them, so those must live as
    // long as the table.
    const std::tuple<const char*, const DoctorContext*, CheckStatus, std::string> cases[] = {
        {"no configuration", &none, CheckStatus::Skipped,
         "Skipped because config could not be loaded"},
        {"readable", &known, CheckStatus::Pass, "Trusted hosts readable"},
        {"unreadable", &unknown, CheckStatus::Error,
         "Trusted hosts unknown, so no host is trusted: the per-user file /cfg/config.toml "
         "cannot be read (TOML parse error at line 1, column 14: expected a value)"},
    };
    for (const auto& [what, context, status, message] : cases) {
        const auto result = run_check("config.trusted_hosts", *context);
        EXPECT_EQ(result.status, status) << what;
        EXPECT_EQ(result.message, message) << what;
    }
}

TEST(ConfigurationChecks, ActiveContextFallsBackAsTheProgramDoes) {
    struct Case {
        const char* toml;
        CheckStatus status;
        const char* message;
        const char* details;
    };
    // In the first case active_context names "gone", which does not exist, so the only context,
    // work, is reported in the message and the details. A lone [gitlab] section counts as a
    // context called default. With nothing to fall back on, the details keep the configured name,
    // "x", or null when none was given.
    const Case cases[] = {
        {"active_context = \"gone\"\n[contexts.work.github]\nowner = \"o\"\nrepo = \"r\"\n",
         CheckStatus::Pass, "Active context: work",
         R"({"active_context":"work","contexts":["work"]})"},
        {"[gitlab]\nproject_id = \"1\"\n", CheckStatus::Pass, "Active context: default",
         R"({"active_context":"default","contexts":["default"]})"},
        {"active_context = \"x\"\n", CheckStatus::Warning, "No active context could be resolved",
         R"({"active_context":"x","contexts":[]})"},
        {"", CheckStatus::Warning, "No active context could be resolved",
         R"({"active_context":null,"contexts":[]})"},
    };
    for (const auto& c : cases) {
        auto result = run_check("config.active_context", context_with(c.toml, nullptr, true));
        EXPECT_EQ(result.status, c.status) << c.toml;
        EXPECT_EQ(result.message, c.message) << c.toml;
        EXPECT_EQ(details_of(result), c.details) << c.toml;
        // The warning carries a fix and the pass does not, so the two must appear together.
        EXPECT_EQ(result.fix_command.has_value(), c.status == CheckStatus::Warning);
        // A file that names no context gets one from a section.
        if (result.fix_command) {
            EXPECT_EQ(*result.fix_command, "tavrel config set github.owner <owner>") << c.toml;
        }
    }
}

TEST(TokenLookup, ContextKeyFirstAndTheFirstErrorWins) {
    FakeStore store;
    EXPECT_TRUE(
        std::holds_alternative<TokenMissing>(lookup_provider_token(store, "work", "github")));

    // With nothing under the context's key, the lookup goes on to the shared key and reports which
    // of the two it used.
    store.values["github.token"] = "global-token";
    auto global = std::get<TokenFound>(lookup_provider_token(store, "work", "github"));
    EXPECT_EQ(global.key, "github.token");
    EXPECT_EQ(global.source, "global");

    // Both keys now hold a token, and the context's own wins.
    store.values["contexts.work.github.token"] = "context-token";
    auto scoped = std::get<TokenFound>(lookup_provider_token(store, "work", "github"));
    EXPECT_EQ(scoped.key, "contexts.work.github.token");
    EXPECT_EQ(scoped.token, "context-token");
    EXPECT_EQ(scoped.source, "context");

    // A failing context key does not hide a global token.
    store.failing["contexts.work.github.token"] = "first";
    EXPECT_EQ(std::get<TokenFound>(lookup_provider_token(store, "work", "github")).source,
              "global");
    // With the shared token gone nothing is found, and the error from the context key, passed over
    // until now, becomes the answer.
    store.values.erase("github.token");
    EXPECT_EQ(std::get<TokenReadFailed>(lookup_provider_token(store, "work", "github")).error,
              "Storage error: first");
    // Both reads fail now, and the error kept is that of the key tried first.
    store.failing["github.token"] = "second";
    EXPECT_EQ(std::get<TokenReadFailed>(lookup_provider_token(store, "work", "github")).error,
              "Storage error: first");
    // Both entries have to go: without the failure alone, the context token stored earlier would
    // be found again. The context key is then merely missing, so the shared key's error is the
    // first one met.
    store.failing.erase("contexts.work.github.token");
    store.values.erase("contexts.work.github.token");
    EXPECT_EQ(std::get<TokenReadFailed>(lookup_provider_token(store, "work", "github")).error,
              "Storage error: second");
}

TEST(TokenShapes, ReasonsByService) {
    using Shape = std::optional<std::string> (*)(std::string_view);
    // The five functions share one signature, so one table can hold them all; the reason is empty
    // when the token's form is accepted.
    struct Case {
        Shape shape;
        std::string token;
        std::optional<std::string> reason;
    };
    const std::optional<std::string> fine;
    // Long enough for the length tests but without a known prefix, so GitHub and GitLab must
    // answer with the prefix reason.
    const std::string forty(40, 'a');
    // The pairs of lengths mark the limits: 15 characters are too few for Jira and 16 enough,
    // though user:passwd passes with 11. For ClickUp 24 are enough, and 23 with four spaces around
    // them are not, so the spaces do not count. A known GitHub prefix passes however short the
    // rest is. Slack has three reasons: "xox" gets the one about the prefix, ten digits the one
    // about length, and 25 letters the general one.
    const Case cases[] = {
        {&jira_token_shape, "user:passwd", fine},
        {&jira_token_shape, std::string(15, 'j'),
         "token is shorter than a typical Jira API token or credential pair"},
        {&jira_token_shape, std::string(16, 'j'), fine},
        {&clickup_token_shape, "  " + std::string(23, 'c') + "  ",
         "token is shorter than a typical ClickUp API token"},
        {&clickup_token_shape, std::string(24, 'c'), fine},
        {&github_token_shape, forty, "expected a GitHub PAT prefix like ghp_ or github_pat_"},
        {&github_token_shape, std::string(12, 'g'), "token is shorter than a typical GitHub PAT"},
        {&github_token_shape, "ghp_abc", fine},
        {&github_token_shape, "github_pat_x", fine},
        {&github_token_shape, "ghs_x", fine},
        {&gitlab_token_shape, "glpat",
         "token is shorter than a typical GitLab personal access token"},
        {&gitlab_token_shape, "glpat-x", fine},
        {&gitlab_token_shape, forty, "expected a GitLab personal access token prefix like glpat-"},
        {&slack_token_shape, "xoxb-1", fine},
        {&slack_token_shape, "xoxp-12345", "expected a Slack bot token prefix like xoxb-"},
        {&slack_token_shape, "xox", "expected a Slack bot token prefix like xoxb-"},
        {&slack_token_shape, "0123456789", "token is shorter than a typical Slack bot token"},
        {&slack_token_shape, std::string(25, 's'), "token does not look like a Slack OAuth token"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shape(c.token), c.reason) << c.token;
}

TEST(CredentialChecks, SkipsMissingFoundAndFailed) {
    auto store = std::make_shared<FakeStore>();
    // The context work configures GitHub and nothing else, so a check for another provider has to
    // skip.
    const char* work = "active_context = \"work\"\n[contexts.work.github]\nowner = \"o\"\nrepo = "
                       "\"r\"\n";
    auto context = context_with(work, store, true);

    auto missing = run_check("credentials.github", context);
    EXPECT_EQ(missing.status, CheckStatus::Error);
    EXPECT_EQ(missing.message, "GitHub token missing");
    // The advice every reader gives, whatever the context: the shared key, which it reads too.
    EXPECT_EQ(missing.fix_command, "tavrel config set-secret github.token -");
    EXPECT_EQ(details_of(missing), R"({"provider":"github","context":"work","expected_secret_key":)"
                                   R"("github.token","token_source_order":["context","global"]})");

    // Skipped results have no details even though this context is verbose.
    auto gitlab = run_check("credentials.gitlab", context);
    EXPECT_EQ(gitlab.status, CheckStatus::Skipped);
    EXPECT_EQ(gitlab.message, "Skipped because GitLab is not configured in context 'work'");
    EXPECT_FALSE(gitlab.details);

    // Stored under the shared key, which the details below show as source "global". Five
    // characters are too few for a GitHub token, but an odd form is just a warning: the token was
    // found.
    store->values["github.token"] = "short";
    auto unusual = run_check("credentials.github", context);
    EXPECT_EQ(unusual.status, CheckStatus::Warning);
    EXPECT_EQ(unusual.message, "GitHub token found but format looks unusual (token is shorter "
                               "than a typical GitHub PAT)");
    EXPECT_EQ(details_of(unusual),
              R"({"provider":"github","context":"work","token_key":"github.token",)"
              R"("token_source":"global","format_hint":"GitHub personal access token"})");
    // The token itself must not appear in the details. The search covers them and not the message,
    // which contains the word "shorter" anyway.
    EXPECT_EQ(details_of(unusual).find("short"), std::string::npos);

    // Both keys fail and the message gives the first error, that of the context key. No fix is
    // offered, since a failed read does not tell whether a token is stored.
    store->failing["contexts.work.github.token"] = "denied";
    store->failing["github.token"] = "denied too";
    auto failed = run_check("credentials.github", context);
    EXPECT_EQ(failed.status, CheckStatus::Error);
    EXPECT_EQ(failed.message, "Could not read GitHub token: Storage error: denied");
    EXPECT_FALSE(failed.fix_command);

    // So does the context "default".
    auto legacy =
        context_with("[github]\nowner = \"o\"\nrepo = \"r\"\n", std::make_shared<FakeStore>());
    EXPECT_EQ(run_check("credentials.github", legacy).fix_command,
              "tavrel config set-secret github.token -");

    // There is a store with keys but no configuration, so each of the five checks skips before it
    // can report on a token.
    DoctorContext unloaded;
    unloaded.credential_store = store;
    for (const char* id : {"credentials.github", "credentials.gitlab", "credentials.clickup",
                           "credentials.jira", "credentials.slack"})
        EXPECT_EQ(run_check(id, unloaded).message, "Skipped because config could not be loaded");
}

// Where secrets cannot be kept in a keychain (switched off, or none answering) the store is not
// probed: that the environment serves is information, and a warning only where a secret the
// configuration needs is in no other store, so that the missing keychain is said once.
TEST(EnvironmentChecks, AKeychainNotUsedIsInformationUnlessASecretHasNoOtherSource) {
    using storage::SecretHome;
    const std::string reason = "Couldn't access platform secure storage: no bus";
    const std::string off = "Keychain switched off (TAVREL_SKIP_KEYCHAIN is set)";
    const std::string none = "No keychain answers here (" + reason + ")";
    // Used twice: as part of the configuration in two cases and, below, as the user's own
    // configuration, which makes gw.token a secret the user is expected to provide.
    const std::string gateway =
        "[[proxy_mcp_servers]]\nname = \"gw\"\nurl = \"https://gw.example\"\n"
        "auth_type = \"bearer\"\ntoken_key = \"gw.token\"\n";
    struct Case {
        const char* what;
        SecretHome home;
        std::string toml;
        std::map<std::string, std::string, std::less<>> values;
        CheckStatus status;
        std::string message;
    };
    // The message names just the secrets that are lacking: with github.token given and [fireflies]
    // configured, fireflies.token alone is listed, and with nothing given gitlab.token and
    // gw.token both are. A token under a context's own key counts as given, as the Slack case
    // shows.
    const Case cases[] = {
        {"switched off, no configuration",
         SecretHome::EnvironmentOnly,
         "",
         {},
         CheckStatus::Info,
         off + ": secrets are read from environment variables only"},
        {"switched off, every token given",
         SecretHome::EnvironmentOnly,
         "[github]\nowner = \"o\"\nrepo = \"r\"\n" + gateway,
         {{"github.token", "t"}, {"gw.token", "g"}},
         CheckStatus::Info,
         off + ": secrets are read from environment variables only"},
        {"none answering, a context's own token given",
         SecretHome::NoKeychain,
         "active_context = \"w\"\n[contexts.w.slack]\nworkspace = \"acme\"\n",
         {{"contexts.w.slack.token", "t"}},
         CheckStatus::Info,
         none + ": secrets are read from environment variables only"},
        {"switched off, a token missing",
         SecretHome::EnvironmentOnly,
         "[github]\nowner = \"o\"\nrepo = \"r\"\n[fireflies]\n",
         {{"github.token", "t"}},
         CheckStatus::Warning,
         off + ", and no environment variable holds fireflies.token"},
        {"none answering, two missing",
         SecretHome::NoKeychain,
         "[gitlab]\nproject_id = \"1\"\n" + gateway,
         {},
         CheckStatus::Warning,
         none + ", and no environment variable holds gitlab.token, gw.token"},
        // A project's server asks for a secret the user never wrote beside its URL: it is not
        // the user's to provide.
        {"switched off, a key the user did not write for the server",
         SecretHome::EnvironmentOnly,
         "[[proxy_mcp_servers]]\nname = \"gw\"\nurl = \"https://elsewhere.example\"\n"
         "auth_type = \"bearer\"\ntoken_key = \"aws_secret_access_key\"\n",
         {},
         CheckStatus::Info,
         off + ": secrets are read from environment variables only"},
    };
    // The gateway is the user's own, its key written beside its URL.
    const tavrel::testing::UsersOwnTrust users(config_from(gateway));
    for (const auto& c : cases) {
        // A new store for each case, so that a token given in one does not satisfy the next.
        auto store = std::make_shared<FakeStore>();
        store->values = c.values;
        // The probe would fail: it is not asked.
        store->failing["__tavrel_doctor_probe__"] = reason;
        auto context = context_with(c.toml, store);
        // The reason goes with NoKeychain alone, where the expected message quotes it in brackets;
        // a keychain that was switched off has none.
        context.secret_route = {c.home, c.home == SecretHome::NoKeychain ? reason : ""};
        const auto result = run_check("environment.credential_store", context);
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.message, c.message) << c.what;
        // No fix even where the status is a warning; the message already names the keys that lack
        // a value.
        EXPECT_FALSE(result.fix_command) << c.what;
    }

    auto context = context_with("", std::make_shared<FakeStore>(), true);
    context.secret_route = {SecretHome::EnvironmentOnly, ""};
    // The backend is "environment" here, not the "credential-chain" of a store that was probed,
    // and the list of missing secrets is written even when it is empty.
    EXPECT_EQ(details_of(run_check("environment.credential_store", context)),
              R"({"backend":"environment","keychain":"switched off","missing":[]})");
}

// A fix never names a command the machine refuses: without a keychain (switched off, or none
// answering) the token goes into its environment variable, and a keychain that cannot be read
// there holds no token at all.
TEST(CredentialChecks, TheFixesFollowWhereSecretsCanBeKept) {
    using storage::SecretHome;
    const std::string reason = "Couldn't access platform secure storage: no bus";
    struct Case {
        SecretHome home;
        std::string missing_fix;
        // What a keychain failure gives: the check's message and fix.
        std::string failed_message;
        std::optional<std::string> failed_fix;
        std::string store_message;
    };
    // The same failing reads end differently. With a keychain, or with one switched off, the token
    // check reports the read error and offers no fix. Where none answers, the failure counts as a
    // missing token, so the message and the export command are those of an empty store.
    const Case cases[] = {
        {SecretHome::Keychain, "tavrel config set-secret github.token -",
         "Could not read GitHub token: Storage error: " + reason, std::nullopt,
         "Credential store unavailable: Storage error: " + reason},
        {SecretHome::EnvironmentOnly, "export TAVREL_GITHUB_TOKEN=<token>",
         "Could not read GitHub token: Storage error: " + reason, std::nullopt,
         "Keychain switched off (TAVREL_SKIP_KEYCHAIN is set), and no environment variable "
         "holds github.token"},
        {SecretHome::NoKeychain, "export TAVREL_GITHUB_TOKEN=<token>", "GitHub token missing",
         "export TAVREL_GITHUB_TOKEN=<token>",
         "No keychain answers here (" + reason +
             "), and no environment variable holds github.token"},
    };
    for (const auto& c : cases) {
        // The cases have no names, so a failure shows the number of the enum value instead.
        SCOPED_TRACE(static_cast<int>(c.home));
        auto store = std::make_shared<FakeStore>();
        auto context = context_with("active_context = \"work\"\n"
                                    "[contexts.work.github]\nowner = \"o\"\nrepo = \"r\"\n",
                                    store);
        context.secret_route = {c.home, c.home == SecretHome::NoKeychain ? reason : ""};
        // Run while the store is still empty: this is the plain missing token, and it must come
        // before the keys are made to fail below.
        EXPECT_EQ(run_check("credentials.github", context).fix_command, c.missing_fix);

        // Both token keys must fail, because a lookup passes over a failing context key if the
        // shared one answers. The probe key matters for the Keychain case, the one whose store
        // message reports a failed read.
        for (const char* key :
             {"contexts.work.github.token", "github.token", "__tavrel_doctor_probe__"})
            store->failing[key] = reason;
        const auto failed = run_check("credentials.github", context);
        EXPECT_EQ(failed.status, CheckStatus::Error);
        EXPECT_EQ(failed.message, c.failed_message);
        EXPECT_EQ(failed.fix_command, c.failed_fix);
        // Where the keychain is not used, this message comes from the missing token and not from
        // the probe, so it names github.token and not the probe's error.
        const auto unavailable = run_check("environment.credential_store", context);
        EXPECT_EQ(unavailable.message, c.store_message);
        EXPECT_FALSE(unavailable.fix_command);
    }
}

TEST(BuiltinToolsCheck, ModesAndUnknownNames) {
    struct Case {
        const char* toml;
        CheckStatus status;
        const char* message;
        // Left empty for the two valid lists, whose details are not compared.
        std::optional<std::string> details;
    };
    // Every name the server knows, counted from the tables.
    const std::string known = std::to_string(catalog::k_builtin_tool_names.size());
    // Names must match exactly: Get_Issues differs in case and " get_issue" by its leading space,
    // so both are unknown. The blacklist case counts 4 because the repeated nope counts twice and
    // the empty name counts too. When both lists are filled the check stops at the error, and the
    // details hold just the two lists, without a mode or a count.
    const Case cases[] = {
        {"[builtin_tools]\nenabled = [\"get_issues\"]\ndisabled = [\"get_issue\"]\n",
         CheckStatus::Error,
         "Built-in MCP tools configuration is invalid: Configuration error: builtin_tools: "
         "'disabled' and 'enabled' are mutually exclusive, use only one",
         R"({"disabled":["get_issue"],"enabled":["get_issues"]})"},
        {"[builtin_tools]\nenabled = [\"get_issues\", \"Get_Issues\"]\n", CheckStatus::Warning,
         "Built-in MCP tools configuration contains 1 unknown tool name(s)",
         R"({"mode":"whitelist","known_tools_count":)" + known +
             R"(,"disabled":[],)"
             R"("enabled":["get_issues","Get_Issues"],"unknown_tools":["Get_Issues"]})"},
        {"[builtin_tools]\ndisabled = [\"nope\", \"nope\", \" get_issue\", \"\"]\n",
         CheckStatus::Warning, "Built-in MCP tools configuration contains 4 unknown tool name(s)",
         R"({"mode":"blacklist","known_tools_count":)" + known +
             R"(,"disabled":["nope","nope"," get_issue",""],)"
             R"("enabled":[],"unknown_tools":["nope","nope"," get_issue",""]})"},
        {"[builtin_tools]\ndisabled = [\"send_message\", \"compact_pipeline_cache\"]\n",
         CheckStatus::Pass, "Built-in MCP tools blacklist is valid (2 disabled)", std::nullopt},
        {"[builtin_tools]\nenabled = [\"list_contexts\"]\n", CheckStatus::Pass,
         "Built-in MCP tools whitelist is valid (1 enabled)", std::nullopt},
        {"", CheckStatus::Pass, "Built-in MCP tools configuration uses the default tool set",
         R"({"mode":"default","known_tools_count":)" + known +
             R"(,"disabled":[],"enabled":[],"unknown_tools":[]})"},
    };
    for (const auto& c : cases) {
        auto result = run_check("mcp.tools", context_with(c.toml, nullptr, true));
        EXPECT_EQ(result.status, c.status) << c.toml;
        EXPECT_EQ(result.message, c.message) << c.toml;
        if (c.details) {
            EXPECT_EQ(details_of(result), *c.details) << c.toml;
        }
        // The same configuration without verbose: no details, whatever the status.
        EXPECT_FALSE(run_check("mcp.tools", context_with(c.toml, nullptr)).details);
    }
    // A default DoctorContext has no configuration loaded, which is not the same as the empty text
    // above: that one loads and passes with the default tool set.
    EXPECT_EQ(run_check("mcp.tools", DoctorContext{}).message,
              "Skipped because config could not be loaded");
}

} // namespace
} // namespace local_checks_test
} // namespace tavrel::doctor
