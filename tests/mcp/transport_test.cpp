// The line transport: input text in, the sequence of messages, end of input and errors out; the
// exact response lines; the log events; failing streams.
#include "mcp/transport.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "log/log.hpp"

namespace transport_test {

using namespace tavrel::mcp;
namespace json = tavrel::codec::json;
namespace log = tavrel::log;

namespace {

StdioTransport over(std::istream& in, std::ostream& out) {
    return StdioTransport(std::make_unique<StreamLineReader>(in),
                          std::make_unique<StreamWriter>(out));
}

// One outcome of read_message as a short text: "request <id debug> <method>",
// "notification <method>", "error <text>", "invalid request <text>", "end".
std::string outcome(StdioTransport& t) {
    auto r = t.read_message();
    if (!r)
        return (r.error().is_invalid_data()      ? "error "
                : r.error().is_invalid_request() ? "invalid request "
                                                 : "io error ") +
               r.error().message;
    if (!*r)
        return "end";
    if (const auto* req = std::get_if<JsonRpcRequest>(&(*r)->message))
        return "request " + req->id.debug() + " " + req->method;
    return "notification " + std::get<JsonRpcNotification>((*r)->message).method;
}

std::vector<std::string> read_all(std::string_view input) {
    std::istringstream in{std::string(input)};
    std::ostringstream out;
    auto t = over(in, out);
    std::vector<std::string> seen;
    for (int guard = 0; guard < 100; ++guard) {
        seen.push_back(outcome(t));
        if (seen.back() == "end")
            break;
    }
    return seen;
}

using Outcomes = std::vector<std::string>;

TEST(StdioTransportTest, ReadsLinesIntoMessages) {
    log::Capture quiet;
    struct Case {
        std::string name;
        std::string input;
        Outcomes expected;
    };
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::vector<Case> cases = {
        {"empty input", "", {"end"}},
        {"one request", ping + "\n", {"request Number(1) ping", "end"}},
        {"crlf", ping + "\r\n", {"request Number(1) ping", "end"}},
        {"last line without line feed", ping, {"request Number(1) ping", "end"}},
        {"blank and white-space lines between requests",
         ping + "\n\n   \t\r\n" + "\xc2\xa0\xe3\x80\x80\n" +
             R"({"jsonrpc":"2.0","id":2,"method":"b"})" + "\n",
         {"request Number(1) ping", "request Number(2) b", "end"}},
        {"white space around the json",
         " \t\xc2\xa0" + ping + "\xe2\x80\xa8 \n",
         {"request Number(1) ping", "end"}},
        {"null id is refused",
         R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
         "\n",
         {"invalid request id must be a string or a number, not null", "end"}},
        {"string id",
         R"({"jsonrpc":"2.0","id":"7","method":"ping"})"
         "\n",
         {"request String(\"7\") ping", "end"}},
        {"any jsonrpc text",
         R"({"jsonrpc":"1.0","id":1,"method":"ping"})"
         "\n",
         {"request Number(1) ping", "end"}},
        {"notification",
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
         "\n",
         {"notification notifications/initialized", "end"}},
        {"fractional id is a request",
         R"({"jsonrpc":"2.0","id":2.5,"method":"x"})"
         "\n",
         {"request Number(2.5) x", "end"}},
        {"id of no id type",
         R"({"jsonrpc":"2.0","id":[1],"method":"x"})"
         "\n",
         {"invalid request id must be a string or a number", "end"}},
        {"word", "hello\n", {"error Invalid JSON-RPC message: hello", "end"}},
        {"echoed line is trimmed",
         "  hello \r\n",
         {"error Invalid JSON-RPC message: hello", "end"}},
        {"byte-order mark",
         "\xef\xbb\xbf" + ping + "\n",
         {"error Invalid JSON-RPC message: \xef\xbb\xbf" + ping, "end"}},
        {"two objects on one line",
         ping + ping + "\n",
         {"error Invalid JSON-RPC message: " + ping + ping, "end"}},
        {"batch", "[" + ping + "]\n", {"error Invalid JSON-RPC message: [" + ping + "]", "end"}},
        {"response from the agent",
         R"({"jsonrpc":"2.0","id":1,"result":{}})"
         "\n",
         {R"(error Invalid JSON-RPC message: {"jsonrpc":"2.0","id":1,"result":{}})", "end"}},
        {"no jsonrpc",
         R"({"id":1,"method":"ping"})"
         "\n",
         {R"(error Invalid JSON-RPC message: {"id":1,"method":"ping"})", "end"}},
        {"not utf-8, then reads on",
         "{\"a\":\"\xff\"}\n" + ping + "\n",
         {"error stream did not contain valid UTF-8", "request Number(1) ping", "end"}},
        {"invalid line, then reads on",
         "nope\n" + ping + "\n",
         {"error Invalid JSON-RPC message: nope", "request Number(1) ping", "end"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_all(c.input), c.expected) << c.name;
}

TEST(StdioTransportTest, ReadsALongLineWhole) {
    std::string big(300000, 'x');
    std::string line = R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"s":")" + big + "\"}}\n";
    std::istringstream in(line);
    std::ostringstream out;
    auto t = over(in, out);
    auto r = t.read_message();
    ASSERT_TRUE(r && *r);
    auto built = std::move(**r).build();
    ASSERT_TRUE(built);
    const auto& req = std::get<JsonRpcRequest>(*built);
    EXPECT_EQ(req.params->find("s")->as_string().size(), big.size());
}

#ifndef _WIN32
// The process's standard input over a pipe that a writer fills as fast as it is read: a line past
// 64 KiB is read into its blocks, and every line comes back whole, in order, within the limit,
// whether it ends in a read of its own or amid the next line's bytes, on a block's edge or not.
TEST(StdioTransportTest, StandardInputReadsLongLinesWholeBetweenShortOnes) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    constexpr std::size_t limit = 2 * mib;
    struct Line {
        std::string text;
        std::size_t kept;
    };
    const std::vector<Line> lines = {
        {std::string(limit - 1, 'a') + "\n", limit},
        {"b\n", 2},
        {std::string(mib - 1, 'c') + "\n", mib},
        {std::string(mib + 5, 'd') + "\n", mib + 6},
        // Over the limit: its first `limit` bytes are kept, the rest read and dropped.
        {std::string(3 * mib, 'e') + "\n", limit},
        {"f\n", 2},
        // The end of input ends the last line.
        {"tail", 4},
    };
    std::string input;
    for (const Line& line : lines)
        input += line.text;

    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const int saved_input = ::dup(STDIN_FILENO);
    ASSERT_GE(saved_input, 0);
    ASSERT_EQ(::dup2(pipe_ends[0], STDIN_FILENO), STDIN_FILENO);
    ::close(pipe_ends[0]);
    // Whether this process may grow a pipe to a megabyte here at all.
    int probe[2];
    ASSERT_EQ(::pipe(probe), 0);
    const bool may_grow = ::fcntl(probe[1], F_SETPIPE_SZ, static_cast<int>(mib)) >= int{mib};
    ::close(probe[0]);
    ::close(probe[1]);

    std::thread writer([&] {
        std::string_view rest = input;
        while (!rest.empty()) {
            const ssize_t n = ::write(pipe_ends[1], rest.data(), rest.size());
            if (n <= 0)
                break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(pipe_ends[1]);
    });
    std::vector<std::pair<std::string, std::size_t>> read;
    int pipe_size = 0;
    {
        boost::asio::io_context io;
        StandardInputReader reader(io.get_executor());
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                for (std::size_t i = 0; i <= lines.size(); ++i) {
                    std::string text;
                    LineBlocks rest;
                    auto n = co_await reader.async_read_long_line(text, rest, limit);
                    if (!n)
                        co_return;
                    rest.move_to(text);
                    read.emplace_back(std::move(text), *n);
                    if (i == 0)
                        pipe_size = ::fcntl(STDIN_FILENO, F_GETPIPE_SZ);
                }
            },
            boost::asio::detached);
        io.run();
    }
    writer.join();
    ASSERT_EQ(::dup2(saved_input, STDIN_FILENO), STDIN_FILENO);
    ::close(saved_input);

    ASSERT_EQ(read.size(), lines.size() + 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        EXPECT_EQ(read[i].second, lines[i].text.size());
        EXPECT_TRUE(read[i].first == lines[i].text.substr(0, lines[i].kept));
    }
    EXPECT_EQ(read.back().second, 0U);
    if (may_grow) {
        EXPECT_GE(pipe_size, int{mib});
    }
}
#endif

// A peer that never ends its line cannot make the server hold it: past the limit the line is
// read and dropped, refused with its beginning only, and the next line is read as usual.
TEST(StdioTransportTest, ALineOverTheLimitIsRefusedAndTheNextOneRead) {
    log::Capture capture;
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string e = "\xC3\xA9"; // two bytes, cut between them at 201
    const std::string long_line = std::string(199, 'a') + e + std::string(100, 'b');
    struct Case {
        std::string name;
        std::string input;
        Outcomes expected;
    };
    const std::vector<Case> cases = {
        {"at the limit",
         std::string(64, ' ') + "\n" + ping + "\n",
         {"request Number(1) ping", "end"}},
        {"one byte over, line feed included",
         std::string(64, ' ') + " \n" + ping + "\n",
         {"error Request line longer than 65 bytes refused: " + std::string(64, ' ') + " " +
              "\xE2\x80\xA6 (66 bytes)",
          "request Number(1) ping", "end"}},
        {"no line feed at all",
         std::string(100000, '{'),
         {"error Request line longer than 65 bytes refused: " + std::string(65, '{') +
              "\xE2\x80\xA6 (100000 bytes)",
          "end"}},
    };
    for (const auto& c : cases) {
        for (bool c_stream : {false, true}) {
            std::FILE* file = std::tmpfile();
            ASSERT_TRUE(file);
            std::fwrite(c.input.data(), 1, c.input.size(), file);
            std::rewind(file);
            std::istringstream in{c.input};
            std::ostringstream out;
            std::unique_ptr<LineReader> reader;
            if (c_stream)
                reader = std::make_unique<FileLineReader>(file);
            else
                reader = std::make_unique<StreamLineReader>(in);
            StdioTransport t(std::move(reader), std::make_unique<StreamWriter>(out), 65);
            Outcomes seen;
            for (int guard = 0; guard < 10; ++guard) {
                seen.push_back(outcome(t));
                if (seen.back() == "end")
                    break;
            }
            EXPECT_EQ(seen, c.expected) << c.name << (c_stream ? " (C stream)" : "");
            std::fclose(file);
        }
    }

    // Under the limit, a line that is not a message is echoed by its first 200 bytes only, in
    // the error and in the log alike; the cut never splits a character.
    const std::string shown = std::string(199, 'a') + "\xE2\x80\xA6 (301 bytes)";
    EXPECT_EQ(read_all(long_line + "\n"),
              (Outcomes{"error Invalid JSON-RPC message: " + shown, "end"}));
    EXPECT_TRUE(capture.has(log::Level::Warn, "Failed to parse message: " + shown));
    EXPECT_TRUE(capture.has(log::Level::Debug, "Received: " + shown));
}

// The limit a server runs with, from its first byte past.
TEST(StdioTransportTest, TheDefaultLimitRefusesAMessageOverIt) {
    log::Capture quiet;
    const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"s":")";
    const std::string line = head + std::string(k_max_line_bytes - head.size() - 3, 'x') + "\"}}\n";
    ASSERT_EQ(line.size(), k_max_line_bytes + 1);
    const auto seen = read_all(line);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].rfind("error Request line longer than 33554432 bytes refused: " + head, 0),
              0u);
    EXPECT_LT(seen[0].size(), 300u);
}

