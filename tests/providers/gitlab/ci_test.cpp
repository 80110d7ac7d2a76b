// GitLab pipelines and job logs: which pipeline is chosen, what is counted and grouped, the logs
// of failed jobs, and the job-log views.
#include <cmath>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "providers/gitlab/ci.hpp"
#include "providers/gitlab/log_target.hpp"
#include "providers/job_log/job_log.hpp"
#include "stubbed_client.hpp"

namespace tavrel::providers::gitlab::test {
namespace pipelines_test {
namespace {

using core::CiStatus;
using core::CoreError;

// Matching is exact and by case: "Success" and the spelling "cancelled" are Unknown. States that
// wait on something, such as manual or waiting_for_resource, count as Pending, but created,
// scheduled and canceling have no mapping and are Unknown too.
TEST(GitLabJobStatus, GitLabsStateWordsExactly) {
    const std::pair<std::string, CiStatus> cases[] = {
        {"success", CiStatus::Success},
        {"failed", CiStatus::Failed},
        {"running", CiStatus::Running},
        {"pending", CiStatus::Pending},
        {"manual", CiStatus::Pending},
        {"preparing", CiStatus::Pending},
        {"waiting_for_resource", CiStatus::Pending},
        {"canceled", CiStatus::Canceled},
        {"skipped", CiStatus::Skipped},
        {"cancelled", CiStatus::Unknown},
        {"canceling", CiStatus::Unknown},
        {"created", CiStatus::Unknown},
        {"scheduled", CiStatus::Unknown},
        {"Success", CiStatus::Unknown},
        {"", CiStatus::Unknown},
    };
    for (const auto& [text, status] : cases)
        EXPECT_EQ(gitlab_map_job_status(text), status) << text;
}

// The whole text must be a number: a space at either end, a decimal comma or a bare exponent gives
// no value. Hex and nan(1), which strtod would take, are rejected as well. A number outside the
// range of double still counts, so 1e400 becomes infinity and 1e-400 becomes zero.
TEST(GitLabPipelineNumbers, CoverageTexts) {
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"87.5", 87.5},  {"100", 100.0},   {".5", 0.5},    {"5.", 5.0},
        {"+1e2", 100.0}, {"-0.25", -0.25}, {"1E-2", 0.01}, {"1e400", HUGE_VAL},
        {"1e-400", 0.0}, {"n/a", {}},      {" 87.5", {}},  {"87.5 ", {}},
        {"", {}},        {"1e", {}},       {"0x10", {}},   {"nan(1)", {}},
        {".", {}},       {"+", {}},        {"87,5", {}},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(parse_coverage(text), value) << text;
    // The words for infinity and NaN are accepted in either case.
    EXPECT_EQ(parse_coverage("INF"), HUGE_VAL);
    EXPECT_EQ(parse_coverage("-Infinity"), -HUGE_VAL);
    // NaN compares unequal to itself, so it can't be a row of the table and needs isnan.
    ASSERT_TRUE(parse_coverage("NaN"));
    EXPECT_TRUE(std::isnan(*parse_coverage("nan")));
}

// Fractions are cut off, not rounded: 12.9 gives 12. Negative values and NaN give 0. The row
// 18446744073709551616.0 is 2^64, one more than UINT64_MAX, and has to be capped because
// converting it directly is undefined. 1e19 still fits, but exceeds the signed 64-bit maximum, so
// a detour through int64_t would break it.
TEST(GitLabPipelineNumbers, JobDurationsInWholeSeconds) {
    const std::pair<double, std::uint64_t> cases[] = {
        {12.9, 12},
        {3.0, 3},
        {0.4, 0},
        {-3, 0},
        {std::nan(""), 0},
        {HUGE_VAL, UINT64_MAX},
        {18446744073709551616.0, UINT64_MAX},
        {1e19, 10000000000000000000u},
    };
    for (const auto& [seconds, whole] : cases)
        EXPECT_EQ(whole_seconds(seconds), whole) << seconds;
}

TEST(GitLabPipelineRecords, WhatDecodes) {
    // Decoding goes through a list, the form in which the API returns pipelines, so one bad
    // element fails the whole list.
    auto pipeline = [](std::string_view text) {
        return codec::from_json<std::vector<GitLabPipeline>>(testing::parse_json(text));
    };
    EXPECT_TRUE(pipeline("[]"));
    auto bare = pipeline(R"([{"id":7,"status":"running","ref":"main","sha":"ab12",)"
                         R"("duration":null,"coverage":null}])");
    ASSERT_TRUE(bare);
    // A null member is read as absent, not as zero and not as an error.
    EXPECT_EQ((*bare)[0].duration, std::nullopt);
    EXPECT_EQ((*bare)[0].coverage, std::nullopt);
    // Each row breaks one rule: a pipeline's duration must be whole, its id can't be negative, its
    // coverage is text and not a number, and sha is required.
    for (const char* bad : {R"([{"id":7,"status":"s","ref":"r","sha":"x","duration":12.5}])",
                            R"([{"id":-1,"status":"s","ref":"r","sha":"x"}])",
                            R"([{"id":7,"status":"s","ref":"r","sha":"x","coverage":87.5}])",
                            R"([{"id":7,"status":"s","ref":"r"}])"})
        EXPECT_FALSE(pipeline(bad)) << bad;
    // A job's duration, unlike a pipeline's, may have a fraction, and a whole number is accepted
    // for it too.
    auto jobs = codec::from_json<std::vector<GitLabJob>>(
        testing::parse_json(R"([{"id":1,"name":"a","status":"s","stage":"t","duration":3},)"
                            R"({"id":2,"name":"b","status":"s","stage":"t","duration":12.9}])"));
    ASSERT_TRUE(jobs);
    EXPECT_EQ((*jobs)[0].duration, 3.0);
    EXPECT_EQ((*jobs)[1].duration, 12.9);
    // The stage is missing here. Jobs are grouped by it, so a job can't be decoded without one.
    EXPECT_FALSE(codec::from_json<std::vector<GitLabJob>>(
        testing::parse_json(R"([{"id":1,"name":"a","status":"s"}])")));
}

// Both a merge request and a branch are given, and the merge request wins: no request mentions
// dev. The job log is fetched without being asked for, so include_failed_logs is on by default.
TEST(GitLabPipeline, TheDocumentedPipelineOfAMergeRequest) {
    StubbedGitLab gitlab;
    core::CiRunQuery input;
    input.mr_key = "mr#12";
    input.branch = "dev";
    auto info = gitlab.run(gitlab.client.get_pipeline(input));
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(
        gitlab.targets(),
        (std::vector<std::string>{"GET " + project_path("/merge_requests/12/pipelines?per_page=1"),
                                  "GET " + project_path("/pipelines/47/jobs?per_page=100"),
                                  "GET " + project_path("/jobs/7/trace")}));
    EXPECT_EQ(info->id, "47");
    EXPECT_EQ(info->status, CiStatus::Failed);
    EXPECT_EQ(info->reference, "feature/cache");
    EXPECT_EQ(info->sha, "a91957a858320c0e17f3a0eca7cfacbff50ea29a");
    EXPECT_EQ(info->url, "https://gitlab.example.com/my-group/my-project/pipelines/47");
    EXPECT_EQ(info->duration, 241u);
    EXPECT_EQ(info->coverage, 87.5);
    // The first number is the total, 3, and the others add up to it.
    EXPECT_EQ(info->summary, (core::CiJobCounts{3, 1, 1, 0, 1, 0, 0}));
    ASSERT_EQ(info->stages.size(), 3u);
    // Stages come out sorted by name, which puts deploy before test.
    EXPECT_EQ(info->stages[0].name, "build");
    EXPECT_EQ(info->stages[1].name, "deploy");
    EXPECT_EQ(info->stages[2].name, "test");
    EXPECT_EQ(info->stages[0].jobs[0],
              (core::CiJob{"6", "compile", CiStatus::Success, 243u,
                           "https://gitlab.example.com/my-group/my-project/-/jobs/6"}));
    // A job without a duration keeps none, so it can be told from one that took zero seconds.
    EXPECT_EQ(info->stages[1].jobs[0].duration, std::nullopt);
    ASSERT_EQ(info->failed_jobs.size(), 1u);
    EXPECT_EQ(info->failed_jobs[0].id, "7");
    EXPECT_EQ(info->failed_jobs[0].name, "rspec:other");
    ASSERT_TRUE(info->failed_jobs[0].error_excerpt);
    EXPECT_NE(info->failed_jobs[0].error_excerpt->find("error[E0425]: cannot find value `ttl`"),
              std::string::npos);
    // The excerpt is taken from the cleaned log: terminal escape sequences are gone.
    EXPECT_EQ(info->failed_jobs[0].error_excerpt->find('\x1b'), std::string::npos);
}

// The mr# prefix is required and its case matters. The key is checked before any request, unlike
// the issue key of an attachment upload, which is read only after the file is stored.
TEST(GitLabPipeline, KeysAndMissingPipelines) {
    StubbedGitLab gitlab;
    for (const std::string key : {"12", "MR#12"}) {
        core::CiRunQuery input;
        input.mr_key = key;
        auto info = gitlab.run(gitlab.client.get_pipeline(input));
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().message(), "Invalid MR key: " + key + ". Expected the form mr#N");
    }
    EXPECT_TRUE(gitlab.stub.seen().empty());

