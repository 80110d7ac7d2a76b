// What one request line costs the server: a 30 MiB line read through the stdio transport and the
// loop, as the parts of it that a handler needs. Hostile lines hold their size in a numeric array
// (the most values per byte) and so cost the most when built whole.
//
// Prints a line per case with its wall time and the most heap held beyond the line's own text
// (heap_count.cpp), in multiples of the line's size, then PASS or FAIL against its limit:
//   REQUEST_LINE_PING            a ping whose params hold the array: answered, never built
//   REQUEST_LINE_UNKNOWN         a request of an unknown method, the same
//   REQUEST_LINE_NOTIFICATION    a notification that no handler reads, the same
//   REQUEST_LINE_CANCELLED       notifications/cancelled with the array beside its requestId
//   REQUEST_LINE_TOOLS_CALL      a tools/call of a context tool whose arguments hold the array:
//                                kept as their text, never built
// a line for each value of a peer's the log names (a tool's name, a method, an id, a client's
// name) at 30 MiB, and one with the bytes of log lines it made, held within 4 KiB:
//   REQUEST_LINE_TOOL_NAME, _METHOD, _ID, _CLIENT_NAME and each one's _LOGGED
// and a line per route of a tools/call of get_issue whose arguments carry 24 MiB the tool never
// reads (a text JSON escapes in places), offered to two providers that both decline it, held
// within 3x the line (the line, then its params' text beside it, is the most held):
//   REQUEST_LINE_UNREAD_HERE     routed here
//   REQUEST_LINE_UNREAD_FALLBACK routed to a loopback upstream that fails it, then here; the
//                                upstream's request body is one more copy of the arguments
// and a line per shape of a client's arguments of about 2 MB and per route, held within 6x the
// line (the whole growth: the line, its params' text, the arguments' text and what is built):
//   REQUEST_LINE_ARGS_<SHAPE>_HERE      get_issue here, offered to two providers that decline it
//   REQUEST_LINE_ARGS_<SHAPE>_UPSTREAM  the same tool routed to a loopback upstream that answers
// where SHAPE is DENSE (a member of a million numbers, [0,0,...]), BARE (the arguments that
// array itself), BARED (the arguments an array whose one element is that array: a huge value
// where the tool takes a key), NESTED (a member of items of arrays and objects nested 120 deep,
// within the nesting limit) and STRINGS (a member holding a list of 4 KiB texts). No tool takes
// these members; the bare arrays are read by place. And one more, here alone:
//   REQUEST_LINE_ARGS_DECLARED_HERE  get_issues whose declared `labels` hold ~2 MB of two-letter
//                                    texts: a member its reader takes, kept as its text and
//                                    read item by item into one list of texts by each
//                                    provider's read in turn (the fakes keep what they were
//                                    handed)
//   REQUEST_LINE_ARGS_DECLARED_ASSIGNEES_HERE  the same texts as create_issue's `assignees`
//   REQUEST_LINE_ARGS_DECLARED_REVIEWERS_HERE  and as create_merge_request's `reviewers`
//   REQUEST_LINE_ARGS_DECLARED_PLACE_HERE      and as get_issues' labels by place, the array
//                                              [null,null,null,[...],null,...] of its 13
//                                              places
//   REQUEST_LINE_ARGS_READ_ROWS_HERE     get_structure_values whose `rows` are a million zeros:
//                                        a list of numbers its reader takes, read element by
//                                        element into a packed list, a byte each
//   REQUEST_LINE_ARGS_READ_COLUMNS_HERE  and whose `columns` are: entries of any kind, read
//                                        one at a time into columns, refused at the first
//   REQUEST_LINE_ARGS_READ_COLUMNS_NAMED_HERE  and whose `columns` are ~2 MB of two-letter
//                                              names: each read into a packed column
// and the same three through a Jira client to a loopback add-on, which is sent the request body
// (a column named by two letters is fourteen bytes of it) and answers with no values:
//   REQUEST_LINE_ARGS_READ_ROWS_JIRA, _READ_COLUMNS_JIRA, _READ_COLUMNS_NAMED_JIRA
// and the labels and assignees through a GitHub client to the same stand-in: a filter of labels
// too long for a request's head is refused by its size, the assignees are sent in the body:
//   REQUEST_LINE_ARGS_DECLARED_GITHUB, _DECLARED_ASSIGNEES_GITHUB
// Last, a loopback upstream that lists 100,000 tools, and a name neither side knows, each call
// followed 20 ms after it by a ping (the loop's thread is busy meanwhile when the ping waits):
//   REQUEST_LINE_TOOL_NAME_UPSTREAM  the 30 MiB name: held within 4x, answered (within 30 s, or
//                                    the run ends there with a FAIL line)
//   REQUEST_LINE_SLIP_UPSTREAM       a slip of one of the upstream's names: the time to its
//                                    answer, and the ping's within 100 ms
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "codec/json.hpp"
#include "heap_count.hpp"
#include "log/log.hpp"
#include "mcp/local_execution.hpp"
#include "mcp/registry.hpp"
#include "mcp/routing.hpp"
#include "mcp/run_awaitable.hpp"
#include "mcp/server_loop.hpp"
#include "mcp/server_state.hpp"
#include "mcp/transport.hpp"
#include "mcp/upstream.hpp"
#include "providers/github/client.hpp"
#include "providers/jira/client.hpp"
#include "support/fake_providers.hpp"
#include "support/raw_peer.hpp"

