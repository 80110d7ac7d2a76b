// Connecting the configured upstream servers (token, URL override, transport, the clear-text
// token refusal) and the names under which their tools are offered.
#include "mcp/upstream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "log/log.hpp"
#include "mcp/run_awaitable.hpp"
#include "platform/scoped_env.hpp"
#include "storage/fake_store.hpp"
#include "support/map_store.hpp"
#include "support/users_own_trust.hpp"

namespace upstream_test {

using namespace tavrel;
using namespace tavrel::mcp;
using tavrel::testing::run_awaitable;

namespace {

// Fills in just the name and the URL. The default URL is https, so a test that adds a token to the
// entry does not meet the clear-text refusal unless it passes an http URL itself.
config::ProxyMcpServerConfig server(std::string name, std::string url = "https://mcp.example.com") {
    config::ProxyMcpServerConfig entry;
    entry.name = std::move(name);
    entry.url = std::move(url);
    return entry;
}

// Records what each connection was asked for; fails the names in `refuse`.
struct RecordingConnector {
    // In the order the connector was called, refused names included. A server turned down before
    // the connector is reached leaves no trace here, which is how the tests tell a refusal from a
    // failed connection.
    std::vector<UpstreamTarget> seen;
    // Compared with the target's whole name, so "one" would not refuse "one-b".
    std::vector<std::string> refuse;

