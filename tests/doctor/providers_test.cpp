// The provider connectivity checks against loopback stubs: the requests they send, how each
// status reads, the time limit, the frame's skips and details, and the helpers they share.
#include <chrono>
#include <regex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "doctor/doctor.hpp"
#include "doctor/doctor_test_support.hpp"
#include "doctor/providers.hpp"
#include "http/credential_gate.hpp"
#include "platform/scoped_env.hpp"
#include "providers/clients.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::doctor {
namespace providers_test {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using tavrel::testing::CannedReply;
using tavrel::testing::LoopbackServer;
using tavrel::testing::SeenRequest;
namespace json = codec::json;

// One provider's section pointed at `root`, and what its probe asks for.
struct Provider {
    const char* key;
    std::string (*section)(const std::string& root);
    const char* path;
    const char* success_body;
    const char* success_message;
};

const Provider k_providers[] = {
    {"github",
     [](const std::string& root) {
         return "[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"" + root + "//\"\n";
     },
     "/user", R"({"login":"octo","name":"Octo Cat","email":null})",
     "GitHub API authenticated as @octo"},
    {"gitlab",
     [](const std::string& root) {
         return "[gitlab]\nurl = \"" + root + "/sub/\"\nproject_id = \"1\"\n";
     },
     "/sub/api/v4/user", R"({"username":"gl","name":null})", "GitLab API authenticated as @gl"},
    {"clickup", [](const std::string&) { return std::string("[clickup]\nlist_id = \"901\"\n"); },
     "/api/v2/list/901/task?page=0&subtasks=false", R"({"tasks":[1,{"id":"x"},null]})",
     "ClickUp API authenticated for list 901"},
    {"jira",
     [](const std::string& root) {
         return "[jira]\nurl = \"" + root + "/\"\nproject_key = \"P\"\nemail = \"me@x.org\"\n";
     },
     "/rest/api/2/myself", R"({"accountId":"acc-1","displayName":"Me"})",
     "Jira API authenticated as @acc-1"},
};

struct ProbeRun {
    CheckResult result;
    std::vector<SeenRequest> seen;
};

ProbeRun probe(const Provider& provider, CannedReply reply, bool verbose = false,
               std::chrono::milliseconds limit = 2000ms) {
    LoopbackServer server([&](const SeenRequest&) { return reply; });
    auto store = std::make_shared<FakeStore>();
    store->values[std::string(provider.key) + ".token"] = "tok-123";
    auto context = context_with(provider.section(server.url()), store, verbose);
    context.services.clickup_api_root = server.url("/api/v2");
    context.services.network_time_limit = limit;
    auto result = run_check(std::string("providers.") + provider.key, context);
    return {std::move(result), server.seen()};
}

// ClickUp's API root moved by TAVREL_CLICKUP_API_ROOT (a stand-in, a gateway) is where the
// program's own sources send the probe, as `test clickup` and the server send their requests; the
// variable names the setting its token goes by. Unset or empty, ClickUp's own root.
TEST(ProviderChecks, ClickUpsMovedApiRootIsProbedThere) {
    LoopbackServer server([](const SeenRequest&) {
        return CannedReply{200, {}, k_providers[2].success_body};
    });
    tavrel::testing::ScopedEnv env;
    env.set("TAVREL_SKIP_KEYCHAIN", "1").set("TAVREL_CLICKUP_TOKEN", "pk_env");
    env.set("TAVREL_CLICKUP_API_ROOT", "");
    EXPECT_EQ(default_context_sources().services.clickup_api_root,
              "https://api.clickup.com/api/v2");
    EXPECT_EQ(default_context_sources().services.api_root_setting("clickup"), "");

    env.set("TAVREL_CLICKUP_API_ROOT", server.url("/api/v2"));
    ContextSources sources = default_context_sources();
    EXPECT_EQ(sources.services.api_root_setting("clickup"), "TAVREL_CLICKUP_API_ROOT");
    DoctorContext context = context_with(k_providers[2].section(""), nullptr);
    context.credential_store = sources.credential_store;
    context.services = sources.services;
    const CheckResult result = run_check("providers.clickup", context);
    EXPECT_EQ(result.status, CheckStatus::Pass) << result.message;
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, k_providers[2].path);
    EXPECT_EQ(seen[0].header("Authorization"), "pk_env");
}

