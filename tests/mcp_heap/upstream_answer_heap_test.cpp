// The heap a large upstream answer takes on its way through the server: from the upstream's
// reply through the call, the session pipeline and the answer's JSON to the written line.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "heap_count.hpp"
#include "mcp/handler.hpp"
#include "mcp/registry.hpp"
#include "mcp/run_awaitable.hpp"
#include "mcp/server_state.hpp"
#include "mcp/transport.hpp"
#include "mcp/upstream.hpp"
#include "pipeline/adaptive_config.hpp"
#include "support/raw_peer.hpp"

namespace upstream_answer_heap_test {

using namespace tavrel;
using namespace tavrel::mcp;
using tavrel::testing::RawPeer;
using tavrel::testing::RawRequest;
namespace json = codec::json;

namespace {

// Compares what is written with the line expected, piece by piece, holding nothing.
class CheckingWriter final : public ByteWriter {
  public:
    explicit CheckingWriter(std::string_view expected) : m_expected(expected) {}
    TransportResult<void> write(std::string_view bytes) override {
        m_same = m_same && m_expected.substr(m_at, bytes.size()) == bytes;
        m_at += bytes.size();
        return {};
    }
    TransportResult<void> flush() override { return {}; }
    [[nodiscard]] bool wrote_all() const { return m_same && m_at == m_expected.size(); }

  private:
    std::string_view m_expected;
    std::size_t m_at = 0;
    bool m_same = true;
};

struct Measured {
    std::string outcome;
    std::int64_t peak = 0;
};

// Connects to the peer, then measures the heap from the tools/call request until its answer line
// is written and let go.
Measured call_and_write(const std::string& url, std::string_view expected_line) {
    return tavrel::testing::run_awaitable(
        [](std::string url, std::string_view expected) -> boost::asio::awaitable<Measured> {
            UpstreamTarget target;
            target.name = "big";
            target.url = std::move(url);
            target.transport = UpstreamTransport::StreamableHttp;
            auto client = co_await UpstreamClient::connect(std::move(target));
            if (!client)
                co_return Measured{"connect: " + client.error().to_string()};
            ServerState::Parts parts;
            parts.upstream_clients = {*client};
            parts.adaptive_config = std::make_shared<const pipeline::AdaptiveConfig>();
            ServerState server(std::move(parts));
            ContextRegistry registry;
            auto input = std::make_unique<std::istringstream>();
            auto writer = std::make_unique<CheckingWriter>(expected);
            CheckingWriter& checking = *writer;
            StdioTransport transport(std::make_unique<StreamLineReader>(*input), std::move(writer));
            auto request = JsonRpcRequest::create(
                RequestId(7), "tools/call",
                json::Value(json::Object{{"name", json::Value("big__answer")}}));

            const std::int64_t before = bench::reset_heap_peak();
            {
                JsonRpcResponse response =
                    (co_await handle_request(registry, server, std::move(request))).response;
                if (auto written = transport.write_response(response); !written)
                    co_return Measured{"write: " + written.error().message};
            }
            Measured measured{checking.wrote_all() ? "written" : "not the expected line",
                              bench::heap_peak() - before};
            co_return measured;
        }(url, expected_line));
}

} // namespace

// A text of 4 MiB with characters JSON escapes, answered as one JSON body and as one event of an
// event stream in small pieces: from the reply to the written line it is held at most twice
// (as it came and as it is written), beside the reading's buffers.
TEST(UpstreamAnswerHeap, ALargeAnswerIsHeldAtMostTwiceOnItsWayToTheWrittenLine) {
    std::string text;
    const std::string_view line = "a line of the answer, with \"quotes\", a tab\t and its end\n";
    while (text.size() < (std::size_t{4} << 20))
        text += line;
    std::string escaped;
    json::write_escaped(escaped, text);
    std::string().swap(text);
    const std::string result = R"({"content":[{"type":"text","text":")" + escaped + "\"}]}";
    std::string().swap(escaped);
    const std::string reply = R"({"jsonrpc":"2.0","id":2,"result":)" + result + "}";
    const std::string expected_line = R"({"jsonrpc":"2.0","id":7,"result":)" + result + "}\n";
    const std::string event = "data: " + reply + "\n\n";

