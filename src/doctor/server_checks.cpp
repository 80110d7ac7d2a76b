// The checks of what the MCP server offers: the built-in tool switches, and every configured
// upstream MCP server, connected and asked for its tools.
#include <algorithm>
#include <chrono>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "catalog/catalog.hpp"
#include "core/error.hpp"
#include "doctor/checks.hpp"
#include "doctor/credentials.hpp"
#include "doctor/server_checks.hpp"
#include "doctor/time_limit.hpp"
#include "http/credential_gate.hpp"
#include "mcp/protocol.hpp"
#include "mcp/upstream.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::doctor {

namespace json = codec::json;

namespace {

json::Array text_array(const std::vector<std::string>& texts) {
    json::Array array;
    for (const auto& text : texts)
        array.emplace_back(text);
    return array;
}

class BuiltinToolsCheck final : public DoctorCheck {
  public:
    std::string_view id() const override { return "mcp.tools"; }
    std::string_view name() const override { return "Built-in MCP tools configuration"; }
    std::string_view category() const override { return category::mcp_server; }
    boost::asio::awaitable<CheckResult> run(const DoctorContext& context) const override {
        co_return check_builtin_tools(*this, context);
    }
};

class ProxyServersCheck final : public DoctorCheck {
  public:
    std::string_view id() const override { return "proxy.servers"; }
    std::string_view name() const override { return "Proxy MCP server connectivity"; }
    std::string_view category() const override { return category::proxy; }
    boost::asio::awaitable<CheckResult> run(const DoctorContext& context) const override {
        co_return co_await check_proxy_servers(*this, context);
    }
};

} // namespace

std::vector<std::string> unknown_tool_names(const std::vector<std::string>& disabled,
                                            const std::vector<std::string>& enabled) {
    std::vector<std::string> unknown;
    for (const auto* list : {&disabled, &enabled})
        for (const auto& name : *list)
            if (!catalog::is_builtin_tool_name(name))
                unknown.push_back(name);
    return unknown;
}

CheckResult check_builtin_tools(const DoctorCheck& check, const DoctorContext& context) {
    if (!context.config)
        return skipped_result(check, "Skipped because config could not be loaded");
    const auto& tools = context.config->builtin_tools;
    if (!tools.enabled.empty() && !tools.disabled.empty()) {
        const auto error = core::CoreError::config(
            "builtin_tools: 'disabled' and 'enabled' are mutually exclusive, use only one");
        auto result =
            make_result(check, CheckStatus::Error,
                        "Built-in MCP tools configuration is invalid: " + error.to_string());
        if (context.verbose)
            result.details = json::Object{{"disabled", text_array(tools.disabled)},
                                          {"enabled", text_array(tools.enabled)}};
        return result;
    }
    const auto unknown = unknown_tool_names(tools.disabled, tools.enabled);
    const std::string_view mode = !tools.enabled.empty()    ? "whitelist"
                                  : !tools.disabled.empty() ? "blacklist"
                                                            : "default";
    CheckResult result;
    if (!unknown.empty())
        result = make_result(check, CheckStatus::Warning,
                             "Built-in MCP tools configuration contains " +
                                 std::to_string(unknown.size()) + " unknown tool name(s)");
    else if (mode == "whitelist")
        result = make_result(check, CheckStatus::Pass,
                             "Built-in MCP tools whitelist is valid (" +
                                 std::to_string(tools.enabled.size()) + " enabled)");
    else if (mode == "blacklist")
        result = make_result(check, CheckStatus::Pass,
                             "Built-in MCP tools blacklist is valid (" +
                                 std::to_string(tools.disabled.size()) + " disabled)");
    else
        result = make_result(check, CheckStatus::Pass,
                             "Built-in MCP tools configuration uses the default tool set");
    if (context.verbose)
        result.details = json::Object{{"mode", mode},
                                      {"known_tools_count", catalog::k_builtin_tool_names.size()},
                                      {"disabled", text_array(tools.disabled)},
                                      {"enabled", text_array(tools.enabled)},
                                      {"unknown_tools", text_array(unknown)}};
    return result;
}