    // A successful reply with an empty list is reported as NotFound; the error doesn't come from
    // an HTTP status.
    StubbedGitLab none(always(gitlab_json("[]")));
    core::CiRunQuery by_mr;
    by_mr.mr_key = "mr#12";
    auto missing = none.run(none.client.get_pipeline(by_mr));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
    EXPECT_EQ(missing.error().message(), "No pipeline found for MR !12");
}

// The branch's newest pipeline, else its open merge request's; the branch is one query value.
TEST(GitLabPipeline, ByBranch) {
    // The requests are given without their GET and project prefix, which the loop adds. An empty
    // failure text means that the call is expected to succeed.
    struct Case {
        std::optional<std::string> branch;
        bool branch_has_pipeline;
        bool has_open_mr;
        std::vector<std::string> requests;
        std::string failure;
    };
    // The slash and the space in the branch name are encoded, so the name stays one query value.
    const std::string ref =
        "/pipelines?ref=feature%2Flogin%20page&per_page=1&order_by=id&sort=desc";
    const std::string mrs = "/merge_requests?source_branch=feature%2Flogin%20page&state=opened&"
                            "per_page=1";
    // No branch at all means main, while an empty branch is sent as an empty ref and not replaced
    // by the default. The merge request lookup happens only when the branch has no pipeline, so
    // has_open_mr has no effect in the first two rows.
    const Case cases[] = {
        {std::nullopt,
         true,
         false,
         {"/pipelines?ref=main&per_page=1&order_by=id&sort=desc",
          "/pipelines/47/jobs?per_page=100"},
         ""},
        {"",
         true,
         false,
         {"/pipelines?ref=&per_page=1&order_by=id&sort=desc", "/pipelines/47/jobs?per_page=100"},
         ""},
        {"feature/login page",
         false,
         true,
         {ref, mrs, "/merge_requests/13/pipelines?per_page=1", "/pipelines/47/jobs?per_page=100"},
         ""},
        {"feature/login page",
         false,
         false,
         {ref, mrs},
         "No pipeline found for branch 'feature/login page'"},
    };
    for (const auto& c : cases) {
        StubbedGitLab gitlab([&](const SeenRequest& r) -> std::optional<CannedReply> {
            // The ref= part limits this to the branch query;
            // /merge_requests/13/pipelines?per_page=1 doesn't contain it and still gets its
            // standard reply.
            if (r.target.find("/pipelines?ref=") != std::string::npos && !c.branch_has_pipeline)
                return gitlab_json("[]");
            // The question mark right after the name matches the search for merge requests, not
            // the pipelines of a single one.
            if (r.target.find("/merge_requests?") != std::string::npos && !c.has_open_mr)
                return gitlab_json("[]");
            return std::nullopt;
        });
        core::CiRunQuery input;
        input.branch = c.branch;
        // Without the logs no trace is requested, and failed_jobs stays empty even though pipeline
        // 47 has a failed job.
        input.include_failed_logs = false;
        auto info = gitlab.run(gitlab.client.get_pipeline(input));
        std::vector<std::string> expected;
        for (const auto& path : c.requests)
            expected.push_back("GET " + project_path(path));
        EXPECT_EQ(gitlab.targets(), expected) << c.branch.value_or("(none)");
        if (c.failure.empty()) {
            ASSERT_TRUE(info) << info.error().to_string();
            EXPECT_TRUE(info->failed_jobs.empty());
        } else {
            ASSERT_FALSE(info);
            EXPECT_EQ(info.error().kind(), CoreError::Kind::NotFound);
            EXPECT_EQ(info.error().message(), c.failure);
        }
    }
    // A refused request isn't taken for a branch without a pipeline: the call stops at the first
    // reply and doesn't go on to look for a merge request.
    StubbedGitLab refused(always(CannedReply{401, {}, "401 Unauthorized"}));
    auto info = refused.run(refused.client.get_pipeline({}));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().kind(), CoreError::Kind::Unauthorized);
    EXPECT_EQ(refused.stub.seen().size(), 1u);
}

