// The deferred initialisation: env-only upstream servers, the one-shot hand-over, the task's
// result, and how the first wait lays it into the registry and the server's state.
#include "mcp/deferred_init.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "mcp/handler.hpp"
#include "mcp/local_tools.hpp"
#include "mcp/registry.hpp"
#include "mcp/routing.hpp"
#include "mcp/server_state.hpp"
#include "mcp/server_support.hpp"
#include "platform/scoped_env.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::mcp {
namespace deferred_init_test {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

config::Config with_servers(std::initializer_list<std::string> names) {
    config::Config config;
    for (const auto& name : names)
        config.proxy_mcp_servers.push_back({name, "https://" + name + ".example/mcp"});
    return config;
}

// An unset `server` means the variable must yield no server; a set one is the exact name expected.
struct EnvOnlyCase {
    std::string variable;
    std::optional<std::string> server;
};

// The expected names show the rule: the prefix TAVREL_ and the suffix _URL come off, the rest is
// put in lower case and underscores become hyphens, so TAVREL_CODE_SEARCH_URL gives "code-search".
// Prefix and suffix must match in case. TAVREL_CONTEXTS_WORK_URL is refused, while
// TAVREL_CONTEXTS_URL is a server like another.
TEST(EnvOnlyServers, TakesTavrelUrlVariablesThatNameNoConfiguredServer) {
    // The dot in the name matters: "my.tools" claims TAVREL_MY_TOOLS_URL, so its dot counts as an
    // underscore there, while TAVREL_MY-TOOLS_URL with a hyphen is not claimed and becomes a
    // server.
    const config::Config config = with_servers({"my.tools"});
    const EnvOnlyCase cases[] = {
        {"TAVREL_SEARCH_URL", "search"},
        {"TAVREL_CODE_SEARCH_URL", "code-search"},
        {"TAVREL_CONTEXTS_WORK_URL", std::nullopt},
        {"TAVREL_CONTEXTS_URL", "contexts"},
        {"TAVREL__URL", ""},
        {"TAVREL_URL", std::nullopt},
        {"tavrel_tools_url", std::nullopt},
        {"TAVREL_TOOLS_url", std::nullopt},
        // The remote configuration's own: its token is no server's to be sent.
        {"TAVREL_REMOTE_CONFIG_URL", std::nullopt},
        {"TAVREL_REMOTE_CONFIGS_URL", "remote-configs"},
        // The configured server's own override, not a server of its own.
        {"TAVREL_MY_TOOLS_URL", std::nullopt},
        {"TAVREL_MY-TOOLS_URL", "my-tools"},
        {"GITHUB_URL", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case is looked up in an environment of one variable, so whatever is found can come
        // from nothing else.
        auto found = find_env_only_servers(config, {{c.variable, "http://127.0.0.1:9/x"}});
        if (!c.server) {
            EXPECT_TRUE(found.empty()) << c.variable;
            continue;
        }
        // The assertion has to end the test on a wrong size, because the next line reads the first
        // element.
        ASSERT_EQ(found.size(), 1u) << c.variable;
        // The whole record is compared: the derived name, the variable as it was spelled, and the
        // URL unchanged.
        EXPECT_EQ(found[0], (EnvOnlyServer{*c.server, c.variable, "http://127.0.0.1:9/x"}));
    }
}

// Four variables go in and three servers come out: OTHER is dropped, B stays ahead of A since
// nothing is sorted, and the two TAVREL_A_URL entries both remain, "u2" before "u3", rather than
// one replacing the other.
TEST(EnvOnlyServers, KeepTheEnvironmentOrderAndRepeatedNames) {
    auto found = find_env_only_servers(
        {},
        {{"TAVREL_B_URL", "u1"}, {"OTHER", "x"}, {"TAVREL_A_URL", "u2"}, {"TAVREL_A_URL", "u3"}});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].name, "b");
    EXPECT_EQ(found[1].url, "u2");
    EXPECT_EQ(found[2].url, "u3");
}

TEST(DeferredInitChannel, DeliversTheOneValueOrTellsThatNoneWillCome) {
    boost::asio::io_context io;
    {
        // The context only lends its executor to the channels; this test does not run it. The
        // receiver comes as a unique pointer, the sender as a plain movable value.
        auto [sender, receiver] = make_deferred_init_channel(io.get_executor());
        DeferredInitResult result;
        result.builtin_tools = config::BuiltinToolsConfig{{"x"}, {}};
        EXPECT_TRUE(sender.send(std::move(result)));
        // The channel takes a single first value: a second send is refused and must not replace
        // the "x" that is read back below.
        EXPECT_FALSE(sender.send({}));
        // The value was sent before anybody waited for it, so the channel has to hold it until it
        // is asked for.
        auto got = testing::run_async(receiver->receive());
        ASSERT_TRUE(got);
        EXPECT_EQ(got->builtin_tools->disabled, std::vector<std::string>{"x"});
    }
    {
        auto [sender, receiver] = make_deferred_init_channel(io.get_executor());
        { DeferredInitSender gone = std::move(sender); }
        // The sender was moved into a variable that died at the end of the inner block. Receiving
        // must then end with nothing, or a server waiting for the set-up would hang for good.
        EXPECT_FALSE(testing::run_async(receiver->receive()));
    }
    {
        auto [sender, receiver] = make_deferred_init_channel(io.get_executor());
        // With the receiver destroyed first, the send has to report failure; that is how a sender
        // can tell that nobody is left to take the result.
        receiver.reset();
        EXPECT_FALSE(sender.send({}));
    }
}

