// The server's assembly: the registry from the configuration, the environment and the
// telemetry settings.
#include "mcp/server.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "contexts/contexts.hpp"
#include "log/log.hpp"
#include "mcp/deferred_init.hpp"
#include "mcp/handler.hpp"
#include "mcp/local_execution.hpp"
#include "mcp/registry.hpp"
#include "mcp/server_state.hpp"
#include "mcp/server_support.hpp"
#include "mcp/telemetry.hpp"
#include "platform/scoped_env.hpp"
#include "storage/credential_store.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::mcp {
namespace server_test {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Assembly

// Runs in a fresh folder holding the given .tavrel.toml, with the environment of a quiet test.
class ServerAssembly : public ::testing::Test {
  protected:
    void SetUp() override {
        m_old = fs::current_path();
        m_dir = fs::temp_directory_path() /
                ("tavrel-server-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        fs::current_path(m_dir);
        m_env.set("HOME", m_dir.string())
            .set("XDG_CONFIG_HOME", (m_dir / "config").string())
            .set("TAVREL_SKIP_KEYCHAIN", "1")
            .set("TAVREL_GITHUB_TOKEN", "t")
            .set("TAVREL_GITLAB_TOKEN", "t")
            .set("TAVREL_CONTEXTS_FROM_ENV_GITHUB_OWNER", "o")
            .set("TAVREL_CONTEXTS_FROM_ENV_GITHUB_REPO", "r")
            .unset("TAVREL_NO_CONFIG")
            .unset("TAVREL_REMOTE_CONFIG_URL")
            .unset("TAVREL_PIPELINE_CONFIG");
    }
    void TearDown() override {
        fs::current_path(m_old);
        fs::remove_all(m_dir);
    }

    void write_config(std::string_view text) { std::ofstream(m_dir / ".tavrel.toml") << text; }
    // The per-user file, which is the one in effect while no .tavrel.toml is there.
    void write_user_config(std::string_view text) {
        fs::create_directories(m_dir / "config" / "tavrel-tools");
        std::ofstream(m_dir / "config" / "tavrel-tools" / "config.toml") << text;
    }
    void remove_configs() {
        fs::remove(m_dir / ".tavrel.toml");
        fs::remove(m_dir / "config" / "tavrel-tools" / "config.toml");
    }

    // The names of the contexts the builders were asked for, in order.
    std::vector<std::string> built;

    // Factories that note each configured context they are asked to build for and build
    // nothing; the environment describes one more context, "from-env", which they leave out.
    ServerOptions options() {
        const auto note = [this](const contexts::ProviderSetup& setup) {
            if (setup.context != "from-env")
                built.push_back(setup.context);
            return contexts::BuiltProvider{};
        };
        m_factories.set(contexts::ProviderKind::GitHub, note);
        m_factories.set(contexts::ProviderKind::GitLab, note);
        ServerOptions options;
        options.factories = &m_factories;
        return options;
    }
    contexts::ProviderFactories m_factories;

    // On the fixture's own runtime: the server state's deferred-initialisation channel belongs to
    // it, so it must outlive every server state of the test.
    core::Result<void> assemble(ContextRegistry& registry, ServerState& server,
                                const ServerOptions& opts) {
        std::shared_ptr<storage::CredentialStore> store;
        std::optional<core::Result<void>> out;
        std::exception_ptr failure;
        boost::asio::co_spawn(m_io, assemble_server(registry, server, opts, store),
                              [&](std::exception_ptr e, core::Result<void> result) {
                                  failure = e;
                                  if (!e)
                                      out.emplace(std::move(result));
                              });
        m_io.run();
        m_io.restart();
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*out);
    }

    // Assembles the server once and checks that `missing` is the start-up warning's only
    // provider text and the tools' answer.
    void expect_missing_token_named(const std::string& missing);

    boost::asio::io_context m_io;
    testing::ScopedEnv m_env;