std::string classify_proxy_error(std::string_view text) {
    const bool authentication = text.find("HTTP 401") != std::string_view::npos ||
                                text.find("HTTP 403") != std::string_view::npos ||
                                text.find("Invalid token") != std::string_view::npos;
    return (authentication ? "authentication failed: " : "connectivity failed: ") +
           std::string(text);
}

namespace {

bool is_authenticated(std::string_view auth_type) {
    return auth_type == "bearer" || auth_type == "api_key";
}

std::optional<mcp::UpstreamTransport> accepted_transport(std::string_view transport) {
    if (transport == "sse")
        return mcp::UpstreamTransport::ServerSentEvents;
    if (transport == "http" || transport == "streamable-http" || transport == "streamable_http")
        return mcp::UpstreamTransport::StreamableHttp;
    return std::nullopt;
}

json::Object entry_head(const config::ProxyMcpServerConfig& server) {
    return json::Object{{"name", server.name},
                        {"url", server.url},
                        {"auth_type", server.auth_type},
                        {"transport", server.transport}};
}

ProxyServerOutcome finish(json::Object entry, CheckStatus status, std::string message,
                          std::optional<std::string> fix_command = std::nullopt) {
    entry.append("status", status_name(status));
    entry.append("message", message);
    return ProxyServerOutcome{status, std::move(entry), std::move(fix_command)};
}

// A failed connection or tool list, by the kind of its error.
ProxyServerOutcome failed(json::Object entry, const core::CoreError& error,
                          const std::optional<std::string>& fix) {
    ProxyServerOutcome outcome =
        finish(std::move(entry), CheckStatus::Error, classify_proxy_error(error.to_string()), fix);
    outcome.timed_out = error.is(core::CoreError::Kind::Timeout);
    return outcome;
}

// The fix that provides an authenticated server's token, where the token may go to its address:
// to one that cannot be read, a host not trusted or another machine over plain http it is
// refused whatever its value, so providing it again mends nothing, and an agent told to trust
// the host would undo the refusal.
std::optional<std::string> token_fix(const DoctorContext& context,
                                     const config::ProxyMcpServerConfig& server) {
    if (!is_authenticated(server.auth_type) ||
        http::process_credential_gate().check(server.url,
                                              "proxy_mcp_servers." + server.name + ".url"))
        return std::nullopt;
    return set_secret_command(context, *server.token_key);
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto now = std::chrono::steady_clock::now();
    if (now < since)
        return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

// How far past the check's limit the connection's own limits lie, at the least.
constexpr std::chrono::milliseconds k_connection_grace{100};

// What happens after the token is known: connect, list, and the outcome. It owns everything it
// uses, so a wait that gave up on it may leave it to end on its own limits.
struct ProxyConnection {
    config::ProxyMcpServerConfig server;
    std::optional<std::string> token;
    mcp::UpstreamTransport transport = mcp::UpstreamTransport::ServerSentEvents;
    std::chrono::milliseconds limit{10000};
    // The fix that provides the server's token, for an authenticated server.
    std::optional<std::string> token_fix;
};

boost::asio::awaitable<ProxyServerOutcome> connect_and_list(ProxyConnection connection) {
    const auto& server = connection.server;
    const bool authenticated = is_authenticated(server.auth_type);
    const std::optional<std::string>& fix = connection.token_fix;
    auto entry = entry_head(server);
    entry.append("token_key", authenticated ? json::Value(*server.token_key) : json::Value());

    mcp::UpstreamTarget target;
    target.name = server.name;
    target.url = server.url;
    target.url_key = "proxy_mcp_servers." + server.name + ".url";
    target.transport = connection.transport;
    target.auth_type = server.auth_type;
    target.token = connection.token;
    target.tool_prefix = server.tool_prefix;
    // No phase may take longer than the check as a whole.
    target.limits = mcp::UpstreamLimits{connection.limit, connection.limit, connection.limit,
                                        connection.limit, connection.limit};

    const auto started = std::chrono::steady_clock::now();
    auto connected = co_await mcp::UpstreamClient::connect(std::move(target));
    if (!connected) {
        entry.append("latency_ms", elapsed_ms(started));
        co_return failed(std::move(entry), connected.error(), fix);
    }
    std::shared_ptr<mcp::UpstreamClient> client = std::move(*connected);
    // tools/list read here rather than through list_tools, which keeps the old list on an error
    // reply: the doctor must see that reply as the failure it is.
    auto answered = co_await client->send_request("tools/list", std::nullopt);
    core::Result<std::vector<mcp::ToolDefinition>> listed =
        core::fail(core::CoreError::invalid_data("the reply has no result"));
    if (!answered) {
        listed = core::fail(std::move(answered).error());
    } else if (answered->error) {
        listed = core::fail(
            core::CoreError::other("tools/list failed: " + answered->error->message + " (code " +
                                   std::to_string(answered->error->code) + ")"));
    } else if (answered->result) {
        const auto* tools = answered->result->find("tools");
        auto read = tools ? mcp::read_tool_list(*tools, server.name)
                          : mcp::ReadResult<std::vector<mcp::ToolDefinition>>(
                                tl::unexpected(std::string("the result has no tools array")));
        if (read)
            listed = std::move(*read);
        else
            listed = core::fail(core::CoreError::invalid_data(read.error()));
    }
    const auto latency = elapsed_ms(started);
    if (!listed) {
        entry.append("latency_ms", latency);
        co_return failed(std::move(entry), listed.error(), fix);
    }
    // Counted as the server offers them: names MCP refuses and repeats are left out.
    client->set_tools(mcp::offerable_tools(std::move(*listed), client->tool_prefix(), server.name));
    json::Array names;
    for (const auto& tool : mcp::prefixed_tool_definition(*client))
        names.emplace_back(tool.name);
    const auto count = names.size();
    json::Object full = entry_head(server);
    full.append("tool_prefix", client->tool_prefix());
    full.append("token_key", authenticated ? json::Value(*server.token_key) : json::Value());
    full.append("latency_ms", latency);
    full.append("tools_count", count);
    full.append("tools", std::move(names));
    client.reset();
    if (count == 0)
        co_return finish(std::move(full), CheckStatus::Warning, "connected but returned no tools");
    co_return finish(std::move(full), CheckStatus::Pass,
                     "connected and exposed " + std::to_string(count) + " tool(s)");
}

} // namespace

boost::asio::awaitable<ProxyServerOutcome>
check_proxy_server(const DoctorContext& context, const config::ProxyMcpServerConfig& server) {
    if (server.auth_type != "bearer" && server.auth_type != "api_key" && server.auth_type != "none")
        co_return finish(entry_head(server), CheckStatus::Error,
                         "Invalid auth_type '" + server.auth_type + "'");
    const auto transport = accepted_transport(server.transport);
    if (!transport)
        co_return finish(entry_head(server), CheckStatus::Error,
                         "Invalid transport '" + server.transport + "'");
    std::optional<std::string> token;
    if (is_authenticated(server.auth_type)) {
        if (!server.token_key)
            co_return finish(entry_head(server), CheckStatus::Error,
                             "Missing token_key for authenticated proxy");
        auto entry = entry_head(server);
        entry.append("token_key", *server.token_key);
        // The probe sends the secret where the server would: only to the URL the user wrote it
        // for, and a key named for another is not even read. An address that cannot be read is
        // the connection's to report.
        if (auto unbound = unbound_token_key(server))
            co_return finish(std::move(entry), CheckStatus::Error, std::move(*unbound));
        auto read = context.credential_store->get(*server.token_key);
        if (!read)
            co_return finish(std::move(entry), CheckStatus::Error, read.error().to_string());
        if (!*read)
            co_return finish(std::move(entry), CheckStatus::Error,
                             "Token not found in credential store",
                             set_secret_command(context, *server.token_key));
        token = std::move(**read);
    }
    const auto limit = context.services.network_time_limit;
    const auto wait = time_left(context.services);
    const auto started = std::chrono::steady_clock::now();
    // Built apart from the call: GCC 12 miscompiles a braced temporary as a coroutine's argument.
    ProxyConnection connection;
    connection.server = server;
    connection.token = std::move(token);
    connection.transport = *transport;
    // The check's own limit ends the wait. The connection's limits lie beyond it: equal ones
    // raced it, and the HTTP client's timer, run on a thread of its own, was seen to win on a
    // busy machine and answer the same silence with a text of its own ("POST failed: no reply
    // from ... within 300 ms").
    connection.limit = wait + std::max(wait / 4, k_connection_grace);
    connection.token_fix = token_fix(context, server);
    auto outcome = co_await within(connect_and_list(std::move(connection)), wait);
    // On a busy machine the connection's own time-out can still be seen before the check's
    // timer, whose turn came late: it is the silence the check's limit stands for, with the one
    // message for it.
    if (outcome && !outcome->timed_out)
        co_return std::move(*outcome);
    auto entry = entry_head(server);
    entry.append("token_key", is_authenticated(server.auth_type) ? json::Value(*server.token_key)
                                                                 : json::Value());
    entry.append("latency_ms", elapsed_ms(started));
    co_return finish(
        std::move(entry), CheckStatus::Error,
        classify_proxy_error("no answer within " + std::to_string(limit.count()) + " ms"),
        token_fix(context, server));
}

boost::asio::awaitable<CheckResult> check_proxy_servers(const DoctorCheck& check,
                                                        const DoctorContext& context) {
    if (!context.config)
        co_return skipped_result(check, "Skipped because config could not be loaded");
    const auto& servers = context.config->proxy_mcp_servers;
    if (servers.empty())
        co_return skipped_result(check, "Skipped because no proxy MCP servers are configured");

    // The servers are tested side by side, each within the network time limit, so that one
    // silent server does not hold up the others; the outcomes keep the configuration's order.
    auto executor = co_await boost::asio::this_coro::executor;
    using Operation = decltype(boost::asio::co_spawn(
        executor, check_proxy_server(context, servers.front()), boost::asio::deferred));
    std::vector<Operation> operations;
    for (const auto& server : servers)
        operations.push_back(boost::asio::co_spawn(executor, check_proxy_server(context, server),
                                                   boost::asio::deferred));
    auto [order, exceptions, outcomes] =
        co_await boost::asio::experimental::make_parallel_group(std::move(operations))
            .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);

