// Structure forests through the budgeted answer: a chain of rows at depths 0 to 49,999 and a
// wide flat forest, each rendered as its first answer and its second chunk, then destroyed.
//
// Prints per case, each figure with its limit:
//   FOREST_MS_<case>          wall time of building the tree, answering and tearing it down,
//                             once for each answer (the best of three runs)
//   FOREST_MEM_MB_<case>      peak heap while doing so, in MB (the tree included)
//   FOREST_ANSWER_BYTES_<case> the longer of the two answers (the budget is 100,000)
// and a PASS or FAIL line per case against the limits below.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/structure.hpp"
#include "executor/format_output.hpp"
#include "heap_count.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrel::core::ForestRow;

// Both cases stay well inside these: a deep forest costs by its rows, not by their depth.
constexpr double k_limit_ms = 5'000;
constexpr double k_limit_mb = 256;
constexpr std::size_t k_budget = 100'000;

struct Case {
    const char* name;
    std::vector<ForestRow> (*rows)();
};

std::vector<ForestRow> deep_chain() {
    std::vector<ForestRow> rows;
    for (std::uint64_t depth = 0; depth < 50'000; ++depth)
        rows.push_back({10'000 + depth, "PROJ-" + std::to_string(depth), "issue", depth});
    return rows;
}

std::vector<ForestRow> wide_flat() {
    std::vector<ForestRow> rows;
    for (std::uint64_t i = 0; i < 100'000; ++i)
        rows.push_back({10'000 + i, "PROJ-" + std::to_string(i), "issue", 0});
    return rows;
}

} // namespace

int main() {
    const Case cases[] = {{"DEEP", &deep_chain}, {"WIDE", &wide_flat}};
    int failed = 0;
    for (const Case& c : cases) {
        const std::vector<ForestRow> rows = c.rows();
        const std::size_t count = rows.size();
        // The best of three runs for the time, which a busy machine stretches; the most heap of
        // any run, which it does not.
        double ms = 0;
        double mb = 0;
        std::size_t longest = 0;
        for (int run = 0; run < 3; ++run) {
            const std::int64_t before = tavrel::bench::reset_heap_peak();
            const auto start = Clock::now();
            for (std::uint64_t chunk : {1u, 2u}) {
                // As the server has it: a tree built from the rows, moved into the output.
                tavrel::core::StructureForest forest{1, 42, tavrel::core::build_forest_tree(rows),
                                                     count};
                tavrel::answer::FormatOptions options;
                options.chunk = chunk;
                auto answer = tavrel::executor::format_tool_output(
                    tavrel::executor::ToolOutput::StructureForest{std::move(forest)}, &options);
                if (!answer) {
                    std::fprintf(stderr, "%s: %s\n", c.name, answer.error().to_string().c_str());
                    return 1;
                }
                longest = std::max(longest, answer->size());
            }
            const double took =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            ms = run == 0 ? took : std::min(ms, took);
            mb = std::max(mb, static_cast<double>(tavrel::bench::heap_peak() - before) /
                                  (1024.0 * 1024.0));
        }
        std::printf("forest %s of %zu rows: %.0f ms (best of 3), peak %.1f MB, answer %zu bytes\n",
                    c.name, count, ms, mb, longest);
        std::printf("FOREST_MS_%s %.0f (limit %.0f)\n", c.name, ms, k_limit_ms);
        std::printf("FOREST_MEM_MB_%s %.1f (limit %.0f)\n", c.name, mb, k_limit_mb);
        std::printf("FOREST_ANSWER_BYTES_%s %zu (limit %zu)\n", c.name, longest, k_budget);
        const bool ok = ms < k_limit_ms && mb < k_limit_mb && longest <= k_budget;
        failed += ok ? 0 : 1;
        std::printf("%s forest %s within %.0f ms, %.0f MB and the budget\n", ok ? "PASS" : "FAIL",
                    c.name, k_limit_ms, k_limit_mb);
    }
    return failed == 0 ? 0 : 1;
}
