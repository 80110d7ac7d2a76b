// How soon a `tavrel mcp` of this build acts on what controls it, whatever its peers do: its
// GitHub context on a loopback stand-in that takes a call and never answers, the queue behind
// that call full and more requests refused, a client that stops reading the server's output, a
// keychain whose daemon is stopped. Each figure is the worst of its samples, in milliseconds:
//   LOOP_CONTROL_PING_QUEUE_FULL      a ping's answer while the queue is full (limit 100 ms)
//   LOOP_CONTROL_CANCEL_QUEUE_FULL    a cancellation of the held call to the stand-in's connection
//                                     let go (limit 100 ms)
//   LOOP_CONTROL_QUEUE_PEAK_MB        the server's peak resident memory beyond its size before,
//                                     as 96 requests of 1 MiB come behind the held call: 32 MiB of
//                                     them wait, which fills the queue, and the rest are refused
//                                     (limit 64 MiB)
//   LOOP_CONTROL_STOP_QUEUE_FULL      SIGTERM to the end of the process while the queue is full
//                                     (limit 100 ms)
//   LOOP_CONTROL_STOP_OUTPUT_FULL     SIGTERM to the end of the process while its output is full
//                                     and the client reads nothing (limit 2000 ms)
//   LOOP_CONTROL_KEYCHAIN_PING        with the keychain's daemon stopped: a fresh server's start
//                                     to its answers to initialize and a ping (limit 500 ms)
//   LOOP_CONTROL_KEYCHAIN_STOP        the same server's SIGTERM to its end (limit 100 ms)
// The keychain cases run under scripts/with-secret-service, which this program starts itself
// again under; without a Secret Service they are left out and say why. The program measured is
// this build's, or the one named as the first argument.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "server_child.hpp"
#include "support/raw_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrel::testing::RawPeer;
using tavrel::testing::RawRequest;

constexpr const char* k_keychain_marker = "TAVREL_BENCH_LOOP_CONTROL_KEYCHAIN";
constexpr int k_samples = 5;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool g_failed = false;

void report(const char* name, double figure, double limit, const char* unit, const char* what) {
    const bool pass = figure <= limit;
    g_failed = g_failed || !pass;
    std::printf("LOOP_CONTROL_%s %.1f %s (limit %.0f %s)\n", name, figure, unit, limit, unit);
    std::printf("%s LOOP_CONTROL_%s %s within %.0f %s\n", pass ? "PASS" : "FAIL", name, what, limit,
                unit);
}

void fail(const char* name, const std::string& why) {
    g_failed = true;
    std::printf("FAIL LOOP_CONTROL_%s: %s\n", name, why.c_str());
}

// A GitHub stand-in that takes every call and answers none; it notes when a connection came and
// when the server let go of it.
class HoldingGitHub {
  public:
    HoldingGitHub()
        : m_peer([this](int fd, const RawRequest&) {
              note(m_arrived);
              char byte = 0;
              while (::recv(fd, &byte, 1, 0) > 0) {
              }
              note(m_closed);
              return false;
          }) {}

    [[nodiscard]] std::string url() const { return m_peer.url(""); }
    // Waits (a minute at most) for the count-th call to arrive, or to be let go of.
    std::optional<Clock::time_point> arrived(std::size_t count) { return wait(m_arrived, count); }
    std::optional<Clock::time_point> closed(std::size_t count) { return wait(m_closed, count); }

  private:
    void note(std::vector<Clock::time_point>& times) {
        const std::lock_guard lock(m_mutex);
        times.push_back(Clock::now());
        m_changed.notify_all();
    }
    std::optional<Clock::time_point> wait(std::vector<Clock::time_point>& times,
                                          std::size_t count) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::minutes(1),
                                [&] { return times.size() >= count; }))
            return std::nullopt;
        return times[count - 1];
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Clock::time_point> m_arrived;
    std::vector<Clock::time_point> m_closed;
    RawPeer m_peer;
};