namespace {

constexpr std::size_t k_line_bytes = std::size_t{30} << 20;
// A small multiple of the line: its read buffer, its params kept as text, and room to spare.
constexpr double k_limit_x = 4.0;

std::string numeric_array(std::size_t bytes) {
    std::string array = "[";
    while (array.size() + 3 < bytes)
        array += "1,";
    array += "1]";
    return array;
}

struct Case {
    const char* name;
    std::string head;
    std::string tail;
};

// The line through the loop: the peak heap beyond what was held before it, and the wall time.
struct Served {
    std::int64_t growth = 0;
    double ms = 0;
};

Served serve(tavrel::mcp::ContextRegistry& registry, tavrel::mcp::ServerState& server,
             std::string input) {
    std::ostringstream out;
    const auto started = std::chrono::steady_clock::now();
    const std::int64_t before = tavrel::bench::reset_heap_peak();
    {
        std::istringstream in(std::move(input));
        tavrel::mcp::StdioTransport transport(std::make_unique<tavrel::mcp::StreamLineReader>(in),
                                              std::make_unique<tavrel::mcp::StreamWriter>(out));
        boost::asio::io_context io;
        boost::asio::co_spawn(io, tavrel::mcp::run_server_loop(registry, server, transport),
                              boost::asio::detached);
        io.run();
    }
    Served served;
    served.growth = tavrel::bench::heap_peak() - before;
    served.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    return served;
}

void report(const char* name, const Served& served, double times, double line, double limit_x) {
    const bool pass = times <= limit_x;
    std::printf("REQUEST_LINE_%s %.0f ms, %.2fx the line's %.1f MiB (limit %.1fx)\n", name,
                served.ms, times, line / (1 << 20), limit_x);
    std::printf("%s REQUEST_LINE_%s held within %.1fx its size\n", pass ? "PASS" : "FAIL", name,
                limit_x);
}

constexpr std::size_t k_unread_bytes = std::size_t{24} << 20;
constexpr double k_unread_limit_x = 3.0;

constexpr std::string_view k_failed_reply =
    R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"upstream failed"}],)"
    R"("isError":true}})";

// Answers the handshake, and `method` with `reply` (which outlives it); every other request is
// accepted with no body. Keeps no more of a request's body than its head.
tavrel::testing::RawPeer upstream_answering(std::string_view method, std::string_view reply) {
    using tavrel::testing::raw_head;
    using tavrel::testing::send_all;
    return tavrel::testing::RawPeer(
        [method = std::string(method), reply](int fd, const tavrel::testing::RawRequest& request) {
            if (auto sent = tavrel::testing::answer_mcp_unless(fd, request, method))
                return *sent;
            return send_all(fd, raw_head("application/json", reply.size())) && send_all(fd, reply);
        },
        1024);
}

// Answers the handshake and fails every tools/call.
tavrel::testing::RawPeer failing_upstream() {
    return upstream_answering("tools/call", k_failed_reply);
}

std::shared_ptr<tavrel::mcp::UpstreamClient> connect_upstream(const std::string& url) {
    return tavrel::testing::run_awaitable(
        [](std::string url)
            -> boost::asio::awaitable<std::shared_ptr<tavrel::mcp::UpstreamClient>> {
            tavrel::mcp::UpstreamTarget target;
            target.name = "big";
            target.url = std::move(url);
            target.transport = tavrel::mcp::UpstreamTransport::StreamableHttp;
            auto client = co_await tavrel::mcp::UpstreamClient::connect(std::move(target));
            co_return client ? *client : nullptr;
        }(url));
}

