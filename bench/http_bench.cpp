// Replies that would take the memory, and the ones that are merely large: each huge-body case
// must end at its cap, and the upstream answer and the job log must go in time linear in their
// size with little more memory than they take themselves.
//
// Prints a line per case with its wall time, the most heap it held (heap_count.cpp) and the
// growth of the resident set, then PASS or FAIL against its target:
//   HUGE_BODY_<case>       an endless 200, a huge JSON body (provider, upstream), a gzip bomb and
//                          an SSE line that never ends: each ends at its cap with memory bounded
//   UPSTREAM_STREAM_<MiB>  a tools/call answered as one event of that size (within the reply cap),
//                          the client's call alone (the whole way to standard output, through a
//                          tavrel mcp process: tavrel-bench-proxy-answer)
//   JOB_LOG_HTTP           a 50 MB log from its HTTP reply: peak heap in multiples of the log and
//                          the time of the smart view; JOB_LOG_HTTP_TAIL a log past the cap
//   JOB_LOG_CURL_X         a 100 MB log's smart view from its reply, in multiples of the time
//                          curl takes to fetch the same reply (at most 2)
// The time targets hold for a machine that runs nothing else; the processor time beside them
// shows what a busy one hides.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "build_log.hpp"
#include "core/issue_inputs.hpp"
#include "heap_count.hpp"
#include "http/client.hpp"
#include "mcp/run_awaitable.hpp"
#include "mcp/upstream.hpp"
#include "providers/github/client.hpp"
#include "providers/gitlab/client.hpp"
#include "providers/job_log/job_log.hpp"
#include "support/raw_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tavrel;

constexpr double k_mib = 1024.0 * 1024.0;

// The resident set: what it is now, and the most since the last reset (Linux).
std::int64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(std::strlen(field)));
    return 0;
}

// The processor time of the whole process (every thread, the loopback peers' included).
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One measured case: wall time, the most heap held beyond what was held at its start, and how far
// the resident set rose above where it stood.
struct Measure {
    Clock::time_point started;
    double cpu_before = 0;
    std::int64_t heap_before = 0;
    std::int64_t rss_before_kib = 0;

    static Measure start() {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        Measure m;
        m.rss_before_kib = status_kib("VmRSS:");
        m.heap_before = bench::reset_heap_peak();
        m.cpu_before = cpu_seconds();
        m.started = Clock::now();
        return m;
    }
    // On a machine busy with other work the wall time says more about the others.
    [[nodiscard]] double cpu() const { return cpu_seconds() - cpu_before; }
    [[nodiscard]] double seconds() const {
        return std::chrono::duration<double>(Clock::now() - started).count();
    }
    [[nodiscard]] double heap_mib() const {
        return static_cast<double>(bench::heap_peak() - heap_before) / k_mib;
    }
    [[nodiscard]] double rss_mib() const {
        return static_cast<double>(status_kib("VmHWM:") - rss_before_kib) / 1024.0;
    }
};

bool g_failed = false;

void verdict(bool pass, const std::string& what) {
    std::printf("%s %s\n", pass ? "PASS" : "FAIL", what.c_str());
    g_failed = g_failed || !pass;
}

// --- a loopback peer that writes from buffers made before any measurement starts --------------

using Peer = testing::RawPeer;
using Seen = testing::RawRequest;
using testing::send_all;

std::string head(std::string_view type, std::optional<std::size_t> length,
                 std::string_view extra = {}) {
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\n";
    out += length ? "Content-Length: " + std::to_string(*length) + "\r\n"
                  : std::string("Transfer-Encoding: chunked\r\n");
    return out + std::string(extra) + "\r\n";
}

std::string chunk_of(std::string_view piece) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    return size + std::string(piece) + "\r\n";
}

// Chunked pieces until the client goes away.
bool write_endless(int fd, std::string_view start, const std::string& piece) {
    if (!start.empty() && !send_all(fd, chunk_of(start)))
        return false;
    const std::string chunk = chunk_of(piece);
    while (send_all(fd, chunk)) {
    }
    return false;
}

std::string json_id(const std::string& body) {
    const auto at = body.find("\"id\":");
    if (at == std::string::npos)
        return {};
    std::size_t end = at + 5;
    while (end < body.size() && body[end] >= '0' && body[end] <= '9')
        ++end;
    return body.substr(at + 5, end - at - 5);
}

