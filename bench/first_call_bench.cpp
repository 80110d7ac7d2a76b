// An agent's first call against its later ones: a fresh `tavrel mcp` of this build, its GitHub
// context on a loopback stand-in, is initialized and asked for its tools, then, after the pause
// an agent's model takes before it calls anything, asked for the issues again and again. Each
// call is timed from its request line to its answer line.
//   FIRST_CALL  the first call's time against the median of the later ones: PASS within twice
//               that median, FAIL past it, the best of up to three fresh servers
// The program measured is this build's, or the one named as the first argument.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server_child.hpp"
#include "support/raw_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrel::testing::RawPeer;
using tavrel::testing::RawRequest;

// What an agent's model takes at the least between the tool list and its first call.
constexpr auto k_agent_turn = std::chrono::milliseconds(500);
constexpr int k_later_calls = 9;
constexpr double k_limit = 2.0;

// The server with this build's GitHub context on `github_url`, its answers read line by line.
class Server {
  public:
    Server(const char* program, const std::string& github_url, const std::filesystem::path& home)
        : m_child(program, {"mcp"},
                  {{"HOME", home.string()},
                   {"TAVREL_SKIP_KEYCHAIN", "1"},
                   {"TAVREL_NO_CONFIG", "1"},
                   {"TAVREL_CONTEXTS_DEFAULT_GITHUB_OWNER", "acme"},
                   {"TAVREL_CONTEXTS_DEFAULT_GITHUB_REPO", "widgets"},
                   {"TAVREL_CONTEXTS_DEFAULT_GITHUB_URL", github_url},
                   {"TAVREL_CONTEXTS_DEFAULT_GITHUB_TOKEN", "ghp_bench"}}) {}

    [[nodiscard]] pid_t pid() const { return m_child.pid(); }
    bool send(std::string_view line) { return m_child.send(line); }
    std::optional<std::string> read_line() {
        for (;;) {
            if (const std::size_t feed = m_read.find('\n'); feed != std::string::npos) {
                std::string line = m_read.substr(0, feed);
                m_read.erase(0, feed + 1);
                return line;
            }
            char buffer[65536];
            const ssize_t got = ::read(m_child.output(), buffer, sizeof buffer);
            if (got <= 0)
                return std::nullopt;
            m_read.append(buffer, static_cast<std::size_t>(got));
        }
    }

  private:
    tavrel::bench::ServerChild m_child;
    std::string m_read;
};

struct Figures {
    double first_ms = 0;
    double later_median_ms = 0;
};

std::string call_line(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"get_issues","arguments":{}}})"
           "\n";
}

// One fresh server through its first and later calls: the figures, or why there are none.
std::optional<Figures> run_once(const char* program, const std::string& url, std::string& failure) {
    const auto home = std::filesystem::temp_directory_path() /
                      ("tavrel-bench-first-call-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    struct RemoveHome {
        std::filesystem::path path;
        ~RemoveHome() { std::filesystem::remove_all(path); }
    } remove_home{home};
    Server server(program, url, home);
    const auto done = [&](std::string why) -> std::optional<Figures> {
        failure = std::move(why);
        return std::nullopt;
    };
    if (server.pid() <= 0)
        return done(std::string("cannot start ") + program);
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
                R"("2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
                "\n");
    if (!server.read_line())
        return done("the server ended before its initialize answer");
    server.send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
    server.send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
    if (!server.read_line())
        return done("the server ended before its tool list");
    std::this_thread::sleep_for(k_agent_turn);
    std::vector<double> times;
    for (int call = 0; call <= k_later_calls; ++call) {
        const auto started = Clock::now();
        server.send(call_line(3 + call));
        auto answer = server.read_line();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (!answer)
            return done("the server ended before its answer");
        if (answer->find("\"result\":{\"content\"") == std::string::npos ||
            answer->find("\"isError\":true") != std::string::npos)
            return done("not the issues: " + answer->substr(0, 300));
    }
    std::vector<double> later(times.begin() + 1, times.end());
    std::sort(later.begin(), later.end());
    return Figures{times.front(), later[later.size() / 2]};
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const char* program = argc > 1 ? argv[1] : TAVREL_PROGRAM;
    // A page of issues as GitHub writes them, short ones, told apart by the request they answer:
    // an answer the session has seen already would be answered as a repeat.
    std::atomic<int> requests{0};
    RawPeer peer([&](int fd, const RawRequest&) {
        const std::string asked = std::to_string(++requests);
        std::string issues = "[";
        for (int n = 1; n <= 5; ++n) {
            const std::string number = std::to_string(n);
            issues.append(n == 1 ? "" : ",").append(R"({"id":100)").append(number);
            issues.append(R"(,"number":)").append(number).append(R"(,"title":"Issue )");
            issues.append(number).append(" of request ").append(asked);
            issues.append(R"(","state":"open","body":"It loads what it needs.",)"
                          R"("user":{"login":"octo","id":7},"labels":[{"id":11,"name":"bug"}],)"
                          R"("assignees":[],"created_at":"2026-01-01T00:00:00Z",)"
                          R"("updated_at":"2026-01-02T00:00:00Z",)"
                          R"("html_url":"https://github.com/acme/widgets/issues/)");
            issues.append(number).append(R"("})");
        }
        issues += "]";
        // One write of head and body: two would wait on the client's delayed acknowledgement.
        return tavrel::testing::send_all(
            fd, tavrel::testing::raw_head("application/json", issues.size()) + issues);
    });

    // A busy machine slows one run: the best of up to three fresh servers.
    std::optional<Figures> best;
    for (int run = 0; run < 3; ++run) {
        std::string failure;
        auto figures = run_once(program, peer.url(""), failure);
        if (!figures) {
            std::printf("FAIL FIRST_CALL: %s\n", failure.c_str());
            return 1;
        }
        if (!best ||
            figures->first_ms / figures->later_median_ms < best->first_ms / best->later_median_ms)
            best = figures;
        if (best->first_ms <= k_limit * best->later_median_ms)
            break;
    }
    const double limit_ms = k_limit * best->later_median_ms;
    std::printf("FIRST_CALL first call %.1f ms, later calls' median %.1f ms (%.2fx; limit %.1fx, "
                "%.1f ms)\n",
                best->first_ms, best->later_median_ms, best->first_ms / best->later_median_ms,
                k_limit, limit_ms);
    const bool pass = best->first_ms <= limit_ms;
    std::printf("%s FIRST_CALL first call within %.0fx the median of the later ones\n",
                pass ? "PASS" : "FAIL", k_limit);
    return pass ? 0 : 1;
}
