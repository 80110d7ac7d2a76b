// The remote configuration: where it comes from, fetching it from a loopback server, its limits,
// the token rule, the failure line, and the overlay.
#include "mcp/remote_config.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "config/trust.hpp"
#include "http/credential_gate.hpp"
#include "log/log.hpp"
#include "mcp/server_support.hpp"
#include "support/users_own_trust.hpp"

namespace tavrel::mcp {
namespace remote_config_test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Answers every request on 127.0.0.1 with one raw HTTP response, written as it is, and records
// the request heads.
class LoopbackServer {
  public:
    // Port 0 lets the system pick a free one, so tests do not collide. The acceptor is bound and
    // listening once it is built, so a client may connect before the thread has started.
    explicit LoopbackServer(std::string response, std::chrono::milliseconds delay = {})
        : m_response(std::move(response)), m_delay(delay),
          m_acceptor(m_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        // Queued before the thread starts: run() returns at once when the context has no work, and
        // the server would then answer nobody.
        asio::co_spawn(m_io, accept_loop(), asio::detached);
        m_thread = std::thread([this] { m_io.run(); });
    }
    // The accept loop has no end of its own, so joining without the stop would hang. The join must
    // be over before the members go, because the thread uses them. A reply still waiting for its
    // delay is dropped, not waited for.
    ~LoopbackServer() {
        m_io.stop();
        m_thread.join();
    }

    // The port is read back from the acceptor, since the constructor asked for any free one.
    [[nodiscard]] std::string url(std::string_view path = "/config.toml") const {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) +
               std::string(path);
    }
    // Returns a copy made under the lock, because the server thread may be adding to the list.
    [[nodiscard]] std::vector<std::string> heads() {
        std::lock_guard lock(m_mutex);
        return m_heads;
    }

  private:
    // Each connection gets its own coroutine, so a delayed reply does not keep the next client
    // from being accepted.
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto socket = co_await m_acceptor.async_accept(asio::use_awaitable);
            // An exception in a detached coroutine is discarded. A client that gives up early
            // therefore ends its own connection and not the server.
            asio::co_spawn(m_io, serve(std::move(socket)), asio::detached);
        }
    }

    // The head is recorded before the reply is sent, so a test that has its reply will find its
    // request in the list.
    asio::awaitable<void> serve(tcp::socket socket) {
        std::string buffer;
        // The returned length runs through the blank line. The buffer may hold bytes after it,
        // which is why the head is cut to that length.
        auto end = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                   asio::use_awaitable);
        {
            // The lock's block closes before the next co_await, so it is not held while the
            // coroutine is suspended.
            std::lock_guard lock(m_mutex);
            m_heads.push_back(buffer.substr(0, end));
        }
        if (m_delay.count() > 0) {
            asio::steady_timer timer(m_io, m_delay);
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_await asio::async_write(socket, asio::buffer(m_response), asio::use_awaitable);
        // The client may have closed first, and a failed shutdown then matters to no test. For a
        // reply without a declared length this close is what ends the body.
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
    }

    std::string m_response;
    std::chrono::milliseconds m_delay;
    // Declared before the acceptor, which is built from it and must be destroyed before it.
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    // Guards m_heads, which the server thread writes and the test thread reads.
    std::mutex m_mutex;
    std::vector<std::string> m_heads;
};

// With declare_length false the client learns the size only by reading until the connection
// closes. That lets the tests reach both size checks: the one on the header and the one on the
// bytes received.
std::string reply(std::string_view status, std::string_view body, bool declare_length = true) {
    std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
    if (declare_length)
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

// Runs the fetch to its end, so the tests can call it like an ordinary function.
tl::expected<config::Config, std::string> fetch(RemoteConfigSource source,
                                                RemoteFetchLimits limits = {}) {
    return testing::run_async(fetch_remote_config(std::move(source), limits));
}

// Turns either outcome into text, so a table can expect success and failure in one column.
// "<fetched>" stands for success.
std::string error_of(const tl::expected<config::Config, std::string>& fetched) {
    return fetched ? std::string("<fetched>") : fetched.error();
}

// An environment made of the given values. The reader owns its copy of the map, so it may outlive
// the argument. A name not in the map reads as a default EnvRead, so the variables of the machine
// running the tests play no part.
EnvReader env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) {
        auto found = values.find(std::string(name));
        if (found == values.end())
            return platform::EnvRead{};
        return platform::EnvRead{platform::EnvState::Value, found->second};
    };
}