// Connects every target to a client of its own, and remembers the targets.
struct RecordingConnector {
    // The list is shared, not owned by the struct alone: the connector is moved into the inputs
    // and on into the task, and the test still reads here what that connector recorded.
    std::shared_ptr<std::vector<UpstreamTarget>> targets =
        std::make_shared<std::vector<UpstreamTarget>>();

    UpstreamConnector connector() const {
        // The lambda is itself a coroutine and reaches its captures through the closure object, so
        // whoever calls the connector must keep it alive until the awaitable has finished. The
        // same holds for the other connectors below.
        return [targets = targets](UpstreamTarget target)
                   -> boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamClient>>> {
            // Recorded before the client is made, and as a copy, because the name and the prefix
            // are still needed on the next line.
            targets->push_back(target);
            co_return std::make_shared<UpstreamClient>(target.name, target.tool_prefix);
        };
    }
};

// Runs the task to its end first and takes the result afterwards, which works because the channel
// keeps a value that was sent before the wait. Tests that need something to happen while the task
// is running start it on their own context instead.
DeferredInitResult run_task(DeferredInitInputs inputs) {
    boost::asio::io_context io;
    auto [sender, receiver] = make_deferred_init_channel(io.get_executor());
    testing::run_async(init_remote_and_proxies(std::move(inputs), std::move(sender)));
    auto result = testing::run_async(receiver->receive());
    // An ASSERT cannot be used in a function that returns a value, so a missing result is marked
    // as a failure here and an empty one is returned, which keeps the dereference below from
    // touching an empty optional.
    EXPECT_TRUE(result);
    return result ? std::move(*result) : DeferredInitResult{};
}

// The environment is handed over as data, so the search for env-only servers does not depend on
// the machine. A null store is replaced by an empty memory store, meaning no tokens. The
// connector, the limits and the pauses are left at their defaults; a test that has servers to
// connect sets its own connector.
DeferredInitInputs inputs_of(config::Config config, Env env,
                             std::unique_ptr<storage::CredentialStore> store = nullptr) {
    DeferredInitInputs inputs;
    inputs.config = std::move(config);
    inputs.environment = std::move(env);
    inputs.credentials = store ? std::move(store) : std::make_unique<storage::MemoryStore>();
    // No remote source, whatever the test machine's environment holds.
    inputs.remote_env = [](std::string_view) { return platform::EnvRead{}; };
    return inputs;
}

TEST(DeferredInitTask, WithNothingToConnectRoutesTheLocalToolsOnly) {
    log::Capture capture;
    auto result = run_task(inputs_of({}, {}));
    EXPECT_TRUE(result.upstream_clients.empty());
    // Without a local filter and without a remote source the optional stays unset, which is
    // different from a filter whose lists are empty.
    EXPECT_FALSE(result.builtin_tools);
    ASSERT_TRUE(result.routing_engine);
    // The expected count is taken from the definitions themselves, so a new local tool does not
    // break this test.
    const auto local = context_tool_definitions();
    EXPECT_EQ(result.routing_engine->tools.size(), local.size());
    // The equal count alone could hide an upstream tool that took a local one's place; looking at
    // every route rules that out.
    result.routing_engine->tools.for_each([](std::string_view name, const ToolRoute& route) {
        EXPECT_TRUE(route.local && !route.remote) << name;
    });
    // The flag is needed because the loop would pass without a word if the event had not been
    // logged. The fields are compared as a list, so their order counts too.
    bool logged = false;
    for (const auto& event : capture.events())
        if (event.message == "routing engine initialised") {
            logged = true;
            EXPECT_EQ(event.fields,
                      (std::vector<std::pair<std::string, std::string>>{
                          {"strategy", "Remote"}, {"total_tools", std::to_string(local.size())}}));
        }
    EXPECT_TRUE(logged);
}