void unread_argument_cases() {
    using namespace tavrel::mcp;
    std::string unread;
    const std::string_view piece = "a line of an upload, with \"quotes\" and a tab\t\n";
    while (unread.size() < k_unread_bytes)
        unread += piece;
    std::string line =
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_issue",)"
        R"("arguments":{"key":"gh#1","unread":")";
    tavrel::codec::json::write_escaped(line, unread);
    std::string().swap(unread);
    line += "\"}}}\n";
    const tavrel::testing::RawPeer upstream = failing_upstream();
    struct Route {
        const char* name;
        tavrel::config::RoutingStrategy strategy;
        bool upstream;
    };
    for (const Route route :
         {Route{"UNREAD_HERE", tavrel::config::RoutingStrategy::Local, false},
          Route{"UNREAD_FALLBACK", tavrel::config::RoutingStrategy::RemoteFirst, true}}) {
        ContextRegistry registry;
        registry.add_provider("default", std::make_shared<tavrel::testing::FakeProvider>("github"));
        registry.add_provider("default", std::make_shared<tavrel::testing::FakeProvider>("gitlab"));
        ServerState::Parts parts;
        parts.local_executor = dispatch_executor();
        auto engine = std::make_shared<RoutingEngine>();
        engine->strategy = route.strategy;
        engine->tools["get_issue"] = ToolRoute{"get_issue", "big", std::nullopt,
                                               true,        true,  SchemaCompatibility::Compatible};
        parts.routing_engine = engine;
        if (route.upstream) {
            auto client = connect_upstream(upstream.url("/mcp"));
            if (!client) {
                std::printf("FAIL REQUEST_LINE_%s: the upstream stand-in did not connect\n",
                            route.name);
                continue;
            }
            parts.upstream_clients = {client};
        }
        ServerState server(std::move(parts));
        // The whole growth: the line was made before the measurement began.
        const double bytes = static_cast<double>(line.size());
        const Served served = serve(registry, server, line);
        report(route.name, served, static_cast<double>(served.growth) / bytes, bytes,
               k_unread_limit_x);
    }
}

constexpr std::size_t k_args_bytes = std::size_t{2} << 20;
constexpr double k_args_limit_x = 6.0;

constexpr std::string_view k_answered_reply =
    R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"done upstream"}]}})";

// Answers the handshake and every tools/call.
tavrel::testing::RawPeer answering_upstream() {
    return upstream_answering("tools/call", k_answered_reply);
}

// The arguments' shapes, each about k_args_bytes of text.
std::string zeros(std::size_t bytes) {
    std::string array = "[";
    while (array.size() + 3 < bytes)
        array += "0,";
    array += "0]";
    return array;
}

std::string nested_items(std::size_t bytes) {
    // 120 levels, arrays and objects in turn: within the 127 the line allows with the message,
    // its params and the arguments around it.
    std::string open;
    std::string close;
    for (int level = 0; level < 60; ++level) {
        open += "[{\"a\":";
        close.insert(0, "}]");
    }
    const std::string item = open + "0" + close;
    std::string array = "[";
    while (array.size() + item.size() + 2 < bytes) {
        if (array.size() > 1)
            array += ',';
        array += item;
    }
    array += ']';
    return array;
}

std::string short_texts(std::size_t bytes) {
    std::string array = "[";
    while (array.size() + 6 < bytes) {
        if (array.size() > 1)
            array += ',';
        array += "\"ab\"";
    }
    array += ']';
    return array;
}

std::string long_strings(std::size_t bytes) {
    const std::string text(4096, 's');
    std::string array = "[";
    while (array.size() + text.size() + 4 < bytes) {
        if (array.size() > 1)
            array += ',';
        array += '"' + text + '"';
    }
    array += ']';
    return array;
}

// Here: two fakes that decline; Upstream: a loopback upstream; Jira, GitHub: that provider's
// client against a loopback stand-in of its service, which is sent the request.
enum class Route : std::uint8_t { Here, Upstream, Jira, GitHub };

