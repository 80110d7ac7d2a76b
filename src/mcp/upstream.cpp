// Upstream MCP servers: the client of one, connecting the configured ones, their offered names.
#include "mcp/upstream.hpp"

#include <utility>

#include "config/config.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/env.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::mcp {

UpstreamTransport upstream_transport(std::string_view configured) {
    if (configured == "http" || configured == "streamable-http" || configured == "streamable_http")
        return UpstreamTransport::StreamableHttp;
    return UpstreamTransport::ServerSentEvents;
}

std::string upstream_url_variable(std::string_view server_name) {
    return "TAVREL_" + storage::env_var_key(server_name) + "_URL";
}

namespace {

void log_failure(std::string_view name, std::string_view error) {
    log::warn(log::targets::app, "Failed to connect to upstream MCP server '" + std::string(name) +
                                     "': " + std::string(error));
}

// Only these two kinds put the token into a header.
bool sends_token(const UpstreamTarget& target) {
    return target.token && (target.auth_type == "bearer" || target.auth_type == "api_key");
}

} // namespace

boost::asio::awaitable<UpstreamClients>
connect_upstream(const config::Config& config, const storage::CredentialStore& credentials) {
    co_return co_await connect_upstream(config, credentials, &UpstreamClient::connect);
}

boost::asio::awaitable<UpstreamClients>
connect_upstream(const config::Config& config, const storage::CredentialStore& credentials,
                 UpstreamConnector connector) {
    UpstreamClients clients;
    for (const auto& server : config.proxy_mcp_servers) {
        UpstreamTarget target;
        target.name = server.name;
        target.transport = upstream_transport(server.transport);
        target.auth_type = server.auth_type;
        target.tool_prefix = server.tool_prefix;
        // A store that fails is treated like one that has no value: the server may not need it.
        if (server.token_key) {
            if (auto found = credentials.get(*server.token_key); found && *found)
                target.token = std::move(**found);
        }
        platform::EnvRead overridden = platform::read_env(upstream_url_variable(server.name));
        target.url =
            overridden.has_value() && !overridden.value.empty() ? overridden.value : server.url;
        // A token in the clear would be readable by anyone on the path.
        if (sends_token(target) && !http::may_carry_credentials(target.url)) {
            log_failure(server.name, "refusing to send its token to " +
                                         http::redact_url(target.url) +
                                         " without encryption; use https or a loopback address");
            continue;
        }
        std::string shown_url = http::redact_url(target.url);
        auto connected = co_await connector(std::move(target));
        if (!connected) {
            log_failure(server.name, connected.error().to_string());
            continue;
        }
        log::info(log::targets::app,
                  "Connected to upstream MCP server '" + server.name + "' at " + shown_url);
        clients.push_back(std::move(*connected));
    }
    co_return clients;
}

std::vector<ToolDefinition> prefixed_tool_definition(const UpstreamClient& client) {
    std::vector<ToolDefinition> offered;
    offered.reserve(client.tools().size());
    for (const auto& tool : client.tools()) {
        ToolDefinition definition;
        definition.name = client.tool_prefix() + "__" + tool.name;
        definition.description = "[" + client.name() + "] " + tool.description;
        definition.input_schema = tool.input_schema;
        definition.annotations = tool.annotations;
        offered.push_back(std::move(definition));
    }
    return offered;
}

std::vector<ToolDefinition> proxied_tool_definitions(const UpstreamClients& clients) {
    std::vector<ToolDefinition> offered;
    for (const auto& client : clients) {
        auto tools = prefixed_tool_definition(*client);
        offered.insert(offered.end(), std::make_move_iterator(tools.begin()),
                       std::make_move_iterator(tools.end()));
    }
    return offered;
}

bool has_upstream_prefix(const UpstreamClients& clients, std::string_view tool) {
    for (const auto& client : clients) {
        const std::string& prefix = client->tool_prefix();
        if (tool.size() >= prefix.size() + 2 && tool.starts_with(prefix) &&
            tool.substr(prefix.size(), 2) == "__")
            return true;
    }
    return false;
}

std::shared_ptr<UpstreamClient> find_upstream(const UpstreamClients& clients,
                                              std::string_view prefix) {
    for (const auto& client : clients) {
        if (client->tool_prefix() == prefix)
            return client;
    }
    return nullptr;
}

} // namespace tavrel::mcp
