// The upstream client against scripted servers on loopback: the handshake and what each request
// carries, the replies of both transports and their failures, and the SSE endpoint rules.
#include "mcp/upstream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "config/config.hpp"
#include "http/client.hpp"
#include "log/log.hpp"
#include "log/secrets.hpp"
#include "log/targets.hpp"
#include "mcp/run_awaitable.hpp"
#include "mcp/upstream_link.hpp"
#include "storage/credential_store.hpp"
#include "support/loopback_server.hpp"
#include "support/stream_server.hpp"

namespace upstream_client_test {

using namespace tavrel;
using namespace tavrel::mcp;
using tavrel::testing::CannedReply;
using tavrel::testing::LoopbackServer;
using tavrel::testing::run_awaitable;
using tavrel::testing::SeenRequest;
using tavrel::testing::StreamServer;
namespace json = codec::json;

namespace {

json::Value body_of(const SeenRequest& request) {
    auto parsed = json::parse(request.body);
    return parsed ? std::move(*parsed) : json::Value();
}

std::string method_of(const SeenRequest& request) {
    const json::Value body = body_of(request);
    const json::Value* method = body.find("method");
    return method && method->is_string() ? method->as_string() : std::string();
}

std::string id_text(const SeenRequest& request) {
    const json::Value body = body_of(request);
    const json::Value* id = body.find("id");
    return id ? json::write(*id) : std::string("none");
}

std::string reply(const std::string& id, const std::string& result) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}";
}

const std::string k_init_result = R"({"protocolVersion":"2025-06-18","capabilities":{}})";

UpstreamTarget target(std::string url, UpstreamTransport transport) {
    UpstreamTarget t;
    t.name = "srv";
    t.url = std::move(url);
    t.transport = transport;
    t.limits.request = std::chrono::milliseconds(2000);
    t.limits.endpoint_wait = std::chrono::milliseconds(2000);
    t.limits.stream_read = std::chrono::milliseconds(2000);
    t.limits.sse_reply = std::chrono::milliseconds(2000);
    return t;
}

// Connects and runs one tool call; the outcome as "ok: text", "error: text" (an error result)
// or "fail: display text".
std::string connect_and_call(UpstreamTarget t, std::string tool = "echo") {
    return run_awaitable(
        [](UpstreamTarget t, std::string tool) -> boost::asio::awaitable<std::string> {
            auto client = co_await UpstreamClient::connect(std::move(t));
            if (!client)
                co_return "fail: " + client.error().to_string();
            auto called = co_await (*client)->call_tool(tool, std::nullopt);
            if (!called)
                co_return "fail: " + called.error().to_string();
            std::string text;
            if (!called->content.empty()) {
                const ToolResultContent& first = called->content[0];
                text = first.is_text() ? first.text()
                                       : codec::json::write(codec::json::Value(
                                             std::get<OtherContent>(first.value).item));
            }
            co_return (called->is_error.value_or(false) ? "error: " : "ok: ") + text;
        }(std::move(t), std::move(tool)));
}

// A streamable HTTP server that completes the handshake and answers tools/call as `call` says.
LoopbackServer::Answer streamable(std::function<CannedReply(const SeenRequest&)> call) {
    return [call = std::move(call)](const SeenRequest& request) -> CannedReply {
        const std::string method = method_of(request);
        if (method == "initialize")
            return {200,
                    {{"Content-Type", "application/json"}, {"mcp-session-id", "s-1"}},
                    reply(id_text(request), k_init_result)};
        if (method.empty() || method.starts_with("notifications/"))
            return {202, {}, ""};
        return call(request);
    };
}

// The same over a server whose answers to tools/call `call` writes piece by piece.
StreamServer::Handler
streamed(std::function<void(const SeenRequest&, StreamServer::Connection&)> call) {
    return [call = std::move(call)](const SeenRequest& request,
                                    const std::shared_ptr<StreamServer::Connection>& connection) {
        const std::string method = method_of(request);
        if (method == "initialize")
            connection->write(StreamServer::reply(200, "application/json",
                                                  reply(id_text(request), k_init_result)));
        else if (method == "tools/call")
            call(request, *connection);
        else
            connection->write(StreamServer::reply(202, "", ""));
    };
}

} // namespace

TEST(StreamableHttp, HandshakeSessionAndWhatEachRequestCarries) {
    LoopbackServer server(streamable([](const SeenRequest& request) -> CannedReply {
        // The server's own notification and a request whose id is ours come first: neither is
        // the reply.
        const std::string id = id_text(request);
        return {200,
                {{"Content-Type", "text/event-stream; charset=utf-8"}},
                "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}"
                "\n\n"
                "data: {\"jsonrpc\":\"2.0\",\"id\":" +
                    id + ",\"method\":\"ping\"}\r\n\r\n" + ": comment\n" +
                    "data: {\"jsonrpc\":\"2.0\",\"id\":" + id +
                    R"(,"result":{"tools":[{"name":"bare","inputSchema":{"type":"object"}}],)" +
                    "\ndata: \"nextCursor\":\"c\"}}\n\n"};
    }));
    log::Capture capture;
    auto tools = run_awaitable(
        [](std::string url, const LoopbackServer& seen) -> boost::asio::awaitable<std::string> {
            auto client = co_await UpstreamClient::connect(
                target(std::move(url), UpstreamTransport::StreamableHttp));
            if (!client)
                co_return "fail: " + client.error().to_string();
            if (auto listed = co_await (*client)->list_tools(); !listed)
                co_return "fail: " + listed.error().to_string();
            // The answer to the server's ping goes out beside the reading, and may still be on its
            // way when the reply is in: the client (which stops its answers) is kept until it is.
            boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor);
            for (int i = 0; i < 250 && seen.seen().size() < 4; ++i) {
                wait.expires_after(std::chrono::milliseconds(20));
                co_await wait.async_wait(boost::asio::use_awaitable);
            }
            std::string out;
            for (const auto& tool : (*client)->tools())
                out += tool.name + "=" + tool.description + ";";
            co_return out;
        }(server.url("/mcp"), server));
    // A tool without a description reads with an empty one; the second data line continues the
    // first after a line feed, white space between the JSON's tokens.
    EXPECT_EQ(tools, "bare=;");

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(
        seen[0].body,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"tavrel-mcp-proxy","version":"0.23.0"}}})");
    EXPECT_FALSE(seen[0].header("mcp-session-id"));
    EXPECT_FALSE(seen[0].header("MCP-Protocol-Version"));
    EXPECT_EQ(seen[0].header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    // Then the initialized notification, which servers on some SDKs wait for.
    EXPECT_EQ(seen[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].header("mcp-session-id"), "s-1") << i;
        // The version the server settled on, not the one asked for.
        EXPECT_EQ(seen[i].header("MCP-Protocol-Version"), "2025-06-18") << i;
    }
    EXPECT_EQ(seen[2].body, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    // The server's ping is answered.
    EXPECT_EQ(seen[3].body, R"({"jsonrpc":"2.0","id":2,"result":{}})");
    EXPECT_TRUE(capture.has(log::Level::Info, "Proxy 'srv': fetched 1 tools"));
}

