// An upstream server whose tools change while the session lasts: it says so inside a call's own
// event stream, and the client of this server is told, lists again and can call what it found.
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "config/proxy.hpp"
#include "log/log.hpp"
#include "mcp/registry.hpp"
#include "mcp/routing.hpp"
#include "mcp/server_loop.hpp"
#include "mcp/server_state.hpp"
#include "mcp/server_support.hpp"
#include "mcp/transport.hpp"
#include "mcp/upstream.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::mcp {
namespace upstream_changes_test {
namespace {

using tavrel::testing::CannedReply;
using tavrel::testing::LoopbackServer;
using tavrel::testing::SeenRequest;
namespace json = codec::json;

// Returns a string member bare and any other value as its JSON text, so a numeric id 3 comes back
// as "3" and can be spliced into a reply as it stands. A body that does not parse, or one without
// the member, gives an empty string.
std::string field(const SeenRequest& request, std::string_view name) {
    auto body = json::parse(request.body);
    const json::Value* value = body ? body->find(name) : nullptr;
    if (value == nullptr)
        return {};
    return value->is_string() ? value->as_string() : json::write(*value);
}

// The name goes in unescaped, so it must hold nothing that JSON would escape.
std::string tool_json(std::string_view name) {
    return R"({"name":")" + std::string(name) + R"(","description":"d","inputSchema":{}})";
}

// The call of `grow` answers in an event stream whose first event says the tools changed; every
// tools/list after it lists `grown` too, and a call of `grown` answers.
class GrowingServer {
  public:
    GrowingServer()
        : m_server([this](const SeenRequest& request) -> CannedReply {
              const std::string method = field(request, "method");
              const std::string id = field(request, "id");
              // `id` is spliced in as raw JSON, which fits an id that is not a string, since
              // `field` strips the quotes from those.
              const auto json_reply = [&](std::string result) -> CannedReply {
                  return {200,
                          {{"Content-Type", "application/json"}},
                          R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}"};
              };
              // The capabilities are empty: this server never promises `listChanged`, it just
              // sends the notification later.
              if (method == "initialize")
                  return json_reply(R"({"protocolVersion":"2025-06-18","capabilities":{}})");
              if (method == "tools/list")
                  return json_reply(R"({"tools":[)" + tool_json("grow") +
                                    (m_grown ? "," + tool_json("grown") : std::string()) + "]}");
              if (method != "tools/call")
                  return {202, {}, ""};
              // Matches the raw bytes, so it relies on the body being written without spaces. The
              // closing quote keeps a call of `grow` from matching; that call falls through to the
              // growth below.
              if (request.body.find(R"("name":"grown")") != std::string::npos)
                  return json_reply(R"({"content":[{"type":"text","text":"grown ran"}]})");
              // Set before the reply is returned, so a tools/list prompted by the notification
              // already finds `grown`.
              m_grown = true;
              // Two events, each closed by a blank line: first the notification, then the result
              // carrying the call's own id.
              return {200,
                      {{"Content-Type", "text/event-stream"}},
                      "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}"
                      "\n\ndata: {\"jsonrpc\":\"2.0\",\"id\":" +
                          id + R"(,"result":{"content":[{"type":"text","text":"grew"}]}})" +
                          "\n\n"};
          }) {}

    [[nodiscard]] std::string url() const { return m_server.url("/mcp"); }

  private:
    // Declared before `m_server`, so it is initialised before the handler can run and destroyed
    // only after the server is gone.
    std::atomic<bool> m_grown{false};
    LoopbackServer m_server;
};

// `params` is raw JSON and its member is left out when empty. The line feed ends the message for
// the line reader.
std::string request_line(int id, std::string_view method, std::string params = {}) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" +
           std::string(method) + "\"" + (params.empty() ? "" : ",\"params\":" + params) + "}\n";
}

std::string call_line(int id, std::string_view tool) {
    return request_line(id, "tools/call",
                        R"({"name":")" + std::string(tool) + R"(","arguments":{}})");
}

TEST(UpstreamChanges, AServerThatSaysItsToolsChangedInACallIsListedAgainAndAnnounced) {
    // Without a routing engine the prefixed names find their server; with one, the engine made
    // anew from the new lists routes a name the server offers only now.
    for (const bool engine : {false, true}) {
        SCOPED_TRACE(engine ? "routing engine" : "by prefix");
        // Made anew for each pass, because `m_grown` never goes back to false.
        GrowingServer upstream;
        std::ostringstream out;
        log::Capture quiet;
        // The closure is a temporary that dies at the end of this statement, so its captures by
        // reference need the coroutine to finish within the call.
        testing::run_async([&]() -> boost::asio::awaitable<void> {
            UpstreamTarget target;
            target.name = "srv";
            target.url = upstream.url();
            target.transport = UpstreamTransport::StreamableHttp;
            auto client = co_await UpstreamClient::connect(std::move(target));
            // An EXPECT with a `co_return` after it, since the ASSERT macros use a plain `return`,
            // which a coroutine may not contain.
            EXPECT_TRUE(client) << client.error().to_string();
            if (!client)
                co_return;
            // Runs before any call of `grow`, so this list holds `grow` alone.
            EXPECT_TRUE((co_await (*client)->list_tools()).has_value());
            ServerState::Parts parts;
            parts.upstream_clients = {*client};
            if (engine)
                parts.routing_engine =
                    build_routing_engine(parts.upstream_clients, {}, config::ProxyRoutingConfig{});
            ServerState server(std::move(parts));
            ContextRegistry registry;
            // All five requests are queued up front and the end of the string ends the input.
            // Their order is the scenario: list, grow, list again, call the new tool. With the
            // engine the last call uses the bare name, otherwise the prefixed one.
            std::istringstream in(request_line(1, "initialize") + request_line(2, "tools/list") +
                                  call_line(3, "srv__grow") + request_line(4, "tools/list") +
                                  call_line(5, engine ? "grown" : "srv__grown"));
            StdioTransport transport(std::make_unique<StreamLineReader>(in),
                                     std::make_unique<StreamWriter>(out));
            co_await run_server_loop(registry, server, transport);
        }());

        std::vector<std::string> lines;
        std::istringstream written(out.str());
        for (std::string line; std::getline(written, line);)
            lines.push_back(line);
        // Five responses and one notification. ASSERT stops here on any other count, before the
        // fixed indexes below could run past the end.
        ASSERT_EQ(lines.size(), 6u) << out.str();
        EXPECT_NE(lines[0].find(R"("tools":{"listChanged":true})"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(R"("name":"srv__grow")"), std::string::npos) << lines[1];
        EXPECT_EQ(lines[1].find("srv__grown"), std::string::npos) << lines[1];
        EXPECT_EQ(
            lines[2],
            R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"grew"}]}})");
        // The notification stands alone between the answers to requests 3 and 4, so the client
        // hears of the change before its second list arrives.
        EXPECT_EQ(lines[3], R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
        // The upstream's description "d" reaches the client as "[srv] d", marked with the target's
        // name.
        EXPECT_NE(lines[4].find(R"({"name":"srv__grown","description":"[srv] d")"),
                  std::string::npos)
            << lines[4];
        EXPECT_EQ(
            lines[5],
            R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"grown ran"}]}})");
    }
}

} // namespace
} // namespace upstream_changes_test
} // namespace tavrel::mcp
