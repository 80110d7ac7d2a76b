// The chunks of one answer come from one reading: a loopback stand-in of GitHub counts the
// requests while an agent reads every chunk of a long list of comments through tools/call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "mcp/handler.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/local_execution.hpp"
#include "mcp/registry.hpp"
#include "mcp/server_state.hpp"
#include "providers/github/client.hpp"
#include "server_support.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::mcp {
namespace chunk_readings_test {
namespace {

namespace json = codec::json;
using namespace std::chrono_literals;

std::string marker(int i) {
    return "item-" + std::to_string(1000 + i) + "-end";
}

// Issue 1's comments, each about 500 bytes and ended by its marker: a few chunks for any agent.
std::string comments_page() {
    json::Array comments;
    for (int i = 0; i < 300; ++i) {
        std::string body = "Review note " + std::to_string(i) + ": ";
        while (body.size() < 480)
            body += "the change looks fine, ";
        comments.push_back(json::Object{{"id", 1000 + i},
                                        {"body", body + marker(i)},
                                        {"user", json::Object{{"login", "r"}, {"id", 7}}},
                                        {"created_at", "2024-01-01T00:00:00Z"}});
    }
    return json::write(json::Value(std::move(comments)));
}

// "[chunks] ... in M chunks:" at the head of an answer: M.
std::uint64_t chunk_count(const std::string& text) {
    static const std::regex header(R"(^\[chunks\] [^\n]* in (\d+) chunks:)");
    std::smatch m;
    return std::regex_search(text, m, header) ? std::stoull(m[1].str()) : 0;
}

class ChunkReadings : public ::testing::Test {
  protected:
    explicit ChunkReadings()
        : m_github([this](const testing::SeenRequest& seen) {
              if (seen.method == "POST")
                  return testing::CannedReply{
                      201,
                      {{"Content-Type", "application/json"}},
                      R"({"id":9,"body":"x","user":{"login":"r","id":7},"created_at":"2024-01-02T00:00:00Z"})"};
              ++m_reads;
              return testing::CannedReply{
                  200, {{"Content-Type", "application/json"}}, m_emptied ? "[]" : m_page};
          }) {}

    // A session of Codex (a cap of 40,000 bytes) with GitHub at the stand-in.
    void start(executor::ReadingCache::Limits limits = {}) {
        m_registry = std::make_unique<ContextRegistry>();
        m_registry->add_provider("default", std::make_shared<providers::github::GitHubClient>(
                                                "o", "r", "ghp_stand_in", m_github.url()));
        m_server = std::make_unique<ServerState>(
            ServerState::Parts{.local_executor = dispatch_executor(std::move(limits))});
        (void)call(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"codex-mcp-client","version":"1"}}})");
    }

    // The text of the answer to one request.
    std::string call(const std::string& line) {
        auto request = parse_request(line);
        EXPECT_TRUE(request) << line;
        if (!request)
            return {};
        HandledRequest handled =
            testing::run_async(handle_request(*m_registry, *m_server, std::move(*request)));
        handled.effects.commit();
        auto value = json::parse(write_json(handled.response));
        const json::Value* content = value ? value->find("result") : nullptr;
        content = content ? content->find("content") : nullptr;
        if (content == nullptr || !content->is_array() || content->as_array().empty())
            return {};
        return content->as_array().front().find("text")->as_string();
    }
    std::string comments(std::optional<std::uint64_t> chunk) {
        std::string arguments = R"({"key":"gh#1")";
        if (chunk)
            arguments += ",\"chunk\":" + std::to_string(*chunk);
        arguments += "}";
        return call(
            R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_issue_comments","arguments":)" +
            arguments + "}}");
    }

    std::atomic<int> m_reads{0};
    const std::string m_page = comments_page();
    // What a second reading would show differently: no comment at all.
    std::atomic<bool> m_emptied{false};
    testing::LoopbackServer m_github;
    std::unique_ptr<ContextRegistry> m_registry;
    std::unique_ptr<ServerState> m_server;
};

// Every chunk is a page of the one reading the first came from: one provider reading in all, and
// every comment in exactly one chunk, though the issue gains a comment after the first.
TEST_F(ChunkReadings, ReadingEveryChunkReadsTheProviderOnce) {
    start();
    std::vector<std::string> chunks{comments(std::nullopt)};
    const int first = m_reads.load();
    ASSERT_GE(first, 1);
    const std::uint64_t count = chunk_count(chunks.front());
    ASSERT_GE(count, 3u) << chunks.front().substr(0, 300);
    m_emptied = true;
    for (std::uint64_t n = 2; n <= count; ++n)
        chunks.push_back(comments(n));
    // Asked for again, a chunk is the same page of the same reading.
    EXPECT_EQ(comments(2), chunks[1]);
    EXPECT_EQ(m_reads.load(), first);
    for (int i = 0; i < 300; ++i) {
        const auto holding = std::count_if(chunks.begin(), chunks.end(), [&](const std::string& t) {
            return t.find(marker(i)) != std::string::npos;
        });
        EXPECT_EQ(holding, 1) << marker(i);
    }
}

TEST_F(ChunkReadings, AWriteToTheObjectDropsItsReading) {
    start();
    (void)comments(std::nullopt);
    const int first = m_reads.load();
    const std::string written = call(
        R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"add_issue_comment","arguments":{"key":"gh#1","body":"x"}}})");
    EXPECT_FALSE(written.empty());
    (void)comments(2);
    EXPECT_GT(m_reads.load(), first);
    // The new reading serves the chunks after it.
    const int second = m_reads.load();
    (void)comments(3);
    EXPECT_EQ(m_reads.load(), second);
}

TEST_F(ChunkReadings, AReadingOverItsBoundsIsReadAgain) {
    struct Case {
        const char* what;
        std::uint64_t bytes;
        std::chrono::minutes later;
        bool read_again;
    };
    const Case cases[] = {
        {"within its bounds", executor::k_reading_cache_bytes, 9min, false},
        {"over the bytes", 10'000, 0min, true},
        {"past its minutes", executor::k_reading_cache_bytes, 10min, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto now = std::chrono::steady_clock::now();
        start({.bytes = c.bytes, .age = executor::k_reading_cache_age, .now = [&now] {
                   return now;
               }});
        (void)comments(std::nullopt);
        const int first = m_reads.load();
        now += c.later;
        (void)comments(2);
        EXPECT_EQ(m_reads.load() > first, c.read_again);
    }
}

} // namespace
} // namespace chunk_readings_test
} // namespace tavrel::mcp