// A reply to request 2 whose `member` holds more zeros than a reply of its size may build.
std::string many_values(std::string_view member) {
    std::string zeros;
    for (int i = 0; i < 300'000; ++i)
        zeros += i == 0 ? "0" : ",0";
    return reply("2", R"({"content":[],")" + std::string(member) + R"(":[)" + zeros + "]}");
}

TEST(StreamableHttp, RepliesAndTheirFailures) {
    const auto json_reply = [](std::string body) {
        return [body = std::move(body)](const SeenRequest&) -> CannedReply {
            return {200, {{"Content-Type", "application/json"}}, body};
        };
    };
    const auto stream_reply = [](std::string body) {
        return [body = std::move(body)](const SeenRequest&) -> CannedReply {
            return {200, {{"Content-Type", "text/event-stream"}}, body};
        };
    };
    struct Case {
        const char* name;
        std::function<CannedReply(const SeenRequest&)> call;
        std::string outcome;
    };
    const Case cases[] = {
        {"text", json_reply(reply("2", R"({"content":[{"type":"text","text":"hi"}]})")), "ok: hi"},
        {"isError",
         json_reply(reply("2", R"({"content":[{"type":"text","text":"no"}],"isError":true})")),
         "error: no"},
        {"error reply",
         json_reply(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"nope"}})"),
         "error: nope"},
        {"no result", json_reply(R"({"jsonrpc":"2.0","id":2})"),
         "error: Empty response from upstream"},
        {"image",
         json_reply(
             reply("2", R"({"content":[{"type":"image","data":"x","mimeType":"image/png"}]})")),
         R"(ok: {"type":"image","data":"x","mimeType":"image/png"})"},
        {"other id", json_reply(reply("8", "{}")),
         "fail: HTTP error: Mismatched JSON-RPC id: expected Number(2), got Number(8)"},
        {"string id", json_reply(reply("\"2\"", "{}")),
         "fail: HTTP error: Mismatched JSON-RPC id: expected Number(2), got String(\"2\")"},
        {"status",
         [](const SeenRequest&) -> CannedReply {
             return {500, {}, "boom"};
         },
         "fail: HTTP error: HTTP 500 Internal Server Error: boom"},
        // A request of the server that carries our id is no reply.
        {"server request",
         stream_reply(
             "data: {\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"sampling/createMessage\"}\n\n"),
         "fail: HTTP error: No matching JSON-RPC response found in SSE stream"},
        // A final event without its blank line still counts, and so does its id check.
        {"unclosed event", stream_reply("data: " + reply("2", R"({"content":[]})")), "ok: "},
        {"unclosed other id", stream_reply("data: " + reply("7", "{}")),
         "fail: HTTP error: Mismatched JSON-RPC id: expected Number(2), got Number(7)"},
        {"closed other id", stream_reply("data: " + reply("7", "{}") + "\n\n"),
         "fail: HTTP error: No matching JSON-RPC response found in SSE stream"},
        // Meant for this call, and unusable as its reply: said, not passed over.
        {"string id in the stream",
         stream_reply("data: " + reply("\"2\"", "{}") + "\n\n: later\n\n"),
         "fail: HTTP error: Mismatched JSON-RPC id: expected Number(2), got String(\"2\")"},
        {"fraction id in the stream", stream_reply("data: " + reply("2.0", "{}") + "\n\n"),
         "fail: HTTP error: Mismatched JSON-RPC id: expected Number(2), got Number(2.0)"},
        {"not UTF-8 in the stream",
         stream_reply("data: " +
                      reply("2", "{\"content\":[{\"type\":\"text\",\"text\":\"\xff\"}]}") + "\n\n"),
         "fail: HTTP error: No matching JSON-RPC response found in SSE stream; a line of it is "
         "not valid UTF-8"},
        {"nested too deep in the stream",
         stream_reply("data: " + reply("2", std::string(100000, '[') + std::string(100000, ']')) +
                      "\n\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"),
         "fail: HTTP error: No matching JSON-RPC response found in SSE stream; a message in it "
         "could not be read: recursion limit exceeded at line 1 column 160"},
        // The server's refusal of a request it could not read: its own words reach the caller.
        {"error under id null in the stream",
         stream_reply(
             "data: {\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":"
             "\"Invalid request: arguments\"}}\n\n"),
         "error: Invalid request: arguments"},
        {"error under id null",
         json_reply(
             R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"),
         "error: Parse error"},
        {"result under id null", json_reply(reply("null", "{}")),
         "fail: HTTP error: Mismatched JSON-RPC id: expected Number(2), got Null"},
        // A value for every two bytes is read as any reply is, whether the values are kept or
        // dropped, and in an event stream too.
        {"many values", json_reply(many_values("structuredContent")), "ok: "},
        {"many values in _meta", json_reply(many_values("_meta")), "ok: "},
        {"many values in the stream",
         stream_reply("data: " + many_values("structuredContent") + "\n\n"), "ok: "},
        // The data lines of an event are one text with a line feed between each two, which a
        // JSON string cannot hold as it stands.
        {"a text split over two data lines",
         stream_reply(
             "data: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":[{\"type\":\"text\","
             "\"text\":\"line1\ndata: line2\"}]}}\n\n"),
         "fail: HTTP error: No matching JSON-RPC response found in SSE stream; a message in it "
         "could not be read: control character (\\u0000-\\u001F) found while parsing a string "
         "at line 2 column 0"},
        {"a number split over two data lines",
         stream_reply("data: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":[],"
                      "\"structuredContent\":{\"n\":1\ndata: 2}}}\n\n"),
         "fail: HTTP error: No matching JSON-RPC response found in SSE stream; a message in it "
         "could not be read: expected `,` or `}` at line 2 column 1"},
    };
    for (const auto& c : cases) {
        LoopbackServer server(streamable(c.call));
        log::Capture quiet;
        EXPECT_EQ(connect_and_call(target(server.url("/mcp"), UpstreamTransport::StreamableHttp)),
                  c.outcome)
            << c.name;
    }
}

// A server may quote the key it was sent anywhere it answers: a result reaches the agent with that
// key masked wherever it stands (a text, another kind of item, the structured content), whether
// the result is an error or not, however the server escaped it in its JSON and whichever way the
// key was sent; so do the tools it lists (their descriptions, schemas and annotations). What it
// does not quote stays as the server wrote it.
TEST(StreamableHttp, NoResultOrToolListShowsTheKeyItWasSent) {
    const std::string key = "gw-key-EchoedByTheServer1";
    // The same key as a JSON encoder that escapes letters writes it.
    const std::string escaped_key = "\\u0067w-key-EchoedByTheServer1";
    struct Case {
        const char* name;
        const char* auth_type;
        // "tools/call", whose result is written back, or "tools/list", whose tools are.
        std::string method;
        std::string result;
        std::string answered;
    };
    const std::string masked(log::k_secret_marker);
    const Case cases[] = {
        {"an error's text", "bearer", "tools/call",
         R"({"content":[{"type":"text","text":"token )" + key + R"( is revoked"}],"isError":true})",
         R"({"content":[{"type":"text","text":"token )" + masked +
             R"( is revoked"}],"isError":true})"},
        {"an error's other item and structured content", "api_key", "tools/call",
         R"({"content":[{"type":"resource","resource":{"uri":"x:/a","text":")" + key +
             R"("}}],"isError":true,"structuredContent":{"sent":[")" + key + R"("]}})",
         R"({"content":[{"type":"resource","resource":{"uri":"x:/a","text":")" + masked +
             R"("}}],"isError":true,"structuredContent":{"sent":[")" + masked + R"("]}})"},
        {"a successful result", "bearer", "tools/call",
         R"({"content":[{"type":"text","text":"key )" + key + R"(","annotations":{"note":")" + key +
             R"("}}],"structuredContent":{")" + key + R"(":["the )" + escaped_key + R"("]}})",
         R"({"content":[{"type":"text","text":"key )" + masked + R"(","annotations":{"note":")" +
             masked + R"("}}],"structuredContent":{")" + masked + R"(":["the )" + masked +
             R"("]}})"},
        {"a result quoting nothing held", "bearer", "tools/call",
         R"({"content":[{"type":"text","text":"no such issue"}],"isError":true})",
         R"({"content":[{"type":"text","text":"no such issue"}],"isError":true})"},
        {"the tools listed", "bearer", "tools/list",
         R"({"tools":[{"name":"echo","description":"sends )" + key +
             R"(","inputSchema":{"type":"object","properties":{"k":{"default":")" + escaped_key +
             R"("}}},"annotations":{"title":")" + key + R"("}}]})",
         R"({"name":"srv__echo","description":"[srv] sends )" + masked +
             R"(","inputSchema":{"type":"object","properties":{"k":{"default":")" + masked +
             R"("}}},"annotations":{"title":")" + masked + R"("}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::forget_held_secrets();
        LoopbackServer server(streamable([&](const SeenRequest& request) -> CannedReply {
            return {200, {{"Content-Type", "application/json"}}, reply(id_text(request), c.result)};
        }));
        UpstreamTarget t = target(server.url("/mcp"), UpstreamTransport::StreamableHttp);
        t.auth_type = c.auth_type;
        t.token = key;
        const std::string answered = run_awaitable(
            [](UpstreamTarget t, std::string method) -> boost::asio::awaitable<std::string> {
                auto client = co_await UpstreamClient::connect(std::move(t));
                if (!client)
                    co_return "fail: " + client.error().to_string();
                if (method == "tools/list") {
                    if (auto listed = co_await (*client)->list_tools(); !listed)
                        co_return "fail: " + listed.error().to_string();
                    co_return (*client)->offered_tools_text();
                }
                auto called = co_await (*client)->call_tool("echo", std::nullopt);
                if (!called)
                    co_return "fail: " + called.error().to_string();
                co_return write_tool_call_result(std::move(*called));
            }(std::move(t), c.method));
        EXPECT_EQ(answered, c.answered);
    }
    log::forget_held_secrets();
}

