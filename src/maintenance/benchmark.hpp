// `tavrel benchmark`: pretty JSON against TOON on a GitHub repository's issues, pull requests and
// one open pull request's changed files.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "core/provider.hpp"

namespace tavrel::maintenance {

struct BenchmarkRequest {
    std::string owner = "facebook";
    std::string repo = "react";
    std::uint64_t budget = 8000;
    std::uint32_t limit = 30;
    // Absent: GITHUB_TOKEN, else none.
    std::optional<std::string> token;
    // GitHub's REST API root; absent: the public one.
    std::optional<std::string> api_root;
};

// One encoding of one list.
struct FormatFigures {
    std::uint64_t tokens = 0;
    std::uint64_t chars = 0;
    std::uint64_t pages = 0;
    // Average of one encoding, whole microseconds.
    std::uint64_t microseconds = 0;
    // Bytes reserved for the final text.
    std::uint64_t memory = 0;
};

// "    JSON            {tokens:>8} tokens {chars:>8} chars {pages:>3} pages  {us:>6}us".
[[nodiscard]] std::string benchmark_row(std::string_view label, const FormatFigures& figures);
// The lines of one list's report, each ending in a line break.
[[nodiscard]] std::string benchmark_report(std::string_view label, std::size_t items,
                                           const FormatFigures& json, const FormatFigures& toon);
// Whole percentages, ties to even: savings signed only when negative ("-12"), the CPU change
// always ("+12", "+0", "-3").
[[nodiscard]] std::string savings_text(double percent);
[[nodiscard]] std::string cpu_change_text(double percent);

// Prints everything on `out` as it goes; a budget of 0 is refused before anything is printed.
[[nodiscard]] core::AsyncResult<void> run_benchmark(BenchmarkRequest request, std::ostream& out);

} // namespace tavrel::maintenance