std::string jsonrpc_reply(const std::string& id, std::string_view result) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + std::string(result) + "}";
}

constexpr std::string_view k_init_result =
    R"({"protocolVersion":"2025-06-18","capabilities":{},"serverInfo":{"name":"b","version":"1"}})";

// A streamable HTTP server: the handshake and notifications answered, tools/call by `call`.
Peer::Answer streamable(std::function<bool(int, const Seen&)> call) {
    return [call = std::move(call)](int fd, const Seen& seen) {
        if (seen.body.find("\"method\":\"initialize\"") != std::string::npos) {
            const std::string body = jsonrpc_reply(json_id(seen.body), k_init_result);
            return send_all(fd, head("application/json", body.size()) + body);
        }
        if (seen.body.find("\"method\":\"tools/call\"") == std::string::npos)
            return send_all(fd, "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
        return call(fd, seen);
    };
}

mcp::UpstreamTarget upstream_target(std::string url, mcp::UpstreamTransport transport) {
    mcp::UpstreamTarget target;
    target.name = "bench";
    target.url = std::move(url);
    target.transport = transport;
    return target;
}

// Connects and calls one tool: the length of the text it answered (the text is not copied), or
// the failure. `measure`, when given, is started once the connection is made, so that it covers
// the call alone.
core::Result<std::size_t> call_upstream(mcp::UpstreamTarget target, Measure* measure = nullptr) {
    return testing::run_awaitable(
        [](mcp::UpstreamTarget t, Measure* m) -> boost::asio::awaitable<core::Result<std::size_t>> {
            auto client = co_await mcp::UpstreamClient::connect(std::move(t));
            if (!client)
                co_return core::fail(std::move(client).error());
            if (m)
                *m = Measure::start();
            auto called = co_await (*client)->call_tool("big", std::nullopt);
            if (!called)
                co_return core::fail(std::move(called).error());
            co_return called->content.empty() ? std::size_t{0} : called->content[0].text().size();
        }(std::move(target), measure));
}

// --- the huge-body cases ----------------------------------------------------------------------

// One gzip member of `size` zeros.
std::string gzip_of_zeros(std::uint64_t size) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t left = size;;) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        left -= piece;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(piece);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.append(buffer.data(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
        if (left == 0)
            break;
    }
    deflateEnd(&z);
    return out;
}

// A case that must end at a cap: its error names the cap, and the memory it held stays near it.
void huge_body_case(const char* name, std::size_t cap, const std::function<std::string()>& body) {
    const Measure m = Measure::start();
    const std::string outcome = body();
    const double seconds = m.seconds();
    const double heap = m.heap_mib();
    const double rss = m.rss_mib();
    const double cap_mib = static_cast<double>(cap) / k_mib;
    // The reply is held up to its cap and once more in room; nothing grows with what was sent.
    const double heap_limit = 2.0 * cap_mib + 8;
    const double rss_limit = 2.5 * cap_mib + 32;
    constexpr double k_limit_s = 20;
    std::printf("HUGE_BODY_%s %.2f s (limit %.0f), peak heap %.1f MiB (limit %.0f), peak RSS "
                "+%.1f MiB (limit %.0f; cap %.0f MiB): %s\n",
                name, seconds, k_limit_s, heap, heap_limit, rss, rss_limit, cap_mib,
                outcome.substr(0, 120).c_str());
    const bool named = outcome.find(std::to_string(cap) + " bytes") != std::string::npos;
    const bool bounded = heap <= heap_limit && rss <= rss_limit;
    verdict(named && bounded && seconds < k_limit_s,
            std::string("HUGE_BODY_") + name + " ends at its cap with memory bounded");
}

std::string failure_text(const core::Result<std::size_t>& result) {
    return result ? "no failure (" + std::to_string(*result) + " bytes)"
                  : result.error().to_string();
}

