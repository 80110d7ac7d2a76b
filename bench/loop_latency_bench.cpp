// What the loop of a `tavrel mcp` of this build answers while one call works through a reply that
// is costly to read: pings sent every 20 ms meanwhile are timed, the call's answer and the growth
// of the server's peak resident set (VmHWM, reset before the call) are measured, and a stop signal
// sent during such a call is timed until the process has ended.
//   LOOP_UPSTREAM_TEXTS      an upstream tools/call result whose structuredContent holds 800,000
//                            texts of 32 letters (28 MB)
//   LOOP_UPSTREAM_TEXT       one text item of 28 MB
//   LOOP_UPSTREAM_ITEMS      100,000 text items of 200 letters
//   LOOP_UPSTREAM_VALUES     15 M zeros in structuredContent: passed as they came, never built
//   LOOP_UPSTREAM_META       the same array in _meta, which the answer drops
//   LOOP_UPSTREAM_SCHEMA     a tools/list with one schema default of the 800,000 texts, then ten
//                            lists
//   LOOP_UPSTREAM_TOOLS      a tools/list of 100,000 tools of 200-letter descriptions, then ten
//                            lists
//   LOOP_UPSTREAM_SIGTERM    SIGTERM once the 800,000 texts are sent: the time until the process
//                            ends
//   LOOP_LINK_PASS           get_issue of a GitHub issue whose body is 28,000,000 "["
//   LOOP_JOB_SEARCH          get_job_logs with (a+)+$ over 20,000 costly lines, cancelled: the
//                            ping after the cancel; and SIGTERM during it
//   LOOP_SLACK_CANCEL        get_chat_messages of 7,000 one-word messages of 2,000 letters
//                            (14 MB), cancelled while its answer is fitted: the time from the
//                            cancel to the answer of the quick call sent with it (limit 100 ms);
//                            and SIGTERM during the fitting
//   LOOP_CLIENT_LINE         a tools/call of 30 MiB (list_contexts with a long argument it never
//                            reads) and a ping right behind it, as an asynchronous client writes
//                            them: the time from handing both over to the ping's answer, the
//                            worst of three
// Each prints its figures and PASS or FAIL: pings within 100 ms, peak within 6 times the reply,
// a stop signal acted on within 100 ms (its process ended within 2 s).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/call_bounds.hpp"
#include "server_child.hpp"
#include "support/raw_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrel::testing::raw_head;
using tavrel::testing::RawPeer;
using tavrel::testing::RawRequest;
using tavrel::testing::send_all;

constexpr double k_mib = 1024.0 * 1024.0;
constexpr double k_ping_limit_ms = 100;
constexpr double k_peak_times = 6;
constexpr double k_stop_limit_ms = 2000;

bool g_failed = false;

void verdict(bool pass, const std::string& what) {
    std::printf("%s %s\n", pass ? "PASS" : "FAIL", what.c_str());
    g_failed = g_failed || !pass;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::optional<long> status_kib(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field))
            return std::stol(line.substr(field.size()));
    return std::nullopt;
}

