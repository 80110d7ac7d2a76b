// A large upstream answer through the whole server: a `tavrel mcp` of this build fronts a
// stand-in upstream on loopback whose tools/call answers a text of 28.6 MiB (and one of 4 MiB),
// and the answer is read off the server's standard output. Measured from the request line to the
// answer's last byte: wall time, the server's processor time, and the growth of its peak resident
// set (VmHWM, reset before the call, once the server's loads ahead of a first call are done)
// against twice the answer plus the buffers of the way.
//   PROXY_ANSWER_JSON[_4MIB]    the answer as one JSON body
//   PROXY_ANSWER_STREAM[_4MIB]  the answer as one event of an event stream, in pieces of 16 KiB
// Each size prints its figures and PASS or FAIL for its memory; each form PASS or FAIL for time
// linear in the size, by processor time per MiB (the least of three runs), which a busy machine
// moves less than the wall time.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "server_child.hpp"
#include "support/raw_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrel::testing::RawPeer;
using tavrel::testing::RawRequest;

constexpr double k_mib = 1024.0 * 1024.0;
// Beside the answer held twice: the chunks read ahead of the reader, standard output's buffer,
// the transfer's own buffers, and large pages rounding each large buffer up.
constexpr double k_buffers_mib = 8;

bool g_failed = false;

void verdict(bool pass, const std::string& what) {
    std::printf("%s %s\n", pass ? "PASS" : "FAIL", what.c_str());
    g_failed = g_failed || !pass;
}

std::optional<long> status_kib(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field))
            return std::stol(line.substr(field.size()));
    return std::nullopt;
}

// The processor time the process has used so far (every thread), from /proc.
std::optional<double> cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which is in parentheses and may hold spaces.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The server fronting the stand-in upstream at `upstream_url`, its answers read without holding
// them.
class Server {
  public:
    Server(const std::string& upstream_url, const std::filesystem::path& home)
        : m_child(TAVREL_PROGRAM, {"mcp", "--no-config"},
                  {{"HOME", home.string()},
                   {"TAVREL_SKIP_KEYCHAIN", "1"},
                   {"TAVREL_BIG_URL", upstream_url}}) {}

    [[nodiscard]] pid_t pid() const { return m_child.pid(); }
    bool send(std::string_view line) { return m_child.send(line); }

    // The next line of standard output: its length and its first and last bytes, the rest
    // passed over, so that the reading holds nothing of a long line.
    struct Line {
        std::size_t size = 0;
        std::string head;
        std::string tail;
    };
    std::optional<Line> read_line() {
        Line line;
        const auto keep = [&line](std::string_view piece) {
            line.size += piece.size();
            if (line.head.size() < 256)
                line.head.append(piece.substr(0, 256 - line.head.size()));
            line.tail.append(piece.substr(piece.size() - std::min<std::size_t>(piece.size(), 64)));
            if (line.tail.size() > 64)
                line.tail.erase(0, line.tail.size() - 64);
        };
        if (!m_child.read_line(keep))
            return std::nullopt;
        // The line feed counts and ends the tail, as the answer's bytes hold it.
        keep("\n");
        return line;
    }

  private:
    tavrel::bench::ServerChild m_child;
};

struct Figures {
    double seconds = 0;
    // The server's own processor time for the call, which a busy machine moves less.
    double cpu = 0;
    double growth_mib = 0;
};

// One call of the answer through a fresh server: the figures, or why there are none.
std::optional<Figures> run_once(const std::string& url, std::size_t line_size,
                                std::string& failure) {
    const auto home = std::filesystem::temp_directory_path() /
                      ("tavrel-bench-proxy-answer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    Server server(url, home);
    const auto done = [&](std::string why) -> std::optional<Figures> {
        failure = std::move(why);
        return std::nullopt;
    };
    if (server.pid() <= 0)
        return done("cannot start " TAVREL_PROGRAM);
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
                R"("2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
                "\n");
    server.send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
    server.send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
    for (int i = 0; i < 2; ++i) {
        auto line = server.read_line();
        if (!line)
            return done("the server ended before its tool list");
        if (i == 1 && line->head.find("\"id\":2") == std::string::npos)
            return done("no tool list: " + line->head);
    }
    // What the server loads ahead of a first call (the HTTP library, the token vocabularies) is
    // the session's, not the answer's: a call of a tool no one serves waits for it to end, and
    // then the window holds only the answer's own memory.
    server.send(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"no__such",)"
                R"("arguments":{}}})"
                "\n");
    auto loaded = server.read_line();
    if (!loaded || loaded->head.find("\"id\":9") == std::string::npos)
        return done("no answer to the call of a tool no one serves");
    // The peak from here on.
    std::ofstream("/proc/" + std::to_string(server.pid()) + "/clear_refs") << "5";
    const auto before = status_kib(server.pid(), "VmRSS:");
    const auto cpu_before = cpu_seconds(server.pid());
    const auto started = Clock::now();
    server.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"big__answer",)"
                R"("arguments":{}}})"
                "\n");
    auto answer = server.read_line();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const auto peak = status_kib(server.pid(), "VmHWM:");
    const auto cpu_after = cpu_seconds(server.pid());
    std::filesystem::remove_all(home);
    if (!answer)
        return done("the server ended before its answer");
    if (answer->size != line_size || answer->tail.find("\"}]}}\n") == std::string::npos)
        return done("not the answer: " + std::to_string(answer->size) + " bytes, " + answer->head);
    if (!before || !peak || !cpu_before || !cpu_after)
        return done("no figures for the server");
    return Figures{seconds, *cpu_after - *cpu_before,
                   static_cast<double>(*peak - *before) / 1024.0};
}