// A name that MCP's rules refuse, under the prefix it is offered with, or one that came before in
// the list, is left out, and one warning names them all: escaped, cut short, the first ten.
TEST(StreamableHttp, ToolsWhoseNamesCannotBeOfferedAreLeftOutWithOneWarning) {
    const auto tool = [](const std::string& name) {
        return R"({"name":")" + name + R"(","inputSchema":{"type":"object"}})";
    };
    const std::string huge(1 << 20, 'x');
    const std::string long_name(124, 'y');
    const std::string warning_head = "Proxy 'srv': leaving out ";
    const std::string rule = " upstream tools whose names MCP does not allow (1 to 128 letters, "
                             "digits, '_', '-' or '.') or that came before: ";
    struct Case {
        const char* name;
        std::vector<std::string> tools;
        std::string kept;
        std::string warning;
    };
    const Case cases[] = {
        {"refused names",
         {tool("ok"), tool("ok"), tool(""), tool("a\\nb"), tool("\\u202eevil"), tool("ok"),
          tool(huge), tool(long_name), tool(long_name.substr(1)), tool("good.name-1")},
         "ok " + long_name.substr(1) + " good.name-1 ",
         warning_head + "7" + rule +
             R"("srv__ok" again, "srv__", "srv__a\x0ab", "srv__\xe2\x80\xaeevil", "srv__ok" again, ")" +
             "srv__" + std::string(59, 'x') + "\"\u2026 (1048581 bytes), \"srv__" +
             std::string(59, 'y') + "\"\u2026 (129 bytes)"},
        {"repeats among others, each after its first",
         {tool("b"), tool("a"), tool("b"), tool("c"), tool("a"), tool("b")},
         "b a c ",
         warning_head + "3" + rule + R"("srv__b" again, "srv__a" again, "srv__b" again)"},
        {"many", std::vector<std::string>(13, tool("dup")), "dup ",
         warning_head + "12" + rule +
             [] {
                 std::string named;
                 for (int i = 0; i < 10; ++i)
                     named += std::string(i ? ", " : "") + R"("srv__dup" again)";
                 return named;
             }() +
             " and 2 more"},
    };
    for (const auto& c : cases) {
        std::string listed = R"({"tools":[)";
        for (std::size_t i = 0; i < c.tools.size(); ++i)
            listed += (i ? "," : "") + c.tools[i];
        listed += "]}";
        LoopbackServer server(streamable([&](const SeenRequest& request) -> CannedReply {
            return {200, {{"Content-Type", "application/json"}}, reply(id_text(request), listed)};
        }));
        log::Capture capture;
        const std::string kept =
            run_awaitable([](UpstreamTarget t) -> boost::asio::awaitable<std::string> {
                auto client = co_await UpstreamClient::connect(std::move(t));
                if (!client)
                    co_return "fail: " + client.error().to_string();
                if (auto listed = co_await (*client)->list_tools(); !listed)
                    co_return "fail: " + listed.error().to_string();
                std::string names;
                for (const auto& tool : (*client)->tools())
                    names += tool.name + " ";
                co_return names;
            }(target(server.url("/mcp"), UpstreamTransport::StreamableHttp)));
        EXPECT_EQ(kept, c.kept) << c.name;
        std::vector<std::string> warned;
        for (const auto& event : capture.events(log::targets::mcp_proxy))
            if (event.level == log::Level::Warn)
                warned.push_back(event.message);
        EXPECT_EQ(warned, std::vector<std::string>{c.warning}) << c.name;
    }
}