// A folder of its own under the temporary one, removed with it.
class Home {
  public:
    explicit Home(std::string_view name)
        : m_path(std::filesystem::temp_directory_path() /
                 ("tavrel-bench-loop-" + std::string(name) + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(m_path);
    }
    ~Home() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// A `tavrel mcp` of the case `name`, in a home of its own, whose answers are read line by line,
// each kept by its first bytes only.
class Server {
  public:
    Server(std::string name, std::vector<std::pair<const char*, std::string>> environment)
        : m_name(std::move(name)), m_home(m_name),
          m_child(TAVREL_PROGRAM, {"mcp"}, with_home(std::move(environment), m_home.path())) {}

    [[nodiscard]] pid_t pid() const { return m_child.pid(); }
    bool send(std::string_view line) { return m_child.send(line); }

    // The next line's first 256 bytes, or none once the output ends or `limit` passes.
    std::optional<std::string>
    read_line(std::chrono::milliseconds limit = std::chrono::minutes(2)) {
        const auto until = Clock::now() + limit;
        std::string head;
        for (;;) {
            if (m_at == m_end) {
                pollfd ready{m_child.output(), POLLIN, 0};
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
                if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                    return std::nullopt;
                const ssize_t got = ::read(m_child.output(), m_buffer.data(), m_buffer.size());
                if (got <= 0)
                    return std::nullopt;
                m_at = 0;
                m_end = static_cast<std::size_t>(got);
            }
            const std::string_view bytes(m_buffer.data() + m_at, m_end - m_at);
            const std::size_t feed = bytes.find('\n');
            const std::string_view piece =
                bytes.substr(0, feed == bytes.npos ? bytes.size() : feed);
            m_at += piece.size() + (feed == bytes.npos ? 0 : 1);
            if (head.size() < 256)
                head.append(piece.substr(0, 256 - head.size()));
            if (feed != bytes.npos)
                return head;
        }
    }

    // Reads until the answer to `id` has come; its first bytes.
    std::optional<std::string> answer_to(int id) {
        const std::string mark = "\"id\":" + std::to_string(id) + ",";
        while (auto line = read_line())
            if (line->find(mark) != std::string::npos)
                return line;
        return std::nullopt;
    }

    // The handshake and a first tools/list; a FAIL line when they do not come.
    bool start_session() {
        send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
             R"("2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
             "\n");
        send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
        send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
        const bool started = answer_to(1) && answer_to(2);
        if (!started)
            verdict(false, m_name + ": no session");
        return started;
    }

    // SIGTERM now, and how soon the process ended.
    void stop_and_report() {
        const auto signalled = Clock::now();
        ::kill(pid(), SIGTERM);
        const auto ended = ended_within(signalled, std::chrono::seconds(30));
        std::printf("%s: ended %.1f ms after SIGTERM\n", m_name.c_str(), ended.value_or(-1));
        verdict(ended && *ended <= k_stop_limit_ms,
                m_name + " process ended within 2 s of SIGTERM");
    }

    // Until the child runs another program than this one.
    void wait_for_exec() const {
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        const auto exe = "/proc/" + std::to_string(m_child.pid()) + "/exe";
        std::error_code failed;
        while (std::filesystem::read_symlink(exe, failed) == self)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

    // The process ended (reaped); how long that took from `since`, or none within `limit`.
    std::optional<double> ended_within(Clock::time_point since, std::chrono::milliseconds limit) {
        while (Clock::now() - since < limit) {
            int status = 0;
            if (::waitpid(pid(), &status, WNOHANG) == pid())
                return ms_since(since);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return std::nullopt;
    }

  private:
    static std::vector<std::pair<const char*, std::string>>
    with_home(std::vector<std::pair<const char*, std::string>> environment,
              const std::filesystem::path& home) {
        environment.emplace_back("HOME", home.string());
        environment.emplace_back("TAVREL_SKIP_KEYCHAIN", "1");
        environment.emplace_back("TAVREL_NO_CONFIG", "1");
        return environment;
    }

    std::string m_name;
    Home m_home;
    tavrel::bench::ServerChild m_child;
    std::vector<char> m_buffer = std::vector<char>(1 << 20);
    std::size_t m_at = 0;
    std::size_t m_end = 0;
};

std::string call_line(int id, std::string_view tool, std::string_view arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":")" + std::string(tool) +
           R"(","arguments":)" + std::string(arguments) + "}}\n";
}

struct Timed {
    double answer_ms = 0;
    double worst_ping_ms = 0;
    int pings = 0;
    double growth_mib = 0;
    std::string answer;
};