// One answer size through three fresh servers: the processor time per MiB of the best run, or
// none when a run failed.
std::optional<double> run_case(const std::string& name, const std::string& text_escaped,
                               std::size_t text_size, bool event_stream) {
    const std::string result = R"({"content":[{"type":"text","text":")" + text_escaped + "\"}]}";
    const std::string reply = R"({"jsonrpc":"2.0","id":3,"result":)" + result + "}";
    const std::string event = "data: " + reply + "\n\n";
    const std::size_t line_size =
        std::string_view(R"({"jsonrpc":"2.0","id":3,"result":)").size() + result.size() + 2;
    const std::string_view init =
        R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":)"
        R"({"tools":{}},"serverInfo":{"name":"bench","version":"1"}}})";
    RawPeer peer([&](int fd, const RawRequest& request) {
        using tavrel::testing::raw_head;
        using tavrel::testing::send_all;
        const auto answer_json = [&](std::string_view body) {
            return send_all(fd, raw_head("application/json", body.size())) && send_all(fd, body);
        };
        const std::string_view body = request.body;
        if (body.find("\"method\":\"initialize\"") != body.npos)
            return answer_json(init);
        // The client's requests go 1 (initialize), 2 (tools/list), 3 (the call).
        if (body.find("\"method\":\"tools/list\"") != body.npos)
            return answer_json(
                R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"answer",)"
                R"("description":"A long answer","inputSchema":{"type":"object"}}]}})");
        if (body.find("\"method\":\"tools/call\"") == body.npos)
            return send_all(fd, "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
        if (!event_stream)
            return answer_json(reply);
        if (!send_all(fd, raw_head("text/event-stream", std::nullopt)))
            return false;
        for (std::size_t at = 0; at < event.size(); at += 16384)
            if (!tavrel::testing::send_chunk(fd, std::string_view(event).substr(at, 16384)))
                return false;
        return send_all(fd, "0\r\n\r\n");
    });

    std::optional<Figures> best;
    double most_growth = 0;
    for (int run = 0; run < 3; ++run) {
        std::string failure;
        auto figures = run_once(peer.url("/mcp"), line_size, failure);
        if (!figures) {
            verdict(false, name + ": " + failure);
            return std::nullopt;
        }
        most_growth = std::max(most_growth, figures->growth_mib);
        if (!best || figures->cpu < best->cpu)
            best = figures;
    }
    const double answer_mib = static_cast<double>(text_size) / k_mib;
    const double limit_mib = 2 * answer_mib + k_buffers_mib;
    std::printf("%s %.1f MiB answer: %.3f s (server processor %.3f s, %.1f ms/MiB), peak RSS "
                "+%.1f MiB (%.2fx the answer; limit %.1f MiB)\n",
                name.c_str(), answer_mib, best->seconds, best->cpu, 1000 * best->cpu / answer_mib,
                most_growth, most_growth / answer_mib, limit_mib);
    verdict(most_growth <= limit_mib, name + " peak RSS at most 2x the answer and " +
                                          std::to_string(static_cast<int>(k_buffers_mib)) +
                                          " MiB of buffers");
    return best->cpu / answer_mib;
}

// Text with the characters JSON escapes, as a real answer has them, escaped as it travels.
std::string escaped_text(std::size_t size) {
    const std::string_view line = "a line of the answer, with \"quotes\", a tab\t and its end\n";
    std::string text;
    text.reserve(size);
    while (text.size() + line.size() <= size)
        text += line;
    text.append(size - text.size(), 'y');
    std::string escaped;
    tavrel::codec::json::write_escaped(escaped, text);
    return escaped;
}

} // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    // An answer of the size a user met, and a small one beside it for the time per MiB.
    const std::size_t large = (std::size_t{286} << 20) / 10;
    const std::size_t small = std::size_t{4} << 20;
    const std::string large_text = escaped_text(large);
    const std::string small_text = escaped_text(small);
    for (const auto& [name, event_stream] :
         {std::pair<std::string, bool>{"PROXY_ANSWER_JSON", false},
          std::pair<std::string, bool>{"PROXY_ANSWER_STREAM", true}}) {
        const auto at_small = run_case(name + "_4MIB", small_text, small, event_stream);
        const auto at_large = run_case(name, large_text, large, event_stream);
        // Processor time, the least of three runs: a busy machine moves it less than the wall.
        if (at_small && at_large)
            verdict(*at_large <= 2 * *at_small,
                    name + " processor time per MiB of the large answer at most twice the small "
                           "one's (linear in the answer's size)");
    }
    return g_failed ? 1 : 0;
}