// The values are inserted without JSON escaping, so status and stage must not contain quotes or
// backslashes. job(1, "failed", "build") gives an object named j1 with neither a duration nor a
// URL, which is enough to decode.
std::string job(int id, std::string_view status, std::string_view stage) {
    return R"({"id":)" + std::to_string(id) + R"(,"name":"j)" + std::to_string(id) +
           R"(","status":")" + std::string(status) + R"(","stage":")" + std::string(stage) + "\"}";
}

TEST(GitLabPipeline, TheLogsOfAtMostFiveFailedJobsOneAfterAnother) {
    std::string jobs = "[";
    // Odd ids go to Build and even ids to build, so the failed jobs of the two stages alternate in
    // the reply.
    for (int id = 1; id <= 7; ++id)
        jobs += (id > 1 ? "," : "") + job(id, "failed", id % 2 ? "Build" : "build");
    // "created" maps to Unknown: job 8 raises the total to 8 without adding to the seven failed
    // jobs.
    jobs += "," + job(8, "created", "test") + "]";
    StubbedGitLab gitlab([&](const SeenRequest& r) -> std::optional<CannedReply> {
        if (r.target.find("/jobs?") != std::string::npos)
            return gitlab_json(jobs);
        if (r.target.ends_with("/jobs/2/trace"))
            return CannedReply{404, {}, "no trace"};
        return std::nullopt;
    });
    log::Capture capture;
    auto info = gitlab.run(gitlab.client.get_pipeline({}));
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->summary.failed, 7u);
    EXPECT_EQ(info->summary.total, 8u);
    ASSERT_EQ(info->stages.size(), 3u);
    // Stage names that differ only in case stay separate, and upper case sorts first.
    EXPECT_EQ(info->stages[0].name, "Build");
    EXPECT_EQ(info->stages[1].name, "build");
    EXPECT_EQ(info->stages[2].jobs[0].status, CiStatus::Unknown);
    // Only the log list is capped at five; the summary above still counts all seven.
    ASSERT_EQ(info->failed_jobs.size(), 5u);
    auto seen = gitlab.stub.seen();
    // The seven requests are the pipeline, its jobs and five logs.
    ASSERT_EQ(seen.size(), 7u);
    for (int i = 0; i < 5; ++i) {
        // Failed jobs are taken in the order of the job list. Going stage by stage would give 1,
        // 3, 5, 7 and 2 instead.
        EXPECT_EQ(info->failed_jobs[i].id, std::to_string(i + 1));
        EXPECT_EQ(seen[2 + i].target, project_path("/jobs/" + std::to_string(i + 1) + "/trace"));
    }
    // A log that can't be fetched costs the job its excerpt only: job 2 stays in the list and the
    // call succeeds.
    EXPECT_EQ(info->failed_jobs[1].error_excerpt, std::nullopt);
    EXPECT_TRUE(info->failed_jobs[0].error_excerpt.has_value());
    // The log requests log nothing, not even the 404.
    for (const auto& event : capture.events(k_log_target))
        EXPECT_EQ(event.message, "GitLab GET request");
}