// The server's output read on a thread of its own, each line with when it came; or left unread.
class Server {
  public:
    Server(const char* program, std::vector<std::pair<const char*, std::string>> environment,
           bool read)
        : m_child(program, {"mcp"}, environment) {
        if (read && m_child.pid() > 0)
            m_reader = std::thread([this] { read_lines(); });
    }
    ~Server() {
        if (m_child.pid() > 0 && !m_ended)
            ::kill(m_child.pid(), SIGKILL);
        if (m_reader.joinable())
            m_reader.join();
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    [[nodiscard]] pid_t pid() const { return m_child.pid(); }
    [[nodiscard]] int output() const { return m_child.output(); }
    bool send(std::string_view line) { return m_child.send(line); }

    // When the line holding `needle` came (a minute at most).
    std::optional<Clock::time_point> line_with(const std::string& needle) {
        std::unique_lock lock(m_mutex);
        std::optional<Clock::time_point> found;
        m_changed.wait_for(lock, std::chrono::minutes(1), [&] {
            for (const auto& [at, line] : m_lines)
                if (line.find(needle) != std::string::npos) {
                    found = at;
                    return true;
                }
            return m_eof;
        });
        return found;
    }
    // When the process ended (a minute at most), reaped.
    std::optional<Clock::time_point> ended() {
        const auto deadline = Clock::now() + std::chrono::minutes(1);
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_child.pid(), &status, WNOHANG) == m_child.pid()) {
                m_ended = true;
                return Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return std::nullopt;
    }
    // Its resident memory at its peak so far, and now, in MiB.
    [[nodiscard]] double peak_mb() const { return status_mb("VmHWM:"); }
    [[nodiscard]] double resident_mb() const { return status_mb("VmRSS:"); }

  private:
    [[nodiscard]] double status_mb(std::string_view field) const {
        std::ifstream status("/proc/" + std::to_string(m_child.pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(field))
                return std::stod(line.substr(field.size())) / 1024.0;
        return 0;
    }

    void read_lines() {
        std::string pending;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(m_child.output(), buffer, sizeof buffer);
            const auto at = Clock::now();
            const std::lock_guard lock(m_mutex);
            if (got <= 0) {
                m_eof = true;
                m_changed.notify_all();
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t feed; (feed = pending.find('\n')) != std::string::npos;) {
                m_lines.emplace_back(at, pending.substr(0, feed));
                pending.erase(0, feed + 1);
            }
            m_changed.notify_all();
        }
    }

    tavrel::bench::ServerChild m_child;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<Clock::time_point, std::string>> m_lines;
    bool m_eof = false;
    bool m_ended = false;
};

std::string initialize_line() {
    return R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":)"
           R"("2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
           "\n";
}

std::string call_line(int id, std::string_view tool, std::string_view arguments = "{}") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":")" + std::string(tool) +
           R"(","arguments":)" + std::string(arguments) + "}}\n";
}

std::string ping_line(const std::string& id) {
    return R"({"jsonrpc":"2.0","id":")" + id + R"(","method":"ping"})" + "\n";
}