TEST(ProviderChecks, EachStatusOfEachProvider) {
    struct Status {
        int status;
        std::string body;
        std::string failure;
    };
    const Status statuses[] = {
        {401, "", "authentication failed: Unauthorized"},
        {403, "  {\"message\":\"no\"}\n", "authenticated but forbidden: {\"message\":\"no\"}"},
        {429, "", "rate limit exceeded: Too Many Requests"},
        {500, "boom", "server error: boom"},
        {599, " ", "server error: request failed"},
        {404, "", "request failed: Not Found"},
        {499, "", "request failed: request failed"},
    };
    for (const auto& provider : k_providers) {
        auto ok = probe(provider, {200, {}, provider.success_body});
        EXPECT_EQ(ok.result.status, CheckStatus::Pass) << provider.key << " " << ok.result.message;
        EXPECT_EQ(ok.result.message, provider.success_message);
        ASSERT_EQ(ok.seen.size(), 1u) << provider.key;
        EXPECT_EQ(ok.seen[0].method, "GET");
        EXPECT_EQ(ok.seen[0].target, provider.path) << provider.key;
        for (const auto& s : statuses) {
            auto failed = probe(provider, {s.status, {}, s.body});
            EXPECT_EQ(failed.result.status, CheckStatus::Error) << provider.key << s.status;
            EXPECT_EQ(failed.result.message,
                      std::string(provider.key) + " connectivity failed: " + s.failure)
                << provider.key;
            EXPECT_FALSE(failed.result.fix_command);
        }
    }
}

TEST(ProviderChecks, AStalledServerEndsWithinTheTimeLimit) {
    for (const auto& provider : k_providers) {
        auto stalled = probe(provider, {200, {}, provider.success_body, 3000ms}, false, 200ms);
        EXPECT_EQ(stalled.result.status, CheckStatus::Error) << provider.key;
        EXPECT_TRUE(stalled.result.message.starts_with(std::string(provider.key) +
                                                       " connectivity failed: Network error: "))
            << stalled.result.message;
    }
}

TEST(ProviderChecks, SuccessBodiesThatDoNotDecode) {
    struct Case {
        const Provider& provider;
        const char* body;
        const char* prefix;
    };
    const Case cases[] = {
        {k_providers[0], R"({"login":null})", "Invalid GitHub response: "},
        {k_providers[0], "<html>sign in</html>", "Invalid GitHub response: "},
        {k_providers[0], R"({"login":"a","login":"b"})", "Invalid GitHub response: "},
        {k_providers[0], R"([{"login":"a"}])", "Invalid GitHub response: "},
        {k_providers[1], R"({"name":"x"})", "Invalid GitLab response: "},
        {k_providers[2], R"({"tasks":null})", "Invalid ClickUp response: "},
        {k_providers[2], R"({"tasks":{}})", "Invalid ClickUp response: "},
        {k_providers[3], R"({"name":null})", "Invalid Jira response: "},
        {k_providers[3], R"({"accountId":5})", "Invalid Jira response: "},
    };
    for (const auto& c : cases) {
        auto run = probe(c.provider, {200, {}, c.body});
        EXPECT_TRUE(run.result.message.starts_with(std::string(c.provider.key) +
                                                   " connectivity failed: " + c.prefix))
            << c.body << " -> " << run.result.message;
    }
}