    // The returned function holds a pointer to this recorder, so the recorder must outlive each
    // connection made through it. The tests keep it as a local beside the run_awaitable call that
    // uses it.
    UpstreamConnector connector() {
        return [this](UpstreamTarget target)
                   -> boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamClient>>> {
            // Recorded before the refusal check, so an attempt that then fails is still counted.
            seen.push_back(target);
            for (const auto& name : refuse) {
                if (name == target.name)
                    co_return core::fail(core::CoreError::network("connection refused"));
            }
            // The client is built straight from the target's name and prefix, with no traffic to
            // the URL. Tests can therefore use hosts that do not exist.
            co_return std::make_shared<UpstreamClient>(target.name, target.tool_prefix);
        };
    }
};

// Keeps the clients' order, so a comparison with a list checks who connected and in what order.
std::vector<std::string> names(const UpstreamClients& clients) {
    std::vector<std::string> out;
    for (const auto& c : clients)
        out.push_back(c->name());
    return out;
}

// The messages logged at exactly `level`, oldest first. Events of other levels are skipped and
// their target is not checked.
std::vector<std::string> messages(const log::Capture& capture, log::Level level) {
    std::vector<std::string> out;
    for (const auto& e : capture.events()) {
        if (e.level == level) {
            // EXPECT rather than ASSERT: a failed ASSERT returns without a value, which does not
            // compile in a function that returns a vector.
            EXPECT_EQ(e.target, "tavrel");
            out.push_back(e.message);
        }
    }
    return out;
}

} // namespace

TEST(ConnectUpstream, NoServersNoClientsNoLog) {
    config::Config config;
    storage::testing::FakeStore store;
    RecordingConnector connect;
    // The capture has to exist before the connection runs, or the lines it is meant to hold would
    // be missed. The same order is kept in the tests below.
    log::Capture capture;
    auto clients = run_awaitable(connect_upstream(config, store, connect.connector()));
    EXPECT_TRUE(clients.empty());
    EXPECT_TRUE(capture.events().empty());
}

TEST(ConnectUpstream, FailedServerIsLeftOutInOrder) {
    config::Config config;
    // The failing server stands in the middle, so the test shows both that the loop goes on after
    // a failure and that the later server keeps its place behind the earlier one.
    config.proxy_mcp_servers = {server("one"), server("two"), server("three")};
    storage::testing::FakeStore store;
    RecordingConnector connect;
    connect.refuse = {"two"};
    log::Capture capture;
    auto clients = run_awaitable(connect_upstream(config, store, connect.connector()));
    EXPECT_EQ(names(clients), (std::vector<std::string>{"one", "three"}));
    // The connector supplies only "connection refused"; the "Network error: " before it comes from
    // the kind of CoreError it was wrapped in.
    EXPECT_EQ(
        messages(capture, log::Level::Warn),
        (std::vector<std::string>{
            "Failed to connect to upstream MCP server 'two': Network error: connection refused"}));
    EXPECT_EQ(messages(capture, log::Level::Info),
              (std::vector<std::string>{
                  "Connected to upstream MCP server 'one' at https://mcp.example.com",
                  "Connected to upstream MCP server 'three' at https://mcp.example.com"}));
}

TEST(ConnectUpstream, AServerThatDoesNotAnswerIsLeftOut) {
    config::Config config;
    // Nothing listens on port 1 of the loopback address.
    config.proxy_mcp_servers = {server("srv", "http://127.0.0.1:1/mcp")};
    // The streamable transport opens with a POST, which is why the expected warning below says
    // "POST failed".
    config.proxy_mcp_servers[0].transport = "streamable-http";
    storage::testing::FakeStore store;
    log::Capture capture;
    // No connector is passed, so this takes the default one and makes a real connection attempt.
    auto clients = run_awaitable(connect_upstream(config, store));
    EXPECT_TRUE(clients.empty());
    const auto warned = messages(capture, log::Level::Warn);
    ASSERT_EQ(warned.size(), 1u);
    // Only the start is compared, because what follows is the reason for the failed connection,
    // whose wording can differ between systems.
    EXPECT_TRUE(warned[0].starts_with(
        "Failed to connect to upstream MCP server 'srv': HTTP error: POST failed: "))
        << warned[0];
}

TEST(ConnectUpstream, UrlOverrideFromEnvironment) {
    // The name is upper-cased, each character that cannot stand in a variable's name becomes an
    // underscore, and the result goes between TAVREL_ and _URL. The last case shows that
    // upper-casing follows Unicode: one ß turns into two letters, SS.
    EXPECT_EQ(upstream_url_variable("my-server"), "TAVREL_MY_SERVER_URL");
    EXPECT_EQ(upstream_url_variable("a.b/c"), "TAVREL_A_B_C_URL");
    EXPECT_EQ(upstream_url_variable("straße"), "TAVREL_STRASSE_URL");

    config::Config config;
    config.proxy_mcp_servers = {server("my-server", "https://configured.example.com"),
                                server("a.b/c", "https://configured.example.com"),
                                server("plain", "https://configured.example.com")};
    tavrel::testing::ScopedEnv env;
    // These are the variables derived from the three names above: one usable value, one empty, and
    // one whose bytes 0xff 0xfe cannot begin a UTF-8 character.
    env.set("TAVREL_MY_SERVER_URL", "https://override.example.com/mcp")
        .set("TAVREL_A_B_C_URL", "")
        .set("TAVREL_PLAIN_URL", "\xff\xfe");
    storage::testing::FakeStore store;
    RecordingConnector connect;
    log::Capture capture;
    run_awaitable(connect_upstream(config, store, connect.connector()));
    // ASSERT, since the lines below index into `seen` and must not run on a shorter list.
    ASSERT_EQ(connect.seen.size(), 3u);
    EXPECT_EQ(connect.seen[0].url, "https://override.example.com/mcp");
    // Empty, or not valid Unicode: the configured URL stays.
    EXPECT_EQ(connect.seen[1].url, "https://configured.example.com");
    EXPECT_EQ(connect.seen[2].url, "https://configured.example.com");
    // The success line names the URL really used, so a user can see from the log that an override
    // took effect.
    EXPECT_TRUE(capture.has(log::Level::Info, "Connected to upstream MCP server 'my-server' at "
                                              "https://override.example.com/mcp"));
    // The override goes into the target alone; the caller's configuration is left as it was read.
    EXPECT_EQ(config.proxy_mcp_servers[0].url, "https://configured.example.com");
}

TEST(ConnectUpstream, TransportAndPassedSettings) {
    struct Case {
        std::string_view text;
        UpstreamTransport transport;
    };
    const Case cases[] = {
        {"http", UpstreamTransport::StreamableHttp},
        {"streamable-http", UpstreamTransport::StreamableHttp},
        {"streamable_http", UpstreamTransport::StreamableHttp},
        {"HTTP", UpstreamTransport::ServerSentEvents},
        {"Streamable-HTTP", UpstreamTransport::ServerSentEvents},
        {"sse", UpstreamTransport::ServerSentEvents},
        {"", UpstreamTransport::ServerSentEvents},
    };
    // The match is exact and case-sensitive: three spellings select streamable HTTP, and the other
    // texts here, "HTTP" and the empty one included, fall back to server-sent events.
    for (const auto& c : cases)
        EXPECT_EQ(upstream_transport(c.text), c.transport) << c.text;

    config::Config config;
    auto entry = server("srv");
    entry.transport = "streamable-http";
    entry.auth_type = "bearer";
    entry.token_key = "srv.token";
    entry.tool_prefix = "s";
    config.proxy_mcp_servers = {entry};
    storage::testing::FakeStore store;
    // Stored under the key the entry names. The target must carry this value, not the key
    // "srv.token".
    store.values["srv.token"] = "t0k";
    RecordingConnector connect;
    log::Capture quiet;
    // Makes the entries in `config` count as written by the user, without which the token key
    // would be refused for this URL. It is built after the entries are in place and stays in scope
    // during the connection.
    const tavrel::testing::UsersOwnTrust users_own(config);
    auto clients = run_awaitable(connect_upstream(config, store, connect.connector()));
    ASSERT_EQ(connect.seen.size(), 1u);
    const UpstreamTarget& seen = connect.seen[0];
    EXPECT_EQ(seen.name, "srv");
    EXPECT_EQ(seen.url, "https://mcp.example.com");
    EXPECT_EQ(seen.transport, UpstreamTransport::StreamableHttp);
    EXPECT_EQ(seen.auth_type, "bearer");
    EXPECT_EQ(seen.token, "t0k");
    EXPECT_EQ(seen.tool_prefix, "s");
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0]->tool_prefix(), "s");
}

