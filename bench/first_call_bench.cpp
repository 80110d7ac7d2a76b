// An agent's first call against its later ones: a fresh `tavrel mcp` of this build, its GitHub
// context on a loopback stand-in, is initialized and asked for its tools, then, after the pause
// an agent's model takes before it calls anything, asked for the issues again and again. Each
// call is timed from its request line to its answer line.
//   FIRST_CALL  the first call's time against the median of the later ones, each of which opens
//               a connection of its own as the first must (the stand-in closes every one after
//               its answer): PASS within twice that median and 1 ms, FAIL past it, the best of
//               up to three fresh servers. Anything the server still starts or loads at its
//               first call shows here (the client's transfer thread did: up to 6 ms with three
//               busy threads a core, as a new thread runs after every busy one); the connection
//               every first call opens does not. The stand-in serves on one thread for the same
//               reason: a thread of its own for each connection cost the first call 8 to 12 ms
//               there. The 1 ms is what is left of a first call with nothing left to start: the
//               first run of its code, the pages it faults in (the count is printed, some 35
//               where a later call takes none to four) and caches cold, 0.5 to 0.9 ms on a
//               development machine against later calls of 0.5 ms. The same calls on one kept
//               connection, as an agent meets them, are printed beside it: there the later calls
//               are spared the connection too (some 0.3 ms on loopback, a TLS handshake at a
//               real service), which no warm-up can give the first before it is asked.
// The program measured is this build's, or the one named as the first argument.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// What a first call takes beyond that: the first run of its code.
constexpr double k_first_run_ms = 1.0;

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
        std::string line;
        if (!m_child.read_line([&line](std::string_view piece) { line.append(piece); }))
            return std::nullopt;
        return line;
    }

  private:
    tavrel::bench::ServerChild m_child;
};

struct Figures {
    double first_ms = 0;
    double later_median_ms = 0;
    // The server's minor page faults during the first call and the later calls' median.
    long first_faults = 0;
    long later_median_faults = 0;
};

// The minor page faults of a process so far; 0 where they cannot be read.
long minor_faults(pid_t pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (file == nullptr)
        return 0;
    char buffer[1024];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[n] = 0;
    // After the command's name, which ends at the last ')': the state, five numbers, the flags,
    // then the minor faults.
    const char* at = std::strrchr(buffer, ')');
    long faults = 0;
    if (at == nullptr || std::sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %ld", &faults) != 1)
        return 0;
    return faults;
}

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
    std::vector<long> faults;
    for (int call = 0; call <= k_later_calls; ++call) {
        const long faults_before = minor_faults(server.pid());
        const auto started = Clock::now();
        server.send(call_line(3 + call));
        auto answer = server.read_line();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        faults.push_back(minor_faults(server.pid()) - faults_before);
        if (!answer)
            return done("the server ended before its answer");
        if (answer->find("\"result\":{\"content\"") == std::string::npos ||
            answer->find("\"isError\":true") != std::string::npos)
            return done("not the issues: " + answer->substr(0, 300));
    }
    std::vector<double> later(times.begin() + 1, times.end());
    std::sort(later.begin(), later.end());
    std::vector<long> later_faults(faults.begin() + 1, faults.end());
    std::sort(later_faults.begin(), later_faults.end());
    return Figures{times.front(), later[later.size() / 2], faults.front(),
                   later_faults[later_faults.size() / 2]};
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const char* program = argc > 1 ? argv[1] : TAVREL_PROGRAM;
    // A page of issues as GitHub writes them, short ones, told apart by the request they answer:
    // an answer the session has seen already would be answered as a repeat.
    std::atomic<int> requests{0};
    std::atomic<bool> close_each{false};
    RawPeer peer(
        [&](int fd, const RawRequest&) {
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
            std::string head = tavrel::testing::raw_head("application/json", issues.size());
            if (close_each)
                head.insert(head.size() - 2, "Connection: close\r\n");
            // One write of head and body: two would wait on the client's delayed acknowledgement.
            return tavrel::testing::send_all(fd, head + issues) && !close_each;
        },
        std::string::npos, RawPeer::Threads::One);

    // A busy machine slows one run: the best of up to three fresh servers.
    const auto best_of_three = [&](std::optional<Figures>& best) {
        for (int run = 0; run < 3; ++run) {
            std::string failure;
            auto figures = run_once(program, peer.url(""), failure);
            if (!figures) {
                std::printf("FAIL FIRST_CALL: %s\n", failure.c_str());
                return false;
            }
            if (!best || figures->first_ms / figures->later_median_ms <
                             best->first_ms / best->later_median_ms)
                best = figures;
            if (best->first_ms <= k_limit * best->later_median_ms + k_first_run_ms)
                break;
        }
        return true;
    };
    std::optional<Figures> kept;
    std::optional<Figures> best;
    if (!best_of_three(kept))
        return 1;
    close_each = true;
    if (!best_of_three(best))
        return 1;
    const double limit_ms = k_limit * best->later_median_ms + k_first_run_ms;
    std::printf("FIRST_CALL on one kept connection: first call %.1f ms, later calls' median "
                "%.1f ms (%.2fx)\n",
                kept->first_ms, kept->later_median_ms, kept->first_ms / kept->later_median_ms);
    std::printf("FIRST_CALL each call on a connection of its own: first call %.1f ms, later "
                "calls' median %.1f ms (%.2fx; limit %.1fx and %.1f ms, %.1f ms); page faults "
                "%ld, later calls' median %ld\n",
                best->first_ms, best->later_median_ms, best->first_ms / best->later_median_ms,
                k_limit, k_first_run_ms, limit_ms, best->first_faults, best->later_median_faults);
    const bool pass = best->first_ms <= limit_ms;
    std::printf("%s FIRST_CALL first call within %.0fx the median of the later ones and %.0f ms, "
                "each on a connection of its own\n",
                pass ? "PASS" : "FAIL", k_limit, k_first_run_ms);
    return pass ? 0 : 1;
}