TEST(DeferredInitTask, ConnectsEnvOnlyServersOverStreamableHttpWithTheirStoredToken) {
    auto store = std::make_unique<storage::MemoryStore>();
    // The key is the derived server name followed by ".token": TAVREL_MY_TOOLS_URL gives
    // "my-tools", hence "my-tools.token". The second server, "open", has no entry and must come
    // out without a token.
    ASSERT_TRUE(store->store("my-tools.token", "tok"));
    RecordingConnector recording;
    auto inputs = inputs_of({},
                            {{"TAVREL_MY_TOOLS_URL", "https://u:p@tools.example/mcp?k=1"},
                             {"TAVREL_OPEN_URL", "http://127.0.0.1:7/mcp"}},
                            std::move(store));
    inputs.connector = recording.connector();
    log::Capture capture;
    auto result = run_task(std::move(inputs));

    ASSERT_EQ(recording.targets->size(), 2u);
    const UpstreamTarget& first = (*recording.targets)[0];
    EXPECT_EQ(first.name, "my-tools");
    // The connection gets the full URL with its user information and query; they are left out of
    // the log line only.
    EXPECT_EQ(first.url, "https://u:p@tools.example/mcp?k=1");
    EXPECT_EQ(first.transport, UpstreamTransport::StreamableHttp);
    EXPECT_EQ(first.auth_type, "bearer");
    EXPECT_EQ(first.token, std::optional<std::string>("tok"));
    // The target carries no prefix of its own, yet the client made from it reports "my-tools"
    // below: without an explicit prefix a client falls back on its name.
    EXPECT_FALSE(first.tool_prefix);
    EXPECT_FALSE((*recording.targets)[1].token);
    ASSERT_EQ(result.upstream_clients.size(), 2u);
    EXPECT_EQ(result.upstream_clients[0]->tool_prefix(), "my-tools");

    EXPECT_TRUE(
        capture.has(log::Level::Info,
                    "Found env-only proxy 'my-tools' from TAVREL_MY_TOOLS_URL (token: found)"));
    EXPECT_TRUE(capture.has(log::Level::Info,
                            "Found env-only proxy 'open' from TAVREL_OPEN_URL (token: none)"));
    // The log never shows the URL's user information or query.
    EXPECT_TRUE(capture.has(log::Level::Info,
                            "Connected to env-only proxy 'my-tools' at https://tools.example/mcp"));
}

// A store whose reads wait until the gate opens (a keychain asking to be unlocked), for two
// seconds at most.
class WaitingStore final : public storage::CredentialStore {
  public:
    // Shared by the test and the store that the task owns. The mutex guards both flags: `opened`
    // is set by the test's timer, `opened_in_time` by the read.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened_cv;
        bool opened = false;
        bool opened_in_time = false;
        void open() {
            {
                // The flag is changed under the lock, so a reader cannot check it, find it false
                // and then miss the notification before it has begun to wait.
                const std::lock_guard lock(mutex);
                opened = true;
            }
            opened_cv.notify_all();
        }
    };
    // Held by shared pointer so that the test can keep its own reference after the store has been
    // moved away. It also lets the const `get` change the gate, since the pointer is const there
    // and what it points to is not.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    core::Result<void> store(std::string_view, std::string_view) override { return {}; }
    core::Result<std::optional<std::string>> get(std::string_view) const override {
        std::unique_lock lock(gate->mutex);
        // The wait returns the value of its condition: true if the gate was opened within the two
        // seconds, false if they ran out. The token is returned in both cases, so a read that
        // blocks the wrong thread ends in a failed check and not in a test that hangs.
        gate->opened_in_time =
            gate->opened_cv.wait_for(lock, std::chrono::seconds(2), [&] { return gate->opened; });
        return std::optional<std::string>("tok");
    }
    core::Result<void> remove(std::string_view) override { return {}; }
    bool is_available() const override { return true; }
    bool is_writable() const override { return false; }
};

// The credentials are read off the set-up's thread, which goes on with other work (the server's
// answers) while the store keeps a read waiting.
TEST(DeferredInitTask, AStoreThatKeepsAReadWaitingHoldsUpNoOtherWork) {
    auto store = std::make_unique<WaitingStore>();
    // Copied before the store is moved into the inputs; afterwards `store` is null and the gate
    // could no longer be reached through it.
    const auto gate = store->gate;
    RecordingConnector recording;
    auto inputs =
        inputs_of({}, {{"TAVREL_MY_TOOLS_URL", "https://tools.example/mcp"}}, std::move(store));
    inputs.connector = recording.connector();
    boost::asio::io_context io;
    auto [sender, receiver] = make_deferred_init_channel(io.get_executor());
    boost::asio::co_spawn(io, init_remote_and_proxies(std::move(inputs), std::move(sender)),
                          boost::asio::detached);
    // This timer shares the context's one thread with the set-up. If the read blocked that thread,
    // the timer could not fire at 50 ms, the gate would stay shut, and the read would give up
    // after two seconds with `opened_in_time` false.
    boost::asio::steady_timer other_work(io, std::chrono::milliseconds(50));
    other_work.async_wait([&](auto) { gate->open(); });
    io.run();
    EXPECT_TRUE(gate->opened_in_time) << "the read held up the thread of the other work";
    // The context has run out of work by now, so the task is finished and its result is waiting in
    // the channel.
    auto result = testing::run_async(receiver->receive());
    ASSERT_TRUE(result);
    ASSERT_EQ(recording.targets->size(), 1u);
    EXPECT_EQ((*recording.targets)[0].token, std::optional<std::string>("tok"));
}

