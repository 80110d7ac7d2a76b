// Whole tools/call answers of a `tavrel mcp` of this build, its GitHub context on a loopback
// stand-in: each call timed from its request line to the last byte of its answer line.
//   JOB_LOG_CALL_CURL_X  get_job_logs of a 100 MB log (its default view), in multiples of the
//                        time the `curl` command takes to fetch the same log into /dev/null (at
//                        most 2; the best of five fresh servers against the best of five
//                        fetches, taken in turn). The answer's size and digest are printed beside
//                        it, so that a change of speed shows whether it changed the answer too.
//   DIFF_CHUNKS_<agent>  get_merge_request_diffs of a pull request of 300 files (2.1 MB of
//                        patches, three pages of GitHub's list) read chunk by chunk to the last,
//                        as the agent's answer cap cuts it: the readings of the file list the
//                        stand-in served (at most 1 for the whole read), the time of all the
//                        calls and a digest of their answers.
// Each prints its figures and PASS or FAIL. A first argument runs only the cases whose names
// begin with it.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_log.hpp"
#include "server_child.hpp"
#include "support/raw_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrel::testing::raw_head;
using tavrel::testing::RawPeer;
using tavrel::testing::RawRequest;
using tavrel::testing::send_all;

bool g_failed = false;

void verdict(bool pass, const std::string& what) {
    std::printf("%s %s\n", pass ? "PASS" : "FAIL", what.c_str());
    g_failed = g_failed || !pass;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// FNV-1a of the bytes: the same answer before and after a change reads the same.
std::uint64_t digest(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ULL;
    return h;
}

// A `tavrel mcp` whose GitHub context is `github_url`, introduced as `client`; its answer lines
// are read whole.
class Server {
  public:
    Server(const std::string& name, const std::string& github_url, std::string client)
        : m_name(name), m_client(std::move(client)), m_home("tavrel-bench-call-", name),
          m_child(TAVREL_PROGRAM, {"mcp"},
                  {{"HOME", m_home.path().string()},
                   {"TAVREL_SKIP_KEYCHAIN", "1"},
                   {"TAVREL_NO_CONFIG", "1"},
                   {"TAVREL_CONTEXTS_DEFAULT_GITHUB_OWNER", "acme"},
                   {"TAVREL_CONTEXTS_DEFAULT_GITHUB_REPO", "widgets"},
                   {"TAVREL_CONTEXTS_DEFAULT_GITHUB_URL", github_url},
                   {"TAVREL_CONTEXTS_DEFAULT_GITHUB_TOKEN", "ghp_bench"}}) {}

    bool send(std::string_view line) { return m_child.send(line); }

    // The next whole line, or none once the output ends or two minutes pass.
    std::optional<std::string> read_line() {
        const auto until = Clock::now() + std::chrono::minutes(2);
        std::string line;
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
            line.append(bytes.substr(0, feed == bytes.npos ? bytes.size() : feed));
            m_at += feed == bytes.npos ? bytes.size() : feed + 1;
            if (feed != bytes.npos)
                return line;
        }
    }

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
             R"("2025-06-18","capabilities":{},"clientInfo":{"name":")" +
             m_client + R"(","version":"1"}}})" + "\n");
        send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
        send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
        const bool started = answer_to(1) && answer_to(2);
        if (!started)
            verdict(false, m_name + ": no session");
        return started;
    }

  private:
    std::string m_name;
    std::string m_client;
    tavrel::bench::Home m_home;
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

// ---------------------------------------------------------------------------------------------
// A job log against curl

// The seconds the curl command takes to fetch the URL into nothing, or none when it cannot be
// run here.
std::optional<double> curl_seconds(const std::string& url) {
    const std::string command =
        "curl --silent --show-error --fail --noproxy '*' --output /dev/null '" + url + "'";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    return seconds_since(start);
}

// Rounds of a curl fetch and a call in turn, the best of each: a busy moment of the machine then
// slows one of each kind, not all of one.
constexpr int k_rounds = 5;

