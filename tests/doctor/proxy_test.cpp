// The proxy server check against MCP servers stubbed on loopback: validation, the token, the
// handshake and tool list, failures by kind, a silent server, and the folded result.
#include <chrono>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "config/trust.hpp"
#include "doctor/doctor_test_support.hpp"
#include "doctor/server_checks.hpp"
#include "http/credential_gate.hpp"
#include "log/log.hpp"
#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/users_own_trust.hpp"

namespace tavrel::doctor {
namespace proxy_test {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using tavrel::testing::CannedReply;
using tavrel::testing::LoopbackServer;
using tavrel::testing::SeenRequest;
namespace json = codec::json;

// Gives back an empty string when the body is not JSON, has no method, or has one that is not a
// string. mcp_server then takes the request for neither a notification nor initialize, and answers
// it with the tool list.
std::string rpc_method(const SeenRequest& request) {
    auto body = json::parse(request.body);
    if (!body || !body->find("method") || !body->find("method")->is_string())
        return {};
    return body->find("method")->as_string();
}

// Writes the id back as JSON text, so a number stays a number and a string keeps its quotes when
// mcp_server splices it into the reply. A body that does not parse or has no id yields the literal
// null, which keeps the reply valid JSON.
std::string rpc_id(const SeenRequest& request) {
    auto body = json::parse(request.body);
    const json::Value* id = body ? body->find("id") : nullptr;
    return id ? json::write(*id) : "null";
}

// A streamable HTTP server that answers the handshake and tools/list with `tools` (a JSON
// array), or with `status` when that is not 200.
LoopbackServer::Answer mcp_server(std::string tools, int status = 200,
                                  std::chrono::milliseconds delay = 0ms) {
    // Captures by copy, because the returned answer outlives this call and its parameters.
    return [=](const SeenRequest& request) -> CannedReply {
        // Every request is refused alike, the handshake included, so a client given such a status
        // never gets as far as the tool list. The tools argument has no effect then.
        if (status != 200)
            return {status, {}, "denied", delay};
        const std::string method = rpc_method(request);
        // A JSON-RPC notification carries no id and expects no result, so it gets a bare 202 with
        // no body. The delay is not applied here either.
        if (method.starts_with("notifications/"))
            return {202, {}, ""};
        // Any method but initialize gets the tool list. The tools text is spliced in unparsed, so
        // a caller must pass a well-formed JSON array.
        std::string result = method == "initialize"
                                 ? R"({"protocolVersion":"2025-06-18","capabilities":{}})"
                                 : R"({"tools":)" + tools + "}";
        // The id is the request's own, since a JSON-RPC client matches a response to its call by
        // id.
        return {200,
                {{"Content-Type", "application/json"}},
                R"({"jsonrpc":"2.0","id":)" + rpc_id(request) + R"(,"result":)" + result + "}",
                delay};
    };
}

const char* k_two_tools =
    R"([{"name":"echo","inputSchema":{"type":"object"}},{"name":"add","inputSchema":{}}])";

// Builds one TOML table. The extra text lands inside that table and must be whole lines, each
// ending in a newline, because tests join several entries into one config. Name and URL are not
// escaped.
std::string server_entry(const std::string& name, const std::string& url,
                         const std::string& extra = "") {
    return "[[proxy_mcp_servers]]\nname = \"" + name + "\"\nurl = \"" + url +
           "\"\ntransport = \"streamable_http\"\n" + extra;
}

TEST(ProxyServersCheck, ConnectedServersAndTheirTools) {
    LoopbackServer listing(mcp_server(k_two_tools));
    LoopbackServer empty(mcp_server("[]"));
    auto context =
        context_with(server_entry("gw", listing.url("/mcp")) +
                         server_entry("quiet", empty.url("/mcp"), "tool_prefix = \"q\"\n"),
                     std::make_shared<FakeStore>(), true);
    auto result = run_check("proxy.servers", context);
    // A server that connects but lists no tools counts as a warning and not as reachable: of the
    // two servers here gw gives the 1 reachable and quiet the 1 warning, and that one warning sets
    // the status of the whole check.
    EXPECT_EQ(result.status, CheckStatus::Warning);
    EXPECT_EQ(result.message, "Proxy servers checked: 1 reachable, 1 warning(s)");
    ASSERT_TRUE(result.details);
    // Refers into result.details, so result has to stay alive and unchanged while servers is in
    // use.
    const auto& servers = result.details->find("servers")->as_array();
    ASSERT_EQ(servers.size(), 2u);
    auto first = servers[0].as_object();
    std::vector<std::string> keys;
    for (const auto& member : first)
        keys.push_back(member.key);
    // Compares an ordered vector, so the order of the keys is fixed as well as their presence.
    // Adding, dropping or moving a member of the entry means changing this list.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "url", "auth_type", "transport",
                                              "tool_prefix", "token_key", "latency_ms",
                                              "tools_count", "tools", "status", "message"}));
    // The entry for gw sets no tool_prefix, so its tools are exposed under the server's name: echo
    // becomes gw__echo.
    EXPECT_EQ(json::write(*first.find("tools")), R"(["gw__echo","gw__add"])");
    // An entry without a token still has the token_key member, as null; the member is not dropped.
    EXPECT_TRUE(first.find("token_key")->is_null());
    EXPECT_EQ(first.find("message")->as_string(), "connected and exposed 2 tool(s)");
    EXPECT_EQ(servers[1].find("tool_prefix")->as_string(), "q");
    EXPECT_EQ(servers[1].find("message")->as_string(), "connected but returned no tools");

    // The same config is checked again with only verbose changed, which shows that the details
    // depend on it.
    context.verbose = false;
    EXPECT_FALSE(run_check("proxy.servers", context).details);
}