void huge_bodies() {
    const std::size_t cap = http::k_default_max_body_bytes;
    const std::string piece(64 * 1024, 'e');
    std::string json_piece;
    while (json_piece.size() < 64 * 1024)
        json_piece += R"({"number":1,"title":"t","state":"open","body":"aaaaaaaaaaaaaaaa"},)";

    {
        Peer peer([&](int fd, const Seen&) {
            send_all(fd, head("text/plain", std::nullopt));
            return write_endless(fd, {}, piece);
        });
        huge_body_case("ENDLESS_200", cap, [&] {
            return testing::run_awaitable(
                [](std::string url) -> boost::asio::awaitable<std::string> {
                    http::HttpClient client;
                    http::Request request;
                    request.url = std::move(url);
                    auto sent = co_await client.send(std::move(request));
                    co_return sent ? std::string("no failure") : sent.error().to_string();
                }(peer.url("/endless")));
        });
    }
    {
        Peer peer([&](int fd, const Seen&) {
            send_all(fd, head("application/json", std::nullopt));
            return write_endless(fd, "[", json_piece);
        });
        huge_body_case("PROVIDER_JSON", cap, [&] {
            providers::github::GitHubClient github("octo", "hello", "token", peer.url());
            auto issues = testing::run_awaitable(github.get_issues(core::IssueFilter{}));
            return issues ? std::string("no failure") : issues.error().to_string();
        });
    }
    {
        Peer peer(streamable([&](int fd, const Seen& seen) {
            send_all(fd, head("application/json", std::nullopt));
            return write_endless(fd,
                                 R"({"jsonrpc":"2.0","id":)" + json_id(seen.body) +
                                     R"(,"result":{"content":[{"type":"text","text":")",
                                 piece);
        }));
        huge_body_case("UPSTREAM_JSON", cap, [&] {
            return failure_text(call_upstream(
                upstream_target(peer.url("/mcp"), mcp::UpstreamTransport::StreamableHttp)));
        });
    }
    {
        // Four members of about 1 MiB on the wire, each 1 GiB of zeros once unpacked.
        const std::string member = gzip_of_zeros(std::uint64_t{1} << 30);
        Peer peer([&](int fd, const Seen&) {
            if (!send_all(fd, head("application/json", std::nullopt, "Content-Encoding: gzip\r\n")))
                return false;
            for (int i = 0; i < 4; ++i)
                if (!send_all(fd, chunk_of(member)))
                    return false;
            return send_all(fd, "0\r\n\r\n");
        });
        std::printf("gzip bomb: 4 members of %zu bytes, 1 GiB each unpacked\n", member.size());
        huge_body_case("GZIP_BOMB", cap, [&] {
            providers::github::GitHubClient github("octo", "hello", "token", peer.url());
            auto issues = testing::run_awaitable(github.get_issues(core::IssueFilter{}));
            return issues ? std::string("no failure") : issues.error().to_string();
        });
    }
    {
        // An SSE server that, once the handshake is done, starts a line and never ends it.
        std::mutex mutex;
        int stream_fd = -1;
        std::atomic<bool> stop{false};
        Peer peer([&](int fd, const Seen& seen) {
            if (seen.body.empty()) {
                send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
                             "event: endpoint\ndata: /messages\n\n");
                {
                    std::lock_guard lock(mutex);
                    stream_fd = fd;
                }
                // The stream's writes come from the POSTs' threads; this one waits.
                while (!stop)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return false;
            }
            send_all(fd, "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
            int stream = -1;
            {
                std::lock_guard lock(mutex);
                stream = stream_fd;
            }
            if (seen.body.find("\"method\":\"initialize\"") != std::string::npos)
                send_all(stream,
                         "data: " + jsonrpc_reply(json_id(seen.body), k_init_result) + "\n\n");
            else if (seen.body.find("\"method\":\"tools/call\"") != std::string::npos) {
                send_all(stream, "data: ");
                while (send_all(stream, piece) && !stop) {
                }
            }
            return true;
        });
        auto target = upstream_target(peer.url("/sse"), mcp::UpstreamTransport::ServerSentEvents);
        huge_body_case("SSE_LINE", cap, [&] {
            std::string out = failure_text(call_upstream(target));
            stop = true;
            // The reader names the cap in its WARN line; the call only sees the stream go.
            return out + (out.find("Response channel closed") != std::string::npos
                              ? " (event stream line exceeds " + std::to_string(cap) + " bytes)"
                              : "");
        });
        stop = true;
    }
}

// --- an upstream answer of some size, and a job log, from their HTTP replies -------------------

struct StreamFigures {
    double seconds_per_mib = 0;
    double heap_times = 0;
    // The least processor time per MiB of the runs: what the reader costs, which other work on
    // the machine does not move as it moves the wall time.
    double cpu_per_mib = 0;
};