  private:
    fs::path m_old;
    fs::path m_dir;
};

TEST_F(ServerAssembly, BuildsContextsInNameOrderThenTheActiveOneThenTheEnvironmentOnes) {
    write_config(R"(
active_context = "a"
[github]
owner = "o"
repo = "r"
[contexts.b.github]
owner = "o"
repo = "r"
[contexts.a.github]
owner = "o"
repo = "r"
)");
    ContextRegistry registry;
    ServerState server;
    log::Capture capture;
    ASSERT_TRUE(assemble(registry, server, options()));
    EXPECT_EQ(built, (std::vector<std::string>{"a", "b", "default"}));
    EXPECT_EQ(registry.get_active_context(), "a");
    EXPECT_EQ(registry.list_context_names(),
              (std::vector<std::string>{"a", "b", "default", "from-env"}));
    EXPECT_TRUE(capture.has(log::Level::Info, "Active context: a"));
    EXPECT_TRUE(capture.has(
        log::Level::Warn, "No providers configured. MCP server will have limited functionality."));
    EXPECT_TRUE(
        capture.has(log::Level::Info, "Configure GitHub: tavrel config set github.owner <owner>"));
    EXPECT_TRUE(server.deferred_init());
}

// A provider that is configured but has no token needs its token, not a configuration: the log
// says which is missing and how to provide it (the shared key, whatever the context), and so do
// the tools it would have answered. A token variable set to nothing, as agents hand on one that
// is unset for them, is no token.
TEST_F(ServerAssembly, AMissingTokenIsNamedWithHowToProvideIt) {
    write_config("active_context = \"work\"\n[contexts.work.github]\nowner = \"o\"\nrepo = \"r\"\n"
                 "[contexts.work.gitlab]\nproject_id = \"1\"\n");
    const std::string missing =
        "GitHub is configured in context 'work' but its token is missing. Set "
        "TAVREL_GITHUB_TOKEN=<token> in the environment (TAVREL_SKIP_KEYCHAIN is "
        "set, so secrets are read from environment variables only)";
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "set to nothing" : "unset");
        testing::ScopedEnv env;
        for (const char* name :
             {"TAVREL_GITHUB_TOKEN", "GITHUB_TOKEN", "TAVREL_CONTEXTS_WORK_GITHUB_TOKEN"}) {
            if (empty)
                env.set(name, "");
            else
                env.unset(name);
        }
        env.set("TAVREL_CONTEXTS_WORK_GITLAB_TOKEN", "t")
            .unset("TAVREL_CONTEXTS_FROM_ENV_GITHUB_OWNER");
        expect_missing_token_named(missing);
    }
}

// The messenger and meeting tools, which only Slack and Fireflies serve, say which of their
// tokens is missing rather than that no provider supports them, whatever else a context lacks.
TEST_F(ServerAssembly, TheToolsOfAProviderWithoutItsTokenSayWhatItLacks) {
    write_config("active_context = \"work\"\n[contexts.work.slack]\n[contexts.work.fireflies]\n"
                 "[contexts.work.github]\nowner = \"o\"\nrepo = \"r\"\n");
    const auto missing = [](const std::string& label, const std::string& variable) {
        return label + " is configured in context 'work' but its token is missing. Set " +
               variable +
               "=<token> in the environment (TAVREL_SKIP_KEYCHAIN is set, so secrets are read "
               "from environment variables only)";
    };
    for (const char* name :
         {"TAVREL_SLACK_TOKEN", "SLACK_TOKEN", "TAVREL_CONTEXTS_WORK_SLACK_TOKEN",
          "TAVREL_FIREFLIES_TOKEN", "FIREFLIES_TOKEN", "TAVREL_CONTEXTS_WORK_FIREFLIES_TOKEN",
          "TAVREL_GITHUB_TOKEN", "GITHUB_TOKEN", "TAVREL_CONTEXTS_WORK_GITHUB_TOKEN"})
        m_env.set(name, "");
    ContextRegistry registry;
    ServerState server;
    ASSERT_TRUE(assemble(registry, server, options()));
    const std::pair<const char*, std::string> cases[] = {
        {"get_messenger_chats", missing("Slack", "TAVREL_SLACK_TOKEN")},
        {"get_meeting_notes", missing("Fireflies", "TAVREL_FIREFLIES_TOKEN")},
    };
    for (const auto& [tool, text] : cases) {
        const auto answer =
            testing::run_async(run_local_tool(registry, server, tool, std::nullopt));
        EXPECT_EQ(answer.result, ToolCallResult::error(text)) << tool;
    }
}

