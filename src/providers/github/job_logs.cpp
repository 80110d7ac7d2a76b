// GitHub Actions job logs: one quiet GET, the archive refusal, then the shared job-log views.
#include "providers/github/job_logs.hpp"

#include "providers/frame/http_frame.hpp"
#include "providers/frame/paging.hpp"
#include "providers/github/client.hpp"
#include "providers/job_log/download.hpp"

namespace tavrel::providers::github {

std::string job_log_path(std::string_view job_id) {
    return "/actions/jobs/" + frame::percent_encode_segment(job_id) + "/logs";
}

core::AsyncResult<core::JobLogOutput> read_job_logs(const GitHubClient& client, std::string job_id,
                                                    core::JobLogOptions options) {
    // GitHub answers with a redirect to a short-lived download location on its storage.
    auto response = co_await job_log::fetch_log(
        client.http(), client.http().request("GET", client.repo_url(job_log_path(job_id))), job_id);
    if (!response)
        co_return core::fail(std::move(response).error());
    // A header value holding anything but tabs and visible ASCII is read as no value at all.
    std::string_view type = frame::readable_header(*response, "Content-Type").value_or("");
    if (type.find("application/zip") != type.npos ||
        type.find("application/octet-stream") != type.npos)
        co_return core::fail(core::CoreError::invalid_data(std::string(k_zip_advice)));
    // The views read the body in place and clean only the lines they return.
    co_return co_await job_log::render_fetched_log_in_call(std::move(job_id), *response,
                                                           std::move(options));
}

} // namespace tavrel::providers::github