// A failed job's log past the download limit is read from its end, where its errors are.
TEST(GitLabPipeline, AFailedJobsLogPastTheDownloadLimitGivesTheLinesOfItsEnd) {
    // The first 20 characters are replaced by a text of the same length (15 for the error, one
    // line break, 4 for "more"), so this part stays one byte over the limit and the appended lines
    // push it further.
    std::string huge(job_log::k_max_log_bytes + 1, 'x');
    huge.replace(0, 20, "error: it broke\nmore");
    huge += "\nstep\nerror: it broke at the end\n";
    StubbedGitLab gitlab([&](const SeenRequest& r) -> std::optional<CannedReply> {
        if (r.target.find("/jobs?") != std::string::npos)
            return gitlab_json("[" + job(1, "failed", "build") + "]");
        if (r.target.ends_with("/jobs/1/trace"))
            return CannedReply{200, {{"Content-Type", "text/plain"}}, huge};
        return std::nullopt;
    });
    auto info = gitlab.run(gitlab.client.get_pipeline({}));
    ASSERT_TRUE(info) << info.error().to_string();
    ASSERT_EQ(info->failed_jobs.size(), 1u);
    // The excerpt holds neither the error at the very start nor anything of the long run of x
    // before "step", which shows that it was built from the end of the log.
    EXPECT_EQ(info->failed_jobs[0].error_excerpt, "step\nerror: it broke at the end");
}