// Sets a disabled list and one upstream server. The overlay test relies on both, the first to
// replace a local value and the second to be added to one.
constexpr std::string_view k_document = R"(
[builtin_tools]
disabled = ["send_message"]

[[proxy_mcp_servers]]
name = "tools"
url = "https://tools.example/mcp"
)";

TEST(RemoteConfigFetch, ReadsTheServedDocumentWithTheRightHeaders) {
    LoopbackServer server(reply("200 OK", k_document));
    // The source is the URL, the token and the name of the setting that gave the URL; the last is
    // left out here.
    auto fetched = fetch({server.url(), std::string("s3cret")});
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(fetched->builtin_tools.disabled, std::vector<std::string>{"send_message"});
    ASSERT_EQ(fetched->proxy_mcp_servers.size(), 1u);
    EXPECT_EQ(fetched->proxy_mcp_servers[0].name, "tools");
    const auto heads = server.heads();
    // One fetch is one request: there is no probe without the token first.
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_NE(heads[0].find("GET /config.toml HTTP/1.1\r\n"), std::string::npos) << heads[0];
    EXPECT_NE(heads[0].find("Accept: application/toml, text/plain\r\n"), std::string::npos);
    // Loopback over plain http may carry the token: nothing leaves the machine.
    EXPECT_NE(heads[0].find("Authorization: Bearer s3cret\r\n"), std::string::npos);
}

// An absent token and an empty one are different values: the first leaves the header out, the
// second sends "Bearer " with nothing after it.
TEST(RemoteConfigFetch, SendsNoAuthorizationWithoutATokenAndAnEmptyOneAsIs) {
    LoopbackServer server(reply("200 OK", ""));
    ASSERT_TRUE(fetch({server.url(), std::nullopt}));
    ASSERT_TRUE(fetch({server.url(), std::string()}));
    const auto heads = server.heads();
    // The fetches run one after the other, so the heads are in the order of the calls.
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].find("Authorization"), std::string::npos);
    EXPECT_NE(heads[1].find("Authorization: Bearer \r\n"), std::string::npos);
}

TEST(RemoteConfigFetch, RefusesToSendATokenInClearTextToAnotherHost) {
    // No request is made, so no name resolution or connection is tried either.
    EXPECT_EQ(error_of(fetch({"http://config.example.invalid/c.toml", std::string("t")})),
              "refusing to send credentials over plain http to a host that is not loopback "
              "(http://config.example.invalid/c.toml); use an https URL");
}

// The document chooses where credentials go: over plain http anyone on the way could write it,
// so a host the user chose for it is not read that way even without a token.
TEST(RemoteConfigFetch, ReadsNoDocumentInClearTextFromAnotherHost) {
    // The host is trusted first, so what refuses the fetch below is the rule on clear text and not
    // a missing trust.
    http::process_credential_gate().trust(
        {.trusted = {{"config.example.invalid", "remote_config.url"}}});
    const auto read =
        fetch({"http://config.example.invalid/c.toml", std::nullopt, "remote_config.url"});
    // The gate belongs to the whole process, so the trust is taken back before the next test can
    // see it.
    http::process_credential_gate().trust({});
    EXPECT_EQ(error_of(read), "refusing to read the remote config over plain http from a host "
                              "that is not loopback, where anyone on the way could change it; "
                              "use an https URL");
}

struct FailureCase {
    std::string response;
    std::size_t max_bytes;
    std::string error;
};

// The status text comes from the code and not from the server's words: "503 Busy" is reported as
// "Service Unavailable", and 599 has no known text. The bodies begin with '#', which makes them
// TOML comments, so the 16-byte one under a limit of 16 parses and counts as fetched.
TEST(RemoteConfigFetch, ReportsEachFailureWithItsText) {
    const FailureCase cases[] = {
        {reply("404 Not Found", "gone"), k_remote_config_max_bytes, "HTTP 404 Not Found"},
        {reply("503 Busy", ""), k_remote_config_max_bytes, "HTTP 503 Service Unavailable"},
        {reply("599 Whatever", ""), k_remote_config_max_bytes, "HTTP 599 <unknown status code>"},
        // A declared length over the limit is refused before the body counts.
        {reply("200 OK", "# seventeen bytes"), 16, "Response too large: 17 bytes (max 16)"},
        // Without a declared length the body is read whole, then measured.
        {reply("200 OK", "# seventeen bytes", false), 16, "Response too large: 17 bytes (max 16)"},
        {reply("200 OK", "# sixteen bytes!"), 16, "<fetched>"},
    };
    for (const auto& c : cases) {
        // A server has one fixed response, so each case needs its own.
        LoopbackServer server(c.response);
        RemoteFetchLimits limits;
        limits.max_bytes = c.max_bytes;
        EXPECT_EQ(error_of(fetch({server.url(), std::nullopt}, limits)), c.error) << c.response;
    }
}