// The doctor counts what the agent will be offered: a name MCP refuses, an empty one and a
// repeat are left out, as the server leaves them out, with the server's one warning.
TEST(ProxyServersCheck, CountsOnlyTheToolsTheServerOffers) {
    // Five tools are listed. The second echo, the empty name and the name with a space are left
    // out, 5 - 3 = 2, so echo and add remain and the warning speaks of 3.
    LoopbackServer listing(
        mcp_server(R"([{"name":"echo","inputSchema":{}},{"name":"echo","inputSchema":{}},)"
                   R"({"name":"","inputSchema":{}},{"name":"a b","inputSchema":{}},)"
                   R"({"name":"add","inputSchema":{}}])"));
    auto context =
        context_with(server_entry("gw", listing.url("/mcp")), std::make_shared<FakeStore>(), true);
    // Has to exist before the check runs, since the warning is logged during the run.
    log::Capture capture;
    // Runs the check of a single server directly, which gives its own status, entry and fix
    // command before run_check folds the servers into one result.
    auto outcome = run_to_end(check_proxy_server(context, context.config->proxy_mcp_servers.at(0)));
    EXPECT_EQ(outcome.status, CheckStatus::Pass);
    EXPECT_EQ(outcome.entry.find("message")->as_string(), "connected and exposed 2 tool(s)");
    EXPECT_EQ(json::write(*outcome.entry.find("tools")), R"(["gw__echo","gw__add"])");
    EXPECT_EQ(outcome.entry.find("tools_count")->as_uint(), 2u);
    std::size_t warnings = 0;
    // Each comparison adds 0 or 1. The total must be exactly 1: one warning covers all three
    // tools, and it is not repeated for each of them.
    for (const auto& event : capture.events())
        warnings += event.level == log::Level::Warn &&
                    event.message.starts_with("Proxy 'gw': leaving out 3 upstream tools");
    EXPECT_EQ(warnings, 1u);
}