TEST(ProviderChecks, RequestHeadersOfEachProbe) {
    auto github = probe(k_providers[0], {200, {}, k_providers[0].success_body}).seen.at(0);
    EXPECT_EQ(github.header("User-Agent"), "tavrel-tools");
    EXPECT_EQ(github.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(github.header("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(github.header("Authorization"), "Bearer tok-123");

    auto gitlab = probe(k_providers[1], {200, {}, k_providers[1].success_body}).seen.at(0);
    EXPECT_EQ(gitlab.header("PRIVATE-TOKEN"), "tok-123");
    EXPECT_FALSE(gitlab.header("Authorization"));
    EXPECT_FALSE(gitlab.header("User-Agent"));

    auto clickup = probe(k_providers[2], {200, {}, k_providers[2].success_body}).seen.at(0);
    EXPECT_EQ(clickup.header("Authorization"), "tok-123");
    EXPECT_EQ(clickup.header("Content-Type"), "application/json");

    // A self-hosted Jira server gets the token as a bearer.
    auto jira = probe(k_providers[3], {200, {}, k_providers[3].success_body}).seen.at(0);
    EXPECT_EQ(jira.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(jira.header("User-Agent"), "tavrel-tools");
}

// The probe is the provider's own current-user request: the service gets the same method, target
// and headers from the doctor as from the client, so a token the check passes is one the tools
// can use.
TEST(ProviderChecks, EachProbeSendsTheClientsCurrentUserRequest) {
    struct Case {
        const char* key;
        std::string (*section)(const std::string& root);
        std::shared_ptr<core::Provider> (*client)(const config::Config& config,
                                                  const std::string& root);
    };
    const Case cases[] = {
        {"github", k_providers[0].section,
         [](const config::Config& config, const std::string&) {
             return providers::github::make_provider(*config.github, "tok-123");
         }},
        {"gitlab", k_providers[1].section,
         [](const config::Config& config, const std::string&) {
             return providers::gitlab::make_provider(*config.gitlab, "tok-123");
         }},
        {"clickup", k_providers[2].section,
         [](const config::Config& config,
            const std::string& root) -> std::shared_ptr<core::Provider> {
             return std::make_shared<providers::clickup::ClickUpClient>(config.clickup->list_id,
                                                                        "tok-123", root);
         }},
        {"jira", k_providers[3].section,
         [](const config::Config& config, const std::string&) {
             return providers::jira::make_provider(*config.jira, "tok-123");
         }},
        {"jira",
         [](const std::string& root) {
             return "[jira]\nurl = \"" + root +
                    "/x.atlassian.net//\"\nproject_key = \"P\"\nemail = \"me@x.org\"\n";
         },
         [](const config::Config& config, const std::string&) {
             return providers::jira::make_provider(*config.jira, "tok-123");
         }},
    };
    for (const auto& c : cases) {
        LoopbackServer server([](const SeenRequest&) { return CannedReply{401, {}, ""}; });
        const std::string section = c.section(server.url());
        SCOPED_TRACE(section);
        auto store = std::make_shared<FakeStore>();
        store->values[std::string(c.key) + ".token"] = "tok-123";
        auto context = context_with(section, store);
        context.services.clickup_api_root = server.url("/api/v2");
        (void)run_check(std::string("providers.") + c.key, context);
        (void)run_to_end(c.client(*context.config, server.url("/api/v2"))->get_current_user());
        const auto seen = server.seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].method, seen[1].method);
        EXPECT_EQ(seen[0].target, seen[1].target);
        EXPECT_EQ(seen[0].headers, seen[1].headers);
    }
}

TEST(ProviderChecks, JiraAuthorizationAndHandleRules) {
    // The Cloud suffix is looked for anywhere in the address, so a loopback URL that carries it in
    // its path stands for a Cloud site.
    LoopbackServer server([](const SeenRequest&) {
        return CannedReply{200, {}, R"({"name":"","emailAddress":"e@x"})"};
    });
    auto store = std::make_shared<FakeStore>();
    store->values["jira.token"] = "api-token";
    auto toml = "[jira]\nurl = \"" + server.url("/x.atlassian.net") +
                "\"\nproject_key = \"P\"\nemail = \"me@x.org\"\n";
    auto result = run_check("providers.jira", context_with(toml, store, true));
    EXPECT_EQ(result.message, "Jira API authenticated as @jira-user");
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].target, "/x.atlassian.net/rest/api/3/myself");
    EXPECT_EQ(server.seen()[0].header("Authorization"), "Basic bWVAeC5vcmc6YXBpLXRva2Vu");

    // Self-hosted with a user:password pair: Basic of the pair alone.
    store->values["jira.token"] = "user:pass";
    auto self_hosted =
        "[jira]\nurl = \"" + server.url() + "\"\nproject_key = \"P\"\nemail = \"\"\n";
    (void)run_check("providers.jira", context_with(self_hosted, store));
    EXPECT_EQ(server.seen().back().header("Authorization"), "Basic dXNlcjpwYXNz");
}

