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
//   REQUEST_LINE_TOOLS_CALL      a tools/call whose arguments hold the array: built by its handler
//                                up to the values the params' size allows, then refused
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "heap_count.hpp"
#include "log/log.hpp"
#include "mcp/registry.hpp"
#include "mcp/server_loop.hpp"
#include "mcp/transport.hpp"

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

} // namespace

int main() {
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
        std::ostringstream out;
        const auto started = std::chrono::steady_clock::now();
        const std::int64_t before = tavrel::bench::reset_heap_peak();
        {
            std::istringstream in(std::move(input));
            tavrel::mcp::StdioTransport transport(
                std::make_unique<tavrel::mcp::StreamLineReader>(in),
                std::make_unique<tavrel::mcp::StreamWriter>(out));
            tavrel::mcp::ContextRegistry registry;
            boost::asio::io_context io;
            boost::asio::co_spawn(io, tavrel::mcp::run_server_loop(registry, transport),
                                  boost::asio::detached);
            io.run();
        }
        // The input stream held the line itself; what the server added is the rest.
        const double times = static_cast<double>(tavrel::bench::heap_peak() - before) / line - 1.0;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        const bool pass = times <= k_limit_x;
        std::printf("REQUEST_LINE_%s %.0f ms, %.2fx the line's %.0f MiB (limit %.1fx)\n", c.name,
                    ms, times, line / (1 << 20), k_limit_x);
        std::printf("%s REQUEST_LINE_%s held within %.1fx its size\n", pass ? "PASS" : "FAIL",
                    c.name, k_limit_x);
    }
    return 0;
}