// Sends `line` (a request with id 3), then a ping every 20 ms until the answer to 3 has come,
// each ping timed to its own answer.
std::optional<Timed> time_with_pings(Server& server, const std::string& line) {
    std::ofstream("/proc/" + std::to_string(server.pid()) + "/clear_refs") << "5";
    const auto before = status_kib(server.pid(), "VmRSS:");
    Timed timed;
    const auto started = Clock::now();
    server.send(line);
    bool answered = false;
    for (int id = 1000; !answered; ++id) {
        const auto sent = Clock::now();
        server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" +
                    "\n");
        const std::string mark = "\"id\":" + std::to_string(id) + ",";
        for (;;) {
            auto got = server.read_line();
            if (!got)
                return std::nullopt;
            if (got->find("\"id\":3,") != std::string::npos) {
                answered = true;
                timed.answer_ms = ms_since(started);
                timed.answer = *got;
            }
            if (got->find(mark) != std::string::npos)
                break;
        }
        timed.worst_ping_ms = std::max(timed.worst_ping_ms, ms_since(sent));
        ++timed.pings;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto peak = status_kib(server.pid(), "VmHWM:");
    if (before && peak)
        timed.growth_mib = static_cast<double>(*peak - *before) / 1024.0;
    return timed;
}

// The figures of one call; its peak is held to 6 times `measure_bytes`, the reply unless given.
void report_timed(const std::string& name, const Timed& timed, std::size_t reply_bytes,
                  std::size_t measure_bytes = 0, const char* measure = "the reply") {
    const double reply_mib = static_cast<double>(reply_bytes) / k_mib;
    const double measure_mib =
        static_cast<double>(measure_bytes == 0 ? reply_bytes : measure_bytes) / k_mib;
    std::printf("%s: %.1f MiB reply, answer after %.0f ms, worst of %d pings %.1f ms, peak RSS "
                "+%.1f MiB (%.2fx the reply); answer: %.120s\n",
                name.c_str(), reply_mib, timed.answer_ms, timed.pings, timed.worst_ping_ms,
                timed.growth_mib, timed.growth_mib / reply_mib, timed.answer.c_str());
    verdict(timed.worst_ping_ms <= k_ping_limit_ms, name + " pings answered within 100 ms");
    verdict(timed.growth_mib <= k_peak_times * measure_mib,
            name + " peak RSS within 6 times " + measure);
}

// ---------------------------------------------------------------------------------------------
// Upstream replies

constexpr std::string_view k_init_result =
    R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"b","version":"1"}})";

// `count` texts of 32 letters, a JSON array's items: some 35 bytes a value, within the values a
// reply of that size may hold.
std::string texts(std::size_t count) {
    const std::string one = "\"" + std::string(32, 'x') + "\"";
    std::string out;
    out.reserve((one.size() + 1) * count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0)
            out += ',';
        out += one;
    }
    return out;
}

std::string zeros(std::size_t count) {
    std::string out;
    out.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i)
        out += i == 0 ? "0" : ",0";
    return out;
}

// An upstream stand-in answering tools/list with `list` and tools/call with `result`; `sent`
// is set once a tools/call's reply is out.
struct Upstream {
    std::string list;
    std::string result;
    std::atomic<bool> sent{false};
    RawPeer peer;

    Upstream(std::string tools_list, std::string call_result)
        : list(std::move(tools_list)), result(std::move(call_result)),
          peer([this](int fd, const RawRequest& request) { return answer(fd, request); }) {}

    bool answer(int fd, const RawRequest& request) {
        const std::string_view body = request.body;
        const auto id_at = body.find("\"id\":");
        if (id_at == body.npos)
            return send_all(fd, "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
        const std::string id(body.substr(id_at + 5, body.find_first_of(",}", id_at) - id_at - 5));
        const std::string_view* what = nullptr;
        const std::string_view init = k_init_result;
        const std::string_view listed = list;
        const std::string_view called = result;
        if (body.find("\"method\":\"initialize\"") != body.npos)
            what = &init;
        else if (body.find("\"method\":\"tools/list\"") != body.npos)
            what = &listed;
        else
            what = &called;
        const std::string head = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)";
        const bool ok =
            send_all(fd, raw_head("application/json", head.size() + what->size() + 1)) &&
            send_all(fd, head) && send_all(fd, *what) && send_all(fd, "}");
        if (what == &called)
            sent = true;
        return ok;
    }
};