TEST(StdioTransportTest, LogsTrimmedLinesAndNothingForBlankOnes) {
    log::Capture capture;
    read_all("\n  \n \xc2\xa0hello \n"
             R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
             "\n");
    std::vector<std::string> events;
    for (const auto& e : capture.events()) {
        EXPECT_EQ(e.target, "tavrel_mcp::transport");
        events.push_back(std::string(log::level_name(e.level)) + " " + e.message);
    }
    EXPECT_EQ(events, (std::vector<std::string>{
                          "DEBUG Received: hello",
                          "WARN Failed to parse message: hello",
                          R"(DEBUG Received: {"jsonrpc":"2.0","id":1,"method":"ping"})",
                      }));
}

TEST(StdioTransportTest, WritesOneFlushedLinePerResponse) {
    log::Capture capture;
    std::istringstream in;
    std::ostringstream out;
    auto t = over(in, out);
    ASSERT_TRUE(t.write_response(JsonRpcResponse::success(RequestId(7), json::Object{{"a", 1}})));
    ASSERT_TRUE(
        t.write_response(JsonRpcResponse::failure(RequestId(), JsonRpcError::parse_error("x"))));
    EXPECT_EQ(out.str(), "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{\"a\":1}}\n"
                         "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,"
                         "\"message\":\"Parse error: x\"}}\n");
    EXPECT_TRUE(
        capture.has(log::Level::Debug, R"(Sending: {"jsonrpc":"2.0","id":7,"result":{"a":1}})"));
}