// `only`, when given, names the one shape to run (READ_ROWS), for a closer look at it.
void argument_shape_cases(std::string_view only = {}) {
    using namespace tavrel::mcp;
    struct Shape {
        const char* name;
        std::string arguments;
        const char* tool = "get_issue";
        bool upstream = true;
        // A provider's own route besides, when the line's list reaches its request.
        std::optional<Route> service = std::nullopt;
    };
    const Shape shapes[] = {
        {"DENSE", R"({"key":"gh#1","values":)" + zeros(k_args_bytes) + "}"},
        {"BARE", zeros(k_args_bytes)},
        {"BARED", "[" + zeros(k_args_bytes) + "]"},
        {"NESTED", R"({"key":"gh#1","tree":)" + nested_items(k_args_bytes) + "}"},
        {"STRINGS", R"({"key":"gh#1","texts":)" + long_strings(k_args_bytes) + "}"},
        {"DECLARED", R"({"labels":)" + short_texts(k_args_bytes) + "}", "get_issues", false,
         Route::GitHub},
        {"DECLARED_ASSIGNEES", R"({"title":"t","assignees":)" + short_texts(k_args_bytes) + "}",
         "create_issue", false, Route::GitHub},
        {"DECLARED_REVIEWERS",
         R"({"title":"t","source_branch":"a","target_branch":"b","reviewers":)" +
             short_texts(k_args_bytes) + "}",
         "create_merge_request", false},
        {"READ_ROWS",
         R"({"structureId":1,"rows":)" + zeros(k_args_bytes) + R"(,"columns":["summary"]})",
         "get_structure_values", false, Route::Jira},
        {"READ_COLUMNS", R"({"structureId":1,"rows":[1],"columns":)" + zeros(k_args_bytes) + "}",
         "get_structure_values", false, Route::Jira},
        {"READ_COLUMNS_NAMED",
         R"({"structureId":1,"rows":[1],"columns":)" + short_texts(k_args_bytes) + "}",
         "get_structure_values", false, Route::Jira},
        {"DECLARED_PLACE",
         "[null,null,null," + short_texts(k_args_bytes) +
             ",null,null,null,null,null,null,null,null,null]",
         "get_issues", false},
    };
    const tavrel::testing::RawPeer upstream = answering_upstream();
    // The services' stand-in, which reads each request body over and answers with no values.
    const tavrel::testing::RawPeer service(
        [](int fd, const tavrel::testing::RawRequest&) {
            constexpr std::string_view k_none = R"({"values":[]})";
            return tavrel::testing::send_all(
                       fd, tavrel::testing::raw_head("application/json", k_none.size())) &&
                   tavrel::testing::send_all(fd, k_none);
        },
        1024);
    for (const Shape& shape : shapes) {
        if (!only.empty() && only != shape.name)
            continue;
        const std::string line =
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":")" +
            std::string(shape.tool) + R"(","arguments":)" + shape.arguments + "}}\n";
        for (const Route route : {Route::Here, Route::Upstream, Route::Jira, Route::GitHub}) {
            const bool remote = route == Route::Upstream;
            if (remote && !shape.upstream)
                continue;
            if ((route == Route::Jira || route == Route::GitHub) && shape.service != route)
                continue;
            ContextRegistry registry;
            if (route == Route::Jira) {
                registry.add_provider("default",
                                      std::make_shared<tavrel::providers::jira::JiraClient>(
                                          service.url(), "PROJ", "ann@example.com", "token"));
            } else if (route == Route::GitHub) {
                registry.add_provider("default",
                                      std::make_shared<tavrel::providers::github::GitHubClient>(
                                          "octo", "hello", "token", service.url()));
            } else {
                registry.add_provider("default",
                                      std::make_shared<tavrel::testing::FakeProvider>("github"));
                registry.add_provider("default",
                                      std::make_shared<tavrel::testing::FakeProvider>("gitlab"));
            }
            ServerState::Parts parts;
            parts.local_executor = dispatch_executor();
            auto engine = std::make_shared<RoutingEngine>();
            engine->strategy = remote ? tavrel::config::RoutingStrategy::Remote
                                      : tavrel::config::RoutingStrategy::Local;
            engine->tools[shape.tool] = ToolRoute{
                shape.tool, "big", std::nullopt, true, true, SchemaCompatibility::Compatible};
            parts.routing_engine = engine;
            const std::string name = std::string("ARGS_") + shape.name +
                                     (route == Route::Jira     ? "_JIRA"
                                      : route == Route::GitHub ? "_GITHUB"
                                      : remote                 ? "_UPSTREAM"
                                                               : "_HERE");
            if (remote) {
                auto client = connect_upstream(upstream.url("/mcp"));
                if (!client) {
                    std::printf("FAIL REQUEST_LINE_%s: the upstream stand-in did not connect\n",
                                name.c_str());
                    continue;
                }
                parts.upstream_clients = {client};
            }
            ServerState server(std::move(parts));
            const double bytes = static_cast<double>(line.size());
            const Served served = serve(registry, server, line);
            report(name.c_str(), served, static_cast<double>(served.growth) / bytes, bytes,
                   k_args_limit_x);
        }
    }
}