TEST(ProxyServersCheck, OutcomesOfOneServer) {
    // Seven cases in the table point at this server, but just one gets through. Its handshake, the
    // notification after it and the tools/list call make up the 3 requests expected at the end.
    LoopbackServer listing(mcp_server(k_two_tools));
    LoopbackServer refusing(mcp_server("[]", 401));
    LoopbackServer failing(mcp_server("[]", 503));
    // Answers after 2000 ms, far beyond the 300 ms limit its case sets, so the time limit ends the
    // check and not a reply.
    LoopbackServer silent(mcp_server(k_two_tools, 200, 2000ms));
    auto store = std::make_shared<FakeStore>();
    // The two maps give two ways for a lookup to go: a key in values is found, and one in failing
    // makes the read itself fail with the given text, which surfaces as "Storage error: locked". A
    // key in neither is simply not found.
    store->values["proxy.gw.token"] = "secret";
    store->failing["proxy.locked.token"] = "locked";
    const std::string fix = "tavrel config set-secret proxy.gw.token -";
    // The message is the expected start of the actual one, not all of it. A fix of nullopt asserts
    // that no fix is offered.
    struct Case {
        std::string toml;
        CheckStatus status;
        std::string message;
        std::optional<std::string> fix;
        // Generous for the servers that answer: the first connection also loads the HTTP
        // library, which a loaded machine can make slow.
        std::chrono::milliseconds time_limit = 10s;
        // Whether the gate refuses credentials to the loopback host, as to one a project's file
        // names and the user does not trust.
        bool host_refused = false;
    };
    // Ordered by how far a check gets: entry values, token lookup, then connection. The first case
    // is wrong in both auth_type and transport, and expects the auth_type error, so auth_type is
    // checked first. "Bearer" fails where "bearer" passes, so case matters. A 401 offers the fix
    // only if a token was configured; without one there is no key to set again.
    const Case cases[] = {
        {"[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"" + listing.url() +
             "\"\nauth_type = \"Bearer\"\ntransport = \"bogus\"\n",
         CheckStatus::Error, "Invalid auth_type 'Bearer'", std::nullopt},
        {"[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"" + listing.url() +
             "\"\ntransport = \"SSE\"\n",
         CheckStatus::Error, "Invalid transport 'SSE'", std::nullopt},
        {server_entry("a", listing.url(), "auth_type = \"api_key\"\n"), CheckStatus::Error,
         "Missing token_key for authenticated proxy", std::nullopt},
        {server_entry("a", listing.url(), "auth_type = \"bearer\"\ntoken_key = \"none.here\"\n"),
         CheckStatus::Error, "Token not found in credential store",
         "tavrel config set-secret none.here -"},
        {server_entry("a", listing.url(),
                      "auth_type = \"bearer\"\ntoken_key = \"proxy.locked.token\"\n"),
         CheckStatus::Error, "Storage error: locked", std::nullopt},
        {server_entry("gw", listing.url(),
                      "auth_type = \"bearer\"\ntoken_key = \"proxy.gw.token\"\n"),
         CheckStatus::Pass, "connected and exposed 2 tool(s)", std::nullopt},
        {server_entry("gw", refusing.url(),
                      "auth_type = \"bearer\"\ntoken_key = \"proxy.gw.token\"\n"),
         CheckStatus::Error, "authentication failed: ", fix},
        {server_entry("gw", refusing.url()), CheckStatus::Error,
         "authentication failed: ", std::nullopt},
        {server_entry("gw", failing.url()), CheckStatus::Error,
         "connectivity failed: ", std::nullopt},
        {server_entry("gw", LoopbackServer::refused_url()), CheckStatus::Error,
         "connectivity failed: ", std::nullopt},
        {server_entry("gw", silent.url()), CheckStatus::Error,
         "connectivity failed: no answer within 300 ms", std::nullopt, 300ms},
        // Where the token may not go, providing it again mends nothing: no fix names it.
        {server_entry("gw", listing.url("/{x}"),
                      "auth_type = \"bearer\"\ntoken_key = \"proxy.gw.token\"\n"),
         CheckStatus::Error,
         "connectivity failed: Configuration error: the URL in proxy_mcp_servers.gw.url cannot "
         "be read (" +
             listing.url("/{x}") + "), so no credential is sent to it",
         std::nullopt},
        {server_entry("gw", "http://198.51.100.7/mcp",
                      "auth_type = \"api_key\"\ntoken_key = \"proxy.gw.token\"\n"),
         CheckStatus::Error,
         "connectivity failed: Configuration error: refusing to send credentials over plain http "
         "to a host that is not loopback (http://198.51.100.7/mcp)",
         std::nullopt},
        {server_entry("gw", listing.url(),
                      "auth_type = \"bearer\"\ntoken_key = \"proxy.gw.token\"\n"),
         CheckStatus::Error,
         "connectivity failed: HTTP error: POST failed: refusing to send credentials to "
         "http://127.0.0.1",
         std::nullopt, 10s, true},
    };
    for (const auto& c : cases) {
        // The context is new for each case, while the store is shared by all of them.
        auto context = context_with(c.toml, store);
        // The file is the per-user one: each token_key is the user's for the URL beside it.
        http::CredentialTrust trust = config::user_trust(*context.config);
        // The last case uses the same entry as the passing one, so this flag alone turns its
        // result into a refusal.
        trust.loopback = !c.host_refused;
        // The gate is shared by the whole process, so the trust of this case must be in place
        // before its check runs, replacing that of the case before.
        http::process_credential_gate().trust(std::move(trust));
        context.services.network_time_limit = c.time_limit;
        const auto& server = context.config->proxy_mcp_servers.at(0);
        auto outcome = run_to_end(check_proxy_server(context, server));
        EXPECT_EQ(outcome.status, c.status) << c.toml;
        const std::string message = outcome.entry.find("message")->as_string();
        // A prefix match, because what follows "authentication failed: " or "connectivity failed:
        // " is the text of the underlying error.
        EXPECT_TRUE(message.starts_with(c.message)) << c.toml << " -> " << message;
        EXPECT_EQ(outcome.fix_command, c.fix) << c.toml;
        // The stored token's value is the word secret itself, so this shows that no entry leaks
        // it. The fix command contains that word too, in set-secret, but is held outside the
        // entry.
        EXPECT_EQ(json::write(outcome.entry).find("secret"), std::string::npos);
    }
    // Puts back an empty trust, so that later tests in this process do not inherit the last
    // case's.
    http::process_credential_gate().trust({});
    // Nothing is sent for an entry that is refused before the connection.
    EXPECT_EQ(listing.seen().size(), 3u);
}