// A written result leaves in parts when nothing needs mending; a bad byte in the result or in
// the peer's id still comes out as U+FFFD, as on the joined path.
TEST(StdioTransportTest, WritesAWrittenResultAsOneValidLine) {
    struct Case {
        RequestId id;
        std::string result;
        std::string line;
    };
    const std::vector<Case> cases = {
        {RequestId(3), R"({"tools":[]})", R"({"jsonrpc":"2.0","id":3,"result":{"tools":[]}})"},
        {RequestId(4), "{\"a\":\"x\xffy\"}",
         "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{\"a\":\"x\xef\xbf\xbdy\"}}"},
        {RequestId("r\xff"), R"({"tools":[]})",
         "{\"jsonrpc\":\"2.0\",\"id\":\"r\xef\xbf\xbd\",\"result\":{\"tools\":[]}}"},
    };
    for (const auto& c : cases) {
        std::istringstream in;
        std::ostringstream out;
        auto t = over(in, out);
        ASSERT_TRUE(t.write_response(JsonRpcResponse::success_written(c.id, c.result)));
        EXPECT_EQ(out.str(), c.line + "\n") << c.id.debug();
    }
}

// Texts kept elsewhere and shared by a written result go out at their places, as the line
// written whole spells it, on the path in parts and on the joined one (at DEBUG) alike.
TEST(StdioTransportTest, WritesSharedTextsWhereTheyBelong) {
    const auto text = [](std::string t) { return std::make_shared<const std::string>(t); };
    struct Case {
        std::string name;
        std::string own;
        std::vector<SharedText> shared;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"none", R"({"tools":[]})", {}, R"({"tools":[]})"},
        {"one in the middle",
         R"({"tools":[]})",
         {{10, text(R"({"n":1})")}},
         R"({"tools":[{"n":1}]})"},
        {"at the start and the end", "[]", {{0, text("1,")}, {2, text(",2")}}, "1,[],2"},
        {"two at one place", "[,]", {{1, text("a")}, {1, text("b")}}, "[ab,]"},
        {"after the last one, the rest", "[,x]", {{1, text("a")}, {2, text("b")}}, "[a,bx]"},
        {"past the end, at the end", "[]", {{9, text("z")}}, "[]z"},
        {"one empty", "[]", {{1, text("")}}, "[]"},
    };
    for (const bool debug : {false, true}) {
        // A capture takes every level, DEBUG among them.
        std::optional<log::Capture> capture;
        if (debug)
            capture.emplace();
        for (const auto& c : cases) {
            JsonRpcResponse response = JsonRpcResponse::success_written(RequestId(5), c.own);
            response.written_shared = c.shared;
            const std::string line = R"({"jsonrpc":"2.0","id":5,"result":)" + c.result + "}";
            std::istringstream in;
            std::ostringstream out;
            auto t = over(in, out);
            ASSERT_TRUE(t.write_response(response));
            EXPECT_EQ(out.str(), line + "\n") << c.name << (debug ? " (debug)" : "");
            EXPECT_EQ(write_json(response), line) << c.name;
        }
    }
}