const std::string k_one_tool =
    R"({"tools":[{"name":"answer","description":"d","inputSchema":{"type":"object"}}]})";

void upstream_call(const std::string& name, const std::string& result) {
    Upstream upstream(k_one_tool, result);
    Server server(name, {{"TAVREL_BIG_URL", upstream.peer.url("/mcp")}});
    if (!server.start_session())
        return;
    auto timed = time_with_pings(server, call_line(3, "big__answer", "{}"));
    if (!timed) {
        verdict(false, name + ": the server ended");
        return;
    }
    report_timed(name, *timed, result.size());
}

void upstream_lists(const std::string& name, const std::string& list) {
    Upstream upstream(list, R"({"content":[]})");
    Server server(name, {{"TAVREL_BIG_URL", upstream.peer.url("/mcp")}});
    // The figures of the program, not of the copy of this one it was forked from.
    server.wait_for_exec();
    std::ofstream("/proc/" + std::to_string(server.pid()) + "/clear_refs") << "5";
    const auto before = status_kib(server.pid(), "VmRSS:");
    const auto started = Clock::now();
    if (!server.start_session())
        return;
    const double first_ms = ms_since(started);
    const auto peak = status_kib(server.pid(), "VmHWM:");
    double worst_ms = 0;
    for (int id = 10; id < 20; ++id) {
        const auto sent = Clock::now();
        server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                    R"(,"method":"tools/list"})" + "\n");
        if (!server.answer_to(id)) {
            verdict(false, name + ": no list");
            return;
        }
        worst_ms = std::max(worst_ms, ms_since(sent));
    }
    const double list_mib = static_cast<double>(list.size()) / k_mib;
    const double growth = before && peak ? static_cast<double>(*peak - *before) / 1024.0 : 0;
    std::printf("%s: %.1f MiB tool list, first list after %.0f ms, later lists at worst %.1f ms, "
                "peak RSS +%.1f MiB (%.2fx the list)\n",
                name.c_str(), list_mib, first_ms, worst_ms, growth, growth / list_mib);
    verdict(worst_ms <= k_ping_limit_ms, name + " later tools/list within 100 ms");
    verdict(growth <= k_peak_times * list_mib, name + " peak RSS within 6 times the list");
}

void upstream_sigterm(const std::string& name, const std::string& result) {
    Upstream upstream(k_one_tool, result);
    Server server(name, {{"TAVREL_BIG_URL", upstream.peer.url("/mcp")}});
    if (!server.start_session())
        return;
    server.send(call_line(3, "big__answer", "{}"));
    while (!upstream.sent)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    server.stop_and_report();
}

// ---------------------------------------------------------------------------------------------
// A long line from the client

