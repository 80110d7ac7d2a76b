// Peak memory of a job-log answer: a 50 MB log, fetched as one body, through every view and the
// budgeted rendering of the answer.
//
// Prints per view, each figure with its limit, then PASS or FAIL against them:
//   JOB_LOG_MS_<view>      wall time of the view and the answer's rendering (the best of three)
//   JOB_LOG_MEM_X_<view>   peak heap the view and the answer's rendering hold beyond the fetched
//                          body, in multiples of the log's size
// and then:
//   JOB_LOG_MEM_X          the largest of them
//   JOB_LOG_ANSWER_BYTES   the longest answer (the default budget keeps it near 100,000)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "build_log.hpp"
#include "core/ci.hpp"
#include "executor/format_output.hpp"
#include "heap_count.hpp"
#include "providers/job_log/job_log.hpp"

namespace {

using tavrel::core::JobLogOptions;

using Clock = std::chrono::steady_clock;

constexpr std::size_t k_log_bytes = 50 * 1000 * 1000;
// The view and its answer hold a part of the log beside it (the lines they show, the index of
// line starts), never a copy of it: with the fetched body, at most 1.5 times the log, as from
// its HTTP reply (tavrel-bench-http's JOB_LOG_HTTP).
constexpr double k_limit_times = 0.5;
// Every view is a pass or two over the log, as the smart view from the log's HTTP reply is.
constexpr double k_limit_ms = 300;

struct View {
    const char* name;
    JobLogOptions options;
};

} // namespace

int main() {
    const std::string log = tavrel::bench::make_build_log(k_log_bytes);
    const View views[] = {
        {"SMART", {JobLogOptions::Smart{}}},
        {"SEARCH", {JobLogOptions::Search{"error\\[E\\d+\\]", 5, 100}}},
        {"PAGINATED", {JobLogOptions::Paginated{100'000, 1000}}},
        {"FULL", {JobLogOptions::Full{1000}}},
    };
    double most = 0;
    std::size_t longest = 0;
    bool all = true;
    for (const View& view : views) {
        // The best of three runs for the time, which a busy machine stretches; the most heap of
        // any run, which it does not.
        double ms = 0;
        double times = 0;
        std::size_t answer_bytes = 0;
        for (int run = 0; run < 3; ++run) {
            const std::int64_t before = tavrel::bench::reset_heap_peak();
            const auto start = Clock::now();
            auto out = tavrel::providers::job_log::render_job_log("1", log, view.options);
            if (!out) {
                std::fprintf(stderr, "%s: %s\n", view.name, out.error().to_string().c_str());
                return 1;
            }
            auto answer = tavrel::executor::format_tool_output(
                tavrel::executor::ToolOutput::JobLog{std::move(*out)});
            if (!answer) {
                std::fprintf(stderr, "%s: %s\n", view.name, answer.error().to_string().c_str());
                return 1;
            }
            answer_bytes = answer->size();
            const double took =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            ms = run == 0 ? took : std::min(ms, took);
            times = std::max(times, static_cast<double>(tavrel::bench::heap_peak() - before) /
                                        static_cast<double>(log.size()));
        }
        std::printf("JOB_LOG_MS_%s %.0f (limit %.0f)\n", view.name, ms, k_limit_ms);
        std::printf("JOB_LOG_MEM_X_%s %.3f (limit %.1f; answer %zu bytes)\n", view.name, times,
                    k_limit_times, answer_bytes);
        const bool ok = ms <= k_limit_ms && times <= k_limit_times;
        std::printf("%s JOB_LOG_%s within %.0f ms and %.1fx the log beyond it\n",
                    ok ? "PASS" : "FAIL", view.name, k_limit_ms, k_limit_times);
        all = all && ok;
        most = std::max(most, times);
        longest = std::max(longest, answer_bytes);
    }
    std::printf("JOB_LOG_MEM_X %.3f\n", most);
    std::printf("JOB_LOG_ANSWER_BYTES %zu\n", longest);
    return all ? 0 : 1;
}