// A line whose one value the server logs is that value, 30 MiB of it: what the log takes of it.
constexpr std::size_t k_logged_bytes = 4096;

std::size_t logged_bytes(const tavrel::log::Capture& capture) {
    std::size_t bytes = 0;
    for (const auto& e : capture.events()) {
        bytes += e.message.size();
        for (const auto& [name, value] : e.fields)
            bytes += name.size() + value.size();
    }
    return bytes;
}

// A line per value of a peer's that the server's log lines name, 30 MiB of it: the log (at its
// most detailed) quotes an excerpt of it, and so do the error answers that name it, so that the
// line costs what the other lines do:
//   REQUEST_LINE_TOOL_NAME    a tools/call of a tool by that name
//   REQUEST_LINE_METHOD       a request of that method
//   REQUEST_LINE_ID           an unknown method's request under that id, which its answer carries
//                             whole, as the request and the loop do while it runs (limit 6x)
//   REQUEST_LINE_CLIENT_NAME  initialize from a client of that name
void peer_value_cases(const tavrel::log::Capture& capture) {
    struct PeerCase {
        const char* name;
        std::string head;
        std::string tail;
        double limit_x = k_limit_x;
    };
    const std::string value(k_line_bytes, 'n');
    const PeerCase cases[] = {
        {"TOOL_NAME", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")",
         R"(","arguments":{}}})"},
        {"METHOD", R"({"jsonrpc":"2.0","id":1,"method":")", R"("})"},
        {"ID", R"({"jsonrpc":"2.0","id":")", R"(","method":"nope"})", 6.0},
        {"CLIENT_NAME",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
         R"("2025-06-18","capabilities":{},"clientInfo":{"name":")",
         R"(","version":"1"}}})"},
    };
    for (const PeerCase& c : cases) {
        std::string input = c.head + value + c.tail + "\n";
        const double line = static_cast<double>(input.size());
        tavrel::mcp::ContextRegistry registry;
        registry.add_provider("default", std::make_shared<tavrel::testing::FakeProvider>("github"));
        tavrel::mcp::ServerState server;
        const std::size_t logged_before = logged_bytes(capture);
        const Served served = serve(registry, server, std::move(input));
        const std::size_t logged = logged_bytes(capture) - logged_before;
        report(c.name, served, static_cast<double>(served.growth) / line - 1.0, line, c.limit_x);
        const bool pass = logged <= k_logged_bytes;
        std::printf("REQUEST_LINE_%s_LOGGED %zu bytes of log lines (limit %zu)\n", c.name, logged,
                    k_logged_bytes);
        std::printf("%s REQUEST_LINE_%s_LOGGED within %zu bytes\n", pass ? "PASS" : "FAIL", c.name,
                    k_logged_bytes);
    }
}

using Clock = std::chrono::steady_clock;

// Hands over its lines in turn, each after its delay from the moment it was asked for, and
// notes when each was due: a loop busy past that moment reads it late.
class PacedReader final : public tavrel::mcp::LineReader {
  public:
    struct Line {
        std::string text;
        std::chrono::milliseconds delay{0};
    };
    explicit PacedReader(std::vector<Line> lines) : m_lines(std::move(lines)) {}