void client_line(const std::string& name) {
    constexpr std::size_t line_bytes = std::size_t{30} << 20;
    std::string note(line_bytes - 200, 'x');
    Server server(name, {});
    if (!server.start_session())
        return;
    double worst_ms = 0;
    double worst_call_ms = 0;
    for (int round = 0; round < 3; ++round) {
        const int call_id = 3 + 2 * round;
        const int ping_id = call_id + 1;
        // One piece, as a client whose writes are queued hands it to its pipe: the ping waits
        // behind the line in the pipe, not in this program.
        const std::string input =
            call_line(call_id, "list_contexts", R"({"note":")" + note + R"("})") +
            R"({"jsonrpc":"2.0","id":)" + std::to_string(ping_id) + R"(,"method":"ping"})" + "\n";
        const auto sent = Clock::now();
        std::thread writer([&server, &input] { server.send(input); });
        std::optional<double> ping_ms;
        std::optional<double> call_ms;
        const std::string ping_mark = "\"id\":" + std::to_string(ping_id) + ",";
        const std::string call_mark = "\"id\":" + std::to_string(call_id) + ",";
        while (!ping_ms || !call_ms) {
            auto got = server.read_line();
            if (!got)
                break;
            if (got->find(ping_mark) != std::string::npos)
                ping_ms = ms_since(sent);
            else if (got->find(call_mark) != std::string::npos)
                call_ms = ms_since(sent);
        }
        writer.join();
        if (!ping_ms || !call_ms) {
            verdict(false, name + ": the server ended");
            return;
        }
        worst_ms = std::max(worst_ms, *ping_ms);
        worst_call_ms = std::max(worst_call_ms, *call_ms);
    }
    std::printf("%s: a ping behind a %.1f MiB request line answered at worst %.1f ms after both "
                "were handed over (the call at worst %.0f ms)\n",
                name.c_str(), static_cast<double>(line_bytes) / k_mib, worst_ms, worst_call_ms);
    verdict(worst_ms <= k_ping_limit_ms, name + " a ping behind a long line within 100 ms");
}

// ---------------------------------------------------------------------------------------------
// Provider texts

// A GitHub stand-in: the issue with `body`, a job log of `log`; `served` set once a log is out.
struct GitHub {
    std::string issue;
    std::string log;
    std::atomic<bool> served{false};
    RawPeer peer;

    GitHub(const std::string& body, std::string job_log)
        : issue(
              R"({"id":1,"number":1,"title":"t","state":"open","html_url":"https://github.com/a/w/1",)"
              R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z",)"
              R"("labels":[],"assignees":[],"body":")" +
              body + "\"}"),
          log(std::move(job_log)), peer([this](int fd, const RawRequest& request) {
              if (request.target.find("/actions/jobs/") != std::string::npos) {
                  const bool ok =
                      send_all(fd, raw_head("text/plain", log.size())) && send_all(fd, log);
                  served = true;
                  return ok;
              }
              return send_all(fd, raw_head("application/json", issue.size())) &&
                     send_all(fd, issue);
          }) {}
};

std::vector<std::pair<const char*, std::string>> github_environment(const GitHub& github) {
    return {{"TAVREL_CONTEXTS_DEFAULT_GITHUB_OWNER", "acme"},
            {"TAVREL_CONTEXTS_DEFAULT_GITHUB_REPO", "widgets"},
            {"TAVREL_CONTEXTS_DEFAULT_GITHUB_URL", github.peer.url("")},
            {"TAVREL_CONTEXTS_DEFAULT_GITHUB_TOKEN", "ghp_bench"}};
}

void link_pass(const std::string& name) {
    const std::string body(28'000'000, '[');
    GitHub github(body, "");
    Server server(name, github_environment(github));
    if (!server.start_session())
        return;
    auto timed = time_with_pings(
        server, call_line(3, "get_issue",
                          R"({"key":"gh#1","include_comments":false,"include_relations":false})"));
    if (!timed) {
        verdict(false, name + ": the server ended");
        return;
    }
    // The link pass costs a few bytes per thousands of the body; the rest is the provider's answer
    // (the issue read, its document written and fitted), held to what any provider reply is.
    report_timed(name, *timed, github.issue.size(), tavrel::core::k_call_reply_bytes,
                 "the largest reply a provider may send");
}

std::string costly_log() {
    std::string log;
    for (int i = 0; i < 20'000; ++i)
        log += std::string(18, 'a') + "b\n";
    return log;
}

// Call 3 searches the costly log; under way once this returns true.
bool start_costly_search(Server& server, const GitHub& github) {
    if (!server.start_session())
        return false;
    server.send(call_line(3, "get_job_logs", R"({"jobId":"1","pattern":"(a+)+$"})"));
    while (!github.served)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The search is under way once the log is in.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
}

void job_search_cancelled(const std::string& name) {
    GitHub github("", costly_log());
    Server server(name, github_environment(github));
    if (!start_costly_search(server, github))
        return;
    const auto sent = Clock::now();
    server.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})"
                "\n"
                R"({"jsonrpc":"2.0","id":4,"method":"ping"})"
                "\n");
    auto answer = server.read_line();
    const double ping_ms = ms_since(sent);
    const bool ping_first = answer && answer->find("\"id\":4,") != std::string::npos;
    // A late answer to the cancelled call would come within the search's budget of 10 s.
    auto late = server.read_line(std::chrono::seconds(12));
    std::printf("%s: the ping after the cancel answered after %.1f ms%s; %s\n", name.c_str(),
                ping_ms, ping_first ? "" : " (not first)",
                late ? ("then: " + late->substr(0, 80)).c_str() : "the call got no answer");
    verdict(ping_first && ping_ms <= k_ping_limit_ms,
            name + " the ping after a cancel answered within 100 ms");
    verdict(!late, name + " the cancelled call is not answered");
}