struct Home {
    Home()
        : path(std::filesystem::temp_directory_path() /
               ("tavrel-bench-loop-control-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~Home() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

std::vector<std::pair<const char*, std::string>> github_at(const Home& home,
                                                           const std::string& url) {
    return {{"HOME", home.path.string()},
            {"TAVREL_SKIP_KEYCHAIN", "1"},
            {"TAVREL_NO_CONFIG", "1"},
            {"TAVREL_CONTEXTS_DEFAULT_GITHUB_OWNER", "acme"},
            {"TAVREL_CONTEXTS_DEFAULT_GITHUB_REPO", "widgets"},
            {"TAVREL_CONTEXTS_DEFAULT_GITHUB_URL", url},
            {"TAVREL_CONTEXTS_DEFAULT_GITHUB_TOKEN", "ghp_bench"}};
}

// A server whose first call holds at the stand-in, a second call queued behind it and then 96
// requests of 1 MiB: 32 MiB of them wait, which fills the queue, and the rest are refused. Its
// memory meanwhile, then the ping, cancellation and stop figures with the queue full.
void queue_full_cases(const char* program) {
    std::vector<double> pings;
    std::vector<double> cancels;
    std::vector<double> stops;
    double peak_growth = 0;
    const std::string padding = R"({"pad":")" + std::string(std::size_t{1} << 20, 'p') + "\"}";
    for (int sample = 0; sample < k_samples; ++sample) {
        Home home;
        HoldingGitHub github;
        Server server(program, github_at(home, github.url()), true);
        if (server.pid() <= 0)
            return fail("QUEUE_FULL", std::string("cannot start ") + program);
        server.send(initialize_line());
        if (!server.line_with(R"("id":"init")"))
            return fail("QUEUE_FULL", "no initialize answer");
        server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                    "\n");
        // The first call holds; the second, queued, holds once the first is cancelled.
        server.send(call_line(1, "get_issues"));
        if (!github.arrived(1))
            return fail("QUEUE_FULL", "the call never reached the stand-in");
        server.send(call_line(2, "get_issues"));
        const double before = server.resident_mb();
        for (int id = 1000; id < 1096; ++id)
            server.send(call_line(id, "list_contexts", padding));
        if (!server.line_with(R"("id":1095,"error")"))
            return fail("QUEUE_PEAK_MB", "the last request beyond the queue was not refused");
        peak_growth = std::max(peak_growth, server.peak_mb() - before);
        for (int ping = 0; ping < k_samples; ++ping) {
            std::string id = "p";
            id += std::to_string(ping);
            const auto sent = Clock::now();
            server.send(ping_line(id));
            const auto answered = server.line_with(R"("id":")" + id + "\"");
            if (!answered)
                return fail("PING_QUEUE_FULL", "a ping was not answered");
            pings.push_back(ms_between(sent, *answered));
        }
        const auto cancelled = Clock::now();
        server.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":)"
                    R"({"requestId":1}})"
                    "\n");
        const auto let_go = github.closed(1);
        if (!let_go)
            return fail("CANCEL_QUEUE_FULL", "the cancelled call's connection was kept");
        cancels.push_back(ms_between(cancelled, *let_go));
        if (!github.arrived(2))
            return fail("STOP_QUEUE_FULL", "the second call never reached the stand-in");
        const auto signalled = Clock::now();
        ::kill(server.pid(), SIGTERM);
        const auto ended = server.ended();
        if (!ended)
            return fail("STOP_QUEUE_FULL", "the server did not end");
        stops.push_back(ms_between(signalled, *ended));
    }
    report("PING_QUEUE_FULL", *std::max_element(pings.begin(), pings.end()), 100, "ms",
           "a ping answered while the queue is full");
    report("CANCEL_QUEUE_FULL", *std::max_element(cancels.begin(), cancels.end()), 100, "ms",
           "a cancellation acted on while the queue is full");
    report("QUEUE_PEAK_MB", peak_growth, 64, "MiB", "what the requests the queue holds cost");
    report("STOP_QUEUE_FULL", *std::max_element(stops.begin(), stops.end()), 100, "ms",
           "a stop signal ends the server while the queue is full");
}

// A server whose client reads nothing of its output, which fills.
void output_full_case(const char* program) {
    std::vector<double> stops;
    for (int sample = 0; sample < k_samples; ++sample) {
        Home home;
        Server server(program, github_at(home, "http://127.0.0.1:1"), false);
        if (server.pid() <= 0)
            return fail("STOP_OUTPUT_FULL", std::string("cannot start ") + program);
        std::string lists = initialize_line();
        for (int id = 1; id <= 40; ++id)
            lists += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                     R"(,"method":"tools/list"})" + "\n";
        server.send(lists);
        // Full: what waits in the pipe stops growing.
        int held = -1;
        for (int steady = 0; steady < 5;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            int now = 0;
            ::ioctl(server.output(), FIONREAD, &now);
            steady = now == held && now > 0 ? steady + 1 : 0;
            held = now;
        }
        const auto signalled = Clock::now();
        ::kill(server.pid(), SIGTERM);
        const auto ended = server.ended();
        if (!ended)
            return fail("STOP_OUTPUT_FULL", "the server did not end");
        stops.push_back(ms_between(signalled, *ended));
    }
    report("STOP_OUTPUT_FULL", *std::max_element(stops.begin(), stops.end()), 2000, "ms",
           "a stop signal ends the server while its output is full");
}

