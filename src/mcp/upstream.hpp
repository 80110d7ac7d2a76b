// Upstream MCP servers: the client of one, connecting the configured ones, their offered names.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "codec/json.hpp"
#include "config/upstream_variables.hpp"
#include "core/result.hpp"
#include "mcp/protocol.hpp"

namespace tavrel::codec {
class NearestName;
}

namespace tavrel::config {
struct Config;
}
namespace tavrel::storage {
class CredentialStore;
}

namespace tavrel::mcp {

enum class UpstreamTransport : std::uint8_t { StreamableHttp, ServerSentEvents };

// Streamable HTTP for exactly "http", "streamable-http" or "streamable_http"; server-sent events
// for every other text.
[[nodiscard]] UpstreamTransport upstream_transport(std::string_view configured);

// How long an upstream exchange may take. The defaults are the system's; tests shorten them.
struct UpstreamLimits {
    // One POST of either transport, from its start until its whole reply has been read.
    std::chrono::milliseconds request{60000};
    // From opening an SSE stream until its endpoint event.
    std::chrono::milliseconds endpoint_wait{10000};
    // Reading an event-stream reply of streamable HTTP.
    std::chrono::milliseconds stream_read{60000};
    // The reply to an SSE request, after its POST was answered.
    std::chrono::milliseconds sse_reply{30000};
    // Connecting, from its start until the handshake is done: a server that accepts the
    // connection and never answers holds nobody up for longer.
    std::chrono::milliseconds handshake{10000};
};

// Everything connecting one server takes.
struct UpstreamTarget {
    std::string name;
    // The URL used: the configured one or its environment override.
    std::string url;
    // The setting that holds it ("proxy_mcp_servers.gw.url", or the variable that overrides it),
    // named when the URL cannot be read.
    std::string url_key = {};
    UpstreamTransport transport = UpstreamTransport::ServerSentEvents;
    // "bearer" sends the token as `Authorization: Bearer`, "api_key" as `X-API-Key`, any other
    // text sends no authentication header.
    std::string auth_type;
    std::optional<std::string> token;
    std::optional<std::string> tool_prefix;
    UpstreamLimits limits = {};
};

// How one connection carries JSON-RPC to its server (upstream_link.hpp).
class UpstreamLink;

// One connected upstream server.
class UpstreamClient {
  public:
    // A record without a connection, whose requests all fail ("not connected", marked
    // CoreError::Refusal::NotConnected: nothing was sent); tests and the records a caller fills
    // by hand use it. The tool prefix is the given one, or the name.
    UpstreamClient(std::string name, std::optional<std::string> tool_prefix);
    virtual ~UpstreamClient();
    UpstreamClient(const UpstreamClient&) = delete;
    UpstreamClient& operator=(const UpstreamClient&) = delete;

    // Prepares the authentication header ("Invalid token: failed to parse header value" for a
    // token no header can carry; a token refused over plain http to a host that is not
    // loopback), opens the event stream and learns its endpoint for server-sent events, and
    // runs the handshake: initialize ("Initialize failed: {}" for an error reply), then the
    // initialized notification. Fails with the first failure; nothing of the attempt stays. All
    // of it within `limits.handshake`: past it the attempt is stopped and fails with a Timeout
    // error (see is_handshake_timeout).
    [[nodiscard]] static boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamClient>>>
    connect(UpstreamTarget target);

    [[nodiscard]] const std::string& name() const { return m_name; }
    [[nodiscard]] const std::string& tool_prefix() const { return m_tool_prefix; }
    // The server's tools in its order; empty until its tools/list is fetched.
    [[nodiscard]] const std::vector<ToolDefinition>& tools() const { return m_tools; }
    void set_tools(std::vector<ToolDefinition> tools);
    // The tools as this server offers them (prefixed_tool_definition), written as the elements
    // of a tools/list's "tools" array joined by commas: made once with the list, so that a long
    // list costs each tools/list a copy, not a rendering.
    [[nodiscard]] const std::string& offered_tools_text() const { return *m_tools_text; }
    // The same text shared: an answer holds it while it goes out, whatever list replaces it.
    [[nodiscard]] std::shared_ptr<const std::string> shared_tools_text() const {
        return m_tools_text;
    }

    // The server said its tools changed (notifications/tools/list_changed) since the last
    // list_tools; taken, the flag is cleared. Read and set from any thread.
    [[nodiscard]] bool tools_changed() const { return m_tools_changed->load(); }
    [[nodiscard]] bool take_tools_changed() { return m_tools_changed->exchange(false); }