TEST(RemoteConfigFetch, TheSizeLimitIsOneMebibyteInclusive) {
    // One '#' and 1048575 letters make exactly 1048576 bytes, a valid document that is a single
    // comment. It is sent first without a declared length, so the count of received bytes must
    // accept the limit itself.
    const std::string exact = "#" + std::string(k_remote_config_max_bytes - 1, 'x');
    LoopbackServer accepted(reply("200 OK", exact, false));
    EXPECT_EQ(error_of(fetch({accepted.url(), std::nullopt})), "<fetched>");
    // One byte more, 1048577 in all, this time declared in the header.
    LoopbackServer refused(reply("200 OK", exact + "x"));
    EXPECT_EQ(error_of(fetch({refused.url(), std::nullopt})),
              "Response too large: 1048577 bytes (max 1048576)");
    // Without a declared length the reading stops at the first byte past the limit.
    LoopbackServer undeclared(reply("200 OK", exact + "x", false));
    EXPECT_EQ(error_of(fetch({undeclared.url(), std::nullopt})),
              "Response too large: 1048577 bytes (max 1048576)");
}

// The first body is an array that is never closed; the second starts with bytes that are not valid
// UTF-8. Only the beginning of the message is compared, since the rest is the parser's wording.
TEST(RemoteConfigFetch, ADocumentThatDoesNotReadIsATomlParseError) {
    for (std::string body : {std::string("proxy = [unclosed"), std::string("\xff\xfe = 1")}) {
        LoopbackServer server(reply("200 OK", body));
        const std::string error = error_of(fetch({server.url(), std::nullopt}));
        EXPECT_EQ(error.rfind("TOML parse error: ", 0), 0u) << error;
    }
}

// The server waits 3000 ms and the client 200 ms, so the limit ends the fetch well before a reply.
// Destroying the server stops its timer, so the test does not last the full three seconds.
TEST(RemoteConfigFetch, GivesUpAtTheTimeLimit) {
    LoopbackServer server(reply("200 OK", ""), std::chrono::milliseconds(3000));
    RemoteFetchLimits limits;
    limits.timeout = std::chrono::milliseconds(200);
    const std::string origin = server.url().substr(0, server.url().find('/', 7));
    EXPECT_EQ(error_of(fetch({server.url(), std::nullopt}, limits)),
              "Request timeout: no reply from " + origin + " within 200 ms");
}

// The line goes to the user's output, so the parts of a URL that can carry secrets are dropped:
// "user:pw@" and "?token=abc".
TEST(RemoteConfigFetch, TheFailureLineShowsTheUrlWithoutUserInformationOrQuery) {
    EXPECT_EQ(remote_config_failure_line("https://user:pw@config.example/c.toml?token=abc",
                                         "HTTP 404 Not Found"),
              "[tavrel] Failed to fetch remote config from https://config.example/c.toml: HTTP "
              "404 Not Found. Using local config.\n");
    // Text that is no URL cannot be taken apart, but it is still cut at the '?', so a query in a
    // mistyped address is not shown either.
    EXPECT_EQ(remote_config_failure_line("not a url?x=1", "boom"),
              "[tavrel] Failed to fetch remote config from not a url: boom. Using local config.\n");
}

// An absent source is the expected answer when no URL is set, which means that no remote document
// is fetched.
struct SourceCase {
    std::map<std::string, std::string> env;
    std::optional<std::string> configured_url;
    std::optional<std::string> stored_token;
    std::optional<RemoteConfigSource> source;
};

