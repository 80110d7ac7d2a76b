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
//   LOOP_JIRA_COMMENTS       the same for get_issue_comments of a Jira Cloud issue with 100,000
//                            comments of a few words (21 MB in one page), told to stop 50 ms, 1 s
//                            and 4 s after the reply is in (its decoding, mapping, rendering and
//                            fitting)
//   LOOP_GITHUB_PATCH        the same for get_merge_request_diffs of a pull request whose one
//                            file's patch is 30 MB
//   LOOP_GITHUB_COMMENTS     the same for get_issue_comments of a GitHub issue with 4,000
//                            comments of 5 KB of prose (40 pages)
//   LOOP_GITHUB_WORD         the same for get_issue of a GitHub issue whose body is one word of
//                            30 MB
//   LOOP_CLIENT_LINE         a tools/call of 30 MiB (list_contexts with a long argument it never
//                            reads) and a ping right behind it, as an asynchronous client writes
//                            them: the time from handing both over to the ping's answer, the
//                            worst of three
// Each prints its figures and PASS or FAIL: pings within 100 ms, peak within 6 times the reply,
// a stop signal acted on within 100 ms (its process ended within 2 s; within 100 ms for the
// provider calls, whose process holds nothing else to end).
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
#include <functional>
#include <initializer_list>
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

// A `tavrel mcp` of the case `name`, in a home of its own, whose answers are read line by line,
// each kept by its first bytes only.
class Server {
  public:
    Server(std::string name, std::vector<std::pair<const char*, std::string>> environment)
        : m_name(std::move(name)), m_home("tavrel-bench-loop-", m_name),
          m_child(TAVREL_PROGRAM, {"mcp"}, with_home(std::move(environment), m_home.path())) {}

    [[nodiscard]] pid_t pid() const { return m_child.pid(); }
    bool send(std::string_view line) { return m_child.send(line); }

    // The next line's first 256 bytes, or none once the output ends or `limit` passes.
    std::optional<std::string>
    read_line(std::chrono::milliseconds limit = std::chrono::minutes(2)) {
        std::string head;
        const auto keep = [&head](std::string_view piece) {
            if (head.size() < 256)
                head.append(piece.substr(0, 256 - head.size()));
        };
        if (!m_child.read_line(keep, Clock::now() + limit))
            return std::nullopt;
        return head;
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
        send(tavrel::bench::session_start("bench"));
        const bool started = answer_to(1) && answer_to(2);
        if (!started)
            verdict(false, m_name + ": no session");
        return started;
    }