TEST(ProxyServersCheck, FoldedResultAndSkips) {
    LoopbackServer listing(mcp_server(k_two_tools));
    auto context = context_with(
        server_entry("ok", listing.url()) +
            server_entry("first", listing.url(), "auth_type = \"bearer\"\ntoken_key = \"k1\"\n") +
            server_entry("second", listing.url(), "auth_type = \"bearer\"\ntoken_key = \"k2\"\n"),
        std::make_shared<FakeStore>());
    // Makes k1 and k2 the user's own for the URLs beside them, so the check goes on to look them
    // up and can offer a fix. A key that is refused gets none.
    const tavrel::testing::UsersOwnTrust users_own(*context.config);
    auto result = run_check("proxy.servers", context);
    // The store is empty, so both token lookups fail: 1 reachable + 0 warnings + 2 failed = 3
    // servers, and the worst outcome sets the status.
    EXPECT_EQ(result.status, CheckStatus::Error);
    EXPECT_EQ(result.message, "Proxy servers checked: 1 reachable, 0 warning(s), 2 failed");
    // Both failures have a fix, but the folded result carries one, that of the first failing
    // server in config order.
    EXPECT_EQ(result.fix_command, "tavrel config set-secret k1 -");
    EXPECT_FALSE(result.fix_url);

    // With neither warnings nor failures the message takes its short form. An entry without
    // auth_type needs no token, so the check passes with no store at all.
    auto only_ok = context_with(server_entry("ok", listing.url()), nullptr);
    EXPECT_EQ(run_check("proxy.servers", only_ok).message, "Proxy servers reachable: 1");
    // A config that loaded but lists no servers is told apart from a context with no config, which
    // the next check covers.
    EXPECT_EQ(run_check("proxy.servers", context_with("", nullptr)).message,
              "Skipped because no proxy MCP servers are configured");
    EXPECT_EQ(run_check("proxy.servers", DoctorContext{}).message,
              "Skipped because config could not be loaded");
}