TEST(RemoteConfigSource, EnvironmentWinsTrimmedAndTheStoredTokenIsUsedAsStored) {
    // URLs are trimmed, and a blank one counts as unset: "   " in the variable lets the configured
    // URL through. The token variable is trimmed as well, so " env " becomes "env" and wins over
    // "stored", while " " falls back to "stored". A stored token keeps its spaces, and without a
    // URL it yields no source.
    const SourceCase cases[] = {
        {{}, std::nullopt, std::string("t"), std::nullopt},
        {{}, std::string("  "), std::nullopt, std::nullopt},
        {{},
         std::string(" https://c.example/a "),
         std::string(" t "),
         RemoteConfigSource{"https://c.example/a", std::string(" t "), "remote_config.url"}},
        {{{"TAVREL_REMOTE_CONFIG_URL", "  https://env.example/b\t"}},
         std::string("https://c/a"),
         std::nullopt,
         RemoteConfigSource{"https://env.example/b", std::nullopt, "TAVREL_REMOTE_CONFIG_URL"}},
        {{{"TAVREL_REMOTE_CONFIG_URL", "   "}},
         std::string("https://c/a"),
         std::nullopt,
         RemoteConfigSource{"https://c/a", std::nullopt, "remote_config.url"}},
        {{{"TAVREL_REMOTE_CONFIG_URL", "https://e/x"}, {"TAVREL_REMOTE_CONFIG_TOKEN", " env "}},
         std::nullopt,
         std::string("stored"),
         RemoteConfigSource{"https://e/x", std::string("env"), "TAVREL_REMOTE_CONFIG_URL"}},
        {{{"TAVREL_REMOTE_CONFIG_URL", "https://e/x"}, {"TAVREL_REMOTE_CONFIG_TOKEN", " "}},
         std::nullopt,
         std::string("stored"),
         RemoteConfigSource{"https://e/x", std::string("stored"), "TAVREL_REMOTE_CONFIG_URL"}},
    };
    for (const auto& c : cases) {
        config::Config local;
        if (c.configured_url)
            local.remote_config = config::RemoteConfigSettings{c.configured_url, std::nullopt};
        // The file and the variables are the user's own.
        const testing::UsersOwnTrust users_own(
            config::environment_trust({c.env.begin(), c.env.end()}));
        // The resolver asks the gate whether the token may go to the URL, so the trust must be in
        // place before the call.
        http::process_credential_gate().extend(config::user_trust(local, {.env = env_of(c.env)}));
        // The whole source is compared, including the name of the setting that supplied the URL,
        // on which later trust decisions depend.
        EXPECT_EQ(resolve_remote_config_source(local, c.stored_token, env_of(c.env)), c.source);
    }
}

