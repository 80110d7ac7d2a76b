// Google Benchmark's console table, with the processor time per iteration of every run kept for
// RATIO lines: the passes run on one thread, and a busy machine stretches their wall time, not
// that.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace tavrel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                m_seconds[r.benchmark_name()] = r.GetAdjustedCPUTime();
        }
    }

    // "RATIO {label} {x}": the time of run `a` over `a_scale` against that of run `b` over
    // `b_scale` (a scale of 1 compares times, of the sizes handled compares times per byte).
    // Nothing when either run is missing.
    void print_ratio(const char* label, const std::string& a, double a_scale, const std::string& b,
                     double b_scale) const {
        const auto x = m_seconds.find(a);
        const auto y = m_seconds.find(b);
        if (x == m_seconds.end() || y == m_seconds.end() || y->second <= 0 || a_scale <= 0)
            return;
        std::printf("RATIO %s %.2f\n", label, (x->second / a_scale) / (y->second / b_scale));
    }

  private:
    std::map<std::string, double> m_seconds;
};

} // namespace tavrel::bench