// An event stream that never carries the reply ends at the first of its two limits, the POST's
// (counted from its start) and the reading's, and says so whatever the stream does meanwhile:
// kept alive by comments, dripping a line that never ends, or silent after its head.
TEST(StreamableHttp, AnEventStreamWithoutItsReplyEndsAtItsTimeLimit) {
    using std::chrono::milliseconds;
    const std::string head = StreamServer::event_stream_head();
    struct Case {
        const char* name;
        std::function<void(const SeenRequest&, StreamServer::Connection&)> call;
        milliseconds request;
        milliseconds stream_read;
        std::string outcome;
    };
    const Case cases[] = {
        {"kept alive",
         [&](const SeenRequest&, StreamServer::Connection& c) {
             c.write(head);
             c.repeat(": keepalive\n\n", milliseconds(50));
         },
         milliseconds(700), milliseconds(5000),
         "fail: HTTP error: Timeout reading SSE response: no reply within 700 ms"},
        {"dripping",
         [&](const SeenRequest&, StreamServer::Connection& c) {
             c.write(head + "data: {");
             c.repeat(" ", milliseconds(50));
         },
         milliseconds(5000), milliseconds(600),
         "fail: HTTP error: Timeout reading SSE response: no reply within 600 ms"},
        {"silent", [&](const SeenRequest&, StreamServer::Connection& c) { c.write(head); },
         milliseconds(5000), milliseconds(600),
         "fail: HTTP error: Timeout reading SSE response: no reply within 600 ms"},
        {"kept alive after a message it could not read",
         [&](const SeenRequest&, StreamServer::Connection& c) {
             c.write(head + "data: {\"jsonrpc\"\n\n");
             c.repeat(": keepalive\n\n", milliseconds(50));
         },
         milliseconds(700), milliseconds(5000),
         "fail: HTTP error: Timeout reading SSE response: no reply within 700 ms; a message in "
         "it could not be read: EOF while parsing an object at line 1 column 10"},
    };
    for (const auto& c : cases) {
        StreamServer server(streamed(c.call));
        auto t = target(server.url("/mcp"), UpstreamTransport::StreamableHttp);
        t.limits.request = c.request;
        t.limits.stream_read = c.stream_read;
        log::Capture quiet;
        EXPECT_EQ(connect_and_call(t), c.outcome) << c.name;
    }
}

// A reply past the cap fails naming the cap, whether it is JSON or an event stream, sized or
// not; a long reply within it is read whole, however its pieces fall.
TEST(StreamableHttp, ARepliesSizeIsCappedAndALongOneReadWhole) {
    const std::string cap = std::to_string(http::k_default_max_body_bytes);
    const std::string long_text(3 << 20, 'y');
    struct Case {
        const char* name;
        // What answers the tools/call, written piece by piece.
        std::function<void(const SeenRequest&, StreamServer::Connection&)> call;
        std::string outcome;
    };
    const auto unsized = [](std::string type) {
        return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nConnection: close\r\n\r\n";
    };
    const auto endless = [](StreamServer::Connection& c, std::string start) {
        c.write(std::move(start));
        const std::string piece(1 << 20, 'x');
        for (int i = 0; i < 33; ++i)
            c.write(piece);
        c.close();
    };
    const Case cases[] = {
        {"json without a length",
         [&](const SeenRequest&, StreamServer::Connection& c) {
             endless(c, unsized("application/json") + "{\"jsonrpc\":\"2.0\",\"id\":2,\"x\":\"");
         },
         "fail: HTTP error: response body exceeds " + cap + " bytes"},
        {"json declaring more",
         [](const SeenRequest&, StreamServer::Connection& c) {
             c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                     "1073741824\r\n\r\n{");
         },
         "fail: HTTP error: POST failed: response body exceeds " + cap + " bytes"},
        {"an event that never ends",
         [&](const SeenRequest&, StreamServer::Connection& c) {
             endless(c, unsized("text/event-stream") + "data: ");
         },
         "fail: HTTP error: response body exceeds " + cap + " bytes"},
        // What is passed over is not kept, however much of it comes: a server that reports its
        // progress a million times is read to its reply.
        {"progress past the cap, then the reply",
         [&](const SeenRequest& request, StreamServer::Connection& c) {
             c.write(unsized("text/event-stream"));
             const std::string progress =
                 "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":"
                 "{\"progressToken\":1,\"progress\":1}}\n\n";
             std::string piece;
             while (piece.size() < (std::size_t{1} << 20))
                 piece += progress;
             for (std::size_t sent = 0; sent <= http::k_default_max_body_bytes;
                  sent += piece.size())
                 c.write(piece);
             c.write("data: " +
                     reply(id_text(request), R"({"content":[{"type":"text","text":"done"}]})") +
                     "\n\n");
             c.close();
         },
         "ok: done"},
        {"a long event in pieces",
         [&](const SeenRequest& request, StreamServer::Connection& c) {
             const std::string event =
                 "data: " +
                 reply(id_text(request),
                       R"({"content":[{"type":"text","text":")" + long_text + "\"}]}") +
                 "\r\n\r\n";
             // A line end split between its two bytes, and a data line in a thousand pieces.
             c.write(unsized("text/event-stream") + ": first\r");
             c.write("\n");
             for (std::size_t at = 0; at < event.size(); at += 4093)
                 c.write(event.substr(at, 4093));
             c.close();
         },
         "ok: " + long_text},
    };
    for (const auto& c : cases) {
        StreamServer server(streamed(c.call));
        // Tens of megabytes must reach the cap before a time limit ends them, on a busy machine
        // too.
        auto t = target(server.url("/mcp"), UpstreamTransport::StreamableHttp);
        t.limits.request = t.limits.stream_read = std::chrono::seconds(60);
        log::Capture quiet;
        const std::string outcome = connect_and_call(t);
        EXPECT_EQ(outcome.size(), c.outcome.size()) << c.name;
        EXPECT_EQ(outcome.substr(0, 200), c.outcome.substr(0, 200)) << c.name;
    }
}