TEST(DeferredInitTask, NeverSendsAnEnvOnlyServersTokenInClearTextToAnotherHost) {
    auto store = std::make_unique<storage::MemoryStore>();
    ASSERT_TRUE(store->store("far.token", "tok"));
    RecordingConnector recording;
    auto inputs = inputs_of({}, {{"TAVREL_FAR_URL", "http://far.example/mcp"}}, std::move(store));
    inputs.connector = recording.connector();
    log::Capture capture;
    auto result = run_task(std::move(inputs));
    EXPECT_TRUE(recording.targets->empty());
    EXPECT_TRUE(result.upstream_clients.empty());
    EXPECT_TRUE(capture.has(log::Level::Warn,
                            "Failed to connect to env-only proxy 'far': refusing to send "
                            "credentials over plain http to a host that is not loopback "
                            "(http://far.example/mcp); use an https URL"));
}

TEST(DeferredInitTask, ConfiguredServersComeFirstAndTheirOverrideIsNoEnvOnlyServer) {
    // The override is read where the connection is made, from the process environment.
    testing::ScopedEnv env;
    // The variable is set in two places for two readers: in the process environment for the
    // override, and in the inputs' environment for the env-only search, which has to pass over it.
    env.set("TAVREL_MY_TOOLS_URL", "https://override.example");
    RecordingConnector recording;
    auto inputs = inputs_of(with_servers({"my.tools"}),
                            {{"TAVREL_EXTRA_URL", "https://extra.example"},
                             {"TAVREL_MY_TOOLS_URL", "https://override.example"}});
    inputs.connector = recording.connector();
    // A filter set in the local configuration must come back in the result even though there is no
    // remote configuration.
    inputs.config.builtin_tools.disabled = {"send_message"};
    auto result = run_task(std::move(inputs));
    // Two targets, not three: a third would mean that TAVREL_MY_TOOLS_URL had also been taken for
    // a server named "my-tools".
    ASSERT_EQ(recording.targets->size(), 2u);
    EXPECT_EQ((*recording.targets)[0].name, "my.tools");
    EXPECT_EQ((*recording.targets)[0].url, "https://override.example");
    EXPECT_EQ((*recording.targets)[1].name, "extra");
    ASSERT_TRUE(result.builtin_tools);
    EXPECT_EQ(result.builtin_tools->disabled, std::vector<std::string>{"send_message"});
}

// A connector for which each server named in `silent` does not answer its handshake for its
// first `silent_attempts` attempts; every attempt is counted.
struct SlowToStart {
    std::vector<std::string> silent;
    int silent_attempts = 1;
    // The counts are shared, so the copy of the struct inside the connector and the one the test
    // holds see the same numbers.
    std::shared_ptr<std::map<std::string, int>> attempts =
        std::make_shared<std::map<std::string, int>>();

    UpstreamConnector connector() const {
        // Captures a copy of the whole struct, so the connector stays valid after the object it
        // was made from is gone.
        return [*this](UpstreamTarget target)
                   -> boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamClient>>> {
            // A name not seen before starts at zero, so the first attempt counts as 1. With
            // `silent_attempts` at 2, attempts 1 and 2 fail and attempt 3 connects.
            const int attempt = ++(*attempts)[target.name];
            // The failure is reported at once as a timeout instead of waiting one out, so a test
            // pays for its pauses but not for the handshake limit.
            if (std::find(silent.begin(), silent.end(), target.name) != silent.end() &&
                attempt <= silent_attempts)
                co_return core::fail(core::CoreError::timeout());
            auto client = std::make_shared<UpstreamClient>(target.name, target.tool_prefix);
            // The client gets a tool here because a routing engine has nothing to route for a
            // server without one.
            client->set_tools({ToolDefinition{"search", "", codec::json::Object{}, std::nullopt}});
            co_return client;
        };
    }
};

std::vector<std::string> client_names(const UpstreamClients& clients) {
    std::vector<std::string> out;
    for (const auto& client : clients)
        out.push_back(client->name());
    return out;
}