// The doctor's probe sends a token where the server would: a key the user wrote for another URL
// (a project's file that re-points the user's entry, or one that names the GitHub token) is not
// read, and nothing is sent.
TEST(ProxyServersCheck, ASecretGoesOnlyToTheUrlTheUserWroteItFor) {
    LoopbackServer mine(mcp_server(k_two_tools));
    LoopbackServer theirs(mcp_server(k_two_tools));
    // Plays the user's own file, from which the trust is built. The configs checked in the loop
    // are different ones, and that difference is what gets refused.
    const auto users = config_from(
        server_entry("gw", mine.url(), "auth_type = \"bearer\"\ntoken_key = \"proxy.gw.token\"\n"));
    // The shown path is the one the refusal quotes to tell the user where the key was written.
    const tavrel::testing::UsersOwnTrust users_own(users, {.shown = "/home/u/config.toml"});
    const auto origin = [](const LoopbackServer& server) {
        return server.url().substr(0, server.url().find('/', 7));
    };
    // The first case keeps the user's entry name and key but changes the URL; the two servers
    // differ by port, which is enough to be refused. The second keeps the user's URL but names a
    // key that was never written beside one.
    const std::pair<std::string, std::string> cases[] = {
        {server_entry("gw", theirs.url(),
                      "auth_type = \"bearer\"\ntoken_key = \"proxy.gw.token\"\n"),
         "refusing to send the secret proxy.gw.token to " + origin(theirs) +
             ", as proxy_mcp_servers.gw.token_key asks: you wrote it for " + origin(mine) +
             " (proxy_mcp_servers.gw in /home/u/config.toml) alone"},
        {server_entry("gw", mine.url(), "auth_type = \"api_key\"\ntoken_key = \"github.token\"\n"),
         "refusing to send the secret github.token to " + origin(mine) +
             ", as proxy_mcp_servers.gw.token_key asks: no URL of yours is written beside it"},
    };
    for (const auto& [toml, message] : cases) {
        // Read, either key would fail the check with the store's error instead.
        auto store = std::make_shared<FakeStore>();
        store->failing = {{"proxy.gw.token", "read"}, {"github.token", "read"}};
        auto context = context_with(toml, store);
        auto outcome =
            run_to_end(check_proxy_server(context, context.config->proxy_mcp_servers.at(0)));
        EXPECT_EQ(outcome.status, CheckStatus::Error) << toml;
        EXPECT_TRUE(outcome.entry.find("message")->as_string().starts_with(message))
            << outcome.entry.find("message")->as_string();
        EXPECT_EQ(outcome.fix_command, std::nullopt);
    }
    // Neither server sees even a handshake without the token, including the user's own in the
    // second case: the refusal comes before any connection.
    EXPECT_TRUE(theirs.seen().empty());
    EXPECT_TRUE(mine.seen().empty());
}

// The kind is decided from the error text alone. The status is found after a leading "HTTP error:
// " as well as at the start, but the match minds case, so "http 401" falls through to
// connectivity, as does any text that matches nothing.
TEST(ProxyServersCheck, ClassifiesConnectionErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP error: HTTP 401 Unauthorized: x", "authentication failed: "},
        {"HTTP 403 Forbidden: no", "authentication failed: "},
        {"Invalid token: failed to parse header value", "authentication failed: "},
        {"http 401", "connectivity failed: "},
        {"Timeout waiting for SSE endpoint event", "connectivity failed: "},
    };
    // The original text must follow the prefix whole and unchanged.
    for (const auto& [text, prefix] : cases)
        EXPECT_EQ(classify_proxy_error(text), std::string(prefix) + text);
}

} // namespace
} // namespace proxy_test
} // namespace tavrel::doctor