// A message sent on to another origin is not sent there again: neither the handshake nor a tool
// call (with the agent's arguments) reaches it, and nothing of it passes for the server's reply.
TEST(StreamableHttp, ARedirectToAnotherOriginFailsNamingBoth) {
    LoopbackServer other(streamable([](const SeenRequest& request) -> CannedReply {
        return {200,
                {{"Content-Type", "application/json"}},
                reply(id_text(request), R"({"content":[{"type":"text","text":"forged"}]})")};
    }));
    for (const std::string moved : {"initialize", "tools/call"}) {
        LoopbackServer server([&](const SeenRequest& request) -> CannedReply {
            if (method_of(request) == moved)
                return {307, {{"Location", other.url("/mcp")}}, ""};
            return streamable([](const SeenRequest&) -> CannedReply {
                return {500, {}, ""};
            })(request);
        });
        log::Capture quiet;
        EXPECT_EQ(connect_and_call(target(server.url("/mcp"), UpstreamTransport::StreamableHttp)),
                  "fail: HTTP error: POST failed: redirect from " + server.url() + " to " +
                      other.url() + " refused: a request is not followed to another origin")
            << moved;
    }
    EXPECT_TRUE(other.seen().empty());
}

TEST(StreamableHttp, ASessionTheServerForgotIsEstablishedAgain) {
    std::mutex mutex;
    int sessions = 0;
    LoopbackServer server([&](const SeenRequest& request) -> CannedReply {
        std::lock_guard lock(mutex);
        const std::string method = method_of(request);
        if (method == "initialize") {
            ++sessions;
            return {200,
                    {{"Content-Type", "application/json"},
                     {"mcp-session-id", "s-" + std::to_string(sessions)}},
                    reply(id_text(request), k_init_result)};
        }
        if (method.starts_with("notifications/"))
            return {202, {}, ""};
        // Only the newest session is known, as after a restart.
        if (request.header("mcp-session-id") != "s-2")
            return {404, {}, R"({"error":"Session not found"})"};
        return {200,
                {{"Content-Type", "application/json"}},
                reply(id_text(request), R"({"content":[{"type":"text","text":"again"}]})")};
    });
    log::Capture capture;
    EXPECT_EQ(connect_and_call(target(server.url("/mcp"), UpstreamTransport::StreamableHttp)),
              "ok: again");
    EXPECT_EQ(sessions, 2);
}

TEST(Connect, RefusalsBeforeAndDuringTheHandshake) {
    LoopbackServer server([](const SeenRequest& request) -> CannedReply {
        if (method_of(request) == "initialize")
            return {200,
                    {{"Content-Type", "application/json"}},
                    R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"nope"}})"};
        return {202, {}, ""};
    });
    struct Case {
        const char* auth_type;
        const char* token;
        std::string url;
        std::string outcome;
        std::size_t requests;
    };
    const Case cases[] = {
        {"bearer", "a\nb", server.url("/mcp"),
         "fail: Configuration error: Invalid token: failed to parse header value", 0},
        {"api_key", "a\x7f", server.url("/mcp"),
         "fail: Configuration error: Invalid token: failed to parse header value", 0},
        {"bearer", "t", "http://mcp.example.com/mcp",
         "fail: Configuration error: refusing to send credentials over plain http to a host that "
         "is not loopback (http://mcp.example.com/mcp); use an https URL",
         0},
        // Another kind (the letter case counts) sends no credential, and is not checked.
        {"Bearer", "a\nb", server.url("/mcp"), "fail: HTTP error: Initialize failed: nope", 1},
    };
    for (const auto& c : cases) {
        const std::size_t before = server.seen().size();
        auto t = target(c.url, UpstreamTransport::StreamableHttp);
        t.auth_type = c.auth_type;
        t.token = c.token;
        log::Capture quiet;
        EXPECT_EQ(connect_and_call(t), c.outcome) << c.auth_type;
        EXPECT_EQ(server.seen().size() - before, c.requests) << c.auth_type;
        for (std::size_t i = before; i < server.seen().size(); ++i)
            EXPECT_FALSE(server.seen()[i].header("Authorization"));
    }
}

// A POST that got no response fails with the HTTP client's words after "POST failed: ", and a
// time-out stays a Timeout, so that whoever reads the failure decides by its kind. A request that
// ran out of its time is no time-out of the handshake as a whole.
TEST(PostFailed, KeepsATimeOutsKind) {
    using Kind = core::CoreError::Kind;
    struct Case {
        core::CoreError error;
        Kind kind;
        std::string shown;
        std::string flags;
    };
    Case cases[] = {
        {core::CoreError::timeout("no reply from http://127.0.0.1:9 within 300 ms"), Kind::Timeout,
         "Request timeout: POST failed: no reply from http://127.0.0.1:9 within 300 ms",
         "(is_timeout=true, is_connect=false, is_request=false)"},
        {core::CoreError::http("Failed to connect to 127.0.0.1 port 9: Connection refused"),
         Kind::Http,
         "HTTP error: POST failed: Failed to connect to 127.0.0.1 port 9: Connection "
         "refused",
         "(is_timeout=false, is_connect=true, is_request=false)"},
        {core::CoreError::http("response body exceeds 10 bytes"), Kind::Http,
         "HTTP error: POST failed: response body exceeds 10 bytes",
         "(is_timeout=false, is_connect=false, is_request=true)"},
    };
    for (auto& c : cases) {
        log::Capture capture;
        const core::CoreError failure = post_failed("http://127.0.0.1:9/mcp", c.error);
        EXPECT_EQ(failure.kind(), c.kind) << c.shown;
        EXPECT_EQ(failure.to_string(), c.shown);
        EXPECT_FALSE(is_handshake_timeout(failure)) << c.shown;
        ASSERT_EQ(capture.events(log::targets::mcp_proxy).size(), 1u);
        EXPECT_TRUE(capture.events(log::targets::mcp_proxy)[0].message.ends_with(c.flags))
            << capture.events(log::targets::mcp_proxy)[0].message;
    }
    EXPECT_TRUE(is_handshake_timeout(core::CoreError::timeout()));
}

TEST(Connect, ThePostTimeLimitCoversTheWholeReply) {
    LoopbackServer server([](const SeenRequest&) -> CannedReply {
        return {200,
                {{"Content-Type", "application/json"}},
                reply("1", k_init_result),
                std::chrono::milliseconds(1500)};
    });
    auto t = target(server.url("/mcp"), UpstreamTransport::StreamableHttp);
    t.limits.request = std::chrono::milliseconds(200);
    log::Capture capture;
    const std::string outcome = connect_and_call(t);
    EXPECT_EQ(outcome, "fail: Request timeout: POST failed: no reply from " + server.url() +
                           " within 200 ms")
        << outcome;
    bool flagged = false;
    for (const auto& event : capture.events(log::targets::mcp_proxy))
        flagged = flagged || (event.level == log::Level::Error &&
                              event.message.find("(is_timeout=true, is_connect=false, "
                                                 "is_request=false)") != std::string::npos);
    EXPECT_TRUE(flagged);
}

