// Prism mocking a service's API description on loopback, for tests that check the requests our
// clients send against it (the scripts tests/peers/prism-*.cjs run it).
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/paths.hpp"
#include <gtest/gtest.h>

extern char** environ;

namespace tavrel::testing {

// A mock server script of tests/peers without its ".cjs", also the word its lines begin with.
struct PrismPeer {
    const char* name;
};

inline constexpr PrismPeer k_github_peer{"prism-github"};
inline constexpr PrismPeer k_jira_peer{"prism-jira"};
inline constexpr PrismPeer k_slack_peer{"prism-slack"};

class PrismServer {
  public:
    using Clock = std::chrono::steady_clock;

    // How long Prism may show no progress at all (no line, no processor time) before a wait for
    // it gives up: on a busy machine it starts slowly but never stops moving, so no wait is bound
    // by time alone.
    static constexpr std::chrono::seconds k_stall{120};

    // Starts the mock and waits until it listens, stops, or stalls for `stall`; why it did not
    // listen is failure().
    explicit PrismServer(std::chrono::seconds stall = k_stall)
        : PrismServer("prism-github", {}, stall) {}

    // `peer` names the script in tests/peers (without ".cjs"), which prefixes its own lines with
    // "{peer}: "; `arguments` follow the script on its command line.
    PrismServer(std::string peer, std::vector<std::string> arguments,
                std::chrono::seconds stall = k_stall)
        : m_peer(std::move(peer)), m_arguments(std::move(arguments)), m_stall(stall) {
        const std::string script =
            (tavrel::testing::source_dir() / "tests" / "peers" / (m_peer + ".cjs")).string();
        if (!on_path("node")) {
            m_node_missing = true;
            m_failure = "node is not installed, so Prism cannot run";
            return;
        }
        start(script);
        if (!m_failure.empty())
            return;
        std::unique_lock lock(m_mutex);
        wait_while_progressing(lock, [this] { return !m_base_url.empty() || m_closed; });
        if (!m_base_url.empty())
            return;
        m_failure = (m_closed ? "Prism stopped before it listened, " + since_start() + ":\n"
                              : "Prism made no progress for " + std::to_string(m_stall.count()) +
                                    " s and did not listen, " + since_start() + ":\n") +
                    joined_locked(0);
    }

    ~PrismServer() { stop(); }
    PrismServer(const PrismServer&) = delete;
    PrismServer& operator=(const PrismServer&) = delete;

    [[nodiscard]] bool ready() const { return !m_base_url.empty() && m_failure.empty(); }
    [[nodiscard]] bool node_missing() const { return m_node_missing; }
    [[nodiscard]] const std::string& failure() const { return m_failure; }
    // "http://127.0.0.1:{port}", without a trailing slash.
    [[nodiscard]] const std::string& base_url() const { return m_base_url; }

    // Waits until all that Prism logged for the requests answered so far has been read: a
    // request's lines may still be on their way when its answer arrives.
    bool settle() {
        if (!ready())
            return false;
        std::unique_lock lock(m_mutex);
        const int id = ++m_settle_sent;
        const std::string command = "settle " + std::to_string(id) + "\n";
        // A socket rather than a pipe, so a peer that went away is an error here, not SIGPIPE.
        if (::send(m_commands, command.data(), command.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(command.size()))
            return false;
        wait_while_progressing(lock, [&] { return m_settled >= id || m_closed; });
        return m_settled >= id;
    }

    // What Prism printed since the last forget(), one line each.
    [[nodiscard]] std::string output() {
        settle();
        std::lock_guard lock(m_mutex);
        return joined_locked(m_first);
    }

    // The rules the requests since the last forget() broke, and any trouble of the server itself
    // (a Prism that stopped is not one that found nothing wrong).
    [[nodiscard]] std::vector<std::string> violations() {
        const bool settled = settle();
        std::lock_guard lock(m_mutex);
        std::vector<std::string> found;
        for (std::size_t i = m_first; i < m_lines.size(); ++i) {
            const std::string& line = m_lines[i];
            if (line.starts_with("violation: ") ||
                (line.starts_with(m_peer + ": ") && !line.starts_with(m_peer + ": ready")))
                found.push_back(line);
        }
        if (!settled)
            found.push_back(m_peer + ": the server did not confirm it had logged every request");
        return found;
    }

    // Starts a new record, so a test sees only its own requests.
    void forget() {
        settle();
        std::lock_guard lock(m_mutex);
        m_first = m_lines.size();
    }

  private:
    static bool on_path(const std::string& program) {
        const char* path = std::getenv("PATH");
        std::string_view rest = path ? path : "";
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::string folder(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
            const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0)
                return true;
        }
        return false;
    }