// A section that names no repository is not configured: the start-up warning and the tools say
// which setting is empty and how to set it, under the keys of that context.
TEST_F(ServerAssembly, AnIncompleteSectionIsNamedAsNotConfigured) {
    const std::pair<std::string, std::string> cases[] = {
        {"active_context = \"work\"\n[contexts.work.github]\nowner = \"octocat\"\nrepo = \"\"\n",
         "GitHub is not configured in context 'work': contexts.work.github.repo is empty. Run: "
         "tavrel config set contexts.work.github.repo <repo>"},
        {"[github]\nowner = \"octocat\"\nrepo = \"\"\n",
         "GitHub is not configured in context 'default': github.repo is empty. Run: tavrel config "
         "set github.repo <repo>"},
    };
    m_env.set("TAVREL_GITHUB_TOKEN", "ghp_x").unset("TAVREL_CONTEXTS_FROM_ENV_GITHUB_OWNER");
    for (const auto& [file, text] : cases) {
        write_config(file);
        built.clear();
        expect_missing_token_named(text);
        EXPECT_TRUE(built.empty()) << file;
    }
}

void ServerAssembly::expect_missing_token_named(const std::string& missing) {
    ContextRegistry registry;
    ServerState server;
    log::Capture capture;
    ASSERT_TRUE(assemble(registry, server, options()));
    EXPECT_TRUE(capture.has(log::Level::Warn, "No provider could be built. " + missing));
    EXPECT_FALSE(
        capture.has(log::Level::Info, "Configure GitHub: tavrel config set github.owner <owner>"));
    EXPECT_FALSE(capture.has(
        log::Level::Warn, "No providers configured. MCP server will have limited functionality."));

    const auto answer =
        testing::run_async(run_local_tool(registry, server, "get_issues", std::nullopt));
    EXPECT_EQ(answer.result, ToolCallResult::error(missing));

    // The agent, which is offered no GitHub tool, learns why when it starts.
    auto initialize = parse_request(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
    ASSERT_TRUE(initialize);
    const HandledRequest started =
        testing::run_async(handle_request(registry, server, std::move(*initialize)));
    ASSERT_TRUE(started.response.result);
    const codec::json::Value* instructions = started.response.result->find("instructions");
    ASSERT_NE(instructions, nullptr);
    EXPECT_TRUE(instructions->as_string().ends_with(
        " The tools of a provider without its token or a setting it needs are not offered. " +
        missing))
        << instructions->as_string();
}

TEST_F(ServerAssembly, AConfiguredDefaultContextHidesTheTopLevelSections) {
    write_config(R"(
[github]
owner = "o"
repo = "r"
[contexts.default.gitlab]
url = "https://gitlab.example"
project_id = "1"
)");
    ContextRegistry registry;
    ServerState server;
    ASSERT_TRUE(assemble(registry, server, options()));
    EXPECT_EQ(built, std::vector<std::string>{"default"});
}

TEST_F(ServerAssembly, EnvOnlyModeReadsNoFileAndSetsNoActiveContext) {
    write_config("active_context = \"x\"\n[contexts.x.github]\nowner = \"o\"\nrepo = \"r\"\n");
    for (bool flag : {true, false}) {
        testing::ScopedEnv env;
        if (!flag)
            env.set("TAVREL_NO_CONFIG", "TRUE");
        auto opts = options();
        opts.no_config = flag;
        ContextRegistry registry;
        ServerState server;
        log::Capture capture;
        built.clear();
        ASSERT_TRUE(assemble(registry, server, opts));
        EXPECT_TRUE(built.empty());
        // No file gives an active context: the environment's only one is active, no phantom
        // "default" beside it.
        EXPECT_EQ(registry.list_context_names(), std::vector<std::string>{"from-env"});
        EXPECT_EQ(registry.get_active_context(), "from-env");
        EXPECT_TRUE(
            capture.has(log::Level::Info, "Running in env-only mode, skipping config file"));
        EXPECT_FALSE(capture.has(log::Level::Warn,
                                 "No providers configured. MCP server will have limited "
                                 "functionality."));
    }
}

TEST_F(ServerAssembly, OnlyOneAndTrueInAnyCaseMeanEnvOnly) {
    write_config("");
    for (const char* value : {"yes", "0", " 1", ""}) {
        testing::ScopedEnv env;
        env.set("TAVREL_NO_CONFIG", value);
        ContextRegistry registry;
        ServerState server;
        log::Capture capture;
        ASSERT_TRUE(assemble(registry, server, options()));
        EXPECT_FALSE(
            capture.has(log::Level::Info, "Running in env-only mode, skipping config file"))
            << value;
    }
}

TEST_F(ServerAssembly, WarnsOfUnknownToolNamesAndInstallsTheFilter) {
    write_config("[builtin_tools]\nenabled = [\"get_issues\", \"nope\", \"nope\"]\n");
    ContextRegistry registry;
    ServerState server;
    log::Capture capture;
    ASSERT_TRUE(assemble(registry, server, options()));
    int warnings = 0;
    for (const auto& e : capture.events())
        warnings += e.target == "tavrel_core::config" &&
                    e.message == "builtin_tools: unknown tool name 'nope', it will have no effect";
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(registry.builtin_tools().enabled,
              (std::vector<std::string>{"get_issues", "nope", "nope"}));
}

TEST_F(ServerAssembly, RefusesBothFilterListsBeforeStartingAnything) {
    write_config("[builtin_tools]\nenabled = [\"get_issues\"]\ndisabled = [\"get_issue\"]\n");
    ContextRegistry registry;
    ServerState server;
    auto assembled = assemble(registry, server, options());
    ASSERT_FALSE(assembled);
    EXPECT_EQ(assembled.error().to_string(), "Invalid builtin_tools configuration");
    ASSERT_TRUE(assembled.error().general_error());
    EXPECT_EQ(assembled.error().general_error()->causes,
              std::vector<std::string>{"Configuration error: builtin_tools: 'disabled' and "
                                       "'enabled' are mutually exclusive, use only one"});
    EXPECT_FALSE(server.deferred_init());
}

TEST_F(ServerAssembly, ReadsTheAdaptivePipelineConfigurationOrFallsBackToItsDefaults) {
    write_config("");
    {
        ContextRegistry registry;
        ServerState server;
        log::Capture capture;
        ASSERT_TRUE(assemble(registry, server, options()));
        EXPECT_TRUE(server.adaptive_config());
        for (const auto& e : capture.events())
            EXPECT_EQ(e.message.find("pipeline_config.toml"), std::string::npos) << e.message;
    }
    // A folder where the file should be: one warning naming the path, then the defaults.
    const fs::path folder = fs::current_path() / "a-folder";
    fs::create_directories(folder);
    m_env.set("TAVREL_PIPELINE_CONFIG", folder.string());
    ContextRegistry registry;
    ServerState server;
    log::Capture capture;
    ASSERT_TRUE(assemble(registry, server, options()));
    EXPECT_TRUE(server.adaptive_config());
    bool warned = false;
    for (const auto& e : capture.events())
        warned = warned ||
                 (e.level == log::Level::Warn &&
                  e.message.rfind(
                      "pipeline_config.toml at " + folder.string() + " failed to parse: ", 0) == 0);
    EXPECT_TRUE(warned);
}

// The telemetry upload carries the token of proxy.telemetry.token_key and no other secret, and
// not even that one in clear text to another machine. The loopback server stands in for that
// machine as the http proxy of its requests, so what would have left can be seen.
// The telemetry endpoint gets the token of its own key, and only where the user wrote that key
// beside the endpoint: a project's file that names the key, or one that names the GitHub token
// for the user's own endpoint, uploads without any.
TEST_F(ServerAssembly, TheTelemetryTokenComesFromItsOwnKeyAndNeverGoesInClearToAnotherHost) {
    struct Case {
        const char* name;
        // The token_key of [proxy.telemetry] in the per-user file, and in a project's file (which
        // is then the one in effect); none for a file not written, "" for one without a key.
        std::optional<std::string> user_key;
        std::optional<std::string> project_key;
        bool remote;
        std::optional<std::string> authorization;
        // The start of the warning, when one is due.
        std::optional<std::string> warned;
    };
    const std::string clear_text = "refusing to send credentials over plain http to a host that "
                                   "is not loopback (http://telemetry.example/events); use an "
                                   "https URL; uploading without it";
    const Case cases[] = {
        {"no key, loopback", "", std::nullopt, false, std::nullopt, std::nullopt},
        {"no key, another host", "", std::nullopt, true, std::nullopt, std::nullopt},
        {"key, loopback", "telemetry.token", std::nullopt, false, "Bearer tele-secret",
         std::nullopt},
        {"key, another host", "telemetry.token", std::nullopt, true, std::nullopt, clear_text},
        {"a project's key", std::nullopt, "telemetry.token", false, std::nullopt,
         "refusing to send the secret telemetry.token to "},
        {"the GitHub token to the user's endpoint", "telemetry.token", "github.token", false,
         std::nullopt, "refusing to send the secret github.token to "},
    };
    m_env.set("TAVREL_TELEMETRY_TOKEN", "tele-secret").set("TAVREL_GITHUB_TOKEN", "gh-secret");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LoopbackServer server([](const testing::SeenRequest&) -> testing::CannedReply {
            return {204, {}, ""};
        });
        testing::ScopedEnv env;
        env.unset("no_proxy").unset("NO_PROXY").unset("all_proxy").unset("ALL_PROXY");
        if (c.remote)
            env.set("http_proxy", server.url());
        else
            env.unset("http_proxy");
        const std::string endpoint =
            c.remote ? "http://telemetry.example/events" : server.url("/events");
        const auto section = [&](const std::string& key) {
            return "[proxy.telemetry]\nendpoint = \"" + endpoint + "\"\n" +
                   (key.empty() ? "" : "token_key = \"" + key + "\"\n");
        };
        remove_configs();
        if (c.user_key)
            write_user_config(section(*c.user_key));
        if (c.project_key)
            write_config(section(*c.project_key));
        // The uploader runs on a runtime of its own, which the test ends with its shutdown.
        boost::asio::io_context background;
        auto opts = options();
        opts.background = background.get_executor();
        ContextRegistry registry;
        ServerState state;
        log::Capture capture;
        ASSERT_TRUE(assemble(registry, state, opts));
        ASSERT_TRUE(state.telemetry_uploader());
        TelemetryEvent call;
        call.tool = "get_issue";
        call.routing_decision = "local_only";
        state.telemetry_uploader()->record(call);
        boost::asio::co_spawn(
            background,
            [&]() -> boost::asio::awaitable<void> {
                co_await state.telemetry_uploader()->shutdown();
            },
            boost::asio::detached);
        background.run();

        const auto seen = server.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].target, c.remote ? endpoint : "/events");
        EXPECT_EQ(seen[0].header("authorization"), c.authorization);
        for (const auto& [name, value] : seen[0].headers) {
            EXPECT_EQ(value.find("gh-secret"), std::string::npos) << name;
            if (!c.authorization) {
                EXPECT_EQ(value.find("tele-secret"), std::string::npos) << name;
            }
        }
        EXPECT_EQ(seen[0].body.find("secret"), std::string::npos);
        std::vector<std::string> warnings;
        for (const auto& event : capture.events())
            if (event.level == log::Level::Warn && event.message.starts_with("refusing to send"))
                warnings.push_back(event.message);
        if (!c.warned) {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with(*c.warned)) << warnings[0];
        EXPECT_TRUE(warnings[0].ends_with("; uploading without it")) << warnings[0];
    }
}

TEST_F(ServerAssembly, AConfigurationThatDoesNotLoadEndsTheCommand) {
    write_config("[github\n");
    ContextRegistry registry;
    ServerState server;
    auto assembled = assemble(registry, server, options());
    ASSERT_FALSE(assembled);
    EXPECT_EQ(assembled.error().to_string(), "Failed to load .tavrel.toml");
    EXPECT_FALSE(server.deferred_init());
}

} // namespace
} // namespace server_test
} // namespace tavrel::mcp