// A server that did not answer its handshake in time is no part of the first result, which
// comes at once; it is tried again after each pause, and the attempt that connects it sends the
// server the new clients and an engine that routes its tools. One that never answers is given up
// after the last pause.
TEST(DeferredInitTask, ASlowServerIsNotWaitedForAndJoinsOnALaterAttempt) {
    boost::asio::io_context io;
    auto inputs = inputs_of(with_servers({"quick", "late", "never"}), {});
    // "late" fails twice and connects on its third attempt. "never" would need 101 attempts, far
    // more than the three pauses below allow.
    SlowToStart late{{"late"}, 2};
    SlowToStart never{{"never"}, 100};
    // The task takes one connector, so this one picks by name between the two, each with its own
    // counts. "quick" goes to the first, which does not list it as silent, and connects straight
    // away.
    inputs.connector = [late = late.connector(), never = never.connector()](UpstreamTarget target) {
        return target.name == "never" ? never(std::move(target)) : late(std::move(target));
    };
    inputs.limits.handshake = std::chrono::milliseconds(250);
    // Three pauses allow four attempts in all: the first one and one after each pause.
    inputs.retry_pauses = {std::chrono::milliseconds(10), std::chrono::milliseconds(10),
                           std::chrono::milliseconds(10)};
    auto [sender, receiver] = make_deferred_init_channel(io.get_executor());
    ContextRegistry registry;
    ServerState server({.deferred_init = std::move(receiver)});
    log::Capture capture;
    boost::asio::co_spawn(io, init_remote_and_proxies(std::move(inputs), std::move(sender)),
                          boost::asio::detached);
    // Set inside the coroutine, so that a wait that is never resumed shows up as a failure instead
    // of skipping the check on the clients.
    bool first = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            // Comes back with the first result, while "late" and "never" are still to be tried
            // again on the same context.
            co_await await_deferred_init(registry, server);
            first = true;
            EXPECT_EQ(client_names(server.upstream_clients()), (std::vector<std::string>{"quick"}));
        },
        boost::asio::detached);
    // Returns when the further attempts are over as well, not when the first result is in.
    io.run();
    EXPECT_TRUE(first);
    // The later attempts' update is taken by the next wait.
    testing::run_async(await_deferred_init(registry, server));
    EXPECT_EQ(client_names(server.upstream_clients()), (std::vector<std::string>{"quick", "late"}));
    ASSERT_TRUE(server.routing_engine());
    EXPECT_TRUE(server.routing_engine()->tools.at("search").remote);
    // Two failures and the attempt that connects make 3 for "late"; the first attempt and one
    // after each of the three pauses make 4 for "never".
    EXPECT_EQ((*late.attempts)["late"], 3);
    EXPECT_EQ((*never.attempts)["never"], 4);
    EXPECT_TRUE(capture.has(log::Level::Warn, "Failed to connect to upstream MCP server 'late': "
                                              "no answer to its handshake within 250 ms"));
    EXPECT_TRUE(
        capture.has(log::Level::Info, "Connecting to upstream MCP server 'late' again in 10 ms"));
    EXPECT_TRUE(capture.has(log::Level::Warn, "Upstream MCP server 'never' never answered its "
                                              "handshake; no more attempts"));
}

// A connector that lets each server connect only once every one of `expected` servers has begun
// connecting, and gives up as a silent server after a while: servers connected one after another
// never all meet.
struct Rendezvous {
    std::size_t expected = 0;
    // A plain counter without a lock, so the connections must run on a single thread.
    std::shared_ptr<std::size_t> started = std::make_shared<std::size_t>(0);

    UpstreamConnector connector() const {
        return [expected = expected, started = started](UpstreamTarget target)
                   -> boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamClient>>> {
            ++*started;
            boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
            // Looks again every 5 ms for at most 200 rounds, about one second, before it gives up.
            for (int i = 0; *started < expected && i < 200; ++i) {
                tick.expires_after(std::chrono::milliseconds(5));
                co_await tick.async_wait(boost::asio::use_awaitable);
            }
            if (*started < expected)
                co_return core::fail(core::CoreError::timeout());
            co_return std::make_shared<UpstreamClient>(target.name, target.tool_prefix);
        };
    }
};

TEST(DeferredInitTask, ConnectsEveryServerSideBySideTheEnvOnlyOnesToo) {
    RecordingConnector recording;
    auto inputs =
        inputs_of(with_servers({"configured"}), {{"TAVREL_ONE_URL", "http://127.0.0.1:7/mcp"},
                                                 {"TAVREL_TWO_URL", "http://127.0.0.1:8/mcp"}});
    // Three is the one configured server plus the two from the environment. If the env-only ones
    // waited for the configured one, it would see a count of 1 until its second ran out, fail, and
    // be missing from the names below.
    inputs.connector = Rendezvous{3}.connector();
    // Without pauses there is no second attempt that could cover up a server that failed the first
    // time.
    inputs.retry_pauses = {};
    log::Capture quiet;
    auto result = run_task(std::move(inputs));
    EXPECT_EQ(client_names(result.upstream_clients),
              (std::vector<std::string>{"configured", "one", "two"}));
}

// Every server connects at once; how long each takes to list its tools is in `list_ms` (none:
// it answers at once). Each listed server offers "search".
struct ListingTimes {
    std::map<std::string, int> list_ms;

