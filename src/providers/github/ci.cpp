// The pipeline status of a branch from its GitHub Actions workflow runs and their jobs.
#include "providers/github/ci.hpp"

#include <cstdlib>

#include "providers/frame/http_frame.hpp"
#include "providers/github/client.hpp"
#include "providers/github/pull_request_records.hpp"
#include "providers/job_log/download.hpp"
#include "providers/job_log/job_log.hpp"

namespace tavrel::providers::github {

namespace {

// read_ci_run drives the rest: it settles on a branch, picks one workflow run there, fetches that
// run's jobs and folds them into a single stage with a summary. Run and job states both go through
// map_github_run_status, and their times through duration_between, which rests on a strict
// timestamp parser. Log excerpts come last, one request after another, because they need the
// failed jobs gathered while the stage is built. A failed request for the pull request, the
// completed runs or the jobs ends the call; a failed look for a run in progress or for a log does
// not.
constexpr std::size_t k_failed_logs = 5;

// Counted from 1970-01-01 in UTC. `nanos` runs from 0 to 999999999 and counts forward even before
// 1970, so half a second before the epoch is -1 and 500000000.
struct Instant {
    std::int64_t seconds = 0;
    std::int64_t nanos = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years start in March here, which puts the leap day last; January and February therefore
    // belong to the year before.
    y -= m <= 2;
    // Division rounds toward zero, so negative years are shifted first to round down: January of
    // year 0 becomes y = -1, era -1, year 399 of that era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: 1 March gives 0 and 29 February 337 + 28 = 365. The -3 wraps as
    // unsigned, and the sum wraps back to m - 3.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01,
    // so that 1970-01-01 itself comes out as 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// A cursor over text it does not own. A read that fails leaves the position where it was.
class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {}
    // Exactly `count` digits.
    std::optional<int> digits(std::size_t count) {
        if (m_pos + count > m_text.size())
            return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = m_text[m_pos + i];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        m_pos += count;
        return value;
    }
    bool take(std::string_view any_of) {
        if (m_pos < m_text.size() && any_of.find(m_text[m_pos]) != any_of.npos) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // The end reads as '\0', which is neither a digit nor a sign, so callers can compare without a
    // bounds check.
    [[nodiscard]] char peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    [[nodiscard]] bool done() const { return m_pos == m_text.size(); }

  private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", the separator also 't' or a blank, the zone
// also 'z'.
std::optional<Instant> parse_rfc3339(std::string_view text) {
    Reader r(text);
    auto year = r.digits(4);
    if (!year || !r.take("-"))
        return std::nullopt;
    auto month = r.digits(2);
    if (!month || !r.take("-"))
        return std::nullopt;
    auto day = r.digits(2);
    if (!day || !r.take("Tt "))
        return std::nullopt;
    auto hour = r.digits(2);
    if (!hour || !r.take(":"))
        return std::nullopt;
    auto minute = r.digits(2);
    if (!minute || !r.take(":"))
        return std::nullopt;
    auto second = r.digits(2);
    if (!second)
        return std::nullopt;
    static constexpr int k_month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes the table. The comparison adds one day to February in
    // leap years: 2024-02-29 passes, 2023-02-29 does not. Second 60 is let through for leap
    // seconds and counts as second 0 of the next minute.
    if (*month < 1 || *month > 12 || *day < 1 ||
        *day > k_month_days[*month - 1] + (*month == 2 && is_leap(*year)) || *hour > 23 ||
        *minute > 59 || *second > 60)
        return std::nullopt;
    std::int64_t nanos = 0;
    if (r.take(".")) {
        int count = 0;
        while (r.peek() >= '0' && r.peek() <= '9') {
            int digit = r.peek() - '0';
            r.take("0123456789");
            // Digits past the ninth are consumed but dropped, so a long fraction still parses.
            if (count < 9)
                nanos = nanos * 10 + digit;
            ++count;
        }
        if (count == 0)
            return std::nullopt;
        // Scales a short fraction to nanoseconds: ".5" leaves 5 after one digit, and eight more
        // steps make it 500000000.
        for (; count < 9; ++count)
            nanos *= 10;
    }
    std::int64_t offset = 0;
    if (!r.take("Zz")) {
        // Kept before the cursor moves on, as `take` does not tell which character it matched.
        char sign = r.peek();
        if (!r.take("+-"))
            return std::nullopt;
        auto off_hour = r.digits(2);
        if (!off_hour || !r.take(":"))
            return std::nullopt;
        auto off_minute = r.digits(2);
        if (!off_minute || *off_hour > 23 || *off_minute > 59)
            return std::nullopt;
        offset = (*off_hour * 60 + *off_minute) * 60;
        if (sign == '-')
            offset = -offset;
    }
    if (!r.done())
        return std::nullopt;
    // The offset is subtracted to reach UTC: 12:00+02:00 has offset 7200 and becomes 10:00.
    std::int64_t seconds =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
        *hour * 3600 + *minute * 60 + *second - offset;
    return Instant{seconds, nanos};
}

// The error lines of one failed job's log; absent when the log could not be fetched. The log
// request is made quietly: its failure only leaves the excerpt out. Of a log past the download
// limit its end is read, as it is for the job-log tool.
boost::asio::awaitable<std::optional<std::string>> failed_job_excerpt(const GitHubClient& client,
                                                                      std::uint64_t job_id) {
    const std::string id = std::to_string(job_id);
    auto response = co_await job_log::fetch_log(
        client.http(), client.http().request("GET", client.repo_url(job_log_path(id))), id);
    if (!response)
        co_return std::nullopt;
    co_return job_log::fetched_error_lines(*response);
}

} // namespace

// The conclusion counts only once the status is "completed". One that is absent or not listed,
// such as "timed_out", gives Unknown, and read_ci_run then does not take the job for a failed one.
core::CiStatus map_github_run_status(const std::optional<std::string>& status,
                                     const std::optional<std::string>& conclusion) {
    using S = core::CiStatus;
    if (!status)
        return S::Unknown;
    if (*status == "completed") {
        if (conclusion == "success")
            return S::Success;
        if (conclusion == "failure")
            return S::Failed;
        if (conclusion == "cancelled")
            return S::Canceled;
        if (conclusion == "skipped")
            return S::Skipped;
        return S::Unknown;
    }
    if (*status == "queued" || *status == "waiting")
        return S::Pending;
    if (*status == "in_progress")
        return S::Running;
    return S::Unknown;
}

std::optional<std::uint64_t> duration_between(const std::optional<std::string>& start,
                                              const std::optional<std::string>& end) {
    if (!start || !end)
        return std::nullopt;
    auto from = parse_rfc3339(*start);
    auto to = parse_rfc3339(*end);
    if (!from || !to)
        return std::nullopt;
    // The parts are subtracted separately and can differ in sign: from 10.5 s to 12.2 s gives 2
    // and -300000000, which the correction below turns into 1.
    std::int64_t seconds = to->seconds - from->seconds;
    std::int64_t nanos = to->nanos - from->nanos;
    // Truncated toward zero before the sign is dropped: 90.9 s and -90.9 s are both 90.
    if (seconds > 0 && nanos < 0)
        --seconds;
    else if (seconds < 0 && nanos > 0)
        ++seconds;
    return static_cast<std::uint64_t>(seconds < 0 ? -seconds : seconds);
}

// The client is held by reference across every suspension, so it must outlive the operation.
core::AsyncResult<core::CiRun> read_ci_run(const GitHubClient& client, core::CiRunQuery input) {
    std::string branch;
    // A pull request key wins over `branch`, and a malformed one fails before anything is sent.
    // With neither, "main" is taken without asking the repository for its default branch.
    if (input.mr_key) {
        auto number = parse_pr_key(*input.mr_key);
        if (!number)
            co_return core::fail(std::move(number).error());
        auto pull_request = co_await client.http().get<GitHubPullRequest>(
            client.repo_url("/pulls/" + std::to_string(*number)));
        if (!pull_request)
            co_return core::fail(std::move(pull_request).error());
        branch = pull_request->head.ref;
    } else {
        branch = input.branch.value_or("main");
    }
    // Encoded because a '&' or '#' in a branch name would otherwise cut the query short. One entry
    // per reply is enough, since only the first is read.
    std::string runs_path = "/actions/runs?branch=" + frame::percent_encode(branch) + "&per_page=1";

    auto completed = co_await client.http().get<GitHubWorkflowRuns>(
        client.repo_url(runs_path + "&status=completed"));
    if (!completed)
        co_return core::fail(std::move(completed).error());
    // A failed look for a run in progress (already logged by the transport) only means none.
    auto in_progress = co_await client.http().get<GitHubWorkflowRuns>(
        client.repo_url(runs_path + "&status=in_progress"));

    // Points into one of the two replies above, which must stay alive and unmoved while `run` is
    // used.
    const GitHubWorkflowRun* run = nullptr;
    if (in_progress && !in_progress->workflow_runs.empty())
        run = &in_progress->workflow_runs.front();
    else if (!completed->workflow_runs.empty())
        run = &completed->workflow_runs.front();
    if (!run)
        co_return core::fail(
            core::CoreError::not_found("No workflow runs found for branch '" + branch + "'"));

    // A single page is read, so the stage, the summary and the failed jobs cover at most 100 jobs.
    auto jobs = co_await client.http().get<GitHubJobs>(
        client.repo_url("/actions/runs/" + std::to_string(run->id) + "/jobs?per_page=100"));
    if (!jobs)
        co_return core::fail(std::move(jobs).error());

    core::CiRun info;
    info.id = std::to_string(run->id);
    info.status = map_github_run_status(run->status, run->conclusion);
    info.reference = branch;
    info.sha = run->head_sha;
    info.url = run->html_url;
    // For a run still in progress this is the time up to its last update, not up to now.
    info.duration = duration_between(run->run_started_at, run->updated_at);

    core::CiStage stage;
    stage.name = run->name.value_or("CI");
    // Pointers into `jobs->jobs`, which must not change until the excerpts are fetched.
    std::vector<const GitHubJob*> failed;
    for (const GitHubJob& job : jobs->jobs) {
        core::CiJob out;
        out.id = std::to_string(job.id);
        out.name = job.name;
        out.status = map_github_run_status(job.status, job.conclusion);
        out.url = job.html_url;
        out.duration = duration_between(job.started_at, job.completed_at);
        // Counting and the check for failure read `out`, so both come before it is moved into the
        // stage.
        info.summary.count(out.status);
        if (out.status == core::CiStatus::Failed)
            failed.push_back(&job);
        stage.jobs.push_back(std::move(out));
    }
    info.stages.push_back(std::move(stage));

    if (input.include_failed_logs) {
        // Failed jobs past the limit get no entry here but still appear in the stage and the
        // summary. A job whose log could not be fetched is listed without an excerpt.
        for (std::size_t i = 0; i < failed.size() && i < k_failed_logs; ++i) {
            core::FailedJob out;
            out.id = std::to_string(failed[i]->id);
            out.name = failed[i]->name;
            out.error_excerpt = co_await failed_job_excerpt(client, failed[i]->id);
            info.failed_jobs.push_back(std::move(out));
        }
    }
    co_return info;
}

} // namespace tavrel::providers::github