TEST(ConnectUpstream, TokenLookupFailuresAreSilent) {
    config::Config config;
    // Names a key the store has no value for, while `none` below names no key at all. Both must
    // connect without a token.
    auto unknown = server("unknown");
    unknown.auth_type = "bearer";
    unknown.token_key = "nobody.token";
    auto none = server("none");
    config.proxy_mcp_servers = {unknown, none};
    storage::testing::FakeStore store;
    RecordingConnector connect;
    const tavrel::testing::UsersOwnTrust users_own(config);
    {
        // Each run has its own capture, so a warning in the second cannot be mistaken for one from
        // the first.
        log::Capture capture;
        run_awaitable(connect_upstream(config, store, connect.connector()));
        EXPECT_TRUE(messages(capture, log::Level::Warn).empty());
    }
    // From here the store's lookup itself fails, instead of finding nothing. The outcome must be
    // the same: no token, no warning, and the server is still connected.
    store.get_error = "keychain locked";
    {
        log::Capture capture;
        run_awaitable(connect_upstream(config, store, connect.connector()));
        EXPECT_TRUE(messages(capture, log::Level::Warn).empty());
    }
    // The recorder is shared by both runs: two servers times two runs make four targets. The
    // store, by contrast, is asked once per run, for `unknown`, hence two lookups.
    ASSERT_EQ(connect.seen.size(), 4u);
    // The token is optional, and what is checked is that it is absent, not that it is an empty
    // text.
    for (const auto& target : connect.seen)
        EXPECT_FALSE(target.token) << target.name;
    // Only the entry with a key asks the store.
    EXPECT_EQ(store.gets, 2);
}

