// The client of one upstream MCP server: connecting, the handshake, tools/list and tools/call,
// and the operations over every connected server.
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "codec/record.hpp"
#include "core/duration_text.hpp"
#include "core/off_loop.hpp"
#include "core/version.hpp"
#include "http/credential_gate.hpp"
#include "log/log.hpp"
#include "log/secrets.hpp"
#include "log/targets.hpp"
#include "mcp/read_value.hpp"
#include "mcp/upstream.hpp"
#include "mcp/upstream_link.hpp"

namespace tavrel::mcp {

namespace json = codec::json;

namespace {

// The protocol version this client asks for.
constexpr std::string_view k_upstream_protocol_version = "2025-11-25";

// The tools/list result: "tools" once, everything else (a pagination cursor) passed over.
struct UpstreamToolsList {
    json::Value tools;
};

constexpr auto record_of(codec::Tag<UpstreamToolsList>) {
    return codec::record<UpstreamToolsList>("ToolsList",
                                            codec::field("tools", &UpstreamToolsList::tools));
}

// The credentials this process holds masked in every text a server answers, a tool's result or
// its description (mask_held_secrets_in of a value).
void mask_held_secrets_in(json::Object& object) {
    json::Value whole(std::move(object));
    mcp::mask_held_secrets_in(whole);
    object = std::move(whole.as_object());
}

// JSON text with the credentials this process holds masked in every string as it reads: in one
// pass over the text when it holds no escape (its strings are then their own bytes), else through
// its value, so that a server's escaped spelling of a key ("\u0067hp_...") is masked too.
std::string masked_json_text(std::string text) {
    if (text.find('\\') == std::string::npos)
        return without_held_secrets_in_json(std::move(text));
    auto value = parse_json_text(text);
    if (!value)
        return without_held_secrets_in_json(std::move(text));
    mcp::mask_held_secrets_in(*value);
    return json::write(*value);
}

void mask_held_secrets_in(ToolCallResult& result) {
    for (auto& item : result.content) {
        if (auto* text = std::get_if<TextContent>(&item.value)) {
            text->text = log::mask_held_secrets(std::move(text->text));
            mask_held_secrets_in(text->extra);
        } else {
            mask_held_secrets_in(std::get<OtherContent>(item.value).item);
        }
    }
    if (result.structured_content)
        result.structured_content = masked_json_text(std::move(*result.structured_content));
}

void mask_held_secrets_in(ToolDefinition& tool) {
    tool.name = log::mask_held_secrets(std::move(tool.name));
    tool.description = log::mask_held_secrets(std::move(tool.description));
    mcp::mask_held_secrets_in(tool.input_schema);
    if (tool.annotations)
        mcp::mask_held_secrets_in(*tool.annotations);
    if (tool.meta)
        mcp::mask_held_secrets_in(*tool.meta);
}

// A tools/call result read, and masked, on the blocking pool: both grow with it.
ReadResult<ToolCallResult> read_masked_result(json::Value result) {
    auto read = read_passed_tool_call_result(std::move(result));
    if (read)
        mask_held_secrets_in(*read);
    return read;
}

// What a tools/list result gives the client, worked out on the blocking pool: the tools it can
// offer, masked, and their written form; or why it gave none.
struct ListedTools {
    std::vector<ToolDefinition> tools;
    std::shared_ptr<const std::string> text;
    std::string unreadable;
};

ListedTools read_listed_tools(json::Value result, const std::string& prefix,
                              const std::string& server) {
    ListedTools out;
    // "tools" is taken out before the record is read, which would copy it; a "tools" given twice
    // stays, for the reader to refuse.
    json::Value tools;
    if (json::Value* found = only_member(result, "tools"))
        tools = std::exchange(*found, json::Value(nullptr));
    auto listed = read_value<UpstreamToolsList>(result);
    if (!listed) {
        out.unreadable = std::move(listed.error());
        return out;
    }
    if (tools.is_null())
        tools = std::move(listed->tools);
    auto read = read_tool_list(std::move(tools), server);
    // Its elements went as they were read; the rest goes before the list is written.
    tools = json::Value();
    result = json::Value();
    if (!read) {
        out.unreadable = std::move(read.error());
        return out;
    }
    for (auto& tool : *read)
        mask_held_secrets_in(tool);
    out.tools = offerable_tools(std::move(*read), prefix, server);
    out.text = kept_offered_tools(out.tools, prefix, server);
    return out;
}

// Every byte a tab, or 32..255 but 127: what a header value may hold.
bool is_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 32 || c == 127))
            return false;
    }
    return true;
}

core::CoreError invalid_token() {
    return core::CoreError::config("Invalid token: failed to parse header value");
}

void warn_tools_kept(std::string_view server, std::string_view reason) {
    log::warn(log::targets::mcp_proxy, "Proxy '" + std::string(server) +
                                           "': tools/list gave no tools, keeping the previous "
                                           "list: " +
                                           std::string(reason));
}

} // namespace