    // Waits until `done`, or until neither a line nor processor time has come from Prism for
    // m_stall; false then.
    template <class Done>
    bool wait_while_progressing(std::unique_lock<std::mutex>& lock, Done done) {
        auto moved = Clock::now();
        std::size_t reads = m_reads;
        long ticks = processor_ticks();
        while (!m_changed.wait_for(lock, std::chrono::milliseconds(250), done)) {
            const long now_ticks = processor_ticks();
            if (m_reads != reads || now_ticks != ticks) {
                moved = Clock::now();
                reads = m_reads;
                ticks = now_ticks;
            } else if (Clock::now() - moved >= m_stall) {
                return false;
            }
        }
        return true;
    }

    // The processor time Prism's process has used, in clock ticks; -1 where it cannot be read.
    [[nodiscard]] long processor_ticks() const {
        if (m_pid <= 0)
            return -1;
        std::FILE* file = std::fopen(("/proc/" + std::to_string(m_pid) + "/stat").c_str(), "r");
        if (file == nullptr)
            return -1;
        char buffer[1024];
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
        std::fclose(file);
        buffer[n] = 0;
        // The fields after the command's name, which may hold anything but ends at the last ')':
        // the state, then ten more, then the user and the system time.
        const char* at = std::strrchr(buffer, ')');
        if (at == nullptr)
            return -1;
        long user = 0;
        long system = 0;
        if (std::sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &user,
                        &system) != 2)
            return -1;
        return user + system;
    }