TEST(ProviderChecks, VerboseDetailsWithUserAndRateLimits) {
    http::Headers github_headers{{"X-RateLimit-Limit", "5000"},
                                 {"x-ratelimit-remaining", "4999"},
                                 {"x-ratelimit-resource", "core"}};
    auto github = probe(k_providers[0], {200, github_headers, k_providers[0].success_body}, true);
    EXPECT_EQ(json::write(*github.result.details),
              R"({"provider":"github","context":"default","token_key":"github.token",)"
              R"("token_source":"global","user":{"username":"octo","name":"Octo Cat",)"
              R"("email":null},"rate_limit":{"limit":"5000","remaining":"4999","reset":null,)"
              R"("used":null,"resource":"core"}})");

    auto clickup = probe(k_providers[2], {200, github_headers, k_providers[2].success_body}, true);
    EXPECT_EQ(json::write(*clickup.result.details),
              R"({"provider":"clickup","context":"default","token_key":"clickup.token",)"
              R"("token_source":"global","user":{"username":"clickup-user",)"
              R"j("name":"synthetic identity (3)","email":null},"rate_limit":null})j");

    auto failed = probe(k_providers[1], {401, {}, ""}, true);
    EXPECT_EQ(json::write(*failed.result.details),
              R"({"provider":"gitlab","context":"default","token_key":"gitlab.token",)"
              R"("token_source":"global","error":"authentication failed: Unauthorized"})");
    EXPECT_FALSE(probe(k_providers[1], {401, {}, ""}).result.details);
}

TEST(ProviderChecks, FrameSkipsAndCredentialFailures) {
    auto store = std::make_shared<FakeStore>();
    DoctorContext unloaded;
    unloaded.credential_store = store;
    EXPECT_EQ(run_check("providers.github", unloaded).message,
              "Skipped because config could not be loaded");
    EXPECT_EQ(run_check("providers.github", context_with("", store)).message,
              "Skipped because no active context could be resolved");
    const auto work = context_with("[contexts.work.gitlab]\nproject_id = \"1\"\n", store, true);
    EXPECT_EQ(run_check("providers.github", work).message,
              "Skipped because github is not configured in context 'work'");
    auto missing = run_check("providers.gitlab", work);
    EXPECT_EQ(missing.status, CheckStatus::Skipped);
    EXPECT_EQ(missing.message, "Skipped because gitlab credentials are missing for context 'work'");
    EXPECT_FALSE(missing.details);

    store->failing["contexts.work.gitlab.token"] = "first";
    store->failing["gitlab.token"] = "second";
    auto failed = run_check("providers.gitlab", work);
    EXPECT_EQ(failed.status, CheckStatus::Error);
    EXPECT_EQ(failed.message, "Could not read gitlab credentials: Storage error: first");
    EXPECT_EQ(json::write(*failed.details),
              R"({"provider":"gitlab","error":"Storage error: first"})");

    // A keychain that does not answer here holds no token: the token is missing, which the
    // credential check reports, not a second failure of the keychain.
    auto no_keychain = work;
    no_keychain.secret_route = {storage::SecretHome::NoKeychain, "no bus"};
    auto skipped = run_check("providers.gitlab", no_keychain);
    EXPECT_EQ(skipped.status, CheckStatus::Skipped);
    EXPECT_EQ(skipped.message, "Skipped because gitlab credentials are missing for context 'work'");
}

TEST(ProviderChecks, UnsendableAddressesAndTokens) {
    auto store = std::make_shared<FakeStore>();
    store->values["gitlab.token"] = "line\nfeed";
    store->values["github.token"] = "tok";
    LoopbackServer server([](const SeenRequest&) { return CannedReply{200, {}, "{}"}; });
    auto gitlab = run_check(
        "providers.gitlab",
        context_with("[gitlab]\nurl = \"" + server.url() + "\"\nproject_id = \"1\"\n", store));
    EXPECT_TRUE(gitlab.message.starts_with("gitlab connectivity failed: Network error: "))
        << gitlab.message;
    EXPECT_TRUE(server.seen().empty());
    // An address that cannot be read gets no token, and the check says which setting holds it.
    auto github =
        run_check("providers.github",
                  context_with("[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"\"\n", store));
    EXPECT_EQ(github.status, CheckStatus::Error);
    EXPECT_EQ(github.message, "github connectivity failed: Configuration error: the URL in "
                              "github.base_url cannot be read (/user), so no credential is sent to "
                              "it");
    // A token never crosses the network in clear text; nothing is sent.
    auto plain = run_check(
        "providers.github",
        context_with("[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"http://example.org\"\n",
                     store));
    EXPECT_EQ(plain.message, "github connectivity failed: Network error: refusing to send "
                             "credentials over plain http to a host that is not loopback "
                             "(http://example.org/user); use an https URL");
}