// A pipeline without jobs is a success with zero counts, and since no job failed, no log is
// fetched despite the default.
TEST(GitLabPipeline, NoJobsAndNoLogsAskedFor) {
    StubbedGitLab gitlab([](const SeenRequest& r) -> std::optional<CannedReply> {
        if (r.target.find("/jobs?") != std::string::npos)
            return gitlab_json("[]");
        return std::nullopt;
    });
    auto info = gitlab.run(gitlab.client.get_pipeline({}));
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->summary, core::CiJobCounts{});
    EXPECT_TRUE(info->stages.empty());
    EXPECT_TRUE(info->failed_jobs.empty());
}

TEST(GitLabJobLogs, TheViewsOfTheCleanedLog) {
    StubbedGitLab gitlab;
    using O = core::JobLogOptions;
    auto logs = gitlab.run(gitlab.client.get_job_logs("7", O{O::Smart{}}));
    ASSERT_TRUE(logs) << logs.error().to_string();
    EXPECT_EQ(gitlab.only_request().target, project_path("/jobs/7/trace"));
    EXPECT_EQ(logs->job_id, "7");
    EXPECT_EQ(logs->mode, "smart");
    // The count is that of the whole cleaned log, whatever part of it a view returns.
    EXPECT_EQ(logs->total_lines, 8u);
    EXPECT_EQ(logs->content.find('\x1b'), std::string::npos);
    EXPECT_EQ(logs->content.find('\r'), std::string::npos);
    EXPECT_NE(logs->content.find("ERROR: Job failed: exit code 101"), std::string::npos);

    auto search = gitlab.run(gitlab.client.get_job_logs("7", O{O::Search{"could not", 1, 5}}));
    ASSERT_TRUE(search);
    EXPECT_EQ(search->mode, "search");
    EXPECT_EQ(search->content, "--- Match at line 7 ---\n"
                               "    6:   --> src/cache.rs:18:9\n"
                               ">>> 7: error: could not compile `cache`\n"
                               "    8: ERROR: Job failed: exit code 101");
    // The pattern is plain text: as a regular expression "error[" would be an unterminated
    // bracket. With a context of 0 only the matching line appears.
    auto literal = gitlab.run(gitlab.client.get_job_logs("7", O{O::Search{"error[", 0, 5}}));
    ASSERT_TRUE(literal) << literal.error().to_string();
    EXPECT_EQ(literal->content, "--- Match at line 5 ---\n"
                                ">>> 5: error[E0425]: cannot find value `ttl` in this scope");
    // The offset counts from 0, so 6 starts at the line that the search view calls 7. Five lines
    // are asked for but only two are left, and a short page is no error.
    auto page = gitlab.run(gitlab.client.get_job_logs("7", O{O::Paginated{6, 5}}));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content, "error: could not compile `cache`\nERROR: Job failed: exit code 101");
    // The limit of 1 keeps the first line of the log.
    auto full = gitlab.run(gitlab.client.get_job_logs("7", O{O::Full{1}}));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->mode, "full");
    EXPECT_EQ(full->content, "Running with gitlab-runner 16.0.0");
}