    std::size_t reachable = 0;
    std::size_t warnings = 0;
    std::size_t failed = 0;
    std::optional<std::string> fix_command;
    json::Array entries;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        auto& outcome = outcomes[i];
        if (exceptions[i]) {
            auto entry = entry_head(servers[i]);
            outcome = finish(std::move(entry), CheckStatus::Error,
                             classify_proxy_error("the check of this server stopped"));
        }
        if (outcome.status == CheckStatus::Pass)
            ++reachable;
        else if (outcome.status == CheckStatus::Warning)
            ++warnings;
        else
            ++failed;
        if (!fix_command && outcome.fix_command)
            fix_command = outcome.fix_command;
        entries.emplace_back(std::move(outcome.entry));
    }
    CheckResult result;
    if (failed > 0)
        result = make_result(check, CheckStatus::Error,
                             "Proxy servers checked: " + std::to_string(reachable) +
                                 " reachable, " + std::to_string(warnings) + " warning(s), " +
                                 std::to_string(failed) + " failed");
    else if (warnings > 0)
        result = make_result(check, CheckStatus::Warning,
                             "Proxy servers checked: " + std::to_string(reachable) +
                                 " reachable, " + std::to_string(warnings) + " warning(s)");
    else
        result = make_result(check, CheckStatus::Pass,
                             "Proxy servers reachable: " + std::to_string(reachable));
    result.fix_command = std::move(fix_command);
    if (context.verbose)
        result.details = json::Object{{"servers", std::move(entries)}};
    co_return result;
}

std::unique_ptr<DoctorCheck> builtin_tools_check() {
    return std::make_unique<BuiltinToolsCheck>();
}

std::unique_ptr<DoctorCheck> proxy_servers_check() {
    return std::make_unique<ProxyServersCheck>();
}

} // namespace tavrel::doctor
