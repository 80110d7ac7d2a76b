// GitHub Actions workflow runs and jobs as the pipeline status of a branch or a pull request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.hpp"
#include "core/ci.hpp"
#include "core/provider.hpp"
#include "providers/github/job_logs.hpp"

namespace tavrel::providers::github {

class GitHubClient;

// The wire records skip members they do not name; a repeated named member, a missing required
// one or one of the wrong type fails the whole reply.

struct GitHubWorkflowRun {
    std::uint64_t id = 0;
    std::optional<std::string> name;
    std::optional<std::string> head_branch;
    std::string head_sha;
    std::optional<std::string> status;
    std::optional<std::string> conclusion;
    std::string html_url;
    std::optional<std::string> run_started_at;
    std::optional<std::string> updated_at;
};

constexpr auto record_of(codec::Tag<GitHubWorkflowRun>) {
    using R = GitHubWorkflowRun;
    return codec::record<R>(
        "GitHubWorkflowRun", codec::field("id", &R::id), codec::field("name", &R::name),
        codec::field("head_branch", &R::head_branch), codec::field("head_sha", &R::head_sha),
        codec::field("status", &R::status), codec::field("conclusion", &R::conclusion),
        codec::field("html_url", &R::html_url), codec::field("run_started_at", &R::run_started_at),
        codec::field("updated_at", &R::updated_at));
}

struct GitHubWorkflowRuns {
    std::vector<GitHubWorkflowRun> workflow_runs;
};

constexpr auto record_of(codec::Tag<GitHubWorkflowRuns>) {
    return codec::record<GitHubWorkflowRuns>(
        "GitHubWorkflowRuns", codec::field("workflow_runs", &GitHubWorkflowRuns::workflow_runs));
}

struct GitHubJob {
    std::uint64_t id = 0;
    std::string name;
    std::optional<std::string> status;
    std::optional<std::string> conclusion;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::optional<std::string> html_url;
};

constexpr auto record_of(codec::Tag<GitHubJob>) {
    using J = GitHubJob;
    return codec::record<J>(
        "GitHubJob", codec::field("id", &J::id), codec::field("name", &J::name),
        codec::field("status", &J::status), codec::field("conclusion", &J::conclusion),
        codec::field("started_at", &J::started_at), codec::field("completed_at", &J::completed_at),
        codec::field("html_url", &J::html_url));
}

struct GitHubJobs {
    std::vector<GitHubJob> jobs;
};

constexpr auto record_of(codec::Tag<GitHubJobs>) {
    return codec::record<GitHubJobs>("GitHubJobs", codec::field("jobs", &GitHubJobs::jobs));
}

// A run's or a job's status and conclusion as the shared status; matched exactly.
[[nodiscard]] core::CiStatus map_github_run_status(const std::optional<std::string>& status,
                                                   const std::optional<std::string>& conclusion);

// Whole seconds between two RFC 3339 date-times (the later minus the earlier, truncated toward
// zero); absent unless both are present and readable.
[[nodiscard]] std::optional<std::uint64_t> duration_between(const std::optional<std::string>& start,
                                                            const std::optional<std::string>& end);

// The run in progress on the branch (or the pull request's head branch), else its latest
// completed run, with its jobs and, when asked, the error lines of its first five failed jobs.
[[nodiscard]] core::AsyncResult<core::CiRun> read_ci_run(const GitHubClient& client,
                                                         core::CiRunQuery input);

} // namespace tavrel::providers::github
