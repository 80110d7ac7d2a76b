// Upstream MCP servers: the client of one, connecting the configured ones, their offered names.
#include "mcp/upstream.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "codec/ascii.hpp"
#include "codec/similar.hpp"
#include "codec/utf8.hpp"
#include "config/config.hpp"
#include "core/call_stop.hpp"
#include "http/credential_gate.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/env.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::mcp {

namespace json = codec::json;

UpstreamTransport upstream_transport(std::string_view configured) {
    if (configured == "http" || configured == "streamable-http" || configured == "streamable_http")
        return UpstreamTransport::StreamableHttp;
    return UpstreamTransport::ServerSentEvents;
}

namespace {

// Only these two kinds put the token into a header.
bool sends_token_kind(std::string_view auth_type) {
    return auth_type == "bearer" || auth_type == "api_key";
}

} // namespace

void warn_upstream_not_connected(std::string_view name, std::string_view why) {
    log::warn(log::targets::app, "Failed to connect to upstream MCP server '" + std::string(name) +
                                     "': " + std::string(why));
}

void log_upstream_connected(const UpstreamTarget& target) {
    log::info(log::targets::app, "Connected to upstream MCP server '" + target.name + "' at " +
                                     http::redact_url(target.url));
}

boost::asio::awaitable<UpstreamClients>
connect_upstream(const config::Config& config, const storage::CredentialStore& credentials) {
    co_return co_await connect_upstream(config, credentials, &UpstreamClient::connect);
}

boost::asio::awaitable<UpstreamClients>
connect_upstream(const config::Config& config, const storage::CredentialStore& credentials,
                 UpstreamConnector connector) {
    auto connected = co_await connect_upstream_servers(config, credentials, std::move(connector));
    co_return std::move(connected.clients);
}

std::vector<PlannedUpstream> plan_upstream_servers(const config::Config& config,
                                                   const storage::CredentialStore& credentials,
                                                   UpstreamLimits limits) {
    // What each entry came to before any connection: a target to connect, or a refusal.
    std::vector<std::optional<UpstreamTarget>> targets;
    std::vector<std::string> refusals(config.proxy_mcp_servers.size());
    for (std::size_t i = 0; i < config.proxy_mcp_servers.size(); ++i) {
        const auto& server = config.proxy_mcp_servers[i];
        UpstreamTarget target;
        target.name = server.name;
        target.transport = upstream_transport(server.transport);
        target.auth_type = server.auth_type;
        target.tool_prefix = server.tool_prefix;
        target.limits = limits;
        const std::string variable = upstream_url_variable(server.name);
        platform::EnvRead overridden = config::is_upstream_variable(variable)
                                           ? platform::read_env(variable)
                                           : platform::EnvRead{};
        const bool overriding = overridden.has_value() && !overridden.value.empty();
        target.url = overriding ? overridden.value : server.url;
        target.url_key = overriding ? variable : "proxy_mcp_servers." + server.name + ".url";
        // An address that cannot be read gets no token: where it would go cannot be told; a
        // token in the clear would be readable by anyone on the path. A host not chosen is
        // refused when the connection's requests are sent. Which secret goes is the user's: a
        // token_key the user did not write beside this URL is not even read.
        using Reason = http::CredentialRefusal::Reason;
        const auto& gate = http::process_credential_gate();
        std::optional<http::CredentialRefusal> refused;
        if (server.token_key && sends_token_kind(target.auth_type)) {
            refused = gate.check_secret(*server.token_key, target.url,
                                        "proxy_mcp_servers." + server.name + ".token_key",
                                        target.url_key);
            // A store that fails is treated like one that has no value: the server may not
            // need it.
            if (!refused)
                if (auto found = credentials.get(*server.token_key); found && *found)
                    target.token = std::move(**found);
            if (target.token)
                refused = gate.check(target.url, target.url_key);
        }
        if (refused && refused->reason != Reason::NotChosen) {
            refusals[i] = std::move(refused->text);
            targets.emplace_back();
            continue;
        }
        targets.emplace_back(std::move(target));
    }
    std::vector<PlannedUpstream> planned;
    planned.reserve(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i)
        planned.push_back(
            {config.proxy_mcp_servers[i].name, std::move(targets[i]), std::move(refusals[i])});
    return planned;
}