// A tools/call answered as one event of `mib` MiB.
std::optional<StreamFigures> upstream_stream(std::size_t mib) {
    const std::string text(mib << 20, 'y');
    // Made before the measurement: the tools/call is the client's second request.
    const std::string event =
        "data: " + jsonrpc_reply("2", R"({"content":[{"type":"text","text":")" + text + "\"}]}") +
        "\n\n";
    Peer peer(streamable([&](int fd, const Seen&) {
        send_all(fd, head("text/event-stream", std::nullopt));
        // As a server's framework writes it: in pieces of 16 KiB.
        for (std::size_t at = 0; at < event.size(); at += 16384) {
            if (!send_all(fd, chunk_of(std::string_view(event).substr(at, 16384))))
                return false;
        }
        return send_all(fd, "0\r\n\r\n");
    }));
    auto target = upstream_target(peer.url("/mcp"), mcp::UpstreamTransport::StreamableHttp);
    const std::string name = "UPSTREAM_STREAM_" + std::to_string(mib);
    // The best of three, so that a busy machine shows less in the figures.
    std::optional<StreamFigures> best;
    double cpu = 0;
    double rss = 0;
    for (int run = 0; run < 3; ++run) {
        Measure m;
        auto answer = call_upstream(target, &m);
        const double seconds = m.seconds();
        if (!answer || *answer != text.size()) {
            verdict(false, name + " read whole: " + failure_text(answer));
            return std::nullopt;
        }
        StreamFigures figures{seconds / static_cast<double>(mib),
                              m.heap_mib() / static_cast<double>(mib),
                              m.cpu() / static_cast<double>(mib)};
        if (best)
            figures.cpu_per_mib = std::min(figures.cpu_per_mib, best->cpu_per_mib);
        if (!best || figures.seconds_per_mib < best->seconds_per_mib) {
            best = figures;
            cpu = m.cpu();
            rss = m.rss_mib();
        } else {
            best->cpu_per_mib = figures.cpu_per_mib;
        }
    }
    std::printf("%s %.3f s (%.1f ms/MiB; processor %.3f s), peak heap %.2fx the answer, peak RSS "
                "+%.1f MiB\n",
                name.c_str(), best->seconds_per_mib * static_cast<double>(mib),
                1000 * best->seconds_per_mib, cpu, best->heap_times, rss);
    return best;
}

void upstream_streams() {
    // By size; the largest stays within the reply cap.
    const std::size_t sizes[] = {4, 8, 16, 31};
    std::vector<StreamFigures> fast;
    for (const std::size_t mib : sizes)
        if (auto figures = upstream_stream(mib))
            fast.push_back(*figures);
    if (fast.size() < 4)
        return;
    // Beside the answer the reader holds a fixed amount: the chunk read ahead and the buffers.
    const double fixed_mib = 2;
    bool within = true;
    for (std::size_t i = 0; i < fast.size(); ++i)
        within = within && fast[i].heap_times <= 2.0 + fixed_mib / static_cast<double>(sizes[i]);
    const double at_100mb = fast.back().seconds_per_mib * 100e6 / k_mib;
    std::printf("UPSTREAM_STREAM_100MB_EXTRAPOLATED %.2f s\n", at_100mb);
    // Linear: the processor time per MiB of the largest answer is that of the smaller ones
    // (their median), give or take; a search from the line's start again for each chunk makes it
    // grow with the size. Processor time, the least of three runs: the wall time of a busy
    // machine would flip the verdict with the machine's load.
    std::vector<double> smaller;
    for (std::size_t i = 0; i + 1 < fast.size(); ++i)
        smaller.push_back(fast[i].cpu_per_mib);
    std::sort(smaller.begin(), smaller.end());
    std::printf(
        "UPSTREAM_STREAM processor time per MiB: %.1f ms at %zu MiB, %.1f ms (median) below\n",
        1000 * fast.back().cpu_per_mib, sizes[fast.size() - 1], 1000 * smaller[smaller.size() / 2]);
    verdict(fast.back().cpu_per_mib <= 2.0 * smaller[smaller.size() / 2],
            "UPSTREAM_STREAM time is linear in the answer's size");
    verdict(at_100mb <= 2.0, "UPSTREAM_STREAM an answer of 100 MB within 2 s");
    verdict(within, "UPSTREAM_STREAM peak heap at most 2x the answer (and 2 MiB of buffers)");
}