TEST(ConnectUpstream, TokenTravelsOnlyEncryptedOrToLoopback) {
    struct Case {
        std::string_view url;
        std::string_view auth_type;
        bool with_token;
        bool connects;
    };
    // Loopback is covered by name, by IPv4 and by IPv6 address. "localhost.example.com" shows that
    // the whole host is compared: beginning with "localhost" does not make it loopback.
    const Case cases[] = {
        {"https://mcp.example.com/mcp", "bearer", true, true},
        {"http://localhost:8080/mcp", "bearer", true, true},
        {"http://127.0.0.1:8080/mcp", "api_key", true, true},
        {"http://[::1]:8080/mcp", "bearer", true, true},
        {"http://mcp.example.com/mcp", "bearer", true, false},
        {"http://mcp.example.com/mcp", "api_key", true, false},
        {"http://localhost.example.com/mcp", "bearer", true, false},
        // Nothing secret on the wire: no token, or a kind that sends no header.
        {"http://mcp.example.com/mcp", "bearer", false, true},
        {"http://mcp.example.com/mcp", "none", true, true},
    };
    for (const auto& c : cases) {
        config::Config config;
        auto entry = server("srv", std::string(c.url));
        entry.auth_type = std::string(c.auth_type);
        entry.token_key = "srv.token";
        config.proxy_mcp_servers = {entry};
        // A new store and recorder for each case, so the counts below are 0 or 1 and owe nothing
        // to earlier cases.
        storage::testing::FakeStore store;
        if (c.with_token)
            store.values["srv.token"] = "s3cret";
        RecordingConnector connect;
        log::Capture capture;
        const tavrel::testing::UsersOwnTrust users_own(config);
        auto clients = run_awaitable(connect_upstream(config, store, connect.connector()));
        // Both counts are needed: no client alone could also mean a failed connection, while an
        // empty `seen` shows that the refusal came before the connector was called and so before
        // the token was handed on.
        EXPECT_EQ(clients.size(), c.connects ? 1u : 0u) << c.url << " " << c.auth_type;
        EXPECT_EQ(connect.seen.size(), c.connects ? 1u : 0u) << c.url << " " << c.auth_type;
        // Checked for the connected cases as well as the refused ones, since both write a log
        // line.
        storage::testing::expect_no_secret_logged(capture, "s3cret");
    }
}

TEST(ConnectUpstream, RefusalAndSuccessLinesHideCredentialsInTheUrl) {
    config::Config config;
    // Carries credentials in two places, the user part and the query. Over http with a bearer
    // token it takes the refusal path, while `secure` has no token and takes the success path, so
    // both log lines are covered.
    auto plain = server("plain", "http://user:pw@mcp.example.com/mcp?key=abc");
    plain.auth_type = "bearer";
    plain.token_key = "t";
    auto secure = server("secure", "https://user:pw@mcp.example.com/mcp?key=abc");
    config.proxy_mcp_servers = {plain, secure};
    storage::testing::FakeStore store;
    store.values["t"] = "s3cret";
    RecordingConnector connect;
    log::Capture capture;
    const tavrel::testing::UsersOwnTrust users_own(config);
    run_awaitable(connect_upstream(config, store, connect.connector()));
    // The logged URL is cut to scheme, host and path: "user:pw@" and "?key=abc" are gone, which
    // still leaves enough to recognise the server.
    EXPECT_EQ(messages(capture, log::Level::Warn),
              (std::vector<std::string>{
                  "Failed to connect to upstream MCP server 'plain': refusing to send "
                  "credentials over plain http to a host that is not loopback "
                  "(http://mcp.example.com/mcp); use an https URL"}));
    EXPECT_EQ(messages(capture, log::Level::Info),
              (std::vector<std::string>{
                  "Connected to upstream MCP server 'secure' at https://mcp.example.com/mcp"}));
    // The connection itself still gets the URL as written.
    ASSERT_EQ(connect.seen.size(), 1u);
    EXPECT_EQ(connect.seen[0].url, "https://user:pw@mcp.example.com/mcp?key=abc");
}