    // "12.3 s after its start (4.5 s of processor time)", for the failures.
    [[nodiscard]] std::string since_start() const {
        char text[96];
        const double elapsed = std::chrono::duration<double>(Clock::now() - m_started).count();
        const long ticks = processor_ticks();
        if (ticks < 0)
            std::snprintf(text, sizeof text, "%.1f s after its start", elapsed);
        else
            std::snprintf(text, sizeof text, "%.1f s after its start (%.1f s of processor time)",
                          elapsed,
                          static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
        return text;
    }

    void start(const std::string& script) {
        int output[2];
        int commands[2];
        // Close-on-exec, so no other child of this program keeps the ends that tell the server
        // this program went away.
        if (::pipe2(output, O_CLOEXEC) != 0) {
            m_failure = "cannot make a pipe for Prism's output";
            return;
        }
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0) {
            ::close(output[0]);
            ::close(output[1]);
            m_failure = "cannot make a socket for Prism's commands";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, commands[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Its own process group, so stopping it reaches Prism under the script too.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::string node = "node";
        std::string script_arg = script;
        std::vector<char*> argv{node.data(), script_arg.data()};
        for (auto& argument : m_arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int error =
            ::posix_spawnp(&m_pid, "node", &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(output[1]);
        ::close(commands[1]);
        if (error != 0) {
            ::close(output[0]);
            ::close(commands[0]);
            m_pid = -1;
            m_failure = "cannot start node: " + std::string(std::strerror(error));
            return;
        }
        m_started = Clock::now();
        m_commands = commands[0];
        m_reader = std::thread([this, fd = output[0]] { read_lines(fd); });
    }

    void read_lines(int fd) {
        std::string partial;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            partial.append(buffer, static_cast<std::size_t>(n));
            std::lock_guard lock(m_mutex);
            ++m_reads;
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                take_line_locked(partial.substr(0, end));
                partial.erase(0, end + 1);
            }
            m_changed.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(m_mutex);
        if (!partial.empty())
            take_line_locked(partial);
        m_closed = true;
        m_changed.notify_all();
    }

    void take_line_locked(std::string line) {
        const std::string ready = m_peer + ": ready on ";
        constexpr std::string_view settled = "settled ";
        if (line.starts_with(settled)) {
            m_settled = std::max(m_settled, std::atoi(line.c_str() + settled.size()));
            return;
        }
        // Once the start has failed, the address stays unset for good.
        if (m_base_url.empty() && m_failure.empty() && line.starts_with(ready))
            m_base_url = line.substr(ready.size());
        m_lines.push_back(std::move(line));
    }

    [[nodiscard]] std::string joined_locked(std::size_t first) const {
        std::string text;
        for (std::size_t i = first; i < m_lines.size(); ++i)
            text += m_lines[i] + "\n";
        return text;
    }

    void stop() {
        if (m_pid > 0) {
            // End of its input stops the script and Prism with it; the group is killed only if
            // that did not happen in time.
            if (m_commands >= 0)
                ::close(m_commands);
            m_commands = -1;
            int status = 0;
            bool reaped = false;
            for (int i = 0; i < 50 && !reaped; ++i) {
                reaped = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
                if (!reaped)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ::kill(-m_pid, SIGKILL);
            if (!reaped)
                ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_reader.joinable())
            m_reader.join();
    }

    std::string m_peer;
    std::vector<std::string> m_arguments;
    std::chrono::seconds m_stall;
    pid_t m_pid = -1;
    Clock::time_point m_started = Clock::now();
    int m_commands = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::size_t m_first = 0;
    std::string m_base_url;
    std::string m_failure;
    bool m_node_missing = false;
    bool m_closed = false;
    // Reads of Prism's output so far, each a sign that it moves.
    std::size_t m_reads = 0;
    int m_settle_sent = 0;
    int m_settled = 0;
};

// The one Prism of each peer in this test program: started on first use (it takes a while),
// stopped at exit.
template <const PrismPeer& Peer> PrismServer& prism_of() {
    static PrismServer server(Peer.name, {});
    return server;
}

inline PrismServer& github_prism() {
    return prism_of<k_github_peer>();
}

// A fixture for tests against a mock: skips only without node, fails when Prism did not start,
// and gives each test a record of its own requests.
template <const PrismPeer& Peer> class PrismTestOf : public ::testing::Test {
  protected:
    void SetUp() override {
        PrismServer& server = prism_of<Peer>();
        if (server.node_missing())
            GTEST_SKIP() << server.failure();
        ASSERT_TRUE(server.ready()) << server.failure();
        server.forget();
    }

    static PrismServer& prism() { return prism_of<Peer>(); }
};

class PrismTest : public PrismTestOf<k_github_peer> {};

// ClickUp's description carries no licence, so it stays where the shared API folder keeps it:
// beside the tree, or beside a folder above it (a worktree of the tree).
inline std::optional<std::filesystem::path> clickup_description() {
    namespace fs = std::filesystem;
    for (fs::path folder = source_dir(); !folder.empty(); folder = folder.parent_path()) {
        const fs::path candidate =
            folder.parent_path() / "shared" / "apis" / "clickup" / "clickup-api-v2-reference.json";
        if (fs::exists(candidate))
            return candidate;
        if (folder == folder.parent_path())
            break;
    }
    return std::nullopt;
}

// The one ClickUp Prism of this test program, serving the description found above.
inline PrismServer& clickup_prism(const std::filesystem::path& description) {
    static PrismServer server("prism-clickup", {description.string()});
    return server;
}

// Checks that Prism saw `requests` ("METHOD /path", query left out) since the last forget(), in
// this order, and that none of what it saw broke the description.
inline void expect_requests_in_order(PrismServer& prism, const std::vector<std::string>& requests) {
    const std::string output = prism.output();
    std::size_t at = 0;
    for (const std::string& request : requests) {
        const std::size_t found =
            output.find("[HTTP SERVER] " + request + " info Request received", at);
        EXPECT_NE(found, std::string::npos) << request << " not seen in order:\n" << output;
        if (found != std::string::npos)
            at = found + 1;
    }
    EXPECT_EQ(prism.violations(), std::vector<std::string>{}) << output;
}

} // namespace tavrel::testing
