// DOCTOR_MS: a whole doctor run over a configuration that sets up every provider and an upstream
// MCP server, each on a loopback stub, one of which never answers. Since the checks run side by
// side, the run is bounded by the longest single time limit, not by the sum of them.
// DOCTOR_PEAK_MB: the most the heap held during the run, within its limit. Each figure is printed
// with its limit; the time is the best of up to three runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "codec/toml.hpp"
#include "config/config.hpp"
#include "doctor/doctor.hpp"
#include "heap_count.hpp"
#include "storage/credential_store.hpp"
#include "support/loopback_server.hpp"

namespace {

using namespace std::chrono_literals;
using tavrel::testing::CannedReply;
using tavrel::testing::LoopbackServer;
using tavrel::testing::SeenRequest;
namespace doctor = tavrel::doctor;

// Every token the configuration asks for.
class BenchStore final : public tavrel::storage::CredentialStore {
  public:
    tavrel::core::Result<void> store(std::string_view, std::string_view) override { return {}; }
    tavrel::core::Result<std::optional<std::string>> get(std::string_view key) const override {
        if (key.starts_with("__"))
            return std::optional<std::string>();
        return std::optional<std::string>("bench-token-0123456789abcdef");
    }
    tavrel::core::Result<void> remove(std::string_view) override { return {}; }
    bool is_available() const override { return true; }
    bool is_writable() const override { return false; }
};

CannedReply answer(const SeenRequest& request) {
    if (request.target.ends_with("/user"))
        return {200, {}, R"({"login":"bench","username":"bench"})"};
    if (request.target.find("/task?") != std::string::npos)
        return {200, {}, R"({"tasks":[]})"};
    if (request.target.ends_with("/myself"))
        return {200, {}, R"({"name":"bench"})"};
    // The upstream MCP server: the handshake, then an empty tool list.
    if (request.body.find("notifications/") != std::string::npos)
        return {202, {}, ""};
    auto id_at = request.body.find("\"id\":");
    std::string id = "1";
    if (id_at != std::string::npos)
        id = request.body.substr(id_at + 5, request.body.find_first_of(",}", id_at) - id_at - 5);
    const std::string result = request.body.find("initialize") != std::string::npos
                                   ? R"({"protocolVersion":"2025-06-18","capabilities":{}})"
                                   : R"({"tools":[{"name":"t","inputSchema":{}}]})";
    return {200,
            {{"Content-Type", "application/json"}},
            R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}"};
}

struct DoctorRun {
    int status = -1;
    long long ms = 0;
    double peak_mb = 0;
    std::string report;
};

// One doctor run over `config`: its status, wall time, peak heap and report.
DoctorRun run_doctor_once(const tavrel::config::Config& config, const std::string& clickup_url) {
    doctor::DoctorOptions options;
    options.make_context = [&](bool verbose) {
        doctor::DoctorContext context;
        context.config_file = "bench.toml";
        context.config_file_exists = true;
        context.config = config;
        context.credential_store = std::make_shared<BenchStore>();
        context.verbose = verbose;
        context.services.clickup_api_root = clickup_url;
        context.services.config_dir = [] {
            return tavrel::core::Result<std::filesystem::path>(std::filesystem::path("/"));
        };
        context.services.slack_auth_test =
            [](doctor::SlackAuthRequest) -> tavrel::core::AsyncResult<doctor::SlackAuthInfo> {
            co_return doctor::SlackAuthInfo{"bench", "T1", "Bench"};
        };
        return context;
    };
    options.check_for_update =
        []() -> boost::asio::awaitable<tavrel::maintenance::UpdateCheckResult> {
        co_return tavrel::maintenance::UpdateCheckResult{"0.0.0", "0.0.0", false, "standalone",
                                                         "tavrel upgrade"};
    };
    std::ostringstream out;
    boost::asio::io_context io;
    int status = -1;
    const std::int64_t heap_before = tavrel::bench::reset_heap_peak();
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration took{};
    boost::asio::co_spawn(io, doctor::run_doctor(std::move(options), out),
                          [&](std::exception_ptr, tavrel::core::Result<int> result) {
                              took = std::chrono::steady_clock::now() - started;
                              status = result ? *result : -1;
                              // The silent host's probe has given up; nothing else is waited for.
                              io.stop();
                          });
    io.run();

    DoctorRun run;
    run.status = status;
    run.ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    run.peak_mb = static_cast<double>(tavrel::bench::heap_peak() - heap_before) / (1024.0 * 1024.0);
    run.report = out.str();
    return run;
}

} // namespace