    struct Case {
        const char* name;
        bool event_stream;
    };
    for (const Case c : {Case{"json", false}, Case{"event stream", true}}) {
        RawPeer peer([&](int fd, const RawRequest& request) {
            if (auto sent = tavrel::testing::answer_mcp_unless(fd, request, "tools/call"))
                return *sent;
            if (!c.event_stream)
                return tavrel::testing::send_all(
                           fd, tavrel::testing::raw_head("application/json", reply.size())) &&
                       tavrel::testing::send_all(fd, reply);
            if (!tavrel::testing::send_all(
                    fd, tavrel::testing::raw_head("text/event-stream", std::nullopt)))
                return false;
            // As a server's framework writes it: in pieces of 16 KiB.
            for (std::size_t at = 0; at < event.size(); at += 16384)
                if (!tavrel::testing::send_chunk(fd, std::string_view(event).substr(at, 16384)))
                    return false;
            return tavrel::testing::send_all(fd, "0\r\n\r\n");
        });
        // No log capture: one at DEBUG would copy the line to log it.
        const Measured measured = call_and_write(peer.url("/mcp"), expected_line);
        EXPECT_EQ(measured.outcome, "written") << c.name;
        // The reading's buffers: the chunks read ahead of the reader, and the pieces of a line.
        const std::int64_t buffers = std::int64_t{2} << 20;
        const auto answer = static_cast<std::int64_t>(result.size());
        EXPECT_LE(measured.peak, 2 * answer + buffers)
            << c.name << ": " << static_cast<double>(measured.peak) / static_cast<double>(answer)
            << " times the answer";
    }
}

// A reply dense with values (a value would cost some forty bytes however short its text) passes
// as it came, as one JSON body and as an event of an event stream: its structured content is
// written back as its text, its `_meta` dropped, neither ever built. It costs the call a few times
// its size, not the tens of times that building it whole would.
TEST(UpstreamAnswerHeap, AnAnswerDenseWithValuesPassesUnbuilt) {
    std::string zeros = "0";
    for (int i = 1; i < 4'000'000; ++i)
        zeros += ",0";
    struct Case {
        const char* name;
        const char* member;
        bool event_stream;
    };
    for (const Case c : {Case{"structured content", "structuredContent", false},
                         Case{"dropped _meta", "_meta", false},
                         Case{"in an event stream", "structuredContent", true}}) {
        const std::string reply = R"({"jsonrpc":"2.0","id":2,"result":{"content":[],")" +
                                  std::string(c.member) + R"(":[)" + zeros + "]}}";
        const std::string event = "data: " + reply + "\n\n";
        const std::string expected_line =
            R"({"jsonrpc":"2.0","id":7,"result":{"content":[])" +
            (std::string_view(c.member) == "_meta" ? std::string()
                                                   : R"(,"structuredContent":[)" + zeros + "]") +
            "}}\n";
        RawPeer peer([&](int fd, const RawRequest& request) {
            using tavrel::testing::raw_head;
            using tavrel::testing::send_all;
            if (auto sent = tavrel::testing::answer_mcp_unless(fd, request, "tools/call"))
                return *sent;
            if (!c.event_stream)
                return send_all(fd, raw_head("application/json", reply.size())) &&
                       send_all(fd, reply);
            if (!send_all(fd, raw_head("text/event-stream", std::nullopt)))
                return false;
            for (std::size_t at = 0; at < event.size(); at += 16384)
                if (!tavrel::testing::send_chunk(fd, std::string_view(event).substr(at, 16384)))
                    return false;
            return send_all(fd, "0\r\n\r\n");
        });
        const Measured measured = call_and_write(peer.url("/mcp"), expected_line);
        EXPECT_EQ(measured.outcome, "written") << c.name;
        const auto size = static_cast<std::int64_t>(reply.size());
        // The transfer's own buffers are a constant beside the reply, and where they peak depends
        // on how the chunks arrive.
        const std::int64_t buffers = std::int64_t{2} << 20;
        EXPECT_LE(measured.peak, 4 * size + buffers)
            << c.name << ": " << static_cast<double>(measured.peak) / static_cast<double>(size)
            << " times the reply";
    }
}

} // namespace upstream_answer_heap_test