// Slashes and dots in the id are both percent-encoded. With slashes alone encoded, the id ".."
// would pass unchanged and form a dot segment that moves the request up to another path.
TEST(GitLabJobLogs, TheJobIdStaysInItsSegment) {
    for (const auto& [id, segment] : {std::pair<std::string, std::string>{"4217", "4217"},
                                      {"..", "%2E%2E"},
                                      {"1/../../x", "1%2F%2E%2E%2F%2E%2E%2Fx"}}) {
        StubbedGitLab gitlab(always(CannedReply{200, {}, "line"}));
        ASSERT_TRUE(gitlab.run(gitlab.client.get_job_logs(id, {})));
        EXPECT_EQ(gitlab.only_request().target, project_path("/jobs/" + segment + "/trace"));
    }
}

// The reply body isn't used for the message, unlike with attachment downloads: it names the job,
// with the id as given ("9 9") and not in its encoded form. 410 has no kind of its own and becomes
// Api.
TEST(GitLabJobLogs, FailuresCarryTheirOwnText) {
    const std::pair<int, CoreError::Kind> cases[] = {
        {404, CoreError::Kind::NotFound},    {401, CoreError::Kind::Unauthorized},
        {403, CoreError::Kind::Forbidden},   {429, CoreError::Kind::RateLimited},
        {500, CoreError::Kind::ServerError}, {410, CoreError::Kind::Api},
    };
    for (const auto& [status, kind] : cases) {
        StubbedGitLab gitlab(always(CannedReply{status, {}, "body"}));
        log::Capture capture;
        auto logs = gitlab.run(gitlab.client.get_job_logs("9 9", {}));
        ASSERT_FALSE(logs);
        EXPECT_EQ(logs.error().kind(), kind);
        if (kind != CoreError::Kind::RateLimited) {
            EXPECT_EQ(logs.error().message(), "Failed to fetch job logs for job 9 9");
        }
        EXPECT_TRUE(capture.events(k_log_target).empty());
    }
    // A connection that can't be made has no status to map and is reported as Network.
    GitLabClient away(LoopbackServer::refused_url(), "1", k_token);
    auto logs = testing::run_awaitable(away.get_job_logs("1", {}));
    ASSERT_FALSE(logs);
    EXPECT_EQ(logs.error().kind(), CoreError::Kind::Network);
    // An empty log is a success with zero lines, not one empty line and not a missing log.
    StubbedGitLab empty(always(CannedReply{200, {}, ""}));
    auto none = empty.run(empty.client.get_job_logs("1", {}));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->total_lines, 0u);
    EXPECT_EQ(none->content, "");
}

} // namespace
} // namespace pipelines_test
} // namespace tavrel::providers::gitlab::test
