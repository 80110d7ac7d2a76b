// Finding, loading, validating and saving the configuration file, in a scratch home and current
// folder of each test's own.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/load.hpp"
#include "http/credential_gate.hpp"
#include "log/log.hpp"
#include "platform/scoped_env.hpp"
#include "support/stopped_holder.hpp"

namespace tavrel::config {
namespace load_test {
namespace {

namespace fs = std::filesystem;

// A scratch folder holding the home folder and the current folder of one test; the previous
// environment and current folder come back when it goes.
class Scratch {
  public:
    // Both HOME and XDG_CONFIG_HOME are redirected and the current folder is moved, since the user
    // file is found through the environment and the project file through the current folder. The
    // developer's own configuration is thus neither read nor written.
    Scratch() {
        // mkdtemp replaces the six X's in place, so it needs a writable string and leaves the
        // folder's real name in it.
        std::string pattern = (fs::temp_directory_path() / "tavrel-config-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        fs::create_directories(home());
        fs::create_directories(work());
        m_env.set("HOME", home().string());
        m_env.set("XDG_CONFIG_HOME", (home() / ".config").string());
        // Recorded before the move, because it is the folder the destructor has to go back to.
        m_previous_cwd = fs::current_path();
        fs::current_path(work());
    }
    ~Scratch() {
        // The process leaves the scratch folder before it is deleted; otherwise the next test
        // would start in a current folder that no longer exists. The environment comes back after
        // this body, when m_env is destroyed.
        fs::current_path(m_previous_cwd);
        // Cleaning up uses the error-code forms because a destructor must not throw, least of all
        // while a failing test unwinds.
        std::error_code ec;
        // A test may leave a folder read-only.
        for (const auto& entry : fs::recursive_directory_iterator(m_root, ec))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_root, ec);
    }
    // A copy would delete the same folder twice and restore the current folder twice.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    [[nodiscard]] fs::path root() const { return m_root; }
    [[nodiscard]] fs::path home() const { return m_root / "home"; }
    [[nodiscard]] fs::path work() const { return m_root / "work"; }
    [[nodiscard]] fs::path user_file() const {
        return home() / ".config" / "tavrel-tools" / "config.toml";
    }
    tavrel::testing::ScopedEnv& env() { return m_env; }