    // SIGTERM now, and how soon the process ended, held to `limit_ms`.
    void stop_and_report(double limit_ms = k_stop_limit_ms) {
        const auto signalled = Clock::now();
        ::kill(pid(), SIGTERM);
        const auto ended = ended_within(signalled, std::chrono::seconds(30));
        std::printf("%s: ended %.1f ms after SIGTERM\n", m_name.c_str(), ended.value_or(-1));
        verdict(ended && *ended <= limit_ms, m_name + " process ended within " +
                                                 std::to_string(static_cast<int>(limit_ms)) +
                                                 " ms of SIGTERM");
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
    tavrel::bench::Home m_home;
    tavrel::bench::ServerChild m_child;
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
// Provider calls costly to answer, cancelled or stopped by a signal while they work

// A provider stand-in whose replies `reply` picks by request: a body, any header lines of its
// own, and whether it is the costly one, whose sending sets `served`.
struct Reply {
    std::string_view body;
    std::string headers;
    bool costly = false;
};

struct Provider {
    std::function<Reply(const RawRequest&)> reply;
    std::atomic<bool> served{false};
    RawPeer peer;

    explicit Provider(std::function<Reply(const RawRequest&)> pick)
        : reply(std::move(pick)), peer([this](int fd, const RawRequest& request) {
              const Reply what = reply(request);
              std::string head = raw_head("application/json", what.body.size());
              head.insert(head.size() - 2, what.headers);
              const bool ok = send_all(fd, head) && send_all(fd, what.body);
              if (what.costly)
                  served = true;
              return ok;
          }) {}
};

// One shape of a costly call: its stand-in's replies, the environment that leads the server to
// it, the call (id 3), and how long after its costly reply is out the call is told to stop.
struct Shape {
    std::string name;
    std::function<Reply(const RawRequest&)> reply;
    std::function<std::vector<std::pair<const char*, std::string>>(const Provider&)> environment;
    std::string call;
};

// Call 3 of `shape` under way: its costly reply out, then `after` passed.
bool start_costly_call(Server& server, const Provider& provider, const Shape& shape,
                       std::chrono::milliseconds after) {
    if (!server.start_session())
        return false;
    server.send(shape.call);
    // An answer before the costly reply is out is a stand-in that does not lead the call there.
    const auto until = Clock::now() + std::chrono::minutes(1);
    while (!provider.served) {
        if (auto early = server.read_line(std::chrono::milliseconds(1));
            early && early->find("\"id\":3,") != std::string::npos) {
            verdict(false, shape.name + ": answered before its reply: " + early->substr(0, 160));
            return false;
        }
        if (Clock::now() > until) {
            verdict(false, shape.name + ": the costly reply was never asked for");
            return false;
        }
    }
    std::this_thread::sleep_for(after);
    return true;
}

std::string at_name(const std::string& name, std::chrono::milliseconds after) {
    return name + "@" + std::to_string(after.count()) + "ms";
}

// notifications/cancelled for call 3, and with it a quick call (4): the time until 4 is
// answered, which the calls' order holds behind the end of 3.
void costly_cancelled(const Shape& shape, std::chrono::milliseconds after) {
    const std::string name = at_name(shape.name, after);
    Provider provider(shape.reply);
    Server server(name, shape.environment(provider));
    if (!start_costly_call(server, provider, shape, after))
        return;
    const auto sent = Clock::now();
    server.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})"
                "\n" +
                call_line(4, "list_contexts", "{}"));
    bool answered_3 = false;
    std::optional<std::string> answer;
    while ((answer = server.read_line()) && answer->find("\"id\":4,") == std::string::npos)
        answered_3 = answered_3 || answer->find("\"id\":3,") != std::string::npos;
    const double quick_ms = ms_since(sent);
    std::printf("%s: the call after the cancel answered after %.1f ms%s\n", name.c_str(), quick_ms,
                !answer      ? " (never)"
                : answered_3 ? " (after an answer to the cancelled call)"
                             : "");
    verdict(answer && quick_ms <= k_ping_limit_ms,
            name + " the call after a cancel answered within 100 ms");
}

void costly_sigterm(const Shape& shape, std::chrono::milliseconds after) {
    const std::string name = at_name(shape.name + "_SIGTERM", after);
    Provider provider(shape.reply);
    Server server(name, shape.environment(provider));
    // The call stops at its next step, and the process ends as it does when idle.
    if (start_costly_call(server, provider, shape, after))
        server.stop_and_report(k_ping_limit_ms);
}

// A Slack channel of 7,000 one-word messages of 2,000 letters.
std::string long_slack_history() {
    std::string reply = R"({"ok":true,"messages":[)";
    for (int i = 0; i < 7000; ++i)
        reply += std::string(i == 0 ? "" : ",") + R"({"ts":"1712448)" + std::to_string(100000 + i) +
                 R"(.000100","user":"U1","text":")" +
                 std::string(2000, static_cast<char>('a' + i % 26)) + "\"}";
    return reply + R"(],"has_more":false})";
}

Shape slack_shape(const std::string& history) {
    return {"LOOP_SLACK_CANCEL",
            [&history](const RawRequest& request) -> Reply {
                if (request.target.find("conversations.history") != std::string::npos)
                    return {history, "", true};
                if (request.target.find("auth.test") != std::string::npos)
                    return {R"({"ok":true,"team":"Acme","user":"tavrel","team_id":"T1"})"};
                return {R"({"ok":true,"members":[{"id":"U1","name":"ann"}]})"};
            },
            [](const Provider& slack) -> std::vector<std::pair<const char*, std::string>> {
                return {{"TAVREL_CONTEXTS_DEFAULT_SLACK_URL", slack.peer.url("/api/")},
                        {"TAVREL_CONTEXTS_DEFAULT_SLACK_TOKEN", "xoxb-bench"}};
            },
            call_line(3, "get_chat_messages", R"({"chat_id":"C1","limit":1000})")};
}