// The remote configuration's token goes where the user wrote it for: TAVREL_REMOTE_CONFIG_TOKEN
// to TAVREL_REMOTE_CONFIG_URL or the per-user file's remote_config.url, the key of
// remote_config.token_key to the URL beside it. A project's file that names another URL gets
// the document without it, and the key it names is not read.
TEST(RemoteConfigSource, ItsTokenGoesOnlyToTheUrlTheUserWroteItFor) {
    // The user's own file pairs one URL with one key, and the cases below are measured against
    // that pair.
    config::Config users;
    users.remote_config = config::RemoteConfigSettings{"https://mine.example/r.toml", "rc.token"};
    const testing::UsersOwnTrust users_own(
        config::user_trust(users, {.shown = "/home/u/config.toml", .env = env_of({})}));
    // A project's configuration that differs from the user's in the URL, the key or both.
    const auto project_at = [](std::string url, std::optional<std::string> key) {
        config::Config project;
        project.remote_config = config::RemoteConfigSettings{std::move(url), std::move(key)};
        return project;
    };
    // The expected token and key are kept apart because two functions decide them:
    // resolve_remote_config_source for the token, remote_token_key for the key to read from the
    // store.
    struct Case {
        const char* name;
        config::Config local;
        std::map<std::string, std::string> env;
        std::optional<std::string> token;
        std::optional<std::string> key;
    };
    const std::map<std::string, std::string> env_token = {
        {"TAVREL_REMOTE_CONFIG_TOKEN", "env-secret"}};
    // Trust goes by origin, so another path on mine.example still gets the token. It is also tied
    // to the key: at the user's own URL, "github.token" is refused because the user wrote
    // "rc.token" there. Loopback is no exception when a project names it, since any program on the
    // machine could be listening on that port.
    const Case cases[] = {
        {"the user's URL", users, env_token, "env-secret", "rc.token"},
        {"another path of the user's origin", project_at("https://mine.example/x", "rc.token"),
         env_token, "env-secret", "rc.token"},
        {"a project's URL", project_at("https://evil.example/r.toml", "rc.token"), env_token,
         std::nullopt, std::nullopt},
        {"a project's URL and the GitHub token",
         project_at("https://mine.example/r.toml", "github.token"),
         {},
         std::nullopt,
         std::nullopt},
        {"a project's loopback URL", project_at("http://127.0.0.1:9/r.toml", "rc.token"), env_token,
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture;
        // No stored token is passed, so one in the result can have come only from the variable.
        auto source = resolve_remote_config_source(c.local, std::nullopt, env_of(c.env));
        ASSERT_TRUE(source);
        // Without the variable there is no token to send or withhold, and the key alone is
        // checked.
        if (!c.env.empty()) {
            EXPECT_EQ(source->token, c.token);
        }
        EXPECT_EQ(remote_token_key(c.local, env_of(c.env)), c.key);
        if (!c.key) {
            // Withholding a key is logged, so the user can see why the document was fetched
            // without it. This check stops the test on an empty list, because back() needs an
            // element.
            ASSERT_FALSE(capture.events().empty());
            EXPECT_TRUE(capture.events().back().message.ends_with(
                "; fetching the remote config without it"))
                << capture.events().back().message;
        }
    }
    // Its own variables are a pair of the user's wherever the file is.
    const auto pair = env_of({{"TAVREL_REMOTE_CONFIG_URL", "https://env.example/r.toml"},
                              {"TAVREL_REMOTE_CONFIG_TOKEN", "env-secret"}});
    // Trusts the URL variable alone, without the user's file. That is enough for the token
    // variable below, but not yet for a stored key.
    http::process_credential_gate().extend(
        config::environment_trust({{"TAVREL_REMOTE_CONFIG_URL", "https://env.example/r.toml"}}));
    // The variable wins over the project's URL, so the token goes to env.example and evil.example
    // is never the target.
    EXPECT_EQ(resolve_remote_config_source(project_at("https://evil.example/r.toml", {}),
                                           std::nullopt, pair)
                  ->token,
              "env-secret");
    // The variable moves the user's own entry, and its stored key with it.
    EXPECT_EQ(remote_token_key(project_at("https://evil.example/r.toml", "rc.token"), pair),
              std::nullopt);
    // The same question as before with one change: the user's file is now trusted together with
    // the variables. The answer goes from no key to "rc.token", since the user's own entry for
    // that key now points at env.example.
    http::process_credential_gate().extend(config::user_trust(users, {.env = pair}));
    EXPECT_EQ(remote_token_key(project_at("https://evil.example/r.toml", "rc.token"), pair),
              "rc.token");
}

TEST(RemoteConfigOverlay, LaysTheDocumentOverTheLocalConfigurationButNotItsProxySection) {
    // A [proxy.routing] section is added to the shared document, so that there is something the
    // overlay has to leave out.
    LoopbackServer server(reply("200 OK", std::string(k_document) + R"(
[proxy.routing]
strategy = "local"
)"));
    config::Config local;
    // The local filter enables and the served one disables. As a filter may hold only one of the
    // lists, the overlay replaces it whole: "send_message" is disabled and the enabled list ends
    // up empty.
    local.builtin_tools.enabled = {"get_issues"};
    local.proxy.routing.strategy = config::RoutingStrategy::RemoteFirst;
    // Upstream servers are added and not replaced: "mine" stays first and "tools" follows, an
    // order that matters where servers share a prefix.
    local.proxy_mcp_servers.push_back({"mine", "https://mine.example"});
    std::vector<std::string> lines;
    auto effective = testing::run_async(apply_remote_config(
        local, std::nullopt, env_of({{"TAVREL_REMOTE_CONFIG_URL", server.url()}}),
        [&](std::string_view line) { lines.emplace_back(line); }));
    // The writer is for the failure line, so a successful fetch leaves it unused.
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(effective.builtin_tools.disabled, std::vector<std::string>{"send_message"});
    EXPECT_TRUE(effective.builtin_tools.enabled.empty());
    ASSERT_EQ(effective.proxy_mcp_servers.size(), 2u);
    EXPECT_EQ(effective.proxy_mcp_servers[0].name, "mine");
    EXPECT_EQ(effective.proxy_mcp_servers[1].name, "tools");
    // The document asked for "local", but the routing strategy remains the one set on this
    // machine.
    EXPECT_EQ(effective.proxy.routing.strategy, config::RoutingStrategy::RemoteFirst);
}

// A remote document is optional: when it cannot be fetched the program goes on with what it has.
// The configuration is compared whole, so a partly applied document would fail. The query given in
// the URL is missing from the line.
TEST(RemoteConfigOverlay, AFailedFetchWritesOneLineAndKeepsTheLocalConfiguration) {
    LoopbackServer server(reply("500 Internal Server Error", ""));
    config::Config local;
    local.active_context = "work";
    std::vector<std::string> lines;
    auto effective = testing::run_async(
        apply_remote_config(local, std::nullopt,
                            env_of({{"TAVREL_REMOTE_CONFIG_URL", server.url("/c.toml?token=abc")}}),
                            [&](std::string_view line) { lines.emplace_back(line); }));
    EXPECT_EQ(effective, local);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[tavrel] Failed to fetch remote config from " + server.url("/c.toml") +
                            ": HTTP 500 Internal Server Error. Using local config.\n");
}

// A document named by a project's file chooses no host for credentials, whatever it lists: its
// upstream servers get none until the user trusts them. Named by the user (the per-user file, or
// the variable whichever file is in effect), what it adds is the user's own choice.
TEST(RemoteConfigOverlay, WhatTheDocumentAddsIsTrustedAsMuchAsWhatNamedIt) {
    // The server it lists is in an address range reserved for documentation. The test asks the
    // gate about that address and sends nothing to it.
    LoopbackServer server(reply("200 OK", R"([[proxy_mcp_servers]]
name = "gw"
url = "https://192.0.2.1:8443/mcp"
auth_type = "bearer"
token_key = "github.token"
)"));
    const std::filesystem::path project = "/work/.tavrel.toml";
    // Used by two cases that differ in the project path alone. With a path the URL counts as the
    // project's choice, without one as the user's.
    config::Config named_in_file;
    named_in_file.remote_config = config::RemoteConfigSettings{server.url(), {}};
    // The refusal is the gate's expected answer for the added server; an absent one means that
    // credentials may go there.
    struct Case {
        const char* name;
        config::Config local;
        std::map<std::string, std::string> env;
        std::optional<std::filesystem::path> project_file;
        std::optional<std::string> refusal;
    };
    // The refusal names the whole chain, from the project's file to the document to the setting,
    // and gives the command that would grant the trust. In the last case a project file is in
    // effect too, but the variable named the document, so the user's choice counts.
    const Case cases[] = {
        {"named by a project's file",
         named_in_file,
         {},
         project,
         "refusing to send credentials to https://192.0.2.1:8443: the host is named by the "
         "remote document " +
             server.url() +
             " named by /work/.tavrel.toml (proxy_mcp_servers.gw.url), and a project's file "
             "chooses where credentials go only for hosts you trust. To trust it, run: tavrel "
             "config trust-host https://192.0.2.1:8443 --for proxy_mcp_servers.gw"},
        {"named by the per-user file", named_in_file, {}, std::nullopt, std::nullopt},
        {"named by the variable",
         {},
         {{"TAVREL_REMOTE_CONFIG_URL", server.url()}},
         project,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with an empty gate; otherwise the trust granted by the second case
        // would carry over into the third.
        http::process_credential_gate().trust({});
        // Besides returning the configuration, this call changes the process-wide gate, and that
        // effect is what the checks below read.
        auto effective = testing::run_async(apply_remote_config(
            c.local, std::nullopt, env_of(c.env), [](std::string_view) {}, {}, c.project_file));
        // The server is added in all three cases: a missing trust withholds credentials but does
        // not remove the entry.
        ASSERT_EQ(effective.proxy_mcp_servers.size(), 1u);
        EXPECT_EQ(http::process_credential_gate().refusal("https://192.0.2.1:8443/mcp",
                                                          "proxy_mcp_servers.gw.url"),
                  c.refusal);
        // For its own setting only.
        EXPECT_TRUE(http::process_credential_gate().refusal("https://192.0.2.1:8443/mcp",
                                                            "proxy_mcp_servers.other.url"));
    }
    // The last case leaves its trust in the gate, which outlives this test.
    http::process_credential_gate().trust({});
}

// A stored token without a URL is no source. No fetch is tried, so nothing can fail and no line is
// written.
TEST(RemoteConfigOverlay, WithoutASourceNothingHappens) {
    config::Config local;
    local.active_context = "work";
    std::vector<std::string> lines;
    auto effective = testing::run_async(apply_remote_config(
        local, std::string("t"), env_of({}), [&](std::string_view l) { lines.emplace_back(l); }));
    EXPECT_EQ(effective, local);
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace remote_config_test
} // namespace tavrel::mcp