UpstreamClient::UpstreamClient(std::string name, std::optional<std::string> tool_prefix)
    : m_name(std::move(name)), m_tool_prefix(tool_prefix ? std::move(*tool_prefix) : m_name) {}

UpstreamClient::~UpstreamClient() = default;

bool is_handshake_timeout(const core::CoreError& error) {
    // The handshake's own limit says nothing more; a request that ran out of its time within it
    // says which.
    return error.is(core::CoreError::Kind::Timeout) && error.message().empty();
}

std::string handshake_timeout_text(std::chrono::milliseconds limit) {
    return "no answer to its handshake within " + core::duration_text(limit);
}

boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamClient>>>
UpstreamClient::connect(UpstreamTarget target) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor,
                                    target.limits.handshake);
    // The loser is cancelled: an attempt past its limit stops its transfers at once.
    auto raced = co_await (establish(std::move(target)) ||
                           limit.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
    if (raced.index() == 1)
        co_return core::fail(core::CoreError::timeout());
    co_return std::move(std::get<0>(raced));
}

boost::asio::awaitable<core::Result<std::shared_ptr<UpstreamClient>>>
UpstreamClient::establish(UpstreamTarget target) {
    LinkSettings settings;
    settings.name = target.name;
    settings.url = target.url;
    settings.url_key = target.url_key;
    settings.limits = target.limits;
    if (target.token && (target.auth_type == "bearer" || target.auth_type == "api_key")) {
        // An address that cannot be read gets no token: where it would go cannot be told; a
        // token in clear text could be read by anyone on the way. A host not chosen is refused
        // by the link's own requests, which say which of them it was.
        using Reason = http::CredentialRefusal::Reason;
        auto refused = http::process_credential_gate().check(target.url, target.url_key);
        if (refused &&
            (refused->reason == Reason::Unreadable || refused->reason == Reason::ClearText))
            co_return core::fail(core::CoreError::config(std::move(refused->text)));
        if (target.auth_type == "bearer") {
            std::string value = "Bearer " + *target.token;
            if (!is_header_value(value))
                co_return core::fail(invalid_token());
            settings.auth.emplace_back("Authorization", std::move(value));
        } else {
            if (!is_header_value(*target.token))
                co_return core::fail(invalid_token());
            settings.auth.emplace_back("X-API-Key", *target.token);
        }
    }

    std::shared_ptr<http::HttpClient> http;
    try {
        http = std::make_shared<http::HttpClient>();
    } catch (const std::exception& e) {
        co_return core::fail(
            core::CoreError::http(std::string("Failed to build HTTP client: ") + e.what()));
    }

    auto client =
        std::make_shared<UpstreamClient>(std::move(target.name), std::move(target.tool_prefix));
    settings.tools_changed = client->m_tools_changed;
    // Each co_await a statement of its own: GCC 12 destroys the result of a co_await inside a
    // conditional expression twice.
    core::Result<std::shared_ptr<UpstreamLink>> link;
    if (target.transport == UpstreamTransport::StreamableHttp) {
        link = co_await open_streamable_http_link(std::move(settings), std::move(http));
    } else {
        auto background = co_await boost::asio::this_coro::executor;
        link = co_await open_sse_link(std::move(settings), std::move(http), std::move(background));
    }
    if (!link)
        co_return core::fail(std::move(link).error());
    client->m_link = std::move(*link);
    if (auto shaken = co_await client->initialize(); !shaken)
        co_return core::fail(std::move(shaken).error());
    co_return client;
}

boost::asio::awaitable<core::Result<void>> UpstreamClient::initialize() {
    json::Object client_info;
    client_info.append("name", "tavrel-mcp-proxy");
    client_info.append("version", std::string(core::version()));
    json::Object params;
    params.append("protocolVersion", std::string(k_upstream_protocol_version));
    params.append("capabilities", json::Object{});
    params.append("clientInfo", std::move(client_info));

    const json::Value whole(std::move(params));
    bool ignored = false;
    auto answered = co_await m_link->request("initialize", LentParams{&whole}, ignored);
    if (!answered)
        co_return core::fail(std::move(answered).error());
    const JsonRpcResponse& reply = *answered;
    if (reply.error)
        co_return core::fail(core::CoreError::http("Initialize failed: " + reply.error->message));
    // Later messages name the version the server settled on, which may be older than ours.
    std::string version(k_upstream_protocol_version);
    if (reply.result) {
        if (const json::Value* agreed = reply.result->find("protocolVersion");
            agreed && agreed->is_string())
            version = agreed->as_string();
    }
    m_link->set_protocol_version(std::move(version));
    // Servers may refuse every request before it (those built on the Python SDK do).
    if (auto told = co_await m_link->notify("notifications/initialized", std::nullopt); !told)
        log::warn(log::targets::mcp_proxy,
                  "Proxy '" + m_name +
                      "': the initialized notification failed: " + told.error().to_string());
    log::info(log::targets::mcp_proxy, "Proxy '" + m_name + "' initialized");
    co_return core::Result<void>{};
}