    tavrel::mcp::TransportResult<std::size_t> read_line(std::string& line,
                                                        std::size_t limit) override {
        if (m_next == m_lines.size())
            return std::size_t{0};
        std::string& text = m_lines[m_next++].text;
        const std::size_t size = text.size();
        line.append(text, 0, std::min(limit, size));
        std::string().swap(text);
        return size;
    }
    boost::asio::awaitable<tavrel::mcp::TransportResult<std::size_t>>
    async_read_line(std::string& line, std::size_t limit) override {
        if (m_next < m_lines.size()) {
            const auto due = Clock::now() + m_lines[m_next].delay;
            m_due.push_back(due);
            if (m_lines[m_next].delay.count() > 0) {
                boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, due);
                co_await timer.async_wait(boost::asio::use_awaitable);
            }
        }
        co_return read_line(line, limit);
    }
    // When each line was due, in order.
    [[nodiscard]] const std::vector<Clock::time_point>& due() const { return m_due; }

  private:
    std::vector<Line> m_lines;
    std::size_t m_next = 0;
    std::vector<Clock::time_point> m_due;
};

// Keeps the start of each line written (where its id is), and when each id's answer was out.
class AnswerClock final : public tavrel::mcp::ByteWriter {
  public:
    tavrel::mcp::TransportResult<void> write(std::string_view bytes) override {
        if (m_head.size() < k_head_bytes)
            m_head.append(bytes.substr(0, k_head_bytes - m_head.size()));
        return {};
    }
    tavrel::mcp::TransportResult<void> flush() override {
        for (std::size_t i = 0; i < m_marks.size(); ++i)
            if (!m_at[i] && m_head.find(m_marks[i]) != std::string::npos) {
                m_at[i] = Clock::now();
                m_heads[i] = m_head.substr(0, m_head.find('\n'));
            }
        m_head.clear();
        return {};
    }
    // The answer to the request of `id`, once seen.
    std::size_t expect(int id) {
        m_marks.push_back("\"id\":" + std::to_string(id) + ",");
        m_at.emplace_back();
        m_heads.emplace_back();
        return m_marks.size() - 1;
    }
    [[nodiscard]] std::optional<Clock::time_point> at(std::size_t mark) const { return m_at[mark]; }
    // The answer's first bytes.
    [[nodiscard]] const std::string& head(std::size_t mark) const { return m_heads[mark]; }

  private:
    static constexpr std::size_t k_head_bytes = 256;
    std::string m_head;
    std::vector<std::string> m_heads;
    std::vector<std::string> m_marks;
    std::vector<std::optional<Clock::time_point>> m_at;
};

constexpr std::size_t k_upstream_tools = 100'000;
constexpr double k_ping_limit_ms = 100;
constexpr auto k_answer_timeout = std::chrono::seconds(30);

// Answers the handshake and a tools/list of k_upstream_tools tools, "tool_000000" on.
tavrel::testing::RawPeer listing_upstream(const std::string& list) {
    return upstream_answering("tools/list", list);
}

std::string tool_list_reply() {
    std::string list = R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)";
    char name[16];
    for (std::size_t i = 0; i < k_upstream_tools; ++i) {
        std::snprintf(name, sizeof name, "tool_%06zu", i);
        if (i > 0)
            list += ',';
        list += R"({"name":")";
        list += name;
        list += R"(","description":"d","inputSchema":{"type":"object"}})";
    }
    list += "]}}";
    return list;
}

