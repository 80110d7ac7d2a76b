// The pipeline status of a GitLab merge request or branch, and job logs.
#include "providers/gitlab/ci.hpp"

#include <charconv>
#include <cmath>
#include <map>

#include "codec/ascii.hpp"
#include "providers/frame/http_frame.hpp"
#include "providers/gitlab/client.hpp"
#include "providers/gitlab/records.hpp"
#include "providers/job_log/download.hpp"
#include "providers/job_log/job_log.hpp"

namespace tavrel::providers::gitlab {

namespace {

constexpr std::size_t k_failed_log_jobs = 5;

std::string jobs_trace_path(std::string_view job_id) {
    return "/jobs/" + frame::percent_encode_segment(job_id) + "/trace";
}

// The error lines of one failed job's log, absent when the log cannot be had: the request is
// made quietly and its failure only leaves the lines out. Of a log past the download limit its
// end is read, as it is for the job-log tool.
boost::asio::awaitable<std::optional<std::string>> failed_job_lines(const GitLabClient& client,
                                                                    std::uint64_t job_id) {
    const std::string id = std::to_string(job_id);
    auto response = co_await job_log::fetch_log(
        client.http(), client.http().request("GET", client.project_url(jobs_trace_path(id))), id);
    if (!response)
        co_return std::nullopt;
    co_return job_log::fetched_error_lines(*response);
}

// The newest pipeline of a merge request; absent when it has none.
core::AsyncResult<std::optional<GitLabPipeline>> merge_request_pipeline(const GitLabClient& client,
                                                                        std::uint64_t iid) {
    auto pipelines = co_await client.http().get<std::vector<GitLabPipeline>>(
        client.project_url("/merge_requests/" + std::to_string(iid) + "/pipelines?per_page=1"));
    if (!pipelines)
        co_return core::fail(std::move(pipelines).error());
    if (pipelines->empty())
        co_return std::optional<GitLabPipeline>();
    co_return std::optional<GitLabPipeline>(std::move(pipelines->front()));
}

// The pipeline with the highest id for the branch; else that of the branch's open merge request.
core::AsyncResult<GitLabPipeline> branch_pipeline(const GitLabClient& client,
                                                  const std::string& branch) {
    const std::string encoded = frame::percent_encode(branch);
    auto pipelines = co_await client.http().get<std::vector<GitLabPipeline>>(
        client.project_url("/pipelines?ref=" + encoded + "&per_page=1&order_by=id&sort=desc"));
    if (!pipelines)
        co_return core::fail(std::move(pipelines).error());
    if (!pipelines->empty())
        co_return std::move(pipelines->front());
    const auto none = [&] {
        return core::fail(
            core::CoreError::not_found("No pipeline found for branch '" + branch + "'"));
    };
    auto requests = co_await client.http().get<std::vector<GitLabMergeRequest>>(client.project_url(
        "/merge_requests?source_branch=" + encoded + "&state=opened&per_page=1"));
    if (!requests)
        co_return core::fail(std::move(requests).error());
    if (requests->empty())
        co_return none();
    auto pipeline = co_await merge_request_pipeline(client, requests->front().iid);
    if (!pipeline)
        co_return core::fail(std::move(pipeline).error());
    if (!*pipeline)
        co_return none();
    co_return std::move(**pipeline);
}

} // namespace

core::CiStatus gitlab_map_job_status(std::string_view status) {
    using S = core::CiStatus;
    if (status == "success")
        return S::Success;
    if (status == "failed")
        return S::Failed;
    if (status == "running")
        return S::Running;
    if (status == "pending" || status == "manual" || status == "preparing" ||
        status == "waiting_for_resource")
        return S::Pending;
    if (status == "canceled")
        return S::Canceled;
    if (status == "skipped")
        return S::Skipped;
    return S::Unknown;
}

std::optional<double> parse_coverage(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (body.starts_with('+') || body.starts_with('-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const std::string word = codec::ascii::to_lower(body);
    if (word == "inf" || word == "infinity")
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (word == "nan")
        return std::nan("");
    // Digits with an optional point (".5" and "5." included), then an optional exponent; from_chars
    // alone would also take "nan(...)" and hexadecimal forms.
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9')
        ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            ++i;
        std::size_t exponent_digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i, ++exponent_digits;
        if (exponent_digits == 0)
            return std::nullopt;
    }
    if (i != body.size())
        return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Too large or too small for a double: the nearest value is infinite or zero.
        auto mark = body.find_first_of("eE");
        bool tiny =
            mark != std::string_view::npos && mark + 1 < body.size() && body[mark + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (error != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::uint64_t whole_seconds(double seconds) {
    if (std::isnan(seconds) || seconds <= 0)
        return 0;
    // 2^64 is exactly representable; every double below it converts without overflow.
    if (seconds >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(seconds);
}

core::AsyncResult<core::CiRun> GitLabClient::get_pipeline(core::CiRunQuery input) const {
    GitLabPipeline pipeline;
    if (input.mr_key) {
        auto iid = parse_mr_key(*input.mr_key);
        if (!iid)
            co_return core::fail(std::move(iid).error());
        auto found = co_await merge_request_pipeline(*this, *iid);
        if (!found)
            co_return core::fail(std::move(found).error());
        if (!*found)
            co_return core::fail(
                core::CoreError::not_found("No pipeline found for MR !" + std::to_string(*iid)));
        pipeline = std::move(**found);
    } else {
        auto found = co_await branch_pipeline(*this, input.branch.value_or("main"));
        if (!found)
            co_return core::fail(std::move(found).error());
        pipeline = std::move(*found);
    }

    // One page of jobs, the first hundred in GitLab's order.
    auto jobs = co_await m_frame.get<std::vector<GitLabJob>>(
        project_url("/pipelines/" + std::to_string(pipeline.id) + "/jobs?per_page=100"));
    if (!jobs)
        co_return core::fail(std::move(jobs).error());

    core::CiRun info;
    info.id = std::to_string(pipeline.id);
    info.status = gitlab_map_job_status(pipeline.status);
    info.reference = pipeline.ref;
    info.sha = pipeline.sha;
    info.url = pipeline.web_url;
    info.duration = pipeline.duration;
    if (pipeline.coverage)
        info.coverage = parse_coverage(*pipeline.coverage);

    // Stages by name in byte order (GitLab's own stage order is not in the jobs list).
    std::map<std::string, std::vector<core::CiJob>> stages;
    std::vector<const GitLabJob*> failed;
    for (const GitLabJob& job : *jobs) {
        core::CiJob out;
        out.id = std::to_string(job.id);
        out.name = job.name;
        out.status = gitlab_map_job_status(job.status);
        if (job.duration)
            out.duration = whole_seconds(*job.duration);
        out.url = job.web_url;
        info.summary.count(out.status);
        if (out.status == core::CiStatus::Failed)
            failed.push_back(&job);
        stages[job.stage].push_back(std::move(out));
    }
    for (auto& [name, stage_jobs] : stages)
        info.stages.push_back(core::CiStage{name, std::move(stage_jobs)});

    if (input.include_failed_logs) {
        for (std::size_t i = 0; i < failed.size() && i < k_failed_log_jobs; ++i) {
            core::FailedJob out;
            out.id = std::to_string(failed[i]->id);
            out.name = failed[i]->name;
            out.error_excerpt = co_await failed_job_lines(*this, failed[i]->id);
            info.failed_jobs.push_back(std::move(out));
        }
    }
    co_return info;
}

core::AsyncResult<core::JobLogOutput>
GitLabClient::get_job_logs(std::string job_id, core::JobLogOptions options) const {
    // Traces kept in object storage may be answered with a redirect there.
    auto response = co_await job_log::fetch_log(
        m_frame, m_frame.request("GET", project_url(jobs_trace_path(job_id))), job_id);
    if (!response)
        co_return core::fail(std::move(response).error());
    // The views read the body in place and clean only the lines they return.
    co_return co_await job_log::render_fetched_log_in_call(std::move(job_id), *response,
                                                           std::move(options));
}

} // namespace tavrel::providers::gitlab