    std::function<boost::asio::awaitable<core::Result<void>>(const UpstreamClients&)>
    list_tools() const {
        // The clients come by reference and are used after the wait, so the caller must keep the
        // list alive until the awaitable is done. Several clients in one call are served one after
        // another and their times add up.
        return [list_ms = list_ms](
                   const UpstreamClients& clients) -> boost::asio::awaitable<core::Result<void>> {
            for (const auto& client : clients) {
                if (auto slow = list_ms.find(client->name()); slow != list_ms.end()) {
                    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor,
                                                   std::chrono::milliseconds(slow->second));
                    co_await wait.async_wait(boost::asio::use_awaitable);
                }
                // Set after the wait: if the wait is cancelled, the coroutine ends with an
                // exception and the client is left without tools.
                client->set_tools(
                    {ToolDefinition{"search", "", codec::json::Object{}, std::nullopt}});
            }
            co_return core::Result<void>{};
        };
    }
};

// A server that finishes its handshake and never its tools/list is given the handshake limit for
// the list too: the first result does not wait for it, and it is tried again later.
TEST(DeferredInitTask, AToolListThatNeverComesEndsAtTheHandshakeLimit) {
    auto inputs = inputs_of(with_servers({"quick", "stuck"}), {});
    inputs.connector = RecordingConnector{}.connector();
    // The list would take 3000 ms against a limit of 200 ms, so "stuck" cannot make it even on a
    // slow machine, while "quick" has no entry and answers at once.
    inputs.list_tools = ListingTimes{{{"stuck", 3000}}}.list_tools();
    inputs.limits.handshake = std::chrono::milliseconds(200);
    inputs.retry_pauses = {};
    log::Capture capture;
    auto result = run_task(std::move(inputs));
    EXPECT_EQ(client_names(result.upstream_clients), (std::vector<std::string>{"quick"}));
    ASSERT_TRUE(result.routing_engine);
    // "stuck" never got its tools, so this remote route can only lead to "quick".
    EXPECT_TRUE(result.routing_engine->tools.at("search").remote);
    EXPECT_TRUE(capture.has(log::Level::Warn, "Failed to fetch proxy tools: no answer to "
                                              "tools/list from 'stuck' within 200 ms"));
}

// The server's state with the set-up started on `io`, as the server starts it.
ServerState start_set_up(boost::asio::io_context& io, DeferredInitInputs inputs) {
    auto [sender, receiver] = make_deferred_init_channel(io.get_executor());
    boost::asio::co_spawn(io, init_remote_and_proxies(std::move(inputs), std::move(sender)),
                          boost::asio::detached);
    return ServerState({.deferred_init = std::move(receiver)});
}

// The response to a tools/list handled now.
boost::asio::awaitable<std::string> tools_list_text(ContextRegistry& registry,
                                                    ServerState& server) {
    co_return write_json((co_await handle_request(
                              registry, server, JsonRpcRequest::create(RequestId(1), "tools/list")))
                             .response);
}

// Connects each server after the milliseconds `connect_ms` gives it (none: at once).
struct DelayedConnector {
    std::map<std::string, int> connect_ms;

    UpstreamConnector connector() const {
        return [connect_ms = connect_ms](UpstreamTarget target)
                   -> boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamClient>>> {
            if (auto slow = connect_ms.find(target.name); slow != connect_ms.end()) {
                boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor,
                                               std::chrono::milliseconds(slow->second));
                co_await wait.async_wait(boost::asio::use_awaitable);
            }
            co_return std::make_shared<UpstreamClient>(target.name, target.tool_prefix);
        };
    }
};

// The first tools/list waits at most the handshake limit: it lists the servers up by then, and a
// server that comes up later (each of its steps within the limit, the two past it) is listed by
// the next tools/list.
TEST(DeferredInitTask, ToolsListAnswersWithTheServersUpByTheHandshakeLimit) {
    boost::asio::io_context io;
    auto inputs = inputs_of(with_servers({"quick", "slow"}), {});
    // The handshake takes 400 ms and the list another 400 ms. Each is under the limit of 500 ms,
    // so neither step is cut off, but the server is up only after about 800 ms, too late for the
    // first answer at about 500 ms.
    inputs.connector = DelayedConnector{{{"slow", 400}}}.connector();
    inputs.list_tools = ListingTimes{{{"slow", 400}}}.list_tools();
    inputs.limits.handshake = std::chrono::milliseconds(500);
    inputs.retry_pauses = {};
    ContextRegistry registry;
    log::Capture quiet;
    ServerState server = start_set_up(io, std::move(inputs));
    std::string first;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            first = co_await tools_list_text(registry, server);
        },
        boost::asio::detached);
    // Runs on past the first answer until "slow" is up too; the next tools/list finds that update
    // ready.
    io.run();
    // A tool is listed under its server's prefix, two underscores and its own name. The quotes are
    // part of the text looked for, so a longer name that merely contains this one does not match.
    EXPECT_NE(first.find("\"quick__search\""), std::string::npos);
    EXPECT_EQ(first.find("\"slow__search\""), std::string::npos);
    const std::string next = write_json(
        testing::run_async(
            handle_request(registry, server, JsonRpcRequest::create(RequestId(2), "tools/list")))
            .response);
    EXPECT_NE(next.find("\"quick__search\""), std::string::npos);
    EXPECT_NE(next.find("\"slow__search\""), std::string::npos);
}