void job_search_sigterm(const std::string& name) {
    GitHub github("", costly_log());
    Server server(name, github_environment(github));
    if (start_costly_search(server, github))
        server.stop_and_report();
}

// ---------------------------------------------------------------------------------------------
// A Slack channel costly to answer

// A Slack stand-in whose channel holds 7,000 one-word messages of 2,000 letters; `served` set
// once the history is out.
struct Slack {
    std::string history;
    std::atomic<bool> served{false};
    RawPeer peer;

    Slack()
        : history(long_history()), peer([this](int fd, const RawRequest& request) {
              std::string_view body = R"({"ok":true,"members":[{"id":"U1","name":"ann"}]})";
              if (request.target.find("conversations.history") != std::string::npos)
                  body = history;
              else if (request.target.find("auth.test") != std::string::npos)
                  body = R"({"ok":true,"team":"Acme","user":"tavrel","team_id":"T1"})";
              const bool ok =
                  send_all(fd, raw_head("application/json", body.size())) && send_all(fd, body);
              if (body.data() == history.data())
                  served = true;
              return ok;
          }) {}

    static std::string long_history() {
        std::string reply = R"({"ok":true,"messages":[)";
        for (int i = 0; i < 7000; ++i)
            reply += std::string(i == 0 ? "" : ",") + R"({"ts":"1712448)" +
                     std::to_string(100000 + i) + R"(.000100","user":"U1","text":")" +
                     std::string(2000, static_cast<char>('a' + i % 26)) + "\"}";
        return reply + R"(],"has_more":false})";
    }
};

// Call 3 reads the channel; its answer is being fitted once this returns true.
bool start_slack_call(Server& server, const Slack& slack) {
    if (!server.start_session())
        return false;
    server.send(call_line(3, "get_chat_messages", R"({"chat_id":"C1","limit":1000})"));
    while (!slack.served)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Read, decoded and mapped by now: the rest is rendering and fitting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
}

std::vector<std::pair<const char*, std::string>> slack_environment(const Slack& slack) {
    return {{"TAVREL_CONTEXTS_DEFAULT_SLACK_URL", slack.peer.url("/api/")},
            {"TAVREL_CONTEXTS_DEFAULT_SLACK_TOKEN", "xoxb-bench"}};
}

void slack_cancelled(const std::string& name) {
    Slack slack;
    Server server(name, slack_environment(slack));
    if (!start_slack_call(server, slack))
        return;
    const auto sent = Clock::now();
    server.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})"
                "\n" +
                call_line(4, "list_contexts", "{}"));
    auto answer = server.read_line();
    const double quick_ms = ms_since(sent);
    const bool quick_first = answer && answer->find("\"id\":4,") != std::string::npos;
    std::printf(
        "%s: the call after the cancel answered after %.1f ms%s\n", name.c_str(), quick_ms,
        quick_first ? "" : (" (not first: " + answer.value_or("none").substr(0, 80) + ")").c_str());
    verdict(quick_first && quick_ms <= k_ping_limit_ms,
            name + " the call after a cancel answered within 100 ms");
}