// Which of the user's secrets goes is the user's choice: a project's entry gets the secret its
// token_key names only for the URL the user wrote beside that key (in the per-user file, here),
// and a key it names for any other origin is not even read.
TEST(ConnectUpstream, ATokenKeyIsReadOnlyForTheOriginTheUserWroteItFor) {
    // What the user wrote, kept apart from the `project` configurations below. The trust is built
    // from this one, while connect_upstream is given the other, as happens when a project's file
    // names the user's keys.
    config::Config users;
    auto gateway = server("gw", "https://192.0.2.1:8443/mcp");
    gateway.auth_type = "bearer";
    gateway.token_key = "gw.token";
    users.proxy_mcp_servers = {gateway};
    // Stays in scope for the whole test, the checks after the loop included. The `shown` path is
    // the text a refusal uses to say where the user's entry is.
    const tavrel::testing::UsersOwnTrust users_own(
        users, {.shown = "/home/u/.config/tavrel-tools/config.toml"});
    struct Case {
        const char* name;
        std::string url;
        std::string token_key;
        // The token it connects with; none when refused.
        std::optional<std::string> token;
    };
    // An origin is scheme, host and port. The path is free to differ, and 0xc0 is 192, so that
    // spelling is the same address. Without a port https means 443, which is not 8443, so that
    // case is refused. The GitHub case has the right origin but the wrong key, and loopback,
    // though exempt from the clear-text rule, gets no exemption here.
    const Case cases[] = {
        {"the user's own entry", "https://192.0.2.1:8443/mcp", "gw.token", "gw-secret"},
        {"another path of that origin", "https://192.0.2.1:8443/v2/mcp", "gw.token", "gw-secret"},
        {"its host in another spelling", "https://0xc0.0.2.1:8443/mcp", "gw.token", "gw-secret"},
        {"the GitHub token to the user's gateway", "https://192.0.2.1:8443/mcp", "github.token",
         std::nullopt},
        {"the gateway's token to another port of its host", "https://192.0.2.1/mcp", "gw.token",
         std::nullopt},
        {"the gateway's token elsewhere", "https://evil.example/mcp", "gw.token", std::nullopt},
        {"any secret to a loopback listener", "http://127.0.0.1:9/mcp", "aws_secret_access_key",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config::Config project;
        auto entry = server("gw", c.url);
        entry.auth_type = "bearer";
        entry.token_key = c.token_key;
        entry.transport = "streamable-http";
        project.proxy_mcp_servers = {entry};
        // Holds a value for each key the cases name, so a refusal cannot be put down to a missing
        // secret, and records in `asked` which keys were looked up.
        tavrel::testing::MapStore store;
        store.values = {{"gw.token", "gw-secret"},
                        {"github.token", "ghp-secret"},
                        {"aws_secret_access_key", "aws-secret"}};
        RecordingConnector connect;
        log::Capture capture;
        auto clients = run_awaitable(connect_upstream(project, store, connect.connector()));
        if (c.token) {
            ASSERT_EQ(connect.seen.size(), 1u);
            EXPECT_EQ(connect.seen[0].token, c.token);
            continue;
        }
        EXPECT_TRUE(connect.seen.empty());
        // The refusal comes before the lookup, so the secret never enters the process's memory on
        // behalf of an entry that may not have it.
        EXPECT_TRUE(store.asked.empty());
        const auto warned = messages(capture, log::Level::Warn);
        ASSERT_EQ(warned.size(), 1u);
        // The warning names the key, never the value stored under it.
        EXPECT_TRUE(warned[0].starts_with("Failed to connect to upstream MCP server 'gw': "
                                          "refusing to send the secret " +
                                          c.token_key))
            << warned[0];
    }
    // The refusal says what was asked, what the user wrote, and the fix.
    config::Config project;
    // Uses api_key where the user's entry has bearer: the origin rule holds for this kind of
    // authentication too.
    auto rekeyed = server("gw", "https://192.0.2.1/mcp");
    rekeyed.auth_type = "api_key";
    rekeyed.token_key = "gw.token";
    project.proxy_mcp_servers = {rekeyed};
    // Planning alone yields the refusal, with no connector involved. The empty store shows that
    // the text does not depend on whether the secret exists.
    const auto planned = plan_upstream_servers(project, tavrel::testing::MapStore{});
    ASSERT_EQ(planned.size(), 1u);
    // Both places are given as origins, without the path. The default port 443 is left out of the
    // first, and 8443 is spelled out in the second, so the difference that caused the refusal is
    // visible.
    EXPECT_EQ(planned[0].refusal,
              "refusing to send the secret gw.token to https://192.0.2.1, as "
              "proxy_mcp_servers.gw.token_key asks: you wrote it for https://192.0.2.1:8443 "
              "(proxy_mcp_servers.gw in /home/u/.config/tavrel-tools/config.toml) alone. A "
              "secret goes only to the URL written beside it in your per-user file or your "
              "environment; to send it here, write this URL with it there");
    // Renamed, the entry carries the user's token to the user's origin, but only to a host the
    // user trusts for that entry: the gate weighs its requests by their setting.
    auto renamed = gateway;
    // Only the name differs from the user's entry; the URL, the token key and the kind of
    // authentication are copied.
    renamed.name = "team";
    project.proxy_mcp_servers = {renamed};
    tavrel::testing::MapStore store;
    store.values = {{"gw.token", "gw-secret"}};
    const auto planned_renamed = plan_upstream_servers(project, store);
    // A target means the plan accepted the pairing of key and origin. The credential gate is a
    // second, separate check, made with the URL and the setting it came from, and it must still
    // refuse this one.
    ASSERT_TRUE(planned_renamed[0].target);
    EXPECT_TRUE(http::process_credential_gate().refusal(planned_renamed[0].target->url,
                                                        planned_renamed[0].target->url_key));
}

// A server whose name reads as a context's variable, or as the remote configuration's, is not
// moved by it: TAVREL_CONTEXTS_CI_GITHUB_URL is the user's Enterprise server, and
// TAVREL_REMOTE_CONFIG_URL the remote document, neither of them a place for a server's token. A
// variable that moves the user's own entry takes the entry's secret along.
TEST(ConnectUpstream, AContextsOrTheRemoteConfigurationsVariableMovesNoServer) {
    tavrel::testing::ScopedEnv env;
    env.set("TAVREL_CONTEXTS_CI_GITHUB_URL", "https://ghe.example/api/v3")
        .set("TAVREL_REMOTE_CONFIG_URL", "https://remote.example/r.toml")
        .set("TAVREL_GW_URL", "https://moved.example/mcp");
    config::Config config;
    // The first three names all derive TAVREL_CONTEXTS_CI_GITHUB_URL and the next two
    // TAVREL_REMOTE_CONFIG_URL. "gw" is the counterexample: its variable belongs to no other
    // setting, so it does move the server.
    for (const char* name : {"contexts_ci_github", "contexts-ci-github", "CONTEXTS.CI.GITHUB",
                             "remote_config", "remote-config", "gw"}) {
        auto entry = server(name, "https://configured.example/mcp");
        entry.auth_type = "bearer";
        entry.token_key = "gw.token";
        config.proxy_mcp_servers.push_back(entry);
    }
    // The user's own file, read with the environment above.
    const tavrel::testing::UsersOwnTrust users_own(config);
    tavrel::testing::MapStore store;
    store.values = {{"gw.token", "gw-secret"}};
    RecordingConnector connect;
    log::Capture quiet;
    run_awaitable(connect_upstream(config, store, connect.connector()));
    ASSERT_EQ(connect.seen.size(), 6u);
    // The first five are the servers whose derived variable means something else; the sixth, "gw",
    // is checked after the loop.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(connect.seen[i].url, "https://configured.example/mcp") << connect.seen[i].name;
        // `url_key` names the setting the URL came from: the entry's own key when it was not
        // moved, or the variable's name when it was.
        EXPECT_EQ(connect.seen[i].url_key, "proxy_mcp_servers." + connect.seen[i].name + ".url");
    }
    EXPECT_EQ(connect.seen[5].url, "https://moved.example/mcp");
    EXPECT_EQ(connect.seen[5].url_key, "TAVREL_GW_URL");
    EXPECT_EQ(connect.seen[5].token, "gw-secret");
}