// A Jira Cloud issue's 100,000 comments of a few words in one page (a server that gives them all
// at once), each an ADF document (21 MB).
std::string tiny_jira_comments() {
    std::string reply = R"({"startAt":0,"maxResults":100000,"total":100000,"comments":[)";
    for (int i = 0; i < 100'000; ++i)
        reply += std::string(i == 0 ? "" : ",") + R"({"id":")" + std::to_string(10000 + i) +
                 R"(","author":{"accountId":"a1","displayName":"Ann"},"body":{"type":"doc",)"
                 R"("version":1,"content":[{"type":"paragraph","content":[{"type":"text",)"
                 R"("text":"ok )" +
                 std::to_string(i) +
                 R"("}]}]},"created":"2024-01-01T00:00:00.000+0000",)"
                 R"("updated":"2024-01-01T00:00:00.000+0000"})";
    return reply + "]}";
}

Shape jira_shape(const std::string& comments) {
    return {"LOOP_JIRA_COMMENTS",
            [&comments](const RawRequest& request) -> Reply {
                if (request.target.find("/comment") != std::string::npos)
                    return {comments, "", true};
                return {R"({"accountId":"a1","displayName":"Ann"})"};
            },
            [](const Provider& jira) -> std::vector<std::pair<const char*, std::string>> {
                return {{"TAVREL_CONTEXTS_DEFAULT_JIRA_URL", jira.peer.url("/acme.atlassian.net/")},
                        {"TAVREL_CONTEXTS_DEFAULT_JIRA_EMAIL", "ann@example.com"},
                        {"TAVREL_CONTEXTS_DEFAULT_JIRA_PROJECT_KEY", "DEV"},
                        {"TAVREL_CONTEXTS_DEFAULT_JIRA_TOKEN", "jira-bench"}};
            },
            call_line(3, "get_issue_comments", R"({"key":"jira#DEV-1"})")};
}

std::vector<std::pair<const char*, std::string>> github_at(const Provider& github) {
    return {{"TAVREL_CONTEXTS_DEFAULT_GITHUB_OWNER", "acme"},
            {"TAVREL_CONTEXTS_DEFAULT_GITHUB_REPO", "widgets"},
            {"TAVREL_CONTEXTS_DEFAULT_GITHUB_URL", github.peer.url("")},
            {"TAVREL_CONTEXTS_DEFAULT_GITHUB_TOKEN", "ghp_bench"}};
}

// A pull request's one changed file whose patch is 30 MB of code lines.
std::string huge_patch_files() {
    std::string patch = "@@ -1,1 +1,480000 @@";
    for (int i = 0; patch.size() < 30'000'000; ++i)
        patch += "\\n+    const auto value_" + std::to_string(i) + " = compute(value_" +
                 std::to_string(i) + " - 1) * 2; // step";
    return R"([{"sha":"abc","filename":"src/generated.cpp","status":"modified",)"
           R"("additions":480000,"deletions":1,"changes":480001,"patch":")" +
           patch + "\"}]";
}

Shape patch_shape(const std::string& files) {
    return {"LOOP_GITHUB_PATCH",
            [&files](const RawRequest& request) -> Reply {
                if (request.target.find("/files") != std::string::npos)
                    return {files, "", true};
                return {"[]"};
            },
            github_at, call_line(3, "get_merge_request_diffs", R"({"key":"pr#1"})")};
}

// A GitHub issue whose body is one word of 30 MB: one piece for the token counts to merge.
std::string one_word_issue() {
    return R"({"id":1,"number":1,"title":"t","state":"open",)"
           R"("html_url":"https://github.com/acme/widgets/issues/1",)"
           R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z",)"
           R"("labels":[],"assignees":[],"body":")" +
           std::string(30'000'000, 'w') + "\"}";
}

Shape word_shape(const std::string& issue) {
    return {"LOOP_GITHUB_WORD",
            [&issue](const RawRequest& request) -> Reply {
                if (request.target.find("/issues/1") != std::string::npos &&
                    request.target.find("/comments") == std::string::npos)
                    return {issue, "", true};
                return {"[]"};
            },
            github_at,
            call_line(3, "get_issue",
                      R"({"key":"gh#1","include_comments":false,"include_relations":false})")};
}

// 4,000 comments of 5 KB of prose, forty pages of a hundred.
std::vector<std::string> github_comment_pages() {
    const char* words[] = {"the", "build", "fails", "when",  "a",     "cache",   "entry",
                           "is",  "stale", "and",   "we",    "retry", "without", "clearing",
                           "it,", "so",    "this",  "patch", "reads", "the",     "stamp."};
    std::vector<std::string> pages;
    for (int page = 0; page < 40; ++page) {
        std::string reply = "[";
        for (int i = 0; i < 100; ++i) {
            std::string body;
            for (std::size_t w = static_cast<std::size_t>(page * 100 + i); body.size() < 5000; ++w)
                body += std::string(words[w % std::size(words)]) + " ";
            reply += std::string(i == 0 ? "" : ",") + R"({"id":)" +
                     std::to_string(page * 100 + i + 1) + R"(,"body":")" + body +
                     R"(","user":{"login":"ann","id":1},"created_at":"2024-01-01T00:00:00Z",)"
                     R"("updated_at":"2024-01-01T00:00:00Z"})";
        }
        pages.push_back(reply + "]");
    }
    return pages;
}

Shape comments_shape(const std::vector<std::string>& pages) {
    return {"LOOP_GITHUB_COMMENTS",
            [&pages](const RawRequest& request) -> Reply {
                if (request.target.find("/comments") == std::string::npos)
                    return {R"({"id":1,"number":1,"title":"t","state":"open",)"
                            R"("html_url":"https://github.com/acme/widgets/issues/1",)"
                            R"("created_at":"2024-01-01T00:00:00Z",)"
                            R"("updated_at":"2024-01-01T00:00:00Z","labels":[],"assignees":[],)"
                            R"("body":"b"})"};
                const auto at = request.target.find("&page=");
                const std::size_t page =
                    at == std::string::npos ? 1 : std::stoul(request.target.substr(at + 6));
                if (page >= pages.size())
                    return {pages.back(), "", true};
                return {pages[page - 1],
                        "Link: <https://api.github.com/repositories/1/issues/1/comments?per_page="
                        "100&page=" +
                            std::to_string(page + 1) + ">; rel=\"next\"\r\n"};
            },
            github_at, call_line(3, "get_issue_comments", R"({"key":"gh#1"})")};
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Each line as it comes, for a run watched or cut short.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
    using std::chrono::milliseconds;
    const auto costly = [&](std::string_view name, const auto& make, auto stand_in,
                            std::initializer_list<milliseconds> afters) {
        if (!wanted(name))
            return;
        const auto made = make();
        const Shape shape = stand_in(made);
        for (const milliseconds after : afters)
            costly_cancelled(shape, after);
        for (const milliseconds after : afters)
            costly_sigterm(shape, after);
    };
    costly("LOOP_SLACK_CANCEL", long_slack_history, slack_shape, {milliseconds(500)});
    costly("LOOP_JIRA_COMMENTS", tiny_jira_comments, jira_shape,
           {milliseconds(50), milliseconds(1000), milliseconds(4000)});
    costly("LOOP_GITHUB_PATCH", huge_patch_files, patch_shape,
           {milliseconds(50), milliseconds(1000), milliseconds(4000)});
    costly("LOOP_GITHUB_COMMENTS", github_comment_pages, comments_shape,
           {milliseconds(50), milliseconds(1000), milliseconds(4000)});
    costly("LOOP_GITHUB_WORD", one_word_issue, word_shape,
           {milliseconds(50), milliseconds(1000), milliseconds(4000)});
    if (wanted("LOOP_JOB_SEARCH")) {
        job_search_cancelled("LOOP_JOB_SEARCH");
        job_search_sigterm("LOOP_JOB_SEARCH_SIGTERM");
    }
    return g_failed ? 1 : 0;
}