boost::asio::awaitable<ConnectedUpstreams>
connect_upstream_servers(const config::Config& config, const storage::CredentialStore& credentials,
                         UpstreamConnector connector, UpstreamLimits limits) {
    namespace asio = boost::asio;
    std::vector<PlannedUpstream> planned = plan_upstream_servers(config, credentials, limits);

    // Side by side, so that one silent server holds up none of the others; each within the
    // handshake limit of its own connection.
    const auto executor = co_await asio::this_coro::executor;
    using Operation =
        decltype(asio::co_spawn(executor, connector(UpstreamTarget{}), asio::deferred));
    std::vector<Operation> operations;
    std::vector<std::size_t> launched;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        if (!planned[i].target)
            continue;
        operations.push_back(
            asio::co_spawn(executor, connector(*planned[i].target), asio::deferred));
        launched.push_back(i);
    }
    std::vector<std::optional<core::Result<std::shared_ptr<UpstreamClient>>>> outcomes(
        planned.size());
    if (!operations.empty()) {
        auto joined = co_await asio::experimental::make_parallel_group(std::move(operations))
                          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
        auto& exceptions = std::get<1>(joined);
        auto& results = std::get<2>(joined);
        for (std::size_t k = 0; k < launched.size(); ++k) {
            if (exceptions[k])
                std::rethrow_exception(exceptions[k]);
            outcomes[launched[k]].emplace(std::move(results[k]));
        }
    }

    // Reported in configuration order, as the entries stand in the file.
    ConnectedUpstreams connected;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const std::string& name = planned[i].name;
        if (!planned[i].target) {
            warn_upstream_not_connected(name, planned[i].refusal);
            continue;
        }
        auto& outcome = *outcomes[i];
        if (!outcome) {
            if (is_handshake_timeout(outcome.error())) {
                warn_upstream_not_connected(name, handshake_timeout_text(limits.handshake));
                connected.timed_out.push_back(std::move(*planned[i].target));
            } else {
                warn_upstream_not_connected(name, outcome.error().to_string());
            }
            continue;
        }
        log_upstream_connected(*planned[i].target);
        connected.clients.push_back(std::move(*outcome));
    }
    co_return connected;
}

namespace {

std::string offered_name(std::string_view prefix, std::string_view name) {
    std::string offered;
    offered.reserve(prefix.size() + 2 + name.size());
    offered.append(prefix).append("__").append(name);
    return offered;
}

// What MCP allows a tool's name: 1 to 128 ASCII letters, digits, "_", "-" and ".". Clients
// refuse, or mangle, any other name; and a newline or a right-to-left mark in a name shown to
// the agent says something else than the tool is.
bool is_allowed_tool_name(std::string_view name) {
    constexpr std::size_t k_most = 128;
    if (name.empty() || name.size() > k_most)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return codec::ascii::is_letter(c) || codec::ascii::is_digit(c) || c == '_' || c == '-' ||
               c == '.';
    });
}

// A name as the log shows it: quoted, every byte outside printable ASCII as \x{hh}, and cut to
// its first bytes with its whole size after them.
std::string shown_tool_name(std::string_view name) {
    constexpr std::size_t k_shown_bytes = 64;
    std::string out = "\"";
    for (unsigned char c : name.substr(0, k_shown_bytes)) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            constexpr const char* k_hex = "0123456789abcdef";
            out += "\\x";
            out += k_hex[c >> 4];
            out += k_hex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    if (name.size() > k_shown_bytes)
        out += "\xE2\x80\xA6 (" + std::to_string(name.size()) + " bytes)";
    return out;
}

} // namespace