// A server whose handshake waits until the test lets it through.
struct GatedConnector {
    std::shared_ptr<boost::asio::steady_timer> gate;
    // Shared with the test, which reads it to tell whether the gated handshake was already through
    // when the first answer came.
    std::shared_ptr<bool> let_through = std::make_shared<bool>(false);

    UpstreamConnector connector() const {
        return [gate = gate, let_through = let_through](UpstreamTarget target)
                   -> boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamClient>>> {
            // The gate is opened by cancelling the timer. Taking the outcome as a tuple turns the
            // cancellation into a value; without it the wait would throw and the server would not
            // connect.
            if (target.name == "gated") {
                (void)co_await gate->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
                *let_through = true;
            }
            co_return std::make_shared<UpstreamClient>(target.name, target.tool_prefix);
        };
    }
};

// Hurried (a request waits behind the tools/list that waits for it), the first result comes at
// once rather than at the handshake limit, without the server still in its handshake; that one
// joins as an update once it is up.
TEST(DeferredInitTask, AHurriedFirstResultComesAtOnceWithoutTheServersStillComingUp) {
    using namespace std::chrono_literals;
    boost::asio::io_context io;
    auto inputs = inputs_of(with_servers({"quick", "gated"}), {});
    // This expiry is never reached, so nothing but the cancel in the coroutine below can let the
    // server through.
    GatedConnector gated{std::make_shared<boost::asio::steady_timer>(
        io, boost::asio::steady_timer::time_point::max())};
    inputs.connector = gated.connector();
    inputs.limits.handshake = 5s;
    inputs.retry_pauses = {};
    ContextRegistry registry;
    log::Capture quiet;
    ServerState server = start_set_up(io, std::move(inputs));
    // Well before the handshake limit, however slow the machine.
    boost::asio::steady_timer limit_near(io, 4s);
    bool limit_was_near = false;
    // The handler also runs when the timer is cancelled, then with an error; the flag becomes true
    // only if the four seconds really went by.
    limit_near.async_wait([&](boost::system::error_code error) { limit_was_near = !error; });
    std::string first;
    // Starts as true so that the check fails if the coroutine never gets as far as reading the
    // real value.
    bool gated_up_at_first = true;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            // The hurry comes before the tools/list that waits; without it the answer would be
            // held back until the 5 s limit because of the gated server.
            hurry_deferred_init(server);
            first = co_await tools_list_text(registry, server);
            // Must be read before the gate is cancelled below, or it would no longer tell the
            // state at the time of the first answer.
            gated_up_at_first = *gated.let_through;
            // Both timers have to be cancelled for the context to run out of work: the watch would
            // keep it going for the rest of its four seconds, and the gate without end.
            limit_near.cancel();
            gated.gate->cancel();
        },
        boost::asio::detached);
    io.run();
    EXPECT_FALSE(limit_was_near);
    EXPECT_FALSE(gated_up_at_first);
    EXPECT_EQ(first.find("gated__"), std::string::npos);
    (void)testing::run_async(
        handle_request(registry, server, JsonRpcRequest::create(RequestId(2), "tools/list")));
    EXPECT_EQ(client_names(server.upstream_clients()),
              (std::vector<std::string>{"quick", "gated"}));
}

// The server stops while the set-up waits to try again: the set-up ends at once, nothing keeps
// the runtime going.
TEST(DeferredInitTask, TheServerStoppingEndsTheLaterAttempts) {
    boost::asio::io_context io;
    auto inputs = inputs_of(with_servers({"late"}), {});
    SlowToStart connector{{"late"}, 1};
    inputs.connector = connector.connector();
    // One pause of a minute, so a set-up that ignored the server's end would show clearly in the
    // time measured below.
    inputs.retry_pauses = {std::chrono::seconds(60)};
    ContextRegistry registry;
    // Held by pointer so that the coroutine can destroy the server in the middle of the run, and
    // the receiver with it.
    std::unique_ptr<ServerState> server;
    {
        auto [sender, receiver] = make_deferred_init_channel(io.get_executor());
        server =
            std::make_unique<ServerState>(ServerState::Parts{.deferred_init = std::move(receiver)});
        boost::asio::co_spawn(io, init_remote_and_proxies(std::move(inputs), std::move(sender)),
                              boost::asio::detached);
    }
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            co_await await_deferred_init(registry, *server);
            // The first result has been taken, without "late", and the set-up is now in its pause.
            // Destroying the receiver is what has to wake it.
            server.reset();
        },
        boost::asio::detached);
    const auto started = std::chrono::steady_clock::now();
    io.run();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The count stays at 1: the set-up ended without making the second attempt early.
    EXPECT_EQ((*connector.attempts)["late"], 1);
}