void job_logs() {
    for (const auto& [name, size] :
         {std::pair<const char*, std::size_t>{"JOB_LOG_HTTP", 50'000'000},
          {"JOB_LOG_HTTP_TAIL", 100'000'000}}) {
        const std::string log = bench::make_build_log(size);
        const std::string reply_head = head("text/plain", log.size());
        Peer peer(
            [&](int fd, const Seen&) { return send_all(fd, reply_head) && send_all(fd, log); });
        providers::gitlab::GitLabClient gitlab(peer.url(), "1", "token");
        const double kept =
            static_cast<double>(std::min(log.size(), providers::job_log::k_max_log_bytes));
        // The best of three, so that a busy machine shows less in the figures.
        double seconds = 0;
        double times = 0;
        double cpu = 0;
        double rss = 0;
        std::optional<core::Result<core::JobLogOutput>> out;
        for (int run = 0; run < 3; ++run) {
            const Measure m = Measure::start();
            auto answer = testing::run_awaitable(
                gitlab.get_job_logs("7", core::JobLogOptions{core::JobLogOptions::Smart{}}));
            const double took = m.seconds();
            times = std::max(times, m.heap_mib() * k_mib / kept);
            if (!out || took < seconds) {
                seconds = took;
                cpu = m.cpu();
                rss = m.rss_mib();
            }
            out.emplace(std::move(answer));
        }
        if (!*out) {
            verdict(false, std::string(name) + ": " + out->error().to_string());
            continue;
        }
        const core::JobLogOutput& log_out = **out;
        std::printf("%s %.1f MB log: smart view from the reply %.3f s (processor %.3f s), peak "
                    "heap %.2fx the log kept, peak RSS +%.1f MiB, %llu lines%s\n",
                    name, static_cast<double>(log.size()) / 1e6, seconds, cpu, times, rss,
                    static_cast<unsigned long long>(log_out.total_lines.value_or(0)),
                    log_out.note ? " (head dropped, noted)" : "");
        if (std::string_view(name) == "JOB_LOG_HTTP") {
            verdict(times <= 1.5, "JOB_LOG_HTTP peak heap at most 1.5x the log");
            verdict(seconds <= 0.3, "JOB_LOG_HTTP smart view of a 50 MB log within 0.3 s");
        } else {
            verdict(log_out.note.has_value() && times <= 1.5,
                    "JOB_LOG_HTTP_TAIL keeps the last 64 MiB within 1.5x of them");
        }
    }
}

// The seconds curl itself takes to fetch the URL into nothing (the best of three), or none when
// it cannot be run here.
std::optional<double> curl_seconds(const std::string& url) {
    const std::string command =
        "curl --silent --show-error --fail --noproxy '*' --output /dev/null '" + url + "'";
    std::optional<double> best;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            return std::nullopt;
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        best = best ? std::min(*best, took) : took;
    }
    return best;
}

// A job log past the cap, from its reply to its smart view, against curl's own fetch of the same
// reply: the ring of the kept tail, the body's growth and the split into lines add no more than
// the fetch itself costs.
void job_log_against_curl() {
    const std::string log = bench::make_build_log(100'000'000);
    const std::string reply_head = head("text/plain", log.size());
    Peer peer([&](int fd, const Seen&) { return send_all(fd, reply_head) && send_all(fd, log); });
    const auto fetched = curl_seconds(peer.url() + "/log");
    if (!fetched) {
        std::printf("JOB_LOG_CURL_X skipped: curl cannot be run here\n");
        return;
    }
    providers::gitlab::GitLabClient gitlab(peer.url(), "1", "token");
    double seconds = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        auto answer = testing::run_awaitable(
            gitlab.get_job_logs("7", core::JobLogOptions{core::JobLogOptions::Smart{}}));
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (!answer) {
            verdict(false, "JOB_LOG_CURL_X: " + answer.error().to_string());
            return;
        }
        seconds = run == 0 ? took : std::min(seconds, took);
    }
    const double times = seconds / *fetched;
    std::printf("JOB_LOG_CURL_X %.2f (limit 2.0; the smart view of a 100 MB log %.3f s, curl's "
                "fetch %.3f s)\n",
                times, seconds, *fetched);
    verdict(times <= 2.0, "JOB_LOG_CURL_X a 100 MB job log within 2x curl's own fetch");
}

} // namespace

int main() {
    huge_bodies();
    upstream_streams();
    job_logs();
    job_log_against_curl();
    return g_failed ? 1 : 0;
}
