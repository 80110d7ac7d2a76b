// CI runs and job logs as the CI operations of the providers take and report them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/record.hpp"

namespace tavrel::core {

struct CiRunQuery {
    // The providers use "main" when neither a branch nor a merge request is given.
    std::optional<std::string> branch;
    // A merge request whose source branch is used; wins over `branch`.
    std::optional<std::string> mr_key;
    // Whether failed jobs carry an excerpt of their log.
    bool include_failed_logs = true;

    friend bool operator==(const CiRunQuery&, const CiRunQuery&) = default;
};

// Each provider maps its service's statuses onto these.
enum class CiStatus : std::uint8_t {
    Success,
    Failed,
    Running,
    Pending,
    Canceled,
    Skipped,
    Unknown,
};

constexpr auto enum_of(codec::Tag<CiStatus>) {
    using S = CiStatus;
    return codec::enumeration<S>(
        "CiStatus", codec::entry(S::Success, "success"), codec::entry(S::Failed, "failed"),
        codec::entry(S::Running, "running"), codec::entry(S::Pending, "pending"),
        codec::entry(S::Canceled, "canceled"), codec::entry(S::Skipped, "skipped"),
        codec::entry(S::Unknown, "unknown"));
}

struct CiJob {
    std::string id;
    std::string name;
    CiStatus status = CiStatus::Unknown;
    // Seconds.
    std::optional<std::uint64_t> duration;
    // The job's log page.
    std::optional<std::string> url;

    friend bool operator==(const CiJob&, const CiJob&) = default;
};

struct CiStage {
    std::string name;
    std::vector<CiJob> jobs;

    friend bool operator==(const CiStage&, const CiStage&) = default;
};

struct FailedJob {
    std::string id;
    std::string name;
    // The error lines the provider's scan found in the job log (at most 20); absent when logs
    // were not asked for or nothing was found.
    std::optional<std::string> error_excerpt;

    friend bool operator==(const FailedJob&, const FailedJob&) = default;
};

// Job counts by status.
struct CiJobCounts {
    std::uint32_t total = 0;
    std::uint32_t success = 0;
    std::uint32_t failed = 0;
    std::uint32_t running = 0;
    std::uint32_t pending = 0;
    std::uint32_t canceled = 0;
    std::uint32_t skipped = 0;

    // One job more: in `total`, and in the count of its status (an unknown one in `total` only).
    constexpr void count(CiStatus status) {
        ++total;
        switch (status) {
        case CiStatus::Success:
            ++success;
            break;
        case CiStatus::Failed:
            ++failed;
            break;
        case CiStatus::Running:
            ++running;
            break;
        case CiStatus::Pending:
            ++pending;
            break;
        case CiStatus::Canceled:
            ++canceled;
            break;
        case CiStatus::Skipped:
            ++skipped;
            break;
        case CiStatus::Unknown:
            break;
        }
    }

    friend bool operator==(const CiJobCounts&, const CiJobCounts&) = default;
};

struct CiRun {
    std::string id;
    CiStatus status = CiStatus::Unknown;
    // Branch or ref the pipeline ran on.
    std::string reference;
    // The full commit hash.
    std::string sha;
    std::optional<std::string> url;
    // Seconds.
    std::optional<std::uint64_t> duration;
    // The test coverage the CI server reports for the pipeline, where it reports one.
    std::optional<double> coverage;
    CiJobCounts summary;
    // In the order the provider fills them.
    std::vector<CiStage> stages;
    std::vector<FailedJob> failed_jobs;

    friend bool operator==(const CiRun&, const CiRun&) = default;
};

// How much of a job log to return. The default counts are those of the job-log tool.
struct JobLogOptions {
    // The provider picks the error-relevant part itself.
    struct Smart {
        friend bool operator==(const Smart&, const Smart&) = default;
    };
    // Matches of a regular expression or keyword with lines around each.
    struct Search {
        std::string pattern;
        std::uint64_t context = 5;
        std::uint64_t max_matches = 20;
        friend bool operator==(const Search&, const Search&) = default;
    };
    // A window of lines.
    struct Paginated {
        std::uint64_t offset = 0;
        std::uint64_t limit = 200;
        friend bool operator==(const Paginated&, const Paginated&) = default;
    };
    struct Full {
        // The first lines only: a whole log of a long job would swamp the agent.
        std::uint64_t max_lines = 1000;
        friend bool operator==(const Full&, const Full&) = default;
    };

    std::variant<Smart, Search, Paginated, Full> mode;

    friend bool operator==(const JobLogOptions&, const JobLogOptions&) = default;
};

// The mode's name as `JobLogOutput::mode` reports it.
[[nodiscard]] constexpr std::string_view mode_name(const JobLogOptions& options) {
    constexpr std::string_view names[] = {"smart", "search", "paginated", "full"};
    return names[options.mode.index()];
}

struct JobLogOutput {
    std::string job_id;
    // "smart", "search", "paginated" or "full".
    std::string mode;
    // Terminal escape sequences removed.
    std::string content;
    std::optional<std::uint64_t> total_lines;
    // What the reader should know about the log beyond its lines (only part of it was kept).
    std::optional<std::string> note = {};
    // The log's head was left out, as it was longer than the most a download keeps: `total_lines`
    // counts the lines kept, not the log's.
    bool head_dropped = false;
    // For the views whose lines are the log's own in a row (paginated, full): the index, from 0
    // as `offset` counts, of the content's first line, so that an answer cut short can name the
    // offset that reads on.
    std::optional<std::uint64_t> first_line = std::nullopt;

    friend bool operator==(const JobLogOutput&, const JobLogOutput&) = default;
};

} // namespace tavrel::core