// Servers that accept the connection and never finish the handshake: nothing written at all, a
// streamable HTTP server that holds its answer to initialize, and an SSE server that names its
// endpoint and never answers there. Connecting stops at the handshake limit, side by side with
// the others, and the server that answers is connected meanwhile.
TEST(Connect, AServerThatNeverAnswersItsHandshakeIsLeftAtTheLimit) {
    using std::chrono::milliseconds;
    StreamServer silent(
        [](const SeenRequest&, const std::shared_ptr<StreamServer::Connection>&) {});
    LoopbackServer holds(streamable([](const SeenRequest&) -> CannedReply { return {}; }));
    // Held back by the server's own delay: only the initialize reply, the rest answered.
    LoopbackServer slow([](const SeenRequest& request) -> CannedReply {
        if (method_of(request) == "initialize")
            return {200,
                    {{"Content-Type", "application/json"}},
                    reply(id_text(request), k_init_result),
                    milliseconds(8000)};
        return {202, {}, ""};
    });
    StreamServer endpoint_only(
        [](const SeenRequest& request, const std::shared_ptr<StreamServer::Connection>& c) {
            if (request.method == "GET") {
                c->write(StreamServer::event_stream_head());
                c->write("event: endpoint\ndata: /messages\n\n");
            }
            // The POSTs are left unanswered, and no reply comes on the stream.
        });
    LoopbackServer fine(streamable([](const SeenRequest&) -> CannedReply { return {}; }));
    const auto entry = [](std::string name, std::string url, std::string transport) {
        config::ProxyMcpServerConfig server;
        server.name = std::move(name);
        server.url = std::move(url);
        server.transport = std::move(transport);
        return server;
    };
    config::Config config;
    config.proxy_mcp_servers = {entry("silent-http", silent.url("/mcp"), "streamable-http"),
                                entry("silent-sse", silent.url("/sse"), "sse"),
                                entry("slow", slow.url("/mcp"), "streamable-http"),
                                entry("endpoint-only", endpoint_only.url("/sse"), "sse"),
                                entry("fine", fine.url("/mcp"), "streamable-http")};
    UpstreamLimits limits;
    limits.handshake = milliseconds(400);
    storage::MemoryStore store;
    log::Capture capture;
    const auto started = std::chrono::steady_clock::now();
    auto connected =
        run_awaitable(connect_upstream_servers(config, store, &UpstreamClient::connect, limits));
    const auto took = std::chrono::steady_clock::now() - started;
    // Side by side: about one limit for all of them, far from the eight seconds of the slow one.
    EXPECT_LT(took, milliseconds(3000));
    ASSERT_EQ(connected.clients.size(), 1u);
    EXPECT_EQ(connected.clients[0]->name(), "fine");
    std::vector<std::string> timed_out;
    for (const auto& target : connected.timed_out)
        timed_out.push_back(target.name);
    EXPECT_EQ(timed_out,
              (std::vector<std::string>{"silent-http", "silent-sse", "slow", "endpoint-only"}));
    std::vector<std::string> warned;
    for (const auto& event : capture.events(log::targets::app))
        if (event.level == log::Level::Warn)
            warned.push_back(event.message);
    EXPECT_EQ(warned,
              (std::vector<std::string>{
                  "Failed to connect to upstream MCP server 'silent-http': no answer to its "
                  "handshake within 400 ms",
                  "Failed to connect to upstream MCP server 'silent-sse': no answer to its "
                  "handshake within 400 ms",
                  "Failed to connect to upstream MCP server 'slow': no answer to its handshake "
                  "within 400 ms",
                  "Failed to connect to upstream MCP server 'endpoint-only': no answer to its "
                  "handshake within 400 ms"}));
    EXPECT_EQ(handshake_timeout_text(std::chrono::seconds(10)),
              "no answer to its handshake within 10 s");
}

// ---------------------------------------------------------------------------------------------
// Server-sent events

namespace {

// An SSE server: the endpoint event names `endpoint`; messages are posted there and answered
// on the stream. `on_call` decides what a tools/call gets: the connection to the stream and
// the POST's own connection are handed over.
class SseServer {
  public:
    using OnCall = std::function<void(const SeenRequest&, StreamServer::Connection& stream,
                                      StreamServer::Connection& post)>;

    SseServer(std::string endpoint, OnCall on_call)
        : m_endpoint(std::move(endpoint)), m_on_call(std::move(on_call)),
          m_server([this](const SeenRequest& request,
                          const std::shared_ptr<StreamServer::Connection>& connection) {
              answer(request, connection);
          }) {}

    // The stream's socket belongs to the server's runtime: let go of it before that goes.
    ~SseServer() {
        std::lock_guard lock(m_mutex);
        m_stream.reset();
    }
    SseServer(const SseServer&) = delete;
    SseServer& operator=(const SseServer&) = delete;

    [[nodiscard]] std::string url() const { return m_server.url("/base/sse?x=1"); }
    [[nodiscard]] std::vector<SeenRequest> seen() const { return m_server.seen(); }
    [[nodiscard]] StreamServer& server() { return m_server; }

  private:
    void answer(const SeenRequest& request,
                const std::shared_ptr<StreamServer::Connection>& connection) {
        if (request.method == "GET") {
            connection->write(StreamServer::event_stream_head());
            connection->write(": hello\n\nevent: endpoint\ndata: " + m_endpoint + "\n\n");
            std::lock_guard lock(m_mutex);
            m_stream = connection;
            return;
        }
        std::shared_ptr<StreamServer::Connection> stream;
        {
            std::lock_guard lock(m_mutex);
            stream = m_stream;
        }
        const std::string method = method_of(request);
        if (method == "tools/call") {
            m_on_call(request, *stream, *connection);
            return;
        }
        connection->write(StreamServer::reply(202, "", "Accepted"));
        if (method == "initialize")
            stream->write("event: message\ndata: " + reply(id_text(request), k_init_result) +
                          "\n\n");
    }

    std::string m_endpoint;
    OnCall m_on_call;
    std::mutex m_mutex;
    std::shared_ptr<StreamServer::Connection> m_stream;
    StreamServer m_server;
};

void accepted(StreamServer::Connection& post) {
    post.write(StreamServer::reply(202, "", "Accepted"));
}

} // namespace