  private:
    fs::path m_root;
    fs::path m_previous_cwd;
    tavrel::testing::ScopedEnv m_env;
};

// Creates the missing parent folders, then truncates and writes. Opening follows symbolic links,
// so writing to a link changes its target. The stream closes on return, and the text is there for
// the next read.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A directory iterator gives names in no particular order, so they are sorted before tests compare
// them. Hidden files are included, which is how a leftover temporary file or a stray lock would be
// noticed.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A success gives a fixed marker that no error text equals, so one EXPECT_EQ covers both outcomes
// and prints the real error when a save or load fails unexpectedly.
template <class T> std::string error_text(const core::Result<T>& result) {
    return result ? std::string("<success>") : result.error().to_string();
}

// The log carries paths in quoted form, so expectations have to be quoted by the same function to
// match.
std::string debug_path(const fs::path& path) {
    return log::debug_quoted(path.string());
}

// Level, message and path of every event, in order.
struct Seen {
    log::Level level;
    std::string message;
    std::string path;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Reduces the captured events to what the tests compare and checks on the way that each comes from
// the configuration's log target. An event without a path field gets an empty path.
std::vector<Seen> seen(const log::Capture& capture) {
    std::vector<Seen> out;
    for (const log::Event& event : capture.events()) {
        EXPECT_EQ(event.target, "tavrel_core::config");
        std::string path;
        for (const auto& [name, value] : event.fields) {
            if (name == "path")
                path = value;
        }
        out.push_back({event.level, event.message, path});
    }
    return out;
}

void PrintTo(const Seen& s, std::ostream* os) {
    *os << log::level_name(s.level) << " " << s.message << " " << s.path;
}

// A configuration with a section of every kind, for round trips.
Config sample_config() {
    // The cases it covers include an empty context whose name holds a dot, a zero that must not be
    // lost and a server left at its defaults. Saving and reloading must give back an equal Config.
    Config c;
    c.github = GitHubConfig{"owner", "repo", "https://ghe.example"};
    c.fireflies = FirefliesConfig{};
    c.contexts["work"].jira = JiraConfig{"https://jira.example", "P", "me@example.com"};
    c.contexts["with.dot"];
    c.active_context = "work";
    ProxyMcpServerConfig server;
    server.name = "up";
    server.url = "https://up.example/mcp";
    c.proxy_mcp_servers.push_back(server);
    c.builtin_tools.disabled = {"a", "b"};
    c.proxy.secrets.cache_ttl_secs = 0;
    c.proxy.telemetry.endpoint = "https://telemetry.example/v1";
    c.remote_config = RemoteConfigSettings{"https://remote.example/c.toml", {}};
    return c;
}

TEST(ConfigLocation, IsTavrelToolsInTheUserConfigurationFolder) {
    Scratch scratch;
    EXPECT_EQ(*config_dir(), scratch.home() / ".config" / "tavrel-tools");
    EXPECT_EQ(*config_path(), scratch.user_file());

    // An absolute XDG_CONFIG_HOME takes precedence over the home folder. The path need not exist,
    // since finding the file only builds its name.
    scratch.env().set("XDG_CONFIG_HOME", "/elsewhere/cfg");
    EXPECT_EQ(*config_path(), fs::path("/elsewhere/cfg/tavrel-tools/config.toml"));

    // With the variable gone, the location falls back to .config below HOME, the same folder the
    // scratch environment named explicitly.
    scratch.env().unset("XDG_CONFIG_HOME");
    EXPECT_EQ(*config_dir(), scratch.home() / ".config" / "tavrel-tools");
}

TEST(LoadConfig, WithoutAnyFileGivesTheDefaultsAndTheUserPathAndWritesNothing) {
    Scratch scratch;
    log::Capture capture;
    core::Result<LoadedConfig> loaded = load_config();
    ASSERT_TRUE(loaded) << error_text(loaded);
    EXPECT_EQ(loaded->config, Config{});
    EXPECT_EQ(loaded->path, scratch.user_file());
    // Not even the parent folder may appear: loading is a read, and a command that only looks at
    // settings must leave the disk as it was.
    EXPECT_FALSE(fs::exists(scratch.home() / ".config"));
    EXPECT_TRUE(folder_entries(scratch.work()).empty());
    EXPECT_EQ(seen(capture),
              (std::vector<Seen>{{log::Level::Debug, "Config file does not exist, using defaults",
                                  debug_path(scratch.user_file())}}));
}

// An empty file and no file give the same configuration, but the log tells them apart: here the
// file is loaded, where a missing one is reported as such.
TEST(LoadConfig, AnEmptyFileIsTheDefaultsAndLogsLoading) {
    Scratch scratch;
    write_file(scratch.user_file(), "");
    log::Capture capture;
    core::Result<LoadedConfig> loaded = load_config();
    ASSERT_TRUE(loaded) << error_text(loaded);
    EXPECT_EQ(loaded->config, Config{});
    const std::string path = debug_path(scratch.user_file());
    EXPECT_EQ(seen(capture),
              (std::vector<Seen>{{log::Level::Debug, "Loading config", path},
                                 {log::Level::Info, "Config loaded successfully", path}}));
}

// A wrong guess at a setting is said once, naming the file, and costs nothing else: the file
// loads as it would without the key.
TEST(LoadConfig, AKeyNoSectionReadsIsOneWarningAndTheFileStillLoads) {
    Scratch scratch;
    write_file(scratch.user_file(), "[github]\nowner = \"o\"\nrepo = \"r\"\n"
                                    "api_url = \"https://ghe.example/api/v3\"\n");
    log::Capture capture;
    core::Result<LoadedConfig> loaded = load_config();
    ASSERT_TRUE(loaded) << error_text(loaded);
    EXPECT_EQ(loaded->config.github, (GitHubConfig{"o", "r", std::nullopt}));
    const std::string path = debug_path(scratch.user_file());
    EXPECT_EQ(seen(capture),
              (std::vector<Seen>{
                  {log::Level::Debug, "Loading config", path},
                  {log::Level::Warn,
                   "Ignoring a key in " + scratch.user_file().string() +
                       ", line 4, [github]: Unknown GitHub config field: api_url. Allowed: "
                       "owner, repo, base_url. Did you mean base_url?",
                   path},
                  {log::Level::Info, "Config loaded successfully", path}}));
}

TEST(LoadConfig, AProjectFileReplacesTheUserFileAndKeepsItsRelativePath) {
    Scratch scratch;
    // Broken on purpose: it must not even be read.
    write_file(scratch.user_file(), "github = 5\n");
    // The constructor made `work` the current folder, and that is where load_config looks for
    // .tavrel.toml.
    write_file(scratch.work() / ".tavrel.toml", "active_context = \"project\"\n");
    core::Result<LoadedConfig> loaded = load_config();
    ASSERT_TRUE(loaded) << error_text(loaded);
    // The path stays relative as it was found. SaveConfig tests pass that same relative name to
    // reach the project file's own rules for writing.
    EXPECT_EQ(loaded->path, fs::path(".tavrel.toml"));
    EXPECT_EQ(loaded->config.active_context, "project");
    EXPECT_EQ(loaded->config.github, std::nullopt);
}

TEST(LoadConfig, WrapsEachFailureInTheTextOfItsStep) {
    struct Case {
        std::string name;
        std::string user_file; // "-" for none
        std::string project;   // "-" for none, "/" for a folder
        std::string message;
        std::string cause_prefix;
    };
    // Each case has two texts: a short one naming the step that failed, and the cause beneath it.
    // The first case has a valid user file beside the broken project file, so falling back to it
    // would turn the expected failure into a success.
    const Case cases[] = {
        {"invalid project file beside a valid user file", "active_context = \"u\"\n",
         "github = 5\n", "Failed to load .tavrel.toml",
         "Configuration error: Failed to parse config file: TOML parse error at line 1, column"},
        {"project file that is a folder", "-", "/", "Failed to load .tavrel.toml",
         "Configuration error: Failed to read config file: Is a directory"},
        {"invalid user file", "[github\n", "-", "Failed to load config",
         "Configuration error: Failed to parse config file: TOML parse error at line 1, column"},
        {"user file with a bad endpoint", "[proxy.telemetry]\nendpoint = \"ftp://x\"\n", "-",
         "Failed to load config",
         "Configuration error: Invalid URL for proxy.telemetry.endpoint: 'ftp://x'. Must start "
         "with http:// or https://"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each round, so the files of one case are gone before the next one looks for
        // its own.
        Scratch scratch;
        if (c.user_file != "-")
            write_file(scratch.user_file(), c.user_file);
        if (c.project == "/")
            fs::create_directory(scratch.work() / ".tavrel.toml");
        else if (c.project != "-")
            write_file(scratch.work() / ".tavrel.toml", c.project);
        core::Result<LoadedConfig> loaded = load_config();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().to_string(), c.message);
        const core::GeneralError* general = loaded.error().general_error();
        ASSERT_NE(general, nullptr);
        const std::vector<std::string>& causes = general->causes;
        // The step's text wraps one cause, not a chain; the reader's message follows the
        // "Configuration error" prefix within that single string.
        ASSERT_EQ(causes.size(), 1U);
        EXPECT_TRUE(causes.front().starts_with(c.cause_prefix)) << causes.front();
    }
}

TEST(LoadConfigFrom, ReadsValidatesOrFailsWithTheStepsText) {
    const std::string url = "Configuration error: Invalid URL for proxy.telemetry.endpoint: '";
    const std::string repair = ". Run: tavrel config set proxy.telemetry.endpoint <url>";
    struct Case {
        std::string text;
        // The error text, or "=" and the endpoint that was loaded ("=-" for none).
        std::string expected;
    };
    // An empty endpoint loads as none, while one of blanks is an error. A file holding just a byte
    // order mark reads as empty. In the invalid text, 0xC3 opens a two-byte character but a
    // newline follows, so the file fails as UTF-8 before TOML is looked at.
    const Case cases[] = {
        {"[proxy.telemetry]\nendpoint = \"\"\n", "=-"},
        {"[proxy.telemetry]\nendpoint = \"https://t.example/x\"\n", "=https://t.example/x"},
        {"[proxy.telemetry]\nendpoint = \"   \"\n",
         url + "   '. Must not contain whitespace" + repair},
        {"[proxy.telemetry]\nendpoint = \"https://\"\n", url + "https://'. Missing host" + repair},
        {"\xEF\xBB\xBF", "=-"},
        {"active_context = \"caf\xC3\n\"",
         "Configuration error: Failed to read config file: stream did not contain valid UTF-8"},
        {"theme = \"dark\"\n", "=-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Scratch scratch;
        const fs::path file = scratch.work() / "some.toml";
        write_file(file, c.text);
        core::Result<Config> loaded = load_config_from(file);
        // Error texts have no leading "=", which is what separates the two kinds of expectation.
        // For a success the marker is stripped and the rest compared, with "-" standing for an
        // absent endpoint: an endpoint present but empty would give "" and fail.
        if (!c.expected.starts_with("=")) {
            EXPECT_EQ(error_text(loaded), c.expected);
            continue;
        }
        ASSERT_TRUE(loaded) << error_text(loaded);
        EXPECT_EQ(loaded->proxy.telemetry.endpoint.value_or("-"), c.expected.substr(1));
    }
}

// A provider's address without its scheme would be taken for plain http, and refused as such:
// the file's reader says what is wrong instead, as `config set` does, and names the `config set`
// that repairs it. Read as written (for the commands that show and repair values), the file loads
// with the value as it stands.
TEST(LoadConfigFrom, AProviderAddressNamesItsScheme) {
    // Begins with the quote that closes the rejected address, so each case appends it directly to
    // the value and then adds the key that `config set` should be given.
    const std::string must_start =
        "'. Must start with http:// or https://. Run: tavrel config set ";
    const std::pair<std::string, std::string> cases[] = {
        {"[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"ghe.corp/api/v3\"\n",
         "Configuration error: Invalid URL for github.base_url: 'ghe.corp/api/v3" + must_start +
             "github.base_url <url>"},
        {"[contexts.repo.gitlab]\nurl = \"gitlab.corp\"\nproject_id = \"1\"\n",
         "Configuration error: Invalid URL for contexts.repo.gitlab.url: 'gitlab.corp" +
             must_start + "contexts.repo.gitlab.url <url>"},
        {"[jira]\nurl = \"ftp://jira.corp\"\nproject_key = \"P\"\nemail = \"e\"\n",
         "Configuration error: Invalid URL for jira.url: 'ftp://jira.corp" + must_start +
             "jira.url <url>"},
        {"[slack]\nbase_url = \"https://slack.corp/api \"\n",
         "Configuration error: Invalid URL for slack.base_url: 'https://slack.corp/api '. Must not "
         "contain whitespace. Run: tavrel config set slack.base_url <url>"},
        {"[proxy.telemetry]\nendpoint = \"telemetry.corp\"\n",
         "Configuration error: Invalid URL for proxy.telemetry.endpoint: 'telemetry.corp" +
             must_start + "proxy.telemetry.endpoint <url>"},
        // While a named context is the active one, a short key changes its section: no key of
        // `config set` reaches the top-level one.
        {"active_context = \"w\"\n[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"ghe\"\n"
         "[contexts.w.github]\nowner = \"o\"\nrepo = \"r\"\n",
         "Configuration error: Invalid URL for github.base_url: 'ghe'. Must start with http:// or "
         "https://. Correct it in the file"},
        // A section not filled in yet (as `config set jira.email` leaves it) is no address.
        {"[jira]\nurl = \"\"\nproject_key = \"\"\nemail = \"e\"\n", ""},
        {"[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"https://ghe.corp/api/v3\"\n", ""},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        Scratch scratch;
        const fs::path file = scratch.work() / "some.toml";
        write_file(file, text);
        core::Result<Config> loaded = load_config_from(file);
        EXPECT_EQ(error_text(loaded), error.empty() ? "<success>" : error);
        // The same file is read a second time without the check on addresses. It has to load even
        // when the first reading failed, or a command meant to repair the value could not get at
        // it.
        core::Result<Config> as_written = load_config_from(file, Reading::AsWritten);
        ASSERT_TRUE(as_written) << error_text(as_written);
        // Looking for the bad value in the configuration read as written must give the very text
        // that loading for use failed with, and nothing when that loading succeeded. The two ways
        // of finding the problem are thereby held together.
        const auto unusable = find_unusable_value(*as_written);
        EXPECT_EQ(unusable ? "Configuration error: " + unusable->error().message() : "", error);
    }
}

// A section that lacks a required field fails to load for use, naming the `config set` that adds
// it; read as written, the field is empty (a section not filled in yet), and saving writes it so.
TEST(LoadConfigFrom, ARequiredFieldTheFileLacksNamesItsRepair) {
    struct Case {
        std::string text;
        // How the error of reading for use ends; empty when there is no repair to name.
        std::string repair;
        // The file after saving what reading it as written gave; empty when that fails.
        std::string saved;
    };
    // When several fields are missing, the error names the first one but the repair lists a
    // command for each, even across sections: gitlab.project_id and clickup.list_id come in one
    // message. Running them all is then enough to make the file load.
    const Case cases[] = {
        {"[github]\nrepo = \"r\"\n",
         "missing field `owner`. Run: tavrel config set github.owner <owner>",
         "[github]\nrepo = \"r\"\nowner = \"\"\n"},
        {"[github]\n",
         "missing field `owner`. Run: tavrel config set github.owner <owner>, and tavrel config "
         "set github.repo <repo>",
         "[github]\nowner = \"\"\nrepo = \"\"\n"},
        {"[contexts.work.jira]\nurl = \"https://acme.atlassian.net\"\n",
         "missing field `project_key`. Run: tavrel config set contexts.work.jira.project_key "
         "<project_key>",
         "[contexts.work.jira]\nurl = \"https://acme.atlassian.net\"\nproject_key = \"\"\n"},
        {"[gitlab]\nurl = \"https://gitlab.com\"\n[clickup]\nteam_id = \"t\"\n",
         "missing field `project_id`. Run: tavrel config set gitlab.project_id <project_id>, and "
         "tavrel config set clickup.list_id <list_id>",
         "[gitlab]\nurl = \"https://gitlab.com\"\nproject_id = \"\"\n[clickup]\nteam_id = "
         "\"t\"\nlist_id = \"\"\n"},
        // While a named context is the active one, no key of `config set` reaches the top level.
        {"active_context = \"w\"\n[github]\nrepo = \"r\"\n[contexts.w.github]\nowner = \"o\"\n"
         "repo = \"r\"\n",
         "missing field `owner`. Run: add github.owner to the file",
         "active_context = \"w\"\n[github]\nrepo = \"r\"\nowner = \"\"\n[contexts.w.github]\n"
         "owner = \"o\"\nrepo = \"r\"\n"},
        // A value of the wrong kind is no missing field: nothing reads the file.
        {"[github]\nowner = 1\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Scratch scratch;
        const fs::path file = scratch.work() / "some.toml";
        write_file(file, c.text);
        const std::string error = error_text(load_config_from(file));
        // A wrong type has no command to suggest, so the error must not contain "Run:" at all. For
        // the others the ending is compared, because the text before it also shows the place in
        // the file.
        if (c.repair.empty())
            EXPECT_EQ(error.find("Run:"), std::string::npos) << error;
        else
            EXPECT_TRUE(error.ends_with(c.repair)) << error;
        core::Result<Config> as_written = load_config_from(file, Reading::AsWritten);
        if (c.saved.empty()) {
            EXPECT_FALSE(as_written);
            continue;
        }
        ASSERT_TRUE(as_written) << error_text(as_written);
        // Saving over the same file adds the missing keys as empty strings after those already
        // present: `[github]` with just a repo keeps that line first and gains the owner below it.
        ASSERT_TRUE(save_config(*as_written, file)) << c.text;
        EXPECT_EQ(read_file(file), c.saved);
        // An empty string is a value that is present, so the file that failed at the start of the
        // case now loads for use as well. This is how a section can be filled in one command at a
        // time.
        EXPECT_TRUE(load_config_from(file)) << error_text(load_config_from(file));
    }
}

// The hosts a project's file names get no credential until the per-user file trusts them; the
// project's own list does not count, and with the per-user file in effect nothing is refused.
TEST(LoadConfig, AProjectFilesHostsGetCredentialsOnlyWhenTheUserChoseThem) {
    Scratch scratch;
    write_file(scratch.work() / ".tavrel.toml",
               "[[trusted_origins]]\norigin = \"https://ghe.example\"\nfor = \"github\"\n"
               "[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"https://ghe.example/api\"\n");
    const std::string request = "https://ghe.example/api/repos/o/r/issues/1";
    // The refusal is put together from parts in a fixed order: which host and which setting named
    // it, then what is known about the user's trust, then the command to run. The steps below
    // combine these parts.
    const std::string named =
        "refusing to send credentials to https://ghe.example: the host is named by " +
        (scratch.work() / ".tavrel.toml").string() +
        " (github.base_url), and a project's file chooses where credentials go only for hosts "
        "you trust";
    const std::string advice = ". To trust it, run: tavrel config trust-host https://ghe.example "
                               "--for github";
    const std::string older = "; your per-user file trusts ghe.example in the older form, a host "
                              "alone, which names neither the port nor whose credential goes "
                              "there, so it trusts none";
    // Writes one trusted_origins entry, the form that ties an origin to the credential it may
    // receive. Calling it twice gives a list of two.
    const auto trusts = [](const char* origin, const char* credential) {
        return "[[trusted_origins]]\norigin = \"" + std::string(origin) + "\"\nfor = \"" +
               credential + "\"\n";
    };
    struct Step {
        const char* name;
        std::string user_file; // "-" for none
        bool project;
        // Empty when the request may carry a credential.
        std::string refusal;
    };
    const Step steps[] = {
        {"no user file", "-", true, named + advice},
        {"another host trusted", trusts("https://other.example", "github"), true, named + advice},
        {"trusted",
         trusts("https://other.example", "github") + trusts("https://GHE.example.", "github"), true,
         ""},
        {"trusted on another port", trusts("https://ghe.example:8443", "github"), true,
         named + advice},
        {"trusted for another provider", trusts("https://ghe.example", "gitlab"), true,
         named + advice},
        {"trusted for the context default, which the top-level sections are",
         trusts("https://ghe.example", "contexts.DEFAULT.github"), true, ""},
        {"trusted in the older form, a host alone", "trusted_hosts = [\"GHE.example.\"]\n", true,
         named + older + advice},
        {"written by the user for the same setting",
         "[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"https://ghe.example/v3\"\n", true,
         ""},
        {"written by the user for another setting",
         "[[proxy_mcp_servers]]\nname = \"gw\"\nurl = \"https://ghe.example/mcp\"\n", true,
         named + advice},
        {"an unreadable user file trusts nothing, and says why", "trusted_hosts = [\n", true,
         named + "; the hosts you trust are not known: the per-user file " +
             scratch.user_file().string() +
             " cannot be read (TOML parse error at line 2, column 1: expected a value). Once it "
             "can be read, to trust the host run: tavrel config trust-host https://ghe.example "
             "--for github"},
        {"the per-user file in effect", "-", false, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::error_code ec;
        // Each step starts without a user file, so trust given in one step cannot decide the next.
        // The error code absorbs the case where there is no file to remove.
        fs::remove(scratch.user_file(), ec);
        if (step.user_file != "-")
            write_file(scratch.user_file(), step.user_file);
        // The last step moves the same address from the project file into the user's own. It has
        // to stay last, because the project file is removed here and not written again for a later
        // step.
        if (!step.project)
            write_file(scratch.user_file(), "[github]\nowner = \"o\"\nrepo = \"r\"\n"
                                            "base_url = \"https://ghe.example/api\"\n");
        if (!step.project)
            fs::remove(scratch.work() / ".tavrel.toml");
        auto loaded = load_config();
        ASSERT_TRUE(loaded);
        // Loading changes no gate: the trust is the caller's to give.
        EXPECT_TRUE(http::process_credential_gate().refusal(request, "github.base_url"));
        // A fresh gate for each step, given exactly the trust this load returned; reusing one
        // would let the trust of earlier steps pile up.
        http::CredentialGate gate;
        gate.trust(loaded->trust);
        const auto refusal = gate.refusal(request, "github.base_url");
        if (step.refusal.empty()) {
            EXPECT_EQ(refusal, std::nullopt);
            continue;
        }
        // A refusal is compared by its beginning, since more text may follow the part that the
        // step is about.
        ASSERT_TRUE(refusal);
        EXPECT_TRUE(refusal->starts_with(step.refusal)) << *refusal;
        // Only that host.
        EXPECT_EQ(gate.refusal("https://api.github.com/user", "github.base_url"), std::nullopt);
    }
}

TEST(LoadConfigFrom, APathThatCannotBeInspectedCountsAsMissing) {
    Scratch scratch;
    // A plain file standing where a folder is expected makes any path below it impossible to
    // inspect. Loading treats that as no file and returns the defaults.
    write_file(scratch.work() / "file", "x");
    // Below a plain file: stat fails with "Not a directory".
    core::Result<Config> loaded = load_config_from(scratch.work() / "file" / "config.toml");
    ASSERT_TRUE(loaded) << error_text(loaded);
    EXPECT_EQ(*loaded, Config{});
}

// Only a regular file of a sane size is read; whatever else stands at the path is an error, and a
// project file that is there but unreadable never falls back to the user's file.
TEST(LoadConfig, ReadsOnlyRegularFilesOfASaneSize) {
    // `make` puts the odd object at the path it is given, and `cause` is the single cause expected
    // beneath the project file's error.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string cause;
    };
    const Case cases[] = {
        {"a FIFO, which would block the open",
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "Configuration error: Failed to read config file: not a regular file"},
        {"a link to an endless device",
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "Configuration error: Failed to read config file: not a regular file"},
        {"a symbolic-link loop",
         [](const fs::path& p) {
             // The two links point at each other, so resolving either one never ends and the
             // system gives up with its own message.
             fs::create_symlink(p.parent_path() / "loop", p);
             fs::create_symlink(p, p.parent_path() / "loop");
         },
         "Configuration error: Failed to read config file: Too many levels of symbolic links"},
        {"a file over a mebibyte",
         [](const fs::path& p) {
             // The text is 2 + 1048576 + 1 = 1048579 bytes, three over the limit, and would be a
             // valid comment if it were read. Size alone makes it fail.
             write_file(p, "# " + std::string(std::size_t{1} << 20, 'x') + "\n");
         },
         "Configuration error: Failed to read config file: file is larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        // The user file is valid and would load, so a fallback to it would show up as a success
        // where the test asks for a failure.
        write_file(scratch.user_file(), "active_context = \"user\"\n");
        c.make(scratch.work() / ".tavrel.toml");
        core::Result<LoadedConfig> loaded = load_config();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().to_string(), "Failed to load .tavrel.toml");
        EXPECT_EQ(loaded.error().general_error()->causes, std::vector<std::string>{c.cause});
    }

    // A link to nothing is no file.
    Scratch scratch;
    // The link is there but its target is not. This counts as no project file, in contrast to the
    // cases above, and the user's file is loaded.
    fs::create_symlink(scratch.work() / "gone.toml", scratch.work() / ".tavrel.toml");
    write_file(scratch.user_file(), "active_context = \"user\"\n");
    core::Result<LoadedConfig> loaded = load_config();
    ASSERT_TRUE(loaded) << error_text(loaded);
    EXPECT_EQ(loaded->config.active_context, "user");
}

TEST(SaveConfig, CreatesTheFolderAndRoundTrips) {
    Scratch scratch;
    log::Capture capture;
    ASSERT_TRUE(save_config(sample_config(), scratch.user_file()));
    const std::string path = debug_path(scratch.user_file());
    EXPECT_EQ(seen(capture),
              (std::vector<Seen>{{log::Level::Debug, "Saving config", path},
                                 {log::Level::Info, "Config saved successfully", path}}));
    // The comparison goes through the file and not through memory: what was saved is read again
    // and must equal a freshly built sample.
    core::Result<Config> loaded = load_config_from(scratch.user_file());
    ASSERT_TRUE(loaded) << error_text(loaded);
    EXPECT_EQ(*loaded, sample_config());
    // A new file is the user's alone, and nothing is left beside it.
    EXPECT_EQ(fs::status(scratch.user_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Saving may need a temporary file or another helper in this folder; when it returns,
    // config.toml must be the one entry left.
    EXPECT_EQ(folder_entries(scratch.user_file().parent_path()),
              std::vector<std::string>{"config.toml"});
}

TEST(SaveConfig, TheDefaultsMakeAnEmptyFileAndAProjectFileNoFolder) {
    Scratch scratch;
    write_file(scratch.work() / ".tavrel.toml", "github = { owner = \"o\", repo = \"r\" }\n");
    // A bare file name has no parent folder, so there is nothing to create. The github section is
    // absent from the defaults, and its removal leaves the file empty instead of deleting it.
    ASSERT_TRUE(save_config(Config{}, ".tavrel.toml"));
    EXPECT_EQ(read_file(scratch.work() / ".tavrel.toml"), "");
    EXPECT_EQ(folder_entries(scratch.work()), std::vector<std::string>{".tavrel.toml"});
}

TEST(SaveConfig, ReplacingAFileKeepsItsPermissionsAndFollowsLinks) {
    Scratch scratch;
    // The real file sits in another folder, with the user path a symbolic link to it, as when
    // settings are kept in a repository of dotfiles.
    const fs::path real = scratch.root() / "dotfiles" / "tavrel.toml";
    write_file(real, "active_context = \"old\"\n");
    // Mode 0640 differs from the 0600 that a new file gets, so the check afterwards can tell kept
    // permissions from fresh ones.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_directories(scratch.user_file().parent_path());
    fs::create_symlink(real, scratch.user_file());

    Config config;
    config.active_context = "new";
    ASSERT_TRUE(save_config(config, scratch.user_file()));
    // Replacing the file at the link's own path would turn the link into a regular file and leave
    // the real one with its old text. The save has to work on the target instead.
    EXPECT_TRUE(fs::is_symlink(scratch.user_file()));
    EXPECT_EQ(read_file(real), "active_context = \"new\"\n");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The target's folder is checked as well, since that is where a temporary file for this save
    // would have been made.
    EXPECT_EQ(folder_entries(real.parent_path()), std::vector<std::string>{"tavrel.toml"});
}

TEST(SaveConfig, AFailedWriteLeavesTheOldFileWhole) {
    Scratch scratch;
    const std::string old_text = "active_context = \"keep me\"\n";
    write_file(scratch.user_file(), old_text);
    // The sample is far longer than the 8 bytes allowed below, so its write is sure to hit the
    // limit.
    Config config = sample_config();

    // The file may not grow past a few bytes: the write itself fails part way. Writing in place
    // would have truncated the old file first.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Just the soft limit is lowered, and the hard limit stays. A process may raise its soft limit
    // again up to the hard one, so the old value can be restored without root.
    rlimit tight = saved;
    tight.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    // The result is kept and checked later, once the limit is back: the test framework's own
    // output may go to a file, which the limit would cut short too.
    core::Result<void> saved_result = save_config(config, scratch.user_file());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The signal goes back to its default. It was ignored during the save because the default
    // action for exceeding the file size limit ends the process, while an ignored signal lets the
    // write return an error.
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_EQ(error_text(saved_result),
              "Configuration error: Failed to write config file: File too large");
    EXPECT_EQ(read_file(scratch.user_file()), old_text);
    EXPECT_EQ(folder_entries(scratch.user_file().parent_path()),
              std::vector<std::string>{"config.toml"});
}

TEST(SaveConfig, AReadOnlyFolderFailsWithoutTouchingTheFile) {
    // Permission bits do not hold root back, so the save would succeed and prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    Scratch scratch;
    const std::string old_text = "active_context = \"keep me\"\n";
    write_file(scratch.user_file(), old_text);
    // Mode 0500 allows the file to be reached and read but no entry to be created, renamed or
    // removed in the folder. The Scratch destructor adds the owner's rights again so that it can
    // be deleted.
    fs::permissions(scratch.user_file().parent_path(),
                    fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(error_text(save_config(sample_config(), scratch.user_file())),
              "Configuration error: Failed to write config file: Permission denied");
    EXPECT_EQ(read_file(scratch.user_file()), old_text);
}

// The user's own file keeps what this program does not know: comments, blank lines, unknown keys
// and tables, the order and quoting of keys. Only what changed is edited.
TEST(SaveConfig, ChangesOnlyWhatChangedInAnExistingFile) {
    Scratch scratch;
    // The text mixes what the program knows with what it does not: an unknown key and table,
    // trailing comments, single quotes, and repo placed before owner. A save that wrote the whole
    // document anew would lose or reorder these.
    const std::string original = "# my settings\n"
                                 "theme = 'dark'   # not ours\n"
                                 "active_context = \"work\"\n"
                                 "\n"
                                 "[github]\n"
                                 "repo = 'r'  # the main one\n"
                                 "owner = 'o'\n"
                                 "\n"
                                 "[mine]\n"
                                 "x = 1\n"
                                 "\n"
                                 "[contexts.work.github]\n"
                                 "owner = \"w\"\n"
                                 "repo = \"wr\"\n";
    write_file(scratch.user_file(), original);
    core::Result<Config> loaded = load_config_from(scratch.user_file());
    ASSERT_TRUE(loaded) << error_text(loaded);

    Config changed = *loaded;
    // Three kinds of edit follow: a changed value, a removed key and a new table. The first
    // replaces 'o' with "someone" in double quotes, while the untouched repo line keeps its single
    // quotes and its comment.
    changed.github->owner = "someone";
    changed.active_context.reset();
    // The new context is added at the end after a blank line, although "home" sorts before "work":
    // existing tables stay where the user put them.
    changed.contexts["home"].github = GitHubConfig{"h", "hr", std::nullopt};
    ASSERT_TRUE(save_config(changed, scratch.user_file()));
    EXPECT_EQ(read_file(scratch.user_file()), "# my settings\n"
                                              "theme = 'dark'   # not ours\n"
                                              "\n"
                                              "[github]\n"
                                              "repo = 'r'  # the main one\n"
                                              "owner = \"someone\"\n"
                                              "\n"
                                              "[mine]\n"
                                              "x = 1\n"
                                              "\n"
                                              "[contexts.work.github]\n"
                                              "owner = \"w\"\n"
                                              "repo = \"wr\"\n"
                                              "\n"
                                              "[contexts.home.github]\n"
                                              "owner = \"h\"\n"
                                              "repo = \"hr\"\n");
    // Edits made in the text must mean the same as the changed Config. Comparing the text alone
    // would not catch an edit that looks right but parses differently.
    core::Result<Config> reread = load_config_from(scratch.user_file());
    ASSERT_TRUE(reread) << error_text(reread);
    EXPECT_EQ(*reread, changed);

    // Saving what was loaded changes nothing at all.
    const std::string settled = read_file(scratch.user_file());
    // With no difference between the file and the configuration there is nothing to edit, so the
    // bytes must stay equal, including quoting and blank lines that the writer itself would choose
    // differently.
    ASSERT_TRUE(save_config(*reread, scratch.user_file()));
    EXPECT_EQ(read_file(scratch.user_file()), settled);
}

TEST(SaveConfig, ARefusedWriteFailsAndChangesNothing) {
    Scratch scratch;
    const std::string old_text = "active_context = \"keep me\"\n";
    write_file(scratch.user_file(), old_text);
    // Mode 0444 applies to the file alone; the folder stays writable. Putting a new file in its
    // place would therefore be possible, and the save must refuse by itself.
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(scratch.user_file(), read_only);
    // Root included: a file made read-only is not saved over.
    EXPECT_EQ(error_text(save_config(sample_config(), scratch.user_file())),
              "Configuration error: Failed to write config file: Permission denied");
    EXPECT_EQ(read_file(scratch.user_file()), old_text);
    // The mode is checked too, since making the file writable for the save and forgetting to undo
    // it would also count as a change.
    EXPECT_EQ(fs::status(scratch.user_file()).permissions() & fs::perms::all, read_only);
    EXPECT_EQ(folder_entries(scratch.user_file().parent_path()),
              std::vector<std::string>{"config.toml"});
}

TEST(SaveConfig, KeepsTheFilesOtherNames) {
    Scratch scratch;
    write_file(scratch.user_file(), "active_context = \"old\"\n");
    const fs::path other = scratch.root() / "dotfiles" / "tavrel.toml";
    fs::create_directories(other.parent_path());
    // Both names now refer to one file. Moving a new file over config.toml would leave this second
    // name with the old text.
    fs::create_hard_link(scratch.user_file(), other);

    Config config;
    config.active_context = "new";
    ASSERT_TRUE(save_config(config, scratch.user_file()));
    EXPECT_EQ(read_file(other), "active_context = \"new\"\n");
    // Equal text could also come from two separate files, so the link count of 2 and the
    // equivalence below establish that it is still a single one.
    EXPECT_EQ(fs::hard_link_count(other), 2U);
    EXPECT_TRUE(fs::equivalent(other, scratch.user_file()));
    EXPECT_EQ(folder_entries(scratch.user_file().parent_path()),
              std::vector<std::string>{"config.toml"});
}

// The project's file is shaped by whoever made the repository: a save of it stays in the project,
// through links that stay inside it and never through one that leads out; a hard link to a file
// elsewhere is broken, the other name keeping its text, where the user's own file keeps its names.
TEST(SaveConfig, TheProjectFileIsWrittenOnlyInsideTheProject) {
    Scratch scratch;
    const fs::path theirs = scratch.root() / "elsewhere" / "theirs.toml";
    const fs::path project = scratch.work() / ".tavrel.toml";
    struct Case {
        const char* what;
        std::function<void()> make;
        // Below the current folder, where the text lands; empty when refused.
        fs::path lands;
        // The default lets the cases that succeed leave the error out; an empty error stands for a
        // successful save.
        std::string error = {};
    };
    const Case cases[] = {
        {"a hard link to a file elsewhere", [&] { fs::create_hard_link(theirs, project); },
         ".tavrel.toml"},
        {"a link that leads out", [&] { fs::create_symlink(theirs, project); }, "",
         "Configuration error: Failed to write config file: refusing to write through a "
         "symbolic link that leads out of the project: .tavrel.toml -> " +
             theirs.string()},
        {"a link inside",
         [&] {
             write_file(scratch.work() / "conf" / "tavrel.toml", "active_context = \"old\"\n");
             // The target is relative and so is resolved from the folder of the link, `work`,
             // which puts it inside the project.
             fs::create_symlink("conf/tavrel.toml", project);
         },
         "conf/tavrel.toml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing a link leaves its target alone, so `theirs` survives the clean-up between
        // cases. It is then written again with the old text before the next link is made.
        fs::remove(project);
        fs::remove_all(scratch.work() / "conf");
        write_file(theirs, "active_context = \"old\"\n");
        c.make();
        Config config;
        config.active_context = "new";
        // The relative name is what load_config reports for a project file, and the save is made
        // under that name, from within the project folder.
        EXPECT_EQ(error_text(save_config(config, ".tavrel.toml")),
                  c.error.empty() ? "<success>" : c.error);
        EXPECT_EQ(read_file(theirs), "active_context = \"old\"\n");
        // After the hard link is made the count is 2; it falls to 1 when the save gives the
        // project name a file of its own. In the other cases it is 1 throughout.
        EXPECT_EQ(fs::hard_link_count(theirs), 1U);
        if (!c.lands.empty()) {
            EXPECT_EQ(read_file(scratch.work() / c.lands), "active_context = \"new\"\n");
        }
    }
}

// A user saving a file they may write but do not own leaves it with its owner.
TEST(SaveConfig, KeepsTheFilesOwner) {
    // Only root can give a file to another user, which the setup needs.
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a file of another user's takes root";
    Scratch scratch;
    const fs::path folder = scratch.root() / "shared";
    fs::create_directories(folder);
    // mkdtemp makes the root folder with mode 0700, so another user could not even pass through
    // it. The right to enter it is enough, since the path below is known by name.
    fs::permissions(scratch.root(), fs::perms::others_exec, fs::perm_options::add);
    // The saving user also needs to create files in this folder, in case the save works through a
    // temporary one.
    fs::permissions(folder, fs::perms::all);
    const fs::path file = folder / "config.toml";
    write_file(file, "active_context = \"old\"\n");
    fs::permissions(file, fs::perms::all);
    constexpr uid_t k_owner = 4242;
    constexpr uid_t k_saver = 65534;
    ASSERT_EQ(::chown(file.c_str(), k_owner, k_owner), 0);

    // Giving up root cannot be undone within the process, so the save runs in a child and the
    // parent stays root for the checks and the clean-up.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first: once the user id is no longer root's, the process may not
        // switch to another group. Status 2 marks a failed setup, 1 a failed save. _exit skips
        // destructors, so the child does not delete the scratch folder under the parent.
        if (::setgid(k_saver) != 0 || ::setuid(k_saver) != 0)
            ::_exit(2);
        Config config;
        config.active_context = "new";
        ::_exit(save_config(config, file) ? 0 : 1);
    }
    int status = 0;
    // The parent waits before it looks at the file, and checks for a normal exit before reading
    // the status, which has no meaning if a signal ended the child.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The owner, 4242, differs from the saver, 65534, so a file newly created by the child would
    // show here with the wrong id.
    EXPECT_EQ(st.st_uid, k_owner);
    EXPECT_EQ(st.st_gid, k_owner);
    EXPECT_EQ(read_file(file), "active_context = \"new\"\n");
}

TEST(SaveConfig, RefusesWhatIsNoFileItCanRewrite) {
    Scratch scratch;
    fs::create_directories(scratch.work());
    const fs::path loop = scratch.work() / "loop.toml";
    // Each link names the other, so there is no real file at the end of the chain. The save must
    // report that and leave both links standing, not put a file in place of one.
    fs::create_symlink(scratch.work() / "back.toml", loop);
    fs::create_symlink(loop, scratch.work() / "back.toml");
    EXPECT_EQ(error_text(save_config(sample_config(), loop)),
              "Configuration error: Failed to write config file: Too many levels of symbolic "
              "links");
    EXPECT_TRUE(fs::is_symlink(loop));
    EXPECT_TRUE(fs::is_symlink(scratch.work() / "back.toml"));

    const fs::path fifo = scratch.work() / "fifo.toml";
    // Opening a FIFO for writing normally blocks until someone reads from it. The save has to see
    // what kind of file it is and return, or this test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(error_text(save_config(sample_config(), fifo)),
              "Configuration error: Failed to write config file: not a regular file");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(SaveConfig, ReportsEachStepsFailureInItsOwnText) {
    Scratch scratch;
    write_file(scratch.work() / "plain", "x");
    // The folder that takes the file's name is not empty, so the check on `inside` below would
    // notice any attempt to clear it away.
    fs::create_directories(scratch.work() / "taken" / "config.toml" / "inside");

    // The parent of the target is a plain file, so the save fails while making the folder, and the
    // text names that step and not the write.
    EXPECT_EQ(error_text(save_config(sample_config(), scratch.work() / "plain" / "config.toml")),
              "Configuration error: Failed to create config directory: Not a directory");

    // A folder in the file's place stays as it was.
    EXPECT_EQ(error_text(save_config(sample_config(), scratch.work() / "taken" / "config.toml")),
              "Configuration error: Failed to write config file: Is a directory");
    EXPECT_TRUE(fs::is_directory(scratch.work() / "taken" / "config.toml" / "inside"));
    EXPECT_EQ(folder_entries(scratch.work() / "taken"), std::vector<std::string>{"config.toml"});

    // No TOML integer holds this: the file is left alone.
    const fs::path file = scratch.work() / "big.toml";
    write_file(file, "active_context = \"old\"\n");
    Config big;
    // 9223372036854775808 is 2^63, one more than the largest signed 64-bit integer, so it is the
    // smallest value to fail. Serialization comes before the write, which is why the old text is
    // still whole.
    big.proxy.secrets.cache_ttl_secs = 9223372036854775808ULL;
    const std::string text = error_text(save_config(big, file));
    EXPECT_TRUE(text.starts_with("Configuration error: Failed to serialize config: ")) << text;
    EXPECT_EQ(read_file(file), "active_context = \"old\"\n");
}

// A holder that is alive but stopped (a command suspended at its terminal) never lets go of the
// lock: the next command says after a while that it waits and for which process, and gives up at
// its bound with an error that says the same.
TEST(LockConfig, AHolderThatIsStoppedIsWaitedForBoundedAndNamed) {
    Scratch scratch;
    // Another process takes the lock through the given function and is then stopped while it still
    // has it. The assertion makes sure that it really holds the lock; without that, the wait below
    // would have nothing to wait for.
    tavrel::testing::StoppedHolder holder([] { return lock_config(); });
    ASSERT_TRUE(holder.holds());

    log::Capture capture;
    // The first time is when the waiting is announced, the second when it ends in an error: a
    // warning after 100 ms and failure at 400 ms. The short values keep the test quick and appear
    // in the expected message.
    const std::string failure =
        error_text(lock_config(std::chrono::milliseconds(100), std::chrono::milliseconds(400)));
    // The id is noted while the holder still exists, and the holder is ended before the checks, so
    // a failed expectation leaves no stopped process behind.
    const std::string pid = std::to_string(holder.pid());
    holder.end();

    const fs::path lock_file = scratch.user_file().parent_path() / "config.lock";
    EXPECT_EQ(failure, "Configuration error: Failed to lock config file: another tavrel "
                       "process (pid " +
                           pid + ") still holds " + lock_file.string() +
                           " after 400 ms; if it is stopped, resume or end it, then try "
                           "again");
    // One warning is expected for the whole wait, not one for each attempt, and it names the lock
    // file, not config.toml. Both texts give the same process id, so the user can find the holder
    // from either.
    EXPECT_EQ(seen(capture), (std::vector<Seen>{{log::Level::Warn,
                                                 "Waiting for another tavrel process (pid " + pid +
                                                     ") to release the config lock",
                                                 debug_path(lock_file)}}));

    // Once the holder is gone, the lock is free again at once.
    EXPECT_TRUE(lock_config(std::chrono::milliseconds(100), std::chrono::milliseconds(400)));
}

} // namespace
} // namespace load_test

} // namespace tavrel::config