// An address that does not read as one host gets no token, and never a pass: the request is
// not made, whatever a lenient reader would make of the URL, and the failure names the setting.
TEST(ProviderChecks, AnAddressThatCannotBeReadGetsNoTokenAndNoPass) {
    struct Case {
        const Provider* provider;
        std::string spelling;
        // Where the section stands, and so the setting named.
        bool named_context;
        std::string key;
    };
    const Case cases[] = {
        {&k_providers[0], "/{x}", false, "github.base_url"},
        {&k_providers[0], "/a|b", true, "contexts.work.github.base_url"},
        {&k_providers[1], "/<x>", false, "gitlab.url"},
        {&k_providers[3], "/%zz", false, "jira.url"},
        {&k_providers[3], "/a^b", true, "contexts.work.jira.url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.spelling);
        LoopbackServer server([&](const SeenRequest&) {
            return CannedReply{200, {}, c.provider->success_body};
        });
        auto store = std::make_shared<FakeStore>();
        store->values[std::string(c.provider->key) + ".token"] = "tok-123";
        std::string section = c.provider->section(server.url() + c.spelling);
        if (c.named_context)
            section = "active_context = \"work\"\n" +
                      std::regex_replace(section, std::regex("^\\["), "[contexts.work.");
        auto result =
            run_check(std::string("providers.") + c.provider->key, context_with(section, store));
        EXPECT_EQ(result.status, CheckStatus::Error);
        EXPECT_TRUE(result.message.starts_with(std::string(c.provider->key) +
                                               " connectivity failed: Configuration error: the "
                                               "URL in " +
                                               c.key + " cannot be read (" + server.url() +
                                               c.spelling))
            << result.message;
        EXPECT_TRUE(result.message.ends_with("), so no credential is sent to it"))
            << result.message;
        EXPECT_TRUE(server.seen().empty());
    }
}

// A host the user has not trusted (as one a project's file names) is refused before anything is
// sent, and the failure is that refusal, not a network's: no pass, nothing sent.
TEST(ProviderChecks, AHostRefusedCredentialsIsRefusedNotANetworkError) {
    for (const auto& provider : k_providers) {
        SCOPED_TRACE(provider.key);
        LoopbackServer server([&](const SeenRequest&) {
            return CannedReply{200, {}, provider.success_body};
        });
        auto store = std::make_shared<FakeStore>();
        store->values[std::string(provider.key) + ".token"] = "tok-123";
        auto context = context_with(provider.section(server.url()), store);
        context.services.clickup_api_root = server.url("/api/v2");
        http::process_credential_gate().trust({.loopback = false});
        auto result = run_check(std::string("providers.") + provider.key, context);
        http::process_credential_gate().trust({});
        EXPECT_EQ(result.status, CheckStatus::Error);
        EXPECT_TRUE(result.message.starts_with(
            std::string(provider.key) +
            " connectivity failed: Configuration error: refusing to send credentials to " +
            server.url() + ": the host is neither a provider's own service nor one you chose"))
            << result.message;
        EXPECT_TRUE(server.seen().empty());
    }
}

// A stand-in for the Slack client: a fixed answer, after an optional wait.
SlackAuthTest slack_answer(core::Result<SlackAuthInfo> (*answer)(const SlackAuthRequest&),
                           std::chrono::milliseconds delay = 0ms,
                           std::shared_ptr<std::vector<SlackAuthRequest>> seen = nullptr) {
    return [=](SlackAuthRequest request) -> core::AsyncResult<SlackAuthInfo> {
        if (seen)
            seen->push_back(request);
        if (delay > 0ms) {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        co_return answer(request);
    };
}

TEST(SlackCheck, AuthTestOutcomes) {
    auto store = std::make_shared<FakeStore>();
    store->values["slack.token"] = "xoxb-1";
    auto seen = std::make_shared<std::vector<SlackAuthRequest>>();
    struct Case {
        const char* toml;
        core::Result<SlackAuthInfo> (*answer)(const SlackAuthRequest&);
        CheckStatus status;
        const char* message;
    };
    const Case cases[] = {
        {"[slack]\nrequired_scopes = []\nbase_url = \"http://x//\"\n",
         [](const SlackAuthRequest&) {
             return core::Result<SlackAuthInfo>(SlackAuthInfo{"bot", "T1", "", {}, {}, "U1"});
         },
         CheckStatus::Pass, "Slack API authenticated for workspace "},
        {"[slack]\n",
         [](const SlackAuthRequest& r) {
             SlackAuthInfo info{"bot", "T1", "Acme"};
             info.missing_scopes = r.required_scopes;
             return core::Result<SlackAuthInfo>(std::move(info));
         },
         CheckStatus::Error,
         "slack connectivity failed: missing required scopes: channels:read, channels:history, "
         "groups:read, groups:history, im:read, im:history, mpim:read, mpim:history, chat:write, "
         "users:read"},
        {"[slack]\n",
         [](const SlackAuthRequest&) {
             return core::Result<SlackAuthInfo>(
                 core::fail(core::CoreError::unauthorized("invalid_auth")));
         },
         CheckStatus::Error, "slack connectivity failed: Unauthorized: invalid_auth"},
        {"[slack]\n",
         [](const SlackAuthRequest&) {
             return core::Result<SlackAuthInfo>(core::fail(core::CoreError::rate_limited(30)));
         },
         CheckStatus::Error, "slack connectivity failed: Rate limit exceeded: retry after 30s"},
        {"[slack]\n",
         [](const SlackAuthRequest&) {
             return core::Result<SlackAuthInfo>(
                 core::fail(core::CoreError::server_error(502, "bad gateway")));
         },
         CheckStatus::Error, "slack connectivity failed: Server error (502): bad gateway"},
    };
    for (const auto& c : cases) {
        auto context = context_with(c.toml, store, true);
        context.services.slack_auth_test = slack_answer(c.answer, 0ms, seen);
        auto result = run_check("providers.slack", context);
        EXPECT_EQ(result.status, c.status) << c.toml;
        EXPECT_EQ(result.message, c.message);
    }
    ASSERT_EQ(seen->size(), std::size(cases));
    EXPECT_TRUE(seen->at(0).required_scopes.empty());
    EXPECT_EQ(seen->at(0).base_url, "http://x");
    EXPECT_EQ(seen->at(0).token, "xoxb-1");

    auto verbose = context_with("[slack]\nrequired_scopes = []\n", store, true);
    verbose.services.slack_auth_test = slack_answer(cases[0].answer);
    EXPECT_EQ(json::write(*run_check("providers.slack", verbose).details),
              R"({"provider":"slack","context":"default","token_key":"slack.token",)"
              R"("token_source":"global","user":{"username":"bot","name":"U1","email":null},)"
              R"("rate_limit":null})");
}

TEST(SlackCheck, ASilentSlackEndsWithinTheTimeLimit) {
    auto store = std::make_shared<FakeStore>();
    store->values["slack.token"] = "xoxb-1";
    auto context = context_with("[slack]\n", store);
    context.services.network_time_limit = 100ms;
    context.services.slack_auth_test = slack_answer(
        [](const SlackAuthRequest&) { return core::Result<SlackAuthInfo>(SlackAuthInfo{}); },
        600ms);
    auto result = run_check("providers.slack", context);
    EXPECT_EQ(result.message, "slack connectivity failed: Network error: no reply within 100 ms");

    context.services.slack_auth_test = nullptr;
    EXPECT_TRUE(
        run_check("providers.slack", context)
            .message.starts_with("slack connectivity failed: Failed to create HTTP client: "));
}

TEST(ProbeHelpers, RateLimitHeadersByProvider) {
    const http::Headers gitlab{{"RateLimit-Reset", "1700"},
                               {"X-RateLimit-Limit", "600"},
                               {"ratelimit-remaining", "bad\x01value"},
                               {"x-ratelimit-remaining", "7"},
                               {"RateLimit-Observed", ""}};
    auto read = read_rate_limit_headers(gitlab, "gitlab");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->limit, "600");
    EXPECT_EQ(read->remaining, "7");
    EXPECT_EQ(read->reset, "1700");
    EXPECT_EQ(read->used, "");
    EXPECT_FALSE(read->resource);

    http::Headers both = gitlab;
    both.emplace_back("ratelimit-resettime", "later");
    EXPECT_EQ(read_rate_limit_headers(both, "gitlab")->reset, "later");

    auto jira = read_rate_limit_headers({{"x-ratelimit-nearlimit", "true"}}, "jira");
    ASSERT_TRUE(jira);
    EXPECT_EQ(jira->used, "true");
    EXPECT_FALSE(jira->limit);
    EXPECT_FALSE(read_rate_limit_headers({}, "jira"));
    EXPECT_FALSE(read_rate_limit_headers({{"x-ratelimit-limit", "5"}}, "clickup"));
    EXPECT_FALSE(read_rate_limit_headers({{"x-ratelimit-limit", "caf\xc3\xa9"}}, "github"));
}

} // namespace
} // namespace providers_test
} // namespace tavrel::doctor