void job_log_against_curl() {
    const std::string name = "JOB_LOG_CALL_CURL_X";
    const std::string log = tavrel::bench::make_build_log(100'000'000);
    const std::string reply_head = raw_head("text/plain", log.size());
    RawPeer github([&](int fd, const RawRequest& request) {
        if (request.target.find("/actions/jobs/") == std::string::npos)
            return send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}");
        return send_all(fd, reply_head) && send_all(fd, log);
    });
    std::optional<double> fetched;
    double best = 0;
    std::string answer;
    for (int round = 0; round < k_rounds; ++round) {
        const auto fetch = curl_seconds(github.url("/repos/acme/widgets/actions/jobs/1/logs"));
        if (!fetch) {
            std::printf("%s skipped: curl cannot be run here\n", name.c_str());
            return;
        }
        fetched = fetched ? std::min(*fetched, *fetch) : *fetch;
        Server server(name, github.url(), "bench");
        if (!server.start_session())
            return;
        const auto sent = Clock::now();
        server.send(call_line(3, "get_job_logs", R"({"jobId":"1"})"));
        auto got = server.answer_to(3);
        const double took = seconds_since(sent);
        if (!got || got->find("\"isError\":true") != std::string::npos) {
            verdict(false, name + ": " + (got ? got->substr(0, 200) : "no answer"));
            return;
        }
        best = round == 0 ? took : std::min(best, took);
        answer = std::move(*got);
    }
    const double times = best / *fetched;
    std::printf("%s %.2f (limit 2.0; the call %.3f s, curl's fetch %.3f s; answer %zu bytes, "
                "digest %016llx)\n",
                name.c_str(), times, best, *fetched, answer.size(),
                static_cast<unsigned long long>(digest(answer)));
    verdict(times <= 2.0, name + " a 100 MB job log through the whole call within 2x curl");
}

// ---------------------------------------------------------------------------------------------
// Every chunk of a pull request's diffs

constexpr int k_files = 300;
constexpr int k_page = 100;

// File `i` as GitHub lists it, with a patch of some 7 KB of hunks.
std::string file_entry(int i) {
    std::string patch;
    for (int hunk = 0; patch.size() < 7'000; ++hunk) {
        patch += "@@ -" + std::to_string(hunk * 40 + 1) + ",6 +" + std::to_string(hunk * 40 + 1) +
                 ",7 @@ fn handler_" + std::to_string(hunk) + "()\\n";
        patch += "     let request = parse(input)?;\\n     let limit = config.limit();\\n";
        patch += "-    let answer = run(request, limit);\\n";
        patch += "+    let answer = run(request, limit).await?;\\n";
        patch += "+    metrics::record(\\\"handler_" + std::to_string(i) + "\\\", &answer);\\n";
        patch += "     respond(answer)\\n }\\n";
    }
    const std::string filename = "src/module_" + std::to_string(i) + "/handler.rs";
    return R"({"sha":"abc","filename":")" + filename +
           R"(","status":"modified","additions":60,"deletions":20,"changes":80,"patch":")" + patch +
           "\"}";
}

// The pull request's files, page by page as GitHub serves them, with the link to the next page.
struct PullRequestFiles {
    std::vector<std::string> pages;
    std::size_t bytes = 0;
    std::atomic<int> readings{0};
    std::atomic<int> requests{0};
    RawPeer peer;

    PullRequestFiles()
        : peer([this](int fd, const RawRequest& request) { return answer(fd, request); }) {
        for (int first = 0; first < k_files; first += k_page) {
            std::string page = "[";
            for (int i = first; i < std::min(k_files, first + k_page); ++i) {
                if (i != first)
                    page += ',';
                page += file_entry(i);
            }
            page += "]";
            bytes += page.size();
            pages.push_back(std::move(page));
        }
    }

