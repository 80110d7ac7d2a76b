// GitHub pipeline status: the run chosen, its jobs counted and timed, failed-job excerpts.
#include <gtest/gtest.h>

#include <map>

#include "github_stub.hpp"
#include "log/log.hpp"
#include "providers/github/ci.hpp"
#include "providers/job_log/job_log.hpp"
#include "support/paths.hpp"

namespace tavrel::providers::github::test {
namespace pipelines_test {
namespace {

using core::CiStatus;
using core::CoreError;

// The name is given without its ending, which is added here.
std::string fixture(const std::string& name) {
    return testing::read_file(tavrel::testing::fixtures_dir().string() + "/github/openapi/" + name +
                              ".json");
}

const std::string k_prefix = "/repos/octo/hello";

// The total stays 1 even for an empty list, so a test that expects no run found also shows that
// the array decides, not the count.
std::string runs_json(std::string_view runs) {
    return R"({"total_count":1,"workflow_runs":[)" + std::string(runs) + "]}";
}

// The extra text goes in just before the closing brace and so has to bring its own leading comma.
// A run built here has no name, branch or times unless they are passed that way.
std::string run_json(std::uint64_t id, std::string_view status, std::string_view extra = {}) {
    return R"({"id":)" + std::to_string(id) + R"(,"head_sha":"abc123","status":")" +
           std::string(status) + R"(","html_url":"https://github.com/octo/hello/actions/runs/)" +
           std::to_string(id) + "\"" + std::string(extra) + "}";
}

// The status is fixed as completed, so the conclusion alone decides how the job is counted. The
// name repeats the id, which lets the failed-job checks work out both from one number.
std::string job_json(std::uint64_t id, std::string_view conclusion) {
    return R"({"id":)" + std::to_string(id) + R"(,"name":"job )" + std::to_string(id) +
           R"(","status":"completed","conclusion":")" + std::string(conclusion) + "\"}";
}

// The total follows the list here, and an empty list gives a valid reply for a run without jobs.
std::string jobs_json(const std::vector<std::string>& jobs) {
    std::string out = R"({"total_count":)" + std::to_string(jobs.size()) + R"(,"jobs":[)";
    for (std::size_t i = 0; i < jobs.size(); ++i)
        out += (i ? "," : "") + jobs[i];
    return out + "]}";
}

// Replies by request target; anything else is a 404.
LoopbackServer::Answer routes(std::map<std::string, CannedReply> table) {
    // The match covers the query too, so each table also pins down the exact parameters and their
    // order.
    return [table = std::move(table)](const SeenRequest& request) {
        auto found = table.find(request.target);
        return found != table.end() ? found->second : json_reply(R"({"message":"Not Found"})", 404);
    };
}

// Requests stay in the order they were seen, which the checks on the sequence of calls rely on.
std::vector<std::string> targets(const LoopbackServer& server) {
    std::vector<std::string> out;
    for (const auto& seen : server.seen())
        out.push_back(seen.target);
    return out;
}

// Logs are asked for unless a test passes false. With neither a branch nor a key, the tests below
// expect runs of main.
core::CiRunQuery input_of(std::optional<std::string> branch, std::optional<std::string> mr_key,
                          bool logs = true) {
    return core::CiRunQuery{std::move(branch), std::move(mr_key), logs};
}

TEST(GitHubRunStatus, StatusAndConclusionMatchedExactly) {
    using S = CiStatus;
    struct Case {
        std::optional<std::string> status;
        std::optional<std::string> conclusion;
        CiStatus expected;
    };
    // The conclusion counts only once the status is completed: waiting with failure is still
    // Pending, and in_progress with success is Running. Spelling and case must match exactly, so a
    // capital Completed or canceled with one l is Unknown, as is a missing status.
    const Case cases[] = {
        {"completed", "success", S::Success},    {"completed", "failure", S::Failed},
        {"completed", "cancelled", S::Canceled}, {"completed", "canceled", S::Unknown},
        {"completed", "skipped", S::Skipped},    {"completed", "timed_out", S::Unknown},
        {"completed", std::nullopt, S::Unknown}, {"queued", std::nullopt, S::Pending},
        {"waiting", "failure", S::Pending},      {"in_progress", "success", S::Running},
        {"Completed", "success", S::Unknown},    {"requested", std::nullopt, S::Unknown},
        {std::nullopt, "success", S::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map_github_run_status(c.status, c.conclusion), c.expected)
            << c.status.value_or("-") << "/" << c.conclusion.value_or("-");
}

TEST(GitHubRunStatus, DurationsInWholeSecondsTruncatedThenAbsolute) {
    struct Case {
        std::optional<std::string> start;
        std::optional<std::string> end;
        // There is no duration when either time is missing or can't be read. The last rows give a
        // time without a zone, 29 February in the non-leap year 2023, a plain word, and a dot with
        // no digits after it.
        std::optional<std::uint64_t> expected;
    };
    // A span of 90.9 s gives 90 in both directions: -90.9 is cut to -90, then loses its sign,
    // where rounding down would have given 91. With offsets, 12:00:00+02:00 is 10:00:00 UTC, 10 s
    // before the end. The time 10:00:05-00:30 is 10:30:05 UTC, which is 1805 s after the start. As
    // 2024 has a 29 February, the February row spans one second plus a full day, 86401.
    const Case cases[] = {
        {"2024-05-01T10:00:00Z", "2024-05-01T10:01:30.900Z", 90},
        {"2024-05-01T10:01:30.900Z", "2024-05-01T10:00:00Z", 90},
        {"2024-05-01T10:00:00.5Z", "2024-05-01T10:00:01Z", 0},
        {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:10Z", 10},
        {"2024-05-01t10:00:00z", "2024-05-01 10:00:05-00:30", 1805},
        {"2024-02-28T23:59:59Z", "2024-03-01T00:00:00Z", 86401},
        {"2024-05-01T10:00:00Z", std::nullopt, std::nullopt},
        {std::nullopt, "2024-05-01T10:00:00Z", std::nullopt},
        {"2024-05-01T10:00:00", "2024-05-01T10:00:05Z", std::nullopt},
        {"2023-02-29T10:00:00Z", "2023-03-01T10:00:00Z", std::nullopt},
        {"2024-05-01T10:00:00Z", "yesterday", std::nullopt},
        {"2024-05-01T10:00:00.Z", "2024-05-01T10:00:05Z", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(duration_between(c.start, c.end), c.expected)
            << c.start.value_or("-") << " .. " << c.end.value_or("-");
}

TEST(GitHubPipeline, GitHubsExampleRepliesBecomeThePipeline) {
    StubbedGitHub github(routes({
        {k_prefix + "/actions/runs?branch=main&per_page=1&status=completed",
         json_reply(fixture("workflow-run-paginated"))},
        {k_prefix + "/actions/runs?branch=main&per_page=1&status=in_progress",
         json_reply(runs_json(""))},
        {k_prefix + "/actions/runs/30433642/jobs?per_page=100",
         json_reply(fixture("job-paginated"))},
    }));
    auto info = github.run(read_ci_run(github.client, input_of({}, {})));
    ASSERT_TRUE(info) << info.error().to_string();
    // The exact sequence matters: the completed run is looked up first, then one in progress, and
    // the jobs last, because their path needs the id of the run chosen.
    EXPECT_EQ(targets(github.server),
              (std::vector<std::string>{
                  k_prefix + "/actions/runs?branch=main&per_page=1&status=completed",
                  k_prefix + "/actions/runs?branch=main&per_page=1&status=in_progress",
                  k_prefix + "/actions/runs/30433642/jobs?per_page=100"}));
    EXPECT_EQ(info->id, "30433642");
    // The run came from the query for completed ones and is still reported as Pending: the status
    // is read from the reply, not assumed from the filter.
    EXPECT_EQ(info->status, CiStatus::Pending);
    EXPECT_EQ(info->reference, "main");
    EXPECT_EQ(info->sha, "acb5820ced9479c074f688cc328bf03f341a511d");
    EXPECT_EQ(info->url, "https://github.com/octo-org/octo-repo/actions/runs/30433642");
    // Zero is a real duration here, of less than a second; a run without times has none at all, as
    // the last test shows.
    EXPECT_EQ(info->duration, 0u);
    // Counts not set here are compared as well, so a job counted under a second heading would fail
    // the check.
    core::CiJobCounts summary;
    summary.total = 1;
    summary.success = 1;
    EXPECT_EQ(info->summary, summary);
    ASSERT_EQ(info->stages.size(), 1u);
    EXPECT_EQ(info->stages[0].name, "Build");
    // The job's link names run 29679449, not the run asked for, which shows that links are passed
    // on as the reply gives them and not built from the run's id.
    const std::vector<core::CiJob> jobs{
        {"399444496", "build", CiStatus::Success, 119,
         "https://github.com/octo-org/octo-repo/runs/29679449/jobs/399444496"}};
    EXPECT_EQ(info->stages[0].jobs, jobs);
    EXPECT_TRUE(info->failed_jobs.empty());
}

TEST(GitHubPipeline, TheBranchIsEncodedInTheQueryAndReportedAsGiven) {
    // With an empty table the first request already gets a 404, so the call must end there and the
    // look for a run in progress is never sent.
    StubbedGitHub github(routes({}));
    auto info = github.run(read_ci_run(github.client, input_of("feature/login", {})));
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().is(CoreError::Kind::NotFound));
    EXPECT_EQ(targets(github.server),
              (std::vector<std::string>{
                  k_prefix + "/actions/runs?branch=feature%2Flogin&per_page=1&status=completed"}));
}

TEST(GitHubPipeline, APullRequestKeyWinsOverTheBranch) {
    // The head branch holds both a slash and a space. They appear as %2F and %20 in the query,
    // while the error message must show the name as it is.
    const std::string pull =
        R"({"id":1,"number":7,"title":"t","state":"open",)"
        R"("html_url":"https://github.com/octo/hello/pull/7",)"
        R"("head":{"ref":"fix/a b","sha":"h"},"base":{"ref":"main","sha":"b"},)"
        R"("created_at":"x","updated_at":"y"})";
    StubbedGitHub github(routes({
        {k_prefix + "/pulls/7", json_reply(pull)},
        {k_prefix + "/actions/runs?branch=fix%2Fa%20b&per_page=1&status=completed",
         json_reply(runs_json(""))},
        {k_prefix + "/actions/runs?branch=fix%2Fa%20b&per_page=1&status=in_progress",
         json_reply(runs_json(""))},
    }));
    // The branch passed along has no route, so using it would give the 404's text in place of the
    // message about fix/a b.
    auto info = github.run(read_ci_run(github.client, input_of("ignored", "pr#7")));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "No workflow runs found for branch 'fix/a b'");
    // The pull request and the two run lists make three; with no run found, no jobs are asked for.
    EXPECT_EQ(targets(github.server).size(), 3u);

    StubbedGitHub bad(routes({}));
    // A key of the wrong form is refused before anything is sent, so the stub sees no request at
    // all.
    auto refused = bad.run(read_ci_run(bad.client, input_of({}, "mr#7")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Invalid PR key: mr#7. Expected the form pr#N");
    EXPECT_TRUE(bad.server.seen().empty());
}

TEST(GitHubPipeline, WhichRunIsReported) {
    const std::string completed =
        k_prefix + "/actions/runs?branch=main&per_page=1&status=completed";
    const std::string running =
        k_prefix + "/actions/runs?branch=main&per_page=1&status=in_progress";
    const std::string jobs_of_1 = k_prefix + "/actions/runs/1/jobs?per_page=100";
    const std::string jobs_of_2 = k_prefix + "/actions/runs/2/jobs?per_page=100";
    const std::string no_jobs = jobs_json({});
    struct Case {
        const char* name;
        std::map<std::string, CannedReply> replies;
        // No value marks a case in which the call has to fail.
        std::optional<std::string> id;
        // The text is checked only where it is given. For the undecodable job list, whose job has
        // the negative id -1, it is left empty and the InvalidData kind is checked instead.
        std::string error;
        // The count shows how far the call got: 1 when the completed list failed, 2 when no run
        // was found, 3 once jobs were asked for.
        std::size_t requests;
    };
    // Each case routes only the jobs of the run that should win, so picking the other one would
    // end in a 404. Failures are not treated alike: a 403 on the in-progress look falls back on
    // the completed run, while an error in the completed list or in the jobs ends the call.
    const Case cases[] = {
        {"the run in progress wins",
         {{completed,
           json_reply(runs_json(run_json(1, "completed", R"(,"conclusion":"success")")))},
          {running, json_reply(runs_json(run_json(2, "in_progress")))},
          {jobs_of_2, json_reply(no_jobs)}},
         "2",
         "",
         3},
        {"a failed look for a running one is dropped",
         {{completed, json_reply(runs_json(run_json(1, "completed")))},
          {running, json_reply(R"({"message":"Forbidden"})", 403)},
          {jobs_of_1, json_reply(no_jobs)}},
         "1",
         "",
         3},
        {"a failed completed list ends the call before the second request",
         {{completed, json_reply(R"({"message":"Not Found"})", 404)}},
         std::nullopt,
         R"(Not found: {"message":"Not Found"})",
         1},
        {"no run at all",
         {{completed, json_reply(runs_json(""))}, {running, json_reply(runs_json(""))}},
         std::nullopt,
         "Not found: No workflow runs found for branch 'main'",
         2},
        {"an undecodable job list ends the call",
         {{completed, json_reply(runs_json(run_json(1, "completed")))},
          {running, json_reply(runs_json(""))},
          {jobs_of_1, json_reply(R"({"jobs":[{"id":-1,"name":"x"}]})")}},
         std::nullopt,
         "",
         3},
    };
    for (const auto& c : cases) {
        StubbedGitHub github(routes(c.replies));
        auto info = github.run(read_ci_run(github.client, input_of({}, {})));
        // The count is checked first because a failing ASSERT further down leaves the test and
        // would hide it.
        EXPECT_EQ(github.server.seen().size(), c.requests) << c.name;
        if (c.id) {
            ASSERT_TRUE(info) << c.name << ": " << info.error().to_string();
            EXPECT_EQ(info->id, *c.id) << c.name;
        } else {
            ASSERT_FALSE(info) << c.name;
            if (!c.error.empty())
                EXPECT_EQ(info.error().to_string(), c.error) << c.name;
            else
                EXPECT_TRUE(info.error().is(CoreError::Kind::InvalidData)) << c.name;
        }
    }
}

TEST(GitHubPipeline, CountsEveryJobAndFetchesTheFirstFiveFailedLogs) {
    std::vector<std::string> jobs{job_json(100, "success"), job_json(101, "skipped")};
    for (std::uint64_t id = 1; id <= 7; ++id)
        jobs.push_back(job_json(id, "failure"));
    // A completed job without a conclusion is Unknown. It adds to the total but to none of the
    // other counts set below, so 1 success, 7 failed and 1 skipped make 9 of the 10 jobs.
    jobs.push_back(R"({"id":200,"name":"odd","status":"completed"})");
    std::map<std::string, CannedReply> replies{
        {k_prefix + "/actions/runs?branch=main&per_page=1&status=completed",
         json_reply(runs_json(run_json(9, "completed", R"(,"conclusion":"failure")")))},
        {k_prefix + "/actions/runs?branch=main&per_page=1&status=in_progress",
         json_reply(runs_json(""))},
        {k_prefix + "/actions/runs/9/jobs?per_page=100", json_reply(jobs_json(jobs))},
    };
    // Jobs 6 and 7 get logs too, although they must not be fetched. If the limit of five broke,
    // their requests would succeed and show up in the counts below.
    for (std::uint64_t id = 1; id <= 7; ++id) {
        if (id == 3)
            continue; // its log answers 404
        // The colour codes around the error line must be gone from the excerpt, and so must the
        // final newline.
        replies[k_prefix + "/actions/jobs/" + std::to_string(id) + "/logs"] = CannedReply{
            200,
            {{"Content-Type", "text/plain"}},
            "setup\n\x1b[31merror: job " + std::to_string(id) + " broke\x1b[0m\ndone\n"};
    }

    StubbedGitHub github(routes(replies));
    log::Capture capture;
    auto info = github.run(read_ci_run(github.client, input_of({}, {})));
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->status, CiStatus::Failed);
    // The run has no name in its reply, and the stage is then called CI.
    EXPECT_EQ(info->stages[0].name, "CI");
    EXPECT_EQ(info->stages[0].jobs.size(), 10u);
    core::CiJobCounts summary;
    summary.total = 10;
    summary.success = 1;
    summary.failed = 7;
    summary.skipped = 1;
    EXPECT_EQ(info->summary, summary);

    // Job 3 keeps its place among the five although its log was not found. It is listed without an
    // excerpt, and job 6 does not move up to replace it.
    ASSERT_EQ(info->failed_jobs.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        std::string id = std::to_string(i + 1);
        EXPECT_EQ(info->failed_jobs[i].id, id);
        EXPECT_EQ(info->failed_jobs[i].name, "job " + id);
        if (i == 2)
            EXPECT_EQ(info->failed_jobs[i].error_excerpt, std::nullopt);
        else
            EXPECT_EQ(info->failed_jobs[i].error_excerpt,
                      "setup\nerror: job " + id + " broke\ndone");
    }
    auto seen = targets(github.server);
    // Three API requests are followed by one for each of the five logs, the 404 included. The last
    // being job 5 shows that the logs are asked for in job order.
    EXPECT_EQ(seen.size(), 3u + 5u);
    EXPECT_EQ(seen.back(), k_prefix + "/actions/jobs/5/logs");
    // The log requests are quiet: three request events for the three API requests, and no
    // warning for the log that was not found.
    std::size_t debug_events = 0;
    // The comparison adds 1 for a matching event and 0 for any other, so the sum is the number of
    // logged requests.
    for (const auto& event : capture.events())
        debug_events += event.message == "GitHub GET request";
    EXPECT_EQ(debug_events, 3u);
    EXPECT_FALSE(capture.has(log::Level::Warn, "GitHub API error response"));

    // The same replies without logs: the failed jobs are not listed at all, but they still count
    // in the summary, and only the three API requests are sent.
    StubbedGitHub without_logs(routes(replies));
    auto quick = without_logs.run(read_ci_run(without_logs.client, input_of({}, {}, false)));
    ASSERT_TRUE(quick);
    EXPECT_TRUE(quick->failed_jobs.empty());
    EXPECT_EQ(quick->summary, summary);
    EXPECT_EQ(without_logs.server.seen().size(), 3u);
}

// A failed job's log past the download limit is read from its end, where its errors are.
TEST(GitHubPipeline, AFailedJobsLogPastTheDownloadLimitGivesTheExcerptOfItsEnd) {
    std::string huge(job_log::k_max_log_bytes + 1, 'x');
    // The new text is 20 characters long as well, so the log stays one byte over the limit before
    // its end is added. Its early error line is there to be missed: an excerpt taken from the
    // start would show it.
    huge.replace(0, 20, "error: it broke\nmore");
    huge += "\nstep\nerror: it broke at the end\n";
    StubbedGitHub github(routes({
        {k_prefix + "/actions/runs?branch=main&per_page=1&status=completed",
         json_reply(runs_json(run_json(9, "completed", R"(,"conclusion":"failure")")))},
        {k_prefix + "/actions/runs?branch=main&per_page=1&status=in_progress",
         json_reply(runs_json(""))},
        {k_prefix + "/actions/runs/9/jobs?per_page=100",
         json_reply(jobs_json({job_json(1, "failure")}))},
        {k_prefix + "/actions/jobs/1/logs",
         CannedReply{200, {{"Content-Type", "text/plain"}}, huge}},
    }));
    auto info = github.run(read_ci_run(github.client, input_of({}, {})));
    ASSERT_TRUE(info) << info.error().to_string();
    ASSERT_EQ(info->failed_jobs.size(), 1u);
    // Only the last two lines are left; neither the error near the start nor the long line of x's
    // may appear.
    EXPECT_EQ(info->failed_jobs[0].error_excerpt, "step\nerror: it broke at the end");
}

TEST(GitHubPipeline, ARunIdBeyondThirtyTwoBitsKeepsAllItsDigits) {
    // This is 2^64 - 1, the largest unsigned 64-bit value. A signed integer can't hold it, and a
    // double would round it up to end in 616. The id is also part of the jobs route, so one
    // changed digit would already end in a 404.
    const std::string id = "18446744073709551615";
    StubbedGitHub github(routes({
        {k_prefix + "/actions/runs?branch=main&per_page=1&status=completed",
         json_reply(runs_json(R"({"id":)" + id + R"(,"head_sha":"s","html_url":"u"})"))},
        {k_prefix + "/actions/runs?branch=main&per_page=1&status=in_progress",
         json_reply(runs_json(""))},
        {k_prefix + "/actions/runs/" + id + "/jobs?per_page=100", json_reply(jobs_json({}))},
    }));
    auto info = github.run(read_ci_run(github.client, input_of({}, {})));
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->id, id);
    // The reply leaves out the status and the times; the run is still reported, with an Unknown
    // status and no duration, instead of failing the call.
    EXPECT_EQ(info->status, CiStatus::Unknown);
    EXPECT_EQ(info->duration, std::nullopt);
}

} // namespace
} // namespace pipelines_test
} // namespace tavrel::providers::github::test