// A writer that records what reached it and fails where told to.
struct ScriptedWriter : ByteWriter {
    std::string* written;
    std::vector<std::string>* calls;
    bool fail_write = false;
    bool fail_flush = false;
    TransportResult<void> write(std::string_view bytes) override {
        calls->push_back("write");
        if (fail_write)
            return tl::unexpected(TransportError::io("Broken pipe"));
        written->append(bytes);
        return {};
    }
    TransportResult<void> flush() override {
        calls->push_back("flush");
        if (fail_flush)
            return tl::unexpected(TransportError::io("No space left on device"));
        return {};
    }
};

TEST(StdioTransportTest, WriteFailuresAreReturnedAndAFailedWriteIsNotFlushed) {
    struct Case {
        bool fail_write;
        bool fail_flush;
        std::vector<std::string> calls;
        std::string error; // empty: success
    };
    const std::vector<Case> cases = {
        {false, false, {"write", "flush"}, ""},
        {true, false, {"write"}, "Broken pipe"},
        {false, true, {"write", "flush"}, "No space left on device"},
    };
    for (const auto& c : cases) {
        std::string written;
        std::vector<std::string> calls;
        auto writer = std::make_unique<ScriptedWriter>();
        writer->written = &written;
        writer->calls = &calls;
        writer->fail_write = c.fail_write;
        writer->fail_flush = c.fail_flush;
        std::istringstream in;
        StdioTransport t(std::make_unique<StreamLineReader>(in), std::move(writer));
        auto r = t.write_response(JsonRpcResponse::success(RequestId(1), json::Value(true)));
        EXPECT_EQ(calls, c.calls);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value());
            // One formatted write: the line and its line feed together.
            EXPECT_EQ(written, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":true}\n");
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), TransportError::io(c.error));
        }
    }
}

