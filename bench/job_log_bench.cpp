// Peak memory of a job-log answer: a 50 MB log, fetched as one body, through every view and the
// budgeted rendering of the answer.
//
// Prints, besides a line per view:
//   JOB_LOG_MEM_X_<view>   peak heap the view and the answer's rendering hold beyond the fetched
//                          body, in multiples of the log's size
//   JOB_LOG_MEM_X          the largest of them
//   JOB_LOG_ANSWER_BYTES   the longest answer (the default budget keeps it near 100,000)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "build_log.hpp"
#include "core/pipeline.hpp"
#include "executor/format_output.hpp"
#include "heap_count.hpp"
#include "providers/job_log/job_log.hpp"

namespace {

using tavrel::core::JobLogOptions;

constexpr std::size_t k_log_bytes = 50 * 1000 * 1000;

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
    for (const View& view : views) {
        const std::int64_t before = tavrel::bench::reset_heap_peak();
        std::size_t answer_bytes = 0;
        {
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
        }
        const double times = static_cast<double>(tavrel::bench::heap_peak() - before) /
                             static_cast<double>(log.size());
        std::printf("JOB_LOG_MEM_X_%s %.3f (answer %zu bytes)\n", view.name, times, answer_bytes);
        most = std::max(most, times);
        longest = std::max(longest, answer_bytes);
    }
    std::printf("JOB_LOG_MEM_X %.3f\n", most);
    std::printf("JOB_LOG_ANSWER_BYTES %zu\n", longest);
    return 0;
}