int main() {
    LoopbackServer github(answer);
    LoopbackServer jira(answer);
    LoopbackServer clickup(answer);
    LoopbackServer upstream(answer);
    // The host that never answers: it takes the connection and holds its reply for a minute.
    LoopbackServer silent([](const SeenRequest&) { return CannedReply{200, {}, "{}", 60s}; });

    const std::string toml = "active_context = \"all\"\n"
                             "[contexts.all.github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"" +
                             github.url() +
                             "\"\n"
                             "[contexts.all.gitlab]\nurl = \"" +
                             silent.url() +
                             "\"\nproject_id = \"1\"\n"
                             "[contexts.all.clickup]\nlist_id = \"1\"\n"
                             "[contexts.all.jira]\nurl = \"" +
                             jira.url() +
                             "\"\nproject_key = \"P\"\nemail = \"e@x\"\n"
                             "[contexts.all.slack]\nrequired_scopes = []\n"
                             "[[proxy_mcp_servers]]\nname = \"up\"\nurl = \"" +
                             upstream.url("/mcp") + "\"\ntransport = \"http\"\n";
    auto parsed = tavrel::config::read_config_document(toml);
    if (!parsed) {
        std::fprintf(stderr, "bench configuration: %s\n", parsed.error().display.c_str());
        return 1;
    }

    // A run of a quiet machine takes the limit and a few milliseconds; a busy one adds its own
    // delays. The best of up to three runs is the figure, so that the load does not flip the
    // verdict (a run within the bounds ends the trials).
    const auto limit = doctor::DoctorServices{}.network_time_limit;
    constexpr long long k_report_ms = 50;
    // Six small replies and a report: a few megabytes, never the replies' caps.
    constexpr double k_peak_limit_mb = 16;
    std::optional<DoctorRun> best;
    // The heap is no figure of the load: the most of any run.
    double peak_mb = 0;
    int runs = 0;
    while (runs < 3 && (!best || best->ms > limit.count() + k_report_ms)) {
        DoctorRun run = run_doctor_once(*parsed, clickup.url());
        ++runs;
        peak_mb = std::max(peak_mb, run.peak_mb);
        if (!best || run.ms < best->ms)
            best = std::move(run);
    }

    std::printf("doctor over 5 providers and 1 upstream server, one host silent: status %d "
                "(best of %d)\n",
                best->status, runs);
    std::printf("DOCTOR_MS %lld (limit %lld)\n", best->ms,
                static_cast<long long>(limit.count()) + k_report_ms);
    std::printf("DOCTOR_LIMIT_MS %lld\n", static_cast<long long>(limit.count()));
    std::printf("DOCTOR_PEAK_MB %.2f (limit %.0f)\n", peak_mb, k_peak_limit_mb);
    const bool small = peak_mb <= k_peak_limit_mb;
    std::printf("%s DOCTOR_PEAK_MB within %.0f MB\n", small ? "PASS" : "FAIL", k_peak_limit_mb);
    // The checks share one deadline, the limit from the run's start: the run may pass it only by
    // the time it takes to write the report. Several limits in a row, or a check whose limit
    // starts late, would show here.
    const bool bounded = best->ms <= limit.count() + k_report_ms;
    std::printf("%s DOCTOR_MS within the time limit (%lld ms) and %lld ms for the report\n",
                bounded ? "PASS" : "FAIL", static_cast<long long>(limit.count()), k_report_ms);
    if (best->report.find("gitlab connectivity failed: Network error: ") == std::string::npos) {
        std::printf("FAIL the silent host was not reported:\n%s", best->report.c_str());
        return 1;
    }
    return bounded && small ? 0 : 1;
}