struct FailingReader : LineReader {
    TransportResult<std::size_t> read_line(std::string&, std::size_t) override {
        return tl::unexpected(TransportError::io("Input/output error"));
    }
};

TEST(StdioTransportTest, ReaderFailuresPassUnchanged) {
    std::ostringstream out;
    StdioTransport t(std::make_unique<FailingReader>(), std::make_unique<StreamWriter>(out));
    auto r = t.read_message();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), TransportError::io("Input/output error"));
}

TEST(StdioTransportTest, WorksOverCStreams) {
    log::Capture quiet;
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(in && out);
    const std::string input = "\n{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/list\"}\r\n"
                              "bad\n{\"jsonrpc\":\"2.0\",\"method\":\"initialized\"}";
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    {
        StdioTransport t(std::make_unique<FileLineReader>(in), std::make_unique<FileWriter>(out));
        std::vector<std::string> seen;
        for (int i = 0; i < 4; ++i)
            seen.push_back(outcome(t));
        EXPECT_EQ(seen,
                  (Outcomes{"request Number(3) tools/list", "error Invalid JSON-RPC message: bad",
                            "notification initialized", "end"}));
        ASSERT_TRUE(t.write_response(JsonRpcResponse::success(RequestId(3), json::Object{})));
    }
    std::rewind(out);
    char buf[128] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    EXPECT_EQ(std::string(buf, n), "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}\n");
    std::fclose(in);
    std::fclose(out);
}

TEST(TrimUnicodeSpaceTest, RemovesExactlyTheWhiteSpaceSet) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\xc2\x85x\xc2\xa0", "x"},
        {"\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a"
         "a b"
         "\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80",
         "a b"},
        // Zero-width space and the byte-order mark are not white space.
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},
        {"\xef\xbb\xbfx ", "\xef\xbb\xbfx"},
        {"  \xc3\xa9  ", "\xc3\xa9"},
        // White space inside stays, however wide.
        {"\xe3\x80\x80"
         "a\xe3\x80\x80\xc2\xa0"
         "b \xe3\x80\x80",
         "a\xe3\x80\x80\xc2\xa0"
         "b"},
        {"\xe3\x80\x80\xc2\xa0\xe2\x80\xa8", ""},
        // A byte that begins no well-formed sequence is a character of its own, never white
        // space, at either end or next to white space.
        {"\x80 x \xff", "\x80 x \xff"},
        {" \xc2", "\xc2"},
        {"\xc2\xa0\xc2", "\xc2"},
        {"\xe2\x80 ", "\xe2\x80"},
        {"x\x80\x80\x80\xe2\x80\xa8", "x\x80\x80\x80"},
        // U+3000 followed by a stray continuation byte: the stray byte ends the text.
        {"x\xe3\x80\x80\x80", "x\xe3\x80\x80\x80"},
        {"x\x80\x80\x80\x80", "x\x80\x80\x80\x80"},
        // A space's bytes behind a lead byte that would take them: the lead byte stands alone.
        {"x\xf0\xe3\x80\x80", "x\xf0"},
        // Overlong and surrogate forms of white space are not white space.
        {"\xc0\xa0x\xe0\x80\xa0", "\xc0\xa0x\xe0\x80\xa0"},
        {"x\xed\xa0\x80", "x\xed\xa0\x80"},
        {"\xc2\x85", ""},
        {"\xc2\x85\x85", "\x85"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

} // namespace
} // namespace transport_test