// What `command` writes.
std::string shell_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
            out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

// Inside the throw-away Secret Service: GitHub's token stored in it, its daemon stopped.
void keychain_cases(const char* program) {
    const char* service = std::getenv("TAVREL_TEST_SECRET_SERVICE");
    if (service == nullptr || std::string(service) != "1") {
        const char* reason = std::getenv("TAVREL_TEST_SECRET_SERVICE_REASON");
        std::printf("LOOP_CONTROL_KEYCHAIN left out: no Secret Service (%s)\n",
                    reason ? reason : "unknown reason");
        return;
    }
    (void)shell_output("printf %s ghp_bench | secret-tool store --label=t service tavrel-tools "
                       "username github.token");
    const std::string reply = shell_output(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
        "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets");
    const auto at = reply.find("uint32 ");
    if (at == std::string::npos)
        return fail("KEYCHAIN", "the daemon's process was not found: " + reply);
    const auto daemon = static_cast<pid_t>(std::stol(reply.substr(at + 7)));
    std::vector<double> answers;
    std::vector<double> stops;
    ::kill(daemon, SIGSTOP);
    for (int sample = 0; sample < k_samples; ++sample) {
        Home home;
        const auto started = Clock::now();
        Server server(program,
                      {{"HOME", home.path.string()},
                       {"TAVREL_NO_CONFIG", "1"},
                       {"TAVREL_CONTEXTS_DEFAULT_GITHUB_OWNER", "acme"},
                       {"TAVREL_CONTEXTS_DEFAULT_GITHUB_REPO", "widgets"},
                       {"TAVREL_CONTEXTS_DEFAULT_GITHUB_URL", "http://127.0.0.1:1"}},
                      true);
        server.send(initialize_line() + ping_line("p"));
        const auto initialized = server.line_with(R"("id":"init")");
        const auto ponged = server.line_with(R"("id":"p")");
        if (!initialized || !ponged) {
            ::kill(daemon, SIGCONT);
            return fail("KEYCHAIN_PING", "initialize or the ping was not answered");
        }
        answers.push_back(ms_between(started, std::max(*initialized, *ponged)));
        const auto signalled = Clock::now();
        ::kill(server.pid(), SIGTERM);
        const auto ended = server.ended();
        if (!ended) {
            ::kill(daemon, SIGCONT);
            return fail("KEYCHAIN_STOP", "the server did not end");
        }
        stops.push_back(ms_between(signalled, *ended));
    }
    ::kill(daemon, SIGCONT);
    report("KEYCHAIN_PING", *std::max_element(answers.begin(), answers.end()), 500, "ms",
           "initialize and a ping answered from the start with the keychain stopped");
    report("KEYCHAIN_STOP", *std::max_element(stops.begin(), stops.end()), 100, "ms",
           "a stop signal ends the server while the keychain is read");
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const char* program = argc > 1 ? argv[1] : TAVREL_PROGRAM;
    if (std::getenv(k_keychain_marker) != nullptr) {
        keychain_cases(program);
        return g_failed ? 1 : 0;
    }
    queue_full_cases(program);
    output_full_case(program);
    std::fflush(stdout);
    // The keychain cases, in a Secret Service of their own: this program again, under it.
    ::setenv(k_keychain_marker, "1", 1);
    const std::string command = std::string(TAVREL_SOURCE_DIR) + "/scripts/with-secret-service " +
                                std::filesystem::read_symlink("/proc/self/exe").string() + " " +
                                program + " 2>/dev/null";
    const int status = std::system(command.c_str());
    ::unsetenv(k_keychain_marker);
    if (status != 0)
        g_failed = true;
    return g_failed ? 1 : 0;
}