    bool answer(int fd, const RawRequest& request) {
        const std::string& target = request.target;
        if (target.find("/pulls/1/files") == std::string::npos)
            return send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}");
        ++requests;
        const auto at = target.find("&page=");
        const std::size_t number = std::max<std::size_t>(
            at == std::string::npos ? 1 : std::stoul(target.substr(at + 6)), 1);
        if (number == 1)
            ++readings;
        const std::string& page = pages[std::min(number, pages.size()) - 1];
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(page.size()) + "\r\n";
        if (number < pages.size())
            head += "Link: <" + peer.url("/repos/acme/widgets/pulls/1/files?per_page=100&page=") +
                    std::to_string(number + 1) + ">; rel=\"next\"\r\n";
        return send_all(fd, head + "\r\n") && send_all(fd, page);
    }
};

// "[chunks] ... in M chunks:" at the head of an answer's text: M, or 0 without one.
std::uint64_t chunk_count(const std::string& line) {
    static const std::regex header(R"(\[chunks\] [^\\"]* in (\d+) chunks:)");
    std::smatch m;
    return std::regex_search(line, m, header) ? std::stoull(m[1].str()) : 0;
}

void diff_chunks(const char* agent, const char* client) {
    const std::string name = std::string("DIFF_CHUNKS_") + agent;
    PullRequestFiles github;
    Server server(name, github.peer.url(), client);
    if (!server.start_session())
        return;
    const auto started = Clock::now();
    int id = 3;
    server.send(call_line(id, "get_merge_request_diffs", R"({"key":"pr#1"})"));
    const auto first = server.answer_to(id);
    if (!first || first->find("\"isError\":true") != std::string::npos) {
        verdict(false, name + ": " + (first ? first->substr(0, 200) : "no answer"));
        return;
    }
    const std::uint64_t chunks = chunk_count(*first);
    std::size_t answered = first->size();
    std::uint64_t answers_digest = digest(*first);
    int files_seen = 0;
    std::vector<bool> seen(k_files, false);
    const auto mark_files = [&](const std::string& line) {
        for (int i = 0; i < k_files; ++i)
            if (!seen[i] &&
                line.find("src/module_" + std::to_string(i) + "/handler.rs") != std::string::npos) {
                seen[i] = true;
                ++files_seen;
            }
    };
    mark_files(*first);
    for (std::uint64_t chunk = 2; chunk <= chunks; ++chunk) {
        ++id;
        server.send(call_line(id, "get_merge_request_diffs",
                              R"({"key":"pr#1","chunk":)" + std::to_string(chunk) + "}"));
        const auto got = server.answer_to(id);
        if (!got || got->find("\"isError\":true") != std::string::npos) {
            verdict(false, name + ": chunk " + std::to_string(chunk) + ": " +
                               (got ? got->substr(0, 200) : "no answer"));
            return;
        }
        answered += got->size();
        answers_digest = answers_digest * 31 + digest(*got);
        mark_files(*got);
    }
    const double took = seconds_since(started);
    std::printf(
        "%s: %.1f MB of diffs in %llu chunks, %d of %d files shown, %zu bytes answered; "
        "%d readings of the file list (%d requests), %.3f s in all; answers' digest %016llx\n",
        name.c_str(), static_cast<double>(github.bytes) / 1e6,
        static_cast<unsigned long long>(chunks), files_seen, k_files, answered,
        github.readings.load(), github.requests.load(), took,
        static_cast<unsigned long long>(answers_digest));
    verdict(chunks > 1, name + " the diffs come in chunks");
    verdict(github.readings.load() == 1, name + " every chunk from one reading of the provider");
}

} // namespace

int main(int argc, char** argv) {
    // A first argument runs only the cases whose names begin with it.
    const std::string_view only = argc > 1 ? argv[1] : "";
    if (std::string_view("JOB_LOG_CALL_CURL_X").starts_with(only))
        job_log_against_curl();
    for (const auto& [agent, client] :
         {std::pair{"CLAUDE_CODE", "claude-code"}, std::pair{"OPENCODE", "opencode"},
          std::pair{"GEMINI_CLI", "gemini-cli-mcp-client"}, std::pair{"CODEX", "codex-mcp-client"}})
        if ((std::string("DIFF_CHUNKS_") + agent).starts_with(only))
            diff_chunks(agent, client);
    return g_failed ? 1 : 0;
}
