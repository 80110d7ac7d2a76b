// Upstream MCP servers: the client of one, connecting the configured ones, their offered names.
// ready
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "codec/json.hpp"
#include "core/result.hpp"
#include "mcp/protocol.hpp"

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

// Everything connecting one server takes.
struct UpstreamTarget {
    std::string name;
    // The URL used: the configured one or its environment override.
    std::string url;
    UpstreamTransport transport = UpstreamTransport::ServerSentEvents;
    // "bearer" sends the token as `Authorization: Bearer`, "api_key" as `X-API-Key`, any other
    // text sends no authentication header.
    std::string auth_type;
    std::optional<std::string> token;
    std::optional<std::string> tool_prefix;
};

// One connected upstream server.
class UpstreamClient {
  public:
    // The tool prefix is the given one, or the name when none is given.
    UpstreamClient(std::string name, std::optional<std::string> tool_prefix);
    virtual ~UpstreamClient();
    UpstreamClient(const UpstreamClient&) = delete;
    UpstreamClient& operator=(const UpstreamClient&) = delete;

    // Connects and runs the initialize exchange. This build has no transport: it always fails
    // with k_upstream_unavailable. The real client replaces this function and nothing else.
    [[nodiscard]] static boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamClient>>>
    connect(UpstreamTarget target);

    [[nodiscard]] const std::string& name() const { return m_name; }
    [[nodiscard]] const std::string& tool_prefix() const { return m_tool_prefix; }
    // The server's tools in its order; empty until its tools/list is fetched.
    [[nodiscard]] const std::vector<ToolDefinition>& tools() const { return m_tools; }
    void set_tools(std::vector<ToolDefinition> tools) { m_tools = std::move(tools); }

    // tools/call of the tool under its upstream name, the arguments unchanged; the server's
    // result as it sent it (isError included), or the failure of the call itself.
    [[nodiscard]] virtual boost::asio::awaitable<core::Result<ToolCallResult>>
    call_tool(std::string name, std::optional<codec::json::Value> arguments);

  private:
    std::string m_name;
    std::string m_tool_prefix;
    std::vector<ToolDefinition> m_tools;
};

using UpstreamClients = std::vector<std::shared_ptr<UpstreamClient>>;

// "the upstream MCP client is not available in this build"
inline constexpr std::string_view k_upstream_unavailable =
    "the upstream MCP client is not available in this build";

// "TAVREL_{}_URL" with the name upper-cased (full Unicode mapping), ".", "/" and "-" as "_".
[[nodiscard]] std::string upstream_url_variable(std::string_view server_name);

using UpstreamConnector =
    std::function<boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamClient>>>(
        UpstreamTarget)>;

// Connects the `proxy_mcp_servers` entries one after another, in order, and returns those that
// connected, in that order; never fails. Each failure is a WARN "Failed to connect to upstream
// MCP server '{}': {}" (target tavrel), each success an INFO "Connected to upstream MCP server
// '{}' at {}" with the URL redacted. An entry whose token would travel unencrypted to another
// host (not https, not loopback) is refused before any connection. Both arguments must outlive
// the coroutine.
[[nodiscard]] boost::asio::awaitable<UpstreamClients>
connect_upstream(const config::Config& config, const storage::CredentialStore& credentials);
// The same with another way of connecting one server (tests, the `proxy` command).
[[nodiscard]] boost::asio::awaitable<UpstreamClients>
connect_upstream(const config::Config& config, const storage::CredentialStore& credentials,
                 UpstreamConnector connector);

// The client's tools as this server offers them: "{prefix}__{name}", "[{server}] {description}",
// the input schema unchanged, no category.
[[nodiscard]] std::vector<ToolDefinition> prefixed_tool_definition(const UpstreamClient& client);
// prefixed_tool_definition of every client, in client order, as one list.
[[nodiscard]] std::vector<ToolDefinition> proxied_tool_definitions(const UpstreamClients& clients);
// True when the name begins with "{prefix}__" for some client's tool prefix (bytewise).
[[nodiscard]] bool has_upstream_prefix(const UpstreamClients& clients, std::string_view tool);
// The first client, in connection order, whose tool prefix is exactly this; nullptr for none.
[[nodiscard]] std::shared_ptr<UpstreamClient> find_upstream(const UpstreamClients& clients,
                                                            std::string_view prefix);

} // namespace tavrel::mcp