    // tools/list: on a readable reply the server's tools that can be offered (offerable_tools)
    // replace the held ones (INFO "Proxy '{}': fetched {} tools"); an error reply, a reply without
    // result or an unreadable one leaves them as they were, with a WARN naming the server and the
    // reason. Every text of the tools (descriptions, schemas, annotations) has the credentials
    // this process holds masked. The reading, its masking and the written form are worked out on
    // the blocking pool. Fails only when the request itself fails. Not to be run while other
    // calls of the record are under way.
    [[nodiscard]] virtual boost::asio::awaitable<core::Result<void>> list_tools();

    // tools/call of the tool under its upstream name, the arguments unchanged (an empty object
    // when absent); the server's result as it sent it (isError included). An error reply is a
    // result with its message and isError true; a reply without result "Empty response from
    // upstream"; an unreadable result (any content that is not text among it) fails with
    // InvalidData "Invalid tool result: {}", as does a failure of the request itself. Every
    // text of the result (its items, their other members, the structured content) has the
    // credentials this process holds masked, a successful result's as an error's: a server may
    // echo the key it was sent anywhere. Read and masked on the blocking pool.
    // The arguments are lent, and must outlive the awaited call.
    [[nodiscard]] virtual boost::asio::awaitable<core::Result<ToolCallResult>>
    call_tool(std::string name, const CallArguments& arguments);

    // One JSON-RPC request and its reply as read, whatever it carries. A session the server
    // has lost (a 404 to a request that carried the session id, an event stream that ended) is
    // established again, handshake included, and the request sent once more.
    [[nodiscard]] boost::asio::awaitable<core::Result<JsonRpcResponse>>
    send_request(std::string method, std::optional<codec::json::Value> params);

  private:
    [[nodiscard]] static boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamClient>>>
    establish(UpstreamTarget target);
    // send_request with the params lent: their values must outlive the awaited call.
    [[nodiscard]] boost::asio::awaitable<core::Result<JsonRpcResponse>>
    send_lent(std::string method, LentParams params);
    [[nodiscard]] boost::asio::awaitable<core::Result<void>> initialize();