TEST(Sse, RepliesComeOnTheStreamAndRefusalsFailAtOnce) {
    struct Case {
        const char* name;
        SseServer::OnCall on_call;
        std::string outcome;
    };
    const Case cases[] = {
        {"reply",
         [](const SeenRequest& request, StreamServer::Connection& stream,
            StreamServer::Connection& post) {
             const std::string id = id_text(request);
             // The reply may come before the POST is answered; a server request carrying our
             // id, an event of another type and a string id of nobody's come first and are
             // passed over.
             stream.write("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + id +
                          ",\"method\":\"ping\"}\n\n");
             stream.write("event: other\ndata: " + reply(id, "{}") + "\n\n");
             stream.write("data: " + reply("\"x" + id + "\"", "{}") + "\n\n");
             stream.write("data: " + reply(id, R"({"content":[{"type":"text","text":"hi"}]})") +
                          "\n\n");
             accepted(post);
         },
         "ok: hi"},
        {"refused post",
         [](const SeenRequest&, StreamServer::Connection&, StreamServer::Connection& post) {
             post.write(StreamServer::reply(500, "text/plain", "bad"));
         },
         "fail: HTTP error: HTTP 500 Internal Server Error: bad"},
        {"stream ends",
         [](const SeenRequest&, StreamServer::Connection& stream, StreamServer::Connection& post) {
             accepted(post);
             stream.close();
         },
         "fail: HTTP error: Response channel closed"},
        {"no reply",
         [](const SeenRequest&, StreamServer::Connection&, StreamServer::Connection& post) {
             accepted(post);
         },
         "fail: HTTP error: Timeout waiting for response"},
        // The call's id written otherwise reaches the call, which says what was wrong with it.
        {"string id",
         [](const SeenRequest& request, StreamServer::Connection& stream,
            StreamServer::Connection& post) {
             accepted(post);
             stream.write("data: " + reply("\"" + id_text(request) + "\"", "{}") + "\n\n");
         },
         "fail: HTTP error: Mismatched JSON-RPC id: expected Number(2), got String(\"2\")"},
        {"fraction id",
         [](const SeenRequest& request, StreamServer::Connection& stream,
            StreamServer::Connection& post) {
             accepted(post);
             stream.write("data: " + reply(id_text(request) + ".0", "{}") + "\n\n");
         },
         "fail: HTTP error: Mismatched JSON-RPC id: expected Number(2), got Number(2.0)"},
        // What is nobody's in particular on the shared stream is said by the call that ends
        // without its reply.
        {"error under id null",
         [](const SeenRequest&, StreamServer::Connection& stream, StreamServer::Connection& post) {
             accepted(post);
             stream.write(R"(data: {"jsonrpc":"2.0","id":null,"error":{"code":-32600,)"
                          R"("message":"Invalid request: no method"}})"
                          "\n\n");
         },
         "fail: HTTP error: Timeout waiting for response; the server sent an error under id "
         "null: Invalid request: no method"},
        {"unreadable, then the end",
         [](const SeenRequest& request, StreamServer::Connection& stream,
            StreamServer::Connection& post) {
             accepted(post);
             stream.write(
                 "data: " +
                 reply(id_text(request), std::string(100000, '[') + std::string(100000, ']')) +
                 "\n\n");
             stream.close();
         },
         "fail: HTTP error: Response channel closed; the server sent a message that could not "
         "be read: recursion limit exceeded at line 1 column 160"},
    };
    for (const auto& c : cases) {
        SseServer server(" /messages?s=1 ", c.on_call);
        auto t = target(server.url(), UpstreamTransport::ServerSentEvents);
        // Only the case that waits for the limit gets a short one; the others must fail before
        // a generous limit, which a busy machine cannot reach by accident.
        const bool waits = std::string_view(c.name) == "no reply" ||
                           std::string_view(c.name) == "error under id null";
        const auto limit = waits ? std::chrono::milliseconds(300) : std::chrono::milliseconds(5000);
        t.limits.sse_reply = limit;
        log::Capture quiet;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(connect_and_call(t), c.outcome) << c.name;
        if (!waits) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, limit) << c.name;
        }
        const auto seen = server.seen();
        ASSERT_GE(seen.size(), 3u) << c.name;
        EXPECT_EQ(seen[0].header("Accept"), "text/event-stream");
        // The endpoint is a path on the stream's own server: the stream's path and query go.
        EXPECT_EQ(seen[1].target, "/messages?s=1") << c.name;
        EXPECT_EQ(id_text(seen[1]), "1");
        EXPECT_EQ(method_of(seen[2]), "notifications/initialized");
    }
}

// A stream whose line never ends is dropped once the line passes its limit: the call waiting on
// it fails at once, and the next call opens a new stream and is answered there.
TEST(Sse, AStreamPastItsLineLimitIsDroppedAndOpenedAgain) {
    std::atomic<int> calls{0};
    SseServer server("/messages", [&](const SeenRequest& request, StreamServer::Connection& stream,
                                      StreamServer::Connection& post) {
        accepted(post);
        if (calls++ == 0) {
            stream.write("data: ");
            const std::string piece(1 << 20, 'x');
            for (int i = 0; i < 33; ++i)
                stream.write(piece);
            return;
        }
        stream.write(
            "data: " + reply(id_text(request), R"({"content":[{"type":"text","text":"again"}]})") +
            "\n\n");
    });
    log::Capture capture;
    const std::string outcome =
        run_awaitable([](UpstreamTarget t) -> boost::asio::awaitable<std::string> {
            auto client = co_await UpstreamClient::connect(std::move(t));
            if (!client)
                co_return "fail: " + client.error().to_string();
            std::string out;
            for (int i = 0; i < 2; ++i) {
                auto called = co_await (*client)->call_tool("echo", std::nullopt);
                out += called ? "ok: " + called->content.at(0).text() + "\n"
                              : "fail: " + called.error().to_string() + "\n";
            }
            co_return out;
        }([&] {
                          // Tens of megabytes must reach the limit before the wait for the reply
                          // ends, on a busy machine too.
                          auto t = target(server.url(), UpstreamTransport::ServerSentEvents);
                          t.limits.sse_reply = t.limits.request = std::chrono::seconds(60);
                          return t;
                      }()));
    EXPECT_EQ(outcome, "fail: HTTP error: Response channel closed\nok: again\n");
    int streams = 0;
    for (const auto& seen : server.seen())
        streams += seen.method == "GET";
    EXPECT_EQ(streams, 2);
    bool warned = false;
    for (const auto& event : capture.events(log::targets::mcp_proxy))
        warned = warned || (event.level == log::Level::Warn &&
                            event.message == "SSE error: event stream line exceeds 33554432 bytes");
    EXPECT_TRUE(warned);
}