boost::asio::awaitable<core::Result<JsonRpcResponse>>
UpstreamClient::send_request(std::string method, std::optional<json::Value> params) {
    co_return co_await send_lent(std::move(method), LentParams{params ? &*params : nullptr});
}

boost::asio::awaitable<core::Result<JsonRpcResponse>> UpstreamClient::send_lent(std::string method,
                                                                                LentParams params) {
    if (!m_link)
        co_return core::fail(core::CoreError::http("Proxy '" + m_name + "' is not connected")
                                 .refused(core::CoreError::Refusal::NotConnected));
    bool session_lost = false;
    auto answered = co_await m_link->request(method, params, session_lost);
    if (!session_lost)
        co_return std::move(answered);
    log::info(log::targets::mcp_proxy, "Proxy '" + m_name + "': the server lost the session (" +
                                           answered.error().to_string() + "); connecting again");
    if (auto again = co_await m_link->reestablish(); !again)
        co_return core::fail(std::move(again).error());
    if (auto shaken = co_await initialize(); !shaken)
        co_return core::fail(std::move(shaken).error());
    bool lost_again = false;
    auto retried = co_await m_link->request(std::move(method), params, lost_again);
    co_return std::move(retried);
}

boost::asio::awaitable<core::Result<void>> UpstreamClient::list_tools() {
    // A change the server tells from here on is one this list may not hold yet.
    (void)take_tools_changed();
    auto answered = co_await send_request("tools/list", std::nullopt);
    if (!answered)
        co_return core::fail(std::move(answered).error());
    JsonRpcResponse& reply = *answered;
    if (reply.error) {
        warn_tools_kept(m_name, "the server answered with an error: " + reply.error->message);
        co_return core::Result<void>{};
    }
    if (!reply.result) {
        warn_tools_kept(m_name, "the reply has no result");
        co_return core::Result<void>{};
    }
    // Named: GCC 12 destroys a lambda made inside a co_await's arguments twice.
    auto read = [result = std::move(*reply.result), prefix = m_tool_prefix,
                 name = m_name]() mutable {
        return read_listed_tools(std::move(result), prefix, name);
    };
    auto listed = co_await core::run_off_loop<ListedTools>(
        std::make_shared<std::atomic<bool>>(false), std::move(read));
    if (!listed)
        co_return core::fail(core::CoreError::http("stopped"));
    if (!listed->unreadable.empty()) {
        warn_tools_kept(m_name, "unreadable result: " + listed->unreadable);
        co_return core::Result<void>{};
    }
    m_tools = std::move(listed->tools);
    m_tools_text = std::move(listed->text);
    log::info(log::targets::mcp_proxy,
              "Proxy '" + m_name + "': fetched " + std::to_string(m_tools.size()) + " tools");
    co_return core::Result<void>{};
}

boost::asio::awaitable<core::Result<ToolCallResult>>
UpstreamClient::call_tool(std::string name, const CallArguments& arguments) {
    // Written into the request as the client wrote them, never built: the caller holds them
    // once, for a fallback after this call among others.
    const json::Value tool(std::move(name));
    const std::string_view none = "{}";
    const LentMember params[] = {
        {"name", &tool},
        {"arguments", nullptr, arguments.empty() ? none : std::string_view(arguments.text())}};
    auto answered = co_await send_lent("tools/call", LentParams{nullptr, params});
    if (!answered)
        co_return core::fail(std::move(answered).error());
    JsonRpcResponse& reply = *answered;
    if (reply.error)
        co_return ToolCallResult::error(reply.error->message);
    if (!reply.result)
        co_return ToolCallResult::error("Empty response from upstream");
    // Named: GCC 12 destroys a lambda made inside a co_await's arguments twice.
    auto read = [result = std::move(*reply.result)]() mutable {
        return read_masked_result(std::move(result));
    };
    auto result = co_await core::run_off_loop<ReadResult<ToolCallResult>>(
        std::make_shared<std::atomic<bool>>(false), std::move(read));
    if (!result)
        co_return core::fail(core::CoreError::http("stopped"));
    if (!*result)
        co_return core::fail(
            core::CoreError::invalid_data("Invalid tool result: " + result->error()));
    co_return std::move(**result);
}

boost::asio::awaitable<core::Result<void>> list_upstream_tools(const UpstreamClients& clients) {
    for (const auto& client : clients) {
        if (auto listed = co_await client->list_tools(); !listed)
            co_return std::move(listed);
    }
    co_return core::Result<void>{};
}

boost::asio::awaitable<std::optional<ToolCallResult>>
call_prefixed_tool(const UpstreamClients& clients, std::string name,
                   const CallArguments& arguments) {
    for (const auto& client : clients) {
        const std::string prefix = client->tool_prefix() + "__";
        if (!name.starts_with(prefix))
            continue;
        auto called = co_await client->call_tool(name.substr(prefix.size()), arguments);
        if (!called)
            co_return ToolCallResult::error("Proxy error: " + called.error().to_string());
        co_return std::move(*called);
    }
    co_return std::nullopt;
}

} // namespace tavrel::mcp