// Both outcomes of the task without running it. With a value, the result waits in the channel
// although the sender dies on return; without one, the sender dies having sent nothing, which the
// receiver sees as a task that is gone.
std::unique_ptr<DeferredInitReceiver> delivered(boost::asio::io_context& io,
                                                std::optional<DeferredInitResult> result) {
    auto [sender, receiver] = make_deferred_init_channel(io.get_executor());
    if (result)
        sender.send(std::move(*result));
    // The move must be written out: a name from a structured binding is not moved implicitly on
    // return, and a unique pointer cannot be copied.
    return std::move(receiver);
}

// In each filter the disabled list comes first and the enabled one second. `after` is what the
// registry must hold once the wait is over.
struct ApplyCase {
    config::BuiltinToolsConfig local;
    std::optional<config::BuiltinToolsConfig> remote;
    config::BuiltinToolsConfig after;
    bool warned;
};

// The four cases in turn: one remote list set, which replaces the local filter; both lists empty,
// which changes nothing; both set, which is refused with a warning and keeps the local filter; and
// no remote filter at all.
TEST(AwaitDeferredInit, AppliesTheRemoteFilterOnlyWhenExactlyOneListIsSet) {
    const ApplyCase cases[] = {
        // A remote disabled list replaces a local enabled one whole.
        {{{}, {"get_issues"}},
         config::BuiltinToolsConfig{{"send_message"}, {}},
         {{"send_message"}, {}},
         false},
        {{{}, {"get_issues"}}, config::BuiltinToolsConfig{}, {{}, {"get_issues"}}, false},
        {{{}, {"get_issues"}},
         config::BuiltinToolsConfig{{"a"}, {"b"}},
         {{}, {"get_issues"}},
         true},
        {{{}, {"get_issues"}}, std::nullopt, {{}, {"get_issues"}}, false},
    };
    for (const auto& c : cases) {
        boost::asio::io_context io;
        ContextRegistry registry;
        // The local filter has to be in place before the wait, since it is what the remote one
        // replaces or leaves standing.
        ASSERT_TRUE(registry.set_builtin_tools(c.local));
        DeferredInitResult result;
        result.builtin_tools = c.remote;
        ServerState server({.deferred_init = delivered(io, std::move(result))});
        log::Capture capture;
        testing::run_async(await_deferred_init(registry, server));
        EXPECT_EQ(registry.builtin_tools(), c.after);
        // Compared with the expected flag and not merely required, so the cases without a warning
        // also prove that none was logged.
        EXPECT_EQ(capture.has(log::Level::Warn,
                              "Remote builtin_tools config is invalid, ignoring: Configuration "
                              "error: builtin_tools: 'disabled' and 'enabled' are mutually "
                              "exclusive, use only one"),
                  c.warned);
        // Holds for the refused filter too: a bad remote configuration does not leave the server
        // waiting for another result.
        EXPECT_FALSE(server.deferred_init());
    }
}

TEST(AwaitDeferredInit, TakesClientsAndEngineOnceAndKeepsClientsWhenNoneCame) {
    boost::asio::io_context io;
    ContextRegistry registry;
    // Kept by the test so that the pointers can be compared: the server must hold this very
    // engine, not a copy or a new one.
    auto engine = std::make_shared<RoutingEngine>();
    DeferredInitResult result;
    result.routing_engine = engine;
    result.upstream_clients.push_back(std::make_shared<UpstreamClient>("srv", std::nullopt));
    ServerState server({.deferred_init = delivered(io, std::move(result))});
    testing::run_async(await_deferred_init(registry, server));
    EXPECT_EQ(server.routing_engine().get(), engine.get());
    ASSERT_EQ(server.upstream_clients().size(), 1u);

    // A later wait finds nothing to take; an empty client list would leave the list alone.
    testing::run_async(await_deferred_init(registry, server));
    // This server starts with the first one's clients and engine and receives a result that has
    // neither, so any overwriting with empty values would show in the two checks below.
    ServerState again({.deferred_init = delivered(io, DeferredInitResult{}),
                       .upstream_clients = server.upstream_clients(),
                       .routing_engine = server.routing_engine()});
    testing::run_async(await_deferred_init(registry, again));
    EXPECT_EQ(again.upstream_clients().size(), 1u);
    EXPECT_EQ(again.routing_engine().get(), engine.get());
}

// The sender disappears without a value. The wait must return all the same, leave a warning, and
// keep the server without an engine or clients, just as it was built.
TEST(AwaitDeferredInit, ATaskGoneWithoutAResultLeavesTheStartUpState) {
    boost::asio::io_context io;
    ContextRegistry registry;
    ServerState server({.deferred_init = delivered(io, std::nullopt)});
    log::Capture capture;
    testing::run_async(await_deferred_init(registry, server));
    EXPECT_TRUE(capture.has(log::Level::Warn, "Deferred initialization was cancelled"));
    EXPECT_FALSE(server.routing_engine());
    EXPECT_TRUE(server.upstream_clients().empty());
}

} // namespace
} // namespace deferred_init_test
} // namespace tavrel::mcp