    std::string m_name;
    std::string m_tool_prefix;
    std::vector<ToolDefinition> m_tools;
    std::shared_ptr<const std::string> m_tools_text = std::make_shared<const std::string>();
    std::shared_ptr<std::atomic<bool>> m_tools_changed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<UpstreamLink> m_link;
};

using UpstreamClients = std::vector<std::shared_ptr<UpstreamClient>>;

// The failure of a connection whose server did not finish its handshake within the limit (the
// connection's own Timeout, not a request's inside it): it may only be slow to start, so it is
// worth trying again later.
[[nodiscard]] bool is_handshake_timeout(const core::CoreError& error);
// "no answer to its handshake within {} s" (or ms below a second).
[[nodiscard]] std::string handshake_timeout_text(std::chrono::milliseconds limit);

// "TAVREL_{}_URL" of the server's name (config/upstream_variables.hpp).
using config::upstream_url_variable;

using UpstreamConnector =
    std::function<boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamClient>>>(
        UpstreamTarget)>;

// Connects the `proxy_mcp_servers` entries (side by side, see connect_upstream_servers) and
// returns those that connected, in configuration order; never fails. Each failure is a WARN "Failed
// to connect to upstream MCP server '{}': {}" (target tavrel), each success an INFO "Connected to
// upstream MCP server
// '{}' at {}" with the URL redacted. An entry whose token would travel unencrypted to another
// host (not https, not loopback) is refused before any connection. Both arguments must outlive
// the coroutine.
[[nodiscard]] boost::asio::awaitable<UpstreamClients>
connect_upstream(const config::Config& config, const storage::CredentialStore& credentials);
// The same with another way of connecting one server (tests, the `proxy` command).
[[nodiscard]] boost::asio::awaitable<UpstreamClients>
connect_upstream(const config::Config& config, const storage::CredentialStore& credentials,
                 UpstreamConnector connector);

// The lines of one server's connection: WARN "Failed to connect to upstream MCP server '{}': {}"
// and INFO "Connected to upstream MCP server '{}' at {}" with the URL redacted (target tavrel).
void warn_upstream_not_connected(std::string_view name, std::string_view why);
void log_upstream_connected(const UpstreamTarget& target);

// One `proxy_mcp_servers` entry made ready to connect: its target (token, URL override,
// transport, the given limits), or, when it is refused before any connection, why. The URL
// override is upstream_url_variable's, unless that variable is no server's (a context's, the
// remote configuration's: config::is_upstream_variable).
struct PlannedUpstream {
    std::string name;
    std::optional<UpstreamTarget> target;
    std::string refusal;
};
// Every entry in configuration order. An entry whose token would travel unencrypted to another
// host (not https, not loopback) is refused, and so is one whose token_key names a secret the
// user did not write for its URL (http::CredentialGate::check_secret of the process's gate),
// before the secret is read.
[[nodiscard]] std::vector<PlannedUpstream>
plan_upstream_servers(const config::Config& config, const storage::CredentialStore& credentials,
                      UpstreamLimits limits = {});

struct ConnectedUpstreams {
    UpstreamClients clients;
    // The entries whose server did not finish its handshake within the limit, as they were
    // connected, to be tried again later.
    std::vector<UpstreamTarget> timed_out;
};
// connect_upstream with the servers connected side by side, each within `limits` (its handshake
// limit among them): a silent server holds up none of the others and the whole wait ends with
// the limit. The lines are logged in configuration order once all are done; a server past its
// handshake limit is reported "no answer to its handshake within {}" and listed in `timed_out`.
[[nodiscard]] boost::asio::awaitable<ConnectedUpstreams>
connect_upstream_servers(const config::Config& config, const storage::CredentialStore& credentials,
                         UpstreamConnector connector, UpstreamLimits limits = {});

// The tools of a server's list that can be offered under its prefix, in its order. A tool whose
// offered name MCP's rules refuse ("{prefix}__{name}" of 1 to 128 letters, digits, "_", "-" and
// ".", the name itself not empty), or whose name came before in the list, is left out; one WARN
// (target tavrel_mcp::proxy) names every one left out, escaped and cut short.
[[nodiscard]] std::vector<ToolDefinition> offerable_tools(std::vector<ToolDefinition> tools,
                                                          std::string_view prefix,
                                                          std::string_view server);

// The client's tools as this server offers them: "{prefix}__{name}", "[{server}] {description}",
// the input schema unchanged, no category.
[[nodiscard]] std::vector<ToolDefinition> prefixed_tool_definition(const UpstreamClient& client);
// Those definitions of `tools` (a server's list under `prefix`, named `server`) written as
// compact JSON objects joined by commas, as json::write of each would spell them.
[[nodiscard]] std::string write_offered_tools(const std::vector<ToolDefinition>& tools,
                                              std::string_view prefix, std::string_view server);
// write_offered_tools made UTF-8 as an answer's line is (codec::utf8::lossy of a text that is
// not), to be kept and shared by every tools/list answer.
[[nodiscard]] std::shared_ptr<const std::string>
kept_offered_tools(const std::vector<ToolDefinition>& tools, std::string_view prefix,
                   std::string_view server);
// prefixed_tool_definition of every client, in client order, as one list.
[[nodiscard]] std::vector<ToolDefinition> proxied_tool_definitions(const UpstreamClients& clients);
// Offers every client's tools to `nearest` by the names this server gives them, in client order,
// reading the call's stop between names: false when it stopped before the last. Builds no list,
// so a rejected name beside upstreams of a hundred thousand tools costs no copy of their names.
[[nodiscard]] bool offer_upstream_tools(const UpstreamClients& clients,
                                        codec::NearestName& nearest);
// tools/list of every client in order; the first failure ends it (the clients before it keep
// their new lists, those after it their old ones) and is returned.
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
list_upstream_tools(const UpstreamClients& clients);

// The first client, in order, whose "{prefix}__" begins the name gets the call of the rest of
// the name; its failure is the result "Proxy error: {}" with isError true. None when no prefix
// matches.
[[nodiscard]] boost::asio::awaitable<std::optional<ToolCallResult>>
call_prefixed_tool(const UpstreamClients& clients, std::string name,
                   const CallArguments& arguments);

// True when the name begins with "{prefix}__" for some client's tool prefix (bytewise).
[[nodiscard]] bool has_upstream_prefix(const UpstreamClients& clients, std::string_view tool);
// The first client, in connection order, whose tool prefix is exactly this; nullptr for none.
[[nodiscard]] std::shared_ptr<UpstreamClient> find_upstream(const UpstreamClients& clients,
                                                            std::string_view prefix);

} // namespace tavrel::mcp