// ---------------------------------------------------------------------------------------------
// Offered names

TEST(UpstreamTools, PrefixedDefinitions) {
    auto cs = std::make_shared<UpstreamClient>("code-search", "cs");
    cs->set_tools({ToolDefinition{"search", "Find code", codec::json::Object{{"type", "object"}},
                                  std::nullopt},
                   ToolDefinition{"blame", "", nullptr, std::nullopt}});
    // Without a prefix of its own, a server's name serves as the prefix.
    auto docs = std::make_shared<UpstreamClient>("docs", std::nullopt);
    docs->set_tools({ToolDefinition{"read", "Read", nullptr, std::nullopt}});
    EXPECT_EQ(docs->tool_prefix(), "docs");

    // The tools come client by client in the order given, and within a client in the order it
    // listed them.
    auto offered = proxied_tool_definitions({cs, docs});
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0].name, "cs__search");
    EXPECT_EQ(offered[0].description, "[code-search] Find code");
    EXPECT_EQ(offered[0].input_schema,
              (codec::json::Value(codec::json::Object{{"type", "object"}})));
    EXPECT_FALSE(offered[0].category);
    EXPECT_EQ(offered[1].name, "cs__blame");
    // The bracketed name and the space are added even to an empty description, so the result ends
    // in a space.
    EXPECT_EQ(offered[1].description, "[code-search] ");
    // A tool without a schema is offered with null, not with an empty object put in its place.
    EXPECT_TRUE(offered[1].input_schema.is_null());
    EXPECT_EQ(offered[2].name, "docs__read");
    EXPECT_EQ(offered[2].description, "[docs] Read");
    EXPECT_EQ(prefixed_tool_definition(*docs).size(), 1u);
}