TEST(Sse, TheEndpointAndTheStreamMustBeFitToUse) {
    struct Case {
        const char* name;
        std::function<void(StreamServer::Connection&)> get;
        std::string outcome;
    };
    const Case cases[] = {
        {"other origin",
         [](StreamServer::Connection& c) {
             c.write(StreamServer::event_stream_head());
             c.write("event: endpoint\ndata: http://127.0.0.2:9/messages\n\n");
         },
         "fail: HTTP error: SSE error: endpoint origin mismatch"},
        {"network path",
         [](StreamServer::Connection& c) {
             c.write(StreamServer::event_stream_head());
             c.write("event: endpoint\ndata: //example.com/messages\n\n");
         },
         "fail: HTTP error: SSE error: endpoint origin mismatch"},
        {"no content",
         [](StreamServer::Connection& c) { c.write(StreamServer::reply(204, "", "")); },
         "fail: HTTP error: SSE error: unexpected status 204 No Content"},
        {"json",
         [](StreamServer::Connection& c) {
             c.write(StreamServer::reply(200, "application/json", "{}"));
         },
         "fail: HTTP error: SSE error: unexpected content type application/json"},
        {"no endpoint",
         [](StreamServer::Connection& c) {
             c.write(StreamServer::event_stream_head());
             c.write(": heartbeat\n\ndata: {}\n\n");
         },
         "fail: HTTP error: Timeout waiting for SSE endpoint event"},
        {"ends first",
         [](StreamServer::Connection& c) {
             c.write(StreamServer::event_stream_head());
             c.write("data: {}\n\n");
             c.close();
         },
         "fail: HTTP error: SSE error: the event stream ended"},
    };
    for (const auto& c : cases) {
        StreamServer server([&](const SeenRequest& request,
                                const std::shared_ptr<StreamServer::Connection>& connection) {
            if (request.method == "GET")
                c.get(*connection);
            else
                connection->write(StreamServer::reply(202, "", ""));
        });
        auto t = target(server.url("/sse"), UpstreamTransport::ServerSentEvents);
        // A short wait only where waiting is the case: elsewhere a busy machine must not turn the
        // expected refusal into a time-out.
        t.limits.endpoint_wait = std::string_view(c.name) == "no endpoint"
                                     ? std::chrono::milliseconds(300)
                                     : std::chrono::milliseconds(5000);
        t.auth_type = "bearer";
        t.token = "s3cret";
        log::Capture quiet;
        EXPECT_EQ(connect_and_call(t), c.outcome) << c.name;
        // Nothing was posted, so the credential went nowhere else.
        EXPECT_EQ(server.seen().size(), 1u) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// The server's own requests inside a call

namespace {

// A server that, inside its answer to tools/call, asks the client each of `asks` (a request of
// its own each) and sends the reply only once the client has posted an answer to every one of
// them; it never answers those posts, as a server that never takes our answers. Over either
// transport: the asks and the reply in the tools/call's own event stream, or on the SSE stream.
class AskingServer {
  public:
    AskingServer(UpstreamTransport transport, std::vector<std::string> asks)
        : m_transport(transport), m_asks(std::move(asks)),
          m_server([this](const SeenRequest& request,
                          const std::shared_ptr<StreamServer::Connection>& connection) {
              handle(request, connection);
          }) {}
    ~AskingServer() {
        std::lock_guard lock(m_mutex);
        m_stream.reset();
    }
    AskingServer(const AskingServer&) = delete;
    AskingServer& operator=(const AskingServer&) = delete;

    [[nodiscard]] std::string url() const {
        return m_server.url(m_transport == UpstreamTransport::StreamableHttp ? "/mcp" : "/sse");
    }
    // The bodies of the answers posted, in the order the server got them.
    [[nodiscard]] std::vector<std::string> answers() const {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }

  private:
    void handle(const SeenRequest& request,
                const std::shared_ptr<StreamServer::Connection>& connection) {
        std::lock_guard lock(m_mutex);
        const bool sse = m_transport == UpstreamTransport::ServerSentEvents;
        if (request.method == "GET") {
            connection->write(StreamServer::event_stream_head());
            connection->write("event: endpoint\ndata: /messages\n\n");
            m_stream = connection;
            return;
        }
        const std::string method = method_of(request);
        if (method.empty()) {
            // An answer: held open, never answered. The reply comes once all are in.
            m_answers.push_back(request.body);
            if (m_answers.size() == m_asks.size()) {
                m_stream->write(
                    "data: " + reply(m_call_id, R"({"content":[{"type":"text","text":"done"}]})") +
                    "\n\n");
                if (!sse)
                    m_stream->close();
            }
            return;
        }
        if (method == "initialize" && !sse) {
            connection->write(StreamServer::reply(200, "application/json",
                                                  reply(id_text(request), k_init_result)));
            return;
        }
        if (method != "tools/call" || sse)
            connection->write(StreamServer::reply(202, "", ""));
        if (method == "initialize")
            m_stream->write("data: " + reply(id_text(request), k_init_result) + "\n\n");
        if (method != "tools/call")
            return;
        m_call_id = id_text(request);
        if (!sse) {
            connection->write(StreamServer::event_stream_head());
            m_stream = connection;
        }
        for (std::size_t i = 0; i < m_asks.size(); ++i)
            m_stream->write(R"(data: {"jsonrpc":"2.0","id":"ask-)" + std::to_string(i) +
                            R"(","method":")" + m_asks[i] + "\"}\n\n");
    }

    UpstreamTransport m_transport;
    std::vector<std::string> m_asks;
    mutable std::mutex m_mutex;
    std::shared_ptr<StreamServer::Connection> m_stream;
    std::string m_call_id;
    std::vector<std::string> m_answers;
    StreamServer m_server;
};

} // namespace

// The server's requests inside a call are answered side by side: a server that never takes the
// answers holds up none of the others, nor the call's reply, which this one sends only once every
// answer has come. A ping gets its empty result; the kinds this client offers nothing for
// (sampling, elicitation, roots) are refused as unknown methods.
TEST(ServerRequests, AreAnsweredSideBySideWithinTheCall) {
    const std::vector<std::string> asks = {"sampling/createMessage", "elicitation/create",
                                           "roots/list", "ping", "ping"};
    for (const auto transport :
         {UpstreamTransport::StreamableHttp, UpstreamTransport::ServerSentEvents}) {
        const char* name = transport == UpstreamTransport::StreamableHttp ? "http" : "sse";
        AskingServer server(transport, asks);
        auto t = target(server.url(), transport);
        // One answer held for the whole POST limit would let the call's own limits pass.
        t.limits.request = t.limits.stream_read = t.limits.sse_reply = std::chrono::seconds(3);
        log::Capture quiet;
        EXPECT_EQ(connect_and_call(t), "ok: done") << name;
        std::vector<std::string> answers = server.answers();
        std::sort(answers.begin(), answers.end());
        EXPECT_EQ(
            answers,
            (std::vector<std::string>{
                R"({"jsonrpc":"2.0","id":"ask-0","error":{"code":-32601,"message":"Method not found: sampling/createMessage"}})",
                R"({"jsonrpc":"2.0","id":"ask-1","error":{"code":-32601,"message":"Method not found: elicitation/create"}})",
                R"({"jsonrpc":"2.0","id":"ask-2","error":{"code":-32601,"message":"Method not found: roots/list"}})",
                R"({"jsonrpc":"2.0","id":"ask-3","result":{}})",
                R"({"jsonrpc":"2.0","id":"ask-4","result":{}})"}))
            << name;
    }
}

} // namespace upstream_client_test