void unknown_upstream_name_cases() {
    using namespace tavrel::mcp;
    const std::string list = tool_list_reply();
    const tavrel::testing::RawPeer upstream = listing_upstream(list);
    auto client = connect_upstream(upstream.url("/mcp"));
    if (!client || !tavrel::testing::run_awaitable(client->list_tools()) ||
        client->tools().size() != k_upstream_tools) {
        std::printf("FAIL REQUEST_LINE_TOOL_NAME_UPSTREAM: the upstream stand-in did not list\n");
        return;
    }
    const UpstreamClients clients = {client};
    const auto engine =
        build_routing_engine(clients, {}, {tavrel::config::RoutingStrategy::Remote, true, {}});
    struct NameCase {
        const char* name;
        std::string tool;
        // Its heap against the line's size: a short line's own heap is noise.
        bool measured;
    };
    const NameCase cases[] = {
        {"SLIP_UPSTREAM", "big_tool_004242", false},
        {"TOOL_NAME_UPSTREAM", std::string(k_line_bytes, 'n'), true},
    };
    for (const NameCase& c : cases) {
        std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
                           c.tool + R"(","arguments":{}}})" + "\n";
        const double line = static_cast<double>(call.size());
        std::vector<PacedReader::Line> lines;
        lines.push_back({std::move(call), std::chrono::milliseconds(0)});
        lines.push_back({R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                         "\n",
                         std::chrono::milliseconds(20)});
        ContextRegistry registry;
        registry.add_provider("default", std::make_shared<tavrel::testing::FakeProvider>("github"));
        ServerState::Parts parts;
        parts.local_executor = dispatch_executor();
        parts.routing_engine = engine;
        parts.upstream_clients = clients;
        ServerState server(std::move(parts));
        auto paced = std::make_unique<PacedReader>(std::move(lines));
        auto clock = std::make_unique<AnswerClock>();
        PacedReader& reader = *paced;
        AnswerClock& answers = *clock;
        const std::size_t call_mark = answers.expect(1);
        const std::size_t ping_mark = answers.expect(2);
        StdioTransport transport(std::move(paced), std::move(clock));
        // Run off this thread, so that a call that never ends is reported rather than waited for.
        std::promise<Served> done;
        std::future<Served> served_later = done.get_future();
        std::thread([&] {
            const auto started = Clock::now();
            const std::int64_t before = tavrel::bench::reset_heap_peak();
            boost::asio::io_context io;
            boost::asio::co_spawn(io, run_server_loop(registry, server, transport),
                                  boost::asio::detached);
            io.run();
            Served served;
            served.growth = tavrel::bench::heap_peak() - before;
            served.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            done.set_value(served);
        }).detach();
        if (served_later.wait_for(k_answer_timeout) != std::future_status::ready) {
            std::printf("FAIL REQUEST_LINE_%s did not answer within %lld s\n", c.name,
                        static_cast<long long>(k_answer_timeout.count()));
            std::fflush(stdout);
            std::_Exit(1);
        }
        const Served served = served_later.get();
        const auto call_at = answers.at(call_mark);
        const auto ping_at = answers.at(ping_mark);
        if (!call_at || !ping_at || reader.due().size() < 2) {
            std::printf("FAIL REQUEST_LINE_%s: an answer did not come\n", c.name);
            continue;
        }
        const double call_ms =
            std::chrono::duration<double, std::milli>(*call_at - reader.due()[0]).count();
        const double ping_ms =
            std::chrono::duration<double, std::milli>(*ping_at - reader.due()[1]).count();
        std::printf("REQUEST_LINE_%s answered after %.1f ms, the ping behind it after %.1f ms\n",
                    c.name, call_ms, ping_ms);
        std::printf("REQUEST_LINE_%s answer: %s\n", c.name, answers.head(call_mark).c_str());
        std::printf("%s REQUEST_LINE_%s ping answered within %.0f ms\n",
                    ping_ms <= k_ping_limit_ms ? "PASS" : "FAIL", c.name, k_ping_limit_ms);
        if (c.measured)
            report(c.name, served, static_cast<double>(served.growth) / line - 1.0, line,
                   k_limit_x);
    }
}

} // namespace

// `args` as the one argument runs the argument shapes' cases alone, `upstream` the unknown names
// beside an upstream's.
int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "args") {
        tavrel::log::Capture quiet;
        argument_shape_cases(argc > 2 ? std::string_view(argv[2]) : std::string_view());
        return 0;
    }
    if (argc > 1 && std::string_view(argv[1]) == "upstream") {
        tavrel::log::Capture quiet;
        unknown_upstream_name_cases();
        return 0;
    }
    const std::string array = numeric_array(k_line_bytes);
    const Case cases[] = {
        {"PING", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)", "}}"},
        {"UNKNOWN", R"({"jsonrpc":"2.0","id":1,"method":"nope","params":{"a":)", "}}"},
        {"NOTIFICATION", R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"a":)",
         "}}"},
        {"CANCELLED",
         R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9,"a":)",
         "}}"},
        {"TOOLS_CALL",
         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_contexts",)"
         R"("arguments":{"a":)",
         "}}}"},
    };
    tavrel::log::Capture quiet;
    for (const Case& c : cases) {
        std::string input = c.head + array + c.tail + "\n";
        const double line = static_cast<double>(input.size());
        tavrel::mcp::ContextRegistry registry;
        tavrel::mcp::ServerState server;
        const Served served = serve(registry, server, std::move(input));
        // The input stream held the line itself; what the server added is the rest.
        report(c.name, served, static_cast<double>(served.growth) / line - 1.0, line, k_limit_x);
    }
    unread_argument_cases();
    argument_shape_cases();
    peer_value_cases(quiet);
    unknown_upstream_name_cases();
    return 0;
}