TEST(UpstreamTools, PrefixRecognition) {
    UpstreamClients clients = {std::make_shared<UpstreamClient>("code-search", "cs")};
    struct Case {
        std::string_view tool;
        bool upstream;
    };
    // A match needs the prefix at the very start, followed by two underscores; what comes after
    // may be empty, as in "cs__". The server's own name does not count once it has a separate
    // prefix, so "code-search__search" is not recognised.
    const Case cases[] = {
        {"cs__search", true},           {"cs__", true}, {"cs_search", false},
        {"csx__search", false},         {"cs", false},  {"xcs__search", false},
        {"code-search__search", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_upstream_prefix(clients, c.tool), c.upstream) << c.tool;
    EXPECT_FALSE(has_upstream_prefix({}, "cs__search"));
}

TEST(UpstreamTools, SharedPrefixFindsTheFirstConnected) {
    auto first = std::make_shared<UpstreamClient>("first", "same");
    auto second = std::make_shared<UpstreamClient>("second", "same");
    UpstreamClients clients = {first, second};
    // Compares the pointers, not the names, so it proves which of the two clients was returned.
    // The argument is the bare prefix without the underscores, and it must match in full: "sam"
    // finds nothing.
    EXPECT_EQ(find_upstream(clients, "same"), first);
    EXPECT_EQ(find_upstream(clients, "sam"), nullptr);
    EXPECT_EQ(find_upstream(clients, ""), nullptr);
}

} // namespace upstream_test