std::vector<ToolDefinition> offerable_tools(std::vector<ToolDefinition> tools,
                                            std::string_view prefix, std::string_view server) {
    // The log line names this many and counts the rest: a list of a million names is no reason
    // for a line of a million names.
    constexpr std::size_t k_named = 10;
    // The repeated names found by sorting the places of the tools by name, the first place of a
    // name first: four bytes a tool, where a set of the names would copy each.
    std::vector<std::uint32_t> order(tools.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::ranges::stable_sort(order, [&tools](std::uint32_t a, std::uint32_t b) {
        return tools[a].name < tools[b].name;
    });
    std::vector<bool> again(tools.size());
    for (std::size_t i = 1; i < order.size(); ++i)
        again[order[i]] = tools[order[i]].name == tools[order[i - 1]].name;
    order = {};
    std::string named;
    std::size_t left_out = 0;
    const auto leave_out = [&](const std::string& shown_as, std::string_view why) {
        if (left_out++ < k_named)
            named.append(named.empty() ? "" : ", ").append(shown_tool_name(shown_as)).append(why);
    };
    // Kept in place, in their order: the list is never held twice.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        ToolDefinition& tool = tools[i];
        const std::string offered = offered_name(prefix, tool.name);
        if (tool.name.empty() || !is_allowed_tool_name(offered)) {
            leave_out(offered, "");
            continue;
        }
        if (again[i]) {
            leave_out(offered, " again");
            continue;
        }
        if (kept != i)
            tools[kept] = std::move(tool);
        ++kept;
    }
    tools.erase(tools.begin() + static_cast<std::ptrdiff_t>(kept), tools.end());
    if (left_out == 0)
        return tools;
    if (left_out > k_named)
        named += " and " + std::to_string(left_out - k_named) + " more";
    log::warn(log::targets::mcp_proxy,
              "Proxy '" + std::string(server) + "': leaving out " + std::to_string(left_out) +
                  " upstream tools whose names MCP does not allow (1 to 128 letters, digits, '_', "
                  "'-' or '.') or that came before: " +
                  named);
    return tools;
}

std::vector<ToolDefinition> prefixed_tool_definition(const UpstreamClient& client) {
    std::vector<ToolDefinition> offered;
    offered.reserve(client.tools().size());
    for (const auto& tool : client.tools()) {
        ToolDefinition definition;
        definition.name = offered_name(client.tool_prefix(), tool.name);
        definition.description = "[" + client.name() + "] " + tool.description;
        definition.input_schema = tool.input_schema;
        definition.annotations = tool.annotations;
        definition.meta = tool.meta;
        offered.push_back(std::move(definition));
    }
    return offered;
}

std::string write_offered_tools(const std::vector<ToolDefinition>& tools, std::string_view prefix,
                                std::string_view server) {
    // Measured first and written into room made once: kept for the session, a list grown into
    // its place would hold up to twice its length while it grows, and as much again to shrink.
    std::size_t size = tools.empty() ? 0 : tools.size() - 1;
    const std::size_t server_size = json::escaped_size(server);
    for (const auto& tool : tools) {
        size += std::string_view(R"({"name":"","description":"[] ","inputSchema":})").size() +
                json::escaped_size(offered_name(prefix, tool.name)) + server_size +
                json::escaped_size(tool.description) + json::written_size(tool.input_schema);
        if (tool.annotations)
            size += std::string_view(R"(,"annotations":)").size() +
                    json::written_size(*tool.annotations);
        if (tool.meta)
            size += std::string_view(R"(,"_meta":)").size() + json::written_size(*tool.meta);
    }
    std::string out;
    out.reserve(size);
    for (const auto& tool : tools) {
        if (!out.empty())
            out += ',';
        out += R"({"name":")";
        json::write_escaped(out, offered_name(prefix, tool.name));
        out += R"(","description":"[)";
        json::write_escaped(out, server);
        out += "] ";
        json::write_escaped(out, tool.description);
        out += R"(","inputSchema":)";
        json::write_to(out, tool.input_schema);
        if (tool.annotations) {
            out += R"(,"annotations":)";
            json::write_to(out, *tool.annotations);
        }
        if (tool.meta) {
            out += R"(,"_meta":)";
            json::write_to(out, *tool.meta);
        }
        out += '}';
    }
    return out;
}

std::shared_ptr<const std::string> kept_offered_tools(const std::vector<ToolDefinition>& tools,
                                                      std::string_view prefix,
                                                      std::string_view server) {
    // Checked once here, where it is made, rather than by each answer that sends it.
    std::string text = write_offered_tools(tools, prefix, server);
    if (!codec::utf8::is_valid(text))
        text = codec::utf8::lossy(text);
    return std::make_shared<const std::string>(std::move(text));
}

void UpstreamClient::set_tools(std::vector<ToolDefinition> tools) {
    m_tools_text = kept_offered_tools(tools, m_tool_prefix, m_name);
    m_tools = std::move(tools);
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

bool offer_upstream_tools(const UpstreamClients& clients, codec::NearestName& nearest) {
    for (const auto& client : clients) {
        for (const auto& tool : client->tools()) {
            if (core::call_stopped())
                return false;
            nearest.offer({client->tool_prefix(), "__", tool.name});
        }
    }
    return true;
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