void slack_sigterm(const std::string& name) {
    Slack slack;
    Server server(name, slack_environment(slack));
    if (start_slack_call(server, slack))
        server.stop_and_report();
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string only = argc > 1 ? argv[1] : "";
    const auto wanted = [&](std::string_view name) { return only.empty() || name == only; };
    const std::string many_zeros = zeros(15'000'000);
    const std::string many_texts = texts(800'000);
    if (wanted("LOOP_UPSTREAM_TEXTS"))
        upstream_call("LOOP_UPSTREAM_TEXTS",
                      R"({"content":[{"type":"text","text":"x"}],"structuredContent":{"a":[)" +
                          many_texts + "]}}");
    if (wanted("LOOP_UPSTREAM_TEXT"))
        upstream_call("LOOP_UPSTREAM_TEXT", R"({"content":[{"type":"text","text":")" +
                                                std::string(28'000'000, 'x') + "\"}]}");
    if (wanted("LOOP_UPSTREAM_ITEMS")) {
        std::string items = R"({"content":[)";
        const std::string text(200, 'x');
        for (int i = 0; i < 100'000; ++i)
            items += std::string(i == 0 ? "" : ",") + R"({"type":"text","text":")" + text + "\"}";
        upstream_call("LOOP_UPSTREAM_ITEMS", items + "]}");
    }
    if (wanted("LOOP_UPSTREAM_VALUES"))
        upstream_call("LOOP_UPSTREAM_VALUES",
                      R"({"content":[{"type":"text","text":"x"}],"structuredContent":{"a":[)" +
                          many_zeros + "]}}");
    if (wanted("LOOP_UPSTREAM_META"))
        upstream_call("LOOP_UPSTREAM_META",
                      R"({"content":[{"type":"text","text":"x"}],"_meta":{"a":[)" + many_zeros +
                          "]}}");
    if (wanted("LOOP_UPSTREAM_SCHEMA"))
        upstream_lists("LOOP_UPSTREAM_SCHEMA",
                       R"({"tools":[{"name":"answer","description":"d","inputSchema":{"type":)"
                       R"("object","properties":{"a":{"default":[)" +
                           many_texts + "]}}}}]}");
    if (wanted("LOOP_UPSTREAM_TOOLS")) {
        std::string tools = R"({"tools":[)";
        const std::string description(200, 'd');
        for (int i = 0; i < 100'000; ++i)
            tools += std::string(i == 0 ? "" : ",") + R"({"name":"t)" + std::to_string(i) +
                     R"(","description":")" + description + R"(","inputSchema":{"type":"object"}})";
        upstream_lists("LOOP_UPSTREAM_TOOLS", tools + "]}");
    }
    if (wanted("LOOP_UPSTREAM_SIGTERM"))
        upstream_sigterm("LOOP_UPSTREAM_SIGTERM",
                         R"({"content":[{"type":"text","text":"x"}],"structuredContent":{"a":[)" +
                             many_texts + "]}}");
    if (wanted("LOOP_CLIENT_LINE"))
        client_line("LOOP_CLIENT_LINE");
    if (wanted("LOOP_LINK_PASS"))
        link_pass("LOOP_LINK_PASS");
    if (wanted("LOOP_SLACK_CANCEL")) {
        slack_cancelled("LOOP_SLACK_CANCEL");
        slack_sigterm("LOOP_SLACK_SIGTERM");
    }
    if (wanted("LOOP_JOB_SEARCH")) {
        job_search_cancelled("LOOP_JOB_SEARCH");
        job_search_sigterm("LOOP_JOB_SEARCH_SIGTERM");
    }
    return g_failed ? 1 : 0;
}
