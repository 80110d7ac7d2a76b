// The views of a CI job log that the code hosts share: escape removal, the error-line scan, and
// the smart, search, paginated and full selections of lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ci.hpp"
#include "core/result.hpp"

namespace tavrel::providers::job_log {

// The error-line limit of the smart view, and the one the pipeline status uses for the excerpt
// of each failed job.
inline constexpr std::uint64_t k_smart_error_limit = 30;
inline constexpr std::uint64_t k_ci_run_error_limit = 20;

// The largest job log fetched: a longer download is stopped and the call fails, so that one log
// cannot take the memory of the process.
inline constexpr std::size_t k_max_log_bytes = 64 * 1024 * 1024;

// The text without terminal escape sequences: each ESC goes together with everything after it up
// to and including the next ASCII letter, or up to the end when no letter follows.
[[nodiscard]] std::string strip_ansi_codes(std::string_view text);

// The lines of a text as views into it: a line ends at each line feed, a carriage return right
// before it goes with it, and a line feed at the very end starts no further line (so an empty
// text has none).
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

// The same lines read in place, each found as a view reaches it: a view of a 64 MiB log holds no
// list of its million lines. A line is named by the offset of its first byte.
class LogLines {
  public:
    explicit LogLines(std::string_view log) : m_log(log) {}

    struct Line {
        std::string_view text;
        // Where the next line begins; the log's size after the last line.
        std::size_t next = 0;
    };

    // The line beginning at `start` (below `end()`).
    [[nodiscard]] Line at(std::size_t start) const;
    // The line before the one beginning at `start` (above 0) begins here.
    [[nodiscard]] std::size_t before(std::size_t start) const;
    // The last line begins here; for a log with lines only.
    [[nodiscard]] std::size_t last() const;
    // From `start`, `count` lines on, or `end()` when fewer follow.
    [[nodiscard]] std::size_t after(std::size_t start, std::uint64_t count) const;
    // How many lines there are, counted eight bytes at a time.
    [[nodiscard]] std::size_t count() const;
    [[nodiscard]] std::size_t end() const { return m_log.size(); }

  private:
    std::string_view m_log;
};

// The lines around the error markers of a log (each cleaned of escapes and trimmed, each distinct
// text once, in the order found), or its last ten non-blank lines when no line holds a marker;
// absent when every line is blank. The limit is checked after each whole window of five lines,
// so up to limit + 4 texts can come back.
[[nodiscard]] std::optional<std::string> find_error_lines(std::string_view log,
                                                          std::uint64_t limit);

// What keeps an agent's search pattern from stalling a call. The engine's own limits end one
// line's match; the time budget ends a search whose every line is costly but within them.
struct SearchLimits {
    std::uint32_t match_limit = 1'000'000;
    std::uint32_t depth_limit = 10'000;
    std::uint32_t heap_limit_kib = 64 * 1024;
    std::chrono::milliseconds time_budget{10'000};
    // Read after each line: once it holds true (the call was given up) the search ends, failing
    // with Other "the search was stopped".
    const std::atomic<bool>* stop = nullptr;
};

// A line as the views show it: terminal escapes removed and each byte that starts no well-formed
// UTF-8 sequence replaced by U+FFFD. `scratch` holds the cleaned copy when the line needed one, so
// a log is cleaned line by line as the views reach it rather than copied whole.
[[nodiscard]] std::string_view clean_line(std::string_view line, std::string& scratch);

// The views, over the lines of a log as it was fetched (each line is cleaned as it is read; lines
// already clean stay as they are), each joined with line feeds. Each walks the log in place.

// The error lines (limit 30), or, when every line is blank, the last twenty lines as they are.
[[nodiscard]] std::string smart_view(std::string_view log);

// A block per matching line: "--- Match at line {n} ---", then the lines from `context` before
// to `context` after it, the match marked ">>>" and the others "   ", each as "{mark} {n}: {line}".
// The walk stops once the output lines divided by 2 * context + 2 reach `max_matches`. A pattern
// that does not compile is searched as literal text; InvalidData when the engine's limits or the
// time budget stop the search, or when not even the literal form compiles.
// Whether the pattern leans on what the engine can do beyond the syntax searches accept:
// look-around, back-references, possessive quantifiers, atomic groups, recursion, conditionals,
// verbs and \Q...\E quoting. Such a pattern is searched as literal text, so that "g++" finds
// "g++" instead of being read as a possessive repetition of "g".
[[nodiscard]] bool beyond_search_syntax(std::string_view pattern);

[[nodiscard]] core::Result<std::string> search_view(std::string_view log, std::string_view pattern,
                                                    std::uint64_t context,
                                                    std::uint64_t max_matches,
                                                    const SearchLimits& limits = {});

// Up to `limit` lines from index `offset` on.
[[nodiscard]] std::string paginated_view(std::string_view log, std::uint64_t offset,
                                         std::uint64_t limit);

// The first `max_lines` lines.
[[nodiscard]] std::string full_view(std::string_view log, std::uint64_t max_lines);

// A fetched log as the job-log operation returns it: the view of `options` with the lines it
// shows cleaned, `total_lines` the number of lines. The log is read in place: the views copy only
// the lines they return.
[[nodiscard]] core::Result<core::JobLogOutput> render_job_log(std::string job_id,
                                                              std::string_view log,
                                                              const core::JobLogOptions& options,
                                                              const SearchLimits& limits = {});

} // namespace tavrel::providers::job_log
